// Restrict on the contents tables: the kept restriction, the filtering of the rows it does
// not keep, and the calls that apply a batched restriction before they read the rows; and
// Restrict on the associated-contents table, which lists its rows again.
#include "storekit/tables/contents_table_folder.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/table_restriction.h"

namespace {

constexpr ULONG kStatusComplete = TBLSTAT_COMPLETE;
constexpr ULONG kStatusRestricting = TBLSTAT_RESTRICTING;
constexpr ULONG kStatusMask = 0xFFu << table_flags::kStatusShift;

}  // namespace

void MAPITableContentsTable::ClearKeptRestriction() {
  kept_.Clear();
  batchPending_ = false;
}

HRESULT MAPITableContentsTable::RestrictImpl(LPSRestriction restriction, ULONG flags) {
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  const bool wasFiltered = IsRestricted();
  if (!restriction) {
    ClearKeptRestriction();
    SetFlags(kStatusComplete << table_flags::kStatusShift, kStatusMask);
    SetFlags(0, contents_flags::kRestricted | contents_flags::kRestrictedToAllRows);
    // The rows the restriction removed come back at the next use, sorted again: the order the
    // row cache remembers is not the one the filtered rows took.
    if (wasFiltered) SetFlags(SortOrder().Held() ? table_flags::kSortDeferred : 0, table_flags::kRowsLoaded);
    return S_OK;
  }
  // A restriction the tree cannot hold leaves the one in force as it is.
  const HRESULT kept = kept_.Keep(restriction);
  if (FAILED(kept)) return kept;
  batchPending_ = false;
  if (flags & TBL_BATCH) {
    batchPending_ = true;
    SetFlags(kStatusRestricting << table_flags::kStatusShift, kStatusMask);
    return S_OK;
  }
  return ApplyRestriction();
}

HRESULT MAPITableContentsTable::ApplyBatchedRestriction() {
  if (!batchPending_) return S_OK;
  return ApplyRestriction();
}

HRESULT MAPITableContentsTable::ApplyRestriction() {
  batchPending_ = false;
  SetFlags(kStatusComplete << table_flags::kStatusShift, kStatusMask);
  // A new restriction replaces the one in force: it starts from every row.
  if (IsRestricted()) SetFlags(0, table_flags::kRowsLoaded | contents_flags::kRestricted);
  SetFlags(0, contents_flags::kRestrictedToAllRows);
  if (!(Flags() & table_flags::kRowsLoaded)) {
    TakeFolderColumnsIfNone();
    const HRESULT loaded = LoadRows();
    if (FAILED(loaded)) return loaded;
  }
  const SRestriction* restriction = kept_.Restriction();
  if (!restriction) return E_UNEXPECTED;
  if (IsExistNonZero85780003Restriction(restriction)) {
    SetFlags(contents_flags::kRestrictedToAllRows, 0);
    return S_OK;
  }
  SetFlags(contents_flags::kRestricted, 0);
  const HRESULT filtered = FilterRows();
  ApplyDeferredSort();
  return filtered;
}

HRESULT MAPITableContentsTable::FilterRows() {
  const SRestriction* restriction = kept_.Restriction();
  if (!restriction) return E_UNEXPECTED;
  const int built = Rows().GetCount();
  const HRESULT kept = KeepMatchingRows(*restriction);
  if (FAILED(kept)) return kept;
  unfilteredRows_ = built;
  // Rows built again come in the directory's order; the sort runs after the build.
  if (SortOrder().Held()) SetFlags(table_flags::kSortDeferred, 0);
  return S_OK;
}

void MAPITableContentsTable::FilterBuiltRows() {
  if (!IsRestricted() || !kept_.Held() || batchPending_) return;
  if (FAILED(FilterRows())) unfilteredRows_ = Rows().GetCount();
}

bool MAPITableContentsTable::PassesRestriction(IMAPIProp* row) {
  if (!IsRestricted() || !kept_.Held() || batchPending_) return true;
  return kept_.Passes(this, row);
}

HRESULT MAPITableContentsTable::FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableOfVNFolder::FindRowImpl(restriction, origin, flags);
}

HRESULT MAPITableContentsTable::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) {
    *rows = nullptr;
    return applied;
  }
  return MAPITableOfVNFolder::QueryRowsImpl(rowCount, flags, rows);
}

HRESULT MAPITableContentsTable::SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableOfVNFolder::SeekRowImpl(origin, rowCount, rowsSought);
}

HRESULT MAPITableContentsTable::QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableOfVNFolder::QueryPositionImpl(row, numerator, denominator);
}

// ---- Associated-contents table ------------------------------------------------------------

HRESULT MAPITableAssocContentsTable::RestrictImpl(LPSRestriction restriction, ULONG) {
  if (restriction) {
    // A restriction the tree cannot hold leaves the one in force as it is.
    const HRESULT kept = restriction_.Keep(restriction);
    if (FAILED(kept)) return kept;
  } else {
    restriction_.Clear();
  }
  SetFlags(0, table_flags::kRowsLoaded);
  Position().Reset();
  const HRESULT loaded = LoadRows();
  return FAILED(loaded) ? loaded : S_OK;
}
