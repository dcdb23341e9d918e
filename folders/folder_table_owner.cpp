// The folder as its tables and the server change channel see it (MAPITableVNFolder,
// ContentsTableFolder, ServerChangeFolder): identity, marks and counts, the store's side of
// the tables, the child and row caches, and the message operations as far as the cache
// serves them.
#include <algorithm>

#include "folders/folder_changes.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "folders/folder_tables_store.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/tables/folder_table_cache.h"
#include "store/server_uploads.h"
#include "server/object_descriptor.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace {

// The folder's row cache as the process-wide folder table cache takes its parked rows back.
class RowCacheOfFolder final : public FolderWithRowCache {
 public:
  explicit RowCacheOfFolder(VNMAPIFolder& folder) : folder_(folder) {}
  VNMAPICommon& FolderObject() override { return folder_; }
  MAPITableRowCache* GetContentsRowCache() override { return folder_.GetContentsRowCache(); }
  HRESULT ResetContentsRowCache() override { return folder_.ResetContentsRowCache(); }

 private:
  // Held as a plain reference with no AddRef, so this adapter must not outlive the folder it
  // wraps.
  VNMAPIFolder& folder_;
};

}  // namespace

// ---- Identity -------------------------------------------------------------------------------

const char* VNMAPIFolder::GetServerHandleText() {
  const char* handle = GetServerHandle();
  return handle ? handle : "";
}

// The local wide string dies on return, so its text is copied into handleW_ and the pointer handed
// out is the member's. That pointer holds only until the next call assigns handleW_ again, or
// until the folder goes. A folder without a server handle gives an empty string, not null.
const WCHAR* VNMAPIFolder::GetServerHandleTextW() {
  WString wide;
  wide.AssignAnsi(GetServerHandleText());
  handleW_ = wide.GetText() ? wide.GetText() : u"";
  return handleW_.c_str();
}

ULONG VNMAPIFolder::GetStoreServerId() {
  MAPICacheStore* cache = GetStore();
  return cache ? cache->GetServerId() : 0;
}

HRESULT VNMAPIFolder::HandTableFace(void** object) {
  if (!object) return E_POINTER;
  // The conversion to the table face comes before the one to void*: with several base classes a
  // face can lie at another address than the object, and the receiver casts the void* straight
  // back to the face. The reference added here belongs to the caller.
  MAPITableVNFolder* face = this;
  face->AddRef();
  *object = face;
  return S_OK;
}

bool VNMAPIFolder::IsClosed() { return closed_ || !store_; }

static_assert(folder_marks::kSubfoldersChanged == FolderItemData::kChangedSubfolders &&
              folder_marks::kContentsChanged == FolderItemData::kChangedContents);
// The two marks that live as change bits in the item data; every other mark is kept in
// tableMarks_. The assertion above keeps their values equal to the item data's bits, so they pass
// through without translation.
constexpr ULONG kStaleMarks = folder_marks::kSubfoldersChanged | folder_marks::kContentsChanged;

// One call may mix both kinds of mark. With kContentsChanged and some other mark given, the first
// is cleared in itemData_ and the second in tableMarks_, and neither place sees a bit that belongs
// to the other.
void VNMAPIFolder::ClearTableMarks(ULONG marks) {
  itemData_.ClearChangeBits(marks & kStaleMarks);
  tableMarks_ &= ~(marks & ~kStaleMarks);
}

void VNMAPIFolder::AddTableMarks(ULONG marks) {
  itemData_.SetChangeBits(marks & kStaleMarks);
  tableMarks_ |= marks & ~kStaleMarks;
}

// This mark sits in ownerMarks_, so adding or clearing table marks does not touch it.
void VNMAPIFolder::SetTableReadMark(bool on) {
  if (on) ownerMarks_ |= kFolderFlagTableRead;
  else ownerMarks_ &= ~kFolderFlagTableRead;
}

// With no parent the caller's pointer is set to null and the answer is MAPI_E_NOT_FOUND. Otherwise
// the caller receives a reference and has to release it.
HRESULT VNMAPIFolder::GetParentFolder(ServerChangeFolder** parent) {
  if (!parent) return E_POINTER;
  *parent = parent_;
  if (!parent_) return MAPI_E_NOT_FOUND;
  static_cast<IVNMapiFolder*>(parent_)->AddRef();
  return S_OK;
}

// ---- The store's server side ----------------------------------------------------------------

void VNMAPIFolder::SetHierarchySort(bool on) {
  if (FolderTablesStore* server = GetFolderTablesStore(store_)) server->SetHierarchySort(on);
}

void VNMAPIFolder::SetContentsRowSort(bool on) {
  // A sort orders rows by what they show: row mode answers keys from the item record, as a
  // row read does, where a message outside it would load its content file's values.
  heldOpenNumbersRead_ = false;
  if (on) {
    // The scope has to outlast this call, so it is kept in a list on the heap instead of on the
    // stack. Each switch on adds one and each switch off drops the latest, so nested sorts pair
    // up; a switch off with none open drops nothing.
    contentsRowSorts_.push_back(std::make_unique<MessageRowModeScope>());
  } else if (!contentsRowSorts_.empty()) {
    contentsRowSorts_.pop_back();
  }
}

bool VNMAPIFolder::StatusShownRecently() {
  FolderTablesStore* server = GetFolderTablesStore(store_);
  return server && server->StatusShownRecently();
}

HRESULT VNMAPIFolder::PumpUploadQueue() {
  // The queue's steps run on Outlook's thread: finished uploads are let go and the next item
  // goes to the worker.
  ServerUploads* uploads = store_ ? store_->GetServerUploads() : nullptr;
  // S_FALSE tells the caller that there is no store or that the store uploads nothing, which is
  // not an error.
  return uploads ? uploads->PumpQueue() : S_FALSE;
}

HRESULT VNMAPIFolder::ProcessServerChanges() {
  FolderTablesStore* server = GetFolderTablesStore(store_);
  return server ? server->ProcessServerChanges() : S_FALSE;
}

// ---- Counts ---------------------------------------------------------------------------------

HRESULT VNMAPIFolder::AdjustSubfolderCount(int delta) { return itemData_.AdjustSubfolderCount(delta); }

// A negative stored count means the count is not known. The cached messages are then counted and
// the delta is left out, so a caller's change must already be in the cache to be included. A known
// count takes the delta but stops at zero: 5 with -7 gives 0, and 5 with 2 gives 7.
HRESULT VNMAPIFolder::AdjustContentCount(LONG delta, BOOL notify) {
  LONG count = itemData_.GetContentCount();
  if (count < 0) {
    // A failed count falls back to 0, so from here on the folder has a known count and later
    // deltas apply to it.
    if (FAILED(CountCachedChildren(MAPI_MESSAGE, &count))) count = 0;
  } else {
    count = std::max<LONG>(0, count + delta);
  }
  // The item data takes the new count before the property is saved, so it keeps that count even
  // when the save fails. The notice below goes out only after a successful save.
  itemData_.SetContentCount(count);
  SPropValue value{};
  value.ulPropTag = PR_CONTENT_COUNT;
  value.Value.l = count;
  const HRESULT written = SetPropsAndSave(1, &value);
  if (SUCCEEDED(written) && notify) NotifyContentCountChanged();
  return written;
}

HRESULT VNMAPIFolder::NotifyContentCountChanged() {
  if (!store_) return E_UNEXPECTED;
  // The sized array has the layout of an SPropTagArray with one tag, which is what makes the cast
  // below valid.
  SizedSPropTagArray(1, changed) = {1, {PR_CONTENT_COUNT}};
  return store_->NotifyObjectEvent(this, reinterpret_cast<LPSPropTagArray>(&changed), fnevObjectModified);
}

// ---- The folder's cache entry ---------------------------------------------------------------

HRESULT VNMAPIFolder::DeleteCachedObject() {
  MAPICacheStore* cache = GetStore();
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  MAPIDirectory* siblings = nullptr;
  if (parent_) parent_->OpenChildDirectory(MAPI_FOLDER, FALSE, &siblings);
  ReleaseHeldCacheObject(TRUE);
  const HRESULT deleted = cache->GetCacheRoot()->DeleteObject(descriptor_.EntryId(), 1, siblings);
  if (siblings) {
    if (SUCCEEDED(deleted)) siblings->Save(0);
    siblings->Release();
  }
  // Set only after a successful delete: from then on IsClosed answers true although the store
  // pointer is still there. A failed delete leaves the folder in use.
  if (SUCCEEDED(deleted)) closed_ = true;
  return deleted;
}

// ---- Loading ------------------------------------------------------------------------------------

HRESULT VNMAPIFolder::RefreshContentsFromScratch() {
  // -1 marks the counts as unknown, so the next AdjustContentCount counts the cached messages
  // instead of adding to an old number. The tables are told last, when the old counts and both
  // caches are already gone, so a table that reads on the notice does not find the old rows.
  itemData_.SetContentCount(-1);
  itemData_.SetUnreadCount(-1);
  itemData_.SetAssocContentCount(-1);
  DropContentsRowCache();
  ReleaseChildCache(TRUE);
  NotifyTables(folder_note::kContentsChanged, nullptr, kBroadcastNoticeFlag);
  return S_OK;
}

HRESULT VNMAPIFolder::OpenChildFolder(MAPIEntry* entry, IMAPIFolder** folder) {
  if (!entry || !folder) return E_INVALIDARG;
  *folder = nullptr;
  VNMAPIFolder* child = nullptr;
  const HRESULT opened = OpenChildFolder(entry->GetName(), &child);
  if (FAILED(opened)) return opened;
  *folder = static_cast<IVNMapiFolder*>(child);
  return S_OK;
}

HRESULT VNMAPIFolder::CreateServerChild(const char* handle, IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!handle || !*handle) return E_INVALIDARG;
  IServerObject* server = nullptr;
  // The store answers S_OK or 1 for a server object, both successes, so the test is for failure
  // and not for S_OK.
  if (FAILED(GetServerObject(&server)) || !server) return E_NOINTERFACE;
  BSTR childHandle = SysAllocString(WideOfAnsi(handle).c_str());
  HRESULT hr = childHandle ? server->OpenItem(childHandle, item) : E_OUTOFMEMORY;
  SysFreeString(childHandle);
  server->Release();
  // A success without an item is turned into a failure, so the code below and the caller can use
  // the item whenever the result is a success.
  if (SUCCEEDED(hr) && !*item) hr = E_NOINTERFACE;
  if (FAILED(hr)) return hr;
  const char* own = GetServerHandle();
  // A folder without a server handle still returns the item, just with no parent handle set on it.
  if (own) {
    BSTR parentHandle = SysAllocString(WideOfAnsi(own).c_str());
    (*item)->SetParentHandle(parentHandle);
    SysFreeString(parentHandle);
  }
  return S_OK;
}

// ---- Child and row caches --------------------------------------------------------------------------

HRESULT VNMAPIFolder::AcquireChildCache(BOOL create) { return childCache_.Acquire(create); }
void VNMAPIFolder::ReleaseChildCache(BOOL force) { childCache_.Release(force); }
HRESULT VNMAPIFolder::SetChildCache(MAPIDirectory* directory) { return childCache_.Set(directory); }
void VNMAPIFolder::UnlinkChildCacheEntries() { VNMAPIFolderChildCache::UnlinkEntries(childCache_.Held()); }

// The answer is false when no time is kept for the number or no place is given for it, and the
// caller's time is then left as it was.
bool VNMAPIFolder::GetSyncedDeliveryTime(ULONG objectNumber, FILETIME* time) {
  const FILETIME* found = syncedDeliveryTimes_.Find(SyncedDeliveryKey(objectNumber));
  if (!found || !time) return false;
  *time = *found;
  return true;
}
MAPIDirectory* VNMAPIFolder::GetChildCacheDirectory() { return childCache_.Held(); }
MAPITableRowCache* VNMAPIFolder::GetContentsRowCache() { return rowCache_.Get(); }

int VNMAPIFolder::RestoreParkedRows() {
  // The adapter lives on the stack for this one call.
  RowCacheOfFolder rows(*this);
  return RestoreFolderRows(rows);
}
