// Hierarchy tables: rows from the child-folder directory, the by-name operations the idle
// pass applies, and the IPM subtree's heartbeat.
#include "storekit/tables/hierarchy_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/table_notifications.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "server/server_event_channel.h"
#include "vnclient/item.h"

namespace {

DWORD OutlookMajor() { return CurrentOptions()->OutlookMajor(); }

bool FolderRecordChannelOn() { return (GlobalOptions.FolderRecordState & kFolderRecordsHeld) != 0; }

// The item's fetch of its properties: the failure, E_FAIL for a server status, else S_OK.
HRESULT FetchItemProperties(IItemObj* item) {
  LONG status = 0;
  const HRESULT fetched = item->FetchProperties(&status);
  if (FAILED(fetched)) return fetched;
  return status == 0 ? S_OK : E_FAIL;
}

bool SameText(const WCHAR* a, const WCHAR* b) { return lstrcmpW(a, b) == 0; }

}  // namespace

MAPITableHierarchyTable::MAPITableHierarchyTable(MAPITableVNFolder* folder, ULONG flags)
    : MAPITableOfVNFolder(folder, flags), convenientDepth_((flags & CONVENIENT_DEPTH) != 0) {
  SetFlags(table_flags::kHierarchy, 0);
  SetNotificationKey(kHierarchyTableKeyPrefix, folder ? folder->GetObjectPath() : nullptr);
}

HRESULT MAPITableHierarchyTable::AdviseImpl(ULONG eventMask, LPMAPIADVISESINK sink, ULONG* connection) {
  const HRESULT advised = MAPITableOfVNFolder::AdviseImpl(eventMask, sink, connection);
  // The add-in learns from the folder record that Outlook has just read these subfolders.
  if (advised == S_OK && FolderRecordChannelOn()) SetFlags(table_flags::kReportOwnerOnce, 0);
  return advised;
}

bool MAPITableHierarchyTable::RowFolderAt(int index, IMAPIProp** row, MAPITableVNFolder** child) {
  *row = nullptr;
  *child = nullptr;
  IMAPIProp* held = index >= 0 && index < Rows().GetCount() ? Rows().GetAt(index) : nullptr;
  MAPITableVNFolder* folder = held ? GetTableFolder(held) : nullptr;
  if (!folder) return false;
  held->AddRef();
  *row = held;
  *child = folder;
  return true;
}

int MAPITableHierarchyTable::FindRowByName(const char* handle) {
  if (!handle) return -1;
  for (int i = 0; i < Rows().GetCount(); ++i) {
    MAPITableVNFolder* child = GetTableFolder(Rows().GetAt(i));
    if (!child) continue;
    const char* text = child->GetServerHandleText();
    const bool same = text && std::strcmp(text, handle) == 0;
    child->Release();
    if (same) return i;
  }
  return -1;
}

void MAPITableHierarchyTable::BeforeRowRead(IMAPIProp* row, ULONG, ULONG) {
  if (MAPITableVNFolder* child = GetTableFolder(row)) {
    child->SetTableReadMark(true);
    child->Release();
  }
}

int MAPITableHierarchyTable::AfterRowRead(IMAPIProp* row, ULONG, ULONG) {
  if (MAPITableVNFolder* child = GetTableFolder(row)) {
    child->SetTableReadMark(false);
    child->Release();
  }
  return 1;
}

void MAPITableHierarchyTable::BeforeRowNotify(IMAPIProp* row, IMAPIProp* object) {
  MAPITableVNFolder* child = GetTableFolder(row);
  if (!child) return;
  if (row != object) {
    // Another open object of the same server folder carries the fresh counts.
    if (MAPITableVNFolder* source = GetTableFolder(object)) {
      child->CopyFolderDataFrom(source);
      source->Release();
    }
  }
  child->SetTableReadMark(true);
  child->Release();
}

HRESULT MAPITableHierarchyTable::ApplySort() {
  if (!convenientDepth_) return MAPITableOfVNFolder::ApplySort();
  BeforeSort();
  const HRESULT sorted = SortEachLevel();
  AfterSort();
  if (SUCCEEDED(sorted)) Position().Restore(Rows());
  return sorted;
}

LONG MAPITableHierarchyTable::DepthOf(IMAPIProp* row) const {
  const auto found = depths_.find(row);
  return found == depths_.end() ? 0 : found->second;
}

HRESULT MAPITableHierarchyTable::SortEachLevel() {
  const int count = Rows().GetCount();
  // The tree the rows show: each row's children in their order, the table's folder at `count`.
  // A row's parent is the nearest row before it on a level above (a restriction may have
  // left a level out).
  std::vector<IMAPIProp*> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    if (IMAPIProp* row = Rows().GetAt(i)) rows.push_back(row);
  const int listed = static_cast<int>(rows.size());
  std::vector<std::vector<int>> children(static_cast<size_t>(listed) + 1);
  std::vector<std::pair<LONG, int>> above;  // (depth, row) of the open parents
  for (int i = 0; i < listed; ++i) {
    const LONG depth = DepthOf(rows[i]);
    while (!above.empty() && above.back().first >= depth) above.pop_back();
    children[above.empty() ? listed : above.back().second].push_back(i);
    above.emplace_back(depth, i);
  }
  // Each level's siblings sorted by the order, the same way the flat table sorts its rows.
  std::unordered_map<IMAPIProp*, int> indexOf;
  for (int i = 0; i < listed; ++i) indexOf[rows[i]] = i;
  for (std::vector<int>& siblings : children) {
    if (siblings.size() < 2) continue;
    MAPITableRows level;
    for (int i : siblings)
      if (FAILED(level.AppendToEnd(rows[i]))) return E_OUTOFMEMORY;
    const HRESULT sorted = SortOrder().SortRows(level);
    if (FAILED(sorted)) return sorted;
    for (size_t k = 0; k < siblings.size(); ++k) siblings[k] = indexOf[level.GetAt(static_cast<int>(k))];
  }
  // Tree order again: a folder, then its children's subtrees in their sorted order.
  std::vector<IMAPIProp*> ordered;
  ordered.reserve(rows.size());
  std::vector<std::pair<int, size_t>> walk{{listed, 0}};  // (node, next child)
  while (!walk.empty()) {
    auto& [node, next] = walk.back();
    if (next == children[node].size()) {
      walk.pop_back();
      continue;
    }
    const int child = children[node][next++];
    ordered.push_back(rows[child]);
    walk.emplace_back(child, 0);
  }
  Rows().SetOrder(ordered.data(), listed);
  Rows().inSortOrder = true;
  return S_OK;
}

void MAPITableHierarchyTable::BeforeSort() { Folder()->SetHierarchySort(true); }
void MAPITableHierarchyTable::AfterSort() { Folder()->SetHierarchySort(false); }

HRESULT MAPITableHierarchyTable::NotifyReload(ULONG reloadFlag) {
  for (int i = 0; i < Rows().GetCount(); ++i) {
    if (MAPITableVNFolder* child = GetTableFolder(Rows().GetAt(i))) {
      child->MarkIdentityReread();
      child->Release();
    }
  }
  return MAPITableOfVNFolder::NotifyReload(reloadFlag);
}

HRESULT MAPITableHierarchyTable::LoadRows() {
  MAPITableVNFolder* folder = Folder();
  constexpr ULONG kChangedMarks = folder_marks::kSubfoldersChanged | folder_marks::kHierarchyRefreshRequest;
  if (folder->GetTableMarks() & kChangedMarks) {
    folder->ClearTableMarks(kChangedMarks);
    Reload();
  }
  if (Flags() & table_flags::kRowsLoaded) return S_OK;
  if (Position().index != 0) Position().Reset();

  MAPIDirectory* directory = nullptr;
  const HRESULT refreshed = folder->RefreshHierarchy(this, &directory);
  if (FAILED(refreshed) || !directory) {
    if (directory) directory->Release();
    // A failed refresh leaves a loaded, empty table; only a cancel reaches the caller.
    ClearRows();
    SetFlags(table_flags::kRowsLoaded, 0);
    return refreshed == E_ABORT ? E_ABORT : 1;
  }
  int removed = 0;
  FillRows(directory, &removed);
  if (removed) directory->Save(0);
  directory->Release();
  if ((Flags() & table_flags::kSortDeferred) && SortOrder().Held()) {
    SetFlags(0, table_flags::kSortDeferred);
    ApplySort();
  }
  if (!folder->StatusShownRecently()) SetFlags(table_flags::kFreshLoad, 0);
  return S_OK;
}

HRESULT MAPITableHierarchyTable::Reload() {
  Position().Reset();
  MAPIDirectory* directory = nullptr;
  const HRESULT opened = Folder()->OpenChildDirectory(kChildFolderEntryType, TRUE, &directory);
  if (FAILED(opened)) return opened;
  if (!directory) return E_FAIL;
  int removed = 0;
  const HRESULT filled = FillRows(directory, &removed);
  if (removed) directory->Save(0);
  directory->Release();
  if (SortOrder().Held()) ApplySort();
  return filled;
}

HRESULT MAPITableHierarchyTable::FillRows(MAPIDirectory* directory, int* removed) {
  if (removed) *removed = 0;
  if (!directory) return E_INVALIDARG;
  MAPITableRows old;
  Rows().MoveTo(&old);
  depths_.clear();
  int running = -1;
  const HRESULT answer = AppendChildRows(Folder(), directory, 0, &old, &running, removed);
  // The children the restriction in force does not keep are left out; a failed test leaves
  // every child listed.
  if (const SRestriction* restriction = restriction_.Restriction()) KeepMatchingRows(*restriction);
  SetFlags(table_flags::kRowsLoaded, 0);
  return answer;
}

HRESULT MAPITableHierarchyTable::AppendChildRows(MAPITableVNFolder* parent, MAPIDirectory* directory, LONG depth,
                                                 MAPITableRows* old, int* running, int* removed) {
  HRESULT answer = S_OK;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity();) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry) {
      ++i;
      continue;
    }
    IMAPIProp* row = nullptr;
    IUnknown* linked = nullptr;
    if (SUCCEEDED(entry->GetLinkedServerObject(&linked)) && linked) {
      if (FAILED(linked->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&row)))) row = nullptr;
      linked->Release();
      answer = S_OK;
    } else {
      IMAPIFolder* child = nullptr;
      answer = parent->OpenChildFolder(entry, &child);
      if (SUCCEEDED(answer) && child) {
        row = child;
      } else if (answer == MAPI_E_NOT_FOUND && depth == 0) {
        // The child's cached object is gone: so goes its entry (the list closes up).
        directory->RemoveEntryObject(entry, 1);
        if (removed) ++*removed;
        continue;
      }
    }
    if (row) {
      if (SUCCEEDED(Rows().AppendKeepingPosition(row, old, running))) {
        if (depth > 0) depths_[row] = depth;
        if (convenientDepth_) AppendSubtreeRows(row, depth + 1, old, running);
      }
      row->Release();
    }
    ++i;
  }
  return answer;
}

void MAPITableHierarchyTable::AppendSubtreeRows(IMAPIProp* row, LONG depth, MAPITableRows* old, int* running) {
  if (depth >= kMaxConvenientDepth) return;
  MAPITableVNFolder* folder = GetTableFolder(row);
  if (!folder) return;
  MAPIDirectory* directory = nullptr;
  // A failed refresh leaves that folder's level empty, as its own hierarchy table would be.
  if (SUCCEEDED(folder->RefreshHierarchy(this, &directory)) && directory)
    AppendChildRows(folder, directory, depth, old, running, nullptr);
  if (directory) directory->Release();
  folder->Release();
}

HRESULT MAPITableHierarchyTable::GetRowColumns(IMAPIProp* row, IItemObj* serverItem, ULONG* valueCount,
                                               LPSPropValue* values, int cacheIndex) {
  const HRESULT read = MAPITableOfVNFolder::GetRowColumns(row, serverItem, valueCount, values, cacheIndex);
  const SPropTagArray* columns = Columns();
  if (!convenientDepth_ || FAILED(read) || !*values || !columns) return read;
  const LONG depth = DepthOf(row);
  for (ULONG c = 0; c < *valueCount && c < columns->cValues; ++c) {
    if (columns->aulPropTag[c] != PR_DEPTH) continue;
    (*values)[c].ulPropTag = PR_DEPTH;
    (*values)[c].Value.l = depth;
  }
  return read;
}

HRESULT MAPITableHierarchyTable::RestrictImpl(LPSRestriction restriction, ULONG) {
  const bool wasRestricted = restriction_.Held();
  if (restriction) {
    // A restriction the tree cannot hold leaves the one in force as it is.
    const HRESULT kept = restriction_.Keep(restriction);
    if (FAILED(kept)) return kept;
  } else {
    restriction_.Clear();
    if (!wasRestricted) return S_OK;
  }
  // Rows not loaded yet are filtered by their load; loaded ones are built again from the
  // cached children, so a new restriction starts from every child.
  if (Flags() & table_flags::kRowsLoaded) Reload();
  return S_OK;
}

bool MAPITableHierarchyTable::InChildDirectory(MAPITableVNFolder* parent, const char* handle) {
  MAPIDirectory* directory = nullptr;
  if (FAILED(parent->OpenChildDirectory(kChildFolderEntryType, FALSE, &directory)) || !directory) return false;
  bool found = false;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity() && !found; ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry) continue;
    // As the rows are built: the entry's linked server object, else its cached folder.
    IUnknown* child = nullptr;
    if (FAILED(entry->GetLinkedServerObject(&child)) || !child) {
      IMAPIFolder* opened = nullptr;
      if (FAILED(parent->OpenChildFolder(entry, &opened)) || !opened) continue;
      child = opened;
    }
    if (MAPITableVNFolder* listed = GetTableFolder(child)) {
      const char* text = listed->GetServerHandleText();
      found = text && std::strcmp(text, handle) == 0;
      listed->Release();
    }
    child->Release();
  }
  directory->Release();
  return found;
}

int MAPITableHierarchyTable::LookUpForEvent(const char* handle, ULONG announceOnly) {
  int index = FindRowByName(handle);
  if (index < 0 && announceOnly) {
    Reload();
    index = FindRowByName(handle);
  }
  return index;
}

int MAPITableHierarchyTable::SubtreeEnd(int index) {
  const LONG depth = DepthOf(Rows().GetAt(index));
  int end = index + 1;
  while (end < Rows().GetCount() && DepthOf(Rows().GetAt(end)) > depth) ++end;
  return end;
}

MAPITableVNFolder* MAPITableHierarchyTable::ParentFolderOf(int index) {
  const LONG depth = DepthOf(Rows().GetAt(index));
  for (int i = index - 1; depth > 0 && i >= 0; --i)
    if (DepthOf(Rows().GetAt(i)) < depth) return GetTableFolder(Rows().GetAt(i));
  MAPITableVNFolder* folder = Folder();
  folder->AddRef();
  return folder;
}

HRESULT MAPITableHierarchyTable::AddRowByName(const char* handle, ULONG announceOnly) {
  return AddChildRow(nullptr, handle, announceOnly);
}

HRESULT MAPITableHierarchyTable::AddChildRow(const char* parentHandle, const char* handle, ULONG announceOnly) {
  if (!handle) return E_INVALIDARG;
  // The folder the child is added to: the table's own, or a listed folder below it, whose
  // new row closes its subtree one level deeper.
  MAPITableVNFolder* folder = nullptr;
  IMAPIProp* parentRow = nullptr;
  int place = -1;
  LONG depth = 0;
  if (parentHandle) {
    const int parentIndex = FindRowByName(parentHandle);
    if (!RowFolderAt(parentIndex, &parentRow, &folder)) return E_INVALIDARG;
    place = SubtreeEnd(parentIndex);
    depth = DepthOf(parentRow) + 1;
  } else {
    folder = Folder();
    folder->AddRef();
  }
  const HRESULT answer = AddChildRowOf(folder, place, depth, handle, announceOnly);
  folder->Release();
  if (parentRow) parentRow->Release();
  return answer;
}

HRESULT MAPITableHierarchyTable::AddChildRowOf(MAPITableVNFolder* folder, int place, LONG depth, const char* handle,
                                               ULONG announceOnly) {
  const int index = LookUpForEvent(handle, announceOnly);
  if (index >= 0) {
    if (announceOnly && OutlookMajor() < kOutlookMajorAnnouncesOwnRows) NotifyRowChange(TABLE_ROW_ADDED, index);
    return 1;
  }
  if (!announceOnly && InChildDirectory(folder, handle)) {
    // A folder made through this store is in the directory before its note comes: its row
    // is announced from there, never made a second time by its handle.
    Reload();
    const int listed = FindRowByName(handle);
    return listed >= 0 ? NotifyRowChange(TABLE_ROW_ADDED, listed) : 1;
  }
  const bool mapped = folder->GetServerBaseClass() == kServerBaseClassServer && std::strstr(handle, kMappedHandleMarker);
  // Only a mapped object added to the server folder is announced by its handle alone, and
  // only to an Outlook that shows mapped objects as shortcuts.
  if (announceOnly && !(mapped && OutlookMajor() >= kOutlookMajorMappedShortcuts)) return E_INVALIDARG;

  IItemObj* item = nullptr;
  HRESULT answer = folder->CreateServerChild(handle, &item);
  if (FAILED(answer) || !item) return FAILED(answer) ? answer : E_FAIL;
  answer = FetchItemProperties(item);
  IMAPIFolder* child = nullptr;
  if (SUCCEEDED(answer))
    answer = mapped ? folder->CreateSubfolderWithHandle(handle, item, &child) : folder->CreateSubfolderForItem(item, &child);
  if (SUCCEEDED(answer) && child) {
    answer = folder->AdjustSubfolderCount(+1);
    if (SUCCEEDED(answer)) {
      // Its own level, whatever row stood at that address before.
      if (depth > 0) depths_[child] = depth;
      else depths_.erase(child);
      if (restriction_.Passes(this, child)) NotifyRowAdded(place, child, item);
      folder->BroadcastChange(kBroadcastSubfolderCount);
      folder->ClearTableMarks(folder_marks::kSubfoldersChanged);
    }
  }
  if (child) child->Release();
  item->Release();
  return answer;
}

void MAPITableHierarchyTable::RemoveSubtreeRows(int index) {
  // The deepest last rows first, so that every announced row's parent is still listed.
  for (int i = SubtreeEnd(index) - 1; i > index; --i) NotifyRowChange(TABLE_ROW_DELETED, i);
}

HRESULT MAPITableHierarchyTable::DeleteRowByName(const char* handle, ULONG announceOnly) {
  if (!handle) return E_INVALIDARG;
  const int index = LookUpForEvent(handle, announceOnly);
  if (index < 0) return E_INVALIDARG;
  if (announceOnly) {
    RemoveSubtreeRows(index);
    NotifyRowChange(TABLE_ROW_DELETED, index);
    return 1;
  }
  IMAPIProp* row = nullptr;
  MAPITableVNFolder* child = nullptr;
  if (!RowFolderAt(index, &row, &child)) return S_OK;
  MAPITableVNFolder* folder = ParentFolderOf(index);
  HRESULT deleted = E_FAIL;
  if (folder) {
    folder->AdjustSubfolderCount(-1);
    deleted = child->DeleteCachedObject();
    if (SUCCEEDED(deleted)) {
      RemoveSubtreeRows(index);
      NotifyRowDeleted(row, 1);
      folder->BroadcastChange(kBroadcastSubfolderCount);
      folder->ClearTableMarks(folder_marks::kSubfoldersChanged);
    }
    folder->Release();
  }
  child->Release();
  row->Release();
  return deleted;
}

HRESULT MAPITableHierarchyTable::ModifyRowByName(const char* handle, ULONG announceOnly) {
  if (!handle) return E_INVALIDARG;
  const int index = LookUpForEvent(handle, announceOnly);
  if (index < 0) return E_INVALIDARG;
  if (announceOnly) {
    if (OutlookMajor() < kOutlookMajorAnnouncesOwnRows) NotifyRowChange(TABLE_ROW_MODIFIED, index);
    return 1;
  }
  IMAPIProp* row = nullptr;
  MAPITableVNFolder* child = nullptr;
  if (!RowFolderAt(index, &row, &child)) return S_OK;
  IItemObj* item = nullptr;
  HRESULT answer = child->NewServerItem(&item);
  if (SUCCEEDED(answer) && !item) answer = E_FAIL;
  if (SUCCEEDED(answer)) answer = FetchItemProperties(item);
  if (SUCCEEDED(answer)) {
    child->StoreItemRecord(item);
    answer = child->UpdateFromItemRecord(item);
  }
  if (SUCCEEDED(answer)) answer = NotifyRowModified(row, item);
  if (item) item->Release();
  child->Release();
  row->Release();
  return answer;
}

std::vector<MAPITableHierarchyTable::NotedFolder> MAPITableHierarchyTable::NotedFolders() {
  std::vector<NotedFolder> folders;
  const WCHAR* own = Folder()->GetServerHandleTextW();
  folders.push_back({own ? own : u"", std::string()});
  if (!convenientDepth_) return folders;
  for (int i = 0; i < Rows().GetCount(); ++i) {
    MAPITableVNFolder* listed = GetTableFolder(Rows().GetAt(i));
    if (!listed) continue;
    const WCHAR* wide = listed->GetServerHandleTextW();
    const char* narrow = listed->GetServerHandleText();
    if (wide && *wide && narrow && *narrow) folders.push_back({wide, narrow});
    listed->Release();
  }
  return folders;
}

HRESULT MAPITableHierarchyTable::ApplyPendingEvents() {
  auto& notes = GetLibControlData().refreshedFolderNotes;
  {
    LibControlLock lock;
    if (notes.GetCount() == 0) return S_OK;
  }
  const ULONG serverId = Folder()->GetStoreServerId();
  // Read before the process-wide lock is taken: the listed folders are the table's.
  const std::vector<NotedFolder> noted = NotedFolders();
  bool deleted = false;
  // Every note of the children of a folder the table lists is applied one by one: a burst
  // of child-folder changes never turns into a reload, and the notes count toward no limit.
  // Other threads add notes: the list is read and changed under the process-wide lock,
  // which is never held while an operation runs (those take the store's lock).
  for (int i = 0;; ++i) {
    int kind = 0;
    std::string child;
    std::string parent;  // empty for the table's own folder
    ULONG announceOnly = 0;
    {
      LibControlLock lock;
      if (i >= notes.GetCapacity()) break;
      LibControlData::RefreshedFolderDesc* note = notes.GetAt(i);
      if (!note || !(note->flags & kNoteHierarchy) || note->serverId != serverId) continue;
      const WCHAR* text = note->folderHandle.GetTextOrEmpty();
      const auto where = std::find_if(noted.begin(), noted.end(),
                                      [text](const NotedFolder& folder) { return SameText(folder.wide.c_str(), text); });
      if (where == noted.end()) continue;
      kind = note->kind;
      if (kind != kNoteFolderAdded && kind != kNoteFolderRemoved && kind != kNoteFolderChanged) continue;
      // Whatever the operation answers, the note is done; it leaves the list first, as the
      // operation may queue notes of its own.
      announceOnly = note->flags & kNoteAnnounceOnly;
      child = note->childHandle.GetTextOrEmpty();
      parent = where->narrow;
      notes.RemoveAt(i);
      deleted = true;
    }
    switch (kind) {
      case kNoteFolderAdded: AddChildRow(parent.empty() ? nullptr : parent.c_str(), child.c_str(), announceOnly); break;
      case kNoteFolderRemoved: DeleteRowByName(child.c_str(), announceOnly); break;
      default: ModifyRowByName(child.c_str(), announceOnly); break;
    }
  }
  if (deleted) {
    LibControlLock lock;
    CompactRefreshedFolderNotes();
  }
  return S_OK;
}

HRESULT MAPITableHierarchyIPMTopTable::ApplyPendingEvents() {
  MAPITableVNFolder* folder = Folder();
  ++passCount_;
  folder->PostClientWindowNotify(client_notify::kHeartbeat, passCount_);
  if (folder->PumpUploadQueue() == S_OK) return S_OK;
  if (folder->ProcessServerChanges() == S_OK) return S_OK;
  return MAPITableHierarchyTable::ApplyPendingEvents();
}
