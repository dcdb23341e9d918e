// Mails the server stores, opened through the store and copied whole: a mail item
// ("Aurora: requirements ready for review") whose sender and bodies the content loader reads
// from the server's texts, and a mail kept as a document ("RE: Window cleaning offer", an
// Outlook message file). Values a text cannot give answer as missing, never as a failure, so
// that the message's own CopyTo fills a .msg file whole.
#include "mail_members_fixture.h"

#include "outlook/object_model/msg_save_as.h"

namespace {

using namespace mailmembers;

constexpr const char16_t* kAurora = u"Aurora: requirements ready for review";
constexpr const char16_t* kStoredMailDocument = u"RE: Window cleaning offer";

using StoredMailCopyTest = MailMembersTest;

// The tags that answered E_FAIL (the sender's search keys from "Name <address>", the HTML
// body from the server's text), read in one GetProps as CopyTo reads them.
TEST_F(StoredMailCopyTest, AMailsSenderKeysAndHtmlBodyComeFromTheServersTexts) {
  Ref<IMessage> message;
  OpenRow(kMailArchive, kAurora, message);
  SizedSPropTagArray(4, tags) = {4, {PR_SENDER_SEARCH_KEY, PR_SENT_REPRESENTING_SEARCH_KEY, PR_HTML, PR_ICON_INDEX}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  ASSERT_TRUE(hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) << std::hex << hr;
  ASSERT_EQ(count, 4u);
  const std::string key = WideBytes(u"SMTP:ANA.RUIZ@HALVIK.EXAMPLE");
  for (ULONG i = 0; i < 2; ++i) {
    ASSERT_EQ(values[i].ulPropTag, tags.aulPropTag[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(values[i].Value.bin.lpb), values[i].Value.bin.cb), key);
  }
  ASSERT_EQ(values[2].ulPropTag, PR_HTML);
  const std::string html(reinterpret_cast<const char*>(values[2].Value.bin.lpb), values[2].Value.bin.cb);
  EXPECT_EQ(html.rfind("Hi Jonas,", 0), 0u) << html;
  EXPECT_TRUE(values[3].ulPropTag == PR_ICON_INDEX || values[3].ulPropTag == CHANGE_PROP_TYPE(PR_ICON_INDEX, PT_ERROR));
  if (PROP_TYPE(values[3].ulPropTag) == PT_ERROR) {
    EXPECT_EQ(values[3].Value.err, MAPI_E_NOT_FOUND);
  }
  MAPIFreeBuffer(values);
}

TEST_F(StoredMailCopyTest, StoredMailsCopyThemselvesWholeIntoMessageFiles) {
  const struct {
    std::vector<std::u16string> folder;
    const char16_t* subject;
  } mails[] = {{kMailArchive, kAurora}, {kContracts, kStoredMailDocument}};
  for (const auto& mail : mails) {
    SCOPED_TRACE(Utf8(mail.subject));
    Ref<IMessage> message;
    OpenRow(mail.folder, mail.subject, message);
    vnoutlook::MsgSaveResult exported;
    ASSERT_EQ(vnoutlook::SaveAsMsgFile(message.p, scratch_(u"stored.msg"), &exported), S_OK);
    EXPECT_TRUE(exported.copiedWhole) << "the message's own CopyTo succeeds";
  }
}

}  // namespace
