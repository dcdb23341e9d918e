// Dates of the server model: seconds since 1970-01-01 UTC, 0 meaning "no date", and their
// text and OLE forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vnclient::model
