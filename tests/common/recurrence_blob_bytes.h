// An appointment recurrence pattern (PidLidAppointmentRecur) written field by field for the
// tests, independently of the system's writer: no deleted or modified instances, no
// exceptions, empty reserved blocks. Little-endian; dates are minutes from 1601-01-01, times minutes after midnight.
#pragma once

#include <vector>

#include "platform/win32/kernel/datetime.h"

namespace vntest {

struct RecurrenceBlobBytes {
  WORD frequency;    // 0x200A daily ... 0x200D yearly
  WORD patternType;  // 0 day, 1 week, 2 month, 3 month-nth
  ULONG period;
  std::vector<ULONG> specific;  // the pattern-specific longs (day mask, day of month...)
  ULONG endType, count, startDate, endDate, startOffset, endOffset;

  std::vector<BYTE> Bytes() const {
    std::vector<BYTE> out;
    auto word = [&](ULONG v) { out.push_back(static_cast<BYTE>(v)), out.push_back(static_cast<BYTE>(v >> 8)); };
    auto dword = [&](ULONG v) { word(v & 0xFFFF), word(v >> 16); };
    word(0x3004), word(0x3004), word(frequency), word(patternType), word(0);
    dword(0), dword(period), dword(0);
    for (ULONG v : specific) dword(v);
    dword(endType), dword(count), dword(0), dword(0), dword(0), dword(startDate), dword(endDate);
    dword(0x3006), dword(0x3008), dword(startOffset), dword(endOffset), word(0);
    dword(0), dword(0);  // the reserved blocks' sizes
    return out;
  }
};

// Minutes from 1601-01-01 to 00:00 of the date.
inline ULONG RecurrenceBlobDate(WORD year, WORD month, WORD day) {
  SYSTEMTIME date{};
  date.wYear = year, date.wMonth = month, date.wDay = day;
  FILETIME time{};
  SystemTimeToFileTime(&date, &time);
  constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
  return static_cast<ULONG>(((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
                            kTicksPerMinute);
}

}  // namespace vntest
