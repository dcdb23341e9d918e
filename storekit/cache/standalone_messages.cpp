/*
 * Builds IMessage objects directly on compound files, held in global memory or on disk, and hands
 * them out in wrappers that keep the parts underneath alive. A session is opened first, because
 * its handle and the store's allocators go into each message opened. The memory and file methods
 * make a storage, open a message on it and pass both to a wrapper, which takes its own references
 * while the creator's are dropped. From then on the wrapper forwards the IMessage calls unchanged
 * and releases the parts from the top down: message, storage, lock bytes.
 */
#include "storekit/cache/standalone_messages.h"

#include <new>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/storage_on_memory.h"
#include "support/interface_refs.h"

namespace {

// Transacted, so changes reach the file only when the storage is committed. STGM_CREATE replaces a
// file that already exists at the path.
constexpr DWORD kNewMessageMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// A transacted reader works on its own view of the file, so this open does not have to shut out
// other users.
constexpr DWORD kOpenMessageMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;

// The answers of a library that does not take MAPI_UNICODE.
bool RefusesUnicode(HRESULT result) { return result == MAPI_E_UNKNOWN_FLAGS || result == MAPI_E_BAD_CHARWIDTH; }

// Hands out a wrapper over the parts; the creator's references are dropped either way.
HRESULT WrapMessage(IMessage* inner, IStorage* storage, ILockBytes* lockBytes, IMessage** message) {
  // The lock bytes decide the kind: a storage on memory comes with them, a storage on a file
  // passes null. Either constructor adds its own references, so the releases below leave the
  // wrapper as holder; when the allocation failed they give up the parts instead.
  MAPIMessage* wrapper = lockBytes ? new (std::nothrow) MAPIMessageOnLockBytes(inner, storage, lockBytes)
                                   : new (std::nothrow) MAPIMessage(inner, storage);
  inner->Release();
  storage->Release();
  if (lockBytes) lockBytes->Release();
  if (!wrapper) return E_OUTOFMEMORY;
  *message = wrapper;
  return S_OK;
}

}  // namespace

// Works without an owner too: the task allocator then serves the session, and messages opened
// later use MAPI's own allocation functions.
HRESULT MAPIMsgSession::Open(MAPICacheStore* owner) {
  store = owner;
  LPMALLOC allocator = owner ? owner->GetMalloc() : nullptr;
  if (allocator) {
    // The store's allocator is borrowed while CoGetMalloc returns a counted one. The extra
    // reference makes both cases alike, so the one Release below fits either.
    allocator->AddRef();
  } else if (FAILED(CoGetMalloc(MEMCTX_TASK, &allocator)) || !allocator) {
    return E_UNEXPECTED;
  }
  const HRESULT result = OpenIMsgSession(allocator, 0, &session);
  allocator->Release();
  return result;
}

void MAPIMsgSession::Close() {
  // Closing the session also closes the messages opened in it, so finish with the wrappers first.
  // The handle is cleared afterwards, which makes a second Close do nothing.
  if (session) CloseIMsgSession(session);
  session = nullptr;
}

// Leaves the caller's reference on the storage alone, on success and on failure; WrapMessageOn and
// CreateMessageFile rely on that for their own cleanup.
HRESULT MAPIMsgSession::OpenMessageOnStorage(IStorage* storage, IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  LPALLOCATEBUFFER allocate = MAPIAllocateBuffer;
  LPALLOCATEMORE allocateMore = MAPIAllocateMore;
  LPFREEBUFFER freeBuffer = MAPIFreeBuffer;
  LPMALLOC allocator = nullptr;
  LPMAPISUP support = nullptr;
  if (store) {
    // The three functions are taken as a set. If just one is missing, all three go back to MAPI's,
    // because a buffer must be freed by the partner of the function that allocated it.
    if (!store->GetAllocators(&allocate, &allocateMore, &freeBuffer) || !allocate || !allocateMore || !freeBuffer) {
      allocate = MAPIAllocateBuffer;
      allocateMore = MAPIAllocateMore;
      freeBuffer = MAPIFreeBuffer;
    }
    allocator = store->GetMalloc();
    if (allocator) allocator->AddRef();
    support = store->GetSupport();
  }
  // Reached with no store, or with a store that has no allocator of its own.
  if (!allocator) {
    const HRESULT got = CoGetMalloc(MEMCTX_TASK, &allocator);
    if (FAILED(got)) return got;
  }
  HRESULT result = openMessageOnStorage(session, allocate, allocateMore, freeBuffer, allocator, support, storage,
                                        nullptr, 0, MAPI_UNICODE, message);
  // Only the two answers that reject the flag lead to a second try, now with flags 0; its result
  // replaces the first. Any other failure is returned as it came.
  if (RefusesUnicode(result)) {
    result = openMessageOnStorage(session, allocate, allocateMore, freeBuffer, allocator, support, storage, nullptr,
                                  0, 0, message);
  }
  allocator->Release();
  return result;
}

// A message on the storage, handed out in a wrapper that owns the parts; the caller's
// references to storage and lock bytes are dropped either way.
HRESULT MAPIMsgSession::WrapMessageOn(HRESULT made, IStorage* storage, ILockBytes* lockBytes, IMessage** message) {
  // `made` is the result of the step that produced the storage. Passing it in gives the callers
  // one cleanup path: a failure there skips the open and goes straight to the releases.
  IMessage* inner = nullptr;
  HRESULT result = made;
  if (SUCCEEDED(result)) result = OpenMessageOnStorage(storage, &inner);
  // Must return here, since WrapMessage drops the same references itself, even when it fails;
  // reaching the releases below would drop them twice.
  if (SUCCEEDED(result)) return WrapMessage(inner, storage, lockBytes, message);
  SafeRelease(storage);
  SafeRelease(lockBytes);
  return result;
}

HRESULT MAPIMsgSession::CreateMessageOnMemory(IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  IStorage* storage = nullptr;
  ILockBytes* lockBytes = nullptr;
  const HRESULT made = CreateDocfileOnMemory(&storage, &lockBytes);
  return WrapMessageOn(made, storage, lockBytes, message);
}

HRESULT MAPIMsgSession::OpenMessageOnMemory(HGLOBAL memory, IMessage** message, DWORD mode) {
  if (!message) return E_POINTER;
  *message = nullptr;
  IStorage* storage = nullptr;
  ILockBytes* lockBytes = nullptr;
  // Mode 0 selects the read-only default. STGM_READ alone is also 0, so it gets the transacted,
  // deny-none mode as well; a caller that wants to write passes a full mode.
  HRESULT result = OpenDocfileOnMemory(memory, mode ? mode : kOpenMessageMode, &storage, &lockBytes);
  if (result == STG_E_FILEALREADYEXISTS) result = MAPI_E_NOT_FOUND;  // the block holds no compound file
  return WrapMessageOn(result, storage, lockBytes, message);
}

HRESULT MAPIMsgSession::CreateMessageFile(const WCHAR* path, IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  IStorage* storage = nullptr;
  HRESULT result = StgCreateDocfile(path, kNewMessageMode, 0, &storage);
  IMessage* inner = nullptr;
  if (SUCCEEDED(result)) result = OpenMessageOnStorage(storage, &inner);
  // Cleans up itself instead of using WrapMessageOn, because the class must be written between
  // opening the message and wrapping it.
  if (FAILED(result)) {
    SafeRelease(storage);
    return result;
  }
  // Comes before the wrapping, which gives up this method's reference to the storage.
  WriteClassStg(storage, CLSID_MailMessage);
  return WrapMessage(inner, storage, nullptr, message);
}

HRESULT MAPIMsgSession::OpenMessageFile(const WCHAR* path, IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  IStorage* storage = nullptr;
  // Read-only, so changes to the message cannot be committed to the file.
  const HRESULT result = StgOpenStorage(path, nullptr, kOpenMessageMode, nullptr, 0, &storage);
  return WrapMessageOn(result, storage, nullptr, message);
}

// Both pointers must be non-null. The wrapper adds its own references and does not take over the
// caller's.
MAPIMessage::MAPIMessage(IMessage* message, IStorage* storage) : message_(message), storage_(storage) {
  message_->AddRef();
  storage_->AddRef();
}

MAPIMessage::~MAPIMessage() { ReleaseInner(); }

// Releases the message before the storage it lives on. For a wrapper with lock bytes this runs
// twice, from the derived destructor and again from the base one, so the pointers have to be
// cleared the first time.
void MAPIMessage::ReleaseInner() {
  ReleaseAndClear(message_);
  ReleaseAndClear(storage_);
}

// IMessage derives from IMAPIProp, so one pointer answers for both.
int MAPIMessage::IsInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_IMessage) || IsEqualIID(riid, IID_IMAPIProp)) {
    *object = static_cast<IMessage*>(this);
    return 1;
  }
  return MyIUnknownImpl<IMessage>::IsInterface(riid, object);
}

// Hands out the underlying storage itself, not the wrapper: a later QueryInterface on the result
// asks the storage and does not lead back to this message.
HRESULT MAPIMessage::QueryOtherInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_IStorage) || !storage_) return E_NOINTERFACE;
  return storage_->QueryInterface(IID_IStorage, object);
}

HRESULT MAPIMessage::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return message_->GetLastError(hResult, ulFlags, lppMAPIError);
}
// Saves the inner message only; no Commit is made on storage_ here. A caller that needs one can
// get the storage by asking the wrapper for IID_IStorage.
HRESULT MAPIMessage::SaveChanges(ULONG ulFlags) { return message_->SaveChanges(ulFlags); }
HRESULT MAPIMessage::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                              LPSPropValue* lppPropArray) {
  return message_->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}
HRESULT MAPIMessage::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  return message_->GetPropList(ulFlags, lppPropTagArray);
}
// The returned object comes straight from the inner message, and the wrapper adds no reference to
// itself for it. The attachment methods below work the same way.
HRESULT MAPIMessage::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                  LPUNKNOWN* lppUnk) {
  return message_->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}
HRESULT MAPIMessage::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) {
  return message_->SetProps(cValues, lpPropArray, lppProblems);
}
HRESULT MAPIMessage::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) {
  return message_->DeleteProps(lpPropTagArray, lppProblems);
}
HRESULT MAPIMessage::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                            ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                            ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  return message_->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj,
                          ulFlags, lppProblems);
}
HRESULT MAPIMessage::CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                               LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                               LPSPropProblemArray* lppProblems) {
  return message_->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
}
HRESULT MAPIMessage::GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                     ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) {
  return message_->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
}
HRESULT MAPIMessage::GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                     LPSPropTagArray* lppPropTags) {
  return message_->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
}
HRESULT MAPIMessage::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  return message_->GetAttachmentTable(ulFlags, lppTable);
}
HRESULT MAPIMessage::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) {
  return message_->OpenAttach(ulAttachmentNum, lpInterface, ulFlags, lppAttach);
}
HRESULT MAPIMessage::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) {
  return message_->CreateAttach(lpInterface, ulFlags, lpulAttachmentNum, lppAttach);
}
HRESULT MAPIMessage::DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                  ULONG ulFlags) {
  return message_->DeleteAttach(ulAttachmentNum, ulUIParam, lpProgress, ulFlags);
}
HRESULT MAPIMessage::GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  return message_->GetRecipientTable(ulFlags, lppTable);
}
HRESULT MAPIMessage::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) {
  return message_->ModifyRecipients(ulFlags, lpMods);
}
HRESULT MAPIMessage::SubmitMessage(ULONG ulFlags) { return message_->SubmitMessage(ulFlags); }
HRESULT MAPIMessage::SetReadFlag(ULONG ulFlags) { return message_->SetReadFlag(ulFlags); }

// The base class holds message and storage; the third reference keeps the bytes under that storage
// alive.
MAPIMessageOnLockBytes::MAPIMessageOnLockBytes(IMessage* message, IStorage* storage, ILockBytes* lockBytes)
    : MAPIMessage(message, storage), lockBytes_(lockBytes) {
  lockBytes_->AddRef();
}

MAPIMessageOnLockBytes::~MAPIMessageOnLockBytes() {
  // The base destructor runs only after this body, which would be too late: message and storage
  // must go while the lock bytes they rest on are still held.
  ReleaseInner();
  ReleaseAndClear(lockBytes_);
}

HRESULT MAPIMessageOnLockBytes::QueryOtherInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_ILockBytes)) return MAPIMessage::QueryOtherInterface(riid, object);
  // The member is returned directly, without a QueryInterface that would count it, so the caller's
  // reference is added by hand.
  lockBytes_->AddRef();
  *object = lockBytes_;
  return S_OK;
}
