/*
 * Converts a point in time between mail and ISO text, SYSTEMTIME, OLE date, FILETIME and DOS
 * forms. The parsers fill the held `gmt`, and GMTToLocal derives `local` from it while LocalToGMT
 * sets both. Nothing refreshes `local` when a parser changes `gmt`, so the conversion has to be
 * called after the parse. Arithmetic on minutes and days goes through OLE dates, where a day is
 * 1.0. VnsupGMT asks the system first and falls back on the base class, which works out the year's
 * daylight period from the zone's two yearly rules.
 */
#include "support/time_values.h"

#include <cstdio>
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
  // A WORD holds at most 65535, so `digits` must stay at four or below (9999). A terminator is no
  // digit and ends the loop, so a short text is not read past its end.
  WORD number = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    number = static_cast<WORD>(number * 10 + (text[i] - u'0'));
  }
  *value = number;
  return true;
}

bool IsLeapYear(WORD year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table: 0 would read outside it. Both
// parsers establish this before they call.
WORD DaysInMonth(WORD year, WORD month) {
  static constexpr WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// What may follow the seconds: a fraction of a second (ignored) and the zone "Z".
bool IsIsoEnding(const WCHAR* rest) {
  // ".123Z", ".5", "Z" and an empty rest pass. A "." without a digit fails, and so does a numeric
  // zone such as "+02:00", because the text must end here.
  if (*rest == u'.') {
    const WCHAR* digits = ++rest;
    while (*rest >= u'0' && *rest <= u'9') ++rest;
    if (rest == digits) return false;
  }
  if (*rest == u'Z') ++rest;
  return *rest == 0;
}

}  // namespace

// Gets the weekday by a round trip through an OLE date, as the conversion back fills in
// wDayOfWeek. Only the weekday is taken from the result; the other fields of `gmt` stay as they
// were.
int VnsupGMTBase::FixDayOfWeek() {
  double date = 0;
  if (!SystemTimeToVariantTime(&gmt, &date)) return 0;
  SYSTEMTIME round{};
  if (!VariantTimeToSystemTime(date, &round)) return 0;
  gmt.wDayOfWeek = round.wDayOfWeek > kLastWeekday ? 0 : round.wDayOfWeek;
  return 1;
}

int VnsupGMT3::ParseISO(const WCHAR* iso) {
  // All 19 characters must be there before the fixed offsets below are read; the ending then
  // starts at the terminator at the earliest.
  if (!iso || wcsnlen(iso, kIsoChars) < kIsoChars) return 0;
  // Fields are collected in a local copy, so a failure leaves `gmt` and `output` alone. The zeroed
  // start also gives 0 milliseconds.
  SYSTEMTIME time{};
  const bool fields = ReadDigits(iso + kYearAt, kYearDigits, &time.wYear) && iso[kMonthAt - 1] == u'-' &&
                      ReadDigits(iso + kMonthAt, kFieldDigits, &time.wMonth) && iso[kDayAt - 1] == u'-' &&
                      ReadDigits(iso + kDayAt, kFieldDigits, &time.wDay) &&
                      (iso[kHourAt - 1] == u'T' || iso[kHourAt - 1] == u' ') &&
                      ReadDigits(iso + kHourAt, kFieldDigits, &time.wHour) && iso[kMinuteAt - 1] == u':' &&
                      ReadDigits(iso + kMinuteAt, kFieldDigits, &time.wMinute) && iso[kSecondAt - 1] == u':' &&
                      ReadDigits(iso + kSecondAt, kFieldDigits, &time.wSecond) && IsIsoEnding(iso + kIsoChars);
  // The order matters: the month is checked before DaysInMonth uses it as an index. 2023-02-29
  // fails here, 2024-02-29 passes.
  if (!fields || time.wMonth < 1 || time.wMonth > kLastMonth || time.wDay < 1 ||
      time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > kLastHour || time.wMinute > kLastMinute ||
      time.wSecond > kLastSecond)
    return 0;
  gmt = time;
  // Must come before the copy, so that `output` receives the weekday too.
  FixDayOfWeek();
  if (output) *output = gmt;
  return 1;
}

namespace {

constexpr size_t kLongestDateToken = 15;
constexpr const WCHAR* kMailDayNames[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const WCHAR* kMailMonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr int kDayNameCount = 7, kMonthNameCount = 12, kMailNameChars = 3;
// Zones that name GMT itself; and RFC 822's North American zone names with their numbers.
constexpr const WCHAR* kGmtZoneNames[] = {u"GMT", u"UT", u"UTC", u"Z"};
// `value` is in the hour-and-minute form of a numeric zone, not in minutes: -500 is "-0500", five
// hours behind GMT. No entry is 0, which ParseInternetDate relies on to see that no name matched.
struct NamedZone {
  const WCHAR* name;
  LONG value;
};
constexpr NamedZone kNamedZones[] = {{u"EST", -500}, {u"EDT", -400}, {u"CST", -600}, {u"CDT", -500},
                                     {u"MST", -700}, {u"MDT", -600}, {u"PST", -800}, {u"PDT", -700}};
constexpr double kMinutesPerDay = 24.0 * 60.0;
constexpr int kZoneHourUnit = 100;
constexpr int kMinutesPerHour = 60;
// Two-digit years: 50-99 are 19xx, 00-49 20xx; three-digit years count from 1900.
constexpr WORD kTwoDigitPivot = 50, kNineteenHundred = 1900, kTwoThousand = 2000;
constexpr size_t kTwoDigitYear = 2, kThreeDigitYear = 3;
constexpr WORD kLastYear = 9999, kLastDay = 31;

bool IsMailDateBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsAsciiLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

void SkipBlanks(std::u16string_view& rest) {
  while (!rest.empty() && IsMailDateBlank(rest.front())) rest.remove_prefix(1);
}

// The next token: blanks skipped, the characters up to the separator (at the end of the
// text, the rest); false for an empty token or one longer than 15 characters.
bool NextDateToken(std::u16string_view& rest, WCHAR separator, std::u16string_view* token) {
  SkipBlanks(rest);
  // Stops at the separator or at a blank, whichever comes first. A separator is consumed with the
  // token, while another blank stays for the next call to skip. With ':' on "10:15:00" this gives
  // "10" and leaves "15:00".
  size_t end = 0;
  while (end < rest.size() && rest[end] != separator && !IsMailDateBlank(rest[end])) ++end;
  if (end == 0 || end > kLongestDateToken) return false;
  *token = rest.substr(0, end);
  rest.remove_prefix(end < rest.size() && rest[end] == separator ? end + 1 : end);
  return true;
}

// A token of decimal digits only; false for anything else (a token of at most 15
// characters cannot overflow).
bool DigitsOf(std::u16string_view token, long long* value) {
  if (token.empty()) return false;
  long long number = 0;
  for (WCHAR c : token) {
    if (!IsDigit(c)) return false;
    number = number * 10 + (c - u'0');
  }
  *value = number;
  return true;
}

// The leading decimal digits of a token with its sign (as _wtoi reads them).
long long LeadingNumber(std::u16string_view token) {
  // Reading stops at the first other character, so a token without leading digits gives 0. "+0200"
  // gives 200 and "-0330" gives -330.
  bool negative = false;
  if (!token.empty() && (token.front() == u'+' || token.front() == u'-')) {
    negative = token.front() == u'-';
    token.remove_prefix(1);
  }
  long long number = 0;
  for (WCHAR c : token) {
    if (!IsDigit(c)) break;
    number = number * 10 + (c - u'0');
  }
  return negative ? -number : number;
}

bool SameName(std::u16string_view token, const WCHAR* name) {
  // Lengths are compared first because a view has no terminator: this keeps the case-blind
  // comparison inside the token and stops a prefix from matching.
  const size_t length = std::char_traits<char16_t>::length(name);
  return token.size() == length && _wcsnicmp(token.data(), name, length) == 0;
}

int NameIndex(std::u16string_view token, const WCHAR* const* names, int count) {
  // The index is the value itself for weekdays (Sunday is 0, as in SYSTEMTIME) and one less than
  // it for months.
  for (int i = 0; i < count; ++i)
    if (token.size() == kMailNameChars && SameName(token, names[i])) return i;
  return -1;
}

bool NumberField(std::u16string_view token, long long highest, WORD* field) {
  long long value = 0;
  if (!DigitsOf(token, &value) || value > highest) return false;
  *field = static_cast<WORD>(value);
  return true;
}

}  // namespace

// Consumes the text from left to right, each step shortening `rest`, so the steps must keep the
// order of the mail format. Success is 1 or -1, and E_UNEXPECTED is also negative as an int, so a
// caller has to compare with the exact values rather than test the sign.
int VnsupGMT3::ParseInternetDate(const WCHAR* text, bool toUtc) {
  if (!text) return 0;
  std::u16string_view rest(text);
  SkipBlanks(rest);
  std::u16string_view token;
  // An optional day name, its comma after it.
  if (!rest.empty() && IsAsciiLetter(rest.front())) {
    // The letters are scanned here rather than with NextDateToken because the comma may directly
    // follow the name. "Tue, 02", "Tue,02" and "Tue 02" all go on at the day.
    size_t end = 0;
    while (end < rest.size() && IsAsciiLetter(rest[end])) ++end;
    if (end > kLongestDateToken) return 0;
    const int weekday = NameIndex(rest.substr(0, end), kMailDayNames, kDayNameCount);
    if (weekday < 0) return E_UNEXPECTED;
    gmt.wDayOfWeek = static_cast<WORD>(weekday);
    rest.remove_prefix(end);
    SkipBlanks(rest);
    if (!rest.empty() && rest.front() == u',') rest.remove_prefix(1);
  }
  if (!NextDateToken(rest, u' ', &token) || token.size() > kTwoDigitYear || !NumberField(token, kLastDay, &gmt.wDay))
    return 0;
  if (!NextDateToken(rest, u' ', &token)) return 0;
  const int month = NameIndex(token, kMailMonthNames, kMonthNameCount);
  if (month < 0) return E_UNEXPECTED;
  gmt.wMonth = static_cast<WORD>(month + 1);
  if (!NextDateToken(rest, u' ', &token) || !NumberField(token, kLastYear, &gmt.wYear)) return 0;
  // The number of digits written decides, not the value: "24" becomes 2024, "99" becomes 1999,
  // "124" becomes 2024, and "0024" stays 24.
  if (token.size() == kTwoDigitYear)
    gmt.wYear = static_cast<WORD>(gmt.wYear + (gmt.wYear >= kTwoDigitPivot ? kNineteenHundred : kTwoThousand));
  else if (token.size() == kThreeDigitYear)
    gmt.wYear = static_cast<WORD>(gmt.wYear + kNineteenHundred);
  // hour ":" minute [":" second], one token.
  std::u16string_view clock;
  if (!NextDateToken(rest, u' ', &clock)) return 0;
  gmt.wSecond = 0;
  if (!NextDateToken(clock, u':', &token) || !NumberField(token, kLastHour, &gmt.wHour)) return 0;
  if (!NextDateToken(clock, u':', &token) || !NumberField(token, kLastMinute, &gmt.wMinute)) return 0;
  // After the minute, an empty `clock` means no seconds were written and the 0 set above stands.
  // Otherwise one more number must use up the rest, so "10:15:00:01" fails.
  if (!clock.empty() && (!NextDateToken(clock, u':', &token) || !clock.empty() ||
                         !NumberField(token, kLastSecond, &gmt.wSecond)))
    return 0;
  // The day can be checked only now, as the length of February depends on the year, which follows
  // it in the text.
  if (gmt.wDay < 1 || gmt.wDay > DaysInMonth(gmt.wYear, gmt.wMonth)) return 0;
  if (!NextDateToken(rest, u' ', &token)) return 0;
  // Copied before the zone is applied, which is why the output keeps the time as written even with
  // `toUtc`.
  if (output) *output = gmt;
  zone = 0;
  for (const WCHAR* name : kGmtZoneNames)
    if (SameName(token, name)) return 1;
  for (const NamedZone& named : kNamedZones)
    if (SameName(token, named.name)) zone = named.value;
  // Reached for numeric zones and unknown names. An unknown name gives 0, so the time is not
  // moved, yet the result is still -1, as it is for "+0000".
  if (zone == 0) zone = static_cast<LONG>(LeadingNumber(token));
  if (toUtc && zone != 0) {
    // Splits the number into hours and minutes: 530 is 5 * 60 + 30 = 330. Division and remainder
    // both keep the sign, so -330 gives -180 - 30 = -210. The offset is subtracted to reach UTC:
    // 10:15 at +0200 becomes 08:15.
    const long long offsetMinutes = (zone / kZoneHourUnit) * kMinutesPerHour + zone % kZoneHourUnit;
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

// ---- Zones and conversions ---------------------------------------------------------------

namespace {

constexpr WORD kDaysPerWeek = 7;
constexpr WORD kLastRuleWeek = 5;  // the rule's "day" 5: the month's last such weekday
constexpr WORD kDecember = 12;

// An OLE date of a SYSTEMTIME that is known to be a date.
double OleDateOf(WORD year, WORD month, WORD day, const SYSTEMTIME& timeOfDay) {
  // Only the rule's time of day is taken over. Its other fields describe a recurring weekday, not
  // a calendar date.
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = timeOfDay.wHour;
  time.wMinute = timeOfDay.wMinute;
  time.wSecond = timeOfDay.wSecond;
  double date = 0;
  SystemTimeToVariantTime(&time, &date);
  return date;
}

// Falls back to 0 (Sunday), so the modulo arithmetic in TimeZoneRuleDate always works with 0 to 6.
WORD WeekdayOf(double date) {
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(date, &time) || time.wDayOfWeek > kLastWeekday) return 0;
  return time.wDayOfWeek;
}

// A time moved by a number of minutes, through OLE dates; false when either end is no date.
bool MoveByMinutes(const SYSTEMTIME& from, LONG minutes, SYSTEMTIME* to) {
  SYSTEMTIME source = from;
  double date = 0;
  if (!SystemTimeToVariantTime(&source, &date)) return false;
  SYSTEMTIME moved{};
  if (!VariantTimeToSystemTime(date + static_cast<double>(minutes) / kMinutesPerDay, &moved)) return false;
  // The move is meant in whole minutes, and a fraction of a second would not survive the OLE date.
  // `to` is written last, so it is unchanged on failure.
  moved.wMilliseconds = 0;
  *to = moved;
  return true;
}

bool HasDaylightRules(const TIME_ZONE_INFORMATION& zone) {
  // Month 0 is how TIME_ZONE_INFORMATION marks a missing rule; such a zone stays on its standard
  // bias all year.
  return zone.DaylightDate.wMonth != 0 && zone.StandardDate.wMonth != 0;
}

// Daylight time runs from `start` up to `end` of the time's year; where it spans the turn of
// the year (start later than end) it runs from start on and before end.
bool InDaylightPeriod(double time, double start, double end) {
  // With a start in October and an end in April, January lies before the end and counts as
  // daylight time, while July meets neither test. The start belongs to the period, the end does
  // not.
  return start <= end ? time >= start && time < end : time >= start || time < end;
}

bool ReadZone(TIME_ZONE_INFORMATION* zone) { return GetTimeZoneInformation(zone) != TIME_ZONE_ID_INVALID; }

}  // namespace

int TimeZoneRuleDate(WORD year, const SYSTEMTIME& rule, double* date) {
  const WORD weekday = rule.wDayOfWeek > kLastWeekday ? 0 : rule.wDayOfWeek;
  const WORD month = rule.wMonth >= 1 && rule.wMonth <= kLastMonth ? rule.wMonth : 1;
  if (rule.wDay >= kLastRuleWeek) {
    // The month's last day, then back to its last such weekday.
    const double next = month == kDecember ? OleDateOf(static_cast<WORD>(year + 1), 1, 1, rule)
                                           : OleDateOf(year, static_cast<WORD>(month + 1), 1, rule);
    // The first of the next month less one day gives the last day without needing the month's
    // length. If that is Thursday 31 October 2024 and the rule names Sunday, (4 - 0 + 7) % 7 = 4
    // days back gives the 27th.
    const double last = next - 1;
    *date = last - (WeekdayOf(last) - weekday + kDaysPerWeek) % kDaysPerWeek;
    return 1;
  }
  // Finds the first such weekday, then adds whole weeks. For the second Sunday of March 2024 the
  // 1st is a Friday: (0 - 5 + 7) % 7 = 2 gives the 3rd, and one more week the 10th. Adding 7 keeps
  // the remainder from going negative.
  const double first = OleDateOf(year, month, 1, rule);
  const WORD week = rule.wDay < 1 ? 1 : rule.wDay;
  *date = first + (weekday - WeekdayOf(first) + kDaysPerWeek) % kDaysPerWeek + kDaysPerWeek * (week - 1);
  return 1;
}

// Compares wall-clock times, so an hour that occurs twice when the clocks go back counts as
// daylight time: with an end at 02:00, 01:30 is still before it.
bool IsDaylightTime(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& localTime) {
  if (!HasDaylightRules(zone)) return false;
  SYSTEMTIME time = localTime;
  double at = 0, start = 0, end = 0;
  if (!SystemTimeToVariantTime(&time, &at)) return false;
  TimeZoneRuleDate(localTime.wYear, zone.DaylightDate, &start);
  TimeZoneRuleDate(localTime.wYear, zone.StandardDate, &end);
  return InDaylightPeriod(at, start, end);
}

int VnsupGMTBase::LocalToGMT(const SYSTEMTIME& localTime) {
  TIME_ZONE_INFORMATION zone{};
  if (!ReadZone(&zone)) return 0;
  // A Windows bias is the number of minutes to add to local time to get UTC. With Bias 300 and
  // DaylightBias -60 it is 240, so 10:00 local becomes 14:00 GMT.
  const LONG bias = zone.Bias + (IsDaylightTime(zone, localTime) ? zone.DaylightBias : zone.StandardBias);
  SYSTEMTIME converted{};
  if (!MoveByMinutes(localTime, bias, &converted)) return 0;
  local = localTime;
  gmt = converted;
  return 1;
}

int VnsupGMTBase::GMTToLocal(SYSTEMTIME* out) {
  TIME_ZONE_INFORMATION zone{};
  if (!ReadZone(&zone)) return 0;
  // The GMT time tested as the standard time it would be: the standard rule's date is given
  // in daylight time, so it moves by the difference of the biases.
  SYSTEMTIME standard{};
  // The bias is negated because the move goes from GMT to local. The year of this result, not of
  // `gmt`, selects the rule dates, as the two can differ around New Year.
  if (!MoveByMinutes(gmt, -(zone.Bias + zone.StandardBias), &standard)) return 0;
  bool daylight = false;
  if (HasDaylightRules(zone)) {
    double at = 0, start = 0, end = 0;
    SystemTimeToVariantTime(&standard, &at);
    TimeZoneRuleDate(standard.wYear, zone.DaylightDate, &start);
    TimeZoneRuleDate(standard.wYear, zone.StandardDate, &end);
    // With biases of -60 and 0, an end at 02:00 daylight time becomes 01:00 standard time. For
    // Bias 300, 05:30 GMT that day is 00:30 standard and still daylight time, shown as 01:30;
    // 06:30 GMT is past the end and also shows 01:30.
    end += static_cast<double>(zone.DaylightBias - zone.StandardBias) / kMinutesPerDay;
    daylight = InDaylightPeriod(at, start, end);
  }
  const LONG bias = zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias);
  SYSTEMTIME converted{};
  if (!MoveByMinutes(gmt, -bias, &converted)) return 0;
  local = converted;
  if (out) *out = local;
  return 1;
}

int VnsupGMTBase::ToDosDateTime(WORD* dosDate, WORD* dosTime) {
  *dosDate = 0;
  *dosTime = 0;
  FILETIME time{};
  // The call is virtual, so a VnsupGMT converts with the system's rules here. It also overwrites
  // `local`, which the next call reads.
  if (!GMTToLocal(nullptr) || !SystemTimeToFileTime(&local, &time)) return 0;
  WORD date = 0, clock = 0;
  // DOS dates begin in 1980 and count seconds in steps of two; an earlier time fails and leaves
  // both outputs 0.
  if (!FileTimeToDosDateTime(&time, &date, &clock)) return 0;
  *dosDate = date;
  *dosTime = clock;
  return 1;
}

int VnsupGMT::LocalToGMT(const SYSTEMTIME& localTime) {
  TIME_ZONE_INFORMATION zone{};
  if (!ReadZone(&zone)) return 0;
  SYSTEMTIME converted{};
  // The base class is named explicitly: a plain call would be virtual and come back to this
  // method. The fallback reads the zone again and stores both times itself.
  if (!TzSpecificLocalTimeToSystemTime(&zone, &localTime, &converted)) return VnsupGMTBase::LocalToGMT(localTime);
  local = localTime;
  gmt = converted;
  return 1;
}

int VnsupGMT::GMTToLocal(SYSTEMTIME* out) {
  SYSTEMTIME converted{};
  // A null zone means the one currently active on the machine, the same one the fallback reads.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &gmt, &converted)) return VnsupGMTBase::GMTToLocal(out);
  local = converted;
  if (out) *out = local;
  return 1;
}

const WCHAR* VnsupGMT2::FormatISO() {
  char buffer[kTextChars] = {};
  std::snprintf(buffer, sizeof buffer, "%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", gmt.wYear, gmt.wMonth, gmt.wDay,
                gmt.wHour, gmt.wMinute, gmt.wSecond);
  size_t i = 0;
  // The text is plain ASCII, so widening each byte is enough. The bound leaves room for the
  // terminator. The next call on the same object overwrites the returned text.
  for (; buffer[i] != 0 && i + 1 < kTextChars; ++i) text[i] = static_cast<WCHAR>(static_cast<unsigned char>(buffer[i]));
  text[i] = 0;
  return text;
}

bool OleDateToFileTime(double date, FILETIME* time) {
  // 0 is treated as "no date", matching what FileTimeToOleDate returns for an empty time or a
  // failure.
  if (date == 0 || !time) return false;
  SYSTEMTIME system{};
  if (!VariantTimeToSystemTime(date, &system)) return false;
  return SystemTimeToFileTime(&system, time) != FALSE;
}

namespace {

constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr uint64_t kFileTimeTicksPerDay = kFileTimeTicksPerSecond * 86'400;
// Days from the FILETIME epoch (1601-01-01) to the OLE date's zero (1899-12-30), which stands
// for no date, and to the first day past the OLE date's range (10000-01-01).
constexpr uint64_t kOleDateZeroTicks = 109'205 * kFileTimeTicksPerDay;
constexpr uint64_t kOleDateEndTicks = 3'067'671 * kFileTimeTicksPerDay;

}  // namespace

bool FileTimeThroughOleDate(const FILETIME& time, FILETIME* result) {
  if (!result) return false;
  // The two halves are joined by shifting, as a FILETIME is not guaranteed the alignment of a
  // 64-bit integer.
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // The date keeps whole seconds only; its zero and times past its range convert to nothing.
  const uint64_t seconds = ticks - ticks % kFileTimeTicksPerSecond;
  // `seconds` is still in ticks, cut to a whole second. Only the exact second of the OLE zero is
  // refused; noon of that day passes. A nonzero time within the first second of 1601 also passes
  // and gives the zero FILETIME.
  if (ticks == 0 || seconds == kOleDateZeroTicks || seconds >= kOleDateEndTicks) return false;
  result->dwLowDateTime = static_cast<DWORD>(seconds);
  result->dwHighDateTime = static_cast<DWORD>(seconds >> 32);
  return true;
}

double FileTimeToOleDate(const FILETIME& time) {
  // Tested first because the zero FILETIME is itself a valid time, the start of 1601, and would
  // otherwise convert to a negative date instead of 0.
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return 0;
  SYSTEMTIME system{};
  double date = 0;
  if (!FileTimeToSystemTime(&time, &system) || !SystemTimeToVariantTime(&system, &date)) return 0;
  return date;
}
