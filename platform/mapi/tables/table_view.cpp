// The views of the layer's tables (IMAPITable): columns, restriction, sort order, cursor,
// bookmarks and advise sinks over the rows of a TableData.
#include <algorithm>
#include <cstring>

#include "mapi/tables/restriction_copy.h"
#include "mapi/tables/restriction_eval.h"
#include "mapi/tables/table_internal.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/base/tags.h"

namespace vnp::mapi {
namespace {

// Orders rows by a sort order; a missing value sorts before any value.
struct RowOrder {
  // A pointer, so the comparator that std::stable_sort copies around stays cheap. The vector must
  // outlive the sort.
  const std::vector<SSortOrder>* sorts;
  // Compares key by key, and the first key that differs decides. Rows equal on every key give
  // false both ways, as std::stable_sort requires of its comparator.
  bool operator()(const RowRef& a, const RowRef& b) const {
    for (const SSortOrder& sort : *sorts) {
      const SPropValue* x = FindRowValue(a->cValues, a->props, sort.ulPropTag);
      const SPropValue* y = FindRowValue(b->cValues, b->props, sort.ulPropTag);
      LONG order = 0;
      // With x missing and y present this gives 0 - 1 = -1, so a comes first; with both missing it
      // gives 0 and the next key decides. The descending flip below applies to this result too, so
      // rows without the value come last in a descending sort.
      if (x == nullptr || y == nullptr) order = (x != nullptr) - (y != nullptr);
      else order = LPropCompareProp(const_cast<LPSPropValue>(x), const_cast<LPSPropValue>(y));
      // Only TABLE_SORT_DESCEND flips the result; TABLE_SORT_COMBINE, which SortTable also
      // accepts, orders like ascending.
      if (sort.ulOrder == TABLE_SORT_DESCEND) order = -order;
      if (order != 0) return order < 0;
    }
    return false;
  }
};

// Fills propIndex and propPrior of a notification when there is no row, or no index value, to
// report.
SPropValue NullValue() {
  SPropValue value{};
  value.ulPropTag = PR_NULL;
  return value;
}

}  // namespace

// Takes the table's mutex itself, so the caller must not hold it: std::mutex is not recursive. The
// reference taken on the table keeps data_ and its mutex usable for the view's whole life.
TableView::TableView(TableData* data, CALLERRELEASE* callerRelease, ULONG callerData)
    : data_(data), callerRelease_(callerRelease), callerData_(callerData), columns_(data->defaultColumns()) {
  data_->AddRef();
  // Registered and filled under one lock, so that no change slips in between.
  std::lock_guard<std::mutex> lock(data_->mutex());
  data_->views_.push_back(this);
  Rebuild();
}

// The order matters. The caller's callback runs first, while the table and the view's state are
// still there to be used. The view then leaves the table before its sinks and restriction go,
// since row changes use both. The table's reference goes last because it may be the final one.
TableView::~TableView() {
  if (callerRelease_ != nullptr) callerRelease_(callerData_, data_, this);
  data_->DetachView(this);
  for (auto& [connection, sink] : sinks_) sink.sink->Release();
  MAPIFreeBuffer(restriction_);
  data_->Release();
}

HRESULT TableView::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IMAPITable) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IMAPITable*>(this);
  return S_OK;
}

ULONG TableView::AddRef() { return ++refs_; }

// The count is kept in a local because the object may be gone by the time it is returned.
ULONG TableView::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Tests the stored row with all its values, not just the view's columns, so a view can be
// restricted on a property it does not return.
bool TableView::Visible(const StoredRow& row) const {
  return restriction_ == nullptr || RowMatchesRestriction(*restriction_, row.cValues, row.props);
}

// Recomputes the visible rows from scratch: filter in table order, then sort. The table's mutex
// must be held. It leaves cursor_ alone, so a caller that changes the rows has to put the cursor
// right afterwards.
void TableView::Rebuild() {
  visible_.clear();
  for (const RowRef& row : data_->rows())
    if (Visible(*row)) visible_.push_back(row);
  // A stable sort keeps rows with equal keys in table order. Without sort keys the rows simply
  // stay in table order.
  if (!sortOrder_.empty()) std::stable_sort(visible_.begin(), visible_.end(), RowOrder{&sortOrder_});
  // A bookmark remembers where its row was last seen, for when the row goes.
  for (auto& [handle, bookmark] : bookmarks_) {
    // A bookmark without a row stands for the end of the view and has no position to refresh.
    if (!bookmark.row) continue;
    // When the row is not visible, the last known position is kept; ResolveBookmark falls back on
    // it.
    const long position = PositionOf(bookmark.row.get());
    if (position >= 0) bookmark.position = static_cast<ULONG>(position);
  }
}

// Finds a row by identity, not by its values, with a linear walk. Whoever passes the pointer holds
// a RowRef, so the address cannot have been reused for another row. Gives -1 when the row is not
// in the view.
long TableView::PositionOf(const StoredRow* row) const {
  for (size_t i = 0; i < visible_.size(); ++i)
    if (visible_[i].get() == row) return static_cast<long>(i);
  return -1;
}

// Remembers the failure for GetLastError and hands the code back, so that a method can fail in one
// statement. The text is kept as a bare pointer and must outlive the view; the callers pass string
// literals.
HRESULT TableView::Fail(HRESULT hr, const char* what) {
  lastError_ = hr;
  lastErrorText_ = what;
  return hr;
}

// Builds one notification per interested sink and only queues it, since the table's mutex is held
// here. For added and modified rows, position must be the row's place in the rebuilt visible_;
// other events pass -1.
void TableView::QueueTableEvent(ULONG event, const RowRef& row, long position,
                                std::vector<PendingNotification>* pending) {
  for (auto& [connection, sink] : sinks_) {
    if ((sink.mask & fnevTableModified) == 0) continue;
    PendingNotification item;
    item.notification.ulEventType = fnevTableModified;
    TABLE_NOTIFICATION& tab = item.notification.info.tab;
    tab.ulTableEvent = event;
    tab.hResult = S_OK;
    tab.propIndex = NullValue();
    tab.propPrior = NullValue();
    if (row) {
      // This copies only the SPropValue itself; a string or binary value still points into the
      // row's buffer. keepIndex holds the row so that the data lives until delivery, even if the
      // table has dropped the row by then.
      if (const SPropValue* index = FindRowValue(row->cValues, row->props, data_->indexColumn())) tab.propIndex = *index;
      item.keepIndex = row;
    }
    if (event == TABLE_ROW_ADDED || event == TABLE_ROW_MODIFIED) {
      // The first row has nothing before it, so propPrior stays PR_NULL. A row at position 3
      // reports the index value of the row at position 2.
      if (position > 0) {
        const RowRef& prior = visible_[position - 1];
        if (const SPropValue* index = FindRowValue(prior->cValues, prior->props, data_->indexColumn()))
          tab.propPrior = *index;
        item.keepPrior = prior;
      }
      // The sink gets its own copy of the row, cut to the view's columns. If the copy fails, this
      // sink misses the event; nothing leaks, as the sink's reference is taken only afterwards.
      if (FAILED(data_->CopyRow(*row, &columns_, &tab.row))) continue;
      item.rowBlock = tab.row.lpProps;
    }
    // The queue's own reference keeps the sink alive if Unadvise drops the view's reference before
    // delivery.
    sink.sink->AddRef();
    item.sink = sink.sink;
    pending->push_back(std::move(item));
  }
}

// Works in a fixed order: note the old cursor row and position, rebuild, then look up the new
// positions. The old values must be read first because Rebuild overwrites visible_.
void TableView::RowsChanged(const RowRef& previous, const RowRef& current,
                            std::vector<PendingNotification>* pending) {
  // The row under the cursor keeps the cursor; bookmarks follow their rows, and a row that
  // is replaced by a modification hands both over to its new values.
  RowRef atCursor = cursor_ < visible_.size() ? visible_[cursor_] : nullptr;
  const ULONG oldCursor = cursor_;
  const long before = previous ? PositionOf(previous.get()) : -1;
  // A modification puts a new StoredRow in place of the old one, and rows are found by pointer.
  // Without this handover the cursor and bookmarks would take the modified row for a deleted one.
  if (previous && current && previous != current) {
    if (atCursor == previous) atCursor = current;
    for (auto& [handle, bookmark] : bookmarks_)
      if (bookmark.row == previous) bookmark.row = current;
  }
  Rebuild();
  const long after = current ? PositionOf(current.get()) : -1;
  const long cursorRow = atCursor ? PositionOf(atCursor.get()) : -1;
  // If the cursor's row is still visible, the cursor follows it, even to a new sorted place. If it
  // left, the cursor keeps its number: deleting row 2 of 0 to 4 leaves it at 2, on the former row
  // 3. A cursor that was past the last row stays past the last row, also when rows are added.
  if (cursorRow >= 0) cursor_ = static_cast<ULONG>(cursorRow);
  else if (atCursor) cursor_ = std::min(oldCursor, static_cast<ULONG>(visible_.size()));
  else cursor_ = static_cast<ULONG>(visible_.size());
  // The event reflects what this view sees, not what happened to the table. A modified row that
  // stops matching the restriction is reported as deleted, and one that starts matching as added.
  // A row invisible both before and after queues nothing.
  if (before >= 0 && after < 0) QueueTableEvent(TABLE_ROW_DELETED, previous, -1, pending);
  else if (before < 0 && after >= 0) QueueTableEvent(TABLE_ROW_ADDED, current, after, pending);
  else if (before >= 0 && after >= 0) QueueTableEvent(TABLE_ROW_MODIFIED, current, after, pending);
}

// There is no single row to follow, so the cursor goes back to the start and the event carries no
// row. Bookmarks whose rows are gone keep their last known positions.
void TableView::TableReplaced(std::vector<PendingNotification>* pending) {
  Rebuild();
  cursor_ = 0;
  QueueTableEvent(TABLE_CHANGED, nullptr, -1, pending);
}

// Describes only the most recent failure recorded by Fail. For another code it returns S_OK with a
// null error, which includes codes that methods return directly without Fail.
HRESULT TableView::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  if (lppMAPIError == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppMAPIError = nullptr;
  std::lock_guard<std::mutex> lock(data_->mutex());
  if (hResult != lastError_ || lastErrorText_ == nullptr) return S_OK;
  static const char kComponent[] = "MAPI table";
  // Both lengths count the terminating zero, so put copies it along with the text.
  const size_t textLength = std::strlen(lastErrorText_) + 1;
  const size_t componentLength = sizeof(kComponent);
  const size_t charSize = (ulFlags & MAPI_UNICODE) ? sizeof(WCHAR) : sizeof(CHAR);
  LPVOID block = nullptr;
  // The structure and both strings share one block, so the caller frees everything with one call.
  // For "No row matches the restriction." the text takes 32 characters and the component 11; as
  // 8-bit text the component starts 32 bytes after the text and the strings add 43 bytes.
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(MAPIERROR) + (textLength + componentLength) * charSize), &block);
  if (FAILED(sc)) return sc;
  auto* error = static_cast<LPMAPIERROR>(block);
  auto* text = reinterpret_cast<BYTE*>(error + 1);
  auto* component = text + textLength * charSize;
  // The texts are ASCII: widen them byte by byte when MAPI_UNICODE asks for UTF-16.
  auto put = [&](BYTE* out, const char* in, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (charSize == sizeof(WCHAR)) reinterpret_cast<WCHAR*>(out)[i] = static_cast<WCHAR>(in[i]);
      else out[i] = static_cast<BYTE>(in[i]);
    }
  };
  put(text, lastErrorText_, textLength);
  put(component, kComponent, componentLength);
  error->ulVersion = MAPI_ERROR_VERSION;
  // The fields are declared as wide strings, but without MAPI_UNICODE they point to 8-bit text.
  // The caller reads them according to the flag it passed.
  error->lpszError = reinterpret_cast<LPWSTR>(text);
  error->lpszComponent = reinterpret_cast<LPWSTR>(component);
  error->ulLowLevelError = 0;
  error->ulContext = 0;
  *lppMAPIError = error;
  return S_OK;
}

HRESULT TableView::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) {
  if (lpAdviseSink == nullptr || lpulConnection == nullptr || ulEventMask == 0) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(data_->mutex());
  // The view holds this reference until Unadvise or its own destruction.
  lpAdviseSink->AddRef();
  const ULONG connection = nextConnection_++;
  sinks_[connection] = Sink{ulEventMask, lpAdviseSink};
  *lpulConnection = connection;
  return S_OK;
}

// The connection is removed under the lock, but the sink is released after it. Release may run the
// client's code, which could call back into the table and block on the mutex.
HRESULT TableView::Unadvise(ULONG ulConnection) {
  IMAPIAdviseSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(data_->mutex());
    auto found = sinks_.find(ulConnection);
    if (found == sinks_.end()) return Fail(MAPI_E_NOT_FOUND, "No such advise connection.");
    sink = found->second.sink;
    sinks_.erase(found);
  }
  sink->Release();
  return S_OK;
}

HRESULT TableView::GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) {
  if (lpulTableStatus == nullptr || lpulTableType == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpulTableStatus = TBLSTAT_COMPLETE;
  *lpulTableType = data_->tableType();
  return S_OK;
}

// Affects the rows returned by QueryRows and those copied into notifications. The restriction,
// sort order and cursor are untouched, so nothing needs rebuilding.
HRESULT TableView::SetColumns(LPSPropTagArray lpPropTagArray, ULONG /*ulFlags*/) {
  if (lpPropTagArray == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(data_->mutex());
  columns_.assign(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
  return S_OK;
}

HRESULT TableView::QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) {
  if (lpPropTagArray == nullptr) return MAPI_E_INVALID_PARAMETER;
  if ((ulFlags & ~TBL_ALL_COLUMNS) != 0) return MAPI_E_UNKNOWN_FLAGS;
  *lpPropTagArray = nullptr;
  std::lock_guard<std::mutex> lock(data_->mutex());
  std::vector<ULONG> tags = columns_;
  // Collects the tags from all the table's rows, including those the restriction hides, in order
  // of first appearance. Whole tags are compared, so one property stored with two types is listed
  // twice.
  if ((ulFlags & TBL_ALL_COLUMNS) != 0) {
    tags.clear();
    for (const RowRef& row : data_->rows())
      for (ULONG i = 0; i < row->cValues; ++i)
        if (std::find(tags.begin(), tags.end(), row->props[i].ulPropTag) == tags.end())
          tags.push_back(row->props[i].ulPropTag);
  }
  LPVOID block = nullptr;
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(tags.size()))), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPSPropTagArray>(block);
  array->cValues = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), array->aulPropTag);
  *lpPropTagArray = array;
  return S_OK;
}

HRESULT TableView::GetRowCount(ULONG ulFlags, ULONG* lpulCount) {
  if (lpulCount == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags != 0) return MAPI_E_UNKNOWN_FLAGS;
  std::lock_guard<std::mutex> lock(data_->mutex());
  *lpulCount = static_cast<ULONG>(visible_.size());
  return S_OK;
}

// Turns a bookmark into a position from 0 to the number of visible rows, where the latter means
// past the last row. moved is set only when the bookmarked row is no longer in the view. The
// table's mutex must be held.
HRESULT TableView::ResolveBookmark(BOOKMARK bookmark, ULONG* position, bool* moved) const {
  *moved = false;
  const ULONG size = static_cast<ULONG>(visible_.size());
  switch (bookmark) {
    case BOOKMARK_BEGINNING: *position = 0; return S_OK;
    case BOOKMARK_CURRENT: *position = std::min(cursor_, size); return S_OK;
    case BOOKMARK_END: *position = size; return S_OK;
    default: break;
  }
  auto found = bookmarks_.find(bookmark);
  if (found == bookmarks_.end()) return MAPI_E_INVALID_BOOKMARK;
  // A bookmark set past the last row stays at the end as the view grows: set at 3 of 3 rows, it
  // gives 5 once there are 5.
  if (!found->second.row) {
    *position = size;
    return S_OK;
  }
  const long current = PositionOf(found->second.row.get());
  if (current >= 0) {
    *position = static_cast<ULONG>(current);
  } else {
    // The row left the view: the bookmark falls to the row that took its place.
    *position = std::min(found->second.position, size);
    *moved = true;
  }
  return S_OK;
}

HRESULT TableView::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) {
  std::lock_guard<std::mutex> lock(data_->mutex());
  ULONG origin = 0;
  bool moved = false;
  HRESULT hr = ResolveBookmark(bkOrigin, &origin, &moved);
  if (FAILED(hr)) return Fail(hr, "The bookmark is not valid.");
  const long long size = static_cast<long long>(visible_.size());
  // Added in 64 bits so that a large row count cannot overflow before it is clamped. With 10 rows,
  // origin 8 and a count of 5, the target 13 becomes 10 and the rows sought are reported as 2.
  long long target = static_cast<long long>(origin) + lRowCount;
  target = std::clamp(target, 0LL, size);
  cursor_ = static_cast<ULONG>(target);
  if (lplRowsSought != nullptr) *lplRowsSought = static_cast<LONG>(target - static_cast<long long>(origin));
  return moved ? MAPI_W_POSITION_CHANGED : S_OK;
}

HRESULT TableView::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) {
  if (ulDenominator == 0 || ulNumerator > ulDenominator) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(data_->mutex());
  // The product is taken in 64 bits to avoid overflow, and the division rounds down: 1/3 of 10
  // rows is row 3. A fraction of 1 puts the cursor past the last row.
  cursor_ = static_cast<ULONG>(static_cast<ULONGLONG>(visible_.size()) * ulNumerator / ulDenominator);
  return S_OK;
}

// Reports the position as row over row count. An empty view gives 0/1, so the denominator is never
// zero.
HRESULT TableView::QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) {
  if (lpulRow == nullptr || lpulNumerator == nullptr || lpulDenominator == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(data_->mutex());
  const ULONG size = static_cast<ULONG>(visible_.size());
  *lpulRow = std::min(cursor_, size);
  *lpulNumerator = *lpulRow;
  *lpulDenominator = size == 0 ? 1 : size;
  return S_OK;
}

HRESULT TableView::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) {
  if (lpRestriction == nullptr) return MAPI_E_INVALID_PARAMETER;
  if ((ulFlags & ~DIR_BACKWARD) != 0) return MAPI_E_UNKNOWN_FLAGS;
  // Checked before the lock and before any row is evaluated. The restriction is used only during
  // this call, so it is not copied.
  if (!RestrictionWithinDepth(*lpRestriction)) return MAPI_E_TOO_COMPLEX;
  std::lock_guard<std::mutex> lock(data_->mutex());
  ULONG origin = 0;
  bool moved = false;
  HRESULT hr = ResolveBookmark(bkOrigin, &origin, &moved);
  if (FAILED(hr)) return Fail(hr, "The bookmark is not valid.");
  const long size = static_cast<long>(visible_.size());
  const bool backward = (ulFlags & DIR_BACKWARD) != 0;
  // A backward search from the end starts on the last row, since the end itself holds none. In an
  // empty view this gives -1 and the loop does not run. Either direction tests the origin row
  // first, so repeating a search from the current position finds the same row again.
  long index = backward ? std::min<long>(origin, size - 1) : origin;
  for (; index >= 0 && index < size; index += backward ? -1 : 1) {
    const StoredRow& row = *visible_[index];
    if (RowMatchesRestriction(*lpRestriction, row.cValues, row.props)) {
      // The cursor moves only on a match; a failed search leaves it where it was.
      cursor_ = static_cast<ULONG>(index);
      return moved ? MAPI_W_POSITION_CHANGED : S_OK;
    }
  }
  return Fail(MAPI_E_NOT_FOUND, "No row matches the restriction.");
}

// A null restriction shows all rows again. The copy is made before anything changes, so a failure
// leaves the old restriction in force. Bookmarks survive: one whose row becomes hidden finds it
// again when the row returns.
HRESULT TableView::Restrict(LPSRestriction lpRestriction, ULONG /*ulFlags*/) {
  LPSRestriction copy = nullptr;
  if (lpRestriction != nullptr) {
    SCODE sc = DuplicateRestriction(*lpRestriction, &copy);
    if (FAILED(sc)) return sc;
  }
  std::lock_guard<std::mutex> lock(data_->mutex());
  MAPIFreeBuffer(restriction_);
  restriction_ = copy;
  Rebuild();
  cursor_ = 0;
  return S_OK;
}

HRESULT TableView::CreateBookmark(BOOKMARK* lpbkPosition) {
  if (lpbkPosition == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(data_->mutex());
  // Handles start just above the predefined bookmarks and are not handed out again after being
  // freed.
  const BOOKMARK bookmark = nextBookmark_++;
  // Past the last row there is no row to hold, and the null marks a bookmark at the end.
  RowRef row = cursor_ < visible_.size() ? visible_[cursor_] : nullptr;
  bookmarks_[bookmark] = Bookmark{row, cursor_};
  *lpbkPosition = bookmark;
  return S_OK;
}

HRESULT TableView::FreeBookmark(BOOKMARK bkPosition) {
  std::lock_guard<std::mutex> lock(data_->mutex());
  // The predefined bookmarks are not in the map, and freeing them does nothing.
  if (bkPosition <= BOOKMARK_END) return S_OK;
  if (bookmarks_.erase(bkPosition) == 0) return Fail(MAPI_E_INVALID_BOOKMARK, "The bookmark is not valid.");
  return S_OK;
}

HRESULT TableView::SortTable(LPSSortOrderSet lpSortCriteria, ULONG /*ulFlags*/) {
  if (lpSortCriteria == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (lpSortCriteria->cCategories != 0) return Fail(MAPI_E_TOO_COMPLEX, "Categorized sorting is not supported.");
  // The whole sort order is checked before any of it is stored, so a bad entry leaves the current
  // order in place.
  for (ULONG i = 0; i < lpSortCriteria->cSorts; ++i) {
    const ULONG order = lpSortCriteria->aSort[i].ulOrder;
    if (order != TABLE_SORT_ASCEND && order != TABLE_SORT_DESCEND && order != TABLE_SORT_COMBINE)
      return MAPI_E_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(data_->mutex());
  // An empty list of keys returns the view to table order.
  sortOrder_.assign(lpSortCriteria->aSort, lpSortCriteria->aSort + lpSortCriteria->cSorts);
  Rebuild();
  cursor_ = 0;
  return S_OK;
}

HRESULT TableView::QuerySortOrder(LPSSortOrderSet* lppSortCriteria) {
  if (lppSortCriteria == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppSortCriteria = nullptr;
  std::lock_guard<std::mutex> lock(data_->mutex());
  LPVOID block = nullptr;
  const ULONG count = static_cast<ULONG>(sortOrder_.size());
  SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSSortOrderSet(count)), &block);
  if (FAILED(sc)) return sc;
  auto* set = static_cast<LPSSortOrderSet>(block);
  set->cSorts = count;
  // SortTable refuses categories, so there are none to report.
  set->cCategories = 0;
  set->cExpanded = 0;
  std::copy(sortOrder_.begin(), sortOrder_.end(), set->aSort);
  *lppSortCriteria = set;
  return S_OK;
}

HRESULT TableView::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) {
  if (lppRows == nullptr || lRowCount == 0) return MAPI_E_INVALID_PARAMETER;
  if ((ulFlags & ~TBL_NOADVANCE) != 0) return MAPI_E_UNKNOWN_FLAGS;
  *lppRows = nullptr;
  std::lock_guard<std::mutex> lock(data_->mutex());
  const ULONG size = static_cast<ULONG>(visible_.size());
  const ULONG cursor = std::min(cursor_, size);
  ULONG first = cursor;
  ULONG count = 0;
  if (lRowCount > 0) {
    count = std::min<ULONG>(static_cast<ULONG>(lRowCount), size - cursor);
  } else {
    // Backward: the rows before the cursor, returned in table order.
    const ULONG wanted = static_cast<ULONG>(-static_cast<long long>(lRowCount));
    count = std::min(wanted, cursor);
    // With the cursor at 5 and a count of -3, this returns rows 2, 3 and 4 and leaves the cursor
    // at 2.
    first = cursor - count;
  }
  LPVOID block = nullptr;
  // Uses the table's own allocator, as CopyRow does for the rows. At the end of the view the
  // result is an empty row set with S_OK, not an error.
  SCODE sc = data_->allocateBuffer()(static_cast<ULONG>(CbNewSRowSet(count)), &block);
  if (FAILED(sc)) return sc;
  auto* rows = static_cast<LPSRowSet>(block);
  // cRows grows only after a row is complete, so on failure FreeProws touches just the rows
  // already filled.
  rows->cRows = 0;
  for (ULONG i = 0; i < count; ++i) {
    if (FAILED(sc = data_->CopyRow(*visible_[first + i], &columns_, &rows->aRow[i]))) {
      FreeProws(rows);
      return sc;
    }
    rows->cRows = i + 1;
  }
  // Moves only once all rows are copied, so a failed call can be repeated from the same place.
  if ((ulFlags & TBL_NOADVANCE) == 0) cursor_ = lRowCount > 0 ? cursor + count : first;
  *lppRows = rows;
  return S_OK;
}

HRESULT TableView::Abort() { return S_OK; }

// Views have no categories, so there is nothing to expand or collapse.
HRESULT TableView::ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet* lppRows, ULONG*) {
  if (lppRows != nullptr) *lppRows = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT TableView::CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }

// Nothing runs in the background, so this returns at once whatever the timeout.
HRESULT TableView::WaitForCompletion(ULONG, ULONG, ULONG* lpulTableStatus) {
  if (lpulTableStatus != nullptr) *lpulTableStatus = TBLSTAT_COMPLETE;
  return S_OK;
}

HRESULT TableView::GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) { return MAPI_E_NO_SUPPORT; }

HRESULT TableView::SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) { return MAPI_E_NO_SUPPORT; }

}  // namespace vnp::mapi
