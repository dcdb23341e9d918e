// The calendar contents table: the fast FindRow forms, the cancelled-load answers and the
// parked row cache.
#include "storekit/tables/calendar_contents_table.h"

#include <cstring>

#include "storekit/tables/contents_table_folder.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/table_row_cache.h"
#include "state/global_options.h"

namespace {

// Also requires a value pointer, so callers may dereference lpProp after a true answer.
bool IsPropertyOn(const SRestriction& r, ULONG tag) {
  return r.rt == RES_PROPERTY && r.res.resProperty.ulPropTag == tag && r.res.resProperty.lpProp;
}

bool IsInstanceKeySearch(const SRestriction* r) {
  return r && IsPropertyOn(*r, PR_INSTANCE_KEY) && r->res.resProperty.relop == RELOP_EQ;
}

}  // namespace

// Matches the shape by position: the start condition must come first in the AND, and the NOT
// branch first in the OR. The same search with its parts swapped is not recognised.
bool IsCalendarSearchRestriction(const SRestriction* r, CalendarSearch* search) {
  if (!r || r->rt != RES_AND || r->res.resAnd.cRes != 2 || !r->res.resAnd.lpRes) return false;
  const SRestriction& start = r->res.resAnd.lpRes[0];
  const SRestriction& either = r->res.resAnd.lpRes[1];
  if (!IsPropertyOn(start, kAppointmentStartTag)) return false;
  if (either.rt != RES_OR || either.res.resOr.cRes != 2 || !either.res.resOr.lpRes) return false;
  const SRestriction& absent = either.res.resOr.lpRes[0];
  const SRestriction& recurring = either.res.resOr.lpRes[1];
  if (absent.rt != RES_NOT || !absent.res.resNot.lpRes || absent.res.resNot.lpRes->rt != RES_EXIST ||
      absent.res.resNot.lpRes->res.resExist.ulPropTag != kAppointmentRecurringTag)
    return false;
  if (!IsPropertyOn(recurring, kAppointmentRecurringTag)) return false;
  // The values are borrowed from the restriction and stay valid only as long as it does. A null
  // search just tests the form.
  if (search) {
    search->startRelop = start.res.resProperty.relop;
    search->startValue = start.res.resProperty.lpProp;
    search->recurringRelop = recurring.res.resProperty.relop;
    search->recurringValue = recurring.res.resProperty.lpProp;
  }
  return true;
}

MAPITableContentsCalendarTable::MAPITableContentsCalendarTable(ContentsTableFolder* folder, ULONG flags)
    : MAPITableContentsTable(folder, flags) {}

bool MAPITableContentsCalendarTable::UseCachedOrder() const {
  return !(CurrentOptions()->OptionWord4 & kOptions4CalendarNoCachedOrder);
}


// Scans the rows from a start index. E_NOTIMPL means the restriction has neither supported form,
// which differs from MAPI_E_NOT_FOUND for a supported search without a match.
HRESULT MAPITableContentsCalendarTable::FindRowFast(LPSRestriction restriction, BOOKMARK, ULONG flags, int start) {
  CalendarSearch search;
  const bool byKey = IsInstanceKeySearch(restriction);
  if (!byKey && !IsCalendarSearchRestriction(restriction, &search)) return E_NOTIMPL;
  const bool backward = (flags & DIR_BACKWARD) != 0;
  const int count = Rows().GetCount();
  if (!backward && start >= count) return MAPI_E_NOT_FOUND;
  const int step = backward ? -1 : 1;
  // A forward search includes the start row and a backward one begins before it: with 10 rows and
  // start 5, forward visits 5 to 9 and backward 4 to 0. Backward from 0 visits nothing.
  for (int i = backward ? start - 1 : start; i >= 0 && i < count; i += step) {
    IMAPIProp* row = Rows().GetAt(i);
    if (!row) return E_FAIL;
    bool found = false;
    if (byKey) {
      VNMAPICommon* object = GetProviderObject(row);
      const SBinary& key = restriction->res.resProperty.lpProp->Value.bin;
      // A row without a provider object counts as no match, while a null row above ends the whole
      // search.
      found = object && object->CompareInstanceKey(key.lpb, key.cb) == 0;
      if (object) object->Release();
    } else {
      // Two entries are needed because the compares read the start time from entry 0 and the
      // recurring flag from entry 1; the two fetches must keep that order.
      MAPIPropValues values(2);
      if (!values.Values()) return E_OUTOFMEMORY;
      found = MAPIRowPropProvider::GetComputedProp(row, kAppointmentStartTag, values) == S_OK &&
              FPropCompareProp(values.Values(), search.startRelop, const_cast<LPSPropValue>(search.startValue));
      // When the flag cannot be read, found stays true, which is how the NOT(EXIST) branch is met.
      // A row with a matching start and no flag is a hit; with a flag, the second comparison
      // decides.
      if (found && MAPIRowPropProvider::GetComputedProp(row, kAppointmentRecurringTag, values) == S_OK)
        found = FPropCompareProp(&values.Values()[1], search.recurringRelop,
                                 const_cast<LPSPropValue>(search.recurringValue));
    }
    if (found) {
      // The position moves only on a hit, so a failed search leaves it where it was.
      Position().index = i;
      Position().Remember(Rows());
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT MAPITableContentsCalendarTable::LoadRows() {
  // Marks the sort as deferred before the base class loads, but only when there is an order with
  // at least one sort key.
  if (!(Flags() & table_flags::kSortDeferred) && SortOrder().Held() && SortOrder().Held()->cSorts > 0)
    SetFlags(table_flags::kSortDeferred, 0);
  return MAPITableContentsTable::LoadRows();
}

HRESULT MAPITableContentsCalendarTable::Reload() {
  // No sort while the rows are rebuilt; the order is put back afterwards.
  LPSSortOrderSet order = nullptr;
  const bool hadOrder = SortOrder().Held() != nullptr;
  // The copy is made before the order is cleared, so running out of memory here leaves the table
  // unchanged.
  if (hadOrder && FAILED(SortOrder().CopyOut(&order))) return E_OUTOFMEMORY;
  SortOrder().Set(nullptr);
  const HRESULT reloaded = MAPITableContentsTable::Reload();
  // Put back even when the reload failed, so a failure does not cost the table its order.
  if (hadOrder) SortOrder().Set(order);
  MAPIFreeBuffer(order);
  return reloaded;
}

HRESULT MAPITableContentsCalendarTable::SetColumnsImpl(LPSPropTagArray tags, ULONG flags) {
  // In SetFlags the first argument names bits to set and the second bits to clear. The mark is
  // dropped before the base call and stays dropped if that call fails.
  SetFlags(0, table_flags::kRowsInSortOrder);
  return MAPITableContentsTable::SetColumnsImpl(tags, flags);
}

HRESULT MAPITableContentsCalendarTable::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  TakeFolderColumnsIfNone();
  return MAPITableContentsTable::QueryRowsImpl(rowCount, flags, rows);
}

HRESULT MAPITableContentsCalendarTable::SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  // The mark is tested but not cleared, so repeated calls keep answering with the cancel until
  // something else resets it.
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  return MAPITableContentsTable::SeekRowImpl(origin, rowCount, rowsSought);
}

HRESULT MAPITableContentsCalendarTable::QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) {
  // On a cancel the three outputs are left unwritten, whereas GetRowCountImpl zeroes its count
  // first.
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  return MAPITableContentsTable::QueryPositionImpl(row, numerator, denominator);
}

HRESULT MAPITableContentsCalendarTable::GetRowCountImpl(ULONG flags, ULONG* count) {
  *count = 0;
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  // Has to run before the kRestricted test below, so that a restriction still waiting is reflected
  // in the count.
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  ContentsTableFolder* folder = ContentsFolder();
  folder->ApplyRefreshedFolderNotes(this);
  // -1 means the folder has no known count; the general folder table then answers, bypassing the
  // contents table's own version.
  if (folder->GetKnownItemCount() == -1) return MAPITableOfVNFolder::GetRowCountImpl(flags, count);
  if (folder->GetTableMarks() & folder_marks::kContentsChanged) {
    // Cleared before the reload, so that a change marked while the rows are rebuilt survives for
    // the next call.
    folder->ClearTableMarks(folder_marks::kContentsChanged);
    Reload();
  }
  if (Flags() & contents_flags::kRestricted) {
    // The restricted rows are fewer than the folder holds; the folder's count stays.
    if (!(Flags() & table_flags::kRowsLoaded)) return MAPITableOfVNFolder::GetRowCountImpl(flags, count);
    *count = static_cast<ULONG>(Rows().GetCount());
    return S_OK;
  }
  return AnswerKnownCount(count);
}

HRESULT MAPITableContentsCalendarTable::FillRows(MAPIDirectory* directory, int* removed) {
  MAPITableRowCache* cache = ContentsFolder()->GetContentsRowCache();
  // Parked rows are fetched only when the folder's cache is absent or empty, so rows already there
  // are not replaced, and before the base fill so that it can find them.
  if (!cache || !cache->RowSet() || cache->RowSet()->cRows == 0) ContentsFolder()->RestoreParkedRows();
  return MAPITableContentsTable::FillRows(directory, removed);
}

// While handled is false, an error only says that this path cannot serve the read; once it is
// true, the result is the answer to the read itself.
HRESULT MAPITableContentsCalendarTable::FetchCachedRows(bool* handled, ULONG count, ULONG flags, LPSRowSet* rows) {
  *handled = false;
  *rows = nullptr;
  MAPITableRowCache* cache = ContentsFolder()->GetContentsRowCache();
  if (!cache || !ContentsFolder()->GetChildCacheDirectory() || cache->SlotList().GetCount() == 0) return E_UNEXPECTED;
  // Restricted rows are fewer than the cache's: the rows are read the plain way.
  if (IsRestricted()) return E_UNEXPECTED;
  const HRESULT prepared = PrepareCachedRead(cache);
  // E_FAIL from the preparation leaves handled false, while any other failure is returned as
  // final.
  if (prepared == E_FAIL) return prepared;
  *handled = true;
  if (FAILED(prepared)) return prepared;
  LPSRowSet set = NewRowSet(count);
  if (!set) return E_OUTOFMEMORY;
  const int start = Position().index;
  for (ULONG i = 0; i < count; ++i) {
    const int t = start + static_cast<int>(i);
    IMAPIProp* row = Rows().GetAt(t);
    VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
    if (!message) continue;
    // Only the cache's slot bookkeeping is kept: the values come from the message.
    if (Rows().inSortOrder) message->SetCacheSlot(t);
    else if (message->GetCacheSlot() < 0) message->SetCacheSlot(cache->IndexOf(message));
    // Writes at index cRows, not i, because skipped rows must leave no gap: if the second of three
    // rows has no message, the set ends with cRows 2 and entries 0 and 1 filled.
    const HRESULT read = ReadRowInto(message, row, i, count, &set->aRow[set->cRows]);
    // Released before the result is checked, so the failure path does not leak the message.
    message->Release();
    if (FAILED(read)) {
      // One unreadable row discards the rows gathered so far, and the caller's pointer stays null.
      FreeProws(set);
      return read;
    }
    StampRowInstanceKey(row, set->aRow[set->cRows]);
    ++set->cRows;
  }
  return HandOutRows(set, flags, rows);
}
