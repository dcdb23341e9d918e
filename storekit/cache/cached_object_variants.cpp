/*
 * Two cached objects whose storage lies on memory and which differ in what saving means. The first
 * works on a private copy, and its changes reach the cache root only through SaveChanges. The
 * second commits just its own storage and keeps directory stores for its children.
 */
#include "storekit/cache/cached_object_variants.h"

#include <cstring>
#include <new>

#include "storekit/cache/cache_store.h"
#include "storekit/directories/directory_stores.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/cache/store_cache_root.h"

MAPIObject1::MAPIObject1(const char* name, IStorage* source, MAPICacheStore* store, int readOnly)
    : MAPIObject(name, nullptr, nullptr, store, readOnly) {
  name_.AssignAnsi(name ? name : "");
  IStorage* made = nullptr;
  if (FAILED(CreateStorageOnMemory(nullptr, &made))) return;
  // The storage is adopted only after both copy and commit succeed, so a half-filled copy is never
  // used; on failure storage_ stays unset and SaveChanges answers E_UNEXPECTED.
  if (source && (FAILED(source->CopyTo(0, nullptr, nullptr, made)) || FAILED(made->Commit(0)))) {
    made->Release();
    return;
  }
  storage_ = made;
}

HRESULT MAPIObject1::SaveChanges(ULONG flags) {
  if (IsReadOnly()) return E_ACCESSDENIED;
  if (!storage_) return E_UNEXPECTED;
  // The private storage is committed first, so that the root is handed the finished state.
  HRESULT hr = storage_->Commit(0);
  if (FAILED(hr)) return hr;
  StoreCacheRoot* cacheRoot = store_ ? store_->GetCacheRoot() : nullptr;
  if (!cacheRoot) return E_UNEXPECTED;
  hr = cacheRoot->SaveObject(name_.GetText(), storage_, RootCommitMayWait(flags) ? 1 : 0);
  if (flags == KEEP_OPEN_READONLY) {
    storage_->Release();
    storage_ = nullptr;
    stateFlags_ |= kCachedObjectReadOnly;
  }
  return hr;
}

MAPIObject2::MAPIObject2(const char* path, IStorage* storage, IStorage* root, MAPICacheStore* store)
    : MAPIObject(path, storage, root, store, 0) {
  stateFlags_ |= kCachedObjectInMemory;
  MAPIObjectStorePath objectPath(path);
  const ULONG type = objectPath.GetObjectType();
  if (type == kObjectTypeAttachment || type == kObjectTypeRecipient) {
    // The parent's number is read from the text after the first dash; a path without a dash gives
    // 0.
    const char* dash = path ? std::strchr(path, '-') : nullptr;
    parentNumber_ = dash ? LeadingObjectNumber(dash + 1) : 0;
    parentType_ = kObjectTypeMessage;
  }
}

// Defined here because the header only forward-declares the store type, and deleting the stores
// needs its full definition.
MAPIObject2::~MAPIObject2() { childStores_.clear(); }

HRESULT MAPIObject2::SaveChanges(ULONG flags) {
  if (IsReadOnly()) return E_ACCESSDENIED;
  if (!storage_) return E_UNEXPECTED;
  const HRESULT hr = storage_->Commit(0);
  if (SUCCEEDED(hr) && flags == KEEP_OPEN_READONLY) stateFlags_ |= kCachedObjectReadOnly;
  return hr;
}

// Keeps one store per entry type. The object owns the result, and since the vector holds pointers,
// a returned store stays in place when more are added.
MAPIDirectoryStoreVolatile* MAPIObject2::ChildDirectoryStore(ULONG entryType) {
  for (auto& store : childStores_) {
    if (store->GetEntryType() == entryType) return store.get();
  }
  auto made = std::unique_ptr<MAPIDirectoryStoreVolatile>(new (std::nothrow) MAPIDirectoryStoreVolatile(entryType));
  if (!made) return nullptr;
  childStores_.push_back(std::move(made));
  return childStores_.back().get();
}
