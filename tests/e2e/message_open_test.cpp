// The mapped server's messages as Outlook opens them through the store, with the default
// options (collections load by one PROPFIND request): a document, a plain mail and a signed
// mail found in their collections' contents tables and opened by the rows' entry
// identifiers through the MAPI runtime, each answering what its server item holds; and a
// calendar event, whose body the content loader fetches when it is first read.
#include "held_views.h"

#include <cstdio>
#include <cstring>

#include "platform/testing/clock.h"
#include <memory>
#include <string>
#include <vector>

namespace {

using rttest::Ref;
using namespace storetest;

using Bytes = std::vector<BYTE>;

constexpr ULONG kSmartNoAttach = 0x8514000B;  // Outlook hides the paperclip when TRUE
constexpr ULONG kReadUnmodified = MSGFLAG_READ | MSGFLAG_UNMODIFIED;


std::string Utf8(const char16_t* text) { return vnp::Utf16ToUtf8(text ? text : u""); }

// A value as the table of expectations writes it: UTF-8 text, a decimal number, "true" or
// "false", a UTC time "YYYY-MM-DDTHH:MM:SSZ", "error 0x..." or, for bytes, their UTF-16 text.
std::string Shown(const SPropValue& value) {
  char buffer[40];
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE:
      return Utf8(value.Value.lpszW);
    case PT_STRING8:
      return value.Value.lpszA;
    case PT_LONG:
      return std::to_string(value.Value.l);
    case PT_BOOLEAN:
      return value.Value.b ? "true" : "false";
    case PT_SYSTIME: {
      SYSTEMTIME time{};
      if (!FileTimeToSystemTime(&value.Value.ft, &time)) return "bad time";
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay,
                    time.wHour, time.wMinute, time.wSecond);
      return buffer;
    }
    case PT_BINARY: {
      std::u16string text(value.Value.bin.cb / 2, u'\0');
      std::memcpy(text.data(), value.Value.bin.lpb, text.size() * 2);
      return Utf8(text.c_str());
    }
    case PT_ERROR:
      std::snprintf(buffer, sizeof buffer, "error 0x%08X", static_cast<unsigned>(value.Value.err));
      return buffer;
    default:
      return "other";
  }
}

class MessageOpenTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);  // default options
    StoreLogonTest::SetUp();
    Logon(session_);
    OpenStore(session_.p, StoreIds(session_.p)[0], store_);
  }
  void TearDown() override {
    views_.Release();
    store_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    StoreLogonTest::TearDown();
  }

  // The object of the entry identifier, opened through the store.
  template <typename T>
  void OpenEntry(const Bytes& id, ULONG expectedType, Ref<T>& object) {
    ASSERT_FALSE(id.empty());
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, MAPI_BEST_ACCESS, &type,
                                object.out_unknown()),
              S_OK);
    EXPECT_EQ(type, expectedType);
  }
  IMAPIFolder* Folder(const std::vector<std::u16string>& path) { return views_.Folder(store_.p, path); }
  Bytes RowId(IMAPIFolder* folder, const std::u16string& subject) { return views_.RowId(folder, subject); }
  // The message of the row, opened by the row's entry identifier.
  void OpenRow(const std::vector<std::u16string>& path, const std::u16string& subject, Ref<IMessage>& message) {
    const Bytes id = RowId(Folder(path), subject);
    OpenEntry(id, MAPI_MESSAGE, message);
    ASSERT_NE(message.p, nullptr);
    LPSPropValue own = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_ENTRYID, &own), S_OK);
    EXPECT_EQ(Bytes(own->Value.bin.lpb, own->Value.bin.lpb + own->Value.bin.cb), id) << "the row's identifier";
    MAPIFreeBuffer(own);
  }

  // Each tag's value read alone, then all of them in one GetProps, as Outlook's item window
  // reads them: both must be what the table expects.
  struct Expected {
    ULONG tag;
    std::string value;
  };
  void ExpectValues(IMessage* message, const std::vector<Expected>& expected) {
    for (const Expected& e : expected) {
      SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << e.tag);
      SizedSPropTagArray(1, one) = {1, {e.tag}};
      ULONG count = 0;
      LPSPropValue value = nullptr;
      ASSERT_TRUE(SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &value)));
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(Shown(value[0]), e.value);
      MAPIFreeBuffer(value);
    }
    std::vector<ULONG> tags(1, static_cast<ULONG>(expected.size()));
    for (const Expected& e : expected) tags.push_back(e.tag);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_TRUE(SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(tags.data()), MAPI_UNICODE, &count, &values)));
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(Shown(values[i]), expected[i].value) << "tag 0x" << std::hex << expected[i].tag << " among the others";
    MAPIFreeBuffer(values);
  }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  HeldViews views_;
};

const std::vector<std::u16string> kPoliciesPath = {u"Policies"};

const std::string kHandbookUrl = "https://dms.halvik.example/vncgi/vn.py/Collection-13[Document-100]";

// A document: its name as subject, its owner text as the server gives it as sender, its
// class, the attachment bit (its content is its attachment), the size and last change the
// server reports, no body of its own, and its message URL as sender address with the search
// key built from it as sender entry identifier. The listing keeps only the server's record of
// it, so the first open answers what every later open answers.
TEST_F(MessageOpenTest, ADocumentAnswersWhatItsServerItemHolds) {
  Ref<IMessage> message;
  OpenRow(kPoliciesPath, u"Employee handbook", message);
  ExpectValues(message.p, {
                              {PR_SUBJECT_W, "Employee handbook"},
                              {PR_SENDER_NAME_W, "Ana Ruiz (User-2)"},
                              {PR_MESSAGE_CLASS_W, "IPM.Document.AcroExch.Document"},
                              {PR_MESSAGE_FLAGS, std::to_string(kReadUnmodified | MSGFLAG_HASATTACH)},
                              {PR_HASATTACH, "true"},
                              {PR_MESSAGE_SIZE, "859"},
                              {PR_MESSAGE_DELIVERY_TIME, "2024-01-20T14:05:00Z"},
                              {PR_BODY_W, "error 0x8004010F"},
                              {PR_SENDER_EMAIL_ADDRESS_W, kHandbookUrl},
                              {PR_SENDER_ENTRYID, "VNCMSG:HTTPS://DMS.HALVIK.EXAMPLE/VNCGI/VN.PY/COLLECTION-13[DOCUMENT-100]"},
                              {PR_DISPLAY_TO_W, "Policies"},
                          });
}

// Mail: the header fields the server keeps for it, the sender's name without its address,
// the body loaded from the server when it is first read, and the size the server reports.
TEST_F(MessageOpenTest, AMailAnswersItsHeaderAndItsBodyFromTheServer) {
  Ref<IMessage> message;
  OpenRow(kMailArchive, u"Aurora: requirements ready for review", message);
  ExpectValues(message.p, {
                              {PR_SUBJECT_W, "Aurora: requirements ready for review"},
                              {PR_SENDER_NAME_W, "Ana Ruiz"},
                              {PR_DISPLAY_TO_W, "Jonas Berg"},
                              {PR_MESSAGE_CLASS_W, "IPM.Note"},
                              {PR_MESSAGE_DELIVERY_TIME, "2024-02-10T09:15:00Z"},
                              {PR_BODY_W, "Hi Jonas,\n\nthe requirements are in the Specifications folder. Please review "
                                          "them by Friday.\n\nAna"},
                          });
}

// The signed mail's one attachment is hidden by its client data: the class the client data
// names, the attachment bit in the flags, but no paperclip.
TEST_F(MessageOpenTest, TheSignedMailsClientDataHidesItsPaperclip) {
  Ref<IMessage> message;
  OpenRow(kContracts, u"Signed: cleaning contract draft", message);
  ExpectValues(message.p, {
                              {PR_SUBJECT_W, "Signed: cleaning contract draft"},
                              {PR_SENDER_NAME_W, "Marta Nu\xC3\xB1" "ez-\xC3\x98" "stergaard"},
                              {PR_MESSAGE_CLASS_W, "IPM.Note.SMIME"},
                              {PR_MESSAGE_FLAGS, std::to_string(kReadUnmodified | MSGFLAG_HASATTACH)},
                              {PR_HASATTACH, "false"},
                              {kSmartNoAttach, "true"},
                              {PR_MESSAGE_DELIVERY_TIME, "2024-03-05T08:00:00Z"},
                          });
}

// A mail kept on the server as a document: the folder's list shows the header the server
// keeps beside it; opened, the message reads its values from the stored message file.
TEST_F(MessageOpenTest, AStoredMailDocumentReadsItsHeaderAndBodyFromItsMessageFile) {
  Ref<IMessage> message;
  OpenRow(kContracts, u"RE: Window cleaning offer", message);
  ExpectValues(message.p, {
                              {PR_SUBJECT_W, "RE: Window cleaning offer"},
                              {PR_NORMALIZED_SUBJECT_W, "Window cleaning offer"},
                              {PR_SENDER_NAME_W, "Vienna Clean GmbH"},
                              {PR_SENDER_EMAIL_ADDRESS_W, "office@viennaclean.example"},
                              {PR_DISPLAY_TO_W, "Marta Nu\xC3\xB1" "ez-\xC3\x98" "stergaard"},
                              {PR_DISPLAY_CC_W, "Jonas Berg; Ana Ruiz"},
                              {PR_MESSAGE_DELIVERY_TIME, "2024-03-06T09:30:00Z"},
                              {PR_CLIENT_SUBMIT_TIME, "2024-03-06T09:28:00Z"},
                          });
  LPSPropValue body = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, PR_BODY_W, &body), S_OK);
  EXPECT_EQ(Utf8(body->Value.lpszW).rfind("Dear Ms Nu\xC3\xB1" "ez-\xC3\x98" "stergaard,", 0), 0u);
  MAPIFreeBuffer(body);
}

// A workspace's calendar is listed among its folders with "ExtendClassScope".
class EventOpenTest : public MessageOpenTest {
 protected:
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
};


// An event: an appointment whose times and reminder come from the server's calendar record,
// and whose body, which the folder's load does not carry, the content loader fetches from
// the server's description when it is first read.
TEST_F(EventOpenTest, AnEventAnswersItsAppointmentAndLoadsItsBodyFromTheServer) {
  constexpr ULONG kStart = 0x820D0040;          // the appointment's start
  constexpr ULONG kEnd = 0x820E0040;            // and end
  constexpr ULONG kDurationMinutes = 0x82130003;
  constexpr ULONG kAllDay = 0x8215000B;
  constexpr ULONG kReminderMinutes = 0x85010003;
  constexpr ULONG kReminderSet = 0x8503000B;
  constexpr ULONG kReminderSignalTime = 0x85600040;
  // The server's times are the wall clock of the user's machine, here one hour east of UTC;
  // Outlook reads them in UTC.
  TIME_ZONE_INFORMATION centralEurope{};
  centralEurope.Bias = -60;
  vnp::testing::SetTimeZone(centralEurope);
  struct ZoneBack {
    ~ZoneBack() { vnp::testing::UseHostTimeZone(); }
  } zoneBack;
  Ref<IMessage> message;
  OpenRow(kTeamCalendar, u"Budget review", message);
  ExpectValues(message.p, {
                              {PR_SUBJECT_W, "Budget review"},
                              {PR_MESSAGE_CLASS_W, "IPM.Appointment"},
                              {kStart, "2024-03-18T12:00:00Z"},  // 13:00 at the user's
                              {kEnd, "2024-03-18T13:30:00Z"},
                              {kReminderSignalTime, "2024-03-18T11:45:00Z"},
                              {kDurationMinutes, "90"},
                              {kAllDay, "false"},
                              {kReminderMinutes, "15"},
                              {kReminderSet, "true"},
                              {PR_BODY_W, "Q1 figures against the 2024 budget; bring the cleaning contract numbers."},
                          });
  // Read again after a release, the body comes from the message's cache.
  const std::vector<BYTE> id = [&] {
    LPSPropValue own = nullptr;
    EXPECT_EQ(HrGetOneProp(message.p, PR_ENTRYID, &own), S_OK);
    std::vector<BYTE> bytes(own->Value.bin.lpb, own->Value.bin.lpb + own->Value.bin.cb);
    MAPIFreeBuffer(own);
    return bytes;
  }();
  message.reset();
  Ref<IMessage> reopened;
  OpenEntry(id, MAPI_MESSAGE, reopened);
  ExpectValues(reopened.p, {{PR_BODY_W, "Q1 figures against the 2024 budget; bring the cleaning contract numbers."}});
}

// The sample calendars opened as Outlook opens them, on a machine in Vienna: each event's
// times, all-day flag, reminder and series, read alone and together, as a table.
TEST_F(EventOpenTest, TheSampleCalendarsShowTimesRemindersAndSeries) {
  constexpr ULONG kStart = 0x820D0040;
  constexpr ULONG kEnd = 0x820E0040;
  constexpr ULONG kAllDay = 0x8215000B;
  constexpr ULONG kRecurring = 0x8223000B;
  constexpr ULONG kRecurrenceType = 0x82310003;
  constexpr ULONG kReminderMinutes = 0x85010003;
  constexpr ULONG kReminderSet = 0x8503000B;
  constexpr ULONG kPattern = 0x8232001F;
  TIME_ZONE_INFORMATION vienna{};
  vienna.Bias = -60;
  vienna.DaylightBias = -60;
  vienna.StandardDate.wMonth = 10;
  vienna.StandardDate.wDay = 5;
  vienna.StandardDate.wHour = 3;
  vienna.DaylightDate.wMonth = 3;
  vienna.DaylightDate.wDay = 5;
  vienna.DaylightDate.wHour = 2;
  vnp::testing::SetTimeZone(vienna);
  struct ZoneBack {
    ~ZoneBack() { vnp::testing::UseHostTimeZone(); }
  } zoneBack;
  const std::vector<std::u16string> edge = {u"Projects (Vantorial Workspace)", u"Edge calendar (Vantorial Calendar)"};
  struct Case {
    const std::vector<std::u16string>* folder;
    const char16_t* subject;
    const char* start;
    const char* end;
    const char* allDay;
    const char* recurring;
    const char* type;
    const char* reminder;
    const char* set;
  } cases[] = {
      {&kTeamCalendar, u"Aurora kickoff", "2024-02-05T08:00:00Z", "2024-02-05T09:00:00Z", "false", "false", "0", "15",
       "true"},
      {&kTeamCalendar, u"Company holiday", "2024-04-30T22:00:00Z", "2024-05-01T22:00:00Z", "true", "false", "0", "15",
       "false"},
      {&kTeamCalendar, u"Weekly status", "2024-01-15T07:00:00Z", "2024-01-15T07:30:00Z", "false", "true", "2", "15",
       "true"},
      {&kTeamCalendar, u"Monthly all-hands", "2024-01-31T14:00:00Z", "2024-01-31T15:00:00Z", "false", "true", "3",
       "15", "true"},
      {&edge, u"Night shift handover", "2024-06-14T21:00:00Z", "2024-06-14T23:00:00Z", "false", "false", "0", "15",
       "false"},
      {&edge, u"Server migration", "2024-06-15T20:00:00Z", "2024-06-15T23:00:00Z", "false", "false", "0", "15",
       "false"},
      {&edge, u"Fortnightly review", "2024-03-06T13:00:00Z", "2024-03-06T14:00:00Z", "false", "true", "2", "15",
       "false"},
      {&edge, u"Audit", "2024-05-08T07:00:00Z", "2024-05-08T10:00:00Z", "false", "false", "0", "1440", "true"},
      {&edge, u"Imported meeting", "2024-05-09T11:00:00Z", "2024-05-09T12:00:00Z", "false", "false", "0", "45",
       "true"},
      {&edge, u"Odd series", "2024-05-10T13:00:00Z", "2024-05-10T13:30:00Z", "false", "false", "0", "15", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.subject));
    Ref<IMessage> message;
    OpenRow(*c.folder, c.subject, message);
    ASSERT_NE(message.p, nullptr);
    ExpectValues(message.p, {{kStart, c.start},
                             {kEnd, c.end},
                             {kAllDay, c.allDay},
                             {kRecurring, c.recurring},
                             {kRecurrenceType, c.type},
                             {kReminderMinutes, c.reminder},
                             {kReminderSet, c.set}});
  }
  Ref<IMessage> fortnightly;
  OpenRow(edge, u"Fortnightly review", fortnightly);
  ExpectValues(fortnightly.p, {{kPattern, "every 2 week(s) on Wednesday from 2:00:00 PM to 3:00:00 PM"}});
}

}  // namespace
