// CopyMessages: messages go to another store through MAPI's support object (a move out of a
// server folder stays a copy), to another server's folder after the user's confirmation,
// into this store's Deleted Items as a delete on the server, and into another collection of
// the server as the server's own copy or move.
#include <cstring>
#include <new>
#include <string>

#include "folders/folder_changes.h"
#include "folders/edit/folder_checkin.h"
#include "folders/edit/folder_edit_support.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_object.h"
#include "messages/new_message.h"
#include "state/global_options.h"
#include "storekit/server_object_base.h"
#include "state/service_settings.h"
#include "server/descriptor_store.h"
#include "server/object_handles.h"
#include "support/core_link.h"
#include "support/message_boxes.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

constexpr UINT IDS_NOT_COPIED_TO_SAME_FOLDER = 1078;
constexpr UINT IDS_NOT_FILE_OBJECTS = 1081;
constexpr UINT IDS_NO_RESTORE_FROM_DELETED = 1088;
// The store's other local special folder kind, beside kFolderKindSpecial.
constexpr int kFolderKindStoreSpecial = 12;
// OptionWord3: a message moved or copied into Deleted Items is first copied there locally.
constexpr ULONG kOptions3LocalCopyInWastebasket = 0x20000000;

bool IsLocalSpecialKind(int kind) { return kind == kFolderKindSpecial || kind == kFolderKindStoreSpecial; }

// A hold on a folder's message directory for the length of a copy: in the memory cache mode
// the entries are looked up and removed there, and it is saved when let go.
class ChildCacheHold {
 public:
  ChildCacheHold(VNMAPIFolder& folder, BOOL create) : folder_(folder) {
    const HRESULT hr = folder.AcquireChildCache(create);
    held_ = SUCCEEDED(hr) && hr != E_NOTIMPL;
  }
  ~ChildCacheHold() {
    if (held_) folder_.ChildCache().ReleaseAndSave();
  }
  ChildCacheHold(const ChildCacheHold&) = delete;
  ChildCacheHold& operator=(const ChildCacheHold&) = delete;
  MAPIDirectory* Directory() const { return held_ ? folder_.GetChildCacheDirectory() : nullptr; }

 private:
  VNMAPIFolder& folder_;
  bool held_ = false;
};

SPropValue CountValue(LONG count) {
  SPropValue value{};
  value.ulPropTag = PR_CONTENT_COUNT;
  value.Value.l = count;
  return value;
}

}  // namespace

HRESULT VNMAPIFolder::CopyMessagesBySupport(LPENTRYLIST list, LPCIID lpInterface, LPVOID destination,
                                            ULONG_PTR window, LPMAPIPROGRESS progress, ULONG flags) {
  LPMAPISUP support = GetDescriptorStore() ? GetDescriptorStore()->GetSupport() : nullptr;
  if (!support) return E_UNEXPECTED;
  const HRESULT hr = support->CopyMessages(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), list, lpInterface,
                                           destination, window, progress, flags & ~MESSAGE_MOVE);
  // A failure or a copy that was not complete is answered as it is: nothing claims the
  // messages were copied.
  if (hr != S_OK || !(flags & MESSAGE_MOVE)) return hr;
  // The server keeps its items: a move out of a server folder ends as a copy.
  if (GetKind() > kFolderKindIpmSubtree) return RecordError(E_ACCESSDENIED, IDS_NOT_DELETED_FROM_SERVER);
  LONG removed = 0;
  for (ULONG i = 0; list && i < list->cValues; ++i) {
    ProviderEntryId entry;
    entry.Set(list->lpbin[i].cb, list->lpbin[i].lpb);
    if (!IsProviderChildEntry(entry, kPathMessage)) continue;
    VNMAPIMessage* message = nullptr;
    if (FAILED(OpenMessageOfEntry(entry.copy, &message))) continue;
    BroadcastChange(folder_change::kContentsRowDeleted, static_cast<IMessage*>(message), nullptr, nullptr);
    if (SUCCEEDED(ReleaseAndDeleteCached(message, nullptr))) ++removed;
  }
  if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
  if (removed) {
    WriteCounts({CountValue(Lowered(itemData_.GetContentCount(), removed))});
    BroadcastChange(folder_change::kContentCounts | folder_change::kReloadContents, nullptr, nullptr, nullptr);
  }
  return hr;
}

HRESULT VNMAPIFolder::CopyMessageToServer(VNMAPIMessage* message, BOOL move, VNMAPIFolder* source) {
  HeldRef<IItemObj> messageItem;
  HeldRef<IItemObj> folderItem;
  HRESULT hr = message->NewServerItemWithProps(messageItem.out());
  if (SUCCEEDED(hr)) hr = NewServerItem(folderItem.out());
  if (FAILED(hr) || !messageItem || !folderItem) return FAILED(hr) ? hr : E_UNEXPECTED;
  AttachItemErrorObject(messageItem.get());
  LONG status = 0;
  hr = move ? messageItem->MoveInto(folderItem.get(), &status) : messageItem->CopyInto(folderItem.get(), &status);
  const bool failed = FAILED(hr) || (hr == S_FALSE && status != vnclient::kStatusOk &&
                                     status != vnclient::kStatusOkPartial);
  if (failed) {
    const HRESULT failure = status == vnclient::kStatusCancelled ? MAPI_E_USER_CANCEL : E_FAIL;
    TakeItemError(source ? source->lastError_ : lastError_, messageItem.get(), failure,
                  status ? status : vnclient::kStatusRequestTooLarge);
    ShowStatusNotice(IDS_ITEM_NOT_COPIED, message->GetNameA());
    return failure;
  }
  TakeItemError(lastError_, messageItem.get(), S_OK, 0);
  if (itemData_.GetContentCount() < 0) return S_OK;
  // The destination's lists learn of the new message: a held directory takes it at once, a
  // table reads it from the server at its next idle pass.
  if (MAPIDirectory* held = GetChildCacheDirectory()) {
    IMAPIProp* added = nullptr;
    if (SUCCEEDED(CreateMessageForItem(messageItem.get(), held, rowCache_.Get(), &added)) && added) {
      BroadcastChange(folder_change::kContentsRowAdded, added, nullptr, messageItem.get());
      added->Release();
    }
  } else {
    AddRefreshedFolderNote(kNoteItemAdded, nullptr, message->GetServerHandle(), 0);
  }
  return S_OK;
}

HRESULT VNMAPIFolder::CopyMessageLocally(VNMAPIMessage* source, BYTE** newEntryId) {
  if (!source) return E_INVALIDARG;
  if (newEntryId) *newEntryId = nullptr;
  // Server folders make messages whose save uploads them; other folders plain ones.
  VNMAPIMessage* created = GetKind() >= kFolderKindCollection ? new (std::nothrow) VNMAPIMessageNew(this, false)
                                                              : NewMessageObject();
  if (!created) return E_OUTOFMEMORY;
  HeldRef<IMessage> held(static_cast<IMessage*>(created));
  HRESULT hr = created->CreateCacheEntry();
  if (FAILED(hr)) return hr;
  // The source copies what its cache holds, as a message not yet on the server would.
  const bool wasNew = (source->GetStateFlags() & kMsgNew) != 0;
  source->AddStateFlags(kMsgNew);
  hr = static_cast<IMessage*>(source)->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage,
                                              static_cast<IMessage*>(created), 0, nullptr);
  if (!wasNew) source->ClearStateFlags(kMsgNew);
  if (SUCCEEDED(hr)) hr = static_cast<IMessage*>(created)->SaveChanges(0);
  if (FAILED(hr)) {
    MAPIObjectPtr handle(created);
    handle.Delete();
    return hr;
  }
  if (newEntryId) {
    if (FAILED(MAPIAllocateBuffer(kEntryIdBytes, reinterpret_cast<void**>(newEntryId)))) return E_OUTOFMEMORY;
    std::memcpy(*newEntryId, created->EntryIdBytes(), kEntryIdBytes);
  }
  return S_OK;
}

HRESULT VNMAPIFolder::OpenMessageForCopy(const BYTE* entryId, MAPIDirectory* heldDirectory, VNMAPIMessage** message) {
  *message = nullptr;
  MAPIEntry* entry = nullptr;
  if (!heldDirectory || FAILED(heldDirectory->FindEntry(entryId, &entry)) || !entry || !entry->GetItemRecord()) {
    if (entry) entry->Release();
    return OpenMessageOfEntry(entryId, message);
  }
  // The held directory's entry keeps the server's record: the message takes its identity
  // from there, as the contents rows do.
  VNMAPIMessage* made = nullptr;
  HRESULT hr = CreateMessageObject(entryId, kOpenMessageIdentityOnly, &made);
  if (SUCCEEDED(hr)) hr = made->UpdateFromEntryRecord(entry);
  entry->Release();
  if (FAILED(hr)) {
    if (made) static_cast<IMessage*>(made)->Release();
    return hr;
  }
  *message = made;
  return S_OK;
}

HRESULT VNMAPIFolder::CopyMessagesBody(LPENTRYLIST list, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR window,
                                       LPMAPIPROGRESS progress, ULONG flags) {
  const bool move = (flags & MESSAGE_MOVE) != 0;
  auto* destinationObject = static_cast<IUnknown*>(lpDestFolder);
  if (!destinationObject) return E_INVALIDARG;
  if (CompareStore(destinationObject) != 0) {
    VNMAPIFolder* other = GetProviderFolder(destinationObject);
    if (!other) return CopyMessagesBySupport(list, lpInterface, lpDestFolder, window, progress, flags);
    static_cast<IVNMapiFolder*>(other)->Release();
    // Another server: only a collection's files travel, and only after the user's yes.
    if (descriptor_.GetBaseTypeCode() != kTypeCollection) {
      if (flags & MESSAGE_DIALOG) {
        WString text;
        text.LoadString(VnsupGetResourceModule(), IDS_NOT_FILE_OBJECTS);
        ShowWarningBox(reinterpret_cast<HWND>(window), text.GetTextOrEmpty());
      }
      return RecordError(E_FAIL, IDS_NOT_FILE_OBJECTS);
    }
    if ((flags & MESSAGE_DIALOG) &&
        AskUser(window, move ? IDS_CONFIRM_MOVE_TO_SERVER : IDS_CONFIRM_COPY_TO_SERVER) != IDYES)
      return RecordError(MAPI_W_PARTIAL_COMPLETION, move ? IDS_MOVING_CANCELLED : IDS_COPYING_CANCELLED);
    return CopyMessagesBySupport(list, lpInterface, lpDestFolder, window, progress, flags);
  }

  VNMAPIFolder* destination = GetProviderFolder(destinationObject);
  HeldRef<IVNMapiFolder> heldDestination(destination);
  const bool deep = !move && GetSettingCanCopyDeep() != 0;
  if (!(destination->descriptor_.GetAccess() & MAPI_ACCESS_MODIFY) ||
      (move && !(descriptor_.GetAccess() & MAPI_ACCESS_MODIFY)))
    return E_ACCESSDENIED;
  if (destination == this || std::string(destination->GetObjectPath()) == GetObjectPath()) {
    if (move) return S_OK;
    if (!deep) return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_NOT_COPIED_TO_SAME_FOLDER);
  }
  if (!list || (list->cValues && !list->lpbin)) return E_INVALIDARG;

  const int sourceKind = GetKind();
  const int destinationKind = destination->GetKind();
  const ChildCacheHold sourceHold(*this, move ? FALSE : TRUE);
  const ChildCacheHold destinationHold(*destination, FALSE);
  MAPIDirectory* sourceDirectory = sourceHold.Directory();
  // A destination that does not count its messages reloads them once at the end instead.
  const bool refreshDestination = destinationKind != kFolderKindWastebasket && destinationKind != kFolderKindSpecial &&
                                  destination->itemData_.GetContentCount() < 0;
  const bool localCopyInWastebasket = (CurrentOptions()->OptionWord3 & kOptions3LocalCopyInWastebasket) != 0;
  HRESULT result = S_OK;
  LONG moved = 0, copiedToServer = 0;
  for (ULONG i = 0; i < list->cValues; ++i) {
    ProviderEntryId entry;
    entry.Set(list->lpbin[i].cb, list->lpbin[i].lpb);
    if (!IsProviderChildEntry(entry, kPathMessage)) {
      result = E_INVALIDARG;
      break;
    }
    VNMAPIMessage* message = nullptr;
    if (FAILED(result = OpenMessageForCopy(entry.copy, sourceDirectory, &message))) break;
    if (destinationKind == kFolderKindWastebasket) {
      BYTE* localCopy = nullptr;
      if (localCopyInWastebasket && FAILED(result = destination->CopyMessageLocally(message, &localCopy))) break;
      // Deleted Items has no server side: a server message moved there is deleted on the server.
      if (move && message->HasServerId() && !IsLocalSpecialKind(sourceKind)) {
        if (i == 0 && GetSettingCanAskMoveToWasteBasket() && AskUser(window, IDS_CONFIRM_DELETE_ITEMS) != IDYES) {
          if (localCopy) destination->DeleteOneMessage(localCopy);
          MAPIFreeBuffer(localCopy);
          static_cast<IMessage*>(message)->Release();
          return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_MOVING_CANCELLED);
        }
        result = message->DeleteServerItem(FALSE);
      }
      MAPIFreeBuffer(localCopy);
    } else if (destinationKind == kFolderKindSpecial) {
      // Only what was deleted goes back into the store's own folders, as a local copy.
      result = sourceKind == kFolderKindWastebasket ? destination->CopyMessageLocally(message, nullptr) : E_NOTIMPL;
    } else if (sourceKind == kFolderKindWastebasket || IsLocalSpecialKind(sourceKind)) {
      result = RecordError(E_NOTIMPL, IDS_NO_RESTORE_FROM_DELETED);
    } else if (deep) {
      result = destination->CopyMessageLocally(message, nullptr);
    } else {
      result = destination->CopyMessageToServer(message, move, this);
      if (SUCCEEDED(result)) ++copiedToServer;
    }
    if (SUCCEEDED(result) && move) {
      // The row leaves every open object of the source; the entry leaves its directory.
      BroadcastChange(folder_change::kContentsRowDeleted, static_cast<IMessage*>(message), nullptr, nullptr);
      ReleaseAndDeleteCached(message, sourceDirectory);
      ++moved;
    } else {
      static_cast<IMessage*>(message)->Release();
    }
    if (FAILED(result)) break;
    destination->CountCheckinItemDone();
  }
  if (moved) {
    if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
    WriteCounts({CountValue(Lowered(itemData_.GetContentCount(), moved))});
    BroadcastChange(folder_change::kContentCounts, nullptr, nullptr, nullptr);
  }
  // Local copies were counted by their own save; copies made by the server are counted here.
  if (refreshDestination) {
    destination->RefreshBody(kRefreshContents);
  } else if (copiedToServer && destination->itemData_.GetContentCount() >= 0) {
    destination->WriteCounts({CountValue(destination->itemData_.GetContentCount() + copiedToServer)});
    destination->BroadcastChange(folder_change::kContentCounts, nullptr, nullptr, nullptr);
  }
  return result;
}
