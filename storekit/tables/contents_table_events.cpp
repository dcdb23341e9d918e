// The contents table's message events: a new message's row at its sorted place, the
// by-name operations that add, delete or refresh the row of a message named by its server
// handle, and the idle pass over the refreshed-folder notes queued for the folder, which
// falls back to a refresh of the whole folder when too many are waiting or one fails.
#include <string>

#include "storekit/tables/contents_table_folder.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/directories/object_directory.h"
#include "storekit/provider_object.h"
#include "storekit/tables/table_row_cache.h"
#include "support/interface_refs.h"
#include "vnclient/item.h"

namespace {

// Refreshed-folder note kinds of message events.
constexpr int kNoteMessageModified = 6;
constexpr int kNoteMessageAdded = 7;
constexpr int kNoteMessageDeleted = 8;

// The event operations run from the idle pass, outside any table call: they take the
// store's lock themselves.
class StoreLock {
 public:
  explicit StoreLock(MAPITableOwnerFolder* folder) : folder_(folder) {
    if (folder_) folder_->EnterStoreLock();
  }
  ~StoreLock() {
    if (folder_) folder_->LeaveStoreLock();
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  MAPITableOwnerFolder* folder_;
};

bool SameWideText(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Whether the row cache holds values for the message of the row.
bool CachedRowHasValues(MAPITableRowCache* cache, IMAPIProp* row) {
  if (!cache || !cache->RowSet() || !row) return false;
  VNMapiMessageRow* message = GetRowMessageObject(row);
  if (!message) return false;
  const int slot = cache->IndexOf(message);
  message->Release();
  return slot >= 0 && slot < static_cast<int>(cache->RowSet()->cRows) && cache->RowSet()->aRow[slot].cValues > 0;
}

}  // namespace

HRESULT MAPITableContentsTable::AddRowInOrder(IMAPIProp* message, IItemObj* serverItem) {
  if (IsRestricted()) {
    ++unfilteredRows_;
    // A message the restriction does not keep is not listed, and not announced.
    if (!PassesRestriction(message)) return S_OK;
  }
  // Restricted rows are not the cache's order: a new one takes its place among them only.
  MAPITableRowCache* cache = IsRestricted() ? nullptr : folder_->GetContentsRowCache();
  if (cache && cache->SeedOrderList()) Rows().inSortOrder = true;
  int index = Rows().GetCount();
  if (Rows().inSortOrder) {
    index = SortOrder().FindInsertIndex(message, *this);
    VNMapiMessageRow* row = cache ? GetRowMessageObject(message) : nullptr;
    if (row) {
      cache->MoveInOrder(index, row);
      row->Release();
    }
  }
  return NotifyRowAdded(index, message, serverItem);
}

HRESULT MAPITableContentsTable::AddRowByName(const char* handle, ULONG announceOnly) {
  StoreLock lock(OwnerFolder());
  int index = -1;
  bool lookAgain = true;
  if (Flags() & table_flags::kRowsLoaded) {
    index = FindRowByName(handle);
    if (index >= 0 || !announceOnly) lookAgain = false;
    else Reload();
  } else {
    SetFlags(0, table_flags::kSortDeferred);
    if (FAILED(Reload())) return E_FAIL;
    folder_->ClearTableMarks(folder_marks::kContentsChanged);
  }
  if (lookAgain) {
    index = FindRowByName(handle);
    if (index < 0 && announceOnly) return E_INVALIDARG;
  }
  if (index >= 0) {
    // The row exists: only an announcement, and none when Outlook has read its values.
    if (announceOnly && !CachedRowHasValues(folder_->GetContentsRowCache(), Rows().GetAt(index))) {
      NotifyRowChange(TABLE_ROW_ADDED, index);
      RowsChanged(index);
    }
    return 1;
  }

  // A new message.
  TakeFolderColumnsIfNone();
  HeldRef<IItemObj> item;
  HRESULT answer = folder_->CreateServerChild(handle, item.out());
  if (FAILED(answer)) return answer;
  answer = folder_->FetchItemColumns(item.get(), Columns());
  if (FAILED(answer)) return answer;
  const HRESULT held = folder_->AcquireChildCache(FALSE);
  MAPIDirectory* directory = SUCCEEDED(held) ? folder_->GetChildCacheDirectory() : nullptr;
  const HRESULT resized = directory ? folder_->SyncContentsRowCache(this, TRUE) : E_FAIL;
  IMAPIProp* message = nullptr;
  answer = folder_->CreateMessageForItem(item.get(), directory,
                                         SUCCEEDED(resized) ? folder_->GetContentsRowCache() : nullptr, &message);
  if (SUCCEEDED(answer) && message) {
    answer = folder_->AdjustContentCount(+1, FALSE);
    if (SUCCEEDED(answer)) {
      AddRowInOrder(message, item.get());
      folder_->BroadcastContentCounts();
      folder_->ClearTableMarks(folder_marks::kContentsChanged);
      SetFlags(contents_flags::kContentCountChanged, 0);
    }
    if (directory) directory->Save(0);
  }
  if (message) message->Release();
  if (SUCCEEDED(resized)) folder_->ClearContentsRowCache();
  if (SUCCEEDED(held)) folder_->ReleaseChildCache(FALSE);
  return answer;
}

HRESULT MAPITableContentsTable::DeleteRowByName(const char* handle, ULONG announceOnly) {
  StoreLock lock(OwnerFolder());
  int index = -1;
  if (Flags() & table_flags::kRowsLoaded) {
    index = FindRowByName(handle);
    if (index < 0) {
      if (!announceOnly) return E_INVALIDARG;
      ReloadForDeletion();
      index = FindRowByName(handle);
    }
  } else {
    SetFlags(0, table_flags::kSortDeferred);
    if (FAILED(ReloadForDeletion())) return E_UNEXPECTED;
    folder_->ClearTableMarks(folder_marks::kContentsChanged);
    index = FindRowByName(handle);
  }
  if (index < 0) return E_INVALIDARG;
  if (announceOnly) {
    NotifyRowChange(TABLE_ROW_DELETED, index);
    return 1;
  }
  IMAPIProp* row = Rows().GetAt(index);
  VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
  if (!message) return E_INVALIDARG;
  row->AddRef();
  folder_->AdjustContentCount(-1, TRUE);
  const HRESULT held = folder_->AcquireChildCache(FALSE);
  const HRESULT deleted =
      folder_->DeleteMessageObject(message, SUCCEEDED(held) ? folder_->GetChildCacheDirectory() : nullptr);
  if (SUCCEEDED(deleted)) {
    NotifyRowDeleted(row, 0);
    folder_->BroadcastContentCounts();
    folder_->ClearTableMarks(folder_marks::kContentsChanged);
  }
  if (SUCCEEDED(held)) {
    folder_->ReleaseChildCache(FALSE);
    RowsChanged(index);
  }
  message->Release();
  row->Release();
  return deleted;
}

HRESULT MAPITableContentsTable::ModifyRowByName(const char* handle, ULONG announceOnly) {
  StoreLock lock(OwnerFolder());
  int index = FindRowByName(handle);
  if (index < 0 && announceOnly) {
    Reload();
    index = FindRowByName(handle);
  }
  if (index < 0) return E_INVALIDARG;
  if (announceOnly) {
    NotifyRowChange(TABLE_ROW_MODIFIED, index);
    return 1;
  }
  IMAPIProp* row = Rows().GetAt(index);
  VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
  if (!message) return E_INVALIDARG;
  row->AddRef();
  const HRESULT held = folder_->AcquireChildCache(FALSE);
  IItemObj* item = nullptr;
  HRESULT answer = folder_->RefreshMessageFromServer(
      message, Columns(), SUCCEEDED(held) ? folder_->GetChildCacheDirectory() : nullptr, &item);
  if (SUCCEEDED(held)) folder_->ReleaseChildCache(FALSE);
  if (SUCCEEDED(answer)) {
    answer = NotifyRowModified(row, item);
    folder_->DeleteMessageTempFiles(message);
  }
  if (item) item->Release();
  message->Release();
  row->Release();
  return answer;
}

bool MAPITableContentsTable::IsOwnNote(const LibControlData::RefreshedFolderDesc& note) const {
  return !(note.flags & kNoteHierarchy) && note.serverId == folder_->GetStoreServerId() &&
         SameWideText(note.folderHandle.GetText(), folder_->GetServerHandleTextW());
}

// The notes the pass applies count toward the flood limit: additions and modifications.
// Deletions are cheap to apply one by one, and a kind-5 note is no event of this pass (the
// folder consumes it as a request to reload at the table's next use), so neither counts.
int MAPITableContentsTable::CountQueuedEvents(int from, int end) const {
  CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
  int queued = 0;
  for (int i = from; i < end && i < notes.GetCapacity(); ++i) {
    const LibControlData::RefreshedFolderDesc* note = notes.GetAt(i);
    if (note && IsOwnNote(*note) && (note->kind == kNoteMessageModified || note->kind == kNoteMessageAdded)) ++queued;
  }
  return queued;
}

void MAPITableContentsTable::DropNotesFrom(int from, int end) {
  CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
  for (int i = from; i < end && i < notes.GetCapacity(); ++i) {
    const LibControlData::RefreshedFolderDesc* note = notes.GetAt(i);
    if (note && IsOwnNote(*note)) notes.RemoveAt(i);
  }
}

HRESULT MAPITableContentsTable::ApplyPendingEvents() {
  CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
  // Other threads add notes: the list is read and changed under the process-wide lock, which
  // is never held while an operation runs (those take the store's lock).
  int end = 0;
  {
    LibControlLock lock;
    // Notes queued while the pass runs wait for the next pass.
    end = notes.GetCapacity();
  }
  bool deleted = false;
  for (int i = 0; i < end; ++i) {
    bool flood = false;
    int kind = 0;
    std::string child;
    ULONG announceOnly = 0;
    {
      LibControlLock lock;
      if (i >= notes.GetCapacity()) break;
      const LibControlData::RefreshedFolderDesc* note = notes.GetAt(i);
      if (!note || !IsOwnNote(*note)) continue;
      flood = CountQueuedEvents(i, end) > kMaxQueuedContentsEvents;
      if (!flood) {
        kind = note->kind;
        if (kind != kNoteMessageModified && kind != kNoteMessageAdded && kind != kNoteMessageDeleted) continue;
        // The note leaves the list before its operation runs, which may queue notes itself.
        child = note->childHandle.GetTextOrEmpty();
        announceOnly = note->flags & kNoteAnnounceOnly;
        notes.RemoveAt(i);
        deleted = true;
      }
    }
    if (flood) {
      folder_->RefreshContentsFromScratch();
      LibControlLock lock;
      DropNotesFrom(i, end);
      CompactRefreshedFolderNotes();
      return S_OK;
    }
    HRESULT applied = S_OK;
    if (kind == kNoteMessageAdded) applied = AddRowByName(child.c_str(), announceOnly);
    else if (kind == kNoteMessageDeleted) applied = DeleteRowByName(child.c_str(), announceOnly);
    else applied = ModifyRowByName(child.c_str(), announceOnly);
    if (applied == E_INVALIDARG) {
      // The row or the message is not where the note says: the folder is read again.
      folder_->RefreshContentsFromScratch();
      LibControlLock lock;
      DropNotesFrom(i + 1, end);
      CompactRefreshedFolderNotes();
      return S_OK;
    }
  }
  if (deleted) {
    LibControlLock lock;
    CompactRefreshedFolderNotes();
    return S_OK;
  }
  if (Flags() & contents_flags::kContentCountChanged) {
    SetFlags(0, contents_flags::kContentCountChanged);
    folder_->NotifyContentCountChanged();
  }
  return S_OK;
}
