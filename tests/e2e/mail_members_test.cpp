// A stored mail's attachments and recipients as Outlook reads them through the store.
#include "mail_members_fixture.h"

#include <iterator>

namespace {

using namespace mailmembers;


// Each of the mail's pieces is an attachment the table lists by the number of its place in
// the mail; each opens with the names, size and type of its piece and its data is the piece's
// content, fetched from the server. Its "to" and "cc" addresses are its recipients.
TEST_F(MailMembersTest, AMailListsItsPiecesAsAttachmentsAndItsAddressesAsRecipients) {
  Ref<IMessage> mail;
  OpenRow(kMailArchive, u"Aurora: requirements ready for review", mail);

  Ref<IMAPITable> attachments;
  ASSERT_EQ(mail->GetAttachmentTable(MAPI_UNICODE, attachments.out()), S_OK);
  {
    Rows rows(attachments.p, {PR_ATTACH_NUM, PR_DISPLAY_NAME_W, PR_ATTACH_METHOD});
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(ShownIn(rows[0], PR_ATTACH_NUM), "1");
    EXPECT_EQ(ShownIn(rows[0], PR_DISPLAY_NAME_W), "Aurora requirements.docx");
    EXPECT_EQ(ShownIn(rows[0], PR_ATTACH_METHOD), std::to_string(ATTACH_BY_VALUE));
  }
  Ref<IAttach> attach;
  ASSERT_EQ(mail->OpenAttach(1, nullptr, 0, attach.out()), S_OK);
  SizedSPropTagArray(5, tags) = {
      5, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_ATTACH_SIZE, PR_ATTACH_MIME_TAG_W, PR_ATTACH_NUM}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(attach->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK);
  const std::string content = SampleFile("aurora/Aurora requirements.docx");
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(Shown(values[0]), "Aurora requirements.docx");
  EXPECT_EQ(Shown(values[1]), "Aurora~1.docx");
  EXPECT_EQ(Shown(values[2]), std::to_string(content.size()));
  EXPECT_EQ(Shown(values[3]), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  MAPIFreeBuffer(values);
  Ref<IStream> data;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
  EXPECT_TRUE(ReadStreamToEnd(data.p) == content) << "the piece's content, byte for byte";

  ExpectSmtpRecipients(mail.p, kJonasCopyToMarta, true);
}

// A mail of several pieces: the embedded object's picture goes with it, the linked sheet's
// source piece goes and its preview stays, so the numbers keep the pieces' places; each
// attachment opens by the number its row shows and the preview's data is its picture's.
TEST_F(MailMembersTest, TheNumbersOfAMailsAttachmentsKeepThePlacesOfItsPieces) {
  Ref<IMessage> mail;
  OpenRow(kMailArchive, u"Budget 2024, final", mail);
  Ref<IMAPITable> attachments;
  ASSERT_EQ(mail->GetAttachmentTable(MAPI_UNICODE, attachments.out()), S_OK);
  Rows rows(attachments.p, {PR_ATTACH_NUM, PR_DISPLAY_NAME_W, PR_ATTACH_METHOD});
  struct Expected {
    LONG number;
    std::string name;
    LONG method;
    std::string file;  // the sample content its data is, when it has one
  };
  const Expected expected[] = {
      {1, "Budget 2024.xlsx", ATTACH_BY_VALUE, "finance/Budget 2024.xlsx"},
      {2, "Budget chart", ATTACH_OLE, ""},
      {5, "Budget sheet preview.png", ATTACH_BY_VALUE, "images/Halvik logo.png"},
  };
  ASSERT_EQ(rows.Count(), std::size(expected));
  for (ULONG i = 0; i < rows.Count(); ++i) {
    const Expected& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(ShownIn(rows[i], PR_ATTACH_NUM), std::to_string(want.number));
    EXPECT_EQ(ShownIn(rows[i], PR_DISPLAY_NAME_W), want.name);
    EXPECT_EQ(ShownIn(rows[i], PR_ATTACH_METHOD), std::to_string(want.method));
    Ref<IAttach> attach;
    ASSERT_EQ(mail->OpenAttach(static_cast<ULONG>(want.number), nullptr, 0, attach.out()), S_OK);
    LPSPropValue number = nullptr;
    ASSERT_EQ(HrGetOneProp(attach.p, PR_ATTACH_NUM, &number), S_OK);
    EXPECT_EQ(number->Value.l, want.number);
    MAPIFreeBuffer(number);
    if (want.file.empty()) continue;
    Ref<IStream> data;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
    const std::string content = SampleFile(want.file);
    ASSERT_FALSE(content.empty());
    EXPECT_TRUE(ReadStreamToEnd(data.p) == content) << "the piece's content, byte for byte";
  }
  // A number between the places is no attachment.
  Ref<IAttach> none;
  EXPECT_EQ(mail->OpenAttach(3, nullptr, 0, none.out()), MAPI_E_NOT_FOUND);
}

}  // namespace
