// An Internet mail kept on the server as a document ("invoice-march.eml" in "Contracts"),
// opened through the store: the desktop client's MIME mail object reads the file, and the
// message answers its subject, sender, times, importance, body, recipients and attachment.
#include "mail_members_fixture.h"

#include "platform/win32/kernel/datetime.h"

namespace {

using namespace mailmembers;

// OpenRow finds the mail by this text, and the first two expected values below repeat it in UTF-8,
// so the three must change together.
constexpr const char16_t* kInvoice = u"Rechnung März – Fensterreinigung";
// The attachment's content after decoding, line ends included: 17 + 43 + 40 = 100 bytes, which is
// also the size the attachment table must give.
constexpr const char* kInvoiceText = "Invoice 2024-03\r\nWindow cleaning, three floors: EUR 480.00\r\n"
                                     "Total due by 30 April 2024: EUR 480.00\r\n";

// Formats a time property as UTC to the second, with no shift to local time. The type is tested
// first, so the FILETIME member is read only from a PT_SYSTIME value; anything else falls back to
// Shown, and a failed comparison then prints what came instead.
std::string IsoOf(const SPropValue& value) {
  SYSTEMTIME time{};
  if (PROP_TYPE(value.ulPropTag) != PT_SYSTIME || !FileTimeToSystemTime(&value.Value.ft, &time)) return Shown(value);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

using StoredInternetMailTest = MailMembersTest;

TEST_F(StoredInternetMailTest, TheMailFileGivesTheHeaderAndTheBody) {
  Ref<IMessage> message;
  OpenRow(kContracts, kInvoice, message);
  // Paired by index with the expected texts: both lists hold twelve entries, and the loop runs to
  // the length of this one, so a tag added here needs its text at the same place there.
  const ULONG tags[] = {PR_SUBJECT_W,          PR_NORMALIZED_SUBJECT_W,   PR_SENDER_NAME_W,        PR_SENDER_EMAIL_ADDRESS_W,
                        PR_SENDER_ADDRTYPE_W,  PR_DISPLAY_TO_W,           PR_DISPLAY_CC_W,         PR_IMPORTANCE,
                        PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME,  PR_MESSAGE_CLASS_W,      PR_BODY_W};
  const std::string expected[] = {"Rechnung März – Fensterreinigung",
                                  "Rechnung März – Fensterreinigung",
                                  "Vienna Clean GmbH",
                                  "office@viennaclean.example",
                                  "SMTP",
                                  "Marta Nuñez-Østergaard",
                                  "Jonas Berg",
                                  "2",
                                  "2024-04-02T08:15:00Z",  // 10:15 at +0200
                                  "2024-04-02T08:16:30Z",  // the "Received" time as written
                                  "IPM.Note",  // opened, a stored Internet mail is a note
                                  "Dear Ms Nuñez-Østergaard,\r\n\r\nplease find the invoice for March attached. "
                                  "Windows → done, glass roof → April.\r\n\r\nKind regards\r\nVienna Clean GmbH\r\n"};
  for (size_t i = 0; i < std::size(tags); ++i) {
    // Names the index in a failure, since the assertions are the same for each tag.
    SCOPED_TRACE(i);
    LPSPropValue value = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, tags[i], &value), S_OK);
    EXPECT_EQ(PROP_TYPE(tags[i]) == PT_SYSTIME ? IsoOf(*value) : Shown(*value), expected[i]);
    MAPIFreeBuffer(value);
  }
}

TEST_F(StoredInternetMailTest, TheMailFileGivesTheRecipientsAndTheAttachment) {
  Ref<IMessage> message;
  OpenRow(kContracts, kInvoice, message);
  ExpectSmtpRecipients(message.p,
                       {{MAPI_TO, u"Marta Nuñez-Østergaard", u"marta.nunez@halvik.example"},
                        {MAPI_CC, u"Jonas Berg", u"jonas.berg@halvik.example"}},
                       false);
  Ref<IMAPITable> attachments;
  ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, attachments.out()), S_OK);
  Rows rows(attachments.p, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_SIZE});
  // Stops the test before rows[0] is read from an empty table.
  ASSERT_EQ(rows.Count(), 1u);
  EXPECT_EQ(ShownIn(rows[0], PR_ATTACH_LONG_FILENAME_W), "Invoice 2024-03.txt");
  EXPECT_EQ(ShownIn(rows[0], PR_ATTACH_SIZE), std::to_string(std::string(kInvoiceText).size()));
  // OpenAttach takes the number from the row, not the row's position, so the test does not assume
  // that numbering starts at 0.
  const SPropValue* number = Find(rows[0], PR_ATTACH_NUM);
  ASSERT_NE(number, nullptr);
  Ref<IAttach> attach;
  ASSERT_EQ(message->OpenAttach(static_cast<ULONG>(number->Value.l), nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
  Ref<IStream> data;
  // The data is read as a stream, with flags 0 for read access only.
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
  // Compared with its CR LF pairs intact, so a changed line end fails here.
  EXPECT_EQ(ReadStreamToEnd(data.p), kInvoiceText);
}

}  // namespace
