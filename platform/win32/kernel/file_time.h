// Host time stamps as FILETIME (100-nanosecond intervals since 1601-01-01 UTC).
#pragma once

#include <cstdint>

#include "platform/win32/kernel/types.h"

namespace vnp {

FILETIME FileTimeFromHost(int64_t seconds, uint32_t nanoseconds);

}  // namespace vnp
