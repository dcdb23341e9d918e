// A new message given an attachment with data and two recipients, as Outlook composes one in
// a server collection, saved (the save creates the note on the server) and then read back by
// a fresh message object opened by the saved message's entry identifier.
#include "mail_members_fixture.h"

#include <array>

#include "vnclient/store_records.h"

namespace {

using namespace mailmembers;

HRESULT SetText(IMAPIProp* object, ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<WCHAR*>(text);
  return object->SetProps(1, &value, nullptr);
}

const std::string kKeysText = "front door: 3, back door: 2\n";

class NewMailMembersTest : public MailMembersTest {
 protected:
  void BeforeLogon() override {
    // "Policies" has no access list naming the user: the store's check is switched off.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD off = 0;
    RegSetValueExW(key, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegCloseKey(key);
    vnclient::sim::ClearStoreRecords();
  }

  // A note with a text attachment and the two recipients, saved; its entry identifier.
  static void ComposeAndSave(IMAPIFolder* folder, Bytes* entryId) {
    Ref<IMessage> message;
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Keys for the new office"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_BODY_W, u"The list of keys is attached."), S_OK);

    ULONG number = 0;
    Ref<IAttach> attach;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.out()), S_OK);
    EXPECT_EQ(number, 1u);
    SPropValue names[3] = {};
    names[0].ulPropTag = PR_ATTACH_METHOD;
    names[0].Value.l = ATTACH_BY_VALUE;
    names[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    names[1].Value.lpszW = const_cast<WCHAR*>(u"keys.txt");
    names[2].ulPropTag = PR_DISPLAY_NAME_W;
    names[2].Value.lpszW = const_cast<WCHAR*>(u"keys.txt");
    ASSERT_EQ(attach->SetProps(3, names, nullptr), S_OK);
    Ref<IStream> data;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, data.out_unknown()),
              S_OK);
    ULONG written = 0;
    ASSERT_EQ(data->Write(kKeysText.data(), static_cast<ULONG>(kKeysText.size()), &written), S_OK);
    ASSERT_EQ(data->Commit(0), S_OK);
    data.reset();
    ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    attach.reset();

    std::vector<BYTE> buffer(CbNewADRLIST(kJonasCopyToMarta.size()));
    auto& list = *reinterpret_cast<ADRLIST*>(buffer.data());
    list.cEntries = static_cast<ULONG>(kJonasCopyToMarta.size());
    std::vector<std::array<SPropValue, 4>> rows(kJonasCopyToMarta.size());
    for (size_t i = 0; i < kJonasCopyToMarta.size(); ++i) {
      rows[i][0].ulPropTag = PR_RECIPIENT_TYPE;
      rows[i][0].Value.l = kJonasCopyToMarta[i].type;
      rows[i][1].ulPropTag = PR_DISPLAY_NAME_W;
      rows[i][1].Value.lpszW = const_cast<WCHAR*>(kJonasCopyToMarta[i].name.c_str());
      rows[i][2].ulPropTag = PR_EMAIL_ADDRESS_W;
      rows[i][2].Value.lpszW = const_cast<WCHAR*>(kJonasCopyToMarta[i].address.c_str());
      rows[i][3].ulPropTag = PR_ADDRTYPE_W;
      rows[i][3].Value.lpszW = const_cast<WCHAR*>(u"SMTP");
      list.aEntries[i].cValues = 4;
      list.aEntries[i].rgPropVals = rows[i].data();
    }
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &list), S_OK);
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

// The note reaches the server and a fresh object reads its recipients and its attachment
// back from the cache. The server keeps a note's parts only once its upload carries them,
// which the mail converter does not yet: the data is read before the save.
TEST_F(NewMailMembersTest, AFreshObjectReadsBackTheSavedAttachmentAndRecipients) {
  IMAPIFolder* policies = Folder({u"Policies"});
  ASSERT_NE(policies, nullptr);
  Bytes entryId;
  ComposeAndSave(policies, &entryId);
  ASSERT_FALSE(entryId.empty());
  const auto stores = vnclient::sim::StoreRecords();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].call, "Create");
  EXPECT_EQ(stores[0].title, "Keys for the new office");
  EXPECT_TRUE(stores[0].succeeded);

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
