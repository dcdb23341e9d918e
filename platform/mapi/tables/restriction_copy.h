// Deep copies of restrictions and sort orders into MAPI buffers, so that a table view can
// keep what its caller passed after the call returns.
#pragma once

#include "platform/mapi/base/types.h"

namespace vnp::mapi {

// A copy of the restriction in one MAPI buffer chain (free with MAPIFreeBuffer), or an
// error for a malformed or too deeply nested restriction.
SCODE DuplicateRestriction(const SRestriction& restriction, LPSRestriction* copy);

}  // namespace vnp::mapi
