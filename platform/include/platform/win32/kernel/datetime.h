// FILETIME, SYSTEMTIME, clocks, time zones and date/time formatting.
//
// The clock and the time zone are the host's unless a test has set them
// (platform/testing/clock.h). FILETIME counts 100-nanosecond intervals since 1601-01-01
// UTC; SYSTEMTIME holds calendar fields (Gregorian, years 1601-30827).
#pragma once

#include "platform/win32/kernel/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1-12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* PSYSTEMTIME;
typedef SYSTEMTIME* LPSYSTEMTIME;

constexpr ULONGLONG FILETIME_TICKS_PER_MILLISECOND = 10000;
constexpr ULONGLONG FILETIME_TICKS_PER_SECOND = 10000000;
// 1970-01-01 as a FILETIME.
constexpr ULONGLONG FILETIME_UNIX_EPOCH = 116444736000000000ULL;

void GetSystemTime(LPSYSTEMTIME systemTime);
void GetSystemTimeAsFileTime(LPFILETIME fileTime);
void GetLocalTime(LPSYSTEMTIME localTime);

// Fails (ERROR_INVALID_PARAMETER) for a FILETIME of 0x8000000000000000 or more.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// Fails (ERROR_INVALID_PARAMETER) for fields out of range; wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// As Windows: both use the zone's current bias, not the bias in effect at the given time.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);  // -1, 0, 1

// MS-DOS date (bits 0-4 day, 5-8 month, 9-15 years since 1980) and time (bits 0-4
// seconds / 2, 5-10 minutes, 11-15 hours). Years 1980-2107 only; odd seconds round down.
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, LPWORD dosDate, LPWORD dosTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime);

// Milliseconds since the layer started counting (a monotonic clock); the 32-bit form wraps.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Seconds since 1970-01-01 UTC from the layer's clock (the C runtime's time()).
typedef LONGLONG __time64_t;
__time64_t _time64(__time64_t* result);

// --- Time zones --------------------------------------------------------------------------

// A transition date with wYear 0 is a yearly rule: wMonth, the wDay-th (1-5, 5 = last)
// wDayOfWeek of that month, at wHour:wMinute local time (standard time for DaylightDate,
// daylight time for StandardDate). A non-zero wYear is that one date only. wMonth 0 in
// StandardDate means the zone has no daylight saving time. UTC = local time + bias.
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
typedef TIME_ZONE_INFORMATION* PTIME_ZONE_INFORMATION;
typedef TIME_ZONE_INFORMATION* LPTIME_ZONE_INFORMATION;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION timeZone);
// A null zone means the current one.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* localTime,
                                     LPSYSTEMTIME universalTime);

// --- Locales and formatting --------------------------------------------------------------

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LOCALE_EN_US = 0x0409;
constexpr DWORD LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr DWORD LOCALE_USE_CP_ACP = 0x40000000;

// GetDateFormatW flags.
constexpr DWORD DATE_SHORTDATE = 0x00000001;
constexpr DWORD DATE_LONGDATE = 0x00000002;
constexpr DWORD DATE_USE_ALT_CALENDAR = 0x00000004;
constexpr DWORD DATE_YEARMONTH = 0x00000008;
// GetTimeFormatW flags.
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x00000001;
constexpr DWORD TIME_NOSECONDS = 0x00000002;
constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;

LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();

// Every locale formats as English (United States), the machine's only locale: short date
// "M/d/yyyy", long date "dddd, MMMM d, yyyy", year-month "MMMM yyyy", time "h:mm:ss tt";
// LOCALE_INVARIANT uses "MM/dd/yyyy", "dddd, dd MMMM yyyy" and "HH:mm:ss". An explicit
// picture uses d dd ddd dddd M MM MMM MMMM y yy yyyy gg (date) and h hh H HH m mm s ss t tt
// (time), with 'quoted' literal text. A null time means now (local). Returns the
// characters written with the terminator, or the size needed when the count is 0.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateText,
                   int dateTextCount);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeText,
                   int timeTextCount);
