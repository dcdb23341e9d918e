// The tables that list a folder's children. MAPITableOfFolder binds a table to its folder
// (held for the table's life; its store lock guards every table call). MAPITableOfVNFolder
// adds what the server-backed folder tables share: rows loaded on demand from the folder's
// cache directories, row announcements by index, and an idle routine that applies, on the
// thread that advised the table, the row events queued for the folder.
#pragma once

#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_vn_folder.h"

class MAPIDirectory;

// Idle states in the low four bits of the flag word.
namespace idle_state {
constexpr ULONG kRegistered = 1;
constexpr ULONG kReady = 2;
constexpr ULONG kPassRunning = 3;
constexpr ULONG kStopped = 5;
}  // namespace idle_state

// How the idle routine is registered: priority, interval (hundredths of a second), options.
inline constexpr short kTableIdlePriority = -1;
inline constexpr ULONG kTableIdleInterval = 50;

class MAPITableOfFolder : public MAPITable {
 public:
  MAPITableOfFolder(MAPITableVNFolder* folder, ULONG flags);
  MAPITableVNFolder* Folder() const { return folder_; }

 protected:
  ~MAPITableOfFolder() override;

 private:
  MAPITableVNFolder* folder_;
};

class MAPITableOfVNFolder : public MAPITableOfFolder {
 public:
  MAPITableOfVNFolder(MAPITableVNFolder* folder, ULONG flags);

  // The operations every server-backed folder table supplies.
  // Builds the rows unless they are loaded; E_ABORT when the user cancelled the load.
  virtual HRESULT LoadRows() { return E_NOTIMPL; }
  // By the child's narrow server handle text; with announceOnly an existing row is only
  // announced by index, otherwise the cache and the rows change first.
  virtual HRESULT AddRowByName(const char* handle, ULONG announceOnly);
  virtual HRESULT DeleteRowByName(const char* handle, ULONG announceOnly);
  virtual HRESULT ModifyRowByName(const char* handle, ULONG announceOnly);
  // The idle pass (the routine's state machine).
  virtual HRESULT OnIdle();
  virtual HRESULT FillRows(MAPIDirectory* directory, int* removed);
  // Applies the row events queued for the folder.
  virtual HRESULT ApplyPendingEvents() { return S_OK; }
  virtual int NeedsLoad() { return 1; }

  // Announces the row at the index: TABLE_ROW_ADDED (3), TABLE_ROW_DELETED (4, the row is
  // removed) or TABLE_ROW_MODIFIED (5).
  HRESULT NotifyRowChange(ULONG tableEvent, int index);

  ULONG IdleState() const { return Flags() & table_flags::kIdleStateMask; }
  // Whether the idle routine runs (from an Advise to the next Unadvise).
  bool HasIdleRoutine() const { return idleAdvised_; }

 protected:
  ~MAPITableOfVNFolder() override;

  HRESULT AdviseImpl(ULONG eventMask, LPMAPIADVISESINK sink, ULONG* connection) override;
  HRESULT UnadviseImpl(ULONG connection) override;
  HRESULT SetColumnsImpl(LPSPropTagArray tags, ULONG flags) override;
  HRESULT GetRowCountImpl(ULONG flags, ULONG* count) override;
  HRESULT SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) override;
  HRESULT QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) override;
  HRESULT QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  HRESULT FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;

  // Load on demand before a table call: the folder's notes, then LoadRows when needed.
  // S_OK to go on; E_ABORT (cancelled) or E_FAIL otherwise.
  HRESULT LoadOnDemand();
  void SetIdleState(ULONG state) { SetFlags(state, table_flags::kIdleStateMask); }

 private:
  static BOOL STDAPICALLTYPE IdleCallback(LPVOID table);
  void RemoveIdleRoutine();

  FTG idleRoutine_ = FTG_NULL;  // registered at the first Advise, deregistered by the destructor
  bool idleAdvised_ = false;     // enabled by Advise, disabled by Unadvise
};
