/*
 * Allocates an SRowSet with room for the full capacity on the first SetRow, then fills its rows
 * with duplicated values; the destructor frees the rows and the set together.
 */
#include "storekit/properties/row_set.h"

#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/helpers.h"

#include <cstring>

namespace {
constexpr ULONG kMaxRows = 0x00FFFFFF;
}

MAPIRowSet::~MAPIRowSet() {
  if (rows_) FreeProws(rows_);
}

HRESULT MAPIRowSet::SetRow(ULONG index, ULONG count, const SPropValue* values) {
  if (index >= capacity_ || capacity_ > kMaxRows || (count && !values)) return E_INVALIDARG;
  if (!rows_) {
    void* block = nullptr;
    const ULONG size = static_cast<ULONG>(CbNewSRowSet(capacity_));
    if (FAILED(MAPIAllocateBuffer(size, &block))) return E_OUTOFMEMORY;
    // Rows not yet set must have a null lpProps, since both MAPIFreeBuffer below and FreeProws act
    // on it.
    std::memset(block, 0, size);
    rows_ = static_cast<SRowSet*>(block);
  }
  SPropValue* copy = nullptr;
  if (count) {
    // The copy is made before the old values are freed, so a failure leaves the row unchanged.
    HRESULT hr = ScDupPropset(static_cast<int>(count), const_cast<SPropValue*>(values), MAPIAllocateBuffer, &copy);
    if (FAILED(hr)) return hr;
  }
  SRow& row = rows_->aRow[index];
  MAPIFreeBuffer(row.lpProps);  // a row set twice keeps only its last values
  row.ulAdrEntryPad = 0;
  row.cValues = count;
  row.lpProps = copy;
  if (rows_->cRows < capacity_) ++rows_->cRows;
  return S_OK;
}
