/*
 * Shifts a Unix time to the 1601 epoch and splits the 100-nanosecond count into two 32-bit halves.
 */
#include "win32/kernel/file_time.h"

namespace vnp {
namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kIntervalsPerSecond = 10000000;
constexpr uint32_t kNanosecondsPerInterval = 100;

}  // namespace

FILETIME FileTimeFromHost(int64_t seconds, uint32_t nanoseconds) {
  int64_t intervals = (seconds + kSecondsFrom1601To1970) * kIntervalsPerSecond + nanoseconds / kNanosecondsPerInterval;
  // A negative count, from a time before 1601, would wrap to a huge unsigned value.
  if (intervals < 0) intervals = 0;
  auto value = static_cast<uint64_t>(intervals);
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

}  // namespace vnp
