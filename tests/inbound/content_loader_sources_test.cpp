// What the content loader asks a mail's server for: a stored RTF body instead of the
// server's texts (its bodies made from the RTF, the plain one left to the message), the
// item's own values under the names its tag list keeps them by, the mail's fields for the
// sender, the display lists and the size, and no request when the server can answer nothing.
#include <cstring>
#include <string>
#include <vector>

#include "inbound/body_properties.h"
#include "inbound/message_content_loader.h"
#include "tests/messages/server_message_fixture.h"
#include "vnclient/simulation.h"

namespace vntest {
namespace {

namespace sim = vnclient::sim;

constexpr const char* kRtfText = "Kept as RTF: the agenda for Monday";
constexpr ULONG kKeptNarrow = PROP_TAG(PT_STRING8, 0x8004);
constexpr ULONG kKeptWide = PROP_TAG(PT_UNICODE, 0x8004);
constexpr ULONG kTopicTag = PROP_TAG(PT_UNICODE, 0x0070);

class ContentLoaderSourcesTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    sim::ClearFailures();
    sim::PlanReplyForm(sim::ReplyForm::kModel);
  }
  void TearDown() override {
    mail_.Reset();
    ServerMessageTest::TearDown();
  }
  MessageContentLoader& Open(const char16_t* handle) {
    mail_.Reset();
    mail_.p = LoadMessage(ServerFolder(u"Collection-880"), handle);
    EXPECT_NE(mail_.p, nullptr);
    sim::ClearRecordedRequests();
    return mail_.p->ItemData().Loader();
  }
  static std::vector<std::vector<std::string>> Asked() {
    std::vector<std::vector<std::string>> asked;
    for (const auto& request : sim::RecordedRequests()) asked.push_back(request.bodyNames);
    return asked;
  }
  static std::u16string Text(const SPropValue* value) {
    if (!value) return u"<none>";
    if (PROP_TYPE(value->ulPropTag) == PT_UNICODE) return value->Value.lpszW;
    if (PROP_TYPE(value->ulPropTag) == PT_STRING8) return std::u16string(value->Value.lpszA, value->Value.lpszA + std::strlen(value->Value.lpszA));
    if (PROP_TYPE(value->ulPropTag) == PT_BINARY)
      return std::u16string(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    return u"<other>";
  }

  Held<VNMAPIMessage> mail_;
};

// A stored RTF body: one request for the RTF alone (never "body" or the plain body's value),
// the HTML made from it when asked for, the plain body left to the message when asked alone.
TEST_F(ContentLoaderSourcesTest, AStoredRtfBodyAnswersTheBodiesFromTheRtf) {
  struct Case {
    const char* shown;
    std::vector<ULONG> asked;
    bool html;      // the HTML made from the RTF is loaded
    bool deferred;  // the plain body is left to the message
  } cases[] = {
      {"plain body alone", {PR_BODY_W}, false, true},
      {"plain and HTML", {PR_BODY_W, PR_HTML}, true, false},
      {"RTF alone", {PR_RTF_COMPRESSED}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    MessageContentLoader& loader = Open(u"MailMessage-882");
    // As the message asks: the bodies under the mail's "body" field.
    for (ULONG tag : c.asked) loader.RequestNamed(tag, u"body", kFetchKindPlainBody);
    bool httpFailure = false;
    ASSERT_EQ(loader.LoadProps(&httpFailure), S_OK);
    EXPECT_EQ(Asked(), (std::vector<std::vector<std::string>>{{"zpv_0x10090102"}}));
    const SPropValue* rtf = loader.FindLoaded(PR_RTF_COMPRESSED);
    ASSERT_NE(rtf, nullptr);
    std::string decoded;
    ASSERT_EQ(ReadCompressedRtf(rtf->Value.bin.lpb, rtf->Value.bin.cb, &decoded), S_OK);
    EXPECT_NE(decoded.find(kRtfText), std::string::npos);
    EXPECT_EQ(loader.FindLoadedId(PR_BODY_W), nullptr);
    const std::u16string html = Text(loader.FindLoaded(PR_HTML));
    EXPECT_EQ(html.find(u"Kept as RTF: the agenda for Monday") != std::u16string::npos, c.html) << std::string(html.begin(), html.end());
    EXPECT_EQ(html.find(u"Not the stored body"), std::u16string::npos);
    EXPECT_EQ(loader.DeferredBody(), c.deferred);
  }
}

// The item's own values under the names it keeps them by, in the width asked for; the
// mail's fields for what it does not keep; nothing for a value neither answers.
TEST_F(ContentLoaderSourcesTest, AMailAsksForWhatItKeepsAndForItsOwnFields) {
  MessageContentLoader& loader = Open(u"MailMessage-882");
  const struct {
    ULONG tag;
    std::u16string text;
  } sender[] = {
      {PR_SENDER_NAME_W, u"Ana Ruiz"},
      {PR_SENDER_EMAIL_ADDRESS_A, u"ana.ruiz@halvik.example"},
      {PR_SENDER_ADDRTYPE_W, u"SMTP"},
      {PR_SENT_REPRESENTING_NAME_A, u"Ana Ruiz"},
      {PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, u"ana.ruiz@halvik.example"},
      {PR_SENT_REPRESENTING_ADDRTYPE_A, u"SMTP"},
  };
  loader.RequestTag(kKeptWide);
  for (const auto& value : sender) loader.RequestTag(value.tag);
  for (ULONG tag : {PR_SENDER_SEARCH_KEY, PR_DISPLAY_TO_W, PR_MESSAGE_SIZE, kTopicTag}) loader.RequestTag(tag);
  bool httpFailure = false;
  ASSERT_EQ(loader.LoadProps(&httpFailure), S_OK);
  EXPECT_EQ(Asked(), (std::vector<std::vector<std::string>>{{"zpv_0x8004001E", "from", "to", "size"}}));
  EXPECT_EQ(Text(loader.FindLoaded(kKeptWide)), u"Budget review");
  EXPECT_EQ(loader.FindLoaded(kKeptNarrow), nullptr);
  for (const auto& value : sender) EXPECT_EQ(Text(loader.FindLoaded(value.tag)), value.text) << std::hex << value.tag;
  const SPropValue* key = loader.FindLoaded(PR_SENDER_SEARCH_KEY);
  ASSERT_NE(key, nullptr);
  const std::u16string expectedKey = u"SMTP:ANA.RUIZ@HALVIK.EXAMPLE";
  ASSERT_EQ(key->Value.bin.cb, expectedKey.size() * sizeof(char16_t));
  EXPECT_EQ(std::memcmp(key->Value.bin.lpb, expectedKey.data(), key->Value.bin.cb), 0);
  EXPECT_EQ(Text(loader.FindLoaded(PR_DISPLAY_TO_W)), u"Jonas Berg; Marta Nuñez-Østergaard");
  // The server sizes an item by its file, which a mail has none of.
  const SPropValue* size = loader.FindLoaded(PR_MESSAGE_SIZE);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->Value.l, 0);
  EXPECT_EQ(loader.FindLoaded(kTopicTag), nullptr);
  EXPECT_FALSE(loader.HasPending());
}

// An item that keeps no value of its own, asked nothing by name: no request at all.
TEST_F(ContentLoaderSourcesTest, NothingToAnswerSendsNoRequest) {
  MessageContentLoader& bare = Open(u"MailMessage-883");
  bare.RequestTag(kTopicTag);
  bare.RequestTag(kKeptWide);
  bool httpFailure = false;
  EXPECT_EQ(bare.LoadProps(&httpFailure), 1);
  EXPECT_TRUE(sim::RecordedRequests().empty());
  EXPECT_FALSE(bare.HasPending());
  // An item that keeps values, asked only for one it does not keep: no request either.
  MessageContentLoader& keeping = Open(u"MailMessage-882");
  keeping.RequestTag(kTopicTag);
  EXPECT_EQ(keeping.LoadProps(&httpFailure), 1);
  EXPECT_TRUE(sim::RecordedRequests().empty());
  // Asked by name, the mail's own field still comes.
  MessageContentLoader& loader = Open(u"MailMessage-883");
  loader.RequestNamed(PR_BODY_W, u"body", kFetchKindPlainBody);
  EXPECT_EQ(loader.LoadProps(&httpFailure), S_OK);
  EXPECT_NE(loader.FindLoaded(PR_BODY_W), nullptr);
  EXPECT_EQ(Asked(), (std::vector<std::vector<std::string>>{{"body"}}));
}

}  // namespace
}  // namespace vntest
