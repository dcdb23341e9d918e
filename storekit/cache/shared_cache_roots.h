// The registry of cache root storages shared by the logons of one store, kept in
// LibControlData under the process-wide lock.
#pragma once

#include "platform/mapi.h"

class MAPICacheStore;

// Cache root registry, keyed by the store's key text (compared as a whole).
//
// Records the store's open root storage unless its key is recorded: 1 when it was, else 0;
// the error of MAPICacheStore::GetRootStorage; E_OUTOFMEMORY.
HRESULT RegisterObjectStoreRoot(MAPICacheStore* store);
// Installs the recorded root storage in the store's cache root and counts one more user:
// 0; E_NOINTERFACE when the store has no record; else the install's error.
HRESULT AttachSharedObjectStoreRoot(MAPICacheStore* store);
// Counts one user less; the record goes when none is left: 0. E_INVALIDARG when the key is
// not recorded, S_FALSE while other users remain.
HRESULT ReleaseSharedObjectStoreRoot(MAPICacheStore* store);
