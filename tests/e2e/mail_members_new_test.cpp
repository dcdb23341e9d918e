// A new message given an attachment with data and two recipients, as Outlook composes one in
// a server collection, saved (the save creates the note on the server) and then read back by
// a fresh message object opened by the saved message's entry identifier.
#include "mail_members_fixture.h"

namespace {

using namespace mailmembers;

class NewMailMembersTest : public ComposingTest {
 protected:
  // A note with a text attachment and the two recipients, saved; its entry identifier.
  static void ComposeAndSave(IMAPIFolder* folder, Bytes* entryId) {
    Ref<IMessage> message;
    Compose(folder, message);
    ASSERT_NE(message.p, nullptr);
    ExpectComposedMembers(message.p, true);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

    LPSPropValue id = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_ENTRYID, &id), S_OK);
    entryId->assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    MAPIFreeBuffer(id);
  }

  // The recipients and the attachment as a message object reads them back.
  static void ExpectComposedMembers(IMessage* message, bool dataKept) {
    ExpectSmtpRecipients(message, kJonasCopyToMarta, false);

    Ref<IMAPITable> attachments;
    ASSERT_EQ(message->GetAttachmentTable(MAPI_UNICODE, attachments.out()), S_OK);
    Rows rows(attachments.p, {PR_ATTACH_NUM, PR_DISPLAY_NAME_W});
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(ShownIn(rows[0], PR_ATTACH_NUM), "1");
    EXPECT_EQ(ShownIn(rows[0], PR_DISPLAY_NAME_W), "keys.txt");
    Ref<IAttach> attach;
    ASSERT_EQ(message->OpenAttach(1, nullptr, 0, attach.out()), S_OK);
    SizedSPropTagArray(3, tags) = {3, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_METHOD, PR_ATTACH_NUM}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(attach->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(Shown(values[0]), "keys.txt");
    EXPECT_EQ(Shown(values[1]), std::to_string(ATTACH_BY_VALUE));
    MAPIFreeBuffer(values);
    if (!dataKept) return;
    Ref<IStream> data;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
    EXPECT_EQ(ReadStreamToEnd(data.p), kKeysText);
  }
};

// The note reaches the server with its attachment and a fresh object reads its recipients
// and its attachment back from the cache.
TEST_F(NewMailMembersTest, AFreshObjectReadsBackTheSavedAttachmentAndRecipients) {
  IMAPIFolder* policies = Folder({u"Policies"});
  ASSERT_NE(policies, nullptr);
  Bytes entryId;
  ComposeAndSave(policies, &entryId);
  ASSERT_FALSE(entryId.empty());
  // The mail is stored with its content: the attachment as an entry of its item.
  std::vector<vnclient::sim::StoreRecord> mails;
  for (const auto& record : vnclient::sim::StoreRecords())
    if (record.title == "Keys for the new office" && record.call != "CreateChild") mails.push_back(record);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].call, "CreateWithContent");
  EXPECT_TRUE(mails[0].succeeded);

  Ref<IMessage> reopened;
  OpenEntry(entryId, MAPI_BEST_ACCESS, reopened);
  ASSERT_NE(reopened.p, nullptr);
  LPSPropValue subject = nullptr;
  ASSERT_EQ(HrGetOneProp(reopened.p, PR_SUBJECT_W, &subject), S_OK);
  EXPECT_EQ(Utf8(subject->Value.lpszW), "Keys for the new office");
  MAPIFreeBuffer(subject);
  ExpectComposedMembers(reopened.p, false);
}

}  // namespace
