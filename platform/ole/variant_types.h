// Which VARTYPEs a VARIANT or SAFEARRAY may hold here, and their element sizes.
#pragma once

#include "platform/ole/variant.h"

namespace vnp {

// The base types a VARIANT may hold by value (VT_VARIANT only by reference or in arrays).
bool IsVariantBaseType(VARTYPE base);
// Whether vt (with its VT_BYREF/VT_ARRAY flags) is a valid VARIANT type.
bool IsValidVariantType(VARTYPE vt);
// Bytes of one SAFEARRAY element of the given base type; 0 for types arrays cannot hold.
ULONG ArrayElementSize(VARTYPE base);

}  // namespace vnp
