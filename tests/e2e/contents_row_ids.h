// The entry identifier of a contents row found by its subject, read from a contents table
// as Outlook reads one.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapi.h"

namespace storetest {

// The PR_ENTRYID of the table's row whose PR_SUBJECT_W is the subject; empty when none.
inline std::vector<BYTE> RowIdBySubject(IMAPITable* table, const std::u16string& subject) {
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  std::vector<BYTE> id;
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[1].ulPropTag == PR_SUBJECT_W && values[1].Value.lpszW == subject)
      id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
  }
  FreeProws(rows);
  return id;
}

}  // namespace storetest
