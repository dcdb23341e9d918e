// Copying and moving folders: shortcuts leave the IPM top folder (and the server map), a
// folder moved to Deleted Items is deleted on the server, copies and moves inside one server
// are the server's, and folders going to another store are copied by MAPI's support object
// (a move across stores leaves the original where it was).
#include <cstring>

#include "folders/folder_changes.h"
#include "folders/edit/folder_checkin.h"
#include "folders/edit/folder_edit_support.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/directories/object_directory.h"
#include "storekit/server_object_base.h"
#include "state/service_settings.h"
#include "store/store_entry_ids.h"
#include "server/descriptor_store.h"
#include "server/object_handles.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/core_link.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

constexpr UINT IDS_CONFIRM_DELETE_COLLECTION = 1053;
constexpr UINT IDS_CONFIRM_DELETE_SHORTCUT = 1054;
constexpr UINT IDS_MOVING_ITEM = 1202;
constexpr UINT IDS_COPYING_ITEM = 1203;
constexpr UINT IDS_TOP_LEVEL_NOT_DELETED = 1308;
constexpr UINT IDS_TOP_LEVEL_NOT_MOVED = 1309;

// A child folder left this folder: its row goes, the counts and the hierarchy are read again.
constexpr ULONG kSubfolderGone =
    folder_change::kSubfolderRowGone | folder_change::kSubfolderCounts | folder_change::kReloadHierarchy;

// While MAPI's support object copies a folder out, its children inherit this mark.
constexpr ULONG kFolderFlagCopyingOut = 0x20000000;

DWORD Setting(const WCHAR* name, DWORD defaultValue) {
  VNClientRegistryKey settings(kServiceSettingsSection);
  return settings.QueryDword(name, defaultValue);
}

std::u16string TextOf(UINT id) {
  WString text;
  text.LoadString(VnsupGetResourceModule(), id);
  return text.GetTextOrEmpty();
}

}  // namespace

// Answers 0 for a folder of the same store and -1 for anything else, including a null folder and
// each failure on the way. Callers compare with 0.
HRESULT VNMAPIFolder::CompareStore(IUnknown* folder) {
  if (!folder) return -1;
  HeldRef<IVNMapiFolder> provider;
  if (FAILED(folder->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(provider.out()))) || !provider)
    return -1;
  // A folder object of this process's same store needs no identifier compared.
  if (VNMAPIFolder* own = GetProviderFolder(provider.get())) {
    // GetProviderFolder hands over a reference, so the store is compared before it is released.
    const bool same = own->store_ == store_;
    static_cast<IVNMapiFolder*>(own)->Release();
    if (same) return 0;
  }
  // Reached also when the folder has a different store object, since two of them can still stand
  // for one store. The identifier then decides.
  LPSPropValue value = nullptr;
  const HRESULT hr = HrGetOneProp(provider.get(), PR_STORE_ENTRYID, &value);
  provider.reset();
  if (FAILED(hr)) return -1;
  ProviderEntryId storeId;
  storeId.Set(value->Value.bin.cb, value->Value.bin.lpb);
  MAPIFreeBuffer(value);
  // The length and kind are checked first, because the comparison below reads the store's UID at a
  // fixed offset inside the identifier.
  if ((storeId.length != kEntryIdBytes && storeId.length != kOldEntryIdBytes) ||
      EntryIdKind(storeId.copy) != kEntryIdKindProvider)
    return -1;
  VNDescriptorStore* store = GetDescriptorStore();
  const BYTE* uid = store ? store->GetStoreUid() : nullptr;
  return uid && std::memcmp(uid, storeId.copy + kEntryIdUidOffset, kEntryIdUidBytes) == 0 ? 0 : -1;
}

// Runs on the destination: the server moves or copies the source's item into this folder's item.
// Returns S_OK, or S_FALSE when the request went through by its status; otherwise
// MAPI_E_USER_CANCEL for a quiet cancel and E_FAIL for the rest. Taking a moved folder out of its
// old parent is left to CopyFolderBody.
HRESULT VNMAPIFolder::CopyFolderToServer(VNMAPIFolder* source, BOOL move) {
  HeldRef<IItemObj> sourceItem;
  HeldRef<IItemObj> targetItem;
  HRESULT hr = source->NewServerItemWithProps(sourceItem.out());
  if (SUCCEEDED(hr)) hr = NewServerItem(targetItem.out());
  if (FAILED(hr) || !sourceItem || !targetItem) return FAILED(hr) ? hr : E_UNEXPECTED;
  AttachItemErrorObject(sourceItem.get());
  // "Attempting to move item '<source>' to folder '<this folder>'..."
  if (store_) {
    const std::u16string sourceName = WideOfAnsi(source->GetNameA());
    const std::u16string targetName = WideOfAnsi(GetNameA());
    store_->SendStatusNoticeOfTwo(move ? IDS_MOVING_ITEM : IDS_COPYING_ITEM, sourceName.c_str(), targetName.c_str());
  }
  LONG status = 0;
  hr = move ? sourceItem->MoveInto(targetItem.get(), &status) : sourceItem->CopyInto(targetItem.get(), &status);
  if (hr == S_OK) {
    TakeItemError(lastError_, sourceItem.get(), S_OK, 0);
    // With a negative subfolder count no child is made and no change is broadcast.
    if (itemData_.GetSubfolderCount() >= 0) {
      // A moved container is the same item under its new parent: its folder is made here at
      // once. The server's copy is another item, which the hierarchy's next load brings.
      VNMAPIFolder* child = nullptr;
      MAPIDirectory* folders = nullptr;
      // Each step runs only if the one before it worked. A copy, or a move that fails at any step
      // here, falls back to the reload, so the hierarchy still comes up to date.
      if (move && SUCCEEDED(OpenChildDirectory(MAPI_FOLDER, TRUE, &folders)) && folders &&
          SUCCEEDED(CreateSubfolderForItem(sourceItem.get(), folders, &child)) && child) {
        // The directory is saved before the change is broadcast, so that whoever reacts to it
        // finds the child already stored.
        folders->Save(0);
        BroadcastChange(folder_change::kSubfolderAdded, static_cast<IMAPIFolder*>(child), nullptr, sourceItem.get());
        static_cast<IVNMapiFolder*>(child)->Release();
      } else {
        BroadcastChange(folder_change::kReloadHierarchy, nullptr, nullptr, nullptr);
      }
      // The directory may be open even though the child was not made, so it is released after both
      // branches.
      if (folders) folders->Release();
    }
    ShowStatusNotice(0, nullptr);
    return S_OK;
  }
  // Here S_FALSE is handed on as it is, without a child made or a change broadcast by this method.
  if (hr == S_FALSE && (status == vnclient::kStatusOk || status == vnclient::kStatusOkPartial)) {
    TakeItemError(lastError_, sourceItem.get(), S_OK, 0);
    ShowStatusNotice(0, nullptr);
    return hr;
  }
  const HRESULT failure = status == vnclient::kStatusCancelledQuiet ? MAPI_E_USER_CANCEL : E_FAIL;
  // The error is recorded on the parent folder when there is one, else on this folder.
  MAPILastError& record = parent_ ? parent_->lastError_ : lastError_;
  TakeItemError(record, sourceItem.get(), failure, status ? status : vnclient::kStatusRequestTooLarge);
  ShowStatusNotice(IDS_ITEM_NOT_COPIED, source->GetNameA());
  return failure;
}

// Works in three stages: moves out of the IPM top folder, then destinations in another store, then
// those in this store. A move with no destination takes a shortcut off the map and is handled in
// the first stage only. Local counts, rows and objects change only after the server call has
// succeeded.
HRESULT VNMAPIFolder::CopyFolderBody(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                                     LPTSTR newName, ULONG_PTR window, LPMAPIPROGRESS progress, ULONG flags) {
  const bool move = (flags & FOLDER_MOVE) != 0;
  auto* destinationObject = static_cast<IUnknown*>(lpDestFolder);
  HeldRef<IVNMapiFolder> heldDestination;
  VNMAPIFolder* destination = destinationObject ? GetProviderFolder(destinationObject) : nullptr;
  // Puts the reference from GetProviderFolder under the holder, so that each return below releases
  // it.
  if (destination) *heldDestination.out() = destination;
  const bool toOwnStore = destination && CompareStore(destinationObject) == 0;
  const bool toWastebasket = toOwnStore && destination->GetKind() == kFolderKindWastebasket;

  // Out of the IPM top folder only shortcuts go, and only out of the map or to Deleted Items.
  if (GetKind() == kFolderKindIpmSubtree && move) {
    VNMAPIFolder* child = nullptr;
    // An identifier of any other length is not opened, and the child then counts as no shortcut.
    const bool opened = lpEntryID && cbEntryID == kEntryIdBytes &&
                        SUCCEEDED(OpenChildFolderFromEntry(reinterpret_cast<const BYTE*>(lpEntryID), &child));
    HeldRef<IVNMapiFolder> heldChild(child);
    const bool shortcut = opened && child->GetKind() == kFolderKindMapped;
    if (shortcut && !destinationObject) {
      // The user is asked only if the caller allows dialogs and the setting is on. Any answer but
      // Yes leaves everything as it was.
      if ((flags & FOLDER_DIALOG) && Setting(u"WarnDeleteShortcut", 1) &&
          AskUser(window, IDS_CONFIRM_DELETE_SHORTCUT) != IDYES)
        return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_MOVING_CANCELLED);
      const HRESULT removed = child->DeleteServerItem(FALSE);
      if (SUCCEEDED(removed)) {
        itemData_.AdjustSubfolderCount(-1);
        // The broadcast comes before the object is deleted, because it still passes the child
        // along.
        BroadcastChange(kSubfolderGone, static_cast<IMAPIFolder*>(child), nullptr, nullptr);
        MAPIObjectPtr handle(child);
        handle.Delete();
      }
      return removed;
    }
    // Only a shortcut on its way to Deleted Items gets past this point. An ordinary folder is
    // refused with the text on deleting if it was going to Deleted Items, and with the one on
    // moving if it was going to another folder.
    if (!shortcut || !toWastebasket) {
      const bool deleting = !destinationObject || toWastebasket || !opened;
      const std::u16string reason = TextOf(deleting ? IDS_TOP_LEVEL_NOT_DELETED : IDS_TOP_LEVEL_NOT_MOVED);
      return RecordClientError(E_ACCESSDENIED, reason.c_str());
    }
  }
  if (!destinationObject) return E_INVALIDARG;

  if (!toOwnStore) {
    LPMAPISUP support = GetDescriptorStore() ? GetDescriptorStore()->GetSupport() : nullptr;
    if (!support) return E_UNEXPECTED;
    // The destination is not one of this provider's folders. No question is asked here; the window
    // and flags go on to MAPI's support object.
    if (!destination) {
      // The mark must cover the whole call and be cleared before the result is looked at, or it
      // would stay on after a failure.
      flags_ |= kFolderFlagCopyingOut;
      const HRESULT hr = support->CopyFolder(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), cbEntryID, lpEntryID,
                                             lpInterface, lpDestFolder, newName, window, progress, flags & ~FOLDER_MOVE);
      // FOLDER_MOVE was taken out of the flags, so MAPI only copies. A move that copied well
      // therefore still answers E_ACCESSDENIED, to tell the caller that the original is still
      // there.
      flags_ &= ~kFolderFlagCopyingOut;
      if (FAILED(hr)) return hr;
      return move ? RecordError(E_ACCESSDENIED, IDS_NOT_DELETED_FROM_SERVER) : S_OK;
    }
    // These two questions are off unless their setting turns them on, while the ones about
    // deleting default to on.
    const bool warn = move ? Setting(u"WarnMove", 0) != 0 : Setting(u"WarnCopy", 0) != 0;
    if ((flags & FOLDER_DIALOG) && warn &&
        AskUser(window, move ? IDS_CONFIRM_MOVE_TO_SERVER : IDS_CONFIRM_COPY_TO_SERVER) != IDYES)
      return RecordError(MAPI_W_PARTIAL_COMPLETION, move ? IDS_MOVING_CANCELLED : IDS_COPYING_CANCELLED);
    const HRESULT hr = support->CopyFolder(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), cbEntryID, lpEntryID,
                                           lpInterface, lpDestFolder, newName, window, progress, flags & ~FOLDER_MOVE);
    // A result other than S_OK, warnings included, goes back unchanged; only a complete copy asked
    // for as a move gets the error about the original.
    if (hr != S_OK || !move) return hr;
    return RecordError(E_ACCESSDENIED, IDS_NOT_DELETED_FROM_SERVER);
  }

  // Inside this store.
  if (!(destination->descriptor_.GetAccess() & MAPI_ACCESS_MODIFY) ||
      (move && !(descriptor_.GetAccess() & MAPI_ACCESS_MODIFY)) ||
      (!toWastebasket && destination->descriptor_.GetBaseTypeCode() != kTypeCollection))
    return E_ACCESSDENIED;
  // A copy into Deleted Items would copy nothing but raise its count: refused, nothing changes.
  if (toWastebasket && !move) return MAPI_E_NO_SUPPORT;
  // Within the store only identifiers of the current length are taken, not the older, shorter
  // form.
  if (!lpEntryID || cbEntryID != kEntryIdBytes) return E_INVALIDARG;
  VNMAPIFolder* child = nullptr;
  HRESULT hr = OpenChildFolderFromEntry(reinterpret_cast<const BYTE*>(lpEntryID), &child);
  if (FAILED(hr)) return hr;
  HeldRef<IVNMapiFolder> heldChild(child);
  if (!toWastebasket) {
    // Folders are neither moved nor copied out of Deleted Items.
    if (GetKind() == kFolderKindWastebasket) return E_NOTIMPL;
    hr = destination->CopyFolderToServer(child, move);
  } else {
    // The child's kind picks both the setting and the question, since a shortcut and a collection
    // are confirmed separately.
    const bool shortcut = child->GetKind() == kFolderKindMapped;
    const bool warn = Setting(shortcut ? u"WarnDeleteShortcut" : u"WarnDeleteFolder", 1) != 0;
    if ((flags & FOLDER_DIALOG) && warn &&
        AskUser(window, shortcut ? IDS_CONFIRM_DELETE_SHORTCUT : IDS_CONFIRM_DELETE_COLLECTION) != IDYES)
      return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_MOVING_CANCELLED);
    hr = child->DeleteServerItem(FALSE);
  }
  // S_FALSE from CopyFolderToServer passes this test, so the folder is treated as moved or copied
  // below.
  if (FAILED(hr)) return hr;
  // This folder loses the child: first the count, then the broadcast that still needs the object,
  // then the object itself. A copy leaves this side untouched.
  if (move) {
    itemData_.AdjustSubfolderCount(-1);
    BroadcastChange(kSubfolderGone, static_cast<IMAPIFolder*>(child), nullptr, nullptr);
    MAPIObjectPtr handle(child);
    handle.Delete();
  }
  // A destination whose count is 0 or less has its hierarchy refreshed here. One with a higher
  // count is left to the change that CopyFolderToServer broadcasts on S_OK.
  if (!toWastebasket && destination->itemData_.GetSubfolderCount() <= 0) {
    destination->RefreshBody(kRefreshHierarchy);
  } else if (toWastebasket) {
    // Deleting on the server does not touch the count of Deleted Items, so it is raised here
    // before its views are told to read the counts and hierarchy again.
    destination->itemData_.AdjustSubfolderCount(1);
    destination->BroadcastChange(folder_change::kSubfolderCounts | folder_change::kReloadHierarchy, nullptr, nullptr,
                                 nullptr);
  }
  return hr;
}
