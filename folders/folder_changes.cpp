// Change propagation: the broadcast to every open object of the same server folder, the
// notices to its open tables through short-lived tables of the same key, the process-wide
// refreshed-folder notes that tables consume on their next read, and the folder load
// notices to the desktop client's window.
#include "folders/folder_changes.h"

#include <cstring>
#include <vector>

#include "folders/collected_folders.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "folders/folder_tables_store.h"
#include "messages/message_object.h"
#include "messages/message_table_notices.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/hierarchy_tables.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "store/open_object_list.h"

namespace {

// The notice code and the client setting bit for a set of notice flags, first match wins.
struct ClientNoticeChoice {
  ULONG flagMask;
  ULONG code;
  ULONG settingBit;
};
constexpr ClientNoticeChoice kClientNoticeChoices[] = {
    {0x30F, 0x2001, 0x10000},
    {0x1000, 0x2002, 0x20000},
    {0x60, 0x2004, 0x40000},
    {0x80, 0x2008, 0x80000},
};
constexpr ULONG kNoticeLowBits = 0xFFFF;
constexpr int kNoticeFlagsShift = 16;
constexpr int kNoticeTypeCodeShift = 24;
constexpr ULONG kNoticeObjectIdMask = 0xFFFFFF;

// A 32-bit message parameter widened with its sign.
WPARAM SignedWParam(ULONG value) { return static_cast<WPARAM>(static_cast<LONG_PTR>(static_cast<LONG>(value))); }
LPARAM SignedLParam(ULONG value) { return static_cast<LPARAM>(static_cast<LONG>(value)); }

bool FolderRecordChannelOpen() { return (GlobalOptions.FolderRecordState & kFolderRecordsHeld) != 0; }

bool SameHandleText(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

bool IsNoteKind(int kind) { return kind >= folder_note::kHierarchyChanged && kind <= kNoteItemRemoved; }
bool IsChildNoteKind(int kind) {
  return kind != folder_note::kHierarchyChanged && kind != folder_note::kContentsChanged && IsNoteKind(kind);
}

// Releases a table at the end of a scope.
class HeldTable {
 public:
  explicit HeldTable(MAPITable* table) : table_(table) {}
  ~HeldTable() {
    if (table_) table_->Release();
  }
  HeldTable(const HeldTable&) = delete;
  HeldTable& operator=(const HeldTable&) = delete;
  MAPITable* get() const { return table_; }

 private:
  MAPITable* table_;
};

// The notices a folder sends unless it was made with others: straight to its tables.
class TablesOfFolder final : public FolderTableNotices {
 public:
  void NoteRefreshed(VNMAPIFolder& folder, ULONG kind) override {
    folder.AddRefreshedFolderNote(static_cast<int>(kind), nullptr, nullptr, 0);
    folder.NotifyTables(static_cast<int>(kind), nullptr, 0);
  }
  void ReloadTables(VNMAPIFolder& folder, ULONG kind) override { folder.NotifyTables(static_cast<int>(kind), nullptr, 0); }
  // A deleted row leaves every open object of the folder; a changed row is announced at the
  // tables' next idle pass (the message's cache entry is fresh already, so only an
  // announcement); a refresh reloads the contents tables.
  void MessageNotice(VNMAPIFolder& folder, VNMAPIMessage* message, int kind) override {
    IMAPIProp* row = message ? static_cast<IMessage*>(message) : nullptr;
    switch (kind) {
      case kTableNoticeRowDeleted:
        folder.BroadcastChange(folder_change::kContentsRowDeleted, row, nullptr, nullptr);
        break;
      case kTableNoticeRowChanged:
        folder.NotifyTables(kNoteItemChanged, row, kNoteAnnounceOnly);
        break;
      case kTableNoticeRefresh:
        folder.NotifyTables(folder_note::kContentsChanged, nullptr, kBroadcastNoticeFlag);
        break;
      default:
        break;
    }
  }
};

}  // namespace

FolderTableNotices& FolderTableNotices::OfTables() {
  static TablesOfFolder tables;
  return tables;
}

// ---- Broadcast ----------------------------------------------------------------------------

void VNMAPIFolder::CopySubfolderCountsTo(VNMAPIFolder& other) {
  other.itemData_.SetSubfolderCount(itemData_.GetSubfolderCount());
  other.itemData_.SetHasSubfolders(itemData_.GetHasSubfolders());
}

void VNMAPIFolder::CopyContentCountsTo(VNMAPIFolder& other) {
  other.itemData_.SetContentCount(itemData_.GetContentCount());
  other.itemData_.SetUnreadCount(itemData_.GetUnreadCount());
  other.itemData_.SetAssocContentCount(itemData_.GetAssocContentCount());
}

void VNMAPIFolder::BroadcastChange(ULONG flags, IMAPIProp* object, const WCHAR* newName, IItemObj* source) {
  using namespace folder_change;
  const CollectedFolders collected(this);
  bool rowEventSent = false;
  for (VNMAPIFolder* other : collected.Folders()) {
    if (flags & kSubfolderCounts) {
      other->AddTableMarks(folder_marks::kSubfoldersChanged);
      if (other != this) CopySubfolderCountsTo(*other);
    }
    if (flags & kContentCounts) {
      other->AddTableMarks(folder_marks::kContentsChanged);
      if (other != this) CopyContentCountsTo(*other);
    }
    if (flags & kDisplayName) {
      other->descriptor_.SetDisplayName(newName ? std::u16string(newName) : std::u16string());
      other->nameA_.clear();
    }
    if (!(flags & kContentsRowEvents)) continue;
    const HeldTable table(TakeContentsTable());
    if (table.get() && !rowEventSent) {
      // One table gets the row event; every object of the folder lists the same rows.
      if (flags & kContentsRowAdded) table.get()->NotifyRowAdded(-1, object, source);
      else if (flags & kContentsRowDeleted) table.get()->NotifyRowDeleted(object, 0);
      else table.get()->NotifyRowModified(object, source);
      rowEventSent = true;
    } else {
      other->AddTableMarks(folder_marks::kContentsChanged);
    }
  }

  if (!rowEventSent) {
    if (flags & kSubfolderRowGone) {
      NotifyTables(kNoteFolderRemoved, object, 0);
    } else if (flags & kContentsRowDeleted) {
      NotifyTables(kNoteItemRemoved, object, 0);
    } else if (flags & kSubfolderAdded) {
      NotifyTables(kNoteFolderAdded, object, 0);
      if (FolderRecordChannelOpen()) AddPostedItemRecord();
    } else if (flags & kContentsRowAdded) {
      NotifyTables(kNoteItemAdded, object, 0);
    }
  }
  if (flags & kReloadContents) NotifyTables(folder_note::kContentsChanged, nullptr, kBroadcastNoticeFlag);
  if (flags & kReloadHierarchy) NotifyTables(folder_note::kHierarchyChanged, nullptr, kBroadcastNoticeFlag);
}

HRESULT VNMAPIFolder::BroadcastChange(ULONG flags) {
  BroadcastChange(flags, nullptr, nullptr, nullptr);
  return S_OK;
}

void VNMAPIFolder::BroadcastContentCounts() { BroadcastChange(folder_change::kContentCounts, nullptr, nullptr, nullptr); }

void VNMAPIFolder::CopyFolderDataFrom(MAPITableVNFolder* other) {
  auto* source = dynamic_cast<VNMAPIFolder*>(other);
  if (!source || source == this) return;
  source->CopySubfolderCountsTo(*this);
  source->CopyContentCountsTo(*this);
}

// ---- Table notices --------------------------------------------------------------------------

void VNMAPIFolder::NotifyTables(int kind, IMAPIProp* object, ULONG flag) {
  using namespace folder_note;
  if (kind == kNoteItemChanged || kind == kNoteItemAdded || kind == kNoteItemRemoved) {
    // The contents tables apply these on their next idle pass.
    AddRefreshedFolderNote(kind, object, nullptr, flag);
    return;
  }
  if (!IsNoteKind(kind)) return;
  // A notice sent through a table of the same key reaches every open table of that kind.
  if (kind == kContentsChanged) {
    MAPITableContentsTable* table = new (std::nothrow) MAPITableContentsTable(this, kNoticeOnlyTable);
    if (!table) return;
    table->NotifyReload(0);
    table->Release();
    return;
  }
  MAPITableHierarchyTable* table = new (std::nothrow) MAPITableHierarchyTable(this, kNoticeOnlyTable);
  if (!table) return;
  switch (kind) {
    case kHierarchyChanged:
      table->NotifyReload(0);
      break;
    case kNoteFolderAdded:
      AddRefreshedFolderNote(kind, object, nullptr, flag);
      table->NotifyReload(0);
      break;
    case kNoteFolderRemoved:
      // The rows come from the cache alone: a load from the server here would sync away the
      // children a deletion in progress still holds.
      if (table->Reload() == S_OK) {
        if (object) table->NotifyRowDeleted(object, 0);
      } else {
        table->NotifyReload(0);
      }
      break;
    default:
      break;
  }
  table->Release();
}

// ---- Refreshed-folder notes -----------------------------------------------------------------

void VNMAPIFolder::AddRefreshedFolderNote(int kind, IUnknown* object, const char* childHandle, ULONG flag) {
  if (!IsNoteKind(kind)) return;
  auto* note = new (std::nothrow) LibControlData::RefreshedFolderDesc;
  if (!note) return;
  note->kind = kind;
  note->serverId = GetStoreServerId();
  note->flags = kind < folder_note::kContentsChanged ? kNoteHierarchy : 0;
  // A copy of its own: workers add notes while the folder's tables read its handle text.
  note->folderHandle.AssignAnsi(GetServerHandleText());
  if (IsChildNoteKind(kind)) {
    if (childHandle) {
      note->childHandle.Assign(childHandle);
    } else if (VNMAPICommon* child = object ? GetProviderObject(object) : nullptr) {
      note->childHandle.Assign(child->GetServerHandle() ? child->GetServerHandle() : "");
      note->flags |= flag & kNoteAnnounceOnly;
      child->Release();
    }
  }
  // Worker threads (uploads, searches) broadcast too: the list changes under the lock.
  LibControlLock lock;
  if (FAILED(GetLibControlData().refreshedFolderNotes.Add(note))) delete note;
}

HRESULT VNMAPIFolder::AddRefreshedFolderNote(const char* childHandle, ULONG value, int kind) {
  if (!IsNoteKind(kind)) return E_INVALIDARG;
  AddRefreshedFolderNote(kind, nullptr, childHandle, value);
  return S_OK;
}

HRESULT VNMAPIFolder::ApplyRefreshedFolderNotes(MAPITable* table) {
  if (!table) return E_INVALIDARG;
  const bool hierarchy = table->IsHierarchyTable();
  const ULONG staleMark = hierarchy ? folder_marks::kSubfoldersChanged : folder_marks::kContentsChanged;
  const bool rowsLoaded = (table->Flags() & table_flags::kRowsLoaded) != 0;
  if (rowsLoaded && table->Position().index == 0) {
    const LONG known = hierarchy ? itemData_.GetSubfolderCount() : itemData_.GetContentCount();
    if (table->RowsAsTheyStand().GetCount() != known) AddTableMarks(staleMark);
  }
  const WCHAR* handle = GetServerHandleTextW();
  if (!handle || !*handle) return S_OK;

  const ULONG serverId = GetStoreServerId();
  const int consumed = hierarchy ? folder_note::kHierarchyChanged : folder_note::kContentsChanged;
  const ULONG hierarchyBit = hierarchy ? kNoteHierarchy : 0;
  bool deleted = false;
  {
    LibControlLock lock;
    CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
    for (int i = 0; i < notes.GetCapacity(); ++i) {
      const LibControlData::RefreshedFolderDesc* note = notes.GetAt(i);
      // Notes of the other kinds wait for the tables' own idle pass.
      if (!note || (note->flags & kNoteHierarchy) != hierarchyBit || note->serverId != serverId ||
          note->kind != consumed || !SameHandleText(note->folderHandle.GetText(), handle))
        continue;
      if (hierarchy) {
        itemData_.SetSubfolderCount(-1);
        itemData_.SetHasSubfolders(1);
      } else {
        itemData_.SetContentCount(-1);
        itemData_.SetUnreadCount(-1);
        itemData_.SetAssocContentCount(-1);
        DropContentsRowCache();
      }
      notes.RemoveAt(i);
      deleted = true;
    }
    if (deleted) CompactRefreshedFolderNotes();
  }
  const LONG known = hierarchy ? itemData_.GetSubfolderCount() : itemData_.GetContentCount();
  if (rowsLoaded && known == -1) {
    ClearTableMarks(staleMark);
    table->SetFlags(table_flags::kSortDeferred, table_flags::kRowsLoaded);
  }
  return S_OK;
}

void VNMAPIFolder::DiscardRefreshedFolderNotes(MAPITable* table) {
  if (!table) return;
  const bool hierarchy = table->IsHierarchyTable();
  const ULONG hierarchyBit = hierarchy ? kNoteHierarchy : 0;
  const WCHAR* handle = GetServerHandleTextW();
  const ULONG serverId = GetStoreServerId();
  ClearTableMarks(hierarchy ? folder_marks::kSubfoldersChanged : folder_marks::kContentsChanged);
  LibControlLock lock;
  CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
  bool deleted = false;
  for (int i = 0; i < notes.GetCapacity(); ++i) {
    const LibControlData::RefreshedFolderDesc* note = notes.GetAt(i);
    if (!note || (note->flags & kNoteHierarchy) != hierarchyBit || note->serverId != serverId ||
        !SameHandleText(note->folderHandle.GetText(), handle))
      continue;
    notes.RemoveAt(i);
    deleted = true;
  }
  if (deleted) CompactRefreshedFolderNotes();
}

// ---- The desktop client's window --------------------------------------------------------------

HRESULT VNMAPIFolder::PostClientWindowNotify(ULONG flags, LONG value) {
  const ClientNoticeChoice* choice = nullptr;
  for (const ClientNoticeChoice& candidate : kClientNoticeChoices) {
    if (flags & candidate.flagMask) {
      choice = &candidate;
      break;
    }
  }
  FolderTablesStore* server = GetFolderTablesStore(store_);
  HWND window = choice && server ? server->GetClientNotifyWindow(choice->settingBit) : nullptr;
  if (!window) return E_NOTIMPL;
  const ULONG notice = ((flags & kNoticeLowBits) << kNoticeFlagsShift) | choice->code;
  const ULONG object = (GetServerTypeCode() << kNoticeTypeCodeShift) | (GetServerObjectId() & kNoticeObjectIdMask);
  PostMessageW(window, kClientFolderNotice, SignedWParam(notice), SignedLParam(object));
  PostMessageW(window, kClientFolderNoticeStore, SignedWParam(static_cast<ULONG>(value)),
               SignedLParam(GetStoreServerId()));
  return S_OK;
}
