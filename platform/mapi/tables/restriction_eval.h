// Evaluation of a restriction against one row of property values: the test behind the
// layer's tables' Restrict and FindRow.
#pragma once

#include "platform/mapi/base/types.h"

namespace vnp::mapi {

// Whether the row satisfies the restriction. A property the restriction names and the row
// lacks (or holds as PT_ERROR) satisfies no test but RES_NOT's negation of one. A test on
// a multi-valued property holds when it holds for any of its values. Sub-object
// restrictions cannot be evaluated on a row and are never satisfied.
bool RowMatchesRestriction(const SRestriction& restriction, ULONG cValues, const SPropValue* props);

// Whether the restriction's nesting stays within what the layer evaluates (a hostile chain
// could otherwise exhaust the stack); callers refuse deeper ones with MAPI_E_TOO_COMPLEX.
constexpr int kMaxRestrictionDepth = 256;
bool RestrictionWithinDepth(const SRestriction& restriction, int depth = 0);

// The row's value for a tag: exact, or the other string type with the same id, or any type
// when the tag is PT_UNSPECIFIED. Null when missing or PT_ERROR.
const SPropValue* FindRowValue(ULONG cValues, const SPropValue* props, ULONG ulPropTag);

}  // namespace vnp::mapi
