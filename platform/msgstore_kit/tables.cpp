/*
 * Loads the given rows into a MAPI table data object and hands out a view of it, indexed by
 * PR_INSTANCE_KEY.
 */
#include "msgstore_kit/tables.h"

#include <algorithm>

namespace msgstorekit {

HRESULT MakeTable(const std::vector<ULONG>& columns, const std::vector<Row>& rows, LPMAPITABLE* table) {
  // An SPropTagArray is its count followed by the tags.
  std::vector<ULONG> columnArray(1 + columns.size());
  // Three columns make four values: the count 3, then the three tags.
  columnArray[0] = static_cast<ULONG>(columns.size());
  std::copy(columns.begin(), columns.end(), columnArray.begin() + 1);
  LPTABLEDATA data = nullptr;
  HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                           TBLTYPE_SNAPSHOT, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(columnArray.data()),
                           &data);
  if (FAILED(hr)) return hr;
  // Each row needs its own PR_INSTANCE_KEY, since HrModifyRow replaces a row that has the same
  // index value.
  for (const Row& values : rows) {
    SRow row{0, static_cast<ULONG>(values.size()), const_cast<LPSPropValue>(values.data())};
    data->HrModifyRow(&row);
  }
  hr = data->HrGetView(nullptr, nullptr, 0, table);
  data->Release();
  return hr;
}

}  // namespace msgstorekit
