// The kit's contents and hierarchy tables: snapshots of rows made when the table is asked
// for, indexed by PR_INSTANCE_KEY, with the provider's columns.
#pragma once

#include <vector>

#include "platform/mapi.h"

namespace msgstorekit {

using Row = std::vector<SPropValue>;

// A row may lack some of the columns (they read as not found).
HRESULT MakeTable(const std::vector<ULONG>& columns, const std::vector<Row>& rows, LPMAPITABLE* table);

}  // namespace msgstorekit
