// Test hooks for the layer's clock and time zone. Only tests include this header; the
// system sees the clock and zone through GetSystemTime, GetTimeZoneInformation and kin.
#pragma once

#include "platform/win32/kernel/datetime.h"

namespace vnp::testing {

// Freezes the system clock at a UTC time (it stays there until set again or advanced).
void SetSystemClock(const FILETIME& universalNow);
void SetSystemClock(const SYSTEMTIME& universalNow);
void AdvanceSystemClock(ULONGLONG hundredNanoseconds);
// Back to the host's clock.
void UseHostClock();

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
