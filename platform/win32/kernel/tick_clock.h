// The tick count and Sleep's clock: the host's monotonic clock, or the test clock a test
// set (platform/testing/clock.h), in which sleepers wait until the test moves it past their
// deadline.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

// Milliseconds GetTickCount64 answers.
ULONGLONG CurrentTickCount();

// With a test clock set: sleeps the milliseconds in test time (INFINITE: until the host
// clock is back) and answers true. Without one: answers false at once, having slept nothing.
bool SleepInTestTime(DWORD milliseconds);

}  // namespace vnp
