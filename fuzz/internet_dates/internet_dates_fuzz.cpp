// Mail dates as stored mail carries them (each byte one UTF-16 unit, so seeds stay
// readable), read with and without the move to UTC: the answer is one of the four, a date
// read is one the calendar holds, and the output keeps the time as written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/kernel/errors.h"
#include "support/time_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text(data, data + size);
  for (bool toUtc : {false, true}) {
    VnsupGMT3 time;
    SYSTEMTIME written{};
    time.output = &written;
    const int result = time.ParseInternetDate(text.c_str(), toUtc);
    if (result != 1 && result != -1 && result != 0 && result != E_UNEXPECTED) abort();
    if (result != 1 && result != -1) continue;
    FILETIME check{};
    if (!SystemTimeToFileTime(&time.gmt, &check) && time.gmt.wYear >= 1601) abort();
    if (!toUtc && (written.wHour != time.gmt.wHour || written.wMinute != time.gmt.wMinute)) abort();
    if (result == 1 && time.zone != 0) abort();
  }
  return 0;
}
