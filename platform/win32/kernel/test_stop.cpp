/*
 * Counts calls across all threads of the process and raises SIGKILL on the one whose number the
 * environment variable gives; unset, zero, negative or non-numeric text disables it.
 */
#include "win32/kernel/test_stop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace vnp {
namespace {

constexpr const char* kStopAtWriteVariable = "VN_TEST_STOP_AT_WRITE";
constexpr int kDecimal = 10;

}  // namespace

void StopIfTestSaysSo() {
  static const long stopAt = [] {
    const char* value = std::getenv(kStopAtWriteVariable);
    return value != nullptr ? std::strtol(value, nullptr, kDecimal) : 0L;
  }();
  static std::atomic<long> writes{0};
  if (stopAt > 0 && ++writes == stopAt) raise(SIGKILL);
}

}  // namespace vnp
