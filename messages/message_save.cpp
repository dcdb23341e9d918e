// SaveChanges of a message: a server message is committed through the converter its server
// class, its folder's class and its Outlook class choose, then takes the server's identity
// and values; a local one is only stamped. A new message's entry, its folder's count and the
// open contents tables follow.
#include <string>

#include "folders/folder_changes.h"
#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/time_values.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/message_save.h"
#include "messages/message_object.h"
#include "messages/message_upload.h"
#include "state/global_options.h"
#include "store/msg_store.h"
#include "state/service_settings.h"
#include "server/message_classes.h"
#include "server/object_handles.h"
#include "vnclient/item.h"

namespace {

constexpr UINT IDS_ITEM_CHANGE_NOT_SUPPORTED = 1311;
constexpr UINT IDS_SAVE_UPDATING_CONTAINER = 1187;
constexpr UINT IDS_COMMIT_FAILED = 1188;

// SaveChanges' own flag: the local path whatever the folder.
constexpr ULONG kSaveLocally = 0x10000;
// The folder kinds from which messages are committed to the server.
constexpr int kFirstCommittedFolderKind = kFolderKindMapped;
// What a save leaves of the state flags: the change bits, with and without the new mark.
constexpr ULONG kClearChangesAndNew = 0xF38C0EFF;
constexpr ULONG kClearChanges = 0xF38C0FFF;
// The change bits of an attachment added or changed.
constexpr ULONG kMsgAttachmentMarks = kMsgAttachmentAdded | kMsgAttachmentChanged;
// OptionWord3: new mail is stored as a document (bit 0x1000); new documents never become
// Internet mail (bit 0x4000).
constexpr ULONG kOptions3NoMailUpload = 0x1000;
constexpr ULONG kOptions3PlainDocuments = 0x4000;
constexpr ULONG kMailUploadVersion = 0x40000;
// The exact class and content type of a stored Internet mail.
constexpr char kInternetMailClass[] = "IPM.Document.Microsoft Internet Mail Message";
constexpr const WCHAR* kInternetMailType = u"message/rfc822";
// The server item's dates are read with these options set, and the options restored after.
constexpr ULONG kSavedItemDatesOn = 0x80000010;
constexpr ULONG kSavedItemDatesOff = 0x40000010;
// Room for a numeric handle's text ("<class>-<id>").
constexpr int kSaveHandleTextChars = 96;
// Owner texts the server gives for no owner.
constexpr const WCHAR* kNoOwnerTexts[] = {u" ", u" (User-4294967295)"};

void DefaultBroadcast(VNMAPIFolder* folder, VNMAPIMessage* message, ULONG flags, IItemObj* source) {
  folder->BroadcastChange(flags, static_cast<IMessage*>(message), nullptr, source);
}

CommitBroadcastReceiver& Broadcaster() {
  static CommitBroadcastReceiver receiver = &DefaultBroadcast;
  return receiver;
}

FILETIME Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

// The owner text of a server item ("" for the texts that mean none).
std::u16string OwnerTextOf(IItemObj* item) {
  OwnedBstr owner;
  item->GetOwner(owner.Out());
  std::u16string text = owner.Text();
  for (const WCHAR* none : kNoOwnerTexts)
    if (text == none) return {};
  return text;
}

}  // namespace

VNMAPIMsgStore* MessageStoreOf(VNMAPIMessage& message) {
  VNFolderStore* folderStore = message.GetFolderStore();
  if (!folderStore) return nullptr;
  IUnknown* storeInterface = nullptr;
  if (FAILED(folderStore->QueryStoreInterface(IID_IMsgStore, reinterpret_cast<void**>(&storeInterface))) ||
      !storeInterface)
    return nullptr;
  VNMAPIMsgStore* store = GetMsgStoreObject(storeInterface);
  storeInterface->Release();
  return store;
}

CommitBroadcastReceiver SetCommitBroadcastReceiver(CommitBroadcastReceiver receiver) {
  CommitBroadcastReceiver previous = Broadcaster();
  Broadcaster() = receiver ? receiver : &DefaultBroadcast;
  return previous;
}

ULONG VNMAPIMessage::ServerVersion() {
  VNMAPIMsgStore* store = MessageStoreOf(*this);
  const ULONG version = store ? store->ServerLink().GetServerVersion() : 0;
  if (store) store->Release();
  return version;
}

int VNMAPIMessage::UsesMailUpload() {
  if (CurrentOptions()->OptionWord3 & kOptions3NoMailUpload) return 0;
  const int family = GetFamily();
  if (family != kFamilyNote && family != kFamilyMeeting && family != kFamilyPost) return 0;
  return ServerVersion() >= kMailUploadVersion ? 1 : 0;
}

HRESULT VNMAPIMessage::SaveChangesBody(ULONG flags) {
  if (stateFlags_ & kMsgReadOnly) return E_ACCESSDENIED;
  // Open in an inspector that edits it: the add-in checks the message in itself.
  if ((stateFlags_ & (kMsgEditedInInspector | kMsgRegisteredOpen)) == (kMsgEditedInInspector | kMsgRegisteredOpen))
    return S_OK;
  if ((stateFlags_ & kMsgNew) && GetFamily() == kFamilyUnknown) descriptor_.ClassifyMessageClass(this);

  HRESULT result = S_OK;
  // A new message's commit may end its newness (a created message's after-commit does); its
  // row is added all the same, and the saved message itself is that row.
  const bool wasNew = (stateFlags_ & kMsgNew) != 0;
  if (stateFlags_ & kMsgOneOff) {
    // A one-off message leaves nothing behind in the cache.
    stateFlags_ &= kClearChangesAndNew;
    DeleteOwnCachedObject();
  } else {
    if (GetFolderKind() < kFirstCommittedFolderKind || (flags & kSaveLocally)) {
      result = StampLocalSave();
    } else {
      // A class text is what a message is classified by; without one nothing is uploaded.
      // An attachment added or rewritten (through its data stream, say) with no property
      // written on the message still has to reach the server: it needs an uploader too.
      if (!itemData_.Uploader() && (stateFlags_ & kMsgAttachmentMarks)) itemData_.EnsureUploader();
      MessageUpload* uploader = itemData_.Uploader();
      const bool classified = !descriptor_.GetClass().empty();
      if (classified && uploader) {
        if (stateFlags_ & kMsgContentChangedMask) {
          result = CommitToServer();
          if (result >= 0) {
            CountDroppedItemDone();
            // The next save sends only what is written after this one.
            if (MessageUpload* committed = itemData_.Uploader()) committed->ClearTags();
          }
        } else {
          itemData_.DropUploader();
        }
      }
    }
    if (result > 0) result = S_OK;
    if (result == S_OK && (stateFlags_ & kMsgSaveTouchMask)) {
      UpdateFolderAfterSave(wasNew);
      // A client advised on this message's identifier (an open inspector, a property viewer)
      // learns of the change; a new message had no identifier to advise on.
      if (VNFolderStore* store = wasNew ? nullptr : GetFolderStore())
        store->NotifyObjectEvent(this, nullptr, fnevObjectModified);
      stateFlags_ &= ~kMsgNew;
      stateFlags_ &= kClearChanges;
      ForgetAttachmentDataEdits();
    }
    if (result == S_OK) {
      stateFlags_ &= ~kMsgNamesCreated;
      // Everything written is saved: the directory the writes kept open goes.
      if (writeDirectory_) writeDirectory_->Release();
      writeDirectory_ = nullptr;
    }
  }
  if (flags & KEEP_OPEN_READONLY) stateFlags_ |= kMsgReadOnly;
  return result;
}

HRESULT VNMAPIMessage::DeleteOwnCachedObject() {
  MAPICacheStore* cache = GetStore();
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  ReleaseHeldCacheObject(TRUE);
  if (writeDirectory_) writeDirectory_->Release();
  writeDirectory_ = nullptr;
  MAPIDirectory* directory = OpenMessageDirectory(true);
  const HRESULT deleted = cache->GetCacheRoot()->DeleteObject(descriptor_.EntryId(), 1, directory);
  if (directory) {
    if (SUCCEEDED(deleted)) directory->Save(0);
    directory->Release();
  }
  return deleted;
}

HRESULT VNMAPIMessage::CommitCacheRoot() {
  MAPICacheStore* cache = GetStore();
  StoreCacheRoot* root = cache ? cache->GetCacheRoot() : nullptr;
  if (!root || !root->GetState(kCacheStateUncommitted)) return S_OK;
  const HRESULT committed = root->Commit();
  return FAILED(committed) ? committed : S_OK;
}

HRESULT VNMAPIMessage::StampLocalSave() {
  SPropValue values[4] = {};
  ULONG count = 0;
  const FILETIME now = Now();
  values[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
  values[count++].Value.ft = now;
  if (stateFlags_ & kMsgNew) {
    values[count].ulPropTag = PR_CREATION_TIME;
    values[count++].Value.ft = now;
  }
  const ULONG messageFlags = itemData_.GetFlagsWord();
  if (!(messageFlags & MSGFLAG_UNMODIFIED)) {
    values[count].ulPropTag = PR_MESSAGE_FLAGS;
    values[count++].Value.l = static_cast<LONG>(messageFlags | MSGFLAG_UNMODIFIED);
  }
  if (itemData_.GetContentLength() != -1) {
    values[count].ulPropTag = PR_MESSAGE_SIZE;
    values[count++].Value.l = itemData_.GetContentLength();
  }
  return SetPropsInternal(count, values, nullptr);
}

void VNMAPIMessage::UpdateFolderAfterSave(bool wasNew) {
  if (!folder_) return;
  if (stateFlags_ & kMsgStaleCacheObject) {
    // Committed in the background or replaced on the server: the local copy goes.
    if (SUCCEEDED(DeleteOwnCachedObject())) GetStore()->GetCacheRoot()->Commit();
  } else if (wasNew) {
    FolderItemData& counts = folder_->ItemData();
    // A server folder whose messages were never listed keeps no count: its directory holds
    // the saved message alone, and counting that would spare the next listing the server's.
    const bool uncountedServerFolder = counts.GetContentCount() == -1 && GetFolderKind() >= kFirstCommittedFolderKind;
    counts.SetContentCount(-1);
    LONG counted = -1;
    if (MAPIDirectory* directory = HeldOrOpenedMessageDirectory()) {
      MAPIEntry* entry = nullptr;
      if (FAILED(directory->FindEntry(descriptor_.EntryId(), &entry)) || !entry) {
        const std::string name = std::to_string(descriptor_.GetRecordNumber()) + kMessageEntrySuffix;
        if (SUCCEEDED(directory->AddEntry(name.c_str(), &entry)) && entry) {
          if (const BYTE* record = itemData_.Record().GetRecord()) StoreRecordBlock(record, directory);
          directory->Save(0);
        }
      }
      if (entry) entry->Release();
      // The directory this message holds counts its entries, the new one among them.
      counted = directory->Entries().GetCount();
      directory->Release();
    }
    if (uncountedServerFolder) {
      // The next listing loads the folder, the saved message among its messages.
    } else if (counted >= 0) {
      counts.TakeContentCount(counted, TRUE);
    } else {
      counts.AdjustContentCount(0, TRUE);
    }
    if (counts.GetContentCount() != -1) {
      MessageUpload* uploader = itemData_.Uploader();
      Broadcaster()(folder_, this, folder_change::kContentsRowAdded | folder_change::kContentCounts,
                    uploader ? uploader->GetServerItem() : nullptr);
    }
  } else if (folder_->ItemData().GetContentCount() != -1) {
    Broadcaster()(folder_, this, folder_change::kContentsRowModified, nullptr);
  }
}

MAPIDirectory* VNMAPIMessage::HeldOrOpenedMessageDirectory() {
  // A writer of this message keeps the stored directory open until its changes are saved.
  if (writeDirectory_) {
    writeDirectory_->AddRef();
    return writeDirectory_;
  }
  return OpenMessageDirectory(false);
}

HRESULT VNMAPIMessage::CommitToServer() {
  const ULONG previousFlags = itemData_.GetFlagsWord();
  MessageUpload* uploader = itemData_.Uploader();
  if (!uploader) return E_UNEXPECTED;
  // A failed commit of a new message let its server item go; the changes stay for a later
  // save, which starts on a fresh item.
  if (!uploader->GetServerItem()) {
    const HRESULT fetched = uploader->FetchServerItem();
    if (FAILED(fetched)) return fetched;
  }
  HeldRef<MAPIObject> cached;
  const HRESULT opened = OpenCached(TRUE, false, cached.out());
  IMAPIProp* source = SUCCEEDED(opened) ? static_cast<IMAPIProp*>(cached.get()) : nullptr;

  HRESULT result = S_OK;
  const bool existing = HasServerId() && !(stateFlags_ & kMsgNew);
  if (existing) {
    result = ConvertExisting(*uploader, source);
    if (result == kConvertedDone && descriptor_.GetBaseTypeCode() == kTypeMailMessage) {
      // The mail converter finished the item itself: nothing more to commit.
      return result;
    }
    if (result == S_OK) {
      ShowStatusNotice(IDS_SAVE_UPDATING_CONTAINER, GetNameA());
      result = uploader->CommitItemUpdate();
    }
  } else if (descriptor_.GetTypeCode() != 0) {
    // The identity was taken by an earlier conversion: only the create remains.
    if (source) result = uploader->CommitNewItem();
  } else {
    result = ConvertNew(*uploader, source);
    if (result == S_OK) {
      // The item's class is known now; its handle comes with the create.
      IItemObj* item = uploader->GetServerItem();
      LONG typeCode = 0, baseCode = 0;
      ULONG objectId = 0;
      item->GetObjectId(&objectId);
      item->GetClassCode(&typeCode);
      item->GetBaseClassCode(&baseCode);
      descriptor_.SetServerIdentity(typeCode, baseCode, objectId);
      // The handle is formatted here, on the caller's stack: upload and search threads run.
      VNXITEM_NumericHandleOfCustomClass handle(typeCode, objectId);
      WCHAR text[kSaveHandleTextChars] = {};
      handle.FormatHandleText(text, kSaveHandleTextChars);
      descriptor_.SetServerReference(AnsiOfWide(text));
      result = uploader->CommitNewItem();
    }
  }
  cached.reset();
  return AfterCommit(previousFlags, result);
}

HRESULT VNMAPIMessage::ConvertExisting(MessageUpload& uploader, IMAPIProp* cached) {
  const int family = GetFamily();
  const bool shownAsMessage = (stateFlags_ & kMsgServerDocument) != 0;
  switch (descriptor_.GetBaseTypeCode()) {
    case kTypeDocument:
      if (family == kFamilyDocument) return uploader.ConvertDocument(cached);
      if (family == kFamilyTask) return uploader.ConvertTaskDocument(cached);
      if (family == kFamilyPost) return uploader.ConvertUnsupported(cached);
      if (family == kFamilyNote && !shownAsMessage) return uploader.ConvertNoteDocument(cached);
      return shownAsMessage ? E_ACCESSDENIED : E_UNEXPECTED;
    case kTypeBulletin:
      return uploader.ConvertDiscussionPost(cached);
    case kTypeEvent:
      return uploader.ConvertAppointment(cached);
    case kTypeMailMessage:
      return uploader.ConvertMail(cached);
    default:
      return RecordError(E_ACCESSDENIED, IDS_ITEM_CHANGE_NOT_SUPPORTED);
  }
}

HRESULT VNMAPIMessage::ConvertNew(MessageUpload& uploader, IMAPIProp* cached) {
  const int folderClass = folder_ ? folder_->Descriptor().GetBaseTypeCode() : 0;
  if (folderClass == kTypeCalendar) return uploader.ConvertAppointment(cached);
  if (folderClass == kTypeBulletinBoard) return uploader.ConvertDiscussionPost(cached);
  if (folderClass != kTypeCollection && folderClass != kTypeWorkspace)
    return RecordError(E_ACCESSDENIED, IDS_ITEM_NOT_STORABLE);
  const int family = GetFamily();
  if (UsesMailUpload()) return uploader.ConvertMail(cached);
  if (family == kFamilyNote) return uploader.ConvertNoteDocument(cached);
  if (family == kFamilyTask) return uploader.ConvertTaskDocument(cached);
  if (family == kFamilyPost) return uploader.ConvertUnsupported(cached);
  if (family != kFamilyDocument) return uploader.ConvertMessageDocument(cached);
  if (CurrentOptions()->OptionWord3 & kOptions3PlainDocuments) return uploader.ConvertDocument(cached);
  // Byte for byte, terminator included: the class in another letter case is a document.
  if (descriptor_.GetClass() == kInternetMailClass) return uploader.ConvertInternetMail(cached);
  if (descriptor_.GetContentType() == kInternetMailType) return uploader.ConvertInternetMail(cached);
  return uploader.ConvertDocument(cached);
}

HRESULT VNMAPIMessage::AfterCommit(ULONG previousMessageFlags, HRESULT result) {
  if (result == kConvertedDone) return S_OK;
  if (result != S_OK) {
    ShowStatusNotice(IDS_COMMIT_FAILED, GetNameA());
    return result;
  }
  MessageUpload* uploader = itemData_.Uploader();
  IItemObj* item = uploader ? uploader->GetServerItem() : nullptr;
  if (!item) return S_OK;

  SPropValue values[6] = {};
  ULONG count = 0;
  std::string handle;
  std::u16string owner;
  std::u16string displayName;
  LONG size = -1;
  const bool isNew = (stateFlags_ & kMsgNew) || !HasServerId();
  if (isNew) {
    OwnedBstr handleText;
    item->GetHandle(handleText.Out());
    handle = AnsiOfWide(handleText.Text());
    LONG typeCode = 0, baseCode = 0;
    ULONG objectId = 0;
    item->GetClassCode(&typeCode);
    item->GetObjectId(&objectId);
    item->GetBaseClassCode(&baseCode);
    if (objectId != 0) descriptor_.SetServerIdentity(typeCode, baseCode, objectId);
    if (!handle.empty()) descriptor_.SetServerReference(handle);
    owner = OwnerTextOf(item);
    item->GetSize(&size);
    values[count].ulPropTag = kPropServerHandle;
    values[count++].Value.lpszA = handle.data();
    DATE created = 0;
    item->SetOptions(kSavedItemDatesOn);
    item->GetCreationDate(&created);
    item->SetOptions(kSavedItemDatesOff);
    values[count].ulPropTag = PR_CREATION_TIME;
    if (created == 0 || !OleDateToFileTime(created, &values[count].Value.ft)) values[count].Value.ft = Now();
    ++count;
  } else {
    owner = OwnerTextOf(item);
    if (stateFlags_ & (kMsgWrittenBody | kMsgWrittenRtf)) item->GetSize(&size);
    if (stateFlags_ & kMsgSubjectWritten) {
      displayName = descriptor_.GetDisplayName();
      values[count].ulPropTag = PR_DISPLAY_NAME_W;
      values[count++].Value.lpszW = displayName.data();
    }
  }
  if (descriptor_.IsServerItemView() && !owner.empty()) {
    itemData_.SetSenderText(owner);
    values[count].ulPropTag = PR_SENDER_NAME_W;
    values[count++].Value.lpszW = owner.data();
  }
  const ULONG messageFlags = itemData_.GetFlagsWord() | MSGFLAG_UNMODIFIED;
  if (messageFlags != previousMessageFlags) {
    values[count].ulPropTag = PR_MESSAGE_FLAGS;
    values[count++].Value.l = static_cast<LONG>(messageFlags);
  }
  if (size != -1) {
    values[count].ulPropTag = PR_MESSAGE_SIZE;
    values[count++].Value.l = size;
  }

  // The server's values are written without the message's hooks: they are no user changes.
  MAPIObject* cached = nullptr;
  if (SUCCEEDED(OpenCached(FALSE, false, &cached))) {
    descriptorState_ &= ~kMsgIdentityCurrent;
    if (SUCCEEDED(cached->SetProps(count, values, nullptr))) {
      itemData_.TakeCachedValues(values, count);
      // The server's modification time is the message's from now on; a copy that had none
      // saves the written values all the same.
      uploader->DropCachedModificationTime(cached);
      CommitCached(cached);
    }
    cached->Release();
    descriptorState_ = kMsgIdentityCurrent;
  }
  if (size != -1) itemData_.SetContentLength(size);
  stateFlags_ &= ~kMsgLockedForEdit;
  MAPIDirectory* directory = folder_ ? folder_->GetChildCacheDirectory() : nullptr;
  StoreItemRecord(item, directory ? directory : writeDirectory_, isNew ? TRUE : FALSE);
  return S_OK;
}

HRESULT VNMAPIMessage::CopyOnServerInstead(LPCIID iid, LPVOID destination, ULONG excludedIidCount,
                                           LPSPropTagArray excludedTags) {
  if (!iid || !IsEqualIID(*iid, IID_IMessage) || !destination) return S_FALSE;
  if (excludedIidCount != 0 || (excludedTags && excludedTags->cValues != 0)) return S_FALSE;
  if (!HasServerId()) return S_FALSE;
  if (!(GlobalOptions.CheckinControl.load() & kCheckinUploadRunning)) return S_FALSE;
  if (GlobalOptions.CheckinControlValue.load() <= 0) return S_FALSE;
  if (GetSettingCanCopyDeep() != 0) return S_FALSE;
  VNMAPIMessage* target = GetProviderMessage(static_cast<IUnknown*>(destination));
  if (!target) return S_FALSE;
  struct Held {
    VNMAPIMessage* message;
    ~Held() { static_cast<IMessage*>(message)->Release(); }
  } held{target};
  if (target->GetFolderStore() != GetFolderStore() || !(target->GetAuxFlags() & kMsgAuxBackgroundUpload) ||
      !target->GetFolder())
    return S_FALSE;

  target->CountDroppedItemDone();
  HRESULT hr = target->GetFolder()->CopyMessageToServer(this, FALSE, folder_);
  if (FAILED(hr)) {
    if (folder_) lastError_.SetText(folder_->LastError().Result(), folder_->LastError().Text());
  } else {
    descriptor_.CopyTo(target->Descriptor(), true);
    itemData_.CopyTo(target->ItemData());
  }
  target->AddAuxFlags(kMsgAuxServerCopied);
  target->stateFlags_ &= kClearChangesAndNew;
  return hr;
}
