// Date texts of server replies: ISO 8601 and RFC 1123, with zones applied.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "server/propfind_dates.h"

namespace {

struct DateCase {
  const char* text;
  HRESULT result;
  WORD year, month, day, hour, minute, second;
  int zone;
};

void Check(const DateCase& c, bool rfc1123) {
  const std::string text = c.text;
  PropfindDateParser parser(text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(c.result, rfc1123 ? parser.ParseRfc1123() : parser.ParseIso8601()) << text;
  const SYSTEMTIME& time = parser.Time();
  EXPECT_EQ(c.year, time.wYear) << text;
  EXPECT_EQ(c.month, time.wMonth) << text;
  EXPECT_EQ(c.day, time.wDay) << text;
  EXPECT_EQ(c.hour, time.wHour) << text;
  EXPECT_EQ(c.minute, time.wMinute) << text;
  EXPECT_EQ(c.second, time.wSecond) << text;
  EXPECT_EQ(0, time.wDayOfWeek) << text;
  EXPECT_EQ(0, time.wMilliseconds) << text;
  EXPECT_EQ(c.zone, parser.ZoneOffset()) << text;
}

TEST(PropfindDateParser, ReadsIso8601) {
  const DateCase cases[] = {
      {"2009-03-14T08:05:09Z", 1, 2009, 3, 14, 8, 5, 9, 0},
      {"2009-03-14T08:05:09", 1, 2009, 3, 14, 8, 5, 9, 0},
      {"2009-03-14T08:05:0", 1, 2009, 3, 14, 8, 5, 0, 0},     // 18 characters are enough
      {"2009-03-14T08:05:", 0, 0, 0, 0, 0, 0, 0, 0},          // 17 are not
      {"", 0, 0, 0, 0, 0, 0, 0, 0},
      {"2009-03-14T08:05:09.123Z", 1, 2009, 3, 14, 8, 5, 9, 0},
      {"2009-03-14T08:05:09+01:00", 1, 2009, 3, 14, 7, 5, 9, 100},
      {"2009-03-14T08:05:09-0500", 1, 2009, 3, 14, 13, 5, 9, -500},
      {"2009-03-14T23:30:00-01:00", 1, 2009, 3, 15, 0, 30, 0, -100},   // into the next day
      {"2009-01-01T00:30:00.5+05:30", 1, 2008, 12, 31, 19, 0, 0, 530},  // into the last year
      {"2009-03-14T08:05:09+1", 0, 2009, 3, 14, 8, 5, 9, 0},            // malformed zone
      {"2009-03-14T08:05:09+01:75", 0, 2009, 3, 14, 8, 5, 9, 0},
      {"2009-03-14T08:05:09+010000", 0, 2009, 3, 14, 8, 5, 9, 0},
      // Out-of-range fields stay as read (the conversion to FILETIME refuses them).
      {"2009-13-14T08:05:09Z", 1, 2009, 13, 14, 8, 5, 9, 0},
      {"2009-03-14T25:05:09+01:00", 1, 2009, 3, 14, 25, 5, 9, 100},
      {"abcd-ef-ghTij:kl:mn", 1, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const DateCase& c : cases) Check(c, false);
}

TEST(PropfindDateParser, ReadsRfc1123) {
  const DateCase cases[] = {
      {"Sat, 14 Mar 2009 08:05:09 GMT", 1, 2009, 3, 14, 8, 5, 9, 0},
      {"sat, 14 mar 2009 08:05:09 gmt", 1, 2009, 3, 14, 8, 5, 9, 0},
      {"  Sat, 14 Mar 2009 08:05:09 GMT", 1, 2009, 3, 14, 8, 5, 9, 0},
      {"Sat, 14 Mar 2009 08:05:09", 1, 2009, 3, 14, 8, 5, 9, 0},  // no zone: GMT
      {"Sat, 14 Mar 2009 08:05:0", 0, 0, 0, 0, 0, 0, 0, 0},       // 24 characters
      {"Sat, 14 Mar 2009 08:05:09 +0100", kDateHasNumericZone, 2009, 3, 14, 7, 5, 9, 100},
      {"Sat, 14 Mar 2009 08:05:09 -0500", kDateHasNumericZone, 2009, 3, 14, 13, 5, 9, -500},
      {"Sat, 01 Jan 2000 00:30:00 +0100", kDateHasNumericZone, 1999, 12, 31, 23, 30, 0, 100},
      {"Sat, 14 Mar 2009 08:05:09  +0100", kDateHasNumericZone, 2009, 3, 14, 7, 5, 9, 100},
      {"Sat, 14 Mar 2009 08:05:09 +01", 0, 2009, 3, 14, 8, 5, 9, 0},
      {"Sat, 14 Mar 2009 08:05:09 +0175", 0, 2009, 3, 14, 8, 5, 9, 0},
      {"Sat, 14 Mar 2009 08:05:09 EST", 1, 2009, 3, 14, 8, 5, 9, 0},  // names other than GMT: no shift
      {"Sat, 14 Mrz 2009 08:05:09 GMT", E_UNEXPECTED, 0, 0, 0, 0, 0, 0, 0},
      {"Sam, 14 Mar 2009 08:05:09 GMT", E_UNEXPECTED, 0, 0, 0, 0, 0, 0, 0},
      {"SAT, 14 mAR 2009 08:05:09 GMT", 1, 2009, 3, 14, 8, 5, 9, 0},
      // Names compare ignoring the case of letters only: a byte that differs from a letter by
      // the case bit, a longer or a shorter name is another name.
      {"S!t, 14 Mar 2009 08:05:09 GMT", E_UNEXPECTED, 0, 0, 0, 0, 0, 0, 0},
      {"Sat, 14 M\xC1r 2009 08:05:09 GMT", E_UNEXPECTED, 0, 0, 0, 0, 0, 0, 0},
      {"Satu, 14 Mar 2009 08:05:09 GMT", E_UNEXPECTED, 0, 0, 0, 0, 0, 0, 0},
      {"Sat, 14 Ma 2009 08:05:09 GMT", E_UNEXPECTED, 0, 0, 0, 0, 0, 0, 0},
      {"Sat 14 Mar 2009 08:05:09 GMT xx", 0, 0, 0, 0, 0, 0, 0, 0},    // no ',' after the day name
      {"Sat, 14 Mar 2009 08-05-09 GMT xxx", 0, 0, 0, 0, 0, 0, 0, 0},  // no ':' in the time
      {"Sat, 32 Mar 2009 08:05:09 GMT", 1, 2009, 3, 32, 8, 5, 9, 0},  // refused later by the conversion
      {"Sat, 14 Mar 99999 08:05:09 GMT", 1, 0, 3, 14, 8, 5, 9, 0},
      {"Sat, 14 Mar 2009 08:05:09 +0100 trailing text beyond", kDateHasNumericZone, 2009, 3, 14, 7, 5, 9, 100},
  };
  for (const DateCase& c : cases) Check(c, true);
}

TEST(PropfindDateParser, ReadsOnlyTheGivenLength) {
  // The value is not terminated: bytes after its length are never read.
  const char text[] = "2009-03-14T08:05:09+01:00 and more";
  PropfindDateParser iso(text, 19);
  ASSERT_EQ(1, iso.ParseIso8601());
  EXPECT_EQ(8, iso.Time().wHour);
  const char rfc[] = "Sat, 14 Mar 2009 08:05:09 GMT+0100";
  PropfindDateParser gmt(rfc, 29);
  EXPECT_EQ(1, gmt.ParseRfc1123());
  PropfindDateParser none(nullptr, 40);
  EXPECT_EQ(0, none.ParseIso8601());
  EXPECT_EQ(0, none.ParseRfc1123());
}

}  // namespace

namespace {

struct ParsedDate {
  HRESULT result;
  SYSTEMTIME time;
  int zone;
};

ParsedDate ParseRfc1123Text(const std::string& text) {
  PropfindDateParser parser(text.data(), static_cast<int32_t>(text.size()));
  const HRESULT result = parser.ParseRfc1123();
  return {result, parser.Time(), parser.ZoneOffset()};
}

}  // namespace

// A date of the form servers write is read at its fixed places; the same date with one more
// blank after the comma goes through the tokens. Both must read alike, whatever the names,
// their case, the numbers' range or the zone's letters.
TEST(PropfindDateParser, TheServersFormReadsAsTheTokensReadIt) {
  const char* const kDates[] = {
      "Sat, 14 Mar 2009 08:05:09 GMT", "sat, 14 mar 2009 08:05:09 gmt", "SUN, 01 JAN 1601 00:00:00 GMT",
      "Fri, 31 Dec 9999 23:59:59 GMT", "Mon, 00 Feb 0000 99:99:99 GMT", "Tue, 31 Feb 2024 12:00:00 EST",
      "Xyz, 14 Mar 2009 08:05:09 GMT",  // an unknown day name
      "Sat, 14 Foo 2009 08:05:09 GMT",  // an unknown month
      "Wed, 29 Feb 2023 10:11:12 Gmt",
  };
  for (const char* date : kDates) {
    const std::string fixed = date;
    ASSERT_EQ(29u, fixed.size()) << fixed;
    const std::string tokens = fixed.substr(0, 4) + " " + fixed.substr(4);
    const ParsedDate a = ParseRfc1123Text(fixed);
    const ParsedDate b = ParseRfc1123Text(tokens);
    EXPECT_EQ(b.result, a.result) << fixed;
    EXPECT_EQ(0, std::memcmp(&a.time, &b.time, sizeof a.time)) << fixed;
    EXPECT_EQ(b.zone, a.zone) << fixed;
  }
  // What each path reads, so that neither can drift with the other.
  const ParsedDate known = ParseRfc1123Text("Sat, 14 Mar 2009 08:05:09 GMT");
  EXPECT_EQ(1, known.result);
  EXPECT_EQ((std::array<WORD, 6>{2009, 3, 14, 8, 5, 9}),
            (std::array<WORD, 6>{known.time.wYear, known.time.wMonth, known.time.wDay, known.time.wHour,
                                 known.time.wMinute, known.time.wSecond}));
  EXPECT_EQ(E_UNEXPECTED, ParseRfc1123Text("Xyz, 14 Mar 2009 08:05:09 GMT").result);
  // Near misses of the form (a digit among the letters, a NUL, a numeric zone) keep to the
  // tokens' reading.
  EXPECT_EQ(E_UNEXPECTED, ParseRfc1123Text("S4t, 14 Mar 2009 08:05:09 GMT").result);
  EXPECT_EQ(0, ParseRfc1123Text(std::string("Sat, 14 M\0r 2009 08:05:09 GMT", 29)).result);
  const ParsedDate zoned = ParseRfc1123Text("Sat, 14 Mar 2009 08:05:09 +0130");
  EXPECT_EQ(kDateHasNumericZone, zoned.result);
  EXPECT_EQ(130, zoned.zone);
  EXPECT_EQ(6, zoned.time.wHour);
  EXPECT_EQ(35, zoned.time.wMinute);
}
