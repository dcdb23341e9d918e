// A calendar event's record: server events into local and GMT times, reminders and repeat
// codes; appointments back into server events; the recurrence pattern's bytes, its reader,
// the time zone block and the descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "inbound/calendar_event_record.h"
#include "inbound/calendar_recurrence_blob.h"
#include "inbound/calendar_time_zone.h"
#include "inbound/item_named_reads.h"
#include "storekit/properties/prop_values.h"
#include "tests/common/system_time.h"
#include "tests/inbound/blob_fields.h"
#include "tests/inbound/calendar_zones.h"
#include "tests/messages/server_message_fixture.h"
#include "vnclient/item_requests.h"
#include "vnclient/simulation.h"

namespace vntest {
namespace {

// Runs the record, the recurrence blob and the zone block against fixed expected values, with
// Vienna as the machine's zone wherever local and GMT times meet. The fixture's tests open a
// sample event on the simulated server, load or save a record through it and compare the fields.
// The blob and zone tests need no server: Series builds a record by hand, BuildRecurrenceBlob
// turns it into bytes, and those are checked offset by offset before the reader takes them back.
// PatternOf patches such a blob into other shapes, which TimingValues hands to
// LoadFromTimingValues as an appointment's properties.
const TIME_ZONE_INFORMATION& Vienna() { return kCalendarZones[0].zone; }

std::string TimeText(const SYSTEMTIME& t) {
  // A zero year marks a time that was never filled in. The text stops at the minute, so seconds
  // never take part in a comparison.
  if (!t.wYear) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return text;
}

std::string TimeText(const FILETIME& time) {
  SYSTEMTIME t{};
  // Zero has to be caught before the conversion, because a zero FILETIME is a valid instant,
  // 1601-01-01 00:00, and would print as a date instead of "none".
  if ((time.dwLowDateTime | time.dwHighDateTime) == 0 || !FileTimeToSystemTime(&time, &t)) return "none";
  return TimeText(t);
}

// No zone is applied on the way, so the arguments are GMT: 23:00 on a June evening in Vienna is
// passed as 21:00.
FILETIME FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  const SYSTEMTIME t = SystemTimeOf(year, month, day, hour, minute);
  FILETIME time{};
  SystemTimeToFileTime(&t, &time);
  return time;
}


// Cuts each UTF-16 unit down to one char, which is right for ASCII text only; use it for handles
// and expected texts within that range.
std::string U8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// ---- From the server ------------------------------------------------------------------------

class CalendarRecordTest : public ServerMessageTest {
 protected:
  // Returns the record even when the load fails, so that a test can look at what a failed load
  // leaves behind. The checks are EXPECT because an ASSERT cannot be used in a function that
  // returns a value. The item is released before the caller sees the record.
  CalendarEventRecord Load(const char16_t* handle, HRESULT expected = S_OK) {
    CalendarEventRecord record;
    IItemObj* item = OpenItem(handle);
    EXPECT_EQ(record.LoadFromItem(item), expected);
    if (item) item->Release();
    return record;
  }
  // As a member it is in place before the test body runs, so every load in these tests converts
  // with Vienna's rules and the GMT columns hold on a machine in another zone.
  ScopedZone zone_{Vienna()};
};

// Each row is one sample event with the fields its load must give. Its end minute less its start
// minute is its duration, also across midnight: 1500 - 1380 = 120.
TEST_F(CalendarRecordTest, ServerMinutesBecomeLocalAndGmtTimes) {
  struct Case {
    const char16_t* handle;
    LONG timed;
    // Minutes count from local midnight of the start date, and an end on the next day goes on past
    // 1440 instead of starting over: 01:00 becomes 1440 + 60 = 1500.
    LONG startMinute, endMinute, duration;
    const char* localEnd;
    const char* gmtStart;
    const char* gmtEnd;
    // A kind of -1 means no series, and in these rows the type is the kind plus one. Repeat codes
    // 2 and 3 are both weekly (kind 1) and differ in the interval, 1 or 2 weeks.
    LONG kind, type, interval, repeat, count;
  } cases[] = {
      // Winter, UTC+1: 09:00 local is 08:00 GMT.
      {u"Event-140", 1, 540, 600, 60, "2024-02-05 10:00", "2024-02-05 08:00", "2024-02-05 09:00", -1, 0, 1, 0, 1},
      // Summer, UTC+2, crossing midnight: end minute 1500 is 01:00 the next day.
      {u"Event-561", 1, 1380, 1500, 120, "2024-06-15 01:00", "2024-06-14 21:00", "2024-06-14 23:00", -1, 0, 1, 0, 1},
      // An end before the start is on the next day.
      {u"Event-562", 1, 1320, 1500, 180, "2024-06-16 01:00", "2024-06-15 20:00", "2024-06-15 23:00", -1, 0, 1, 0, 1},
      // All day: no times, the GMT date is the local midnight.
      {u"Event-141", 0, 0, 0, 0, "2024-05-01 00:00", "none", "none", -1, 0, 1, 0, 1},
      {u"Event-147", 1, 525, 540, 15, "2024-02-19 09:00", "2024-02-19 07:45", "2024-02-19 08:00", 0, 1, 1, 1, 10},
      {u"Event-142", 1, 480, 510, 30, "2024-01-15 08:30", "2024-01-15 07:00", "2024-01-15 07:30", 1, 2, 1, 2, 20},
      {u"Event-144", 1, 600, 660, 60, "2024-01-08 11:00", "2024-01-08 09:00", "2024-01-08 10:00", 1, 2, 2, 3, 12},
      {u"Event-145", 1, 900, 960, 60, "2024-01-31 16:00", "2024-01-31 14:00", "2024-01-31 15:00", 2, 3, 1, 4, 12},
      // An unknown code is kept but makes no series.
      {u"Event-575", 1, 900, 930, 30, "2024-05-10 15:30", "2024-05-10 13:00", "2024-05-10 13:30", -1, 0, 1, 7, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.handle));
    const CalendarEventRecord record = Load(c.handle);
    EXPECT_EQ(record.timed, c.timed);
    EXPECT_EQ(record.startMinute, c.startMinute);
    EXPECT_EQ(record.endMinute, c.endMinute);
    EXPECT_EQ(record.duration, c.duration);
    EXPECT_EQ(TimeText(record.localEnd), c.localEnd);
    // The all-day row's GMT columns are placeholders that are not compared; its GMT values are
    // checked through the properties after the loop.
    if (c.timed) {
      EXPECT_EQ(TimeText(record.gmtStart), c.gmtStart);
      EXPECT_EQ(TimeText(record.gmtEnd), c.gmtEnd);
    }
    EXPECT_EQ(record.recurrenceKind, c.kind);
    EXPECT_EQ(record.recurrenceType, c.type);
    EXPECT_EQ(record.weekInterval, c.interval);
    EXPECT_EQ(record.repeatCode, c.repeat);
    EXPECT_EQ(record.occurrenceCount, c.count);
  }
  // The all-day event's start and end are its local day in GMT.
  const CalendarEventRecord allDay = Load(u"Event-141");
  // Room for both properties: each successful call adds its value at the next place, so the start
  // is out[0] and the end out[1].
  MAPIPropValues out(2);
  ASSERT_EQ(allDay.GetStartProp(kTagAppointmentStartWhole, out), S_OK);
  ASSERT_EQ(allDay.GetEndProp(kTagAppointmentEndWhole, out), S_OK);
  // May is summer time, so local midnight of 1 May is 22:00 GMT on 30 April. The end is the
  // following local midnight, 24 hours later.
  EXPECT_EQ(TimeText(out[0].Value.ft), "2024-04-30 22:00");
  EXPECT_EQ(TimeText(out[1].Value.ft), "2024-05-01 22:00");
}

// Covers each source of a reminder. Minutes and the set flag are separate answers: zero minutes
// with the flag on is a real reminder, fired at the start itself.
TEST_F(CalendarRecordTest, RemindersFromTheNamespaceElseTheFallbackElseTheDefault) {
  struct Case {
    const char16_t* handle;
    LONG minutes;
    LONG set;
    const char* fires;
  } cases[] = {
      {u"Event-571", 0, 1, "2024-05-06 09:00"},
      {u"Event-572", 30, 1, "2024-05-07 07:30"},
      {u"Event-573", 1440, 1, "2024-05-07 07:00"},
      {u"Event-574", 45, 1, "2024-05-09 10:15"},  // the custom properties alone
      {u"Event-567", 15, 0, "2024-07-01 06:45"},  // none at all: 15 minutes, not set
      {u"Event-141", 15, 0, "none"},              // all day: no reminder time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.handle));
    const CalendarEventRecord record = Load(c.handle);
    EXPECT_EQ(record.reminderMinutes, c.minutes);
    // The flag alone tells whether there is a reminder. Event-567 has it off and still carries 15
    // minutes and a fire time, so neither of those may be taken as a sign that one is set.
    EXPECT_EQ(record.reminderSet, c.set);
    EXPECT_EQ(TimeText(record.reminderTime), c.fires);
  }
}

TEST_F(CalendarRecordTest, AScheduleThatDoesNotReadKeepsTheDefaults) {
  // The client fails to read the event's "repeat": nothing of its schedule is taken.
  vnclient::sim::FailPropertyRead("Event-140", "repeat", E_FAIL);
  // The failure has to come out of the load as it is, E_FAIL, and not be taken for an event that
  // has no repeat code.
  const CalendarEventRecord record = Load(u"Event-140", E_FAIL);
  // Cleared before the checks, so that no planned failure is left for a later read.
  vnclient::sim::ClearFailures();
  EXPECT_EQ(record.timed, 0);
  // A single event that loads has a count of 1, so 0 here shows that the load did not get as far
  // as the schedule.
  EXPECT_EQ(record.occurrenceCount, 0);
  EXPECT_EQ(record.startMinute, 0);
  EXPECT_EQ(record.recurrenceKind, kRecurrenceKindNone);
  EXPECT_EQ(record.reminderMinutes, kDefaultReminderMinutes);
  EXPECT_EQ(record.reminderSet, 0);
  MAPIPropValues out(1);
  // Without a start the call still succeeds; the gap is reported in the value, whose type becomes
  // PT_ERROR, so a caller has to look at the tag and not only at the result.
  ASSERT_EQ(record.GetStartProp(kTagAppointmentStartWhole, out), S_OK);
  EXPECT_EQ(PROP_TYPE(out[0].ulPropTag), static_cast<ULONG>(PT_ERROR));
  // The plan was used up: the next read takes the event as it is.
  EXPECT_EQ(Load(u"Event-140").startMinute, 540);
}

TEST_F(CalendarRecordTest, AnEventWithoutARepeatCodeIsASingleEventWithItsTimes) {
  // Absent is not unreadable: the event keeps its date, times and reminder.
  const CalendarEventRecord record = Load(u"Event-576");
  // Compared with zero and not with 1, since a timed record holds 1 when it comes from a server
  // event and -1 when it comes from an appointment.
  EXPECT_NE(record.timed, 0);
  EXPECT_EQ(record.startMinute, 600);
  EXPECT_EQ(record.endMinute, 660);
  EXPECT_EQ(record.recurrenceKind, kRecurrenceKindNone);
  EXPECT_EQ(record.repeatCode, kRepeatNone);
  EXPECT_EQ(record.reminderMinutes, 30);
  EXPECT_EQ(TimeText(record.gmtStart), "2024-05-13 08:00");  // Vienna in summer: UTC+2
}

// Saves records into an item and reads the recurrence back with ReadEventRecurrence, so that both
// sides have to agree on what the server's fields mean.
TEST_F(CalendarRecordTest, SavedRecordsReadBackAsTheServerKeepsThem) {
  // One item serves all the cases, so each save must replace what the one before it left. The
  // all-day case comes last and has to empty the start and end of 60 and 90 written by the timed
  // case before it.
  IItemObj* item = OpenItem(u"Event-575");
  ASSERT_NE(item, nullptr);
  struct Case {
    LONG timed, repeatCode, count;
    LONG start, end;
    const char* repeat;
    LONG numRepeat;
  } cases[] = {
      {-1, kRepeatEverySecondWeek, 0, 600, 660, "3", 0},
      {-1, kRepeatMonthly, 0, 1380, 1500, "4", 0},
      {-1, kRepeatNone, 9, 60, 90, "0", 1},  // a single event is one occurrence
      {0, kRepeatDaily, 3, 0, 0, "1", 3},
  };
  for (const Case& c : cases) {
    CalendarEventRecord record;
    // Only the date is set here; the times of day go in as minutes, which is why the localStart
    // hour can stay at its default.
    record.localStart = SystemTimeOf(2024, 8, 19);
    record.timed = c.timed;
    record.startMinute = c.start;
    record.endMinute = c.end;
    record.repeatCode = c.repeatCode;
    record.occurrenceCount = c.count;
    record.location = u"Room Tisza";
    ASSERT_EQ(record.SaveToItem(item), S_OK);
    EventRecurrence back;
    ASSERT_EQ(ReadEventRecurrence(item, &back), S_OK);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 8);
    EXPECT_EQ(back.day, 19);
    EXPECT_EQ(back.hasTime, c.timed != 0);
    EXPECT_EQ(U8(back.repeat), c.repeat);
    // The count goes through unchanged for a series, also when it is 0, while a record that does
    // not repeat is written as 1 whatever its own count says: 9 becomes 1.
    EXPECT_EQ(back.repetitions, c.numRepeat);
    LONG start = -1, end = -1;
    if (c.timed) {
      EXPECT_EQ(back.start, c.start);
      // An end past midnight survives the round trip as it is: 1500 comes back as 1500, not as 60.
      EXPECT_EQ(back.end, c.end);
    } else {
      // All day: start and end are written empty.
      EXPECT_NE(ReadItemInteger(item, u"start", &start), S_OK);
      EXPECT_NE(ReadItemInteger(item, u"end", &end), S_OK);
    }
  }
  item->Release();
}

// The text must be the same whether it is asked for as Unicode or as 8-bit characters, and the
// times in it are the local ones.
TEST_F(CalendarRecordTest, DescriptionsSpeakOfTheLocalSeries) {
  struct Case {
    const char16_t* handle;
    const char* text;
  } cases[] = {
      {u"Event-147", "every day from 8:45:00 AM to 9:00:00 AM"},
      {u"Event-570", "every day (all day event)"},
      {u"Event-142", "every Monday from 8:00:00 AM to 8:30:00 AM"},
      {u"Event-568", "every 2 week(s) on Wednesday from 2:00:00 PM to 3:00:00 PM"},
      {u"Event-569", "day 31 of every month from 10:00:00 AM to 11:00:00 AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.handle));
    const CalendarEventRecord record = Load(c.handle);
    MAPIPropValues out(2);
    ASSERT_EQ(record.GetRecurrenceText(kTagRecurrencePattern, out), S_OK);
    ASSERT_EQ(PROP_TYPE(out[0].ulPropTag), static_cast<ULONG>(PT_UNICODE));
    EXPECT_EQ(U8(out[0].Value.lpszW), c.text);
    // The type asked for in the tag decides which string is made; the second value follows the
    // first in out.
    ASSERT_EQ(record.GetRecurrenceText(CHANGE_PROP_TYPE(kTagRecurrencePattern, PT_STRING8), out), S_OK);
    EXPECT_STREQ(out[1].Value.lpszA, c.text);
  }
  // A single event has no pattern, no zone and its description is an error value.
  const CalendarEventRecord single = Load(u"Event-140");
  MAPIPropValues out(3);
  // A call that answers "not found" adds no value, which is why the description further down is
  // still out[0] after two such calls.
  EXPECT_EQ(single.GetRecurrenceBlob(kTagAppointmentRecur, out), MAPI_E_NOT_FOUND);
  EXPECT_EQ(single.GetTimeZoneStructProp(kTagTimeZoneStruct, out), MAPI_E_NOT_FOUND);
  ASSERT_EQ(single.GetRecurrenceText(kTagRecurrencePattern, out), S_OK);
  EXPECT_EQ(PROP_TYPE(out[0].ulPropTag), static_cast<ULONG>(PT_ERROR));
}

// ---- The pattern's bytes ------------------------------------------------------------------

// A recurring record as LoadFromItem leaves it: local start on the date, the minutes.
CalendarEventRecord Series(WORD year, WORD month, WORD day, LONG kind, LONG start, LONG end, LONG count,
                           LONG interval = 1) {
  CalendarEventRecord record;
  // The start must lie below 1440 to give a valid hour: 1380 becomes 23:00. The end has no such
  // limit, as it is kept only in minutes.
  record.localStart = SystemTimeOf(year, month, day, static_cast<WORD>(start / 60), static_cast<WORD>(start % 60));
  // Equal start and end stand for an all-day event, so this helper cannot make a timed event of no
  // length.
  record.timed = start != end;
  record.startMinute = start;
  record.endMinute = end;
  // The kind, with the count and the week interval, is enough to build a blob; repeatCode and
  // recurrenceType stay at their defaults here.
  record.recurrenceKind = kind;
  record.occurrenceCount = count;
  record.weekInterval = interval;
  return record;
}

ULONG DateMinutes(WORD year, WORD month, WORD day) { return RecurrenceMinutesOfDate(SystemTimeOf(year, month, day)); }

TEST(RecurrenceBlobTest, DatesCountMinutesFrom1601AndWeekdaysFromSunday) {
  // From 1601-01-01 to 2004-01-01 there are 403 years with 97 leap days, 147192 days in all, and
  // 147192 * 1440 = 211956480.
  EXPECT_EQ(DateMinutes(2004, 1, 1), 211956480u);
  EXPECT_EQ(DayOfWeekOfDate(SystemTimeOf(2024, 3, 6)), 3);
  EXPECT_EQ(DayOfWeekOfDate(SystemTimeOf(2024, 3, 10)), 0);
}

// Each row gives a record and the fields its blob must hold. Sizes differ by four because weekly
// and monthly patterns carry one more 32-bit field than daily ones.
TEST(RecurrenceBlobTest, RowsOfDailyWeeklyAndMonthlySeries) {
  struct Case {
    const char* name;
    CalendarEventRecord record;
    ULONG size;
    WORD frequency, patternType;
    // For a weekly series this is the Sunday of the first week, in minutes since 1601, modulo the
    // period's length. 1601 began on a Monday, so with a period of one week it is six days, 8640.
    // For the two-week series Sunday 2024-03-03 is day 154559, which leaves 13 days modulo 14, or
    // 18720.
    ULONG firstDateTime, period;
    // A weekly pattern holds a bit for the weekday, counted from Sunday as bit 0: Monday is 1 << 1
    // = 2 and Wednesday 1 << 3 = 8. A monthly pattern holds the day of the month, 31.
    ULONG specific;  // weekly and monthly only
    // The end date is the midnight of the last occurrence, so it lies count - 1 steps after the
    // start: five days give 4 * 1440 = 5760 minutes, and eight fortnightly Wednesdays give 7 * 14
    // = 98 days, from 6 March to 12 June. The offsets are minutes from midnight of an occurrence's
    // date; an all-day event runs from 0 to 1440.
    ULONG count, startDate, endDate, writer2, startOffset, endOffset;
  } cases[] = {
      {"daily 5 from 09:00", Series(2024, 7, 1, kRecurrenceKindDaily, 540, 600, 5), 76, 0x200A, 0, 0, 1440, 0, 5,
       DateMinutes(2024, 7, 1), DateMinutes(2024, 7, 1) + 5760, 0x3006, 540, 600},
      // Mended: local times stay unshifted, whatever the zone (was: a day back at 08:00 in UTC+1).
      {"daily from 08:00", Series(2024, 1, 10, kRecurrenceKindDaily, 480, 540, 2), 76, 0x200A, 0, 0, 1440, 0, 2,
       DateMinutes(2024, 1, 10), DateMinutes(2024, 1, 11), 0x3006, 480, 540},
      // Mended: EndDate counts the period's weeks (was: every week).
      {"every second Wednesday", Series(2024, 3, 6, kRecurrenceKindWeekly, 840, 900, 8, 2), 80, 0x200B, 1,
       (DateMinutes(2024, 3, 3)) % 20160, 2, 8, 8, DateMinutes(2024, 3, 6), DateMinutes(2024, 6, 12), 0x3007, 840, 900},
      {"weekly on Monday", Series(2024, 1, 15, kRecurrenceKindWeekly, 480, 510, 20), 80, 0x200B, 1, 8640, 1, 2, 20,
       DateMinutes(2024, 1, 15), DateMinutes(2024, 5, 27), 0x3007, 480, 510},
      // Mended: the last occurrence is a real date (was: 30-day months); the 31st falls on
      // each month's last day.
      {"monthly on the 31st", Series(2024, 1, 31, kRecurrenceKindMonthly, 600, 660, 12), 80, 0x200C, 2, 0, 1, 31,
       12, DateMinutes(2024, 1, 31), DateMinutes(2024, 12, 31), 0x3006, 600, 660},
      {"monthly 31st into February", Series(2024, 1, 31, kRecurrenceKindMonthly, 600, 660, 2), 80, 0x200C, 2, 0, 1,
       31, 2, DateMinutes(2024, 1, 31), DateMinutes(2024, 2, 29), 0x3006, 600, 660},
      {"all-day daily", Series(2024, 9, 10, kRecurrenceKindDaily, 0, 0, 3), 76, 0x200A, 0, 0, 1440, 0, 3,
       DateMinutes(2024, 9, 10), DateMinutes(2024, 9, 12), 0x3006, 0, 1440},
      // Crossing midnight: the end offset runs past the day.
      {"daily 23:00 to 01:00", Series(2024, 6, 14, kRecurrenceKindDaily, 1380, 1500, 2), 76, 0x200A, 0, 0, 1440, 0,
       2, DateMinutes(2024, 6, 14), DateMinutes(2024, 6, 15), 0x3006, 1380, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecurrenceBlob blob;
    ASSERT_EQ(BuildRecurrenceBlob(c.record, &blob), S_OK);
    // Stops the test on a wrong size, since the offsets below depend on it and would otherwise
    // compare unrelated fields.
    ASSERT_EQ(blob.size, c.size);
    const BYTE* b = blob.bytes;
    const ULONG tail = c.size == 76 ? 22 : 26;  // where EndType lies
    EXPECT_EQ(Le16(b, 0), 0x3004);
    EXPECT_EQ(Le16(b, 2), 0x3004);
    EXPECT_EQ(Le16(b, 4), c.frequency);
    EXPECT_EQ(Le16(b, 6), c.patternType);
    EXPECT_EQ(Le16(b, 8), 0);
    EXPECT_EQ(Le32(b, 10), c.firstDateTime);
    EXPECT_EQ(Le32(b, 14), c.period);
    EXPECT_EQ(Le32(b, 18), 0u);
    if (c.size == 80) {
      EXPECT_EQ(Le32(b, 22), c.specific);
    }
    EXPECT_EQ(Le32(b, tail), 0x2022u);
    EXPECT_EQ(Le32(b, tail + 4), c.count);
    EXPECT_EQ(Le32(b, tail + 8), 0u);
    EXPECT_EQ(Le32(b, tail + 12), 0u);
    EXPECT_EQ(Le32(b, tail + 16), 0u);
    EXPECT_EQ(Le32(b, tail + 20), c.startDate);
    EXPECT_EQ(Le32(b, tail + 24), c.endDate);
    EXPECT_EQ(Le32(b, tail + 28), 0x3006u);
    EXPECT_EQ(Le32(b, tail + 32), c.writer2);
    EXPECT_EQ(Le32(b, tail + 36), c.startOffset);
    EXPECT_EQ(Le32(b, tail + 40), c.endOffset);
    EXPECT_EQ(Le16(b, tail + 44), 0);
    // Mended: the reserved blocks' sizes end the pattern (other readers refuse it without).
    EXPECT_EQ(Le32(b, tail + 46), 0u);
    EXPECT_EQ(Le32(b, tail + 50), 0u);
    // The last field checked starts at tail + 50 and has four bytes, so this shows that nothing
    // follows it: 22 + 54 = 76 and 26 + 54 = 80.
    EXPECT_EQ(tail + 54, c.size);
    // What is written reads back as the same series.
    RecurrencePatternFields fields;
    ASSERT_EQ(ReadRecurrencePattern(b, blob.size, &fields), S_OK);
    EXPECT_EQ(fields.occurrenceCount, c.count);
    EXPECT_EQ(fields.startTimeOffset, c.startOffset);
    LONG code = 0;
    // Each series written here must also have a server repeat code, otherwise an appointment saved
    // with this pattern could not go back as the same event.
    EXPECT_EQ(ServerRepeatOfPattern(fields, &code), S_OK);
  }
  RecurrenceBlob none;
  // A default record has no recurrence kind, so there is nothing to build.
  EXPECT_EQ(BuildRecurrenceBlob(CalendarEventRecord(), &none), MAPI_E_NOT_FOUND);
}

// A pattern of the given head (76 bytes for a day pattern, else 80), its end type and count
// where its pattern type puts them.
RecurrenceBlob PatternOf(WORD frequency, WORD patternType, ULONG period, ULONG specific, ULONG endType, ULONG count) {
  const bool day = patternType == kPatternTypeDay;
  // Starts from a blob that was really built and overwrites parts of it, so fields not named by
  // the arguments, such as dates and offsets, keep the values of a one-time series on Monday
  // 2024-03-04. The weekly kind serves month patterns too, because both have one 32-bit specific
  // field and therefore the same layout.
  CalendarEventRecord record =
      Series(2024, 3, 4, day ? kRecurrenceKindDaily : kRecurrenceKindWeekly, 600, 660, 1);
  RecurrenceBlob blob;
  BuildRecurrenceBlob(record, &blob);
  BYTE* b = blob.bytes;
  // Writes 32 bits with the lowest byte first, the order in which Le32 reads them.
  auto put = [b](ULONG offset, ULONG value) {
    for (ULONG i = 0; i < 4; ++i) b[offset + i] = static_cast<BYTE>(value >> (8 * i));
  };
  b[4] = static_cast<BYTE>(frequency);
  b[5] = static_cast<BYTE>(frequency >> 8);
  // Only the low byte is written; the high byte is already zero in the built blob, as the pattern
  // types it starts from are small numbers.
  b[6] = static_cast<BYTE>(patternType);
  put(14, period);
  const ULONG tail = day ? 22 : 26;
  if (!day) put(22, specific);
  put(tail, endType);
  put(tail + 4, count);
  return blob;
}

// Damaged input must be refused as corrupt: a blob cut short, no bytes at all, a count too large
// for the blob, and a type that does not fit its length.
TEST(RecurrenceBlobTest, TheReaderStaysWithinTheBlob) {
  RecurrenceBlob daily;
  ASSERT_EQ(BuildRecurrenceBlob(Series(2024, 7, 1, kRecurrenceKindDaily, 540, 600, 5), &daily), S_OK);
  RecurrencePatternFields fields;
  EXPECT_EQ(ReadRecurrencePattern(daily.bytes, 67, &fields), MAPI_E_CORRUPT_DATA);
  EXPECT_EQ(ReadRecurrencePattern(nullptr, 68, &fields), MAPI_E_CORRUPT_DATA);
  // Deleted instances that would run past the end.
  BYTE overrun[kDailyPatternBytes];
  std::copy(daily.bytes, daily.bytes + kDailyPatternBytes, overrun);
  // Offset 34 holds the number of deleted instances, set here to 0x3FFFFFFF. At four bytes each
  // that is 0xFFFFFFFC bytes, which still fits in 32 bits but wraps to a small number once an
  // offset is added, so a bounds check done by plain 32-bit addition would let it through.
  overrun[34] = 0xFF;
  overrun[35] = 0xFF;
  overrun[36] = 0xFF;
  overrun[37] = 0x3F;
  EXPECT_EQ(ReadRecurrencePattern(overrun, kDailyPatternBytes, &fields), MAPI_E_CORRUPT_DATA);
  // A month-nth pattern carries eight specific bytes: 68 are too few for it.
  BYTE nth[kDailyPatternBytes];
  std::copy(daily.bytes, daily.bytes + kDailyPatternBytes, nth);
  nth[6] = kPatternTypeMonthNth;
  EXPECT_EQ(ReadRecurrencePattern(nth, kDailyPatternBytes, &fields), MAPI_E_CORRUPT_DATA);
  // The type decides how many specific bytes follow the head, so with an unknown one the later
  // fields cannot be located.
  nth[6] = 0x77;  // no pattern type
  EXPECT_EQ(ReadRecurrencePattern(nth, kDailyPatternBytes, &fields), MAPI_E_CORRUPT_DATA);
}

// ---- From an appointment ----------------------------------------------------------------------

struct TimingValues {
  // Holds the values in the order of kAppointmentTimingTags, the order LoadFromTimingValues is
  // given them in. The setters use fixed indexes into it, so a change in the tag table has to be
  // followed here.
  SPropValue values[kAppointmentTimingTagCount] = {};
  TimingValues() {
    // Every slot starts as an error value with "not found", the form in which MAPI's GetProps
    // reports a missing property. A case then fills in just the properties it has.
    for (ULONG i = 0; i < kAppointmentTimingTagCount; ++i) {
      values[i].ulPropTag = CHANGE_PROP_TYPE(kAppointmentTimingTags[i], PT_ERROR);
      values[i].Value.err = MAPI_E_NOT_FOUND;
    }
  }
  void AllDay(bool on) { Set(0).Value.b = on; }
  void Start(const FILETIME& time) { Set(1).Value.ft = time; }
  void End(const FILETIME& time) { Set(2).Value.ft = time; }
  // A size other than 0 replaces the blob's own, to present a truncated one. The bytes are pointed
  // to and not copied, so the blob must outlive these values.
  void Recurring(const RecurrenceBlob& blob, ULONG size = 0) {
    Set(3).Value.b = TRUE;
    Set(5).Value.bin.cb = size ? size : blob.size;
    values[5].Value.bin.lpb = const_cast<BYTE*>(blob.bytes);
  }
  // Puts the real tag back in place of the error type, which turns the slot into a present
  // property; the caller must then fill in the matching member of Value.
  SPropValue& Set(ULONG index) {
    values[index].ulPropTag = kAppointmentTimingTags[index];
    return values[index];
  }
};

// Converts appointments into the record's minutes and repeat code. The answer 0 is S_OK and 1 is
// S_FALSE, given when the times or the series cannot be taken over in full.
TEST(AppointmentTimingTest, TimesSeriesAndRefusals) {
  ScopedZone zone(Vienna());
  // A count of 0 is tried with three patterns because the result differs: the daily and the
  // fortnightly series get a count of 1, the monthly one keeps 0.
  const RecurrenceBlob daily0 = PatternOf(kRecurFrequencyDaily, kPatternTypeDay, 1440, 0, kEndTypeAfterCount, 0);
  const RecurrenceBlob fortnight0 = PatternOf(kRecurFrequencyWeekly, kPatternTypeWeek, 2, 2, kEndTypeAfterCount, 0);
  const RecurrenceBlob monthly0 = PatternOf(kRecurFrequencyMonthly, kPatternTypeMonth, 1, 4, kEndTypeAfterCount, 0);
  // This series ends by date, yet its count field is filled in as well, and the record takes its 7
  // occurrences from there.
  const RecurrenceBlob weekly7 = PatternOf(kRecurFrequencyWeekly, kPatternTypeWeek, 1, 2, kEndTypeAfterDate, 7);
  // "Every weekday": a daily frequency with a week pattern; its count lies at 30, not 26.
  const RecurrenceBlob weekdays = PatternOf(kRecurFrequencyDaily, kPatternTypeWeek, 1, 0x3E, kEndTypeAfterCount, 10);
  const RecurrenceBlob yearly = PatternOf(kRecurFrequencyYearly, kPatternTypeMonth, 12, 4, kEndTypeAfterCount, 3);
  const RecurrenceBlob endless = PatternOf(kRecurFrequencyWeekly, kPatternTypeWeek, 1, 2, kEndTypeNever, 10);
  const FILETIME at2300 = FileTimeOf(2024, 6, 14, 21, 0);  // 23:00 in Vienna
  struct Case {
    const char* name;
    bool allDay;
    bool start, end;
    FILETIME endAt;
    const RecurrenceBlob* blob;
    ULONG blobSize;
    HRESULT answer;
    // A refused series still gives its times: "yearly" keeps 1380 and 1440 but has repeat code 0
    // and count 0. An end before the start is replaced by one 30 minutes after it, 1380 + 30 =
    // 1410, and an end at local midnight is 1440, not 0. If either time is missing, the record is
    // not timed.
    LONG timed, startMinute, endMinute, repeatCode, count;
  } cases[] = {
      {"23:00 to 01:00", false, true, true, FileTimeOf(2024, 6, 14, 23, 0), nullptr, 0, 0, -1, 1380, 1500, 0, 0},
      {"end before start", false, true, true, FileTimeOf(2024, 6, 14, 20, 0), nullptr, 0, 0, -1, 1380, 1410, 0, 0},
      {"no end", false, true, false, {}, nullptr, 0, 1, 0, 1380, 0, 0, 0},
      {"no start", false, false, true, FileTimeOf(2024, 6, 14, 23, 0), nullptr, 0, 1, 0, 0, 0, 0, 0},
      {"all day", true, true, false, {}, nullptr, 0, 0, 0, 0, 0, 0, 0},
      {"daily, count 0", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &daily0, 0, 0, -1, 1380, 1440,
       1, 1},
      {"every second week, count 0", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &fortnight0, 0, 0, -1, 1380,
       1440, 3, 1},
      {"monthly, count 0", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &monthly0, 0, 0, -1, 1380, 1440, 4, 0},
      {"weekly, ends on a date", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &weekly7, 0, 0, -1, 1380, 1440, 2,
       7},
      {"every weekday", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &weekdays, 0, 1, -1, 1380, 1440, 0, 0},
      {"yearly", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &yearly, 0, 1, -1, 1380, 1440, 0, 0},
      {"never ending", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &endless, 0, 1, -1, 1380, 1440, 0, 0},
      {"short blob", false, true, true, FileTimeOf(2024, 6, 14, 22, 0), &daily0, 40, 1, -1, 1380, 1440, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimingValues values;
    values.AllDay(c.allDay);
    if (c.start) values.Start(at2300);
    if (c.end) values.End(c.endAt);
    if (c.blob) values.Recurring(*c.blob, c.blobSize);
    CalendarEventRecord record;
    EXPECT_EQ(record.LoadFromTimingValues(values.values, kAppointmentTimingTagCount), c.answer);
    EXPECT_EQ(record.timed, c.timed);
    EXPECT_EQ(record.startMinute, c.startMinute);
    EXPECT_EQ(record.endMinute, c.endMinute);
    EXPECT_EQ(record.repeatCode, c.repeatCode);
    EXPECT_EQ(record.occurrenceCount, c.count);
    // Holds for the all-day case too: localStart keeps the 23:00 it was given, although
    // startMinute is 0.
    if (c.start) {
      EXPECT_EQ(TimeText(record.localStart), "2024-06-14 23:00");
    }
  }
  // No tag array at all must be answered with false and not be read.
  SPropTagArray* none = nullptr;
  EXPECT_FALSE(HasAppointmentTimingTags(none));
  SizedSPropTagArray(2, some) = {2, {PR_SUBJECT_W, kTagAppointmentRecur}};
  EXPECT_TRUE(HasAppointmentTimingTags(reinterpret_cast<SPropTagArray*>(&some)));
  // The description text is not one of the timing tags: a change to it alone gives no reason to
  // work out the times again, while the pattern's bytes do.
  some.aulPropTag[1] = kTagRecurrencePattern;
  EXPECT_FALSE(HasAppointmentTimingTags(reinterpret_cast<SPropTagArray*>(&some)));
}

// ---- The zone ---------------------------------------------------------------------------------

TEST(AppointmentZoneTest, TheBlockIsTheZonesBiasesAndRules) {
  // The published Pacific example.
  TIME_ZONE_INFORMATION pacific =
      MakeZone(480, u"Pacific Standard Time", ZoneRule(11, 1, 2), ZoneRule(3, 2, 2));
  BYTE bytes[kTimeZoneStructBytes];
  BuildTimeZoneStruct(pacific, bytes);
  // Numbers lie lowest byte first: 0xE0, 0x01 is 480, and 0xC4 with three 0xFF is -60, the
  // daylight bias. The standard rule has its month, 11, at offset 16 and the daylight rule its
  // month, 3, at offset 34. The years stay zero, which makes them rules for every year.
  const BYTE expected[kTimeZoneStructBytes] = {
      0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0xC4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0x01, 0, 0x02, 0,
      0,    0,    0, 0, 0, 0, 0, 0, 0,    0,    0x03, 0,    0, 0, 0x02, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + kTimeZoneStructBytes),
            std::vector<BYTE>(expected, expected + kTimeZoneStructBytes));
}

// A Windows bias is UTC minus local time, so the sign turns round in the text: -330 becomes +05:30
// and 300 becomes -05:00. The half and three-quarter hour zones check that the minutes survive as
// well.
TEST(AppointmentZoneTest, DescriptionsCarryTheSignOfLocalMinusUtc) {
  struct Case {
    LONG bias;
    const char* text;
  } cases[] = {
      {-60, "(GMT+01:00) Zone"}, {300, "(GMT-05:00) Zone"}, {0, "(GMT+00:00) Zone"},
      {-330, "(GMT+05:30) Zone"}, {600, "(GMT-10:00) Zone"}, {-765, "(GMT+12:45) Zone"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(TimeZoneDescription(MakeZone(c.bias, u"Zone"))), c.text);
}

TEST(AppointmentZoneTest, ThreadsShareOneReadOfTheMachineZone) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so that no element moves while they write, and each thread
  // writes only to its own.
  std::vector<TIME_ZONE_INFORMATION> seen(8);
  // Uses int because the elements of a std::vector<bool> can share a byte, and neighbouring
  // threads would then race on it.
  std::vector<int> ok(8, 0);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { ok[i] = MachineTimeZone(&seen[i]); });
  // All threads must have ended before their results are read below.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(ok[i]);
    EXPECT_EQ(seen[i].Bias, seen[0].Bias);
    EXPECT_EQ(U8(seen[i].StandardName), U8(seen[0].StandardName));
  }
}

}  // namespace
}  // namespace vntest
