// Pieces of property-value handling shared by the helpers, the restriction evaluator and
// the tables.
#pragma once

#include "platform/mapi/base/types.h"

namespace vnp::mapi {

// Element index of a multi-valued property as a single value (pointers into the original).
SPropValue MultiValueElement(const SPropValue& multiValue, ULONG index);

// Whether an order (negative, zero, positive) satisfies RELOP_LT ... RELOP_NE.
bool RelopHolds(LONG order, ULONG relop);

}  // namespace vnp::mapi
