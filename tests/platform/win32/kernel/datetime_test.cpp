/*
 * Tests conversions among FILETIME ticks, SYSTEMTIME fields, DOS date and time words and local
 * time, then the formatting of dates and times as text. Small builders turn plain numbers into the
 * Win32 structures, so that table rows read as dates, and ExpectSameTime compares results field by
 * field under a label. The zone conversion tables pass their zone as an argument. Two tests change
 * state outside themselves instead: one sets the clock and zone through the test hooks, the other
 * sets the TZ environment variable and restores it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/testing/clock.h"
#include "platform/win32.h"
#include "platform/win32/kernel/dos_date_fields.h"
#include "win32/kernel/datetime_internal.h"

namespace {

// The third member of SYSTEMTIME is the day of the week, left 0 here whatever the date is. The
// conversions to ticks accept it so, for example for 29 February 2024, a Thursday.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
  return SYSTEMTIME{year, month, 0, day, hour, minute, second, ms};
}

// The low half comes first in FILETIME. Ticks(0x100000000) therefore gives low 0 and high 1.
FILETIME Ticks(ULONGLONG ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// wDayOfWeek is left out on purpose: At() sets it to 0, while FileTimeToSystemTime computes the
// real one, so comparing it would fail on valid results.
void ExpectSameTime(const SYSTEMTIME& got, const SYSTEMTIME& expected, const std::string& label) {
  EXPECT_EQ(got.wYear, expected.wYear) << label;
  EXPECT_EQ(got.wMonth, expected.wMonth) << label;
  EXPECT_EQ(got.wDay, expected.wDay) << label;
  EXPECT_EQ(got.wHour, expected.wHour) << label;
  EXPECT_EQ(got.wMinute, expected.wMinute) << label;
  EXPECT_EQ(got.wSecond, expected.wSecond) << label;
  EXPECT_EQ(got.wMilliseconds, expected.wMilliseconds) << label;
}

TEST(FileTimes, SystemTimeLimits) {
  SYSTEMTIME t;
  FILETIME zero = Ticks(0);
  ASSERT_TRUE(FileTimeToSystemTime(&zero, &t));
  ExpectSameTime(t, At(1601, 1, 1), "epoch");
  EXPECT_EQ(t.wDayOfWeek, 1) << "1601-01-01 was a Monday";
  // The range ends at the largest signed 64-bit value. It is 922337203685.4775807 seconds after
  // 1601, which explains the 5 seconds and 477 milliseconds expected here; the rest of the
  // fraction is cut off. One tick more sets the top bit and is refused.
  FILETIME largest = Ticks(0x7FFFFFFFFFFFFFFFULL);
  ASSERT_TRUE(FileTimeToSystemTime(&largest, &t));
  ExpectSameTime(t, At(30828, 9, 14, 2, 48, 5, 477), "largest");
  FILETIME tooLarge = Ticks(0x8000000000000000ULL);
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &t));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  struct Case {
    SYSTEMTIME time;
    bool valid;
  };
  // Rows sit on both sides of a limit where they can. The February rows cover the whole leap rule:
  // 2024 divides by 4, 1900 by 100 and so has no 29th, 2000 by 400 and has one again.
  const Case cases[] = {
      {At(1601, 1, 1), true},        {At(1600, 12, 31), false},          {At(30827, 12, 31, 23, 59, 59, 999), true},
      {At(2024, 2, 29), true},       {At(2023, 2, 29), false},           {At(1900, 2, 29), false},
      {At(2000, 2, 29), true},       {At(2024, 13, 1), false},           {At(2024, 0, 1), false},
      {At(2024, 4, 31), false},      {At(2024, 1, 1, 24), false},        {At(2024, 1, 1, 0, 60), false},
      {At(2024, 1, 1, 0, 0, 60), false}, {At(2024, 1, 1, 0, 0, 0, 1000), false},
  };
  for (const Case& c : cases) {
    FILETIME ft{};
    EXPECT_EQ(SystemTimeToFileTime(&c.time, &ft) != FALSE, c.valid) << "case " << (&c - cases);
    // Only accepted times are converted back, since a refused call gives no ticks to check.
    if (c.valid) {
      SYSTEMTIME back;
      ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
      ExpectSameTime(back, c.time, "round trip " + std::to_string(&c - cases));
    }
  }
  SYSTEMTIME unixEpoch = At(1970, 1, 1);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&unixEpoch, &ft));
  EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, FILETIME_UNIX_EPOCH);
  // The low halves alone would order these two the wrong way, 5 against 0, so the comparison has
  // to look at the high halves first.
  FILETIME a = Ticks(5), b = Ticks(0x100000000ULL);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

// Every day of two 400-year cycles, walked by the calendar's own rules, converts to ticks one
// day apart and back to the same date: the centuries' and four-year runs' ends (1700, 2000,
// 2100, 2400) are where a year-from-days computation goes wrong.
TEST(FileTimes, EveryDayOfTwoCyclesRoundTrips) {
  constexpr ULONGLONG kTicksPerDay = 24ULL * 60 * 60 * 10000000;
  const auto leap = [](unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const unsigned short kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Holds the ticks at midnight of the current day. It advances in the innermost loop's header, so
  // it runs on across month and year ends without depending on the conversion under test.
  ULONGLONG expected = 0;
  for (WORD year = 1601; year < 2401; ++year) {
    for (WORD month = 1; month <= 12; ++month) {
      const WORD days = static_cast<WORD>(kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0));
      for (WORD day = 1; day <= days; ++day, expected += kTicksPerDay) {
        // The last millisecond of the day is the value most likely to slip into the next date if
        // the division into days is off by a little.
        const SYSTEMTIME date = At(year, month, day, 23, 59, 59, 999);
        FILETIME file{};
        ASSERT_TRUE(SystemTimeToFileTime(&date, &file));
        const ULONGLONG ticks = (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
        // A millisecond is 10000 ticks, so 23:59:59.999 lies kTicksPerDay - 10000 after midnight.
        // Taking that off leaves midnight itself: 0 for 1601-01-01 and 864000000000 for the day
        // after. ASSERT stops at the first bad day, as one wrong leap year would shift all the
        // days behind it.
        ASSERT_EQ(ticks - (kTicksPerDay - 10000), expected) << year << "-" << month << "-" << day;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
        if (back.wYear != year || back.wMonth != month || back.wDay != day || back.wMilliseconds != 999)
          FAIL() << year << "-" << month << "-" << day << " came back as " << back.wYear << "-" << back.wMonth << "-"
                 << back.wDay;
      }
    }
  }
}

TEST(FileTimes, DosDateTimeLimits) {
  struct Case {
    SYSTEMTIME time;
    bool valid;
    WORD date;
    WORD dosTime;
  };
  // A DOS date holds the year since 1980 in seven bits, then four bits of month and five of day;
  // the time holds hour, minute and half the seconds. That gives the range 1980 to 2107. For
  // 2024-03-09 14:05:08 the words are 0x5869 and 0x70A4, the year stored as 44 and the seconds as
  // 4.
  const Case cases[] = {
      {At(1980, 1, 1), true, 0x0021, 0x0000},
      {At(1980, 1, 1, 0, 0, 1), true, 0x0021, 0x0000},  // odd seconds round down
      {At(2107, 12, 31, 23, 59, 59), true, 0xFF9F, 0xBF7D},
      {At(2024, 3, 9, 14, 5, 8), true, static_cast<WORD>((44 << 9) | (3 << 5) | 9), static_cast<WORD>((14 << 11) | (5 << 5) | 4)},
      {At(1979, 12, 31, 23, 59, 59), false, 0, 0},
      {At(2108, 1, 1), false, 0, 0},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    // 0xFFFF is not an expected result in any row, so it shows whether an output was written. For
    // a refused date only the outputs of the field version are compared with it.
    WORD date = 0xFFFF, time = 0xFFFF;
    EXPECT_EQ(FileTimeToDosDateTime(&ft, &date, &time) != FALSE, c.valid) << "case " << (&c - cases);
    // The fields themselves give the same answer, and leave the outputs alone when refused.
    WORD fieldsDate = 0xFFFF, fieldsTime = 0xFFFF;
    EXPECT_EQ(vnp::SystemTimeToDosDateTime(&c.time, &fieldsDate, &fieldsTime) != FALSE, c.valid) << "case " << (&c - cases);
    EXPECT_EQ(fieldsDate, c.valid ? c.date : 0xFFFF) << "case " << (&c - cases);
    EXPECT_EQ(fieldsTime, c.valid ? c.dosTime : 0xFFFF) << "case " << (&c - cases);
    if (!c.valid) continue;
    EXPECT_EQ(date, c.date) << "case " << (&c - cases);
    EXPECT_EQ(time, c.dosTime) << "case " << (&c - cases);
    FILETIME back;
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
    SYSTEMTIME fields;
    ASSERT_TRUE(FileTimeToSystemTime(&back, &fields));
    SYSTEMTIME expected = c.time;
    // Halving the seconds loses the lowest bit, so 59 comes back as 58.
    expected.wSecond = static_cast<WORD>(expected.wSecond & ~1);
    ExpectSameTime(fields, expected, "back " + std::to_string(&c - cases));
  }
  // Fields no FILETIME has are refused, not packed.
  WORD date = 0, time = 0;
  EXPECT_FALSE(vnp::SystemTimeToDosDateTime(nullptr, &date, &time));
  for (const SYSTEMTIME& bad : {At(2023, 2, 29), At(2024, 13, 1), At(2024, 1, 0), At(2024, 1, 1, 24, 0, 0),
                                At(2024, 1, 1, 0, 60, 0), At(2024, 1, 1, 0, 0, 60)}) {
    EXPECT_FALSE(vnp::SystemTimeToDosDateTime(&bad, &date, &time)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
  }
  // 0x0021 is 1 January 1980, a valid date, so the last two calls can fail on the time word alone:
  // 30 stands for 60 seconds, and 24 is one hour too many.
  FILETIME ft;
  EXPECT_FALSE(DosDateTimeToFileTime(0x0020, 0, &ft));  // day 0
  EXPECT_FALSE(DosDateTimeToFileTime(0x0001, 0, &ft));  // month 0
  EXPECT_FALSE(DosDateTimeToFileTime(0x0021, 30, &ft));  // 60 seconds
  EXPECT_FALSE(DosDateTimeToFileTime(0x0021, 24 << 11, &ft));
}

// Both results at once answer exactly as the two conversions one after the other, fields at
// every edge included, and touch nothing they refuse.
TEST(FileTimes, FileAndDosTimeAtOnceMatchTheTwoConversions) {
  const SYSTEMTIME cases[] = {
      At(1601, 1, 1),           At(1600, 12, 31, 23, 59, 59), At(30827, 12, 31, 23, 59, 59, 999),
      At(30828, 1, 1),          At(1979, 12, 31, 23, 59, 59), At(1980, 1, 1),
      At(2107, 12, 31, 23, 59, 59, 999), At(2108, 1, 1),    At(2000, 2, 29, 12, 30, 31),
      At(1900, 2, 29),          At(2024, 2, 29, 23, 59, 58),  At(2023, 2, 29),
      At(2024, 4, 31),          At(2024, 12, 31, 0, 0, 1),    At(2024, 0, 1),
      At(2024, 13, 1),          At(2024, 1, 0),               At(2024, 1, 32),
      At(2024, 1, 1, 24),       At(2024, 1, 1, 0, 60),        At(2024, 1, 1, 0, 0, 60),
      At(2024, 1, 1, 0, 0, 0, 1000), At(9999, 9, 9, 9, 9, 9, 9), At(0, 0, 0),
  };
  for (const SYSTEMTIME& t : cases) {
    const std::string label = std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" + std::to_string(t.wDay) +
                              " " + std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" +
                              std::to_string(t.wSecond) + "." + std::to_string(t.wMilliseconds);
    // Both ways start with the same filler. Outputs that neither touches compare equal, and a
    // value written by just one of them shows up as a difference.
    FILETIME apart{0xAAAAAAAA, 0xAAAAAAAA};
    WORD apartDate = 0xBEEF, apartTime = 0xBEEF;
    const BOOL fileApart = SystemTimeToFileTime(&t, &apart);
    const BOOL dosApart = vnp::SystemTimeToDosDateTime(&t, &apartDate, &apartTime);
    FILETIME once{0xAAAAAAAA, 0xAAAAAAAA};
    WORD onceDate = 0xBEEF, onceTime = 0xBEEF;
    // 2 is neither TRUE nor FALSE, so it reveals whether the call set the flag.
    BOOL dosOnce = 2;
    const BOOL fileOnce = vnp::SystemTimeToFileAndDosTime(&t, &once, &onceDate, &onceTime, &dosOnce);
    EXPECT_EQ(fileOnce != FALSE, fileApart != FALSE) << label;
    EXPECT_EQ(once.dwLowDateTime, apart.dwLowDateTime) << label;
    EXPECT_EQ(once.dwHighDateTime, apart.dwHighDateTime) << label;
    EXPECT_EQ(onceDate, apartDate) << label;
    EXPECT_EQ(onceTime, apartTime) << label;
    // The DOS flag is set only once the file time has succeeded. 1979-12-31 has a FILETIME but no
    // DOS date and expects FALSE; 2023-02-29 has neither and expects the 2 to remain.
    EXPECT_EQ(dosOnce, fileApart ? (dosApart ? TRUE : FALSE) : 2) << label;
  }
  const SYSTEMTIME valid = At(2024, 3, 9);
  FILETIME file{};
  WORD date = 0, time = 0;
  BOOL written = FALSE;
  // One pointer is null per call and the others are good, so a missing check for any of the five
  // shows by itself.
  EXPECT_FALSE(vnp::SystemTimeToFileAndDosTime(nullptr, &file, &date, &time, &written));
  EXPECT_FALSE(vnp::SystemTimeToFileAndDosTime(&valid, nullptr, &date, &time, &written));
  EXPECT_FALSE(vnp::SystemTimeToFileAndDosTime(&valid, &file, nullptr, &time, &written));
  EXPECT_FALSE(vnp::SystemTimeToFileAndDosTime(&valid, &file, &date, nullptr, &written));
  EXPECT_FALSE(vnp::SystemTimeToFileAndDosTime(&valid, &file, &date, &time, nullptr));
}

// Bias is in minutes and is added to local time to get UTC, so it is positive west of Greenwich:
// 300 means five hours behind. DaylightBias comes on top, which makes 240 in summer. It is -60
// even for a zone without daylight time, where the empty dates must keep it from being used.
TIME_ZONE_INFORMATION Zone(LONG bias, SYSTEMTIME standardDate, SYSTEMTIME daylightDate) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  zone.StandardDate = standardDate;
  zone.DaylightDate = daylightDate;
  zone.DaylightBias = -60;
  return zone;
}

// Yearly rule: month, n-th (5 = last) weekday, hour.
SYSTEMTIME Rule(WORD month, WORD week, WORD dayOfWeek, WORD hour) { return SYSTEMTIME{0, month, dayOfWeek, week, hour, 0, 0, 0}; }

// Each hour is in the local time that ends at the change. Eastern daylight time ends at 02:00
// daylight time, 06:00 UTC, but begins at 02:00 standard time, 07:00 UTC. Mixing the two up moves
// a transition by an hour.
const TIME_ZONE_INFORMATION kEastern = Zone(300, Rule(11, 1, 0, 2), Rule(3, 2, 0, 2));
const TIME_ZONE_INFORMATION kCentralEurope = Zone(-60, Rule(10, 5, 0, 3), Rule(3, 5, 0, 2));
const TIME_ZONE_INFORMATION kSydney = Zone(-600, Rule(4, 1, 0, 3), Rule(10, 1, 0, 2));
const TIME_ZONE_INFORMATION kNoDaylight = Zone(-330, SYSTEMTIME{}, SYSTEMTIME{});

TEST(TimeZones, UniversalToLocalAcrossTransitions) {
  struct Case {
    const char* label;
    const TIME_ZONE_INFORMATION* zone;
    SYSTEMTIME universal;
    SYSTEMTIME local;
  };
  // Pairs of rows one second apart pin down the instant of a change. In the eastern spring
  // 06:59:59 UTC still takes off 300 minutes and gives 01:59:59, while 07:00 takes off 240 and
  // gives 03:00. In autumn 05:59:59 gives 01:59:59 and 06:00 goes back to 01:00. For Sydney the
  // daylight period begins in October and ends in April, so a plain test for lying between start
  // and end would turn the seasons round.
  const Case cases[] = {
      {"eastern winter", &kEastern, At(2024, 1, 15, 12), At(2024, 1, 15, 7)},
      {"eastern before spring", &kEastern, At(2024, 3, 10, 6, 59, 59), At(2024, 3, 10, 1, 59, 59)},
      {"eastern spring", &kEastern, At(2024, 3, 10, 7), At(2024, 3, 10, 3)},
      {"eastern before autumn", &kEastern, At(2024, 11, 3, 5, 59, 59), At(2024, 11, 3, 1, 59, 59)},
      {"eastern autumn", &kEastern, At(2024, 11, 3, 6), At(2024, 11, 3, 1)},
      // Last-week rule: March 2024 has five Sundays (the 31st), October four (the 27th).
      {"europe before spring", &kCentralEurope, At(2024, 3, 31, 0, 59, 59), At(2024, 3, 31, 1, 59, 59)},
      {"europe spring", &kCentralEurope, At(2024, 3, 31, 1), At(2024, 3, 31, 3)},
      {"europe before autumn", &kCentralEurope, At(2024, 10, 27, 0, 59, 59), At(2024, 10, 27, 2, 59, 59)},
      {"europe autumn", &kCentralEurope, At(2024, 10, 27, 1), At(2024, 10, 27, 2)},
      {"europe week 5 of 2023", &kCentralEurope, At(2023, 3, 26, 1), At(2023, 3, 26, 3)},
      // Southern hemisphere: daylight time spans the new year.
      {"sydney summer", &kSydney, At(2024, 1, 15), At(2024, 1, 15, 11)},
      {"sydney new year", &kSydney, At(2024, 12, 31, 14), At(2025, 1, 1, 1)},
      {"sydney winter", &kSydney, At(2024, 7, 1), At(2024, 7, 1, 10)},
      {"sydney before autumn", &kSydney, At(2024, 4, 6, 15, 59, 59), At(2024, 4, 7, 2, 59, 59)},
      {"sydney autumn", &kSydney, At(2024, 4, 6, 16), At(2024, 4, 7, 2)},
      {"sydney spring", &kSydney, At(2024, 10, 5, 16), At(2024, 10, 6, 3)},
      {"no daylight time", &kNoDaylight, At(2024, 7, 1), At(2024, 7, 1, 5, 30)},
  };
  for (const Case& c : cases) {
    SYSTEMTIME local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(c.zone, &c.universal, &local)) << c.label;
    ExpectSameTime(local, c.local, c.label);
  }
}

TEST(TimeZones, LocalToUniversalPicksDaylightTimeInTheRepeatedHour) {
  struct Case {
    const char* label;
    const TIME_ZONE_INFORMATION* zone;
    SYSTEMTIME local;
    SYSTEMTIME universal;
  };
  // A local time can be missing or ambiguous, and both cases are settled with the daylight bias.
  // On 10 March 02:30 does not exist and becomes 06:30 UTC, 240 minutes later; on 3 November 01:30
  // happens twice and becomes 05:30, the earlier one. From 02:00 on that day only standard time
  // fits, hence 07:00.
  const Case cases[] = {
      {"eastern summer", &kEastern, At(2024, 7, 4, 12), At(2024, 7, 4, 16)},
      {"eastern skipped hour", &kEastern, At(2024, 3, 10, 2, 30), At(2024, 3, 10, 6, 30)},
      {"eastern repeated hour", &kEastern, At(2024, 11, 3, 1, 30), At(2024, 11, 3, 5, 30)},
      {"eastern after repeat", &kEastern, At(2024, 11, 3, 2, 0), At(2024, 11, 3, 7, 0)},
      {"sydney summer", &kSydney, At(2025, 1, 1, 1), At(2024, 12, 31, 14)},
      {"sydney winter", &kSydney, At(2024, 7, 1, 10), At(2024, 7, 1)},
  };
  for (const Case& c : cases) {
    SYSTEMTIME universal;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(c.zone, &c.local, &universal)) << c.label;
    ExpectSameTime(universal, c.universal, c.label);
  }
  // The zone is valid, so 30 February alone causes the failure.
  SYSTEMTIME bad = At(2024, 2, 30);
  SYSTEMTIME out;
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&kEastern, &bad, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TimeZones, TestHookSetsClockAndZoneForTheWholeLayer) {
  // 16:30 UTC in July falls in eastern daylight time, so the local clock reads 12:30.
  vnp::testing::ScopedClock clock(At(2024, 7, 4, 16, 30), kEastern);
  TIME_ZONE_INFORMATION zone;
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(zone.Bias, 300);
  SYSTEMTIME now;
  GetSystemTime(&now);
  ExpectSameTime(now, At(2024, 7, 4, 16, 30), "system time");
  GetLocalTime(&now);
  ExpectSameTime(now, At(2024, 7, 4, 12, 30), "local time");
  // FileTimeToLocalFileTime uses today's bias even for a winter date, as Windows does.
  SYSTEMTIME winter = At(2024, 1, 15, 12);
  FILETIME ft, local;
  ASSERT_TRUE(SystemTimeToFileTime(&winter, &ft));
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
  SYSTEMTIME fields;
  ASSERT_TRUE(FileTimeToSystemTime(&local, &fields));
  // July's 240 minutes turn noon into 08:00. SystemTimeToTzSpecificLocalTime, which goes by the
  // date it converts, gives 07:00 for this same instant in the table above.
  ExpectSameTime(fields, At(2024, 1, 15, 8), "current bias");
  FILETIME back;
  // The way back applies the same current bias, so the original ticks return exactly even though
  // the bias is not January's.
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(CompareFileTime(&back, &ft), 0);

  vnp::testing::SetTimeZone(kSydney);
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_STANDARD);  // July is winter there
  // A zone without transition dates has no season to report, so the answer is UNKNOWN rather than
  // STANDARD.
  vnp::testing::SetTimeZone(kNoDaylight);
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_UNKNOWN);

  // The zone is still five and a half hours ahead of UTC here. The result of 10 shows that _time64
  // counts from the UTC clock and ignores the zone.
  vnp::testing::SetSystemClock(At(1970, 1, 1, 0, 0, 10));
  EXPECT_EQ(_time64(nullptr), 10);
  // The hook takes ticks, so the five seconds have to be scaled.
  vnp::testing::AdvanceSystemClock(5 * FILETIME_TICKS_PER_SECOND);
  __time64_t seconds = 0;
  EXPECT_EQ(_time64(&seconds), 15);
  EXPECT_EQ(seconds, 15);
}

TEST(DateFormats, LocaleFormatsAndPictures) {
  const SYSTEMTIME t = {2024, 3, 0, 9, 14, 5, 7, 0};  // a Saturday; wDayOfWeek is not trusted
  struct Case {
    bool date;
    DWORD flags;
    const WCHAR* picture;
    std::u16string expected;
  };
  // A null picture selects the locale's own format, and flags then choose or trim it. In a picture
  // the number of letters sets the form: d gives 9, dd 09 and ddd Sat. Quoted text is copied, with
  // a doubled quote standing for one apostrophe. TIME_NOSECONDS removes the separator along with
  // the seconds, and TIME_NOTIMEMARKER drops PM but keeps the 12-hour count, so 14:05 reads 2:05.
  const Case cases[] = {
      {true, DATE_SHORTDATE, nullptr, u"3/9/2024"},
      {true, DATE_LONGDATE, nullptr, u"Saturday, March 9, 2024"},
      {true, 0, u"ddd dd MMM yy", u"Sat 09 Mar 24"},
      {true, 0, u"'Day' d 'o''clock' yyyy gg", u"Day 9 o'clock 2024 A.D."},
      {false, 0, nullptr, u"2:05:07 PM"},
      {false, TIME_NOSECONDS, nullptr, u"2:05 PM"},
      {false, TIME_NOSECONDS | TIME_NOTIMEMARKER, nullptr, u"2:05"},
      {false, TIME_FORCE24HOURFORMAT, nullptr, u"14:05:07"},
      {false, 0, u"HH'h'mm t", u"14h05 P"},
      {false, TIME_NOSECONDS, u"hh:mm:ss tt", u"02:05 PM"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[64];
    int written = c.date ? GetDateFormatW(LOCALE_USER_DEFAULT, c.flags, &t, c.picture, buffer, 64)
                         : GetTimeFormatW(LOCALE_USER_DEFAULT, c.flags, &t, c.picture, buffer, 64);
    // The returned count includes the terminator, hence the 1 added to the length of the text.
    EXPECT_EQ(written, static_cast<int>(c.expected.size()) + 1) << "case " << (&c - cases);
    EXPECT_EQ(std::u16string(buffer), c.expected) << "case " << (&c - cases);
  }
  // Hour 0 must read as 12 on a 12-hour clock; a plain remainder by 12 would print 0.
  const SYSTEMTIME midnight = {2024, 1, 0, 1, 0, 0, 0, 0};
  WCHAR buffer[32];
  ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &midnight, nullptr, buffer, 32), 0);
  EXPECT_EQ(std::u16string(buffer), u"12:00 AM");
}

TEST(DateFormats, SizesAndErrors) {
  const SYSTEMTIME t = {2024, 3, 0, 9, 14, 5, 7, 0};
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, nullptr, 0), 9);
  // Eight units hold the text 3/9/2024 but not its terminator, so the buffer is one short of the
  // nine reported above.
  WCHAR small[8];
  SetLastError(0);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, small, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  WCHAR buffer[64];
  // The short and long formats exclude each other, and a picture excludes both, so these
  // combinations are refused instead of one part winning silently.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &t, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, u"d", buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  const SYSTEMTIME badDate = {2024, 13, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &badDate, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const SYSTEMTIME badTime = {2024, 1, 0, 1, 25, 0, 0, 0};
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &badTime, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // As with the text conversions, a null buffer may only go with size 0.
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, nullptr, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

// The host's zone database read as Windows rules, for a northern zone with a last-week
// rule, one with a second-week rule, and a southern zone.
TEST(TimeZones, HostZonesBecomeWindowsRules) {
  struct Case {
    const char* name;
    LONG bias;
    SYSTEMTIME standardDate;
    SYSTEMTIME daylightDate;
  };
  // The southern row has its standard date in April and its daylight date in October, so a reader
  // that simply took the year's first change as the start of daylight time would swap them.
  const Case cases[] = {
      {"Europe/Berlin", -60, Rule(10, 5, 0, 3), Rule(3, 5, 0, 2)},
      {"America/New_York", 300, Rule(11, 1, 0, 2), Rule(3, 2, 0, 2)},
      {"Australia/Sydney", -600, Rule(4, 1, 0, 3), Rule(10, 1, 0, 2)},
      {"Asia/Kolkata", -330, SYSTEMTIME{}, SYSTEMTIME{}},
  };
  const char* saved = getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned. After the loop the
  // pointer is only tested for null, to tell an unset TZ from an empty one.
  std::string savedValue = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.name, 1);
    TIME_ZONE_INFORMATION zone = vnp::ReadHostZone();
    EXPECT_EQ(zone.Bias, c.bias) << c.name;
    // Only the fields that make up a yearly rule are compared. These are EXPECT checks, which do
    // not return, so a mismatch still lets the test reach the code that restores TZ.
    auto expectRule = [&](const SYSTEMTIME& got, const SYSTEMTIME& expected, const char* which) {
      EXPECT_EQ(got.wMonth, expected.wMonth) << c.name << " " << which;
      EXPECT_EQ(got.wDay, expected.wDay) << c.name << " " << which;
      EXPECT_EQ(got.wDayOfWeek, expected.wDayOfWeek) << c.name << " " << which;
      EXPECT_EQ(got.wHour, expected.wHour) << c.name << " " << which;
    };
    expectRule(zone.StandardDate, c.standardDate, "standard");
    expectRule(zone.DaylightDate, c.daylightDate, "daylight");
    // A zone without transitions reports 0 here, unlike the hand-built zones above, which carry
    // -60 throughout.
    EXPECT_EQ(zone.DaylightBias, c.standardDate.wMonth != 0 ? -60 : 0) << c.name;
  }
  if (saved != nullptr) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library keeps its own parsed copy of TZ; this call makes it follow the restored value
  // for the code that runs afterwards.
  tzset();
}

}  // namespace
