// A PT_LONG property value, shared by the cache and table test fixtures.
#pragma once

#include "platform/mapi.h"

namespace vntest {

inline SPropValue LongValue(ULONG tag, LONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.l = number;
  return value;
}

}  // namespace vntest
