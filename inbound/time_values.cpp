/*
 * Converts between ISO text, SYSTEMTIME, FILETIME and OLE dates. ParseISO checks the length, then
 * the digits and separators at fixed offsets, then the calendar ranges, and stores into gmt once
 * everything has passed. FixDayOfWeek then works on gmt, so it has to follow that store. The OLE
 * and FILETIME conversions treat zero as "no date" in both directions.
 */
#include "inbound/time_values.h"

#include "platform/ole/dates.h"
#include "platform/win32/kernel/text.h"

namespace {

// "YYYY-MM-DDTHH:MM:SS": the field offsets and widths, then what may follow.
constexpr size_t kYearAt = 0, kMonthAt = 5, kDayAt = 8, kHourAt = 11, kMinuteAt = 14, kSecondAt = 17;
constexpr size_t kYearDigits = 4, kFieldDigits = 2;
constexpr size_t kIsoChars = kSecondAt + kFieldDigits;
constexpr WORD kLastWeekday = 6;
constexpr WORD kLastMonth = 12, kLastHour = 23, kLastMinute = 59, kLastSecond = 59;

// Reads exactly `digits` decimal digits at `text`; false for anything else.
bool ReadDigits(const WCHAR* text, size_t digits, WORD* value) {
  // The widest field is the four-digit year, so the number peaks at 9999 and fits a WORD.
  WORD number = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    number = static_cast<WORD>(number * 10 + (text[i] - u'0'));
  }
  *value = number;
  return true;
}

bool IsLeapYear(WORD year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly; February gives 29 for 2000 but 28
// for 1900.
WORD DaysInMonth(WORD year, WORD month) {
  static constexpr WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// What may follow the seconds: a fraction of a second (ignored) and the zone "Z".
bool IsIsoEnding(const WCHAR* rest) {
  if (*rest == u'.') {
    const WCHAR* digits = ++rest;
    while (*rest >= u'0' && *rest <= u'9') ++rest;
    // A point needs a digit after it: ".5Z" passes, ".Z" fails.
    if (rest == digits) return false;
  }
  if (*rest == u'Z') ++rest;
  return *rest == 0;
}

}  // namespace

// Lets the round trip through an OLE date compute the weekday; when either conversion fails, gmt
// stays as it was.
int VnsupGMTBase::FixDayOfWeek() {
  double date = 0;
  if (!SystemTimeToVariantTime(&gmt, &date)) return 0;
  SYSTEMTIME round{};
  if (!VariantTimeToSystemTime(date, &round)) return 0;
  gmt.wDayOfWeek = round.wDayOfWeek > kLastWeekday ? 0 : round.wDayOfWeek;
  return 1;
}

int VnsupGMT3::ParseISO(const WCHAR* iso) {
  // With at least 19 characters present, every fixed-offset read below stays inside the text, and
  // the ending starts at the terminator at the latest.
  if (!iso || wcsnlen(iso, kIsoChars) < kIsoChars) return 0;
  SYSTEMTIME time{};
  const bool fields = ReadDigits(iso + kYearAt, kYearDigits, &time.wYear) && iso[kMonthAt - 1] == u'-' &&
                      ReadDigits(iso + kMonthAt, kFieldDigits, &time.wMonth) && iso[kDayAt - 1] == u'-' &&
                      ReadDigits(iso + kDayAt, kFieldDigits, &time.wDay) &&
                      (iso[kHourAt - 1] == u'T' || iso[kHourAt - 1] == u' ') &&
                      ReadDigits(iso + kHourAt, kFieldDigits, &time.wHour) && iso[kMinuteAt - 1] == u':' &&
                      ReadDigits(iso + kMinuteAt, kFieldDigits, &time.wMinute) && iso[kSecondAt - 1] == u':' &&
                      ReadDigits(iso + kSecondAt, kFieldDigits, &time.wSecond) && IsIsoEnding(iso + kIsoChars);
  // The month range is tested before DaysInMonth is called, which keeps its table index valid.
  if (!fields || time.wMonth < 1 || time.wMonth > kLastMonth || time.wDay < 1 ||
      time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > kLastHour || time.wMinute > kLastMinute ||
      time.wSecond > kLastSecond)
    return 0;
  gmt = time;
  // A failure here does not fail the parse; the weekday then stays 0 from the cleared structure.
  FixDayOfWeek();
  if (output) *output = gmt;
  return 1;
}

bool OleDateToFileTime(double date, FILETIME* time) {
  if (date == 0 || !time) return false;
  SYSTEMTIME system{};
  if (!VariantTimeToSystemTime(date, &system)) return false;
  return SystemTimeToFileTime(&system, time) != FALSE;
}

double FileTimeToOleDate(const FILETIME& time) {
  // Zero is also the answer to a failed conversion, so callers cannot tell the two apart.
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return 0;
  SYSTEMTIME system{};
  double date = 0;
  if (!FileTimeToSystemTime(&time, &system) || !SystemTimeToVariantTime(&system, &date)) return 0;
  return date;
}
