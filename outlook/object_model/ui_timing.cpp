/*
 * Collects the durations of timed calls into one report for the process. Each UiCallTimer adds its
 * time when it is destroyed, and the report can be read as a copy, reset, or formatted as a line
 * of text. One mutex guards the shared report.
 */
#include <cstdio>
#include <mutex>

#include "object_model/ui_call_timer.h"
#include "vnoutlook/ui_timing.h"

namespace vnoutlook {
namespace {

struct Timing {
  std::mutex lock;
  UiTimingReport report;
};

Timing& TimingState() {
  static auto* timing = new Timing;
  return *timing;
}

// Keeps the report line printable ASCII: each UTF-16 unit outside that range becomes one question
// mark, so a surrogate pair gives two.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace

UiCallTimer::~UiCallTimer() {
  const double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  // Taken after the clock is read, so waiting for the lock does not count as call time.
  std::lock_guard<std::mutex> guard(TimingState().lock);
  UiTimingReport& report = TimingState().report;
  ++report.calls;
  report.totalMilliseconds += milliseconds;
  if (milliseconds > kUiCallLimitMs) ++report.overLimit;
  // On a tie the later call wins, so even a first call of 0 ms gets its name recorded.
  if (milliseconds >= report.longest.milliseconds) report.longest = UiCallTime{std::move(what_), milliseconds};
}

std::u16string WithHexNumber(const std::u16string& prefix, unsigned number) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text = prefix + u" 0x";
  // Writes the low 16 bits from the highest digit down: 0x1F becomes 001F, and higher bits are
  // dropped.
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(number >> shift) & 0xF]);
  return text;
}

UiTimingReport ReadUiTiming() {
  std::lock_guard<std::mutex> guard(TimingState().lock);
  return TimingState().report;
}

void ResetUiTiming() {
  std::lock_guard<std::mutex> guard(TimingState().lock);
  TimingState().report = UiTimingReport{};
}

std::string FormatUiTiming(const UiTimingReport& report) {
  char line[512];
  std::snprintf(line, sizeof line, "UI thread: %zu calls, %.1f ms; longest %.1f ms: %s; %zu over %.0f ms", report.calls,
                report.totalMilliseconds, report.longest.milliseconds, Narrow(report.longest.what).c_str(),
                report.overLimit, kUiCallLimitMs);
  return line;
}

}  // namespace vnoutlook
