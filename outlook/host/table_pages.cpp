/*
 * Walks a MAPI table from its first row and lends each row to a callback, which must copy what it
 * keeps because the page is freed afterwards.
 */
#include "host/table_pages.h"

namespace vnoutlook {

HRESULT ReadTablePages(LPMAPITABLE table, LONG pageRows, const std::function<void(const SRow&)>& take) {
  HRESULT hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  while (SUCCEEDED(hr)) {
    LPSRowSet page = nullptr;
    hr = table->QueryRows(pageRows, 0, &page);
    if (FAILED(hr) || !page) break;
    const ULONG count = page->cRows;
    for (ULONG i = 0; i < count; ++i) take(page->aRow[i]);
    FreeProws(page);
    if (count == 0) break;
  }
  return hr;
}

}  // namespace vnoutlook
