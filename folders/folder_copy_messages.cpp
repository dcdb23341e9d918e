// CopyMessages: messages go to another store through MAPI's support object (a move out of a
// server folder stays a copy), to another server's folder after the user's confirmation,
// into this store's Deleted Items as a delete on the server, and into another collection of
// the server as the server's own copy or move.
#include <string>

#include "folders/folder_checkin.h"
#include "folders/folder_edit_support.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "mapi/cached_object_handle.h"
#include "mapi/store_cache_root.h"
#include "messages/message_object.h"
#include "provider/global_options.h"
#include "provider/server_object_base.h"
#include "provider/service_settings.h"
#include "server/descriptor_store.h"
#include "server/object_handles.h"
#include "support/core_link.h"
#include "support/message_boxes.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

constexpr UINT IDS_CONFIRM_DELETE_ITEMS = 1052;
constexpr UINT IDS_MOVING_CANCELLED = 1056;
constexpr UINT IDS_CONFIRM_MOVE_TO_SERVER = 1060;
constexpr UINT IDS_CONFIRM_COPY_TO_SERVER = 1061;
constexpr UINT IDS_COPYING_CANCELLED = 1062;
constexpr UINT IDS_NOT_DELETED_FROM_SERVER = 1063;
constexpr UINT IDS_NOT_COPIED_TO_SAME_FOLDER = 1078;
constexpr UINT IDS_NOT_FILE_OBJECTS = 1081;
constexpr UINT IDS_NO_RESTORE_FROM_DELETED = 1088;
constexpr UINT IDS_ITEM_NOT_COPIED = 1204;
// The store's other local special folder kind, beside kFolderKindSpecial.
constexpr int kFolderKindStoreSpecial = 12;

}  // namespace

// Copies the whole list through the support object first and deletes the sources afterwards, one
// by one. The move flag is withheld from the support object so that the deletion stays here, where
// server folders can be kept out of it.
HRESULT VNMAPIFolder::CopyMessagesBySupport(LPENTRYLIST list, LPCIID lpInterface, LPVOID destination,
                                            ULONG_PTR window, LPMAPIPROGRESS progress, ULONG flags) {
  LPMAPISUP support = GetDescriptorStore() ? GetDescriptorStore()->GetSupport() : nullptr;
  if (!support) return E_UNEXPECTED;
  const HRESULT hr = support->CopyMessages(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), list, lpInterface,
                                           destination, window, progress, flags & ~MESSAGE_MOVE);
  // A plain copy is finished here, and after a failed copy no source is deleted.
  if (FAILED(hr) || !(flags & MESSAGE_MOVE)) return hr;
  // The server keeps its items: a move out of a server folder ends as a copy.
  if (GetKind() > kFolderKindIpmSubtree) return RecordError(E_ACCESSDENIED, IDS_NOT_DELETED_FROM_SERVER);
  LONG removed = 0;
  for (ULONG i = 0; list && i < list->cValues; ++i) {
    ProviderEntryId entry;
    entry.Set(list->lpbin[i].cb, list->lpbin[i].lpb);
    // An entry that is not a message of this provider is skipped here, while CopyMessagesBody
    // stops at one with E_INVALIDARG. Messages that fail to open or to delete are skipped
    // likewise, and only real deletions are counted.
    if (!IsProviderChildEntry(entry, kPathMessage)) continue;
    VNMAPIMessage* message = nullptr;
    if (FAILED(OpenMessageOfEntry(entry.copy, &message))) continue;
    MAPIObjectPtr handle(message);
    if (SUCCEEDED(handle.Delete())) ++removed;
    static_cast<IMessage*>(message)->Release();
  }
  // One commit covers all deletions of the loop.
  if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
  if (removed) {
    SPropValue count{};
    count.ulPropTag = PR_CONTENT_COUNT;
    const LONG before = itemData_.GetContentCount();
    // Held at zero or above: 5 messages less 2 gives 3, while a count of 1, or a negative one,
    // less 2 gives 0.
    count.Value.l = before > removed ? before - removed : 0;
    WriteCounts({count});
  }
  return hr;
}

// Runs on the destination folder. The server does the copy or move between an item made for the
// message and one made for this folder; the local object is left to the caller.
HRESULT VNMAPIFolder::CopyMessageToServer(VNMAPIMessage* message, BOOL move, VNMAPIFolder* source) {
  HeldRef<IItemObj> messageItem;
  HeldRef<IItemObj> folderItem;
  HRESULT hr = message->NewServerItemWithProps(messageItem.out());
  if (SUCCEEDED(hr)) hr = NewServerItem(folderItem.out());
  if (FAILED(hr) || !messageItem || !folderItem) return FAILED(hr) ? hr : E_UNEXPECTED;
  AttachItemErrorObject(messageItem.get());
  LONG status = 0;
  hr = move ? messageItem->MoveInto(folderItem.get(), &status) : messageItem->CopyInto(folderItem.get(), &status);
  // The status matters only when the call answers S_FALSE: full or partial success passes, another
  // status fails. With S_OK it is not looked at.
  const bool failed = FAILED(hr) || (hr == S_FALSE && status != vnclient::kStatusOk &&
                                     status != vnclient::kStatusOkPartial);
  if (!failed) {
    TakeItemError(lastError_, messageItem.get(), S_OK, 0);
    return S_OK;
  }
  // A cancel keeps its own code so that callers can tell it from a real failure.
  const HRESULT failure = status == vnclient::kStatusCancelled ? MAPI_E_USER_CANCEL : E_FAIL;
  // The error goes to the source folder when one is given, since the copy was asked of that
  // object. A failure that brought no status is recorded as kStatusRequestTooLarge.
  TakeItemError(source ? source->lastError_ : lastError_, messageItem.get(), failure,
                status ? status : vnclient::kStatusRequestTooLarge);
  ShowStatusNotice(IDS_ITEM_NOT_COPIED, message->GetNameA());
  return failure;
}

HRESULT VNMAPIFolder::CopyMessagesBody(LPENTRYLIST list, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR window,
                                       LPMAPIPROGRESS progress, ULONG flags) {
  const bool move = (flags & MESSAGE_MOVE) != 0;
  auto* destinationObject = static_cast<IUnknown*>(lpDestFolder);
  if (!destinationObject) return E_INVALIDARG;
  // Anything but 0 means a destination outside this store. It goes through the support object as a
  // whole list, while the same-store case below works message by message.
  if (CompareStore(destinationObject) != 0) {
    // Null here means a folder of another provider, which takes the messages without the
    // collection test or the question.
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
    // Without MESSAGE_DIALOG no question is put and the copy goes ahead. A refusal answers
    // MAPI_W_PARTIAL_COMPLETION, a warning that a FAILED test does not catch.
    if ((flags & MESSAGE_DIALOG) &&
        AskUser(window, move ? IDS_CONFIRM_MOVE_TO_SERVER : IDS_CONFIRM_COPY_TO_SERVER) != IDYES)
      return RecordError(MAPI_W_PARTIAL_COMPLETION, move ? IDS_MOVING_CANCELLED : IDS_COPYING_CANCELLED);
    return CopyMessagesBySupport(list, lpInterface, lpDestFolder, window, progress, flags);
  }

  VNMAPIFolder* destination = GetProviderFolder(destinationObject);
  // Releases the destination on each of the many returns below.
  HeldRef<IVNMapiFolder> heldDestination(destination);
  const bool deep = !move && GetSettingCanCopyDeep() != 0;
  // The destination must be writable in either case, the source only when its messages are to
  // leave it.
  if (!(destination->descriptor_.GetAccess() & MAPI_ACCESS_MODIFY) ||
      (move && !(descriptor_.GetAccess() & MAPI_ACCESS_MODIFY)))
    return E_ACCESSDENIED;
  // Two objects can stand for one folder, so the paths are compared as well as the pointers. A
  // move onto itself is done already; a copy needs the deep copy setting.
  if (destination == this || std::string(destination->GetObjectPath()) == GetObjectPath()) {
    if (move) return S_OK;
    if (!deep) return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_NOT_COPIED_TO_SAME_FOLDER);
  }
  // An empty list may come without an array: the loop then does nothing and the answer is S_OK.
  if (!list || (list->cValues && !list->lpbin)) return E_INVALIDARG;

  const int sourceKind = GetKind();
  const int destinationKind = destination->GetKind();
  HRESULT result = S_OK;
  LONG moved = 0, copied = 0;
  for (ULONG i = 0; i < list->cValues; ++i) {
    ProviderEntryId entry;
    entry.Set(list->lpbin[i].cb, list->lpbin[i].lpb);
    // This leaves the loop, not the method, so the counts of the messages already handled are
    // still written below.
    if (!IsProviderChildEntry(entry, kPathMessage)) {
      result = E_INVALIDARG;
      break;
    }
    VNMAPIMessage* message = nullptr;
    if (FAILED(result = OpenMessageOfEntry(entry.copy, &message))) break;
    HeldRef<IMessage> heldMessage(static_cast<IMessage*>(message));
    if (destinationKind == kFolderKindWastebasket) {
      // Deleted Items has no server side: a server message moved there is deleted on the server.
      if (move && message->HasServerId() && sourceKind != kFolderKindSpecial &&
          sourceKind != kFolderKindStoreSpecial) {
        // Asked at the first message only, when nothing has been moved yet, so this return has no
        // counts to bring up to date.
        if (i == 0 && GetSettingCanAskMoveToWasteBasket() && AskUser(window, IDS_CONFIRM_DELETE_ITEMS) != IDYES)
          return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_MOVING_CANCELLED);
        result = message->DeleteServerItem(FALSE);
      }
    } else if (destinationKind == kFolderKindSpecial) {
      result = E_NOTIMPL;
    } else if (sourceKind == kFolderKindWastebasket || sourceKind == kFolderKindSpecial ||
               sourceKind == kFolderKindStoreSpecial) {
      result = RecordError(E_NOTIMPL, IDS_NO_RESTORE_FROM_DELETED);
    } else {
      // Called on the destination with this folder as source, so a failure's text ends up in the
      // object the caller asked.
      result = destination->CopyMessageToServer(message, move, this);
      if (SUCCEEDED(result)) ++copied;
    }
    // The local object goes only after the server step succeeded; a failed message stays where it
    // was.
    if (SUCCEEDED(result) && move) {
      MAPIObjectPtr handle(message);
      handle.Delete();
      ++moved;
    }
    if (FAILED(result)) break;
    destination->CountCheckinItemDone();
  }
  if (moved) {
    if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
    SPropValue count{};
    count.ulPropTag = PR_CONTENT_COUNT;
    const LONG before = itemData_.GetContentCount();
    count.Value.l = before > moved ? before - moved : 0;
    WriteCounts({count});
  }
  // A negative count is left alone: adding 3 copies to -1 would store 2 as if it were a real
  // total.
  if (copied && destination->itemData_.GetContentCount() >= 0) {
    SPropValue count{};
    count.ulPropTag = PR_CONTENT_COUNT;
    count.Value.l = destination->itemData_.GetContentCount() + copied;
    destination->WriteCounts({count});
  }
  return result;
}
