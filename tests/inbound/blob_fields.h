// Little-endian fields read from the appointment blobs the tests check.
#pragma once

#include <cstddef>

#include "platform/win32/kernel/types.h"

namespace vntest {

inline ULONG Le32(const BYTE* b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<ULONG>(b[at + 3]) << 24);
}
inline WORD Le16(const BYTE* b, size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }

}  // namespace vntest
