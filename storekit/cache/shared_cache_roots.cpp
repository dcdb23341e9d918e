/*
 * Lets logons of the same store work on one root storage by keeping a counted record per store key
 * in a process-wide list. A key has to be registered before a store can attach to it; a successful
 * attach raises the count and a release lowers it. Each entry point holds LibControlLock from
 * lookup to update, so the index it found stays valid.
 */
#include "storekit/cache/shared_cache_roots.h"

#include <new>

#include "platform/mapi.h"
#include "state/lib_control_data.h"
#include "storekit/cache/cache_store.h"

namespace {

// Call with LibControlLock held. Null entries are skipped, and a null key gives -1.
int IndexOfRoot(const WCHAR* key) {
  if (!key) return -1;
  CppObjList<MAPIObjectStoreRoot>& roots = GetLibControlData().openRoots;
  for (int i = 0; i < roots.GetCapacity(); ++i) {
    const MAPIObjectStoreRoot* root = roots.GetAt(i);
    if (root && !wcscmp(root->storeKey, key)) return i;
  }
  return -1;
}

}  // namespace

HRESULT RegisterObjectStoreRoot(MAPICacheStore* store) {
  if (!store || !store->GetStoreKeyText()) return E_INVALIDARG;
  LibControlLock lock;
  IStorage* root = nullptr;
  const HRESULT result = store->GetRootStorage(&root);
  if (FAILED(result)) return result;
  HRESULT answer = 1;
  if (IndexOfRoot(store->GetStoreKeyText()) < 0) {
    auto* record = new (std::nothrow) MAPIObjectStoreRoot(root, store->GetStoreKeyText());
    answer = record ? GetLibControlData().openRoots.Add(record) : E_OUTOFMEMORY;
    if (FAILED(answer)) delete record;
  }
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
  // Counted only after the install succeeded, so a failed attach needs no matching release.
  ++record->referenceCount;
  return S_OK;
}

HRESULT ReleaseSharedObjectStoreRoot(MAPICacheStore* store) {
  if (!store) return E_INVALIDARG;
  LibControlLock lock;
  CppObjList<MAPIObjectStoreRoot>& roots = GetLibControlData().openRoots;
  const int index = IndexOfRoot(store->GetStoreKeyText());
  if (index < 0) return E_INVALIDARG;
  // A count of 2 drops to 1 and answers S_FALSE; the next release reaches 0 and goes on to the
  // removal.
  if (--roots.GetAt(index)->referenceCount > 0) return S_FALSE;
  roots.RemoveAt(index);
  CompactListAfter(roots, index);
  return S_OK;
}

