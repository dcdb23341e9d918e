// Calendar arithmetic shared by the time topics.
#pragma once

#include "platform/win32/kernel/datetime.h"

namespace vnp {

constexpr WORD kFirstYear = 1601;
constexpr WORD kLastYear = 30827;

bool IsLeapYear(unsigned year);
unsigned DaysInMonth(unsigned year, unsigned month);
// 0 = Sunday.
unsigned DayOfWeek(unsigned year, unsigned month, unsigned day);
// Whether every field is in range (wDayOfWeek ignored).
bool IsValidSystemTime(const SYSTEMTIME& time);
// FILETIME ticks <-> fields; the ticks of a valid SYSTEMTIME, and the fields of ticks
// below 2^63.
ULONGLONG SystemTimeToTicks(const SYSTEMTIME& time);
SYSTEMTIME TicksToSystemTime(ULONGLONG ticks);
ULONGLONG FileTimeToTicks(const FILETIME& time);
FILETIME TicksToFileTime(ULONGLONG ticks);

// The layer's clock (the host's, or the one a test set).
ULONGLONG CurrentUniversalTicks();
// The zone in effect (the host's, or the one a test set).
TIME_ZONE_INFORMATION CurrentTimeZone();
// The host's zone (TZ or /etc/localtime) read afresh, with this year's transitions as rules.
TIME_ZONE_INFORMATION ReadHostZone();

}  // namespace vnp
