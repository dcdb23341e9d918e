/*
 * Walks one process-wide list of open directories, slot by slot, to add, remove, find or copy a
 * directory. The public functions take LibControlLock before they touch the list, so finding a
 * directory and taking a reference to it are one step for other threads. An entry may already be
 * losing its last reference, which is why FindListed takes its reference through QueryInterface
 * and moves on when that is refused.
 */
#include "storekit/directories/shared_directories.h"

#include "platform/mapi.h"
#include "state/lib_control_data.h"
#include "storekit/cache/cache_store.h"
#include "storekit/directories/object_directory.h"

namespace {

// Stores are told apart by address here, unlike MAPIDirectory::Compare, which goes by their server
// ids.
bool SameKey(const MAPIDirectory* a, const MAPIDirectory* b) {
  return a->GetStore() == b->GetStore() && a->GetEntryType() == b->GetEntryType() &&
         a->GetParentNumber() == b->GetParentNumber();
}

// The listed directory of the store with that parent and type that holds stream and storage,
// with a reference. A directory whose last reference is gone waits for this lock to leave
// the list; it is not handed out (its QueryInterface refuses).
MAPIDirectory* FindListed(MAPICacheStore* store, ULONG parentNumber, ULONG entryType) {
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* directory = list.GetAt(i);
    // Slots up to the capacity may be empty, hence the null test before anything is read from the
    // directory.
    if (!directory || directory->GetStore() != store || directory->GetEntryType() != entryType ||
        directory->GetParentNumber() != parentNumber || !directory->HasStreamAndStorage()) {
      continue;
    }
    IUnknown* reference = nullptr;
    // The reference taken as IUnknown counts on the directory itself, so the caller's Release on
    // the returned pointer gives it back.
    if (SUCCEEDED(directory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&reference)))) return directory;
  }
  return nullptr;
}

}  // namespace

HRESULT RegisterSharedDirectory(MAPIDirectory* directory) {
  if (!directory || !directory->GetStore()) return E_INVALIDARG;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* listed = list.GetAt(i);
    if (listed == directory) return 1;
    if (listed && SameKey(listed, directory)) {
      // The displaced directory stays alive for its holders; when it unregisters later, the search
      // by identity finds nothing and leaves its successor listed.
      list.Detach(i);
      const HRESULT added = list.Add(directory);  // the slot just emptied is the lowest free one
      // Without a successor the emptied slot would stay as a hole in the list.
      if (FAILED(added)) CompactListAfter(list, i);
      return FAILED(added) ? added : 1;
    }
  }
  const HRESULT added = list.Add(directory);
  return FAILED(added) ? added : 0;
}

void UnregisterSharedDirectory(MAPIDirectory* directory) {
  if (!directory) return;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    if (list.GetAt(i) == directory) {
      list.Detach(i);
      CompactListAfter(list, i);
      return;
    }
  }
}

HRESULT FindSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  LibControlLock lock;
  MAPIDirectory* listed = FindListed(store, parentNumber, entryType);
  if (!listed) return E_FAIL;
  *directory = listed;
  return S_OK;
}

HRESULT CloneSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  LibControlLock lock;
  MAPIDirectory* listed = FindListed(store, parentNumber, entryType);
  if (!listed) return E_FAIL;
  const HRESULT result = listed->Clone(directory);
  // Gives back FindListed's reference whether or not the copy was made.
  listed->Release();
  return result;
}

HRESULT GetSharedDirectoryStore(MAPICacheStore* store, ULONG entryType, IStorage** storage) {
  if (!storage) return E_POINTER;
  *storage = nullptr;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* directory = list.GetAt(i);
    // The parent number plays no part, and a stream is not asked for.
    if (directory && directory->GetStore() == store && directory->GetEntryType() == entryType &&
        directory->GetStorage()) {
      *storage = directory->GetStorage();
      (*storage)->AddRef();
      return S_OK;
    }
  }
  return E_FAIL;
}
