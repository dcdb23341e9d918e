#include "support/time_values.h"

#include <string_view>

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
  WORD number = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    number = static_cast<WORD>(number * 10 + (text[i] - u'0'));
  }
  *value = number;
  return true;
}

bool IsLeapYear(WORD year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

WORD DaysInMonth(WORD year, WORD month) {
  static constexpr WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// What may follow the seconds: a fraction of a second (ignored) and the zone "Z".
bool IsIsoEnding(const WCHAR* rest) {
  if (*rest == u'.') {
    const WCHAR* digits = ++rest;
    while (*rest >= u'0' && *rest <= u'9') ++rest;
    if (rest == digits) return false;
  }
  if (*rest == u'Z') ++rest;
  return *rest == 0;
}

}  // namespace

int VnsupGMTBase::FixDayOfWeek() {
  double date = 0;
  if (!SystemTimeToVariantTime(&gmt, &date)) return 0;
  SYSTEMTIME round{};
  if (!VariantTimeToSystemTime(date, &round)) return 0;
  gmt.wDayOfWeek = round.wDayOfWeek > kLastWeekday ? 0 : round.wDayOfWeek;
  return 1;
}

int VnsupGMT3::ParseISO(const WCHAR* iso) {
  if (!iso || wcsnlen(iso, kIsoChars) < kIsoChars) return 0;
  SYSTEMTIME time{};
  const bool fields = ReadDigits(iso + kYearAt, kYearDigits, &time.wYear) && iso[kMonthAt - 1] == u'-' &&
                      ReadDigits(iso + kMonthAt, kFieldDigits, &time.wMonth) && iso[kDayAt - 1] == u'-' &&
                      ReadDigits(iso + kDayAt, kFieldDigits, &time.wDay) &&
                      (iso[kHourAt - 1] == u'T' || iso[kHourAt - 1] == u' ') &&
                      ReadDigits(iso + kHourAt, kFieldDigits, &time.wHour) && iso[kMinuteAt - 1] == u':' &&
                      ReadDigits(iso + kMinuteAt, kFieldDigits, &time.wMinute) && iso[kSecondAt - 1] == u':' &&
                      ReadDigits(iso + kSecondAt, kFieldDigits, &time.wSecond) && IsIsoEnding(iso + kIsoChars);
  if (!fields || time.wMonth < 1 || time.wMonth > kLastMonth || time.wDay < 1 ||
      time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > kLastHour || time.wMinute > kLastMinute ||
      time.wSecond > kLastSecond)
    return 0;
  gmt = time;
  FixDayOfWeek();
  if (output) *output = gmt;
  return 1;
}

namespace {

constexpr size_t kShortestInternetDate = 25;  // texts of 24 characters or fewer are no date
constexpr size_t kLongestDateToken = 15;
constexpr const WCHAR* kMailDayNames[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const WCHAR* kMailMonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr const WCHAR* kZoneGmt = u"GMT";
constexpr double kMinutesPerDay = 24.0 * 60.0;
constexpr int kZoneHourUnit = 100;

bool IsMailDateBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// The next token: blanks skipped, the characters up to the separator (at the end of the
// text, the rest); false for an empty token or one longer than 15 characters.
bool NextDateToken(std::u16string_view& rest, WCHAR separator, std::u16string_view* token) {
  while (!rest.empty() && IsMailDateBlank(rest.front())) rest.remove_prefix(1);
  size_t end = rest.find(separator);
  if (end == std::u16string_view::npos) end = rest.size();
  if (end == 0 || end > kLongestDateToken) return false;
  *token = rest.substr(0, end);
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return true;
}

// The leading decimal digits of a token (as _wtoi reads them, with a sign); a token of at
// most 15 characters cannot overflow.
long long LeadingNumber(std::u16string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == u'+' || token.front() == u'-')) {
    negative = token.front() == u'-';
    token.remove_prefix(1);
  }
  long long number = 0;
  for (WCHAR c : token) {
    if (c < u'0' || c > u'9') break;
    number = number * 10 + (c - u'0');
  }
  return negative ? -number : number;
}

int NameIndex(std::u16string_view token, const WCHAR* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (token.size() == 3 && _wcsnicmp(token.data(), names[i], 3) == 0) return i;
  return -1;
}

}  // namespace

int VnsupGMT3::ParseInternetDate(const WCHAR* text, bool toUtc) {
  if (!text || wcsnlen(text, kShortestInternetDate) < kShortestInternetDate) return 0;
  std::u16string_view rest(text);
  while (!rest.empty() && IsMailDateBlank(rest.front())) rest.remove_prefix(1);
  std::u16string_view token;
  const size_t comma = rest.find(u',');
  if (comma == std::u16string_view::npos) {
    if (rest.empty() || rest.size() > kLongestDateToken) return 0;
    token = rest;
    rest = std::u16string_view();
  } else {
    if (comma == 0 || comma > kLongestDateToken) return 0;
    token = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  const int weekday = NameIndex(token, kMailDayNames, 7);
  if (weekday < 0) return E_UNEXPECTED;
  gmt.wDayOfWeek = static_cast<WORD>(weekday);
  auto number = [&](WCHAR separator, long long highest, WORD* field) {
    if (!NextDateToken(rest, separator, &token)) return false;
    const long long value = LeadingNumber(token);
    if (value < 0 || value > highest) return false;
    *field = static_cast<WORD>(value);
    return true;
  };
  if (!number(u' ', 31, &gmt.wDay)) return 0;
  if (!NextDateToken(rest, u' ', &token)) return 0;
  const int month = NameIndex(token, kMailMonthNames, 12);
  if (month < 0) return E_UNEXPECTED;
  gmt.wMonth = static_cast<WORD>(month + 1);
  if (!number(u' ', 9999, &gmt.wYear) || !number(u':', kLastHour, &gmt.wHour) ||
      !number(u':', kLastMinute, &gmt.wMinute) || !number(u' ', kLastSecond, &gmt.wSecond))
    return 0;
  if (gmt.wDay < 1 || gmt.wDay > DaysInMonth(gmt.wYear, gmt.wMonth)) return 0;
  if (!NextDateToken(rest, u' ', &token)) return 0;
  if (output) *output = gmt;
  zone = 0;
  if (token.size() == 3 && _wcsnicmp(token.data(), kZoneGmt, 3) == 0) return 1;
  zone = static_cast<LONG>(LeadingNumber(token));
  if (toUtc && zone != 0) {
    const long long offsetMinutes = (zone / kZoneHourUnit) * 60 + zone % kZoneHourUnit;
    double date = 0;
    SYSTEMTIME moved{};
    if (!SystemTimeToVariantTime(&gmt, &date) ||
        !VariantTimeToSystemTime(date - static_cast<double>(offsetMinutes) / kMinutesPerDay, &moved))
      return 0;
    moved.wMilliseconds = 0;
    gmt = moved;
  }
  return -1;
}

bool OleDateToFileTime(double date, FILETIME* time) {
  if (date == 0 || !time) return false;
  SYSTEMTIME system{};
  if (!VariantTimeToSystemTime(date, &system)) return false;
  return SystemTimeToFileTime(&system, time) != FALSE;
}

double FileTimeToOleDate(const FILETIME& time) {
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return 0;
  SYSTEMTIME system{};
  double date = 0;
  if (!FileTimeToSystemTime(&time, &system) || !SystemTimeToVariantTime(&system, &date)) return 0;
  return date;
}
