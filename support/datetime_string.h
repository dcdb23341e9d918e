// The wide-string kind that holds a date and time; its text form is the date code's.
#pragma once

#include "platform/win32/kernel/datetime.h"
#include "support/wide_strings.h"

class TDateTimeString : public WString {
 public:
  static constexpr size_t kTextChars = 128;

  // The user's short date and time without seconds, "(Unknown)" for year 0, an empty text
  // when the buffer cannot be allocated. Rebuilds the held text on every call.
  const WCHAR* GetText();
  SYSTEMTIME& Time() { return time_; }

 private:
  SYSTEMTIME time_{};
};
