// Creating in a folder: the check-in of a drag-and-drop into a server collection (its start,
// the announced count, the folder's mode), CreateFolder with the mode, and the access-list
// check of the user's right to create items.
#include <mutex>
#include <unordered_set>

#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "state/global_options.h"
#include "state/service_settings.h"
#include "store/server_uploads.h"
#include "server/object_handles.h"
#include "support/lock_order.h"
#include "support/message_boxes.h"
#include "vnclient/client_settings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"

namespace {

constexpr UINT IDS_CONFIRM_FOLDER_CHECKIN = 1240;
constexpr UINT IDS_CONFIRM_MESSAGE_CHECKIN = 1192;
constexpr UINT IDS_OPERATION_CANCELLED = 1193;

// Access lists and groups.
constexpr ULONG kRightWrite = 0x2;
constexpr LONG kClassUser = 14;
constexpr LONG kClassGroup = 15;
constexpr ULONG kAccessListFetchKeep = 0xFFFFF7FF;
constexpr ULONG kGroupFetchKeep = 0xFFFFFFDF;
constexpr ULONG kAccessFetchMask = 0x0FFFFFFF;
// Groups nest no deeper than this in any real directory; a deeper chain is treated as no
// match, as a cycle is.
constexpr int kMaxGroupDepth = 32;

// The count is changed from Outlook's thread and the upload worker alike.
OrderedMutex<LockLevel::kAnnouncedCount>& AnnouncedCountLock() {
  static OrderedMutex<LockLevel::kAnnouncedCount> lock;
  return lock;
}

// The item fetched with the fetch flags kept by the mask; false when the server did not
// answer with success.
bool FetchWithFlags(IItemObj* item, ULONG keep) {
  ULONG flags = 0;
  item->GetFetchFlags(&flags);
  item->SetFetchFlags(flags & keep);
  item->SetPropertyMask(kAccessFetchMask);
  LONG status = 0;
  return item->Fetch(&status) == S_OK;
}

// Walks a list (an access list, or a group's members): calls visit for each entry until it
// answers true.
template <class Visit>
bool AnyEntry(IItemCollection* list, Visit visit) {
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  list->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    IItemObj* entry = nullptr;
    if (list->Next(&atEnd, &entry) != S_OK || !entry) break;
    const bool found = visit(entry);
    entry->Release();
    if (found) return true;
  }
  return false;
}

struct GroupSearch {
  ULONG user = 0;
  std::unordered_set<ULONG> searched;  // groups already searched: a cycle ends there

  // Whether the user is a member of the group, directly or through groups in it.
  bool Contains(IItemObj* group, int depth) {
    ULONG id = 0;
    group->GetObjectId(&id);
    if (depth > kMaxGroupDepth || !searched.insert(id).second) return false;
    if (!FetchWithFlags(group, kGroupFetchKeep)) return false;
    IItemCollection* members = nullptr;
    if (FAILED(group->GetChildren(vnclient::kChildrenAccessList, &members)) || !members) return false;
    // The group's users first, then its groups, depth first.
    bool found = AnyEntry(members, [&](IItemObj* member) { return IsUser(member); });
    if (!found) {
      found = AnyEntry(members, [&](IItemObj* member) {
        LONG code = 0;
        member->GetClassCode(&code);
        return code == kClassGroup && Contains(member, depth + 1);
      });
    }
    members->Release();
    return found;
  }

  bool IsUser(IItemObj* entry) const {
    LONG code = 0;
    ULONG id = 0;
    entry->GetClassCode(&code);
    entry->GetObjectId(&id);
    return code == kClassUser && id == user;
  }
};

}  // namespace

bool ClientSkipsConfirmations() {
  IClientSettings* settings = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ClientSettings, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSettings,
                              reinterpret_cast<void**>(&settings))) ||
      !settings)
    return false;
  ULONG value = 0;
  const bool skip = SUCCEEDED(settings->GetSetting(1, &value)) && (value & 0x1);
  settings->Release();
  return skip;
}

ULONG TakeCheckinRequest(LONG* announced) {
  std::lock_guard guard(AnnouncedCountLock());
  *announced = GlobalOptions.CheckinControlValue.load();
  return ClearCheckinControlBits(kCheckinAskUpload | kCheckinAskDialog | kCheckinDialogRunning | kCheckinUploadRunning);
}

LONG CountAnnouncedItemDone() {
  std::lock_guard guard(AnnouncedCountLock());
  LONG count = GlobalOptions.CheckinControlValue.load();
  if (count > 0) GlobalOptions.CheckinControlValue = --count;
  if (count == 0) ClearCheckinControlBits(kCheckinDialogRunning | kCheckinUploadRunning);
  return count;
}

void VNMAPIFolder::CountCheckinItemDone() {
  if (checkinExpected_ > 0) --checkinExpected_;
  // The last item of the drag-and-drop: its template has nothing left to stand for.
  if (checkinExpected_ == 0) KeepBulkCheckinTemplate(nullptr);
  CountAnnouncedItemDone();
}

void VNMAPIFolder::KeepBulkCheckinTemplate(IItemObj* bulkTemplate) {
  if (bulkTemplate) bulkTemplate->AddRef();
  *bulkTemplate_.out() = bulkTemplate;
  bulkTemplateMask_ = 0;
}

void VNMAPIFolder::EndBulkCheckin() {
  checkinExpected_ = 0;
  KeepBulkCheckinTemplate(nullptr);
}

HRESULT VNMAPIFolder::StartCheckin(bool forFolder, ULONG callerFlags, ULONG* mode) {
  *mode = 0;
  const ULONG word = GlobalOptions.CheckinControl.load();
  if (word & (kCheckinAskUpload | kCheckinAskDialog)) {
    checkinActive_ = false;
    checkinExpected_ = 0;
    KeepBulkCheckinTemplate(nullptr);
    LONG announced = 0;
    const ULONG before = TakeCheckinRequest(&announced);
    checkinExpected_ = announced;
    if ((callerFlags & kCreateNoCheckinStart) || checkinExpected_ == 0) return S_OK;
    if (before & kCheckinAskDialog) {
      if (!ClientSkipsConfirmations() && GetSettingConfirmMove() &&
          AskYesNo(nullptr, forFolder ? IDS_CONFIRM_FOLDER_CHECKIN : IDS_CONFIRM_MESSAGE_CHECKIN) != IDYES) {
        if (forFolder) {
          GlobalOptions.CheckinControlValue = 0;
          checkinExpected_ = 0;
        }
        return RecordError(MAPI_E_USER_CANCEL, IDS_OPERATION_CANCELLED);
      }
      *mode = kFolderFlagCheckinMode;
    } else if (before & kCheckinAskUpload) {
      *mode = kFolderFlagUploadMode;
    }
    return S_OK;
  }
  if (!forFolder && (word & kCheckinUploadRunning)) {
    *mode = checkinExpected_ > 0 ? kFolderFlagUploadMode : 0;
    return S_OK;
  }
  // The later items of a check-in run in this folder belong to it too, so that each counts
  // as one of the announced items when it is stored.
  if (!forFolder && (word & kCheckinDialogRunning) && checkinActive_) {
    *mode = checkinExpected_ > 0 ? kFolderFlagCheckinMode : 0;
    return S_OK;
  }
  // The folder's own mode lasts while the upload queue has items.
  if (flags_ & (kFolderFlagCheckinMode | kFolderFlagUploadMode)) {
    ServerUploads* uploads = store_ ? store_->GetServerUploads() : nullptr;
    if (uploads && uploads->PendingCount() != 0) {
      *mode = flags_ & (kFolderFlagCheckinMode | kFolderFlagUploadMode);
    } else {
      flags_ &= ~(kFolderFlagCheckinMode | kFolderFlagUploadMode);
    }
  }
  return S_OK;
}

HRESULT VNMAPIFolder::CreateFolderWithCheckin(ULONG folderType, const void* name, const void* comment,
                                              LPCIID lpInterface, ULONG flags, LPMAPIFOLDER* folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  const int classCode = descriptor_.GetBaseTypeCode();
  if (classCode == kTypeCalendar || classCode == kTypeBulletinBoard) return RecordError(E_FAIL, IDS_NO_SUBFOLDER_SUPPORT);
  ULONG mode = 0;
  if (GetKind() >= kFolderKindCollection) {
    const HRESULT started = StartCheckin(true, flags, &mode);
    if (FAILED(started)) return started;
  }
  LPMAPIFOLDER made = nullptr;
  HRESULT hr = CreateFolderBody(folderType, name, comment, lpInterface, flags & ~kCreateNoCheckinStart, &made);
  if (FAILED(hr)) return hr;
  if (mode) {
    if (VNMAPIFolder* child = GetProviderFolder(made)) {
      child->AddFolderFlags(mode);
      static_cast<IVNMapiFolder*>(child)->Release();
    }
    if (mode == kFolderFlagCheckinMode) {
      checkinActive_ = true;
      SetCheckinControlBits(kCheckinDialogRunning);
    } else {
      SetCheckinControlBits(kCheckinUploadRunning);
    }
    if (ServerUploads* uploads = store_ ? store_->GetServerUploads() : nullptr) uploads->RaiseFolderCount();
  }
  *folder = made;
  return hr;
}

HRESULT VNMAPIFolder::UserHasCreateRight() {
  IServerObject* server = nullptr;
  if (!store_ || FAILED(store_->GetServerObject(&server)) || !server) return 0;
  GroupSearch search;
  server->GetUserNumber(&search.user);
  server->Release();
  IItemObj* item = nullptr;
  if (FAILED(NewServerItem(&item)) || !item) return 0;
  bool allowed = false;
  IItemCollection* acl = nullptr;
  if (FetchWithFlags(item, kAccessListFetchKeep) &&
      SUCCEEDED(item->GetChildren(vnclient::kChildrenAccessList, &acl)) && acl) {
    allowed = AnyEntry(acl, [&](IItemObj* entry) {
      ULONG rights = 0;
      LONG code = 0;
      entry->GetAccessRights(&rights);
      entry->GetClassCode(&code);
      if (!(rights & kRightWrite)) return false;
      if (code == kClassUser) return search.IsUser(entry);
      return code == kClassGroup && search.Contains(entry, 1);
    });
    acl->Release();
  }
  item->Release();
  return allowed ? 1 : 0;
}
