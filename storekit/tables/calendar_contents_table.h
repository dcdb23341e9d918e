// The contents table of a calendar folder: restricted as every contents table is, it answers
// FindRow by instance key and the calendar search by start time and recurring flag from its rows'
// descriptors and item data without opening their cached objects, takes its row cache back
// from the process-wide folder table cache when its folder was reopened, and reports a
// cancelled load to the calls that move the position.
#pragma once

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
  ~MAPITableContentsCalendarTable() override = default;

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
};
