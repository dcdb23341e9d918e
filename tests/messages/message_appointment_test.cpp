// An event message's appointment properties written into its cache for the upload, and its
// calendar record read back through the message's own property calls.
#include <gtest/gtest.h>

#include "inbound/calendar_event_record.h"
#include "messages/message_appointment.h"
#include "tests/inbound/calendar_zones.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

class AppointmentMessageTest : public ServerMessageTest {
 protected:
  // The cached value alone (nothing computed); its type, PT_ERROR when there is none.
  static ULONG CachedType(VNMAPIMessage* message, ULONG tag, SPropValue* copy = nullptr) {
    SizedSPropTagArray(1, one) = {1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(message->GetPropsInternal(reinterpret_cast<SPropTagArray*>(&one), MAPI_UNICODE, &count, &values,
                                         FALSE)) ||
        !values)
      return PT_ERROR;
    const ULONG type = PROP_TYPE(values[0].ulPropTag);
    if (copy) *copy = values[0];
    MAPIFreeBuffer(values);
    return type;
  }
  ScopedZone zone_{kCalendarZones[0].zone};
};

TEST_F(AppointmentMessageTest, TheEventsTimingIsStoredAndReadsBackAsTheSameSeries) {
  MessageRef weekly{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-142")};
  ASSERT_EQ(CachedType(weekly.p, kTagAppointmentStartWhole), static_cast<ULONG>(PT_ERROR));
  weekly->AddStateFlags(kMsgWrittenRtf);
  ASSERT_EQ(MaterializeAppointmentProps(weekly.p), S_OK);
  for (ULONG tag : {kTagAppointmentStartWhole, kTagAppointmentEndWhole, kTagAppointmentRecur, kTagTimeZoneStruct,
                    kTagRecurrenceType, kTagReminderSignalTime, kTagRecurrencePattern})
    EXPECT_EQ(CachedType(weekly.p, tag), PROP_TYPE(tag)) << std::hex << tag;
  // A message whose RTF body was written has the compressed RTF fetched with its next load.
  EXPECT_TRUE(weekly->ItemData().Loader().HasPending());

  CalendarEventRecord record;
  ASSERT_EQ(LoadCalendarRecordFromMessage(record, weekly.p), S_OK);
  EXPECT_EQ(record.timed, -1);
  EXPECT_EQ(record.startMinute, 480);
  EXPECT_EQ(record.endMinute, 510);
  EXPECT_EQ(record.repeatCode, kRepeatWeekly);
  EXPECT_EQ(record.occurrenceCount, 20);
  EXPECT_EQ(record.localStart.wDay, 15);

  // An all-day event: the day, no times, no series.
  MessageRef holiday{LoadMessage(ServerFolder(u"Calendar-21"), u"Event-141")};
  CalendarEventRecord day;
  ASSERT_EQ(LoadCalendarRecordFromMessage(day, holiday.p), S_OK);
  EXPECT_EQ(day.timed, 0);
  EXPECT_EQ(day.repeatCode, kRepeatNone);
  EXPECT_EQ(day.localStart.wMonth, 5);
  EXPECT_EQ(day.localStart.wDay, 1);
  EXPECT_EQ(CachedType(holiday.p, kTagAppointmentRecur), static_cast<ULONG>(PT_ERROR));
}

}  // namespace
}  // namespace vntest
