// Test hooks for the layer's clocks and time zone. Only tests include this header; the
// system sees them through GetSystemTime, GetTickCount, Sleep, GetTimeZoneInformation and kin.
#pragma once

#include <cstddef>

#include "platform/win32/kernel/datetime.h"

namespace vnp::testing {

// Freezes the system clock at a UTC time (it stays there until set again or advanced).
void SetSystemClock(const FILETIME& universalNow);
void SetSystemClock(const SYSTEMTIME& universalNow);
void AdvanceSystemClock(ULONGLONG hundredNanoseconds);
// Back to the host's clock.
void UseHostClock();

// The tick count (GetTickCount, GetTickCount64) and Sleep in test time, so that waits of
// seconds or minutes run at once. Once set, the tick count stays where the test put it
// until advanced; the system clock above is separate. A Sleep waits until the test clock
// reaches its deadline (Sleep(INFINITE): until the host clock is back); with
// kAdvancedBySleepers a Sleep instead moves the clock forward by its length itself and
// returns, for retries on the test's own thread. Sleep(0) only yields; a sleep begun before
// the test clock was set ends in host time.
enum class TickClockMode { kAdvancedByTest, kAdvancedBySleepers };
void SetTickClock(ULONGLONG milliseconds, TickClockMode mode = TickClockMode::kAdvancedByTest);
// Wakes the sleepers whose deadline it reaches.
void AdvanceTickClock(ULONGLONG milliseconds);
// Threads sleeping in test time now; WaitForTestTimeSleepers waits (in host time, at most
// timeoutMs) until there are at least count, and answers whether there are.
size_t TestTimeSleepers();
bool WaitForTestTimeSleepers(size_t count, DWORD timeoutMs);
// Back to the host's tick count; every thread sleeping in test time returns.
void UseHostTickClock();

// The test clock for one scope.
class ScopedTickClock {
 public:
  explicit ScopedTickClock(ULONGLONG milliseconds, TickClockMode mode = TickClockMode::kAdvancedByTest) {
    SetTickClock(milliseconds, mode);
  }
  ~ScopedTickClock() { UseHostTickClock(); }
  ScopedTickClock(const ScopedTickClock&) = delete;
  ScopedTickClock& operator=(const ScopedTickClock&) = delete;
};

// Makes every time-zone function use this zone; UseHostTimeZone goes back to the host's.
void SetTimeZone(const TIME_ZONE_INFORMATION& zone);
void UseHostTimeZone();

// Sets the clock and zone for one scope and puts the host's back at its end.
class ScopedClock {
 public:
  ScopedClock(const SYSTEMTIME& universalNow, const TIME_ZONE_INFORMATION& zone) {
    SetSystemClock(universalNow);
    SetTimeZone(zone);
  }
  ~ScopedClock() {
    UseHostClock();
    UseHostTimeZone();
  }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace vnp::testing
