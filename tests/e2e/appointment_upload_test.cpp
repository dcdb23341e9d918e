// An appointment saved into a server calendar through the MAPI runtime becomes a server
// event: its local date and start and end minutes (the machine in New York here, so a UTC
// value sent as it stands shows), the repeat code and count of its series, the sender and the
// To and Cc names, its title, and its attachments (an embedded picture drawn as a bitmap). A
// start that is missing or a series the server cannot hold is refused visibly, with nothing
// stored.
#include "message_save_fixture.h"

#include "pasted_picture.h"
#include "tests/common/recurrence_blob_bytes.h"
#include "tests/inbound/calendar_zones.h"

namespace {

using namespace savetest;

constexpr ULONG kStart = 0x820D0040;
constexpr ULONG kEnd = 0x820E0040;
constexpr ULONG kRecurring = 0x8223000B;
constexpr ULONG kRecurrenceBlob = 0x82160102;
constexpr const char kInternalError[] =
    "Vantorial Message Store encountered an internal processing error and could not complete the operation.";

FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  SYSTEMTIME time{};
  time.wYear = year, time.wMonth = month, time.wDay = day, time.wHour = hour, time.wMinute = minute;
  FILETIME file{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
  return file;
}

struct Recipient {
  LONG type;
  std::u16string name;
};

class AppointmentUploadTest : public MessageSaveTest {
 protected:
  void SetUp() override {
    MessageSaveTest::SetUp();
    CreateCalendar(u"Meetings", calendar_);
    vnclient::sim::ClearStoreRecords();
  }
  void TearDown() override {
    calendar_.reset();
    MessageSaveTest::TearDown();
  }

  // A new appointment as Outlook writes one: class, subject, start and end (when given).
  void NewAppointment(const char16_t* subject, const FILETIME* start, const FILETIME* end, Ref<IMessage>& message) {
    ASSERT_EQ(calendar_->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Appointment"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, subject), S_OK);
    for (const auto& [tag, time] : {std::pair{kStart, start}, std::pair{kEnd, end}}) {
      if (!time) continue;
      SPropValue value{};
      value.ulPropTag = tag;
      value.Value.ft = *time;
      ASSERT_EQ(HrSetOneProp(message.p, &value), S_OK);
    }
  }
  static void SetSeries(IMessage* message, const std::vector<BYTE>& blob) {
    SPropValue values[2]{};
    values[0].ulPropTag = kRecurring;
    values[0].Value.b = 1;
    values[1].ulPropTag = kRecurrenceBlob;
    values[1].Value.bin.cb = static_cast<ULONG>(blob.size());
    values[1].Value.bin.lpb = const_cast<BYTE*>(blob.data());
    ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
  }
  static void AddRecipients(IMessage* message, const std::vector<Recipient>& people) {
    std::vector<BYTE> buffer(CbNewADRLIST(people.size()));
    auto& list = *reinterpret_cast<ADRLIST*>(buffer.data());
    list.cEntries = static_cast<ULONG>(people.size());
    std::vector<std::array<SPropValue, 4>> rows(people.size());
    for (size_t i = 0; i < people.size(); ++i) {
      rows[i][0].ulPropTag = PR_RECIPIENT_TYPE;
      rows[i][0].Value.l = people[i].type;
      rows[i][1].ulPropTag = PR_DISPLAY_NAME_W;
      rows[i][1].Value.lpszW = const_cast<WCHAR*>(people[i].name.c_str());
      rows[i][2].ulPropTag = PR_EMAIL_ADDRESS_W;
      rows[i][2].Value.lpszW = const_cast<WCHAR*>(u"someone@example.org");
      rows[i][3].ulPropTag = PR_ADDRTYPE_W;
      rows[i][3].Value.lpszW = const_cast<WCHAR*>(u"SMTP");
      list.aEntries[i].cValues = static_cast<ULONG>(rows[i].size());
      list.aEntries[i].rgPropVals = rows[i].data();
    }
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &list), S_OK);
  }
  static std::string Property(const vnclient::sim::StoreRecord& record, const std::string& name) {
    const auto found = record.properties.find(name);
    return found != record.properties.end() ? found->second : "<none>";
  }
  // The save refused with the internal error in the message's last error, nothing stored.
  static void ExpectRefused(IMessage* message) {
    const HRESULT saved = message->SaveChanges(KEEP_OPEN_READWRITE);
    EXPECT_TRUE(FAILED(saved));
    LPMAPIERROR error = nullptr;
    ASSERT_EQ(message->GetLastError(saved, MAPI_UNICODE, &error), S_OK);
    ASSERT_NE(error, nullptr);
    ASSERT_NE(error->lpszError, nullptr);
    EXPECT_EQ(vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(error->lpszError)), kInternalError);
    MAPIFreeBuffer(error);
    EXPECT_TRUE(RecordsOf("Create").empty());
  }

  vntest::ScopedZone zone_{vntest::kCalendarZones[1].zone};  // America/New_York
  Ref<IMAPIFolder> calendar_;
};

TEST_F(AppointmentUploadTest, ANewAppointmentSendsItsLocalTimesItsPeopleAndItsTitle) {
  // 14:00 to 15:30 UTC on a summer day: 10:00 to 11:30 at the user's desk.
  const FILETIME start = Utc(2026, 7, 1, 14, 0), end = Utc(2026, 7, 1, 15, 30);
  Ref<IMessage> message;
  NewAppointment(u"Planning day", &start, &end, message);
  ASSERT_EQ(SetText(message.p, PR_SENDER_NAME_W, u"Ana Ruiz"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_SENDER_EMAIL_ADDRESS_W, u"ana@example.org"), S_OK);
  AddRecipients(message.p, {{MAPI_TO, u"Jonas Berg"}, {MAPI_BCC, u"Hidden"}, {MAPI_TO, u"Marta Nunez"}});
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  const auto creates = RecordsOf("Create");
  ASSERT_EQ(creates.size(), 1u);
  const auto& event = creates[0];
  EXPECT_EQ(event.parentHandle.rfind("Calendar-", 0), 0u) << event.parentHandle;
  EXPECT_EQ(event.title, "Planning day");
  const std::pair<const char*, const char*> expected[] = {
      {"year", "2026"},        {"month", "7"},           {"day", "1"},      {"start", "600"},
      {"end", "690"},          {"repeat", "0"},          {"num_repeat", "1"},
      {"PrSender", "Ana Ruiz"}, {"PrSndrAdr", "ana@example.org"},
      {"PrTo", "Jonas Berg;Marta Nunez"},  // no blank, the blind copy left out
      {"PrCc", ""},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Property(event, name), value) << name;
}

TEST_F(AppointmentUploadTest, ASeriesTravelsAsTheServersRepeatCodeAndCount) {
  // Wednesday 7 January 2026, 10:00 to 11:00 in New York.
  const FILETIME start = Utc(2026, 1, 7, 15, 0), end = Utc(2026, 1, 7, 16, 0);
  const ULONG first = vntest::RecurrenceBlobDate(2026, 1, 7);
  const struct {
    const char* name;
    vntest::RecurrenceBlobBytes blob;
    const char* repeat;
    const char* count;
  } cases[] = {
      {"daily, 5 times", {0x200A, 0, 1440, {}, 0x2022, 5, first, first + 4 * 1440, 600, 660}, "1", "5"},
      {"weekly on Wednesday, 3 times", {0x200B, 1, 1, {0x08}, 0x2022, 3, first, first + 14 * 1440, 600, 660}, "2", "3"},
      {"every second Wednesday, 4 times", {0x200B, 1, 2, {0x08}, 0x2022, 4, first, first + 42 * 1440, 600, 660}, "3", "4"},
      {"monthly on the 7th, 6 times", {0x200C, 2, 1, {7}, 0x2022, 6, first, first + 151 * 1440, 600, 660}, "4", "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vnclient::sim::ClearStoreRecords();
    Ref<IMessage> message;
    NewAppointment(u"Status", &start, &end, message);
    SetSeries(message.p, c.blob.Bytes());
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    const auto creates = RecordsOf("Create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(Property(creates[0], "repeat"), c.repeat);
    EXPECT_EQ(Property(creates[0], "num_repeat"), c.count);
    EXPECT_EQ(Property(creates[0], "day"), "7");
    EXPECT_EQ(Property(creates[0], "start"), "600");
  }
}

TEST_F(AppointmentUploadTest, WhatTheServerCannotHoldIsRefusedWithNothingStored) {
  const FILETIME start = Utc(2026, 1, 7, 15, 0), end = Utc(2026, 1, 7, 16, 0);
  const ULONG first = vntest::RecurrenceBlobDate(2026, 1, 7);
  {
    SCOPED_TRACE("no start");
    Ref<IMessage> message;
    NewAppointment(u"Undated", nullptr, &end, message);
    ExpectRefused(message.p);
  }
  const struct {
    const char* name;
    vntest::RecurrenceBlobBytes blob;
  } series[] = {
      {"yearly", {0x200D, 2, 12, {7}, 0x2022, 3, first, first + 731 * 1440, 600, 660}},
      {"every weekday", {0x200A, 1, 1, {0x3E}, 0x2022, 10, first, first + 13 * 1440, 600, 660}},
      {"never ending", {0x200B, 1, 1, {0x08}, 0x2023, 10, first, 0x5AE980DF, 600, 660}},
      {"cut short", {0x200B, 1, 1, {0x08}, 0x2022, 3, first, first, 600, 660}},
  };
  for (const auto& c : series) {
    SCOPED_TRACE(c.name);
    vnclient::sim::ClearStoreRecords();
    Ref<IMessage> message;
    NewAppointment(u"Series", &start, &end, message);
    std::vector<BYTE> bytes = c.blob.Bytes();
    if (std::string(c.name) == "cut short") bytes.resize(40);
    SetSeries(message.p, bytes);
    ExpectRefused(message.p);
  }
}

// An appointment with a picture pasted into its body (an embedded static DIB at a rendering
// position, unnamed) and a file: the event's attachments are a BMP drawn from the object,
// "image/bmp" under the untitled picture's name, which an outside reader opens with the
// object's pixels, and the file with its own bytes; the people and the timing go as for any
// event.
TEST_F(AppointmentUploadTest, AnEmbeddedPictureGoesUpAsABitmapBesideTheFilesOfTheEvent) {
  constexpr LONG kRenderedAt = 12;
  const FILETIME start = Utc(2026, 7, 1, 14, 0), end = Utc(2026, 7, 1, 15, 0);
  Ref<IMessage> message;
  NewAppointment(u"Site walk", &start, &end, message);
  ASSERT_EQ(SetText(message.p, PR_SENDER_NAME_W, u"Ana Ruiz"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_SENDER_EMAIL_ADDRESS_W, u"ana@example.org"), S_OK);
  AddRecipients(message.p, {{MAPI_TO, u"Jonas Berg"}, {MAPI_CC, u"Marta Nunez"}});
  ASSERT_NO_FATAL_FAILURE(e2etest::PastePicture(message.p, kRenderedAt));
  const std::string agenda = "1. Courtyard\n2. Garage\n";
  AttachByValue(message.p, u"agenda.txt", &agenda);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  // The event, then its attachments as documents stored with it.
  const auto events = RecordsOf("Create");
  ASSERT_EQ(events.size(), 1u);
  const vnclient::sim::StoreRecord* event = &events[0];
  EXPECT_EQ(event->parentHandle.rfind("Calendar-", 0), 0u) << event->parentHandle;
  const auto attachments = RecordsOf("CreateWithContent");
  EXPECT_EQ(attachments.size(), 2u);
  const vnclient::sim::StoreRecord* drawn = nullptr;
  const vnclient::sim::StoreRecord* file = nullptr;
  for (const auto& record : attachments) {
    if (record.contentType == "image/bmp") drawn = &record;
    else if (record.content == agenda) file = &record;
  }
  EXPECT_EQ(event->title, "Site walk");
  const std::pair<const char*, const char*> expected[] = {
      {"PrSender", "Ana Ruiz"}, {"PrSndrAdr", "ana@example.org"}, {"PrTo", "Jonas Berg"}, {"PrCc", "Marta Nunez"},
      {"start", "600"},         {"end", "660"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Property(*event, name), value) << name;

  ASSERT_NE(drawn, nullptr) << "the picture went up as a bitmap";
  e2etest::ExpectPastedPicture(*drawn, kRenderedAt);
  ASSERT_NE(file, nullptr) << "the file went up with its bytes";
  EXPECT_EQ(file->title, "Attach-2_agenda.txt") << "the upload name: its number, then its file name";
}

}  // namespace
