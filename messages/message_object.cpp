#include "messages/message_object.h"
#include "state/global_options.h"
#include "server/folder_descriptor.h"

#include <cstring>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "support/ole_holders.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/attachments/attachment_temp_files.h"
#include "messages/message_child_cache.h"
#include "messages/message_upload.h"
#include "state/lib_control_data.h"
#include "store/open_object_list.h"
#include "store/topic_updates.h"
#include "server/entry_ids.h"
#include "support/file_name_text.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace {

// The per-process message sequence; messages are made on several threads (the search
// workers, the add-in's monitor), so the counter is atomic.
std::atomic<ULONG> messageSequence{0};

// Class codes up to this one are the store's own, never a server item's.
constexpr int kLastInternalClassCode = 2;

}  // namespace

ULONG CurrentMessageSequence() { return messageSequence.load(); }

VNMAPIMessage::VNMAPIMessage(VNMAPIFolder* folder)
    : VNMAPICommon(folder ? folder->GetSupport() : nullptr, folder ? folder->GetOwner() : nullptr), folder_(folder) {
  sequence_ = ++messageSequence;
  if (folder_) static_cast<IVNMapiFolder*>(folder_)->AddRef();
}

VNMAPIMessage::~VNMAPIMessage() {
  // No reference is left, so nothing lists the message meanwhile: one never listed (a row
  // read's) takes no lock.
  if (listedOpen_) RemoveFromOpenList();
  if (stateFlags_ & kMsgLockedForEdit) {
    // The document was opened for writing but never committed: unlock it on the server.
    ++refCount_;  // the server item may hold the message while it unlocks it
    IItemObj* item = nullptr;
    if (SUCCEEDED(NewServerItem(&item)) && item) {
      LONG status = 0;
      item->SetLock(0, &status);
      item->Release();
    }
    --refCount_;
  }
  RemoveOrphanEntry();
  ReleaseHeldCacheObject(TRUE);
  if (writeDirectory_) writeDirectory_->Release();
  if (folder_) static_cast<IVNMapiFolder*>(folder_)->Release();
}

void VNMAPIMessage::RemoveOrphanEntry() {
  // A message bound to an entry but never given a server object leaves no entry behind in a
  // server folder. One that failed to bind (its stored identity unreadable or another's, as a
  // copy cut short leaves it) knows nothing of the entry: the entry is not its to drop.
  if (inMemory_ || stateFlags_ != kMsgReadOnly || !(descriptorState_ & kMsgIdentityCurrent) ||
      descriptor_.GetTypeCode() != 0 || descriptor_.GetObjectId() != 0 || GetFolderKind() <= kFolderKindIpmSubtree)
    return;
  MAPIDirectory* directory = OpenMessageDirectory(true);
  if (!directory) return;
  MAPIObjectStorePath path(descriptor_.EntryId());
  const char* name = path.MakeObjectName();
  const bool removed = name && *name && SUCCEEDED(directory->RemoveEntry(name));
  if (removed) directory->Save(0);
  directory->Release();
  // The folder counted the entry: Outlook shows the count it is told of.
  if (removed && folder_->ItemData().GetContentCount() > 0) folder_->ItemData().AdjustContentCount(-1, TRUE);
}

// ---- Identity ---------------------------------------------------------------------------

VNFolderStore* VNMAPIMessage::GetFolderStore() const { return folder_ ? folder_->GetFolderStore() : nullptr; }

int VNMAPIMessage::GetFolderKind() const { return folder_ ? folder_->GetKind() : -1; }

VNMAPICommon* VNMAPIMessage::GetParent() { return folder_; }

const char* VNMAPIMessage::GetObjectPath() {
  return reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset);
}

MAPICacheStore* VNMAPIMessage::GetStore() { return folder_ ? folder_->GetStore() : nullptr; }

const char* VNMAPIMessage::GetNameA() {
  nameA_ = descriptor_.GetClass();
  return nameA_.c_str();
}

const char* VNMAPIMessage::GetServerHandle() {
  const std::string& handle = descriptor_.GetServerReference();
  return handle.empty() ? nullptr : handle.c_str();
}

VNDescriptorOwner* VNMAPIMessage::GetParentOwner() { return folder_; }

VNDescriptorStore* VNMAPIMessage::GetDescriptorStore() { return folder_ ? folder_->GetDescriptorStore() : nullptr; }

const char* VNMAPIMessage::GetParentHandleA() {
  parentHandleA_ = folder_ ? folder_->Descriptor().GetServerReference() : std::string();
  return parentHandleA_.c_str();
}

const WCHAR* VNMAPIMessage::GetParentHandleW() {
  const char* narrow = GetParentHandleA();
  parentHandleW_.assign(narrow, narrow + std::strlen(narrow));
  return parentHandleW_.c_str();
}

// ---- Open list ----------------------------------------------------------------------------

void VNMAPIMessage::AddToOpenList() {
  VNFolderStore* store = GetFolderStore();
  OpenObjectList* open = store ? store->GetOpenMessages() : nullptr;
  if (!open) return;
  LibControlLock lock;
  if (!listedOpen_ && open->Add(static_cast<IVNMapiMessage*>(this)) == 1) listedOpen_ = true;
}

void VNMAPIMessage::RemoveFromOpenList() {
  VNFolderStore* store = GetFolderStore();
  OpenObjectList* open = store ? store->GetOpenMessages() : nullptr;
  LibControlLock lock;
  if (!open || !listedOpen_) return;
  open->Remove(static_cast<IVNMapiMessage*>(this));
  listedOpen_ = false;
}

HRESULT VNMAPIMessage::RegisterOpenBody(ULONG flags) {
  VNFolderStore* store = GetFolderStore();
  OpenObjectList* open = store ? store->GetOpenMessages() : nullptr;
  {
    LibControlLock lock;
    if (open && !listedOpen_ && open->Add(static_cast<IVNMapiMessage*>(this)) == 1) {
      listedOpen_ = true;
      stateFlags_ |= kMsgInOpenList;
    }
  }
  if (flags & kRegisterOpenWritable) stateFlags_ &= ~(kMsgReadOnly | kMsgRegisteredOpen);
  stateFlags_ |= kMsgRegisteredOpen;
  if (flags & kRegisterOpenInspector) stateFlags_ |= kMsgEditedInInspector;
  return S_OK;
}

HRESULT VNMAPIMessage::UnregisterOpenBody() {
  if (stateFlags_ & kMsgInOpenList) RemoveFromOpenList();
  stateFlags_ &= ~kMsgOpenRegistrationBits;
  return S_OK;
}

// ---- COM --------------------------------------------------------------------------------

int VNMAPIMessage::IsInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_IMAPIProp)) {
    *object = static_cast<IVNMapiMessage*>(this);
    return 1;
  }
  return MyIUnknownImpl3::IsInterface(riid, object);
}

HRESULT VNMAPIMessage::QueryOtherInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderObject)) return providerObject_.Hand(object);
  if (IsEqualIID(riid, IID_IItemObj)) return NewServerItemWithProps(reinterpret_cast<IItemObj**>(object));
  if (IsEqualIID(riid, IID_VNServerObject)) return GetServerObject(reinterpret_cast<IServerObject**>(object));
  return E_NOINTERFACE;
}

VNMAPIMessage* GetProviderMessage(IUnknown* object) {
  VNMAPICommon* common = GetProviderObject(object);
  if (!common) return nullptr;
  auto* message = dynamic_cast<VNMAPIMessage*>(common);
  if (!message) common->Release();
  return message;
}

// ---- Lock scope ---------------------------------------------------------------------------

MessageLockScope::MessageLockScope(VNMAPIMessage* message) : store_(message->GetFolderStore()) {
  if (store_) store_->EnterStoreLock();
}

MessageLockScope::MessageLockScope(VNMAPIFolder* folder) : store_(folder ? folder->GetFolderStore() : nullptr) {
  if (store_) store_->EnterStoreLock();
}

MessageLockScope::~MessageLockScope() {
  if (store_) store_->LeaveStoreLock();
}

// ---- Errors and the cached object ---------------------------------------------------------

HRESULT VNMAPIMessage::RecordError(HRESULT result, UINT stringId) {
  lastError_.SetFromResource(result, stringId);
  return result;
}

MAPIDirectory* VNMAPIMessage::OpenMessageDirectory(bool forWriting) {
  if (!folder_) return nullptr;
  if (MAPIDirectory* held = HeldMessageDirectoryOf(folder_)) return held;
  // A writer's directory holds its changes until they are saved: reads and later writes of
  // the message go to that one, not to a second copy opened from storage.
  if (writeDirectory_) {
    writeDirectory_->AddRef();
    return writeDirectory_;
  }
  MAPIDirectory* directory = nullptr;
  if (FAILED(folder_->OpenChildDirectory(MAPI_MESSAGE, forWriting ? TRUE : FALSE, &directory))) return nullptr;
  return directory;
}

HRESULT VNMAPIMessage::CommitCached(MAPIObject* cached) {
  if (cached->WritesAreKept()) return S_OK;
  HRESULT hr = cached->SaveChanges(0);
  // A memory-mode object's image went into its directory entry, which is kept there.
  if (SUCCEEDED(hr) && cached->Entry() && writeDirectory_) hr = writeDirectory_->Save(0);
  return hr;
}

HRESULT VNMAPIMessage::OpenCached(int readOnly, bool withHooks, MAPIObject** object) {
  *object = nullptr;
  // A write may store values beside the entry: reads take the cached object from now on.
  if (!readOnly) auxFlags_ &= ~kMsgAuxNothingStored;
  // The folder's directory of messages holds the entry whose image a memory-mode object
  // lives in: the folder's child cache when its tables hold one, else the stored directory,
  // which a writer keeps until its changes are saved there.
  MAPIDirectory* directory = OpenMessageDirectory(readOnly == FALSE);
  MAPIObjectPtr handle(this);
  HRESULT hr = handle.Open(readOnly, withHooks ? this : nullptr, directory);
  if (directory && !readOnly && SUCCEEDED(hr)) {
    if (writeDirectory_) writeDirectory_->Release();
    writeDirectory_ = directory;
    directory = nullptr;
  }
  if (directory) directory->Release();
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : hr;
  if (!readOnly) {
    hr = GiveImageIdentity(handle.Get());
    if (FAILED(hr)) return hr;
  }
  *object = handle.Get();
  (*object)->AddRef();
  handle.Release();
  (*object)->SetOwner(MAPI_MESSAGE, GetObjectKind());
  if (withHooks) (*object)->SetProcessor(this);
  return S_OK;
}

HRESULT VNMAPIMessage::OpenCacheObject(BOOL openExisting, MAPIObject** object) {
  // What a loader writes may be kept beside the entry: reads take the cached object from now on.
  auxFlags_ &= ~kMsgAuxNothingStored;
  const bool memoryCache = (CurrentOptions()->OptionWord3 & kOptions3MemoryCache) != 0;
  // A new object, or one of a message living only in memory, has no entry to live in.
  if (!openExisting || inMemory_ || !memoryCache) return VNMAPICommon::OpenCacheObject(openExisting, object);
  if (!object) return E_POINTER;
  *object = nullptr;
  if (SUCCEEDED(GetHeldCacheObject(object))) return S_OK;
  const HRESULT hr = OpenCached(TRUE, false, object);
  if (FAILED(hr)) return hr;
  // What a loader writes goes beside the entry, never into a writer's image.
  (*object)->KeepWritesBeside();
  if ((*object)->WritesAreKept()) return hr;
  // An entry with a stored image is written by the message's writer path only.
  (*object)->Release();
  *object = nullptr;
  return VNMAPICommon::OpenCacheObject(openExisting, object);
}

// ---- Server items --------------------------------------------------------------------------

HRESULT VNMAPIMessage::SetItemParentHandle(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  OwnedBstr handle(GetParentHandleW());
  return item->SetParentHandle(handle.Get());
}

HRESULT VNMAPIMessage::GetServerObject(IServerObject** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  return folder_ ? folder_->GetServerObject(server) : E_UNEXPECTED;
}

HRESULT VNMAPIMessage::NewServerItem(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  IServerObject* server = nullptr;
  HRESULT hr = GetServerObject(&server);
  if (FAILED(hr)) return hr;
  const std::string& handle = descriptor_.GetServerReference();
  const std::u16string name = handle.empty() ? std::u16string(u"MailMessage") : std::u16string(handle.begin(), handle.end());
  OwnedBstr className(name.c_str());
  IItemObj* made = nullptr;
  hr = server->OpenItem(className.Get(), &made);
  server->Release();
  if (FAILED(hr) || !made) return E_NOINTERFACE;
  SetItemParentHandle(made);
  if (handle.empty()) made->SetBaseClassCode(0);
  made->SetFetchFlags(vnclient::kFetchDefaultNewItem);
  made->SetOptions(kNewItemOptions);
  *item = made;
  return S_OK;
}

HRESULT VNMAPIMessage::NewServerItemWithProps(IItemObj** item) {
  HRESULT hr = NewServerItem(item);
  if (FAILED(hr)) return hr;
  CopyItemRecordToServerItem(*item);
  SetItemParentHandle(*item);
  return S_OK;
}

HRESULT VNMAPIMessage::CopyItemRecordToServerItem(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  const BYTE* record = itemData_.Record().GetRecord();
  if (!record) return S_FALSE;
  VARIANT block;
  VariantInit(&block);
  V_VT(&block) = VT_UI1 | VT_BYREF;
  block.pbVal = const_cast<BYTE*>(record);
  LONG read = 0;
  return item->SetPropRecord(block, &read);
}

HRESULT VNMAPIMessage::AttachReplyItem(IItemObj* item) {
  MessageUpload* uploader = itemData_.Uploader();
  if (!uploader || !uploader->GetServerItem()) return E_UNEXPECTED;
  if (!item) return E_INVALIDARG;
  IItemObj* linked = nullptr;
  if (FAILED(item->GetLinkObject(&linked)) || !linked) return S_OK;
  LONG status = 0;
  const HRESULT hr = uploader->GetServerItem()->AddLink(linked, &status);
  linked->Release();
  return hr;
}

HRESULT VNMAPIMessage::RecordTopicUpdate(IItemObj* item) {
  return RecordTopicUpdateEvent(descriptor_.GetClass().c_str(), item, GetParentHandleW());
}

HRESULT VNMAPIMessage::DeleteTempFiles() {
  // Only server items of a real class have attachment files of their own.
  if (descriptor_.GetTypeCode() <= kLastInternalClassCode) return S_FALSE;
  const std::string& handle = descriptor_.GetServerReference();
  if (handle.empty()) return S_FALSE;
  // The handle comes from the server: made a harmless name, and ended by the '_' that keeps
  // "File-3" from matching the files of "File-34".
  std::u16string namePart(handle.begin(), handle.end());
  SanitizeFileName(namePart.data());
  namePart += u'_';
  DeleteAttachmentTempFiles(namePart.c_str());
  return S_OK;
}

// ---- Slots this class leaves to its variants ---------------------------------------------

HRESULT VNMAPIMessage::QueueServerCreate(IItemObj*, const WCHAR*, const WCHAR*) { return E_UNEXPECTED; }
HRESULT VNMAPIMessage::QueueServerUpdate(IItemObj*, const WCHAR*, const WCHAR*) { return E_UNEXPECTED; }
