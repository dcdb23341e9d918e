#include "support/time_values.h"

#include "support/client_data_location.h"
#include "platform/host_configuration.h"
#include "platform/ole/dates.h"
#include "platform/testing/clock.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "support/data_folders.h"
#include "tests/common/system_time.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ParseIsoTest, FieldsAtTheirOffsets) {
  for (const char16_t* text : {u"2008-01-15T10:20:30Z", u"2008-01-15 10:20:30", u"2008-01-15T10:20:30",
                               u"2008-01-15T10:20:30.123Z", u"2008-01-15T10:20:30.5"}) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    SYSTEMTIME out{};
    VnsupGMT3 time;
    time.output = &out;
    ASSERT_EQ(time.ParseISO(text), 1);
    EXPECT_EQ(out.wYear, 2008);
    EXPECT_EQ(out.wMonth, 1);
    EXPECT_EQ(out.wDay, 15);
    EXPECT_EQ(out.wHour, 10);
    EXPECT_EQ(out.wMinute, 20);
    EXPECT_EQ(out.wSecond, 30);
    EXPECT_EQ(out.wMilliseconds, 0);
    EXPECT_EQ(out.wDayOfWeek, 2);  // a Tuesday
  }
}

TEST(ParseIsoTest, TextsNotInTheServersFormsAreRefused) {
  for (const char16_t* text : {
           u"2008-01-15T10:20:3",       // one seconds digit
           u"2008-01-15T10:20:3Z",      // the same, with the zone
           u"2008-01-15T10:20:30+01",   // a zone other than Z
           u"2008-01-15T10:20:30Zx",    // text after the zone
           u"2008-01-15T10:20:30.",     // a fraction without digits
           u"2008/01/15T10:20:30",      // other separators
           u"2008-01-15X10:20:30",
           u"2008-01-15T10.20.30",
           u"20O8-01-15T10:20:30",      // a letter for a digit
           u"2008- 1-15T10:20:30",
           u"2008-13-15T10:20:30",      // no such month, day, hour, minute or second
           u"2008-00-15T10:20:30",
           u"2007-02-29T10:20:30",
           u"2008-04-31T10:20:30",
           u"2008-01-00T10:20:30",
           u"2008-01-15T24:00:00",
           u"2008-01-15T10:60:30",
           u"2008-01-15T10:20:60",
       }) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    SYSTEMTIME out{};
    out.wYear = 1999;
    VnsupGMT3 time;
    time.output = &out;
    EXPECT_EQ(time.ParseISO(text), 0);
    EXPECT_EQ(out.wYear, 1999);
    EXPECT_EQ(time.gmt.wYear, 0);
  }
  VnsupGMT3 leap;
  EXPECT_EQ(leap.ParseISO(u"2000-02-29T23:59:59Z"), 1);
}

TEST(ParseIsoTest, ShortOrNullTextsWriteNothing) {
  SYSTEMTIME out{};
  out.wYear = 1999;
  VnsupGMT3 time;
  time.output = &out;
  EXPECT_EQ(time.ParseISO(u"2008-01-15T10:20"), 0);
  EXPECT_EQ(time.ParseISO(nullptr), 0);
  EXPECT_EQ(out.wYear, 1999);
  VnsupGMT3 withoutOutput;
  EXPECT_EQ(withoutOutput.ParseISO(u"2000-02-29T00:00:00"), 1);
  EXPECT_EQ(withoutOutput.gmt.wDayOfWeek, 2);
}

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
  return vntest::SystemTimeOf(year, month, day, hour, minute, second);
}

std::u16string Iso(const SYSTEMTIME& time) {
  VnsupGMT2 iso;
  iso.gmt = time;
  return iso.FormatISO();
}

TEST(FormatIsoTest, FieldsInTheirWidthsAndEachObjectsTextItsOwn) {
  EXPECT_EQ(Iso(Time(2008, 1, 5, 3, 4, 5)), u"2008-01-05T03:04:05Z");
  EXPECT_EQ(Iso(Time(800, 12, 31, 23, 59, 58)), u" 800-12-31T23:59:58Z");
  SYSTEMTIME withMilliseconds = Time(2024, 2, 29, 13, 5, 9);
  withMilliseconds.wMilliseconds = 999;
  EXPECT_EQ(Iso(withMilliseconds), u"2024-02-29T13:05:09Z");
  // What one thread formats is not overwritten by what another formats meanwhile.
  auto formatMany = [](WORD year, bool* same) {
    VnsupGMT2 iso;
    iso.gmt = Time(year, 6, 1, 12, 0, 0);
    const WCHAR* text = iso.FormatISO();
    const std::u16string first = text;
    *same = true;
    for (int i = 0; i < 20000; ++i) {
      VnsupGMT2 other;
      other.gmt = Time(year, 6, 1, 12, 0, 0);
      *same = *same && std::u16string(other.FormatISO()) == first && std::u16string(text) == first;
    }
  };
  bool sameA = false, sameB = false;
  std::thread a(formatMany, 1999, &sameA);
  std::thread b(formatMany, 2031, &sameB);
  a.join();
  b.join();
  EXPECT_TRUE(sameA);
  EXPECT_TRUE(sameB);
}

// Yearly rule: month, n-th (5 = last) weekday, hour.
SYSTEMTIME Rule(WORD month, WORD week, WORD dayOfWeek, WORD hour) {
  return SYSTEMTIME{0, month, dayOfWeek, week, hour, 0, 0, 0};
}

TEST(TimeZoneRuleDateTest, NthAndLastWeekdaysOfTheMonth) {
  struct Row {
    WORD year;
    SYSTEMTIME rule;
    SYSTEMTIME expected;
  } rows[] = {
      {2008, Rule(3, 5, 0, 2), Time(2008, 3, 30, 2, 0)},
      {2008, Rule(4, 1, 0, 2), Time(2008, 4, 6, 2, 0)},
      {2025, Rule(10, 1, 0, 2), Time(2025, 10, 5, 2, 0)},   // Sydney's daylight
      {2025, Rule(3, 2, 0, 2), Time(2025, 3, 9, 2, 0)},     // North America's daylight
      {2025, Rule(12, 5, 3, 23), Time(2025, 12, 31, 23, 0)},  // last Wednesday of December
      {2024, Rule(2, 5, 4, 0), Time(2024, 2, 29, 0, 0)},      // last Thursday of a leap February
      {2025, Rule(6, 4, 6, 1), Time(2025, 6, 28, 1, 0)},      // fourth Saturday
  };
  for (const Row& row : rows) {
    double date = 0;
    EXPECT_EQ(TimeZoneRuleDate(row.year, row.rule, &date), 1);
    SYSTEMTIME got{};
    ASSERT_TRUE(VariantTimeToSystemTime(date, &got));
    EXPECT_EQ(Iso(got), Iso(row.expected)) << "month " << row.rule.wMonth << " week " << row.rule.wDay;
  }
}

TIME_ZONE_INFORMATION Zone(LONG bias, SYSTEMTIME standardDate, SYSTEMTIME daylightDate) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  zone.StandardDate = standardDate;
  zone.DaylightDate = daylightDate;
  zone.DaylightBias = standardDate.wMonth != 0 ? -60 : 0;
  return zone;
}

struct ZoneCase {
  const char* name;
  TIME_ZONE_INFORMATION zone;
};
const ZoneCase kZones[] = {
    {"Australia/Sydney", Zone(-600, Rule(4, 1, 0, 3), Rule(10, 1, 0, 2))},
    {"Asia/Kolkata", Zone(-330, SYSTEMTIME{}, SYSTEMTIME{})},
    {"America/Anchorage", Zone(540, Rule(11, 1, 0, 2), Rule(3, 2, 0, 2))},
    {"America/Los_Angeles", Zone(480, Rule(11, 1, 0, 2), Rule(3, 2, 0, 2))},
    {"Europe/Berlin", Zone(-60, Rule(10, 5, 0, 3), Rule(3, 5, 0, 2))},
};

// GMT and local times in five zones two hours either side of both 2025 switches and in
// both halves of the year, as Python's zoneinfo gives them.
struct ZoneRow {
  const char* zone;
  WORD gmt[5];    // year, month, day, hour, minute
  WORD local[5];
} const kZoneRows[] = {
    {"Australia/Sydney", {2025, 4, 5, 14, 0}, {2025, 4, 6, 1, 0}},
    {"Australia/Sydney", {2025, 4, 5, 18, 0}, {2025, 4, 6, 4, 0}},
    {"Australia/Sydney", {2025, 10, 4, 14, 0}, {2025, 10, 5, 0, 0}},
    {"Australia/Sydney", {2025, 10, 4, 18, 0}, {2025, 10, 5, 5, 0}},
    {"Australia/Sydney", {2025, 1, 15, 12, 0}, {2025, 1, 15, 23, 0}},
    {"Australia/Sydney", {2025, 7, 15, 12, 0}, {2025, 7, 15, 22, 0}},
    {"Asia/Kolkata", {2025, 3, 29, 23, 0}, {2025, 3, 30, 4, 30}},
    {"Asia/Kolkata", {2025, 3, 30, 3, 0}, {2025, 3, 30, 8, 30}},
    {"Asia/Kolkata", {2025, 10, 25, 23, 0}, {2025, 10, 26, 4, 30}},
    {"Asia/Kolkata", {2025, 10, 26, 3, 0}, {2025, 10, 26, 8, 30}},
    {"Asia/Kolkata", {2025, 1, 15, 12, 0}, {2025, 1, 15, 17, 30}},
    {"America/Anchorage", {2025, 3, 9, 9, 0}, {2025, 3, 9, 0, 0}},
    {"America/Anchorage", {2025, 3, 9, 13, 0}, {2025, 3, 9, 5, 0}},
    {"America/Anchorage", {2025, 11, 2, 8, 0}, {2025, 11, 2, 0, 0}},
    {"America/Anchorage", {2025, 11, 2, 12, 0}, {2025, 11, 2, 3, 0}},
    {"America/Anchorage", {2025, 1, 15, 12, 0}, {2025, 1, 15, 3, 0}},
    {"America/Anchorage", {2025, 7, 15, 12, 0}, {2025, 7, 15, 4, 0}},
    {"America/Los_Angeles", {2025, 3, 9, 8, 0}, {2025, 3, 9, 0, 0}},
    {"America/Los_Angeles", {2025, 3, 9, 12, 0}, {2025, 3, 9, 5, 0}},
    {"America/Los_Angeles", {2025, 11, 2, 7, 0}, {2025, 11, 2, 0, 0}},
    {"America/Los_Angeles", {2025, 11, 2, 11, 0}, {2025, 11, 2, 3, 0}},
    {"America/Los_Angeles", {2025, 1, 15, 12, 0}, {2025, 1, 15, 4, 0}},
    {"America/Los_Angeles", {2025, 7, 15, 12, 0}, {2025, 7, 15, 5, 0}},
    {"Europe/Berlin", {2025, 3, 29, 23, 0}, {2025, 3, 30, 0, 0}},
    {"Europe/Berlin", {2025, 3, 30, 3, 0}, {2025, 3, 30, 5, 0}},
    {"Europe/Berlin", {2025, 10, 25, 23, 0}, {2025, 10, 26, 1, 0}},
    {"Europe/Berlin", {2025, 10, 26, 3, 0}, {2025, 10, 26, 4, 0}},
    {"Europe/Berlin", {2025, 1, 15, 12, 0}, {2025, 1, 15, 13, 0}},
    {"Europe/Berlin", {2025, 7, 15, 12, 0}, {2025, 7, 15, 14, 0}},
};

const TIME_ZONE_INFORMATION& ZoneNamed(const char* name) {
  for (const ZoneCase& zone : kZones)
    if (std::string(zone.name) == name) return zone.zone;
  ADD_FAILURE() << name;
  return kZones[0].zone;
}

class LocalAndGmtTest : public ::testing::Test {
 protected:
  ~LocalAndGmtTest() override { vnp::testing::UseHostTimeZone(); }

  // Both directions through one class's conversions.
  template <class Converter>
  void ExpectBothWays() {
    for (const ZoneRow& row : kZoneRows) {
      vnp::testing::SetTimeZone(ZoneNamed(row.zone));
      const SYSTEMTIME gmt = Time(row.gmt[0], row.gmt[1], row.gmt[2], row.gmt[3], row.gmt[4]);
      const SYSTEMTIME local = Time(row.local[0], row.local[1], row.local[2], row.local[3], row.local[4]);
      const std::u16string gmtText = Iso(gmt);
      SCOPED_TRACE(std::string(row.zone) + " GMT " + std::string(gmtText.begin(), gmtText.end()));
      Converter toLocal;
      toLocal.gmt = gmt;
      SYSTEMTIME out{};
      ASSERT_NE(toLocal.GMTToLocal(&out), 0);
      EXPECT_EQ(Iso(out), Iso(local));
      EXPECT_EQ(Iso(toLocal.local), Iso(local));
      Converter toGmt;
      ASSERT_NE(toGmt.LocalToGMT(local), 0);
      EXPECT_EQ(Iso(toGmt.gmt), Iso(gmt));
    }
  }
};

TEST_F(LocalAndGmtTest, TheSystemsConversionInFiveZones) { ExpectBothWays<VnsupGMT>(); }

// The own daylight test, the fallback, agrees too: in the southern zone daylight time spans
// the turn of the year, so January is in daylight time there.
TEST_F(LocalAndGmtTest, TheOwnDaylightTestInFiveZones) { ExpectBothWays<VnsupGMTBase>(); }

TEST_F(LocalAndGmtTest, DaylightTimeAcrossTheTurnOfTheYear) {
  const TIME_ZONE_INFORMATION& sydney = ZoneNamed("Australia/Sydney");
  const TIME_ZONE_INFORMATION& berlin = ZoneNamed("Europe/Berlin");
  struct Row {
    const TIME_ZONE_INFORMATION* zone;
    SYSTEMTIME local;
    bool daylight;
  } rows[] = {
      {&sydney, Time(2025, 1, 1, 0, 30), true},   {&sydney, Time(2025, 12, 31, 23, 30), true},
      {&sydney, Time(2025, 4, 6, 1, 0), true},    {&sydney, Time(2025, 4, 6, 4, 0), false},
      {&sydney, Time(2025, 7, 1, 12, 0), false},  {&sydney, Time(2025, 10, 5, 3, 0), true},
      {&berlin, Time(2025, 1, 1, 0, 30), false},  {&berlin, Time(2025, 7, 1, 12, 0), true},
      {&berlin, Time(2025, 3, 30, 1, 0), false},  {&berlin, Time(2025, 10, 26, 4, 0), false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(IsDaylightTime(*row.zone, row.local), row.daylight) << (row.zone == &sydney ? "Sydney " : "Berlin ")
                                                                   << row.local.wMonth << "-" << row.local.wDay;
  EXPECT_FALSE(IsDaylightTime(ZoneNamed("Asia/Kolkata"), Time(2025, 7, 1, 12, 0)));
}

TEST_F(LocalAndGmtTest, DosDateAndTimeOfTheLocalForm) {
  vnp::testing::SetTimeZone(ZoneNamed("Europe/Berlin"));
  VnsupGMT time;
  time.gmt = Time(2025, 7, 15, 22, 30, 7);  // 00:30:07 on the 16th in Berlin
  WORD date = 1, clock = 1;
  ASSERT_EQ(time.ToDosDateTime(&date, &clock), 1);
  EXPECT_EQ(date, ((2025 - 1980) << 9) | (7 << 5) | 16);
  EXPECT_EQ(clock, (0 << 11) | (30 << 5) | (7 / 2));
  // Before the DOS epoch: nothing, both zero.
  time.gmt = Time(1970, 1, 1, 12, 0, 0);
  EXPECT_EQ(time.ToDosDateTime(&date, &clock), 0);
  EXPECT_EQ(date, 0);
  EXPECT_EQ(clock, 0);
}

// The shortcut must give every time the trip through the OLE date gives, and refuse where it
// gives nothing: second, millisecond and 100-ns edges, the date's zero, before 1900, its range.
TEST(FileTimeThroughOleDateTest, SameAsTheTripThroughTheDate) {
  auto fileTime = [](WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms, ULONG extra) {
    SYSTEMTIME system{year, month, 0, day, hour, minute, second, ms};
    FILETIME time{};
    EXPECT_TRUE(SystemTimeToFileTime(&system, &time));
    const uint64_t ticks = ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) + extra;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  };
  std::vector<FILETIME> times = {
      FILETIME{0, 0}, FILETIME{1, 0}, FILETIME{9'999'999, 0}, FILETIME{10'000'000, 0},
      FILETIME{0xFFFFFFFF, 0x7FFFFFFF}, FILETIME{0xFFFFFFFF, 0xFFFFFFFF}, FILETIME{0, 0x80000000},
  };
  for (ULONG extra : {0UL, 1UL, 9'999UL, 10'000UL, 4'999'999UL, 5'000'000UL, 9'999'999UL}) {
    for (WORD ms : {0, 1, 499, 500, 501, 999}) {
      times.push_back(fileTime(1601, 1, 1, 0, 0, 0, ms, extra));
      times.push_back(fileTime(1753, 6, 30, 23, 59, 59, ms, extra));
      times.push_back(fileTime(1899, 12, 29, 23, 59, 59, ms, extra));
      times.push_back(fileTime(1899, 12, 29, 6, 0, 0, ms, extra));
      times.push_back(fileTime(1899, 12, 30, 0, 0, 0, ms, extra));
      times.push_back(fileTime(1899, 12, 30, 0, 0, 1, ms, extra));
      times.push_back(fileTime(1899, 12, 31, 0, 0, 0, ms, extra));
      times.push_back(fileTime(1970, 1, 1, 0, 0, 0, ms, extra));
      times.push_back(fileTime(2024, 2, 29, 12, 34, 56, ms, extra));
      times.push_back(fileTime(2038, 1, 19, 3, 14, 7, ms, extra));
      times.push_back(fileTime(9999, 12, 31, 23, 59, 58, ms, extra));
      times.push_back(fileTime(9999, 12, 31, 23, 59, 59, ms, extra));
      times.push_back(fileTime(10000, 1, 1, 0, 0, 0, ms, extra));
      times.push_back(fileTime(30000, 1, 1, 0, 0, 0, ms, extra));
    }
  }
  for (const FILETIME& time : times) {
    FILETIME tripped{0xAAAA, 0xBBBB};
    const double date = FileTimeToOleDate(time);
    const bool trip = date != 0 && OleDateToFileTime(date, &tripped);
    FILETIME direct{0xAAAA, 0xBBBB};
    SCOPED_TRACE(testing::Message() << std::hex << time.dwHighDateTime << ":" << time.dwLowDateTime);
    ASSERT_EQ(FileTimeThroughOleDate(time, &direct), trip);
    EXPECT_EQ(direct.dwLowDateTime, tripped.dwLowDateTime);
    EXPECT_EQ(direct.dwHighDateTime, tripped.dwHighDateTime);
  }
}

TEST(ClientDataLocationTest, ReadsTheMachineValue) {
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  WCHAR buffer[kPathChars];
  EXPECT_EQ(GetClientDataLocation(buffer), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string data = u"\\client\\data";
  RegSetValueExW(key, u"Data.OLClient", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(GetClientDataLocation(buffer), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), data);
}

}  // namespace
