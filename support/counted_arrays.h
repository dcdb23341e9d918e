// Membership in counted 32-bit arrays: a 32-bit count followed by that many values (the shape
// of a property tag array).
#pragma once

#include "platform/win32/kernel/types.h"

// 1 when one of the values equals `value`; 0 for a null array or no match.
int ULongArrayContains(ULONG value, const ULONG* countedArray);
