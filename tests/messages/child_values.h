// Values and texts the attachment and recipient tests build and compare.
#pragma once

#include <string>

#include "platform/mapi.h"
#include "tests/common/long_value.h"

namespace vntest {

// The text as 8-bit characters (the tests' texts are ASCII).
inline std::string Narrow(const WCHAR* text) {
  std::string out;
  for (const WCHAR* c = text; c && *c; ++c) out += static_cast<char>(*c);
  return out;
}

inline SPropValue WideValue(ULONG tag, const char16_t* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<char16_t*>(text);
  return v;
}

}  // namespace vntest
