/*
 * Converts times in seconds since 1970 to and from ISO 8601 and RFC 1123 text and OLE dates, and
 * to Windows FILETIME, always in UTC. Parsers check each field and then count days with
 * DaysFromCivil; formatters split a time into day and second and turn the day back into a date
 * with CivilFromDays. The Put functions write into the caller's buffer, add no terminator and
 * return the position after the last character. DateWriter does the same but remembers the text of
 * days it has already written.
 */
#include "model/dates.h"

#include <algorithm>
#include <cmath>

#include "platform/win32.h"

namespace vnclient::model {
namespace {

constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01
// 1970-01-01 in FILETIME's units, ticks of 100 nanoseconds since 1601-01-01.
constexpr uint64_t kFileTimeUnixOffset = 116444736000000000ULL;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// Days since 1970-01-01 of a proleptic Gregorian date (after H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at a year's end.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2017-03-05: era 5, year 17 of
  // it, day 4 of the year, so 5 * 146097 + 6213 - 719468 = 17230.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 17230 becomes 736698: era 5, day 6213 of it, year 17, day 4 of
// the year, and so 2017-03-05.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year even on the last
  // day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year after their March-based one.
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Takes digits only, so signs and spaces fail. On failure value may hold a partial number.
bool ReadDigits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// month must be 1 to 12, as it indexes the table; callers check it first in the same condition.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Accepts a date alone, read as midnight, or the full 20-character form ending in Z. Years before
// 1970 are refused, so the result is never negative.
std::optional<UnixTime> ParseIso8601(std::string_view text) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  // The length test stands before the first direct index, which keeps short text from being read
  // past its end.
  if (!ReadDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !ReadDigits(text, 5, 2, month) ||
      text[7] != '-' || !ReadDigits(text, 8, 2, day))
    return std::nullopt;
  if (text.size() != 10) {
    if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z' ||
        !ReadDigits(text, 11, 2, hour) || !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second))
      return std::nullopt;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
         hour * 3600 + minute * 60 + second;
}

namespace {

constexpr int kFirstConditionYear = 1, kLastConditionYear = 9999;

// Allows years 1 to 9999, so times before 1970 come out negative. A leap second (60) is refused.
std::optional<UnixTime> FromFields(int year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstConditionYear || year > kLastConditionYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
         hour * 3600 + minute * 60 + second;
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT".
std::optional<UnixTime> ParseRfc1123(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  constexpr size_t kChars = 29;  // "Sun, 05 Mar 2017 10:20:30 GMT"
  // The length is checked first, as substr throws when its start lies past the end. The weekday's
  // letters are not compared with the date.
  if (text.size() != kChars || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  int day, year, hour, minute, second;
  if (!ReadDigits(text, 5, 2, day) || !ReadDigits(text, 12, 4, year) || !ReadDigits(text, 17, 2, hour) ||
      !ReadDigits(text, 20, 2, minute) || !ReadDigits(text, 23, 2, second))
    return std::nullopt;
  for (int month = 1; month <= 12; ++month)
    if (text.substr(8, 3) == kMonths[month - 1]) return FromFields(year, month, day, hour, minute, second);
  return std::nullopt;
}

}  // namespace

// The two forms differ in length, 20 and 29 characters, so text of one is never taken for the
// other. A date without a time is not accepted here, unlike in ParseIso8601.
std::optional<UnixTime> ParseConditionDate(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
      text[16] == ':' && text[19] == 'Z' && ReadDigits(text, 0, 4, year) && ReadDigits(text, 5, 2, month) &&
      ReadDigits(text, 8, 2, day) && ReadDigits(text, 11, 2, hour) && ReadDigits(text, 14, 2, minute) &&
      ReadDigits(text, 17, 2, second))
    return FromFields(year, month, day, hour, minute, second);
  return ParseRfc1123(text);
}

namespace {

// The day of a time (days since 1970-01-01, rounded down) and the seconds into it.
struct DayAndSecond {
  int64_t day;
  int64_t second;
};
// Division rounds toward zero, so times before 1970 need a correction: -1 splits to day 0 and
// second -1, which becomes day -1 and second 86399.
DayAndSecond SplitDay(UnixTime time) {
  DayAndSecond split{time / kSecondsPerDay, time % kSecondsPerDay};
  if (split.second < 0) {
    split.second += kSecondsPerDay;
    --split.day;
  }
  return split;
}

// The time of day of a civil time, its date left out.
CivilTime ClockOf(int64_t secondOfDay) {
  CivilTime clock{};
  clock.hour = static_cast<int>(secondOfDay / 3600);
  clock.minute = static_cast<int>(secondOfDay / 60 % 60);
  clock.second = static_cast<int>(secondOfDay % 60);
  return clock;
}

}  // namespace

CivilTime ToCivil(UnixTime time) {
  const DayAndSecond split = SplitDay(time);
  CivilTime civil = ClockOf(split.second);
  CivilFromDays(split.day, civil.year, civil.month, civil.day);
  return civil;
}

namespace {

// Writes value as printf's "%0*d" would: at least width characters, zeros after the sign.
char* PutPadded(char* at, int64_t value, int width) {
  char digits[24];
  // Negating as unsigned also holds for the lowest int64_t, whose positive value does not fit the
  // signed type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int count = 0;
  do {
    // Digits come out lowest first and are copied in reverse below. The sign uses up one place of
    // the width: -5 at width 4 gives "-005".
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    *at++ = '-';
    --width;
  }
  for (; width > count; --width) *at++ = '0';
  while (count > 0) *at++ = digits[--count];
  return at;
}

constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kGmtSuffix = " GMT";

// A field of 0-99 as two digits.
char* PutTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

char* PutClock(char* at, const CivilTime& c) {
  at = PutTwoDigits(at, c.hour);
  *at++ = ':';
  at = PutTwoDigits(at, c.minute);
  *at++ = ':';
  return PutTwoDigits(at, c.second);
}

}  // namespace

// Written in place with no string (a large reply writes two dates per item); the year is as
// wide as it is (before year 0, after 9999).
char* PutIso8601(char* at, UnixTime time) {
  const CivilTime c = ToCivil(time);
  at = PutPadded(at, c.year, 4);
  *at++ = '-';
  at = PutTwoDigits(at, c.month);
  *at++ = '-';
  at = PutTwoDigits(at, c.day);
  *at++ = 'T';
  at = PutClock(at, c);
  *at++ = 'Z';
  return at;
}

void AppendIso8601(std::string& out, UnixTime time) {
  // The buffer is not initialised; append takes only the characters up to the returned end.
  char text[kMaxDateChars];
  out.append(text, PutIso8601(text, time));
}

std::string FormatIso8601(UnixTime time) {
  std::string text;
  AppendIso8601(text, time);
  return text;
}

char* PutRfc1123(char* at, UnixTime time) {
  static constexpr std::string_view kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01: Thursday
  const CivilTime c = ToCivil(time);
  const int64_t days = SplitDay(time).day;
  // The second modulo keeps the index in 0 to 6 for days before 1970: day -1 gives 6, a Wednesday.
  // Day 17230 gives 3, a Sunday.
  const std::string_view weekday = kDays[((days % 7) + 7) % 7];
  at = std::copy(weekday.begin(), weekday.end(), at);
  *at++ = ',';
  *at++ = ' ';
  at = PutTwoDigits(at, c.day);
  *at++ = ' ';
  const std::string_view month = kMonthNames[c.month - 1];
  at = std::copy(month.begin(), month.end(), at);
  *at++ = ' ';
  at = PutPadded(at, c.year, 4);
  *at++ = ' ';
  at = PutClock(at, c);
  return std::copy(kGmtSuffix.begin(), kGmtSuffix.end(), at);
}

void AppendRfc1123(std::string& out, UnixTime time) {
  char text[kMaxDateChars];
  out.append(text, PutRfc1123(text, time));
}

DateWriter::DateWriter() : days_(kRememberedDays) {}

// Each day has one slot, chosen by its number modulo the slot count, and a later day with the same
// slot replaces it. The pointer therefore holds only until the next call. Slots change without a
// lock, so threads must not share a writer unguarded.
const DateWriter::Day* DateWriter::DayOf(int64_t number) {
  // The unsigned cast keeps the index in range for days before 1970.
  Day& day = days_[static_cast<uint64_t>(number) % kRememberedDays];
  if (day.number == number) return &day;
  // Midnight of the day in both forms, of which the day's part is kept when the year has
  // four characters (the forms' places hold then).
  constexpr ptrdiff_t kIso8601Chars = 20;  // "YYYY-MM-DDTHH:MM:SSZ"
  constexpr ptrdiff_t kRfc1123Chars = 29;  // "Wdy, DD Mon YYYY HH:MM:SS GMT"
  char iso[kMaxDateChars];
  char rfc[kMaxDateChars];
  const UnixTime midnight = number * kSecondsPerDay;
  // Other lengths mean a year wider than four characters, whose day part would not fit the slot's
  // fixed places; callers then format the whole time. The model:: prefix is needed because the
  // members of the same name hide these functions.
  if (model::PutIso8601(iso, midnight) - iso != kIso8601Chars || model::PutRfc1123(rfc, midnight) - rfc != kRfc1123Chars)
    return nullptr;
  std::copy_n(iso, kIsoDayChars, day.iso);
  std::copy_n(rfc, kRfcDayChars, day.rfc);
  // Set only after both texts are stored, so a slot never carries the number of a day it does not
  // hold.
  day.number = number;
  return &day;
}

// Gives the same text as the free PutIso8601, but the calendar arithmetic runs only when the day
// is not in its slot.
char* DateWriter::PutIso8601(char* at, UnixTime time) {
  const DayAndSecond split = SplitDay(time);
  const Day* day = DayOf(split.day);
  if (!day) return model::PutIso8601(at, time);
  at = std::copy_n(day->iso, kIsoDayChars, at);
  *at++ = 'T';
  at = PutClock(at, ClockOf(split.second));
  *at++ = 'Z';
  return at;
}

char* DateWriter::PutRfc1123(char* at, UnixTime time) {
  const DayAndSecond split = SplitDay(time);
  const Day* day = DayOf(split.day);
  if (!day) return model::PutRfc1123(at, time);
  at = std::copy_n(day->rfc, kRfcDayChars, at);
  *at++ = ' ';
  at = PutClock(at, ClockOf(split.second));
  return std::copy(kGmtSuffix.begin(), kGmtSuffix.end(), at);
}

std::string FormatRfc1123(UnixTime time) {
  std::string text;
  AppendRfc1123(text, time);
  return text;
}

double ToOleDate(UnixTime time) {
  if (time == kNoDate) return 0.0;
  // Subtracting the negative epoch adds 25569 days: noon on 1970-01-01 is 0.5 + 25569 = 25569.5.
  return static_cast<double>(time) / kSecondsPerDay - kOleEpochDays;
}

UnixTime FromOleDate(double date) {
  // 0.0 is what ToOleDate writes for no date. Infinities and NaN are turned away as llround has no
  // defined result for them.
  if (date == 0.0 || !std::isfinite(date)) return kNoDate;
  // Rounds to the nearest second, since a fraction of a day seldom represents a second exactly and
  // truncation could lose one.
  return static_cast<UnixTime>(std::llround((date + kOleEpochDays) * kSecondsPerDay));
}

uint64_t ToFileTime(UnixTime time) {
  if (time == kNoDate) return 0;
  // Unsigned arithmetic wraps, so the sum is also right for times from 1601 up to 1970.
  return static_cast<uint64_t>(time) * kFileTimeTicksPerSecond + kFileTimeUnixOffset;
}

UnixTime Now() {
  // The platform's clock, which tests can set, so that server dates follow test time.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME holds the tick count in two 32-bit halves; the high one is widened before the shift
  // so that its bits are kept.
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<UnixTime>((ticks - kFileTimeUnixOffset) / kFileTimeTicksPerSecond);
}

}  // namespace vnclient::model
