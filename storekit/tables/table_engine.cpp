// The provider's IMAPITable: locking, columns, reading rows, seeking, searching and sorting.
#include "storekit/tables/table_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "storekit/tables/row_message_entry.h"
#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/table_owner_folder.h"
#include "storekit/tables/table_restriction.h"
#include "support/interface_refs.h"

namespace {

// The provider's server handle text, a column of every default column set.
constexpr ULONG kServerHandleTextTag = 0x6612001E;
// PR_INSTANCE_KEY as GetProps reports it when the object does not keep it.
constexpr ULONG kInstanceKeyErrorTag = PROP_TAG(PT_ERROR, 0x0FF6);
// The first bookmark a table hands out: the ones below are MAPI's beginning, current and end.
constexpr BOOKMARK kFirstBookmark = BOOKMARK_END + 1;

}  // namespace

// Takes the allocators from the support object when there is one. If any of the three is then
// missing, all three are replaced by MAPI's own, so a block is never allocated by one family and
// freed by the other.
MAPITable::MAPITable(IMAPISupport* support, ULONG flags) : flags_(flags), support_(support) {
  if (support_) {
    support_->AddRef();
    support_->GetMemAllocRoutines(&allocateBuffer_, &allocateMore_, &freeBuffer_);
  }
  if (!allocateBuffer_ || !allocateMore_ || !freeBuffer_) {
    allocateBuffer_ = MAPIAllocateBuffer;
    allocateMore_ = MAPIAllocateMore;
    freeBuffer_ = MAPIFreeBuffer;
  }
  // The sort order gets its allocators only now, after the fallback above has settled which ones
  // the table uses.
  sortOrder_.SetAllocators(allocateBuffer_, freeBuffer_);
}

// The support object goes last: the notification key is freed with freeBuffer_, which may have
// come from it, and the sort order was given the same routine.
MAPITable::~MAPITable() {
  delete columns_;
  columns_ = nullptr;
  rows_.Clear();
  if (notificationKey_) freeBuffer_(notificationKey_);
  notificationKey_ = nullptr;
  retiredRows_.ReleaseAll();
  sortOrder_.Free();
  if (ownerFolder_) ownerFolder_->Release();
  if (support_) support_->Release();
}

// The new folder is referenced before the old one is released, so setting the folder already held
// cannot drop its last reference in between. Null just lets go of the current folder.
void MAPITable::SetOwnerFolder(MAPITableOwnerFolder* folder) {
  if (folder) folder->AddRef();
  if (ownerFolder_) ownerFolder_->Release();
  ownerFolder_ = folder;
}

const SPropTagArray* MAPITable::Columns() const { return columns_ ? columns_->Tags() : nullptr; }

// Runs the call under the owner folder's store lock and returns its answer. A table without an
// owner folder runs it unlocked. The Impl methods expect to be inside this lock already and call
// each other directly, not through the public methods.
template <typename Call>
HRESULT MAPITable::Locked(Call call) {
  // The folder is kept in a local so that the lock is left on the same object it was entered on,
  // even if the call sets another owner folder.
  MAPITableOwnerFolder* folder = ownerFolder_;
  if (!folder) return call();
  folder->EnterStoreLock();
  const HRESULT answer = call();
  folder->LeaveStoreLock();
  return answer;
}

// ---- IMAPITable ---------------------------------------------------------------------------

HRESULT MAPITable::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return lastError_.GetMAPIError(hResult, ulFlags, allocateBuffer_, allocateMore_, lppMAPIError);
}
HRESULT MAPITable::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) {
  return Locked([&] { return AdviseImpl(ulEventMask, lpAdviseSink, lpulConnection); });
}
HRESULT MAPITable::Unadvise(ULONG ulConnection) {
  return Locked([&] { return UnadviseImpl(ulConnection); });
}
HRESULT MAPITable::GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) {
  return Locked([&] { return GetStatusImpl(lpulTableStatus, lpulTableType); });
}
HRESULT MAPITable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) {
  if (!lpPropTagArray) return E_INVALIDARG;
  return Locked([&] { return SetColumnsImpl(lpPropTagArray, ulFlags); });
}
HRESULT MAPITable::QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) {
  return Locked([&] { return QueryColumnsImpl(ulFlags, lpPropTagArray); });
}
HRESULT MAPITable::GetRowCount(ULONG ulFlags, ULONG* lpulCount) {
  if (!lpulCount) return E_INVALIDARG;
  return Locked([&] { return GetRowCountImpl(ulFlags, lpulCount); });
}
HRESULT MAPITable::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) {
  return Locked([&] { return SeekRowImpl(bkOrigin, lRowCount, lplRowsSought); });
}
HRESULT MAPITable::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) {
  return Locked([&] { return SeekRowApproxImpl(ulNumerator, ulDenominator); });
}
HRESULT MAPITable::QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) {
  if (!lpulRow || !lpulNumerator || !lpulDenominator) return E_INVALIDARG;
  return Locked([&] { return QueryPositionImpl(lpulRow, lpulNumerator, lpulDenominator); });
}
HRESULT MAPITable::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) {
  if (!lpRestriction) return E_INVALIDARG;
  return Locked([&] { return FindRowImpl(lpRestriction, bkOrigin, ulFlags); });
}
HRESULT MAPITable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags) {
  return Locked([&] { return RestrictImpl(lpRestriction, ulFlags); });
}
// Marks the current row and hands out a number for it: the slot in bookmarks_ plus kFirstBookmark.
// As BOOKMARK_END is 2, slot 0 is handed out as 3 and slot 4 as 7.
HRESULT MAPITable::CreateBookmark(BOOKMARK* lpbkPosition) {
  if (!lpbkPosition) return E_INVALIDARG;
  *lpbkPosition = 0;
  return Locked([&]() -> HRESULT {
    // A bookmark remembers its row by key: one a pending sort would still move is placed first.
    FinishPendingSort();
    // The current row as QueryPosition finds it (a folder table loads its rows first).
    ULONG row = 0, numerator = 0, denominator = 0;
    const HRESULT found = QueryPositionImpl(&row, &numerator, &denominator);
    if (FAILED(found)) return found;
    // The first freed slot is used again before the list grows, so a number given back to
    // FreeBookmark can later name a different row.
    size_t slot = 0;
    while (slot < bookmarks_.size() && bookmarks_[slot].used) ++slot;
    if (slot == bookmarks_.size()) {
      try {
        bookmarks_.emplace_back();
      } catch (const std::bad_alloc&) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
    }
    Bookmark& mark = bookmarks_[slot];
    mark.used = true;
    mark.at.Reset();
    // The row may equal the row count when the position is past the last row; BookmarkedIndex then
    // works from the index.
    mark.at.index = static_cast<int>(row);
    mark.at.Remember(rows_);
    *lpbkPosition = kFirstBookmark + slot;
    return S_OK;
  });
}
HRESULT MAPITable::FreeBookmark(BOOKMARK bkPosition) {
  // MAPI's own bookmarks are never handed out, so freeing one does nothing.
  if (bkPosition < kFirstBookmark) return S_OK;
  return Locked([&]() -> HRESULT {
    // The slot is only marked unused and stays in the list, because removing it would shift the
    // numbers of the bookmarks after it.
    const BOOKMARK slot = bkPosition - kFirstBookmark;
    if (slot >= bookmarks_.size() || !bookmarks_[slot].used) return MAPI_E_INVALID_BOOKMARK;
    bookmarks_[slot].used = false;
    return S_OK;
  });
}

// Turns a handed-out bookmark into a row index from 0 to the row count. It tries the remembered
// place first, then looks for the row's key in the whole table, and at last settles for the old
// place. MAPI_W_POSITION_CHANGED is a success code, so callers must test with FAILED.
HRESULT MAPITable::BookmarkedIndex(BOOKMARK bookmark, LONG* index) {
  FinishPendingSort();
  // For MAPI's own bookmarks this unsigned subtraction wraps round, which is why the next test
  // compares the bookmark itself before it looks at the slot.
  const BOOKMARK slot = bookmark - kFirstBookmark;
  if (bookmark < kFirstBookmark || slot >= bookmarks_.size() || !bookmarks_[slot].used)
    return MAPI_E_INVALID_BOOKMARK;
  MAPITablePosition& at = bookmarks_[slot].at;
  const int count = rows_.GetCount();
  if (at.keyValid && at.index >= 0 && at.index < count && RowHasInstanceKey(rows_.GetAt(at.index), at.key)) {
    *index = at.index;
    return S_OK;
  }
  if (at.keyValid) {
    for (int i = 0; i < count; ++i) {
      if (!RowHasInstanceKey(rows_.GetAt(i), at.key)) continue;
      // The new place is stored, so the next lookup hits at once and answers S_OK. A row marked at
      // 5 with two rows added above it is found at 7, reported as changed this once, and
      // remembered at 7.
      at.index = i;
      *index = i;
      return MAPI_W_POSITION_CHANGED;
    }
  }
  // The marked row went (or the mark was past the last row): the row now at its place.
  *index = std::clamp(at.index, 0, count);
  return at.keyValid ? MAPI_W_POSITION_CHANGED : S_OK;
}
HRESULT MAPITable::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) {
  return Locked([&] { return SortTableImpl(lpSortCriteria, ulFlags); });
}
HRESULT MAPITable::QuerySortOrder(LPSSortOrderSet* lppSortCriteria) {
  return Locked([&] { return sortOrder_.CopyOut(lppSortCriteria); });
}
HRESULT MAPITable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) {
  if (!lppRows) return E_INVALIDARG;
  return Locked([&] { return QueryRowsImpl(lRowCount, ulFlags, lppRows); });
}
HRESULT MAPITable::Abort() {
  return Locked([&] { return AbortImpl(); });
}
HRESULT MAPITable::ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) { return MAPI_E_NO_SUPPORT; }
HRESULT MAPITable::CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
// Runs without the store lock, unlike most calls here, so a wait does not keep others from the
// store.
HRESULT MAPITable::WaitForCompletion(ULONG, ULONG, ULONG*) { return WaitForCompletionImpl(); }
HRESULT MAPITable::GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) { return MAPI_E_NO_SUPPORT; }
HRESULT MAPITable::SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) { return MAPI_E_NO_SUPPORT; }

// ---- Base implementations ----------------------------------------------------------------

HRESULT MAPITable::GetStatusImpl(ULONG* status, ULONG* type) {
  if (status) *status = flags_ >> table_flags::kStatusShift;
  if (type) *type = TBLTYPE_SNAPSHOT;
  return S_OK;
}

// The base accepts whatever restriction it is given and keeps its rows as they are.
HRESULT MAPITable::RestrictImpl(LPSRestriction, ULONG) { return S_OK; }

// The old list is deleted before the new one is copied, so the tags must not point into the list
// that Columns() returns.
HRESULT MAPITable::SetColumnsImpl(LPSPropTagArray tags, ULONG) {
  delete columns_;
  columns_ = nullptr;
  auto* copy = new (std::nothrow) MAPIPropTagList(tags);
  if (copy && copy->Tags()) columns_ = copy;
  else delete copy;  // out of memory: the table is left without columns
  return S_OK;
}

// Hands the caller a copy in one block of its own, to be freed with the table's free routine. The
// size covers the count and the tags: two columns take 4 + 2 * 4 = 12 bytes.
HRESULT MAPITable::CopyColumnsOut(LPSPropTagArray* tags) {
  const SPropTagArray* columns = Columns();
  if (!columns) return E_UNEXPECTED;
  const ULONG size = static_cast<ULONG>(CbSPropTagArray(columns));
  void* block = nullptr;
  if (FAILED(allocateBuffer_(size, &block))) return E_OUTOFMEMORY;
  std::memcpy(block, columns, size);
  *tags = static_cast<LPSPropTagArray>(block);
  return S_OK;
}

HRESULT MAPITable::QueryColumnsImpl(ULONG flags, LPSPropTagArray* tags) {
  if (!tags) return E_INVALIDARG;
  *tags = nullptr;
  if (flags & TBL_ALL_COLUMNS) return QueryAllColumns(tags);
  // Asking for columns before any were set installs the default pair for good, so a later
  // QueryRows has columns to read. The qualified call goes to the base method even where a derived
  // table overrides it.
  if (!columns_) {
    SizedSPropTagArray(2, defaults) = {2, {kServerHandleTextTag, PR_ENTRYID}};
    MAPITable::SetColumnsImpl(reinterpret_cast<LPSPropTagArray>(&defaults), 0);
  }
  return CopyColumnsOut(tags);
}

HRESULT MAPITable::QueryAllColumns(LPSPropTagArray* tags) {
  *tags = nullptr;
  // The first row's property list stands for the whole table. Without a row the current column set
  // is returned, and E_UNEXPECTED when there is none either, since the defaults are not installed
  // on this path.
  IMAPIProp* first = rows_.GetCount() > 0 ? rows_.GetAt(0) : nullptr;
  if (first) return first->GetPropList(0, tags);
  return CopyColumnsOut(tags);
}

HRESULT MAPITable::GetRowCountImpl(ULONG, ULONG* count) {
  *count = static_cast<ULONG>(rows_.GetCount());
  return S_OK;
}

void MAPITable::ReportOwnerOnce() {
  if (!(flags_ & table_flags::kReportOwnerOnce)) return;
  // The flag is cleared before the folder is told, so a call that comes back into the table
  // meanwhile does not report again.
  flags_ &= ~table_flags::kReportOwnerOnce;
  if (ownerFolder_) ownerFolder_->AddPostedItemRecord();
}

// Reads forward for a positive count and backward for a negative one. Both are first cut to the
// rows that exist, and FetchRows then always reads upward from position_.index.
HRESULT MAPITable::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  *rows = nullptr;
  if (!CanQueryRows(rowCount)) return E_INVALIDARG;
  const LONG count = rows_.GetCount();
  LONG& index = position_.index;
  index = std::clamp<LONG>(index, 0, count);
  // Kept because a backward read moves the index before anything is fetched; the failure paths and
  // TBL_NOADVANCE put it back.
  const LONG startIndex = index;
  LONG n = rowCount;
  if (n < 0) {
    // At index 5 a request for -8 rows is cut to -5 and the index becomes 0, so rows 0 to 4 are
    // delivered.
    if (index + n < 0) n = -index;
    index += n;  // a backward read starts at its first row and delivers the rows in table order
  } else {
    n = std::min<LONG>(n, count - index);
  }
  // A read that reaches the rows a partial sort left in buckets (its end row is remembered)
  // needs the whole order.
  if (n > 0 && static_cast<size_t>(index + n) >= sortOrder_.SortedPrefix()) FinishPendingSort();
  // Nothing to read, as at the end of the table, is a success with an empty row set. This comes
  // before the column check, so it holds for a table without columns too.
  if (n == 0) {
    void* block = nullptr;
    if (FAILED(allocateBuffer_(static_cast<ULONG>(CbNewSRowSet(0)), &block))) return E_OUTOFMEMORY;
    std::memset(block, 0, CbNewSRowSet(0));
    *rows = static_cast<LPSRowSet>(block);
    ReportOwnerOnce();
    return S_OK;
  }
  if (!columns_) {
    index = startIndex;
    return E_UNEXPECTED;
  }
  if (n > 0) return FetchRows(static_cast<ULONG>(n), flags, rows);
  // Reading backwards leaves the position on the first row delivered, as MAPI's tables do,
  // or where it was with TBL_NOADVANCE.
  const HRESULT fetched = FetchRows(static_cast<ULONG>(-n), flags | TBL_NOADVANCE, rows);
  if (FAILED(fetched) || (flags & TBL_NOADVANCE)) index = startIndex;
  else position_.Remember(rows_);
  return fetched;
}

// The base asks the row object itself for the table's columns and does not use the item or the row
// index. The cast is there because GetProps takes a non-const array.
HRESULT MAPITable::GetRowColumns(IMAPIProp* row, IItemObj*, ULONG* valueCount, LPSPropValue* values, int) {
  return row->GetProps(const_cast<LPSPropTagArray>(Columns()), kRowReadFlags, valueCount, values);
}

void MAPITable::FillMissingInstanceKey(IMAPIProp* row, ULONG valueCount, LPSPropValue values) {
  if (!values) return;
  // A row object that does not keep PR_INSTANCE_KEY gets the table's key for it.
  for (ULONG v = 0; v < valueCount; ++v) {
    // A property that could not be read comes back with its own id but the type PT_ERROR, so the
    // tag to look for differs from PR_INSTANCE_KEY.
    if (values[v].ulPropTag != kInstanceKeyErrorTag) continue;
    SPropValue key{};
    if (GetRowInstanceKey(row, &key) != S_OK) continue;
    void* bytes = nullptr;
    // The key bytes are allocated as part of the values block, so freeing the values frees them
    // too. If that fails or the key is empty, the column keeps its error tag.
    if (key.Value.bin.cb && SUCCEEDED(allocateMore_(key.Value.bin.cb, values, &bytes))) {
      std::memcpy(bytes, key.Value.bin.lpb, key.Value.bin.cb);
      values[v].ulPropTag = PR_INSTANCE_KEY;
      values[v].Value.bin.cb = key.Value.bin.cb;
      values[v].Value.bin.lpb = static_cast<LPBYTE>(bytes);
    }
  }
}

// Builds a row set from `count` rows starting at the position, which the caller has already cut to
// the table's range. The position moves only after success and without TBL_NOADVANCE.
HRESULT MAPITable::FetchRows(ULONG count, ULONG flags, LPSRowSet* rows) {
  *rows = nullptr;
  const ULONG size = static_cast<ULONG>(CbNewSRowSet(count));
  void* block = nullptr;
  if (FAILED(allocateBuffer_(size, &block))) return E_OUTOFMEMORY;
  // Zeroing sets cRows to 0. It is raised only after a row's values are stored, so FreeProws on
  // the failure path frees just the rows already complete.
  std::memset(block, 0, size);
  auto* set = static_cast<LPSRowSet>(block);
  const int start = position_.index;
  for (ULONG i = 0; i < count; ++i) {
    IMAPIProp* row = rows_.GetAt(start + static_cast<int>(i));
    if (!row) continue;
    // The row is held while it is read, so that it outlives the hooks and the property call even
    // if the table lets go of it.
    row->AddRef();
    HeldRef<IMAPIProp> held(row);
    BeforeRowRead(row, i, count);
    ULONG valueCount = 0;
    LPSPropValue values = nullptr;
    HRESULT read = GetRowColumns(row, nullptr, &valueCount, &values, start + static_cast<int>(i));
    if (read == MAPI_W_ERRORS_RETURNED) FillMissingInstanceKey(row, valueCount, values);
    if (FAILED(read)) {
      freeBuffer_(values);
      lastError_.SetFromResource(read, kStringLocalStorageOpenFailed);
      FreeProws(set);
      return read;
    }
    set->aRow[set->cRows].cValues = valueCount;
    set->aRow[set->cRows].lpProps = values;
    ++set->cRows;
    // The hook can end the read early; the rows delivered so far are still returned as a success,
    // but the owner is not told, as the set is not full.
    if (!AfterRowRead(row, i, count)) break;
  }
  if (set->cRows == count) ReportOwnerOnce();
  if (!(flags & TBL_NOADVANCE)) {
    position_.index += static_cast<int>(set->cRows);
    position_.Remember(rows_);
  }
  *rows = set;
  return S_OK;
}

// Moves the position by rowCount from the origin, cut to the range 0 to the row count, where the
// count itself means past the last row. rowsSought gets the signed distance really moved.
HRESULT MAPITable::SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  const LONG count = rows_.GetCount();
  LONG& index = position_.index;
  LONG sought = 0;
  HRESULT answer = S_OK;
  switch (origin) {
    case BOOKMARK_BEGINNING:
      index = std::clamp<LONG>(rowCount, 0, count);
      sought = index;
      break;
    case BOOKMARK_CURRENT: {
      // The current row may have moved since it was remembered, so the position is brought up to
      // date before the offset is applied. The move succeeds all the same, and the caller learns
      // of the change by the warning.
      const HRESULT check = position_.Restore(rows_);
      index = std::clamp<LONG>(index, 0, count);
      // With 10 rows and the index at 8, a request for 5 is cut to 2 and ends at 10; a request for
      // -20 is cut to -8 and ends at 0.
      sought = std::clamp<LONG>(rowCount, -index, count - index);
      index += sought;
      if (check == MAPI_W_POSITION_CHANGED) answer = MAPI_W_POSITION_CHANGED;
      break;
    }
    case BOOKMARK_END:
      // Only backward moves make sense from the end: with 10 rows, -3 leads to index 7, and a
      // positive count is cut to 0.
      sought = std::clamp<LONG>(rowCount, -count, 0);
      index = count + sought;
      break;
    default: {
      LONG marked = 0;
      answer = BookmarkedIndex(origin, &marked);
      if (FAILED(answer)) return answer;
      sought = std::clamp<LONG>(rowCount, -marked, count - marked);
      index = marked + sought;
      break;
    }
  }
  if (rowsSought) *rowsSought = sought;
  // The current row is remembered by its key: one a pending sort would still move is placed first.
  if (static_cast<size_t>(index) >= sortOrder_.SortedPrefix()) FinishPendingSort();
  position_.Remember(rows_);
  return answer;
}

HRESULT MAPITable::SeekRowApproxImpl(ULONG numerator, ULONG denominator) {
  FinishPendingSort();
  if (denominator == 0 || numerator > denominator) return E_INVALIDARG;
  const int count = rows_.GetCount();
  position_.Reset();
  // Equal numbers mean exactly the end. Otherwise the fraction is worked out in double, where a
  // large numerator times the count cannot overflow, and cut down: 1/3 of 10 rows gives index 3.
  position_.index = numerator == denominator
                        ? count
                        : static_cast<int>(static_cast<double>(numerator) / static_cast<double>(denominator) * count);
  position_.Remember(rows_);
  return S_OK;
}

HRESULT MAPITable::QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) {
  // Follows the current row to its present place first, so the answer allows for rows added or
  // removed since.
  position_.Restore(rows_);
  const int count = rows_.GetCount();
  *row = *numerator = static_cast<ULONG>(std::max(position_.index, 0));
  *denominator = count > 0 ? static_cast<ULONG>(count) : 1;
  return S_OK;
}

// A derived table's faster search can answer in place of the row walk; E_NOTIMPL makes FindRowImpl
// walk the rows.
HRESULT MAPITable::FindRowFast(LPSRestriction, BOOKMARK, ULONG, int) { return E_NOTIMPL; }

// Looks for the first matching row from the origin on and makes it the current row. When no row
// matches in a table that has rows, the walk leaves the position as it was.
HRESULT MAPITable::FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  FinishPendingSort();
  const bool backward = (flags & DIR_BACKWARD) != 0;
  const int count = rows_.GetCount();
  int start = 0;
  switch (origin) {
    case BOOKMARK_BEGINNING:
      if (backward) return MAPI_E_INVALID_BOOKMARK;
      start = 0;
      break;
    case BOOKMARK_CURRENT: start = std::clamp(position_.index, 0, count); break;
    case BOOKMARK_END:
      if (!backward) return MAPI_E_INVALID_BOOKMARK;
      start = count;
      break;
    default: {
      LONG marked = 0;
      const HRESULT found = BookmarkedIndex(origin, &marked);
      if (FAILED(found)) return found;
      start = static_cast<int>(marked);
      break;
    }
  }
  // Outside hierarchy and associated contents tables, a restriction recognised here is answered as
  // not found without reading a row.
  if (!(flags_ & (table_flags::kHierarchy | table_flags::kAssociatedContents)) &&
      IsNotExistDeliveryTimeRestriction(restriction))
    return MAPI_E_NOT_FOUND;
  if (count == 0) {
    position_.Reset();
    return MAPI_E_NOT_FOUND;
  }
  const HRESULT fast = FindRowFast(restriction, origin, flags, start);
  if (fast != E_NOTIMPL) return fast;
  const int step = backward ? -1 : 1;
  // A forward search tests the origin row itself, a backward one starts just before it. Backward
  // from the end of 10 rows, start is 10 and row 9 is tested first.
  for (int i = backward ? start - 1 : start; i >= 0 && i < count; i += step) {
    const HRESULT matches = RowMatches(i, *restriction, nullptr);
    if (matches == MAPI_E_TOO_COMPLEX) return matches;  // every row would answer the same
    // A row that fails to compare is passed over like one that does not match, so one unreadable
    // row does not end the search.
    if (matches != S_OK) continue;
    position_.index = i;
    position_.Remember(rows_);
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

// Collects the matching rows in a separate list and swaps it in only when every row has been
// tested. A failure on the way returns with rows_ unchanged.
HRESULT MAPITable::KeepMatchingRows(const SRestriction& restriction) {
  FinishPendingSort();
  const int count = rows_.GetCount();
  MAPITableRows matching;
  for (int i = 0; i < count; ++i) {
    const HRESULT matches = RowMatches(i, restriction, nullptr);
    if (FAILED(matches)) return matches;
    if (matches == S_OK && FAILED(matching.AppendToEnd(rows_.GetAt(i)))) return E_OUTOFMEMORY;
  }
  // Dropping rows does not disturb the order of those that stay, so the sorted mark is carried
  // over to the new list.
  const bool inOrder = rows_.inSortOrder;
  matching.MoveTo(&rows_);
  rows_.inSortOrder = inOrder;
  position_.Reset();
  return S_OK;
}

// Answers S_OK for a match, S_FALSE for none, or an error. On a match with rowOut given, the
// caller receives a reference it must release. Simple property comparisons are handled here; other
// restrictions go to MAPIRowMatch.
HRESULT MAPITable::RowMatches(int index, const SRestriction& restriction, IMAPIProp** rowOut) {
  if (rowOut) *rowOut = nullptr;
  if (restriction.rt != RES_PROPERTY || !restriction.res.resProperty.lpProp) {
    MAPIRowMatch match(this, index);
    const HRESULT answer = match.Matches(restriction);
    if (answer == S_OK && rowOut) return match.OpenRowObject(rowOut);
    return answer;
  }
  const SPropertyRestriction& property = restriction.res.resProperty;
  IMAPIProp* row = index >= 0 && index < rows_.GetCount() ? rows_.GetAt(index) : nullptr;
  if (!row) return E_INVALIDARG;
  row->AddRef();
  HRESULT answer = S_FALSE;
  const SBinary& bytes = property.lpProp->Value.bin;
  // Equality on an instance key or entry ID is asked of the provider object directly, without
  // fetching the property. A row without a provider object counts as not matching.
  if (property.relop == RELOP_EQ && property.ulPropTag == PR_INSTANCE_KEY) {
    VNMAPICommon* object = GetProviderObject(row);
    if (object) {
      answer = object->CompareInstanceKey(bytes.lpb, bytes.cb) == 0 ? S_OK : S_FALSE;
      object->Release();
    }
  } else if (property.relop == RELOP_EQ && property.ulPropTag == PR_ENTRYID) {
    VNMAPICommon* object = GetProviderObject(row);
    if (object) {
      answer = object->ComparePathWithEntryId(bytes.lpb, bytes.cb) == 0 ? S_OK : S_FALSE;
      object->Release();
    }
  } else {
    MAPIPropValues value;
    bool decided = false;
    // Computed properties are tried first, except in hierarchy tables. If the value cannot be
    // computed, the row is asked for the property below.
    if (!IsHierarchyTable() && MAPIRowPropProvider::Computes(property.ulPropTag) && SUCCEEDED(value.Allocate(1)) &&
        MAPIRowPropProvider::GetComputedProp(row, property.ulPropTag, value) == S_OK) {
      answer = FPropCompareProp(value.Values(), property.relop, property.lpProp) ? S_OK : S_FALSE;
      decided = true;
    }
    if (!decided) {
      SizedSPropTagArray(1, tags) = {1, {property.ulPropTag}};
      ULONG valueCount = 0;
      LPSPropValue values = nullptr;
      const HRESULT read =
          row->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), kRowReadFlags, &valueCount, &values);
      // A read failure is an error, which stops KeepMatchingRows, while a property the row lacks
      // is simply no match.
      if (FAILED(read)) answer = E_FAIL;
      else if (read == S_OK && valueCount == 1 && values && PROP_TYPE(values[0].ulPropTag) != PT_ERROR)
        answer = FPropCompareProp(values, property.relop, property.lpProp) ? S_OK : S_FALSE;
      freeBuffer_(values);
    }
  }
  // The reference taken above passes to the caller on a match and is released in the other cases.
  if (answer == S_OK && rowOut) *rowOut = row;
  else row->Release();
  return answer;
}

// Categories, expanded groups and combined sorts are refused. Sorting again by the order already
// held is skipped only while kRowsInSortOrder is set; without that flag the rows are sorted even
// for equal criteria.
HRESULT MAPITable::SortTableImpl(LPSSortOrderSet sortOrder, ULONG) {
  if (!sortOrder) return E_INVALIDARG;
  if (sortOrder->cCategories != 0 || sortOrder->cExpanded != 0 ||
      (sortOrder->cSorts > 0 && sortOrder->aSort[0].ulOrder == TABLE_SORT_COMBINE))
    return MAPI_E_TOO_COMPLEX;
  const SSortOrderSet* held = sortOrder_.Held();
  if ((flags_ & table_flags::kRowsInSortOrder) && held && held->cSorts == sortOrder->cSorts &&
      std::equal(held->aSort, held->aSort + held->cSorts, sortOrder->aSort, [](const SSortOrder& a, const SSortOrder& b) {
        return a.ulPropTag == b.ulPropTag && a.ulOrder == b.ulOrder;
      }))
    return S_OK;
  const HRESULT kept = sortOrder_.Set(sortOrder);
  if (FAILED(kept)) return kept;
  return ApplySort();
}

// AfterSort runs even when sorting failed, so whatever BeforeSort began is ended. The position
// follows its remembered row to the new place only after a successful sort.
HRESULT MAPITable::ApplySort() {
  BeforeSort();
  const HRESULT sorted = sortOrder_.SortTable(*this);
  AfterSort();
  if (SUCCEEDED(sorted)) position_.Restore(rows_);
  return sorted;
}

// Fills in the row's key and returns S_OK, or E_FAIL when an entry row's key is empty or the row
// has no provider object. In the latter case the key is set to empty first.
HRESULT MAPITable::GetRowInstanceKey(IMAPIProp* row, SPropValue* value) {
  if (!value) return E_POINTER;
  // A row standing for its message by entry has a key of its own: asking makes no message.
  if (MessageEntryRow::InstanceKeyOf(row, &value->Value.bin)) return value->Value.bin.cb ? S_OK : E_FAIL;
  VNMAPICommon* object = GetProviderObject(row);
  if (!object) {
    value->Value.bin.cb = 0;
    value->Value.bin.lpb = nullptr;
    return E_FAIL;
  }
  object->GetInstanceKey(&value->Value.bin);
  object->Release();
  return S_OK;
}

// A pending sort is finished before the removal, so the index must be the row's place in the
// finished order. A row passed as retired goes to retiredRows_, which the destructor releases.
HRESULT MAPITable::RemoveRowAt(int index, IMAPIProp* retired) {
  FinishPendingSort();
  if (retired) retiredRows_.Add(retired);
  return rows_.RemoveClosingGap(index);
}
