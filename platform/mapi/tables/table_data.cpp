// The rows of the layer's tables (CreateTable, ITableData) and the delivery of their
// notifications.
#include <algorithm>

#include "mapi/tables/restriction_eval.h"
#include "mapi/tables/table_internal.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/helpers.h"

namespace vnp::mapi {

// The properties come from ScDupPropset with MAPIAllocateBuffer, not from the allocator given to
// CreateTable, so they must be freed with MAPIFreeBuffer.
StoredRow::~StoredRow() { MAPIFreeBuffer(props); }

// Must run after mutex_ is released: a sink may call back into the table, and locking the same
// mutex again on this thread would deadlock. Each item carries a sink reference and a row block,
// both given up here once OnNotify has returned.
void DeliverNotifications(std::vector<PendingNotification>& pending) {
  for (PendingNotification& item : pending) {
    item.sink->OnNotify(1, &item.notification);
    item.sink->Release();
    MAPIFreeBuffer(item.rowBlock);
  }
  pending.clear();
}

// The three allocator functions serve the rows handed out to callers through CopyRow. Rows kept in
// rows_ do not use them.
TableData::TableData(ALLOCATEBUFFER* allocateBuffer, ALLOCATEMORE* allocateMore, FREEBUFFER* freeBuffer,
                     ULONG tableType, ULONG indexColumn, std::vector<ULONG> defaultColumns)
    : allocateBuffer_(allocateBuffer),
      allocateMore_(allocateMore),
      freeBuffer_(freeBuffer),
      tableType_(tableType),
      indexColumn_(indexColumn),
      defaultColumns_(std::move(defaultColumns)) {}

TableData::~TableData() = default;

HRESULT TableData::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IMAPITableData) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<ITableData*>(this);
  return S_OK;
}

ULONG TableData::AddRef() { return ++refs_; }

ULONG TableData::Release() {
  // The count is kept in a local because refs_ no longer exists after the delete.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// views_ holds plain pointers, so a view must be detached before it is destroyed, or the next
// change would call into freed memory. This takes mutex_ and must not be called with it held.
void TableData::DetachView(TableView* view) {
  std::lock_guard<std::mutex> lock(mutex_);
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

// Without columns the copy has every stored value in stored order; with them it has exactly one
// value per column, in column order. On success out->lpProps is a separate buffer from the table's
// allocator, which the receiver frees; on failure out stays empty.
SCODE TableData::CopyRow(const StoredRow& row, const std::vector<ULONG>* columns, LPSRow out) const {
  out->ulAdrEntryPad = 0;
  out->cValues = 0;
  out->lpProps = nullptr;
  const ULONG count = columns ? static_cast<ULONG>(columns->size()) : row.cValues;
  LPVOID block = nullptr;
  // Room for at least one value is requested, so a row without values still gets a real block.
  SCODE sc = allocateBuffer_(static_cast<ULONG>(sizeof(SPropValue) * (count ? count : 1)), &block);
  if (FAILED(sc)) return sc;
  auto* values = static_cast<LPSPropValue>(block);
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue* source = columns ? FindRowValue(row.cValues, row.props, (*columns)[i]) : &row.props[i];
    if (columns != nullptr && source == nullptr) {
      values[i] = SPropValue{};
      // Keeps the column's id and its position, so callers can index the result by column. For
      // column 0x3001001F the placeholder tag is 0x3001000A.
      values[i].ulPropTag = CHANGE_PROP_TYPE((*columns)[i], PT_ERROR);
      values[i].Value.err = MAPI_E_NOT_FOUND;
      continue;
    }
    if (FAILED(sc = PropCopyMore(&values[i], const_cast<LPSPropValue>(source), allocateMore_, block))) {
      // What earlier turns allocated is chained to block, so this one call frees it too.
      freeBuffer_(block);
      return sc;
    }
  }
  out->cValues = count;
  out->lpProps = values;
  return S_OK;
}

// Decides whether numericIndexValues_ is in use. For other index types it stays empty and
// FindIndex must scan.
bool TableData::NumericIndex() const { return PROP_TYPE(indexColumn_) == PT_LONG; }

// A row's index value is found under the index column's very tag (FindRowValue prefers it, and
// no other type stands in for PT_LONG), the only tag FindIndex matches.
void TableData::RememberIndexOf(const StoredRow& row) {
  if (!NumericIndex()) return;
  const SPropValue* value = FindRowValue(row.cValues, row.props, indexColumn_);
  if (value != nullptr && value->ulPropTag == indexColumn_) numericIndexValues_.insert(value->Value.l);
}

// Call this only when the row is leaving rows_. If the value were forgotten while the row stayed,
// FindIndex would no longer find it and StoreRow would add a second row with the same index.
void TableData::ForgetIndexOf(const StoredRow& row) {
  if (!NumericIndex()) return;
  const SPropValue* value = FindRowValue(row.cValues, row.props, indexColumn_);
  if (value != nullptr && value->ulPropTag == indexColumn_) numericIndexValues_.erase(value->Value.l);
}

// Returns the row's position in rows_, or -1. For a PT_LONG index the set of known values answers
// a miss without a scan: with rows 1, 2 and 3 stored, a search for 7 ends at once, which keeps
// filling a table with new rows cheap. The caller must hold mutex_, and the position holds only
// until the rows change.
long TableData::FindIndex(const SPropValue& indexValue) const {
  if (NumericIndex() &&
      (indexValue.ulPropTag != indexColumn_ || numericIndexValues_.count(indexValue.Value.l) == 0))
    return -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const SPropValue* value = FindRowValue(rows_[i]->cValues, rows_[i]->props, indexColumn_);
    // The tags must be equal, so a string index value does not match one stored in the other
    // width.
    if (value != nullptr && value->ulPropTag == indexValue.ulPropTag &&
        LPropCompareProp(const_cast<LPSPropValue>(value), const_cast<LPSPropValue>(&indexValue)) == 0)
      return static_cast<long>(i);
  }
  return -1;
}

// Adds or replaces a row according to its index value; the caller must hold mutex_ and deliver
// pending after unlocking. A row whose index already exists is replaced in its place and insertAt
// is ignored, or the call is refused when mustBeNew is set. Each failure returns before rows_ is
// touched.
HRESULT TableData::StoreRow(LPSRow row, long insertAt, bool mustBeNew, std::vector<PendingNotification>* pending) {
  if (row == nullptr || (row->cValues != 0 && row->lpProps == nullptr)) return MAPI_E_INVALID_PARAMETER;
  const SPropValue* indexValue = PpropFindProp(row->lpProps, row->cValues, indexColumn_);
  if (indexValue == nullptr) return MAPI_E_INVALID_PARAMETER;
  auto stored = std::make_shared<StoredRow>();
  SCODE sc = ScDupPropset(static_cast<int>(row->cValues), row->lpProps, MAPIAllocateBuffer, &stored->props);
  if (FAILED(sc)) return sc;
  stored->cValues = row->cValues;
  const long existing = FindIndex(*indexValue);
  RowRef previous;
  if (existing >= 0) {
    if (mustBeNew) return MAPI_E_INVALID_PARAMETER;
    previous = rows_[existing];
    // The shared pointer is swapped and the old row left unaltered, so the views can compare the
    // old contents with the new.
    rows_[existing] = stored;
  } else if (insertAt < 0 || static_cast<size_t>(insertAt) >= rows_.size()) {
    rows_.push_back(stored);
  } else {
    // With three rows, an insertAt of 1 places the new row between the first and second; 3 or a
    // negative number takes the appending branch above.
    rows_.insert(rows_.begin() + insertAt, stored);
  }
  RememberIndexOf(*stored);
  // previous is empty when the row is new, which lets a view tell an addition from a replacement.
  for (TableView* view : views_) view->RowsChanged(previous, stored, pending);
  return S_OK;
}

// Both callers hold mutex_, which keeps views_ steady during the loop.
void TableData::AnnounceWholeChange(std::vector<PendingNotification>* pending) {
  for (TableView* view : views_) view->TableReplaced(pending);
}

HRESULT TableData::HrGetView(LPSSortOrderSet lpSSortOrderSet, CALLERRELEASE* lpfCallerRelease, ULONG ulCallerData,
                             LPMAPITABLE* lppMAPITable) {
  if (lppMAPITable == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppMAPITable = nullptr;
  auto* view = new TableView(this, lpfCallerRelease, ulCallerData);
  if (lpSSortOrderSet != nullptr) {
    HRESULT hr = view->SortTable(lpSSortOrderSet, 0);
    if (FAILED(hr)) {
      // A view that cannot take the requested order is given up, and the caller's pointer stays
      // null.
      view->Release();
      return hr;
    }
  }
  *lppMAPITable = view;
  return S_OK;
}

// The inner scope ends the lock before delivery. An index value not yet in the table appends the
// row, so this also serves to add rows.
HRESULT TableData::HrModifyRow(LPSRow lpSRow) {
  std::vector<PendingNotification> pending;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hr = StoreRow(lpSRow, -1, false, &pending);
  }
  DeliverNotifications(pending);
  return hr;
}

HRESULT TableData::HrInsertRow(ULONG uliRow, LPSRow lpSRow) {
  std::vector<PendingNotification> pending;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A position equal to the row count is allowed and appends. StoreRow by itself would append
    // for a larger one too, so the range has to be checked here.
    if (uliRow > rows_.size()) return MAPI_E_INVALID_PARAMETER;
    hr = StoreRow(lpSRow, static_cast<long>(uliRow), true, &pending);
  }
  DeliverNotifications(pending);
  return hr;
}

HRESULT TableData::HrDeleteRow(LPSPropValue lpSPropValue) {
  if (lpSPropValue == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<PendingNotification> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const long index = FindIndex(*lpSPropValue);
    if (index < 0) return MAPI_E_NOT_FOUND;
    // This reference keeps the row alive after the erase, since the views still need its old
    // contents.
    RowRef removed = rows_[index];
    ForgetIndexOf(*removed);
    rows_.erase(rows_.begin() + index);
    for (TableView* view : views_) view->RowsChanged(removed, nullptr, &pending);
  }
  DeliverNotifications(pending);
  return S_OK;
}

// The caller receives two buffers, the SRow and its lpProps, each allocated separately. The
// position reported is the one in the underlying data, not in any sorted or restricted view.
HRESULT TableData::HrQueryRow(LPSPropValue lpsPropValue, LPSRow* lppSRow, ULONG* lpuliRow) {
  if (lpsPropValue == nullptr || lppSRow == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppSRow = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  const long index = FindIndex(*lpsPropValue);
  if (index < 0) return MAPI_E_NOT_FOUND;
  LPVOID block = nullptr;
  SCODE sc = allocateBuffer_(sizeof(SRow), &block);
  if (FAILED(sc)) return sc;
  auto* row = static_cast<LPSRow>(block);
  if (FAILED(sc = CopyRow(*rows_[index], nullptr, row))) {
    freeBuffer_(block);
    return sc;
  }
  *lppSRow = row;
  if (lpuliRow != nullptr) *lpuliRow = static_cast<ULONG>(index);
  return S_OK;
}

HRESULT TableData::HrEnumRow(ULONG ulRowNumber, LPSRow* lppSRow) {
  if (lppSRow == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppSRow = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Running past the end is success with a null row, which is how an enumeration ends: with three
  // rows, numbers 0 to 2 give a row and 3 gives null.
  if (ulRowNumber >= rows_.size()) return S_OK;
  LPVOID block = nullptr;
  SCODE sc = allocateBuffer_(sizeof(SRow), &block);
  if (FAILED(sc)) return sc;
  auto* row = static_cast<LPSRow>(block);
  if (FAILED(sc = CopyRow(*rows_[ulRowNumber], nullptr, row))) {
    freeBuffer_(block);
    return sc;
  }
  *lppSRow = row;
  return S_OK;
}

HRESULT TableData::HrNotify(ULONG ulFlags, ULONG cValues, LPSPropValue lpSPropValue) {
  if (ulFlags != 0) return MAPI_E_UNKNOWN_FLAGS;
  const SPropValue* indexValue = PpropFindProp(lpSPropValue, cValues, indexColumn_);
  if (indexValue == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<PendingNotification> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const long index = FindIndex(*indexValue);
    if (index < 0) return MAPI_E_NOT_FOUND;
    // The same row is passed as old and new, so the views hear of a change although nothing stored
    // has changed.
    for (TableView* view : views_) view->RowsChanged(rows_[index], rows_[index], &pending);
  }
  DeliverNotifications(pending);
  return S_OK;
}

HRESULT TableData::HrModifyRows(ULONG ulFlags, LPSRowSet lpSRowSet) {
  if (ulFlags != 0) return MAPI_E_UNKNOWN_FLAGS;
  if (lpSRowSet == nullptr) return MAPI_E_INVALID_PARAMETER;
  // A single row takes the ordinary path, so the views hear of that row and not of a whole-table
  // change.
  if (lpSRowSet->cRows == 1) return HrModifyRow(&lpSRowSet->aRow[0]);
  std::vector<PendingNotification> pending;
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Many rows at once: the views hear one TABLE_CHANGED rather than a storm of row events.
    std::vector<TableView*> views;
    // With views_ empty, StoreRow finds no view to tell. The lock is held until the list is back,
    // so nothing can see it empty.
    views.swap(views_);
    // Stops at the first row that fails. The rows stored before it stay, which is why the change
    // is announced even when hr is an error.
    for (ULONG i = 0; i < lpSRowSet->cRows && SUCCEEDED(hr); ++i) hr = StoreRow(&lpSRowSet->aRow[i], -1, false, &pending);
    // The list must be restored before AnnounceWholeChange, which walks views_.
    views_.swap(views);
    AnnounceWholeChange(&pending);
  }
  DeliverNotifications(pending);
  return hr;
}

// Removes the listed rows, or all of them with TAD_ALL_ROWS, in which case the row set is ignored
// and may be null. The views get one whole-table announcement, and only if something was removed.
HRESULT TableData::HrDeleteRows(ULONG ulFlags, LPSRowSet lprowsetToDelete, ULONG* cRowsDeleted) {
  if ((ulFlags & ~TAD_ALL_ROWS) != 0) return MAPI_E_UNKNOWN_FLAGS;
  if ((ulFlags & TAD_ALL_ROWS) == 0 && lprowsetToDelete == nullptr) return MAPI_E_INVALID_PARAMETER;
  std::vector<PendingNotification> pending;
  ULONG deleted = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((ulFlags & TAD_ALL_ROWS) != 0) {
      deleted = static_cast<ULONG>(rows_.size());
      rows_.clear();
      // Must be emptied together with rows_, so that the set keeps matching the stored rows.
      numericIndexValues_.clear();
    } else {
      for (ULONG i = 0; i < lprowsetToDelete->cRows; ++i) {
        const SRow& row = lprowsetToDelete->aRow[i];
        const SPropValue* indexValue = PpropFindProp(row.lpProps, row.cValues, indexColumn_);
        // Entries without an index value or with an unknown one are skipped, not reported as
        // errors. The count tells the caller: three entries with one unknown give 2. A repeated
        // entry counts once, as its row is already gone the second time.
        if (indexValue == nullptr) continue;
        const long index = FindIndex(*indexValue);
        if (index < 0) continue;
        ForgetIndexOf(*rows_[index]);
        rows_.erase(rows_.begin() + index);
        ++deleted;
      }
    }
    if (deleted > 0) AnnounceWholeChange(&pending);
  }
  DeliverNotifications(pending);
  if (cRowsDeleted != nullptr) *cRowsDeleted = deleted;
  return S_OK;
}

}  // namespace vnp::mapi

// A null interface id stands for ITableData. The column tags are copied, so the caller may free
// the array after the call; a null array leaves the default columns empty.
extern "C" SCODE CreateTable(LPCIID lpInterface, ALLOCATEBUFFER* lpAllocateBuffer, ALLOCATEMORE* lpAllocateMore,
                             FREEBUFFER* lpFreeBuffer, LPVOID /*lpvReserved*/, ULONG ulTableType,
                             ULONG ulPropTagIndexColumn, LPSPropTagArray lpSPropTagArrayColumns,
                             LPTABLEDATA* lppTableData) {
  if (lppTableData == nullptr || lpAllocateBuffer == nullptr || lpAllocateMore == nullptr || lpFreeBuffer == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *lppTableData = nullptr;
  if (lpInterface != nullptr && *lpInterface != IID_IMAPITableData) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  std::vector<ULONG> columns;
  if (lpSPropTagArrayColumns != nullptr)
    columns.assign(lpSPropTagArrayColumns->aulPropTag, lpSPropTagArrayColumns->aulPropTag + lpSPropTagArrayColumns->cValues);
  *lppTableData = new vnp::mapi::TableData(lpAllocateBuffer, lpAllocateMore, lpFreeBuffer, ulTableType,
                                           ulPropTagIndexColumn, std::move(columns));
  return S_OK;
}
