// Appointments saved into a server calendar: the sender and the To and Cc names the event
// gets, and an appointment without a usable start or end refused with the internal error.
#include "tests/upload/conversion_only_fixture.h"

#include <string>
#include <vector>

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kCalendar = u"Calendar-21";
// The start and end Outlook writes on an appointment.
constexpr ULONG kAppointmentStart = 0x820D0040;
// Differs from the start only in the property id; the low half, 0x0040, is PT_SYSTIME in both
// tags.
constexpr ULONG kAppointmentEnd = 0x820E0040;

using AppointmentConversionTest = ConversionOnlyTest;

// Each case mixes recipient types out of order. Names of one type are joined with a semicolon in
// the order they were added, so To Bob, Bcc Dee, To Cy gives "Bob;Cy". The Bcc name must show up
// in neither text, and a type without names gives an empty text.
TEST_F(AppointmentConversionTest, TheEventGetsTheSenderAndTheToAndCcNamesByType) {
  struct Case {
    std::vector<std::pair<LONG, const char16_t*>> people;
    const char16_t* to;
    const char16_t* cc;
  } cases[] = {
      {{{MAPI_TO, u"Bob"}, {MAPI_BCC, u"Dee"}, {MAPI_TO, u"Cy"}}, u"Bob;Cy", u""},
      {{{MAPI_CC, u"Eve"}, {MAPI_TO, u"Fay"}, {MAPI_CC, u"Gus"}}, u"Fay", u"Eve;Gus"},
  };
  for (const Case& c : cases) {
    // A fresh message for each case, so that no recipients carry over from the one before.
    MessageRef meeting{NewMessage(ServerFolder(kCalendar), u"IPM.Appointment", u"Review", u"Agenda.")};
    SPropValue sender[2] = {WideValue(PR_SENDER_NAME_W, u"Ann Organiser"),
                            WideValue(PR_SENDER_EMAIL_ADDRESS_W, u"ann@example.org")};
    ASSERT_EQ(static_cast<IMessage*>(meeting.p)->SetProps(2, sender, nullptr), S_OK);
    // Sender and recipients have to be on the message before SaveChanges, because the conversion
    // that reads them runs inside that call.
    AddRecipients(meeting.p, c.people);
    ASSERT_EQ(static_cast<IMessage*>(meeting.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(ItemText(meeting.p, u"PrTo"), c.to);
    EXPECT_EQ(ItemText(meeting.p, u"PrCc"), c.cc);
    EXPECT_EQ(ItemText(meeting.p, u"PrSender"), u"Ann Organiser");
    EXPECT_EQ(ItemText(meeting.p, u"PrSndrAdr"), u"ann@example.org");
  }
}

TEST_F(AppointmentConversionTest, AnAppointmentWithoutStartOrEndFailsWithTheInternalError) {
  // One property is removed per pass and the other left alone, which shows that each of the two is
  // required on its own.
  for (ULONG missing : {kAppointmentStart, kAppointmentEnd}) {
    MessageRef meeting{NewMessage(ServerFolder(kCalendar), u"IPM.Appointment", u"No time", u"When?")};
    // The macro declares a struct type of its own with room for one tag, hence the cast to
    // LPSPropTagArray in the call.
    SizedSPropTagArray(1, tags) = {1, {missing}};
    ASSERT_EQ(static_cast<IMessage*>(meeting.p)->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr), S_OK);
    const HRESULT saved = static_cast<IMessage*>(meeting.p)->SaveChanges(KEEP_OPEN_READWRITE);
    EXPECT_EQ(saved, E_FAIL) << std::hex << missing;
    EXPECT_EQ(ErrorText(meeting.p, saved),
              u"Vantorial Message Store encountered an internal processing error and could not complete the "
              u"operation.")
        << std::hex << missing;
    EXPECT_TRUE(Stores().empty());
  }
}

}  // namespace
}  // namespace vntest
