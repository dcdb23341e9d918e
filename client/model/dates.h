// Dates of the server model: seconds since 1970-01-01 UTC, 0 meaning "no date", and their
// text and OLE forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vnclient::model {

using UnixTime = int64_t;
constexpr UnixTime kNoDate = 0;
constexpr UnixTime kSecondsPerDay = 86400;

// "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DD" (midnight); nothing else.
std::optional<UnixTime> ParseIso8601(std::string_view text);
std::string FormatIso8601(UnixTime time);
// The date texts search conditions carry: "YYYY-MM-DDTHH:MM:SSZ" or "Wdy, DD Mon YYYY
// HH:MM:SS GMT" (the weekday is not checked), any year from 1 to 9999.
std::optional<UnixTime> ParseConditionDate(std::string_view text);
void AppendIso8601(std::string& out, UnixTime time);
// The most characters either form takes (a year of any int, sign included).
inline constexpr size_t kMaxDateChars = 40;
// The date written at `at` in its form, with no string made: the end of what was written.
char* PutIso8601(char* at, UnixTime time);
char* PutRfc1123(char* at, UnixTime time);
// "Wdy, DD Mon YYYY HH:MM:SS GMT".
std::string FormatRfc1123(UnixTime time);
void AppendRfc1123(std::string& out, UnixTime time);
// OLE automation dates: days since 1899-12-30, the fraction the time of day.
double ToOleDate(UnixTime time);
UnixTime FromOleDate(double date);
// 100-ns intervals since 1601-01-01.
uint64_t ToFileTime(UnixTime time);
UnixTime Now();

struct CivilTime {
  int year, month, day, hour, minute, second;
};
CivilTime ToCivil(UnixTime time);

// The two forms written day by day: each day's part is worked out once for the last day met
// at its place among 512 (a large folder's items fall on a few hundred days, two dates each)
// and copied from then on; the time of day is written as it stands. The same texts as
// PutIso8601 and PutRfc1123, which write the years of other than four characters.
class DateWriter {
 public:
  DateWriter();
  char* PutIso8601(char* at, UnixTime time);
  char* PutRfc1123(char* at, UnixTime time);

 private:
  static constexpr size_t kIsoDayChars = 10;  // "YYYY-MM-DD"
  static constexpr size_t kRfcDayChars = 16;  // "Wdy, DD Mon YYYY"
  static constexpr size_t kRememberedDays = 512;
  struct Day {
    int64_t number = INT64_MIN;  // days since 1970-01-01; none yet
    char iso[kIsoDayChars];
    char rfc[kRfcDayChars];
  };
  // The day's parts, worked out when its place holds another day; null when its year does
  // not have four characters.
  const Day* DayOf(int64_t number);

  std::vector<Day> days_;
};

}  // namespace vnclient::model
