/*
 * Gives provider objects their shared identity, ordering, error reporting, cache access and server
 * deletion. The virtual getters (descriptor, store, parent, names) supply the data, and the logic
 * here works on whatever they answer, so a kind that overrides none gets empty keys and error
 * codes instead of crashes. Opening a cache object prefers the held one, which is read and swapped
 * under the process-wide lock, and otherwise goes through the store's cache root. Deletion drives
 * the client's item in two phases and stores a failure in the parent's error record, not the
 * object's own.
 */
#include "storekit/server_object_base.h"

#include <cstring>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/store_cache_root.h"
#include "state/lib_control_data.h"
#include "storekit/vncms_interfaces.h"
#include "server/object_descriptor.h"
#include "server/store_server_link.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/outlook_automation.h"
#include "support/system_strings.h"
#include "support/text_encodings.h"
#include "vnclient/error_collector.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

// Both create values below also contain this 0x2 bit, so testing that bit alone does not tell an
// open from a create.
constexpr ULONG kOpenExisting = 0x2;
constexpr ULONG kCreateNew = 0x112;
constexpr ULONG kCreateNewAttachment = 0x1112;
constexpr ULONG kInMemoryObject = 0x8;
constexpr ULONG kMapiObjectTypeMask = 0xF;

// Delete: the item's flag word marks the item, and its request masks.
constexpr ULONG kDeleteMarkSet = 0x1;
constexpr ULONG kDeleteMarkClear = 0x10000;
constexpr ULONG kDeletePropertyMask = 0xFFFFFBDF;
constexpr ULONG kDeletePropertyMask2 = 0x0FFFFFFF;
constexpr LONG kStatusCancelled = -1;
constexpr HRESULT kServerAnswered = 1;
constexpr UINT IDS_DELETE_CANCELLED = 1058;
constexpr UINT IDS_DELETE_FAILED = 1200;

// Treats null as an empty string and reduces the result to -1, 0 or 1, since strcmp promises only
// the sign.
int ByteOrder(const char* a, const char* b) {
  const int order = std::strcmp(a ? a : "", b ? b : "");  // unsigned bytes, as strcmp compares
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// Gives the item a new error collector of the desktop client; a failure is ignored.
void AttachItemErrorObject(IItemObj* item) {
  IUnknown* collector = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ErrorCollector, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorCollector,
                                 reinterpret_cast<void**>(&collector))) &&
      collector) {
    item->SetErrorObject(collector);
    collector->Release();
  }
}

void TakeItemError(MAPILastError& record, IItemObj* item, HRESULT result, LONG code) {
  IUnknown* attached = nullptr;
  if (FAILED(item->GetErrorObject(&attached)) || !attached) return;
  IErrorCollector* errors = nullptr;
  // Both conditions must hold before anything is recorded: a failure that came with code 0 leaves
  // the record as it was, yet the collector is still detached below.
  if (result != S_OK && code != 0 &&
      SUCCEEDED(attached->QueryInterface(IID_IErrorCollector, reinterpret_cast<void**>(&errors))) && errors) {
    BString description;
    BString secondText;
    errors->GetDescription(description.Receive());
    errors->GetSecondText(secondText.Receive());
    record.SetFromItemError(result, static_cast<ULONG>(code), description.GetBstr(), secondText.GetBstr());
    errors->Release();
  }
  attached->Release();
  item->SetErrorObject(nullptr);
}

VNMAPICommon::VNMAPICommon() { VnsupIncrementObjectCount(); }

// Delegating to the default constructor counts the object exactly once, which the destructor's
// decrement balances.
VNMAPICommon::VNMAPICommon(LPMAPISUP support, IUnknown* owner) : VNMAPICommon() {
  if (support) {
    support->AddRef();
    support_ = support;
    support->GetMemAllocRoutines(&allocateBuffer_, &allocateMore_, &freeBuffer_);
    support->AddRef();
    supportForCalls_ = support;
  }
  if (owner) {
    owner->AddRef();
    owner_ = owner;
  }
}

VNMAPICommon::~VNMAPICommon() {
  // Goes first, while the support object and owner are still referenced, in case the last release
  // of the cache object leads back to them.
  ReleaseHeldCacheObject(FALSE);
  if (supportForCalls_) supportForCalls_->Release();
  if (support_) support_->Release();
  if (owner_) owner_->Release();
  VnsupDecrementObjectCount();
}

HRESULT VNMAPICommon::CopyChildItemRecord(VNMAPICommon*, BYTE** record) {
  if (record) *record = nullptr;
  return MAPI_E_NOT_FOUND;
}

// DeleteServerItem on a kind that keeps this default ends with E_NOINTERFACE before any notice is
// shown.
HRESULT VNMAPICommon::NewServerItem(IItemObj** item) {
  if (item) *item = nullptr;
  return E_NOINTERFACE;
}

HRESULT VNMAPICommon::NewServerItemWithProps(IItemObj** item) {
  if (item) *item = nullptr;
  return E_NOINTERFACE;
}

void VNMAPICommon::ShowStatusNotice(UINT, const char*) {}

// Runs prepare and then commit on a fresh item. Callers must compare the answer with S_OK, because
// the value 1 can come back and passes SUCCEEDED.
HRESULT VNMAPICommon::DeleteServerItem(BOOL markFlag) {
  HeldRef<IItemObj> item;
  HRESULT result = NewServerItem(item.out());
  if (FAILED(result)) return result;
  if (!item) return E_UNEXPECTED;
  if (markFlag) ItemSetFlagBits(item.get(), kDeleteMarkSet, kDeleteMarkClear);
  // The collector has to be on the item before the first Delete call, since TakeItemError reads it
  // after a failure.
  AttachItemErrorObject(item.get());
  item->SetPropertyMask(kDeletePropertyMask);
  item->SetPropertyMask2(kDeletePropertyMask2);

  LONG code = 0;
  result = item->Delete(vnclient::kDeletePrepare, &code);
  // Compares with S_OK rather than using SUCCEEDED: kServerAnswered is 1, a success code in COM
  // terms, but here it means the commit must not follow.
  if (result == S_OK) {
    VNMAPICommon* parent = GetParent();
    BString parentHandle;
    parentHandle.AssignAnsi(parent && parent->GetServerHandle() ? parent->GetServerHandle() : "");
    item->SetParentHandle(parentHandle.GetBstr());
    result = item->Delete(vnclient::kDeleteCommit, &code);
  }
  if (result == S_OK) return S_OK;
  // A cancel arrives in two shapes, as answer 1 with code -1 or directly as MAPI_E_USER_CANCEL;
  // both leave as the latter.
  if ((result == kServerAnswered && code == kStatusCancelled) || result == MAPI_E_USER_CANCEL) {
    result = MAPI_E_USER_CANCEL;
    ShowStatusNotice(IDS_DELETE_CANCELLED, nullptr);
  } else {
    // A status answer with code 0 stays 1, as callers have always seen it.
    if (result == kServerAnswered && code != 0) result = E_FAIL;
    ShowStatusNotice(IDS_DELETE_FAILED, GetNameA());
  }
  // Passes the translated result with the untouched code. Answer 1 with code 5 is recorded as
  // E_FAIL with 5; answer 1 with code 0 records nothing.
  if (VNMAPICommon* parent = GetParent()) TakeItemError(parent->LastError(), item.get(), result, code);
  return result;
}

// The key borrows the descriptor's bytes, so it must not be freed or used after the descriptor
// changes. Unlike GetEntryId, this needs a non-null argument.
void VNMAPICommon::GetInstanceKey(SBinary* key) {
  VNObjectDescriptor* descriptor = GetDescriptor();
  key->cb = descriptor ? descriptor->InstanceKey().GetValueSize() : 0;
  key->lpb = descriptor ? const_cast<BYTE*>(descriptor->InstanceKey().GetValueBytes()) : nullptr;
}

HRESULT VNMAPICommon::SetInstanceKey(const BYTE* bytes, ULONG size) {
  VNObjectDescriptor* descriptor = GetDescriptor();
  return descriptor ? descriptor->InstanceKey().Assign(bytes, size) : MAPI_E_NO_SUPPORT;
}

void VNMAPICommon::GetEntryId(SBinary* entryId) {
  if (!entryId) return;
  VNObjectDescriptor* descriptor = GetDescriptor();
  entryId->cb = descriptor ? kEntryIdBytes : 0;
  entryId->lpb = descriptor ? descriptor->EntryId() : nullptr;
}

// Tries identity first, then object number, then path. For "12-5-0.msg" and "12-7-0.msg" with
// unknown server ids, the numbers are both 12, so the paths decide and the answer is -1.
int VNMAPICommon::CompareTo(VNMAPICommon* other) {
  if (!other) return 1;
  const ULONG otherId = other->GetServerObjectId();
  const ULONG typeCode = GetServerTypeCode();
  // Zero means unknown, so two objects without an id or type code are not taken as equal here.
  if (otherId != 0 && otherId == GetServerObjectId() && typeCode != 0 && typeCode == other->GetServerTypeCode()) {
    return 0;
  }
  const int key = CompareKey(other);
  return key != 0 ? key : CompareObjectPath(other);
}

// The unsigned difference is read as signed: 12 against 15 gives 0xFFFFFFFD, which is -3. The sign
// holds while the numbers are less than 2^31 apart.
int VNMAPICommon::CompareKey(VNMAPICommon* other) {
  return static_cast<int>(GetObjectNumber() - other->GetObjectNumber());
}

int VNMAPICommon::CompareObjectPath(VNMAPICommon* other) { return ByteOrder(GetObjectPath(), other->GetObjectPath()); }

int VNMAPICommon::ComparePathWithEntryId(const BYTE* entryId, ULONG size) {
  const char* own = GetObjectPath();
  if (!own) return -1;
  // The size check comes before the path is built from the identifier, which carries no length of
  // its own.
  if (!entryId || size < kEntryIdBytes) return 1;
  MAPIObjectStorePath path(entryId);
  return ByteOrder(own, path.GetPath());
}

int VNMAPICommon::CompareInstanceKey(const BYTE* bytes, ULONG size) {
  SBinary own{};
  GetInstanceKey(&own);
  // Length decides before content, so a 3-byte key sorts before a 4-byte one whatever the bytes
  // are.
  if (own.cb != size) return own.cb < size ? -1 : 1;
  // Two empty keys are equal, so an object without a descriptor matches an empty key.
  if (size == 0) return 0;
  if (!own.lpb || !bytes) return own.lpb == bytes ? 0 : (own.lpb ? 1 : -1);
  const int order = std::memcmp(own.lpb, bytes, size);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int VNMAPICommon::CompareInstanceKeys(VNMAPICommon* other) {
  SBinary theirs{};
  other->GetInstanceKey(&theirs);
  return CompareInstanceKey(theirs.lpb, theirs.cb);
}

HRESULT VNMAPICommon::GetMAPIError(HRESULT result, ULONG flags, LPMAPIERROR* error) {
  if (!error) return E_POINTER;
  *error = nullptr;
  if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
  // Objects made without a support object have no allocators of their own and fall back to MAPI's
  // global ones.
  LPALLOCATEBUFFER allocate = allocateBuffer_ ? allocateBuffer_ : MAPIAllocateBuffer;
  LPALLOCATEMORE allocateMore = allocateMore_ ? allocateMore_ : MAPIAllocateMore;
  return lastError_.GetMAPIError(result, flags, allocate, allocateMore, error);
}

int VNMAPICommon::HoldCacheObject(MAPIObject* object, BOOL onlyIfNone) {
  MAPIObject* released = nullptr;
  {
    LibControlLock lock;
    // An occupied hold is left alone, and the answer tells whether it already was the given
    // object; no reference is taken in this case.
    if (onlyIfNone && heldCacheObject_) return heldCacheObject_ == object ? 1 : 0;
    // Taking the new reference before the old one is dropped keeps the object alive when the same
    // one is held again.
    if (object) object->AddRef();
    released = heldCacheObject_;
    heldCacheObject_ = object;
  }
  // Released after the lock's scope ends, so destruction on a last release does not run under the
  // process-wide lock.
  if (released) released->Release();
  return object ? 1 : 0;
}

HRESULT VNMAPICommon::GetHeldCacheObject(MAPIObject** object) {
  if (!object) return E_POINTER;
  LibControlLock lock;
  *object = heldCacheObject_;
  if (!heldCacheObject_) return E_NOINTERFACE;
  // The reference is taken while the lock is still held; otherwise another thread could release
  // the object between the read and the AddRef.
  heldCacheObject_->AddRef();
  return S_OK;
}

void VNMAPICommon::ReleaseHeldCacheObject(BOOL clearOwnerLink) {
  MAPIObject* released = nullptr;
  {
    LibControlLock lock;
    released = heldCacheObject_;
    heldCacheObject_ = nullptr;
    if (released && clearOwnerLink) released->SetProcessor(nullptr);
  }
  if (released) released->Release();
}

// An in-memory attachment being created gets 0x1112 | 0x8 = 0x111A; an existing in-memory object
// gets 0xA.
ULONG VNMAPICommon::CacheOpenFlags(BOOL openExisting) {
  ULONG flags = kOpenExisting;
  if (!openExisting) {
    flags = (GetObjectType() & kMapiObjectTypeMask) == MAPI_ATTACH ? kCreateNewAttachment : kCreateNew;
  }
  if (inMemory_) flags |= kInMemoryObject;
  return flags;
}

HRESULT VNMAPICommon::GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) {
  if (!entryIdHex) return E_POINTER;
  *entryIdHex = nullptr;
  if (storeEntryIdHex) *storeEntryIdHex = nullptr;
  SBinary entryId{};
  GetEntryId(&entryId);
  if (!entryId.lpb || !entryId.cb) return MAPI_E_NOT_FOUND;
  HRESULT hr = BytesToHexBstr(entryId.lpb, entryId.cb, entryIdHex);
  if (FAILED(hr) || !storeEntryIdHex) return hr;
  // The message store is the published store object as well as the cache's store.
  auto* store = dynamic_cast<IVNMsgStore*>(GetStore());
  hr = store ? store->GetEntryIdHex(storeEntryIdHex, nullptr) : E_UNEXPECTED;
  // The caller gets both strings or neither, so the first one is freed when the store's fails.
  if (FAILED(hr)) {
    SysFreeString(*entryIdHex);
    *entryIdHex = nullptr;
  }
  return hr;
}

HRESULT VNMAPICommon::GetServerObject(IServerObject** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  MAPICacheStore* store = GetStore();
  if (!store) return E_UNEXPECTED;
  return store->GetServerObject(server);
}

HRESULT VNMAPICommon::OpenCacheObject(BOOL openExisting, MAPIObject** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // A held object wins whatever openExisting says. One opened further down is not held by this
  // call; that takes HoldCacheObject.
  if (SUCCEEDED(GetHeldCacheObject(object))) return S_OK;
  MAPICacheStore* store = GetStore();
  StoreCacheRoot* cacheRoot = store ? store->GetCacheRoot() : nullptr;
  if (!cacheRoot) return E_UNEXPECTED;
  SBinary entryId{};
  GetEntryId(&entryId);
  if (!entryId.lpb || entryId.cb != kEntryIdBytes) return MAPI_E_INVALID_ENTRYID;
  ULONG flags = CacheOpenFlags(openExisting);
  return cacheRoot->OpenObject(entryId.lpb, &flags, nullptr, object);
}
