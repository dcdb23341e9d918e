// The message store's data, its faces for the cache, the descriptors, the server link and
// the folders, and its clean-up.
#include "store/msg_store.h"

#include <cstring>

#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/cache/mirror_file_writes.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "messages/attachments/attachment_temp_files.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "store/receive_folders.h"
#include "store/service_config.h"
#include "state/service_settings.h"
#include "store/shared_store_counter.h"
#include "store/topic_updates.h"
#include "server/entry_ids.h"
#include "server/object_handles.h"
#include "support/data_folders.h"
#include "support/lock_order.h"
#include "support/narrow_strings.h"
#include "storekit/cache/shared_cache_roots.h"

namespace {

// Shared by all stores of the process and raised before use, so the first store gets serial 1. It
// is atomic because stores may be constructed on different threads.
std::atomic<LONG> gStoreSerial{0};

}  // namespace

// Members are initialised in the order of their declaration, not of this list: `creatingThread_`
// must stay declared before `outlookLink_`, which is built from it. `serverSide_` is declared near
// the end, so it is handed to the links only in the body, when it exists.
VNMAPIMsgStore::VNMAPIMsgStore(IUnknown* owner, LPMAPISUP support, ServiceConfig* config, ULONG creationFlags,
                               ServerUploads& uploads, SearchWorkerStoreOpener openSearchWorkerStore)
    : VNMAPICommon(support, owner),
      creatingThread_(GetCurrentThreadId()),
      creationFlags_(creationFlags),
      uploads_(uploads),
      openSearchWorkerStore_(openSearchWorkerStore),
      outlookLink_(creatingThread_),
      config_(config),
      serial_(++gStoreSerial) {
  InitializeCriticalSection(&lock_);
  clientSettings_.SetStore(&serverSide_);
  eventChannel_.SetStore(&serverSide_);
  status_.SetSupport(support);
  openFolders_.Init();
  openMessages_.Init();
  if (support) support->NewUID(reinterpret_cast<LPMAPIUID>(instanceKey_));
}

// After an earlier clean-up the call here returns at once, so what a fast one skipped is left to
// the lines below and to the members' own destructors. The critical section goes last in the body,
// after the open-object lists are freed.
VNMAPIMsgStore::~VNMAPIMsgStore() {
  Cleanup(0);
  // A fast clean-up left the IMsg session open.
  msgSession_.Close();
  openFolders_.Free();
  openMessages_.Free();
  DeleteCriticalSection(&lock_);
}

void VNMAPIMsgStore::Cleanup(int fast) {
  LibControlLock lock;
  if (flags_ & kStoreFlagCleanedUp) return;
  // Set before any work and under the process-wide lock, so a second call, even one made from
  // within the steps below, finds the flag and returns.
  flags_ |= kStoreFlagCleanedUp;
  // Before the store's files may go: a write the logon deferred that no later save replaced.
  FlushDeferredMirrorFiles(static_cast<MAPICacheStore*>(this));
  outlookLink_.SetOutlookApplication(nullptr);
  serverLink_.Detach();
  eventChannel_.Close();
  clientSettings_.ReleaseCached();
  if (cacheRoot_.GetState(kCacheStateOpen)) ReleaseSharedObjectStoreRoot(this);
  if (sharedCounter_) {
    // Two counts decide two clean-ups: the count returned for this server, at zero, lets the
    // temporary copies go if the setting allows it, and the one returned by Detach, at zero, lets
    // the local files go.
    if (sharedCounter_->AddToServer(-1) == 0 && GetSettingCanCleanUp()) cacheRoot_.PurgeTempCopies();
    // Files go only when the counter says no store of the user remains; an unknown count
    // (never opened, or the block not lockable) keeps them.
    if (sharedCounter_->Detach() == 0) CleanLocalFiles(GetStoreKeyText(), ReadDelFlags(), DeleteAllAttachmentTempFiles);
    sharedCounter_.reset();
  }
  // A fast clean-up can't be completed by a later Cleanup(0), since the flag is already set.
  if (!fast) {
    if (support_) support_->StoreLogoffTransports(&logoffFlags_);
    receiveFolders_.reset();
    config_.reset();
    msgSession_.Close();
  }
}

// Adds this store to the shared count of its server; Cleanup takes it off again. A counter that
// fails to open is still kept, because the short-circuit skips the add and only a failed add drops
// the counter. Cleanup then meets that unopened counter.
void VNMAPIMsgStore::AttachSharedCounter() {
  auto counter = std::make_unique<SharedStoreCounter>(config_ ? config_->GetServerId() : 0);
  if (SUCCEEDED(counter->Open()) && counter->AddToServer(1) == -1) {
    // No slot among the forty: the store runs without a counter.
    counter->Detach();
    return;
  }
  sharedCounter_ = std::move(counter);
}

ULONG VNMAPIMsgStore::GetStoreSupportMask() const {
  return (flags_.load() & kStoreFlagReadOnly) ? kStoreSupportMaskReadOnly : kStoreSupportMask;
}

// The outputs are cleared first, so each failure leaves size 0 and a null pointer. On success the
// block belongs to the caller. The id is copied in memory order: on a little-endian machine id 5
// gives the bytes 05 00 00 00.
HRESULT VNMAPIMsgStore::GetSpoolSecurity(ULONG* size, LPBYTE* bytes) {
  *size = 0;
  *bytes = nullptr;
  if (!allocateBuffer_) return E_UNEXPECTED;
  void* block = nullptr;
  const HRESULT result = allocateBuffer_(sizeof(ULONG), &block);
  if (FAILED(result)) return result;
  const ULONG serverId = GetServerId();
  std::memcpy(block, &serverId, sizeof serverId);
  *bytes = static_cast<LPBYTE>(block);
  *size = sizeof serverId;
  return S_OK;
}

// Null input and a different UID both give 1, so the sign tells an order only between paths under
// the same UID. No length is passed: the caller must supply an identifier that reaches through the
// path, up to its terminator or its full width.
int VNMAPIMsgStore::CompareStoreEntryId(const BYTE* entryId) {
  const BYTE* uid = descriptor_.GetStoreUid();
  if (entryId == nullptr || uid == nullptr) return 1;
  if (std::memcmp(entryId + kEntryIdUidOffset, uid, kEntryIdUidBytes) != 0) return 1;
  const char* theirs = reinterpret_cast<const char*>(entryId + kEntryIdPathOffset);
  const char* ours = reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset);
  for (size_t i = 0; i < kObjectPathBytes; ++i) {
    // The cast keeps bytes above 127 from becoming negative arguments, for which tolower is
    // undefined. Paths "ab" and "AC" are equal at the first byte, then 98 is below 99 and the
    // answer is -1.
    const int a = std::tolower(static_cast<unsigned char>(theirs[i]));
    const int b = std::tolower(static_cast<unsigned char>(ours[i]));
    if (a != b) return a < b ? -1 : 1;
    // Both bytes are equal here, so one zero means that both paths end. Bytes after the terminator
    // don't count.
    if (a == 0) return 0;
  }
  return 0;
}

// Gives the caller a reference of its own, separate from the local handle's. GetCachedProps and
// SetCachedProps release it on every path after a successful open.
HRESULT VNMAPIMsgStore::OpenOwnCacheObject(int readOnly, MAPIPropProcessor* processor, MAPIObject** object) {
  *object = nullptr;
  MAPIObjectPtr handle(this);
  const HRESULT result = handle.Open(readOnly, processor, nullptr);
  if (FAILED(result)) return result;
  *object = handle.Get();
  (*object)->AddRef();
  return S_OK;
}

HRESULT VNMAPIMsgStore::GetCachedProps(LPSPropTagArray tags, ULONG* count, LPSPropValue* values) {
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(1, nullptr, &object);
  if (FAILED(result)) return result;
  result = object->GetProps(tags, 0, count, values);
  object->Release();
  return result;
}

// A successful SetProps is followed by a save on the same object; a failed one skips the save, and
// its error is returned after the release.
HRESULT VNMAPIMsgStore::SetCachedProps(ULONG count, LPSPropValue values, ULONG saveFlags) {
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(0, nullptr, &object);
  if (FAILED(result)) return result;
  result = object->SetProps(count, values, nullptr);
  if (SUCCEEDED(result)) {
    const bool deferred = (flags_.load() & kStoreFlagSavingDeferred) != 0;
    // Deferred saving replaces the caller's flags: even the kSaveFetchedValues of
    // WriteObjectCounter gives way to leaving the root uncommitted. The flag set next records that
    // such a save succeeded.
    result = object->SaveChanges(deferred ? kSaveLeaveRootUncommitted : saveFlags);
    if (deferred && SUCCEEDED(result)) flags_ |= kStoreFlagDeferredSaveHappened;
  }
  object->Release();
  return result;
}

// ---- VNMAPICommon ----

void VNMAPIMsgStore::GetInstanceKey(SBinary* key) {
  // Lends the store's own bytes: they must not be freed and are valid only while the store lives.
  key->cb = sizeof instanceKey_;
  key->lpb = instanceKey_;
}

HRESULT VNMAPIMsgStore::SetInstanceKey(const BYTE* bytes, ULONG size) {
  // Only a key of exactly 16 bytes is accepted; a refused one leaves the present key unchanged.
  if (bytes == nullptr || size != sizeof instanceKey_) return E_INVALIDARG;
  std::memcpy(instanceKey_, bytes, size);
  return S_OK;
}

void VNMAPIMsgStore::GetEntryId(SBinary* entryId) {
  MyBinaryData& wrapped = descriptor_.EntryIdHolder();
  entryId->cb = wrapped.GetValueSize();
  // The const is cast away only to fit SBinary. The bytes still belong to the descriptor, so the
  // caller may neither change nor free them.
  entryId->lpb = const_cast<BYTE*>(wrapped.GetValueBytes());
}

void VNMAPIMsgStore::SendStatusNotice(UINT stringId, const WCHAR* text) {
  if (text == nullptr) statusNotifier_.Notify(stringId);
  else statusNotifier_.Notify(stringId, text);
}

void VNMAPIMsgStore::SendStatusNoticeOfTwo(UINT stringId, const WCHAR* first, const WCHAR* second) {
  statusNotifier_.NotifyUntimed(stringId, first ? first : u"", second ? second : u"");
}

void VNMAPIMsgStore::ShowStatusNotice(UINT id, const char* text) {
  if (text == nullptr) {
    statusNotifier_.Notify(id);
    return;
  }
  // The notifier takes wide text, so the narrow text is converted first; `wide` must live until
  // Notify returns.
  WString wide;
  wide.AssignAnsi(text);
  statusNotifier_.Notify(id, wide.GetTextOrEmpty());
}

// ---- MAPICacheStore ----

ULONG VNMAPIMsgStore::GetServerId() {
  // The id of the live link goes before the configured one. 0 from the link falls back to the
  // configuration, and without a configuration the answer is 0.
  if (const ULONG linked = serverLink_.GetServerId()) return linked;
  return config_ ? config_->GetServerId() : 0;
}

const WCHAR* VNMAPIMsgStore::GetStoreKeyText() {
  // Formatted on first use and then kept, so the descriptor must hold its final identity before
  // anyone asks for the key.
  if (storeKey_[0] == 0) descriptor_.FormatStoreKey(storeKey_);
  return storeKey_;
}

HRESULT VNMAPIMsgStore::ShareRootStorage(IStorage* storage) {
  const HRESULT shared = cacheRoot_.ShareStorage(storage);
  // The extra reference is taken only when sharing succeeded; after a failure there is none to
  // give back.
  if (SUCCEEDED(shared)) cacheRoot_.AddRef();
  return shared;
}

LPMALLOC VNMAPIMsgStore::GetMalloc() {
  LPMALLOC malloc = nullptr;
  if (FAILED(CoGetMalloc(1, &malloc))) return nullptr;
  malloc->Release();  // the task allocator lives as long as the process
  return malloc;
}

// Only the first function is tested, so the three must be set together. On false the outputs are
// left untouched.
bool VNMAPIMsgStore::GetAllocators(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* allocateMore, LPFREEBUFFER* free) {
  if (!allocateBuffer_) return false;
  *allocate = allocateBuffer_;
  *allocateMore = allocateMore_;
  *free = freeBuffer_;
  return true;
}

void VNMAPIMsgStore::NotifyStatus(UINT stringId, int number) { statusNotifier_.Notify(stringId, number); }

void VNMAPIMsgStore::EnterStoreLock() {
  // Noted before the wait, so the order of locks is recorded even if this thread then blocks.
  // Owner and depth are written only once the section is held.
  NoteLockTaken(LockLevel::kStore, &lock_);
  EnterCriticalSection(&lock_);
  lockOwner_.store(GetCurrentThreadId());
  ++lockDepth_;
}

void VNMAPIMsgStore::LeaveStoreLock() {
  // Owner and depth change while the section is still held. After LeaveCriticalSection another
  // thread may already have entered its own id, which a late reset would wipe out.
  if (--lockDepth_ == 0) lockOwner_.store(0);
  LeaveCriticalSection(&lock_);
  NoteLockReleased(&lock_);
}

// Gives up all levels this thread holds and returns their number for ResumeStoreLock: a lock
// entered three times returns 3 and is later entered three times again. A thread that isn't the
// owner gets 0, which makes the resume do nothing. Other threads may change the store in between,
// so state read before must be read again.
ULONG VNMAPIMsgStore::SuspendStoreLock() {
  if (lockOwner_.load() != GetCurrentThreadId()) return 0;
  // Copied because LeaveStoreLock lowers `lockDepth_` while the loop runs.
  const ULONG depth = lockDepth_;
  for (ULONG i = 0; i < depth; ++i) LeaveStoreLock();
  return depth;
}

void VNMAPIMsgStore::ResumeStoreLock(ULONG depth) {
  for (ULONG i = 0; i < depth; ++i) EnterStoreLock();
}

// ---- VNDescriptorStore ----

HRESULT VNMAPIMsgStore::ReadObjectCounter(ULONG* value) {
  SizedSPropTagArray(1, tags) = {1, {kPropObjectCounter}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT result = GetCachedProps(reinterpret_cast<LPSPropTagArray>(&tags), &count, &values);
  if (FAILED(result)) return result;
  HRESULT answer = MAPI_E_NOT_FOUND;
  // A count of 1 is not enough: a missing property still fills its slot, but with an error type in
  // the tag. Only the exact tag proves that the number is there.
  if (count == 1 && values[0].ulPropTag == kPropObjectCounter) {
    *value = values[0].Value.ul;
    answer = S_OK;
  }
  MAPIFreeBuffer(values);
  return answer;
}

HRESULT VNMAPIMsgStore::WriteObjectCounter(ULONG value) {
  SPropValue counter{};
  counter.ulPropTag = kPropObjectCounter;
  counter.Value.ul = value;
  // Written with every number given out. A memory-mode root is read by no other process, which
  // counts from its own cache: there the counter waits in the root, as fetched values do, for
  // its next commit. A file-mode root is committed at once, since other processes number from it.
  return SetCachedProps(1, &counter, kSaveFetchedValues);
}

// The counter on the store's own object is written with every number given out, so nothing
// in the cache is numbered above it.
ULONG VNMAPIMsgStore::GetHighestCachedObjectNumber() { return 0; }

// The identifier returned points into the special-folder list and is lost when that list is read
// again, so a caller that keeps it must copy it.
HRESULT VNMAPIMsgStore::FindSpecialFolderByTag(ULONG tag, const BYTE** entryId) {
  const SpecialFolderMaps::Entry* entry = nullptr;
  const HRESULT result = specialFolders_.FindByTag(tag, &entry);
  if (FAILED(result)) return result;
  *entryId = entry->entryId.data();
  return S_OK;
}

HRESULT VNMAPIMsgStore::FindSpecialFolderByEntryId(const BYTE* entryId, ULONG* tag) {
  const SpecialFolderMaps::Entry* entry = nullptr;
  const HRESULT result = specialFolders_.FindByEntryId(entryId, &entry);
  if (FAILED(result)) return result;
  *tag = entry->tag;
  return S_OK;
}

ULONG VNMAPIMsgStore::GetModifyOptions() { return CurrentOptions()->OptionWord4 & (kModifyWebObjects | kModifyDiscussions | kModifyCalendars); }

// ---- the server link's face ----

ULONG VNMAPIMsgStore::ServerSideLink::GetConfiguredServerId() {
  // Reads the configuration alone, unlike the store's GetServerId, which asks the link first.
  return store_.config_ ? store_.config_->GetServerId() : 0;
}

HWND VNMAPIMsgStore::ServerSideLink::GetConfiguredWindow() {
  return store_.config_ ? store_.config_->GetUiParam() : nullptr;
}

ULONG VNMAPIMsgStore::ServerSideLink::GetStoreFlags() {
  // A store of a MAPI logon cannot run without its server object.
  return store_.flags_.load() | (store_.creationFlags_ & kStoreFlagRequiresServerObject);
}

HRESULT VNMAPIMsgStore::ServerSideLink::FindFolderByHandle(const char* handle, ServerChangeFolder** folder) {
  *folder = nullptr;
  VNMAPICommon* found = nullptr;
  const HRESULT result = store_.openFolders_.FindByHandle(handle, &found);
  // FindByHandle hands back a referenced object. That reference passes to the caller when the cast
  // succeeds and is released here when the object is of another kind.
  if (FAILED(result)) return result;
  *folder = dynamic_cast<ServerChangeFolder*>(found);
  if (*folder == nullptr) {
    found->Release();
    return MAPI_E_NOT_FOUND;
  }
  return S_OK;
}

HRESULT VNMAPIMsgStore::ServerSideLink::ResolveTopicUpdateContainer(AString& handle) {
  // The leading :: is needed: without it the name means this method, which would call itself
  // without end.
  return ::ResolveTopicUpdateContainer(handle);
}

// ---- the store behind an interface ----

VNMAPIMsgStore* GetMsgStoreObject(IUnknown* unknown) {
  VNMAPICommon* object = GetProviderObject(unknown);
  if (object == nullptr) return nullptr;
  VNMAPIMsgStore* store = dynamic_cast<VNMAPIMsgStore*>(object);
  // The reference from GetProviderObject goes to the caller with the store; for another kind of
  // object it is given back and the answer is null.
  if (store == nullptr) object->Release();
  return store;
}
