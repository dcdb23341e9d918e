// Folder tables: the binding to the folder, load on demand, SetColumns with the folder's
// notices and kept columns, row announcements by index and the idle routine.
#include "storekit/tables/folder_tables.h"

#include "storekit/tables/table_notifications.h"
#include "storekit/tables/table_row_cache.h"
#include "support/interface_refs.h"

MAPITableVNFolder* GetTableFolder(IUnknown* object) {
  if (!object) return nullptr;
  void* folder = nullptr;
  if (FAILED(object->QueryInterface(IID_TableFolderObject, &folder))) return nullptr;
  return static_cast<MAPITableVNFolder*>(folder);
}

// ---- MAPITableOfFolder ---------------------------------------------------------------

// The base holds the folder as the table's owner until the table goes. The caller's open
// flags are no state of the table: kept in its flag word they would read as an idle state
// (MAPI_DEFERRED_ERRORS), a loaded mark (MAPI_ASSOCIATED) or a table status (MAPI_UNICODE).
MAPITableOfFolder::MAPITableOfFolder(MAPITableVNFolder* folder, ULONG)
    : MAPITable(folder ? folder->GetSupportForTables() : nullptr, 0), folder_(folder) {
  SetOwnerFolder(folder_);
}

MAPITableOfFolder::~MAPITableOfFolder() = default;

// ---- MAPITableOfVNFolder -------------------------------------------------------------

MAPITableOfVNFolder::MAPITableOfVNFolder(MAPITableVNFolder* folder, ULONG flags) : MAPITableOfFolder(folder, flags) {
  SetFlags(table_flags::kWantsIdleRoutine, 0);
}

MAPITableOfVNFolder::~MAPITableOfVNFolder() { RemoveIdleRoutine(); }

HRESULT MAPITableOfVNFolder::AddRowByName(const char*, ULONG) { return E_NOTIMPL; }
HRESULT MAPITableOfVNFolder::DeleteRowByName(const char*, ULONG) { return E_NOTIMPL; }
HRESULT MAPITableOfVNFolder::ModifyRowByName(const char*, ULONG) { return E_NOTIMPL; }
HRESULT MAPITableOfVNFolder::FillRows(MAPIDirectory*, int*) { return E_NOTIMPL; }

// The routine stays registered, disabled between Unadvise and the next Advise, until the
// table goes: only the destructor deregisters it, and deregistration waits for a call the
// idle pass has begun on another thread. Unadvise, which runs in the store's lock, cannot
// wait for a call that may be waiting for that lock.
void MAPITableOfVNFolder::RemoveIdleRoutine() {
  if (idleRoutine_ == FTG_NULL) return;
  DeregisterIdleRoutine(idleRoutine_);
  idleRoutine_ = FTG_NULL;
  idleAdvised_ = false;
  MAPIDeinitIdle();
}

HRESULT MAPITableOfVNFolder::AdviseImpl(ULONG eventMask, LPMAPIADVISESINK sink, ULONG* connection) {
  if (!idleAdvised_ && (Flags() & table_flags::kWantsIdleRoutine)) {
    if (idleRoutine_ != FTG_NULL) {
      EnableIdleRoutine(idleRoutine_, TRUE);
    } else if (MAPIInitIdle(nullptr) == 0) {
      idleRoutine_ = FtgRegisterIdleRoutine(&IdleCallback, this, kTableIdlePriority, kTableIdleInterval, FIROINTERVAL);
      if (idleRoutine_ == FTG_NULL) MAPIDeinitIdle();
    }
    if (idleRoutine_ != FTG_NULL) {
      idleAdvised_ = true;
      SetIdleState(idle_state::kRegistered);
    }
  }
  // Without a routine the table still subscribes; its rows then follow only its own loads.
  return MAPITable::AdviseImpl(eventMask, sink, connection);
}

HRESULT MAPITableOfVNFolder::UnadviseImpl(ULONG connection) {
  if (idleAdvised_) {
    EnableIdleRoutine(idleRoutine_, FALSE);
    idleAdvised_ = false;
  }
  return MAPITable::UnadviseImpl(connection);
}

BOOL STDAPICALLTYPE MAPITableOfVNFolder::IdleCallback(LPVOID parameter) {
  auto* table = static_cast<MAPITableOfVNFolder*>(parameter);
  // No reference when the last one went on another thread: the table is being destroyed,
  // and its destructor waits in DeregisterIdleRoutine until this call has left.
  if (table->AddReference() == 0) return 0;
  table->OnIdle();
  table->ReleaseReference();
  return 0;
}

HRESULT MAPITableOfVNFolder::OnIdle() {
  if (IdleState() == idle_state::kRegistered) SetIdleState(idle_state::kReady);
  if (IdleState() == idle_state::kReady) {
    if (!Folder() || Folder()->IsClosed()) {
      SetIdleState(idle_state::kStopped);
    } else {
      SetIdleState(idle_state::kPassRunning);
      ApplyPendingEvents();
      SetIdleState(idle_state::kReady);
    }
  }
  // A closed folder has nothing more to apply: the routine stays registered, disabled,
  // until Unadvise.
  if (IdleState() == idle_state::kStopped && idleRoutine_ != FTG_NULL) EnableIdleRoutine(idleRoutine_, FALSE);
  return S_OK;
}

HRESULT MAPITableOfVNFolder::LoadOnDemand() {
  if (Folder()) Folder()->ApplyRefreshedFolderNotes(this);
  if (!NeedsLoad()) return S_OK;
  const HRESULT loaded = LoadRows();
  if (SUCCEEDED(loaded)) return S_OK;
  return loaded == E_ABORT ? E_ABORT : E_FAIL;
}

HRESULT MAPITableOfVNFolder::GetRowCountImpl(ULONG flags, ULONG* count) {
  const HRESULT loaded = LoadOnDemand();
  if (FAILED(loaded)) {
    *count = 0;
    return loaded;
  }
  const HRESULT answer = MAPITable::GetRowCountImpl(flags, count);
  SetFlags(0, table_flags::kFreshLoad);
  return answer;
}

HRESULT MAPITableOfVNFolder::SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  if (origin == BOOKMARK_BEGINNING && rowCount == 0) Position().index = 0;
  const HRESULT loaded = LoadOnDemand();
  if (FAILED(loaded)) {
    if (rowsSought) *rowsSought = 0;
    return loaded;
  }
  const HRESULT answer = MAPITable::SeekRowImpl(origin, rowCount, rowsSought);
  SetFlags(0, table_flags::kFreshLoad);
  return answer;
}

HRESULT MAPITableOfVNFolder::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  *rows = nullptr;
  const HRESULT loaded = LoadOnDemand();
  if (FAILED(loaded)) return loaded;
  const HRESULT answer = MAPITable::QueryRowsImpl(rowCount, flags, rows);
  SetFlags(0, table_flags::kFreshLoad);
  return answer;
}

HRESULT MAPITableOfVNFolder::QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) {
  const HRESULT loaded = LoadOnDemand();
  if (FAILED(loaded)) {
    *row = *numerator = 0;
    *denominator = 1;
    return loaded;
  }
  const HRESULT answer = MAPITable::QueryPositionImpl(row, numerator, denominator);
  SetFlags(0, table_flags::kFreshLoad);
  return answer;
}

HRESULT MAPITableOfVNFolder::FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  const HRESULT loaded = LoadOnDemand();
  if (FAILED(loaded)) return loaded;
  const HRESULT answer = MAPITable::FindRowImpl(restriction, origin, flags);
  SetFlags(0, table_flags::kFreshLoad);
  return answer;
}

HRESULT MAPITableOfVNFolder::SetColumnsImpl(LPSPropTagArray tags, ULONG flags) {
  MAPITableVNFolder* folder = Folder();
  const bool hierarchy = IsHierarchyTable();
  folder->PostClientWindowNotify(hierarchy ? client_notify::kHierarchyColumns : client_notify::kContentsColumns,
                                 static_cast<LONG>(Flags()));
  const SPropTagArray* current = Columns();
  const LONG difference = (current && tags && tags->cValues > 0)
                              ? static_cast<LONG>(tags->cValues) - static_cast<LONG>(current->cValues)
                              : 0;
  MAPITable::SetColumnsImpl(tags, flags);
  folder->SetTableColumns(Columns(), this);
  MAPITableRowCache* cache = folder->GetContentsRowCache();
  if (difference != 0 && cache) {
    // The kept rows have the old columns: make room for the same rows with the new ones.
    cache->FreeRows(true);
    if (Rows().GetCount() > 0) cache->EnsureCapacity(Rows().GetCount(), Columns());
  }
  bool markedInOrder = false;
  if ((folder->GetTableMarks() & folder_marks::kContentsChanged) && !cache) {
    SetFlags(table_flags::kRowsInSortOrder, 0);
    markedInOrder = true;
  }
  HRESULT answer = S_OK;
  LONG rowCount = 0;
  const HRESULT loaded = LoadRows();
  if (FAILED(loaded)) {
    answer = loaded == E_ABORT ? E_ABORT : E_FAIL;
    rowCount = -1;
  } else {
    rowCount = Rows().GetCount();
    if (Flags() & table_flags::kFreshLoad) SetFlags(0, table_flags::kFreshLoad);
    else if (markedInOrder) SetFlags(table_flags::kSortDeferred, table_flags::kRowsInSortOrder);
  }
  folder->PostClientWindowNotify(hierarchy ? client_notify::kHierarchyColumnsDone : client_notify::kContentsColumnsDone,
                                 rowCount);
  return answer;
}

HRESULT MAPITableOfVNFolder::NotifyRowChange(ULONG tableEvent, int index) {
  if (tableEvent != TABLE_ROW_DELETED && !Columns()) return E_UNEXPECTED;
  IMAPIProp* row = index >= 0 && index < Rows().GetCount() ? Rows().GetAt(index) : nullptr;
  if (!row) return E_INVALIDARG;
  row->AddRef();
  HeldRef<IMAPIProp> held(row);
  NOTIFICATION notification = MakeTableNotification(tableEvent);
  TABLE_NOTIFICATION& table = notification.info.tab;
  SPropValue key{};
  if (GetRowInstanceKey(row, &key) == S_OK) table.propIndex = InstanceKeyValue(key.Value.bin);
  if (index > 0) {
    SPropValue prior{};
    if (GetRowInstanceKey(Rows().GetAt(index - 1), &prior) == S_OK) table.propPrior = InstanceKeyValue(prior.Value.bin);
  }
  if (tableEvent == TABLE_ROW_DELETED) {
    table.propPrior.ulPropTag = PR_NULL;
    RemoveRowAt(index, row);
  } else {
    BeforeRowRead(row, 0, 1);
    const HRESULT read = ReadRowColumns(row, nullptr, -1, &table.row);
    if (SUCCEEDED(read)) StampInstanceKey(table.row, table.propIndex.Value.bin);
    AfterRowRead(row, 0, 1);
    if (FAILED(read)) {
      FreeBuffer(table.row.lpProps);
      return read;
    }
  }
  const HRESULT sent = SendNotifications(1, &notification);
  FreeBuffer(table.row.lpProps);
  return sent;
}
