// How long Outlook's user-interface thread was kept by each call it made: every event
// delivered to a sink, idle-routine pass, window message (timers and window procedures
// among them), piece of work run for another thread and scripted user action. A call that
// keeps the thread long freezes Outlook; the report names the longest.
#pragma once

#include <string>

namespace vnoutlook {

struct UiCallTime {
  std::u16string what;  // "event Explorer 0xF007", "idle routines", "window message 0x0113"...
  double milliseconds = 0;
};

struct UiTimingReport {
  size_t calls = 0;
  double totalMilliseconds = 0;
  UiCallTime longest;
  size_t overLimit = 0;  // calls longer than kUiCallLimitMs
};

// Outlook's thread is not to be kept longer than this by one call.
inline constexpr double kUiCallLimitMs = 100.0;

// The calls timed since the last reset (of every host of the process).
UiTimingReport ReadUiTiming();
void ResetUiTiming();
// One line: "UI thread: <n> calls, <total> ms; longest <ms> ms: <what>; <k> over 100 ms".
std::string FormatUiTiming(const UiTimingReport& report);

}  // namespace vnoutlook
