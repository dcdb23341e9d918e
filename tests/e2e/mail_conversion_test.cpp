// A new note saved into a server collection becomes a server mail whose every Outlook value
// survives: recipients in the server's "to" and "cc" lists and as tagged text, the attachment
// as an entry and as tagged text, the server's own mail values, and Outlook's properties.
// Opened in a new logon (a new local cache), the mail shows what was saved. A stored mail
// then saves a change of an Outlook-only property only when the user agrees.
#include "mail_members_fixture.h"

#include <string>

#include "tests/common/public_string_names.h"

namespace {

using namespace mailmembers;

constexpr const char16_t* kSubject = u"Keys for the new office";
constexpr const char* kRecipientListName = "zpv_0x0E12001F";
constexpr const char* kAttachmentListName = "zpv_0x0E13001F";
// Values only the tagged text carries: a recipient's tracking state, an attachment's content
// id. The server's own lists and attachment items know nothing of them.
constexpr ULONG kRecipientTrackStatus = PROP_TAG(PT_LONG, 0x5FFF);
constexpr LONG kTrackStatus = 3;
constexpr const char16_t* kContentId = u"keys@halvik.example";
// A property of the note's own (of the range a message class defines for its content).
constexpr ULONG kReviewState = PROP_TAG(PT_UNICODE, 0x6800);
constexpr const char* kReviewStateName = "zpv_0x6800001F";
// The Outlook-only boolean a stored mail saves only when the user agrees.
constexpr ULONG kOutlookOnlyFlag = 0x850E000B;
constexpr const char16_t* kSaveQuestion =
    u"The selected object property or properties are specific to Outlook. Modifying them may not affect how the "
    u"object is stored or displayed on Vantorial. Are you sure you want to save the change(s)?";

class MailConversionTest : public ComposingTest {
 protected:
  // The composed note with the recipients' tracking state, the attachment's content id and
  // the note's own review state, saved and kept open; its server handle.
  void ComposeAndSave(Ref<IMessage>& message, std::string* handle) {
    IMAPIFolder* policies = Folder({u"Policies"});
    ASSERT_NE(policies, nullptr);
    Compose(policies, message);
    ASSERT_NE(message.p, nullptr);
    Ref<IMAPITable> recipients;
    ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, recipients.out()), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(recipients.p, nullptr, nullptr, nullptr, 0, &rows), S_OK);
    std::vector<BYTE> buffer(CbNewADRLIST(rows->cRows));
    auto& list = *reinterpret_cast<ADRLIST*>(buffer.data());
    list.cEntries = rows->cRows;
    std::vector<std::vector<SPropValue>> changed(rows->cRows);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      changed[i].assign(rows->aRow[i].lpProps, rows->aRow[i].lpProps + rows->aRow[i].cValues);
      SPropValue track{};
      track.ulPropTag = kRecipientTrackStatus;
      track.Value.l = kTrackStatus;
      changed[i].push_back(track);
      list.aEntries[i].cValues = static_cast<ULONG>(changed[i].size());
      list.aEntries[i].rgPropVals = changed[i].data();
    }
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_MODIFY, &list), S_OK);
    FreeProws(rows);
    recipients.reset();

    Ref<IAttach> attach;
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_MODIFY, attach.out()), S_OK);
    ASSERT_EQ(SetText(attach.p, PR_ATTACH_CONTENT_ID_W, kContentId), S_OK);
    ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    attach.reset();

    ASSERT_EQ(SetText(message.p, kReviewState, u"approved by legal"), S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    LPSPropValue serverHandle = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, kPropServerHandle, &serverHandle), S_OK);
    *handle = serverHandle->Value.lpszA;
    MAPIFreeBuffer(serverHandle);
  }

  // The session and store logged off, and a new logon with a new cache.
  void LogonAgain() {
    views_.Release();
    store_.reset();
    ASSERT_EQ(session_->Logoff(0, 0, 0), S_OK);
    session_.reset();
    Logon(session_);
    OpenStore(session_.p, StoreIds(session_.p)[0], store_);
  }

  // The stored mail opened in "Policies" by its subject.
  void OpenStored(Ref<IMessage>& message) { OpenRow({u"Policies"}, kSubject, message); }

  static HRESULT SetFlag(IMessage* message, bool on) {
    SPropValue flag{};
    flag.ulPropTag = kOutlookOnlyFlag;
    flag.Value.b = on ? 1 : 0;
    const HRESULT hr = message->SetProps(1, &flag, nullptr);
    return FAILED(hr) ? hr : message->SaveChanges(KEEP_OPEN_READWRITE);
  }

  static std::vector<vnclient::sim::StoreRecord> UpdatesOf(const std::string& handle) {
    std::vector<vnclient::sim::StoreRecord> found;
    for (const auto& record : vnclient::sim::StoreRecords())
      if (record.handle == handle && record.call.rfind("Update", 0) == 0) found.push_back(record);
    return found;
  }
};

TEST_F(MailConversionTest, ANewNoteGoesUpWithEveryValueAndOpensAsSavedInANewLogon) {
  std::string handle;
  {
    Ref<IMessage> saved;
    ComposeAndSave(saved, &handle);
  }
  ASSERT_EQ(handle.rfind("MailMessage-", 0), 0u) << handle;

  // What went up: the server's lists and values, and the members as tagged text.
  std::vector<vnclient::sim::StoreRecord> creates;
  for (const auto& record : vnclient::sim::StoreRecords())
    if (record.handle == handle && record.call.rfind("Create", 0) == 0) creates.push_back(record);
  ASSERT_EQ(creates.size(), 1u);
  const auto& sent = creates[0];
  ASSERT_EQ(sent.lists.count("to"), 1u);
  EXPECT_EQ(sent.lists.at("to"), std::vector<std::string>{"Jonas Berg [jonas.berg@halvik.example]"});
  ASSERT_EQ(sent.lists.count("cc"), 1u);
  EXPECT_EQ(sent.lists.at("cc"), std::vector<std::string>{"Marta Nuñez-Østergaard [marta.nunez@halvik.example]"});
  ASSERT_EQ(sent.properties.count("subject"), 1u);
  EXPECT_EQ(sent.properties.at("subject"), "Keys for the new office");
  ASSERT_EQ(sent.properties.count(kRecipientListName), 1u);
  const std::string& recipients = sent.properties.at(kRecipientListName);
  EXPECT_EQ(recipients.rfind("<member>", 0), 0u) << recipients;
  EXPECT_NE(recipients.find("<5FFF0003>3</5FFF0003>"), std::string::npos) << recipients;
  EXPECT_NE(recipients.find("<3001001F>Marta Nuñez-Østergaard</3001001F>"), std::string::npos) << recipients;
  ASSERT_EQ(sent.properties.count(kAttachmentListName), 1u);
  EXPECT_NE(sent.properties.at(kAttachmentListName).find("<3712001F>keys@halvik.example</3712001F>"),
            std::string::npos);
  ASSERT_EQ(sent.properties.count(kReviewStateName), 1u);
  EXPECT_EQ(sent.properties.at(kReviewStateName), "approved by legal");

  LogonAgain();
  Ref<IMessage> reopened;
  OpenStored(reopened);
  ASSERT_NE(reopened.p, nullptr);
  EXPECT_EQ(Utf8(vntest::TextOf(reopened.p, PR_SUBJECT_W).c_str()), "Keys for the new office");
  ExpectSmtpRecipients(reopened.p, kJonasCopyToMarta, false);
  {
    Ref<IMAPITable> table;
    ASSERT_EQ(reopened->GetRecipientTable(MAPI_UNICODE, table.out()), S_OK);
    Rows people(table.p, {PR_DISPLAY_NAME_W, kRecipientTrackStatus});
    ASSERT_EQ(people.Count(), 2u);
    for (ULONG i = 0; i < people.Count(); ++i) EXPECT_EQ(ShownIn(people[i], kRecipientTrackStatus), "3");
  }
  Ref<IAttach> attach;
  ASSERT_EQ(reopened->OpenAttach(1, nullptr, 0, attach.out()), S_OK);
  EXPECT_EQ(Utf8(vntest::TextOf(attach.p, PR_ATTACH_LONG_FILENAME_W).c_str()), "keys.txt");
  EXPECT_EQ(Utf8(vntest::TextOf(attach.p, PR_ATTACH_CONTENT_ID_W).c_str()), Utf8(kContentId));
  Ref<IStream> data;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
  EXPECT_EQ(ReadStreamToEnd(data.p), kKeysText);
  EXPECT_EQ(Utf8(vntest::TextOf(reopened.p, kReviewState).c_str()), "approved by legal");
}

// Outlook opens stored mail read-only; the message that made the mail stays writable.
TEST_F(MailConversionTest, AStoredMailSavesAnOutlookOnlyChangeOnlyWhenTheUserAgrees) {
  std::string handle;
  Ref<IMessage> stored;
  ComposeAndSave(stored, &handle);
  ASSERT_NE(stored.p, nullptr);

  // A property only Outlook shows is not asked about and not stored.
  vnclient::sim::ClearStoreRecords();
  SPropValue sensitivity{};
  sensitivity.ulPropTag = PR_SENSITIVITY;
  sensitivity.Value.l = 2;  // private
  ASSERT_EQ(stored->SetProps(1, &sensitivity, nullptr), S_OK);
  EXPECT_TRUE(SUCCEEDED(stored->SaveChanges(KEEP_OPEN_READWRITE)));
  EXPECT_TRUE(responder_->Boxes().empty());
  EXPECT_TRUE(UpdatesOf(handle).empty());

  // Declined: the save is cancelled and nothing goes up.
  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(SetFlag(stored.p, true), MAPI_E_USER_CANCEL);
  auto boxes = responder_->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kSaveQuestion);
  EXPECT_EQ(boxes[0].caption, u"Vantorial");
  EXPECT_TRUE(UpdatesOf(handle).empty());

  // Agreed: the value goes up by its tag's server name.
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(SetFlag(stored.p, true), S_OK);
  EXPECT_EQ(responder_->Boxes().size(), 2u);
  const auto updates = UpdatesOf(handle);
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_EQ(updates[0].properties.count("zpv_0x850E000B"), 1u);
  EXPECT_EQ(updates[0].properties.at("zpv_0x850E000B"), "1");
}


// An agreed Outlook-only change is saved once: the next save of another change neither asks
// again nor sends the agreed value a second time.
TEST_F(MailConversionTest, AnAgreedOutlookOnlyChangeIsNotAskedOrSentAgainOnTheNextSave) {
  std::string handle;
  Ref<IMessage> stored;
  ComposeAndSave(stored, &handle);
  ASSERT_NE(stored.p, nullptr);
  vnclient::sim::ClearStoreRecords();

  responder_->AnswerNextBox(IDYES);
  ASSERT_EQ(SetFlag(stored.p, true), S_OK);
  ASSERT_EQ(responder_->Boxes().size(), 1u);
  ASSERT_EQ(UpdatesOf(handle).size(), 1u);

  SPropValue sensitivity{};
  sensitivity.ulPropTag = PR_SENSITIVITY;
  sensitivity.Value.l = 2;  // private
  ASSERT_EQ(stored->SetProps(1, &sensitivity, nullptr), S_OK);
  EXPECT_EQ(stored->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(responder_->Boxes().size(), 1u);
  EXPECT_EQ(UpdatesOf(handle).size(), 1u);
}

}  // namespace
