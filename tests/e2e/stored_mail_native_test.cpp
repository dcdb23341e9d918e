// A mail item that keeps its native rendition (the Outlook message as first saved) beside it on
// the server, and a mail kept as an Outlook message file, opened through the store: the
// attachments and their data come from the message file, and once the rendition is known,
// so do the mail's values (its body ends with the line break the server's text lacks).
#include "mail_members_fixture.h"

namespace {

using namespace mailmembers;

constexpr const char16_t* kHandover = u"Handover of the Bräunerhof";
constexpr const char* kChecklist = "Keys: 3\nMeters read: yes\n";
constexpr const char* kRenditionBody = "The keys go to the caretaker on Friday. The checklist is attached.\r\n";

using StoredMailNativeTest = MailMembersTest;

// The attachments, each with its data: name and content per row, in table order.
std::vector<std::pair<std::string, std::string>> AttachmentFilesOf(IMessage* message) {
  std::vector<std::pair<std::string, std::string>> found;
  Ref<IMAPITable> table;
  EXPECT_EQ(message->GetAttachmentTable(MAPI_UNICODE, table.out()), S_OK);
  if (!table.p) return found;
  Rows rows(table.p, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W});
  for (ULONG i = 0; i < rows.Count(); ++i) {
    const SPropValue* number = Find(rows[i], PR_ATTACH_NUM);
    if (!number) continue;
    Ref<IAttach> attach;
    EXPECT_EQ(message->OpenAttach(static_cast<ULONG>(number->Value.l), nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
    std::string content = "<no data>";
    Ref<IStream> data;
    if (attach.p && attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()) == S_OK)
      content = ReadStreamToEnd(data.p);
    found.emplace_back(ShownIn(rows[i], PR_ATTACH_LONG_FILENAME_W), content);
  }
  return found;
}

std::string BodyOf(IMessage* message) {
  LPSPropValue body = nullptr;
  EXPECT_EQ(HrGetOneProp(message, PR_BODY_W, &body), S_OK);
  const std::string text = body ? Shown(*body) : std::string();
  MAPIFreeBuffer(body);
  return text;
}

TEST_F(StoredMailNativeTest, AMailsRenditionGivesItsAttachmentsDataAndValues) {
  {
    Ref<IMessage> message;
    OpenRow(kContracts, kHandover, message);
    // The attachment tree names the rendition; the rendition's attachment is the mail's.
    EXPECT_EQ(AttachmentFilesOf(message.p),
              (std::vector<std::pair<std::string, std::string>>{{"Checklist.txt", kChecklist}}));
    EXPECT_EQ(BodyOf(message.p), kRenditionBody);
  }
  // Opened again, the message keeps the rendition's values.
  Ref<IMessage> again;
  OpenRow(kContracts, kHandover, again);
  EXPECT_EQ(BodyOf(again.p), kRenditionBody);
}

TEST_F(StoredMailNativeTest, AStoredMessageFileGivesItsRecipientsAndAttachments) {
  Ref<IMessage> message;
  OpenRow(kContracts, u"RE: Window cleaning offer", message);
  ExpectSmtpRecipients(message.p,
                       {{MAPI_TO, u"Marta Nuñez-Østergaard", u"marta.nunez@halvik.example"},
                        {MAPI_CC, u"Jonas Berg", u"jonas.berg@halvik.example"},
                        {MAPI_CC, u"Ana Ruiz", u"ana.ruiz@halvik.example"}},
                       false);
  EXPECT_TRUE(AttachmentFilesOf(message.p).empty()) << "the reply has no attachment";
}

}  // namespace
