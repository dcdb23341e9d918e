/*
 * Keeps two process-wide registries behind one lock: loaded cache directories, held as bare
 * pointers, and root storages, held in records with a user count. The registry functions take
 * LibControlLock before they reach a list, and the helpers FindListed, IndexOfRoot and
 * CompactAfter count on it being held. A directory must be unregistered before its memory goes,
 * since the list keeps no reference. A root's record starts with one user at
 * RegisterObjectStoreRoot, gains one per successful attach and goes with the release that brings
 * the count to zero.
 */
#include "provider/lib_control_data.h"

#include <new>

#include "mapi/cache_store.h"
#include "mapi/object_directory.h"

namespace {

// C++ does not fix the order of static initialisation between source files, so a static
// initialiser elsewhere cannot count on this object's lock being ready.
LibControlData g_libControlData;

// The lists are kept compact: after a slot is emptied, the elements behind it move down
// one place each (Add takes the lowest free slot), keeping their order.
template <typename List>
void CompactAfter(List& list, int emptied) {
  // With A, empty, C, D and emptied = 1, C goes from slot 2 to 1, then D from 3 to 2; walking
  // upwards is what keeps the order.
  for (int i = emptied + 1; i < list.GetCapacity(); ++i) {
    if (auto* element = list.Detach(i)) list.Add(element);
  }
}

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
    if (!directory || directory->GetStore() != store || directory->GetEntryType() != entryType ||
        directory->GetParentNumber() != parentNumber || !directory->HasStreamAndStorage()) {
      continue;
    }
    // The query is both the test and the way the reference is taken. The pointer it yields is
    // dropped because the caller gets `directory` and releases through that; a refusal moves the
    // search on to the next slot.
    IUnknown* reference = nullptr;
    if (SUCCEEDED(directory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&reference)))) return directory;
  }
  return nullptr;
}

int IndexOfRoot(const WCHAR* key) {
  // wcscmp cannot take null, so a store without key text counts as having no record.
  if (!key) return -1;
  CppObjList<MAPIObjectStoreRoot>& roots = GetLibControlData().openRoots;
  for (int i = 0; i < roots.GetCapacity(); ++i) {
    const MAPIObjectStoreRoot* root = roots.GetAt(i);
    if (root && !wcscmp(root->storeKey, key)) return i;
  }
  return -1;
}

}  // namespace

MAPIObjectStoreRoot::MAPIObjectStoreRoot(IStorage* root, const WCHAR* key) : rootStorage(root) {
  if (key) wcsncpy_s(storeKey, kKeyChars, key, _TRUNCATE);
}

MAPIObjectStoreRoot::~MAPIObjectStoreRoot() {
  rootStorage = nullptr;
  storeKey[0] = 0;
}

LibControlData::LibControlData() { InitializeCriticalSection(&lock_); }

LibControlData::~LibControlData() { DeleteCriticalSection(&lock_); }

LibControlData& GetLibControlData() { return g_libControlData; }

HRESULT RegisterSharedDirectory(MAPIDirectory* directory) {
  if (!directory || !directory->GetStore()) return E_INVALIDARG;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* listed = list.GetAt(i);
    // Identity is tested before the key: a directory matches its own key too and would otherwise
    // be detached and added again.
    if (listed == directory) return 1;
    if (listed && SameKey(listed, directory)) {
      list.Detach(i);
      const HRESULT added = list.Add(directory);  // the slot just emptied is the lowest free one
      // A failed Add leaves slot i empty, so the later entries close the gap.
      if (FAILED(added)) CompactAfter(list, i);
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
    // Compared by pointer, not by key: a directory whose slot was taken over by a newer one with
    // the same key finds nothing here and leaves its successor listed.
    if (list.GetAt(i) == directory) {
      list.Detach(i);
      CompactAfter(list, i);
      return;
    }
  }
}

HRESULT FindSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  // Held across search and reference, so the directory cannot leave the list between being found
  // and being kept alive for the caller.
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
  // Drops the reference FindListed took, whether or not the clone succeeded. The copy is made
  // under the lock as well.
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
    // Unlike FindListed, this asks for no stream and no parent number, and the reference goes on
    // the storage rather than on the directory.
    if (directory && directory->GetStore() == store && directory->GetEntryType() == entryType &&
        directory->GetStorage()) {
      *storage = directory->GetStorage();
      (*storage)->AddRef();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT RegisterObjectStoreRoot(MAPICacheStore* store) {
  if (!store || !store->GetStoreKeyText()) return E_INVALIDARG;
  LibControlLock lock;
  IStorage* root = nullptr;
  const HRESULT result = store->GetRootStorage(&root);
  if (FAILED(result)) return result;
  // The answer for a key already recorded; its user count is not raised here, which is left to
  // AttachSharedObjectStoreRoot.
  HRESULT answer = 1;
  if (IndexOfRoot(store->GetStoreKeyText()) < 0) {
    auto* record = new (std::nothrow) MAPIObjectStoreRoot(root, store->GetStoreKeyText());
    answer = record ? GetLibControlData().openRoots.Add(record) : E_OUTOFMEMORY;
    // After a failed Add the record still belongs to this function. When the allocation failed,
    // record is null and delete does nothing.
    if (FAILED(answer)) delete record;
  }
  // Gives back the reference from GetRootStorage. The record keeps the bare pointer, so the
  // storage must be kept open elsewhere for as long as the record is listed.
  root->Release();
  return answer;
}

HRESULT AttachSharedObjectStoreRoot(MAPICacheStore* store) {
  if (!store) return E_INVALIDARG;
  LibControlLock lock;
  const int index = IndexOfRoot(store->GetStoreKeyText());
  if (index < 0) return E_NOINTERFACE;
  MAPIObjectStoreRoot* record = GetLibControlData().openRoots.GetAt(index);
  const HRESULT result = store->ShareRootStorage(record->rootStorage);
  if (FAILED(result)) return result;
  // Counted after the install has succeeded, so a failed attach needs no matching release.
  ++record->referenceCount;
  return S_OK;
}

HRESULT ReleaseSharedObjectStoreRoot(MAPICacheStore* store) {
  if (!store) return E_INVALIDARG;
  LibControlLock lock;
  CppObjList<MAPIObjectStoreRoot>& roots = GetLibControlData().openRoots;
  const int index = IndexOfRoot(store->GetStoreKeyText());
  if (index < 0) return E_INVALIDARG;
  // After one register and one attach the count is 2: the first release leaves 1 and answers
  // S_FALSE, the second reaches 0 and removes the record.
  if (--roots.GetAt(index)->referenceCount > 0) return S_FALSE;
  roots.RemoveAt(index);
  CompactAfter(roots, index);
  return S_OK;
}
