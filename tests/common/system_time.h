// A SYSTEMTIME of calendar fields, shared by the tests of time values and of the texts that
// carry them.
#pragma once

#include "platform/win32/kernel/datetime.h"

namespace vntest {

inline SYSTEMTIME SystemTimeOf(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
                               WORD milliseconds = 0) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  time.wMilliseconds = milliseconds;
  return time;
}

}  // namespace vntest
