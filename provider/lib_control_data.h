// LibControlData: the provider's process-wide record of state that several stores, folders,
// tables and worker threads of one process see together, under one re-entrant lock. So far:
// the registry of open cache directories and the registry of cache root storages shared by
// the logons of one store.
#pragma once

#include "platform/ole.h"
#include "support/object_lists.h"

class MAPICacheStore;
class MAPIDirectory;

// One cache root storage shared by the logons of one store.
struct MAPIObjectStoreRoot {
  static constexpr size_t kKeyChars = 128;  // 127 characters and the terminating zero

  MAPIObjectStoreRoot(IStorage* root, const WCHAR* key);
  // Forgets the root storage without releasing it (the record never held it).
  ~MAPIObjectStoreRoot();

  LONG referenceCount = 1;
  IStorage* rootStorage = nullptr;
  WCHAR storeKey[kKeyChars] = {};
};

class LibControlData {
 public:
  LibControlData();
  ~LibControlData();
  LibControlData(const LibControlData&) = delete;
  LibControlData& operator=(const LibControlData&) = delete;

  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }

  // Directories currently loaded for writing (not owned), kept compact.
  CppObjListSimple<MAPIDirectory> openDirectories;
  // Cache root storages shared by the logons of one store, kept compact.
  CppObjList<MAPIObjectStoreRoot> openRoots;

 private:
  CRITICAL_SECTION lock_;
};

// The one instance, built by static initialisation.
LibControlData& GetLibControlData();

// Holds the process-wide lock for a scope. The lock is re-entrant.
class LibControlLock {
 public:
  LibControlLock() { GetLibControlData().Lock(); }
  ~LibControlLock() { GetLibControlData().Unlock(); }
  LibControlLock(const LibControlLock&) = delete;
  LibControlLock& operator=(const LibControlLock&) = delete;
};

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
