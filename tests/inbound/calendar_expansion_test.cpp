// The recurrence pattern and time zone block written for every recurring sample event, on a
// machine in each of six zones, give the same occurrences, instant by instant, as
// python-dateutil's expansion of the event's RFC 5545 rule in that zone
// (calendar_expansion_table.inc, made by calendar_expansion.py). The blob and the zone block
// are read and expanded here with the test's own calendar arithmetic, not the provider's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inbound/calendar_event_record.h"
#include "inbound/calendar_recurrence_blob.h"
#include "inbound/calendar_time_zone.h"
#include "tests/inbound/blob_fields.h"
#include "tests/inbound/calendar_zones.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

struct ExpectedSeries {
  int event;
  const char* zone;
  const char* starts;  // UTC starts, comma-separated
};

const ExpectedSeries kExpected[] = {
#include "tests/inbound/calendar_expansion_table.inc"
};

// ---- Calendar arithmetic of the test's own --------------------------------------------------

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
  long long year;
  unsigned month, day;
};

Civil CivilFromDays(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<long long>(yoe) + era * 400 + (m <= 2), m, d};
}

const long long kDays1601 = DaysFromCivil(1601, 1, 1);

// Minutes from 1601-01-01 00:00.
long long MinutesOf(long long year, unsigned month, unsigned day, long long minute = 0) {
  return (DaysFromCivil(year, month, day) - kDays1601) * 1440 + minute;
}

Civil DateOfMinutes(long long minutes) { return CivilFromDays(minutes / 1440 + kDays1601); }

unsigned DaysIn(long long year, unsigned month) {
  return static_cast<unsigned>(DaysFromCivil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) -
                               DaysFromCivil(year, month, 1));
}

unsigned WeekdayOfDays(long long days) { return static_cast<unsigned>(((days % 7) + 11) % 7); }  // 0 Sunday

std::string UtcText(long long minutes) {
  const Civil date = DateOfMinutes(minutes);
  const long long inDay = minutes % 1440;
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lldZ", date.year, date.month, date.day, inDay / 60,
                inDay % 60);
  return text;
}


// The zone block as read: biases and the two yearly rules.
struct BlockZone {
  LONG bias, standardBias, daylightBias;
  WORD standardMonth, standardWeekday, standardNth, standardHour, standardMinute;
  WORD daylightMonth, daylightWeekday, daylightNth, daylightHour, daylightMinute;

  explicit BlockZone(const BYTE* b)
      : bias(static_cast<LONG>(Le32(b, 0))),
        standardBias(static_cast<LONG>(Le32(b, 4))),
        daylightBias(static_cast<LONG>(Le32(b, 8))),
        standardMonth(Le16(b, 16)), standardWeekday(Le16(b, 18)), standardNth(Le16(b, 20)),
        standardHour(Le16(b, 22)), standardMinute(Le16(b, 24)),
        daylightMonth(Le16(b, 34)), daylightWeekday(Le16(b, 36)), daylightNth(Le16(b, 38)),
        daylightHour(Le16(b, 40)), daylightMinute(Le16(b, 42)) {}

  // The local minute of a rule's switch in a year: the n-th weekday (5 the last).
  static long long Switch(long long year, WORD month, WORD weekday, WORD nth, WORD hour, WORD minute) {
    const unsigned first = WeekdayOfDays(DaysFromCivil(year, month, 1));
    unsigned day = 1 + (weekday + 7 - first) % 7 + (nth - 1) * 7u;
    while (day > DaysIn(year, month)) day -= 7;
    return MinutesOf(year, month, day, hour * 60 + minute);
  }

  // UTC of a local wall-clock minute: the daylight period runs from its switch (local
  // standard time) to the standard switch (local daylight time).
  long long ToUtc(long long local) const {
    bool daylight = false;
    if (standardMonth != 0) {
      const long long year = DateOfMinutes(local).year;
      const long long toDaylight =
          Switch(year, daylightMonth, daylightWeekday, daylightNth, daylightHour, daylightMinute);
      const long long toStandard =
          Switch(year, standardMonth, standardWeekday, standardNth, standardHour, standardMinute);
      daylight = toDaylight < toStandard ? local >= toDaylight && local < toStandard
                                         : local >= toDaylight || local < toStandard;
    }
    return local + bias + (daylight ? daylightBias : standardBias);
  }
};

// The local start minutes of every occurrence of a pattern.
std::vector<long long> ExpandPattern(const BYTE* b, ULONG size, ULONG* endDate, LONG* length) {
  const WORD frequency = Le16(b, 4);
  const WORD patternType = Le16(b, 6);
  const ULONG firstDateTime = Le32(b, 10);
  const ULONG period = Le32(b, 14);
  const size_t tail = patternType == 0 ? 22 : 26;
  EXPECT_EQ(size, patternType == 0 ? 76u : 80u);  // the reserved blocks' sizes included
  const ULONG specific = patternType == 0 ? 0 : Le32(b, 22);
  EXPECT_EQ(Le32(b, tail), 0x2022u);
  const ULONG count = Le32(b, tail + 4);
  const ULONG startDate = Le32(b, tail + 20);
  *endDate = Le32(b, tail + 24);
  const ULONG startOffset = Le32(b, tail + 36);
  *length = static_cast<LONG>(Le32(b, tail + 40)) - static_cast<LONG>(startOffset);
  std::vector<long long> starts;
  const long long limit = static_cast<long long>(startDate) + 3660LL * 1440;  // ten years
  for (long long day = startDate; starts.size() < count && day < limit; day += 1440) {
    const long long days = day / 1440 + kDays1601;
    bool in = false;
    if (frequency == 0x200A && patternType == 0) {
      in = (day - firstDateTime) % period == 0;
    } else if (frequency == 0x200B && patternType == 1) {
      const long long sunday = day - WeekdayOfDays(days) * 1440LL;
      in = ((specific >> WeekdayOfDays(days)) & 1) != 0 && (sunday - firstDateTime) % (10080LL * period) == 0;
    } else if (frequency == 0x200C && patternType == 2) {
      const Civil date = CivilFromDays(days);
      in = date.day == std::min(specific, DaysIn(date.year, date.month));
    } else {
      ADD_FAILURE() << "no such pattern " << frequency << "/" << patternType;
      break;
    }
    if (in) starts.push_back(day + startOffset);
  }
  return starts;
}

class CalendarExpansionTest : public ServerMessageTest {};

TEST_F(CalendarExpansionTest, PatternsAgreeWithAnIndependentExpansionInEveryZone) {
  size_t checked = 0;
  for (const ExpectedSeries& expected : kExpected) {
    const NamedZone* named = nullptr;
    for (const NamedZone& zone : kCalendarZones)
      if (std::string(zone.name) == expected.zone) named = &zone;
    ASSERT_NE(named, nullptr) << expected.zone;
    SCOPED_TRACE("Event-" + std::to_string(expected.event) + " in " + expected.zone);
    ScopedZone zone(named->zone);
    const std::string number = std::to_string(expected.event);
    const std::u16string handle = u"Event-" + std::u16string(number.begin(), number.end());
    CalendarEventRecord record;
    IItemObj* item = OpenItem(handle.c_str());
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(record.LoadFromItem(item), S_OK);
    item->Release();
    RecurrenceBlob blob;
    ASSERT_EQ(BuildRecurrenceBlob(record, &blob), S_OK);
    BYTE block[kTimeZoneStructBytes];
    BuildTimeZoneStruct(named->zone, block);
    const BlockZone blockZone(block);

    ULONG endDate = 0;
    LONG length = 0;
    const std::vector<long long> locals = ExpandPattern(blob.bytes, blob.size, &endDate, &length);
    std::string starts;
    for (long long local : locals) starts += (starts.empty() ? "" : ",") + UtcText(blockZone.ToUtc(local));
    EXPECT_EQ(starts, expected.starts);
    ASSERT_FALSE(locals.empty());
    EXPECT_EQ(endDate, locals.back() / 1440 * 1440) << "EndDate is the last occurrence's date";
    EXPECT_EQ(length, record.timed ? record.duration : 1440);
    ++checked;
  }
  EXPECT_EQ(checked, std::size(kExpected));
}

}  // namespace
}  // namespace vntest
