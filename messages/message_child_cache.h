// The directory of messages a folder's tables hold open (the child cache), in which a
// memory-mode message object keeps its image. The folder's table code installs the lookup;
// until then messages open the directory the cache stores.
#pragma once

class MAPIDirectory;
class VNMAPIFolder;

using HeldMessageDirectoryLookup = MAPIDirectory* (*)(VNMAPIFolder* folder);

// Installs the lookup (null removes it); the previous one.
HeldMessageDirectoryLookup SetHeldMessageDirectoryLookup(HeldMessageDirectoryLookup lookup);
// The folder's held directory with a reference for the caller; null when none is held.
MAPIDirectory* HeldMessageDirectoryOf(VNMAPIFolder* folder);
