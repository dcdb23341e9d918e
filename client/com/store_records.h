// The client's record of the store operations items made (vnclient/store_records.h).
#pragma once

#include "vnclient/store_records.h"

namespace vnclient::com {

void RecordStore(sim::StoreRecord record);

}  // namespace vnclient::com
