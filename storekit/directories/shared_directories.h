// The registry of the cache directories open for writing in the process, kept in
// LibControlData under the process-wide lock, so that the logons of one store share one
// directory of a folder instead of writing it twice.
#pragma once

#include "platform/mapi.h"

class MAPICacheStore;
class MAPIDirectory;

// Directory registry. Directories are told apart by store, entry type and parent number:
// every store numbers its top folder 0, so two stores of one process have directories of
// the same type and parent number.
//
// Adds a directory that has recorded its store. The very same directory listed already:
// 1, nothing changes; a listed directory of the same store, type and parent number: the new
// one takes its slot, 1; otherwise appended: 0. E_INVALIDARG without a directory or store.
HRESULT RegisterSharedDirectory(MAPIDirectory* directory);
// Removes that directory (by identity) and compacts the list; an unlisted one changes nothing.
void UnregisterSharedDirectory(MAPIDirectory* directory);
// The listed directory of the store with that parent number and entry type that holds a
// stream and a storage, with a reference; E_FAIL when none.
HRESULT FindSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory);
// A copy of that directory (MAPIDirectory::Clone); E_FAIL when none fits.
HRESULT CloneSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory);
// The compound file of the first listed directory of the store and entry type that holds
// one, with a reference; E_FAIL when none.
HRESULT GetSharedDirectoryStore(MAPICacheStore* store, ULONG entryType, IStorage** storage);
