/*
 * Routes directory operations to a store chosen by object type, each as an Open, the work and a
 * Close. The base class only keeps the cache store and answers E_NOTIMPL to the rest. The file
 * accessor builds a fresh MAPIDirectoryStore per call, unless AddEntry is given a parent to work
 * on directly. The memory accessor reuses its standing typed stores, which SetStore opens
 * beforehand. SetStore must come before the other calls, since each Open is given the kept
 * pointer.
 */
#include "storekit/directories/directory_store_accessors.h"

#include "storekit/directories/object_directory.h"

namespace {

// A null or empty path has nothing to parse and gives the store type.
ULONG TypeOfPath(const char* objectPath) {
  return objectPath && *objectPath ? MAPIObjectStorePath(objectPath).GetObjectType() : kObjectTypeStore;
}

int OpenFlag(ULONG flags) { return (flags & kOpenDirectoryReadOnly) ? 1 : 0; }

// A failing close of a file store replaces a success.
HRESULT CloseFileStore(MAPIDirectoryStore& store, HRESULT result) {
  // Close runs whatever the result was, and its failure is reported only after a success, so the
  // first error is the one returned.
  const HRESULT closed = store.Close();
  return SUCCEEDED(result) && FAILED(closed) ? closed : result;
}

}  // namespace

HRESULT MAPIDirectoryStoreAccessor::SetStore(MAPICacheStore* store) {
  store_ = store;
  return S_OK;
}
HRESULT MAPIDirectoryStoreAccessor::OpenDirectoryFor(const BYTE*, ULONG, ULONG, MAPIDirectory**) { return E_NOTIMPL; }
HRESULT MAPIDirectoryStoreAccessor::OpenDirectoryOf(const char*, ULONG, MAPIDirectory**) { return E_NOTIMPL; }
HRESULT MAPIDirectoryStoreAccessor::CreateDirectory(const BYTE*, ULONG, MAPIDirectory**) { return E_NOTIMPL; }
HRESULT MAPIDirectoryStoreAccessor::AddEntry(const char*, MAPIDirectory*) { return E_NOTIMPL; }
HRESULT MAPIDirectoryStoreAccessor::RemoveEntryOfRecord(const BYTE*, ULONG) { return E_NOTIMPL; }
HRESULT MAPIDirectoryStoreAccessor::RemoveEntry(const char*) { return E_NOTIMPL; }

HRESULT MAPIDirectoryStoreAccessorFile::OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags,
                                                         MAPIDirectory** directory) {
  MAPIDirectoryStore store(entryType);
  const HRESULT opened = store.Open(OpenFlag(flags), store_);
  if (FAILED(opened)) return opened;
  // The argument is evaluated before CloseFileStore begins, so the store is closed after the work,
  // whether that succeeded or not.
  return CloseFileStore(store, store.OpenDirectoryFor(entryId, flags, directory));
}

HRESULT MAPIDirectoryStoreAccessorFile::OpenDirectoryOf(const char* objectPath, ULONG flags,
                                                        MAPIDirectory** directory) {
  MAPIDirectoryStore store(TypeOfPath(objectPath));
  const HRESULT opened = store.Open(OpenFlag(flags), store_);
  if (FAILED(opened)) return opened;
  MAPIObjectStorePath path(objectPath);
  // The full path picks the type of store, while the directory is asked for by the object name
  // made from it.
  return CloseFileStore(store, store.OpenDirectory(path.MakeObjectName(), flags, directory));
}

HRESULT MAPIDirectoryStoreAccessorFile::CreateDirectory(const BYTE* entryId, ULONG entryType,
                                                        MAPIDirectory** directory) {
  MAPIDirectoryStore store(entryType);
  // Creating passes 0, the value OpenFlag gives when the read-only flag is not set.
  const HRESULT opened = store.Open(0, store_);
  if (FAILED(opened)) return opened;
  return CloseFileStore(store, store.CreateDirectoryFor(entryId, directory));
}

HRESULT MAPIDirectoryStoreAccessorFile::AddEntry(const char* objectPath, MAPIDirectory* parent) {
  MAPIObjectStorePath path(objectPath);
  if (parent) {
    // The entry goes into the given directory only: adding it through the store as well
    // would list it twice when the given directory is the registered one.
    const char* objectName = path.MakeObjectName();
    if (!objectName) return E_INVALIDARG;
    HRESULT result = parent->AddEntry(objectName, nullptr);
    // The entry is saved before the child's own stream is written, and a failure of either step
    // returns before that stream is begun.
    if (SUCCEEDED(result)) result = parent->Save(0);
    if (FAILED(result)) return result;
    IStorage* file = parent->GetStorage();
    // Only a folder gets a directory stream of its own, and only a parent with a storage has a
    // place for it; otherwise the saved entry is the whole work.
    if (path.GetObjectType() != kObjectTypeFolder || !file) return S_OK;
    result = WriteEmptyDirectoryStream(file, path);
    // In a transacted storage the new stream reaches the level above only with Commit, so the
    // write alone is not enough.
    return SUCCEEDED(result) ? file->Commit(STGC_DEFAULT) : result;
  }
  MAPIDirectoryStore store(TypeOfPath(objectPath));
  const HRESULT opened = store.Open(0, store_);
  if (FAILED(opened)) return opened;
  const HRESULT added = store.AddEntry(objectPath);
  // Close runs after a failed add too; the add's error then wins over whatever Close answers.
  const HRESULT closed = store.Close();
  return SUCCEEDED(added) ? closed : added;
}

HRESULT MAPIDirectoryStoreAccessorFile::RemoveEntryOfRecord(const BYTE* entryId, ULONG entryType) {
  MAPIDirectoryStore store(entryType);
  const HRESULT opened = store.Open(0, store_);
  if (FAILED(opened)) return opened;
  MAPIObjectStorePath path(entryId);
  if (path.IsRefused()) return E_INVALIDARG;
  const HRESULT removed = store.RemoveEntry(path.GetPath(), 1);
  const HRESULT closed = store.Close();
  return SUCCEEDED(removed) ? closed : removed;
}

HRESULT MAPIDirectoryStoreAccessorFile::RemoveEntry(const char* objectPath) {
  MAPIDirectoryStore store(TypeOfPath(objectPath));
  const HRESULT opened = store.Open(0, store_);
  if (FAILED(opened)) return opened;
  const HRESULT removed = store.RemoveEntry(objectPath, 0);
  const HRESULT closed = store.Close();
  return SUCCEEDED(removed) ? closed : removed;
}

// Finds the standing store with exactly this entry type. Null means there is none, which the
// callers answer with E_UNEXPECTED. The pointer leads into stores_, so callers do not free it.
MAPIDirectoryStoreVolatile2* MAPIDirectoryStoreAccessorMemory::StoreOfType(ULONG entryType) {
  for (MAPIDirectoryStoreVolatile2& store : stores_) {
    if (store.GetEntryType() == entryType) return &store;
  }
  return nullptr;
}

// Opens each typed store on the new cache store and leaves it open. The first failure ends the
// loop: stores before it stay open, later ones are not reached, and store_ already holds the new
// pointer.
HRESULT MAPIDirectoryStoreAccessorMemory::SetStore(MAPICacheStore* store) {
  store_ = store;
  for (MAPIDirectoryStoreVolatile2& typed : stores_) {
    const HRESULT opened = typed.Open(0, store);
    if (FAILED(opened)) return opened;
  }
  return S_OK;
}

HRESULT MAPIDirectoryStoreAccessorMemory::OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags,
                                                           MAPIDirectory** directory) {
  MAPIDirectoryStoreVolatile2* store = StoreOfType(entryType);
  if (!store) return E_UNEXPECTED;
  // SetStore opened this store with 0; this Open carries the call's own flag and is paired with
  // the Close below.
  const HRESULT opened = store->Open(OpenFlag(flags), store_);
  if (FAILED(opened)) return opened;
  const HRESULT result = store->OpenDirectoryFor(entryId, flags, directory);
  store->Close();
  return result;
}

HRESULT MAPIDirectoryStoreAccessorMemory::OpenDirectoryOf(const char* objectPath, ULONG flags,
                                                          MAPIDirectory** directory) {
  MAPIDirectoryStoreVolatile2* store = StoreOfType(TypeOfPath(objectPath));
  if (!store) return E_UNEXPECTED;
  const HRESULT opened = store->Open(OpenFlag(flags), store_);
  if (FAILED(opened)) return opened;
  MAPIObjectStorePath path(objectPath);
  const HRESULT result = store->OpenDirectory(path.MakeObjectName(), flags, directory);
  store->Close();
  return result;
}

HRESULT MAPIDirectoryStoreAccessorMemory::CreateDirectory(const BYTE* entryId, ULONG entryType,
                                                          MAPIDirectory** directory) {
  MAPIDirectoryStoreVolatile2* store = StoreOfType(entryType);
  if (!store) return E_UNEXPECTED;
  const HRESULT opened = store->Open(0, store_);
  if (FAILED(opened)) return opened;
  const HRESULT result = store->CreateDirectoryFor(entryId, directory);
  store->Close();
  return result;
}

// The given directory is ignored and the entry goes through the typed store, whereas the file
// accessor writes into a given directory directly.
HRESULT MAPIDirectoryStoreAccessorMemory::AddEntry(const char* objectPath, MAPIDirectory*) {
  MAPIDirectoryStoreVolatile2* store = StoreOfType(TypeOfPath(objectPath));
  if (!store) return E_UNEXPECTED;
  const HRESULT opened = store->Open(0, store_);
  if (FAILED(opened)) return opened;
  const HRESULT added = store->AddEntry(objectPath);
  // The result of Close counts here: it is returned when the add succeeded, while the other
  // operations of this class drop it.
  const HRESULT closed = store->Close();
  return SUCCEEDED(added) ? closed : added;
}

HRESULT MAPIDirectoryStoreAccessorMemory::RemoveEntryOfRecord(const BYTE* entryId, ULONG entryType) {
  MAPIDirectoryStoreVolatile2* store = StoreOfType(entryType);
  if (!store) return E_UNEXPECTED;
  MAPIObjectStorePath path(entryId);
  // A refused record is turned away before Open, so this way out has nothing to close.
  if (path.IsRefused()) return E_INVALIDARG;
  const HRESULT opened = store->Open(0, store_);
  if (FAILED(opened)) return opened;
  const HRESULT removed = store->RemoveEntry(path.GetPath(), 1);
  store->Close();
  return removed;
}

HRESULT MAPIDirectoryStoreAccessorMemory::RemoveEntry(const char* objectPath) {
  MAPIDirectoryStoreVolatile2* store = StoreOfType(TypeOfPath(objectPath));
  if (!store) return E_UNEXPECTED;
  const HRESULT opened = store->Open(0, store_);
  if (FAILED(opened)) return opened;
  // The removal's result is kept across the Close, so the caller learns whether the entry went.
  const HRESULT removed = store->RemoveEntry(objectPath, 0);
  store->Close();
  return removed;
}
