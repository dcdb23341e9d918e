// The directory of messages a folder's tables hold open (the folder's child cache), in which
// a memory-mode message object keeps its image; without one messages open the directory the
// cache stores.
#pragma once

class MAPIDirectory;
class VNMAPIFolder;

// The folder's held directory with a reference for the caller; null when none is held.
MAPIDirectory* HeldMessageDirectoryOf(VNMAPIFolder* folder);
