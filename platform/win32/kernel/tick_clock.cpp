// The tick count (GetTickCount, GetTickCount64) and the test clock behind it and Sleep.
#include "win32/kernel/tick_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/testing/clock.h"

namespace vnp {
namespace {

struct TestTickClock {
  std::mutex mutex;
  std::condition_variable changed;  // the time moved, a sleeper came, or the clock went
  bool set = false;
  testing::TickClockMode mode = testing::TickClockMode::kAdvancedByTest;
  ULONGLONG now = 0;
  size_t sleepers = 0;
  // Counts the returns to the host clock: a sleeper of an earlier test clock leaves.
  ULONGLONG epoch = 0;
};

TestTickClock& TickClock() {
  static auto* clock = new TestTickClock;
  return *clock;
}

// The host's monotonic clock counts from boot, like Windows' tick count, and is the same
// in every process.
ULONGLONG HostTickCount() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

ULONGLONG CurrentTickCount() {
  TestTickClock& clock = TickClock();
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    if (clock.set) return clock.now;
  }
  return HostTickCount();
}

bool SleepInTestTime(DWORD milliseconds) {
  TestTickClock& clock = TickClock();
  std::unique_lock<std::mutex> lock(clock.mutex);
  if (!clock.set) return false;
  const bool forever = milliseconds == INFINITE;
  if (clock.mode == testing::TickClockMode::kAdvancedBySleepers && !forever) {
    clock.now += milliseconds;
    clock.changed.notify_all();
    return true;
  }
  const ULONGLONG deadline = clock.now + milliseconds;
  const ULONGLONG epoch = clock.epoch;
  ++clock.sleepers;
  clock.changed.notify_all();
  clock.changed.wait(lock, [&] { return clock.epoch != epoch || (!forever && clock.now >= deadline); });
  --clock.sleepers;
  return true;
}

namespace testing {

void SetTickClock(ULONGLONG milliseconds, TickClockMode mode) {
  TestTickClock& clock = TickClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.set = true;
  clock.mode = mode;
  clock.now = milliseconds;
  clock.changed.notify_all();
}

void AdvanceTickClock(ULONGLONG milliseconds) {
  TestTickClock& clock = TickClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.now += milliseconds;
  clock.changed.notify_all();
}

size_t TestTimeSleepers() {
  TestTickClock& clock = TickClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  return clock.sleepers;
}

bool WaitForTestTimeSleepers(size_t count, DWORD timeoutMs) {
  TestTickClock& clock = TickClock();
  std::unique_lock<std::mutex> lock(clock.mutex);
  return clock.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return clock.sleepers >= count; });
}

void UseHostTickClock() {
  TestTickClock& clock = TickClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.set = false;
  ++clock.epoch;
  clock.changed.notify_all();
}

}  // namespace testing
}  // namespace vnp

ULONGLONG GetTickCount64() { return vnp::CurrentTickCount(); }

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
