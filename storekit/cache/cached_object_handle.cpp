/*
 * Keeps at most one cached object for an owner and routes creating, opening and deleting it
 * through the store's cache root. Create and Open first let the current object go, then fill the
 * handle again; Delete lets it go and removes what is stored. The open flags are rebuilt for each
 * request from the handle flags, which the constructor takes from the options and the owner.
 */
#include "storekit/cache/cached_object_handle.h"

#include <cstring>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/store_cache_root.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"

namespace {

constexpr ULONG kCreateFlags = kOpenObjectCreate | kOpenObjectPassed | kOpenObjectPassed2;      // 0x111
constexpr ULONG kCreateInMemoryFlags = kCreateFlags | kOpenObjectInMemory;                     // 0x119
constexpr ULONG kReadFlags = kOpenObjectNoCreate;                                              // 2
constexpr ULONG kWriteFlags = kOpenObjectNoCreate | kOpenObjectPassed | kOpenObjectPassed2;    // 0x112

}  // namespace

// Owner and entry identifier are kept as plain pointers, so both must outlive the handle. Without
// an owner or store the cache root stays null, and Create, Open and Delete answer E_UNEXPECTED.
MAPIObjectPtr::MAPIObjectPtr(MAPICacheOwner* owner) : owner_(owner) {
  MAPICacheStore* store = owner ? owner->GetCacheStore() : nullptr;
  cacheRoot_ = store ? store->GetCacheRoot() : nullptr;
  entryId_ = owner ? owner->GetEntryId() : nullptr;
  if (CurrentOptions()->OptionWord3 & kOptions3PrivateObjectCopies) handleFlags_ |= kHandlePrivateCopies;
  if (owner && entryId_ && owner->IsMemoryOnly()) handleFlags_ |= kHandleMemoryOnly;
}

MAPIObjectPtr::~MAPIObjectPtr() { Release(); }

void MAPIObjectPtr::SetForceStorage(bool force) {
  handleFlags_ = force ? (handleFlags_ | kHandleForceStorage) : (handleFlags_ & ~kHandleForceStorage);
}

void MAPIObjectPtr::SetOwnerOf(MAPIObject* object) {
  if (owner_) object->SetOwner(owner_->GetObjectType(), owner_->GetObjectKind());
}

HRESULT MAPIObjectPtr::Create(MAPIDirectory* directory, const BYTE* itemRecord, MAPIEntry** entry) {
  if (entry) *entry = nullptr;
  if (!cacheRoot_) return E_UNEXPECTED;
  Release();
  // A memory-only object gets no directory entry: the directory and item record are ignored and
  // the entry stays null.
  if (handleFlags_ & kHandleMemoryOnly) {
    openFlags_ = kCreateInMemoryFlags;
    return cacheRoot_->OpenObject(entryId_, &openFlags_, nullptr, &object_);
  }
  openFlags_ = kCreateFlags;
  if (handleFlags_ & kHandlePrivateCopies) openFlags_ |= kOpenObjectReadOnly;
  if (handleFlags_ & kHandleForceStorage) openFlags_ |= kOpenObjectForce;
  // The entry is added further down by this method itself, so the root is told with this flag.
  if (directory) openFlags_ |= kOpenObjectNoEntry;
  HRESULT hr = cacheRoot_->OpenObject(entryId_, &openFlags_, directory, &object_);
  if (FAILED(hr)) return hr;
  SetOwnerOf(object_);
  if (!directory) return hr;
  MAPIObjectStorePath path(entryId_);
  const char* name = path.MakeObjectName();
  if (!name) return E_INVALIDARG;
  MAPIEntry* added = nullptr;
  hr = directory->AddEntry(name, &added);
  if (FAILED(hr)) return hr;
  if (itemRecord) {
    ULONG length = 0;
    // The record's first four bytes hold its length; copying them out avoids an unaligned read.
    std::memcpy(&length, itemRecord, sizeof length);
    hr = added->SetItemRecord(itemRecord, length);
  }
  added->SetLoadMark(1);
  object_->AttachEntry(added, 0);
  // The reference from AddEntry passes to a caller that asked for the entry; otherwise it is
  // dropped here.
  if (entry) {
    *entry = added;
  } else {
    added->Release();
  }
  return hr;
}

HRESULT MAPIObjectPtr::Open(int readOnly, MAPIPropProcessor* processor, MAPIDirectory* directory) {
  if (!cacheRoot_) return E_UNEXPECTED;
  Release();
  MAPIObject* held = nullptr;
  // An object the owner already holds is used instead of opening a second one, and its reference
  // moves into the handle. A processor is linked to it only when it is in memory and has none yet.
  if (owner_ && SUCCEEDED(owner_->GetHeldCacheObject(&held)) && held) {
    if (held->IsReadOnly() && !readOnly) {
      held->Release();
      return E_ACCESSDENIED;
    }
    if (held->IsInMemory() && !held->Processor()) held->SetProcessor(processor);
    object_ = held;
    return S_OK;
  }
  HRESULT hr = STG_E_ACCESSDENIED;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    // OpenObject receives the flags by pointer and can change them, so each attempt starts from a
    // fresh set.
    openFlags_ = readOnly ? kReadFlags : kWriteFlags;
    if (handleFlags_ & kHandlePrivateCopies) openFlags_ |= kOpenObjectReadOnly;
    if (handleFlags_ & kHandleForceStorage) openFlags_ |= kOpenObjectForce;
    if (handleFlags_ & kHandleMemoryOnly) openFlags_ |= kOpenObjectInMemory;
    hr = cacheRoot_->OpenObject(entryId_, &openFlags_, directory, &object_);
    // Only STG_E_ACCESSDENIED is retried. Ten attempts with nine pauses of 500 ms wait about 4.5
    // seconds at most.
    if (hr != STG_E_ACCESSDENIED) break;
    // Another process holds the storage; the pause is taken outside the lock.
    if (attempt < kOpenAttempts) Sleep(kOpenRetryPauseMs);
  }
  if (FAILED(hr)) return hr;
  SetOwnerOf(object_);
  object_->SetProcessor(processor);
  if (directory) {
    MAPIEntry* found = nullptr;
    // A directory without the entry is no error; the object then stays open with no entry
    // attached.
    if (entryId_ && SUCCEEDED(directory->FindEntry(entryId_, &found)) && found) {
      object_->AttachEntry(found, 1);
      found->Release();
    }
  }
  return S_OK;
}

void MAPIObjectPtr::Release() {
  MAPIObject* object = nullptr;
  {
    // The pointer is taken and cleared under the lock, so two threads cannot both release the same
    // reference. The calls that follow run outside it.
    LibControlLock lock;
    object = object_;
    object_ = nullptr;
  }
  if (!object) return;
  object->SetProcessor(nullptr);
  if (object->IsInMemory() && owner_) owner_->ReleaseHeldCacheObject(0);
  if (object->Release() == 0 && owner_) owner_->ReleaseHeldCacheObject(0);
}

HRESULT MAPIObjectPtr::Delete() {
  // The handle's own reference must be gone before the root deletes the object.
  Release();
  if (!cacheRoot_) return E_UNEXPECTED;
  return cacheRoot_->DeleteObject(entryId_, 1, nullptr);
}
