// Times one call on Outlook's user-interface thread into the timing report
// (vnoutlook/ui_timing.h) when it ends.
#pragma once

#include <chrono>
#include <string>

namespace vnoutlook {

class UiCallTimer {
 public:
  explicit UiCallTimer(std::u16string what) : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}
  ~UiCallTimer();
  UiCallTimer(const UiCallTimer&) = delete;
  UiCallTimer& operator=(const UiCallTimer&) = delete;

 private:
  std::u16string what_;
  std::chrono::steady_clock::time_point start_;
};

// "<prefix> 0x<four hexadecimal digits>".
std::u16string WithHexNumber(const std::u16string& prefix, unsigned number);

}  // namespace vnoutlook
