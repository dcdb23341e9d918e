// The contents table of a calendar folder: the one provider table that honours Restrict. It
// filters its rows by the restriction it is given (a later restriction replaces the earlier
// one; one given with TBL_BATCH is kept and applied before the next read), answers FindRow
// by instance key and the calendar search by start time and recurring flag from its rows'
// descriptors and item data without opening their cached objects, takes its row cache back
// from the process-wide folder table cache when its folder was reopened, and reports a
// cancelled load to the calls that move the position.
#pragma once

#include <memory>

#include "storekit/tables/contents_tables.h"
#include "storekit/tables/table_restriction.h"

// Fourth option word: the calendar table never restores the cached sort order.
inline constexpr ULONG kOptions4CalendarNoCachedOrder = 0x00200000;
// Named properties of appointments the calendar search reads.
inline constexpr ULONG kAppointmentStartTag = 0x820D0040;
inline constexpr ULONG kAppointmentRecurringTag = 0x8223000B;

// The calendar search: AND(start R1 V1, OR(NOT(EXIST recurring), recurring R2 V2)).
struct CalendarSearch {
  ULONG startRelop = 0;
  const SPropValue* startValue = nullptr;
  ULONG recurringRelop = 0;
  const SPropValue* recurringValue = nullptr;
};
// Whether the restriction has that form; the parts are written when it has.
bool IsCalendarSearchRestriction(const SRestriction* restriction, CalendarSearch* search);

class MAPITableContentsCalendarTable : public MAPITableContentsTable {
 public:
  MAPITableContentsCalendarTable(ContentsTableFolder* folder, ULONG flags);

 protected:
  ~MAPITableContentsCalendarTable() override;

  HRESULT RestrictImpl(LPSRestriction restriction, ULONG flags) override;
  HRESULT FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override;
  HRESULT FindRowFast(LPSRestriction restriction, BOOKMARK origin, ULONG flags, int start) override;
  HRESULT LoadRows() override;
  HRESULT Reload() override;
  HRESULT SetColumnsImpl(LPSPropTagArray tags, ULONG flags) override;
  HRESULT QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) override;
  HRESULT SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) override;
  HRESULT QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) override;
  HRESULT GetRowCountImpl(ULONG flags, ULONG* count) override;
  HRESULT FillRows(MAPIDirectory* directory, int* removed) override;
  HRESULT FetchCachedRows(bool* handled, ULONG count, ULONG flags, LPSRowSet* rows) override;
  bool UseCachedOrder() const override;

 private:
  // Applies the kept restriction to the rows (loading them first when they are not loaded).
  HRESULT ApplyRestriction();
  // Keeps only the rows that match the kept restriction, in their order.
  HRESULT FilterRows();
  // A restriction given with TBL_BATCH is applied now; the status is complete again.
  HRESULT ApplyBatchedRestriction();
  // Forgets the kept restriction.
  void ClearKeptRestriction();

  // The restriction in force or waiting (TBL_BATCH), as a tree of nodes.
  std::unique_ptr<MAPIRestrictionData> kept_;
  bool batchPending_ = false;
};
