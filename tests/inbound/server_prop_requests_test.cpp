// The content loader's PROPFIND of one mail: what the request carries, the server's status
// answers as notices at the drive window, replies the real server writes with "]]>" left in
// their sections (repaired, or fetched one by one), and a failed propstat first.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "platform/testing/foreign_window.h"
#include "platform/win32/kernel/utf.h"
#include "support/drive_ui_notice.h"
#include "support/narrow_strings.h"
#include "tests/messages/server_message_fixture.h"
#include "vnclient/simulation.h"

namespace vntest {
namespace {

namespace sim = vnclient::sim;

constexpr const char16_t* kPlainBody = u"Keep a]]>b and <![CDATA[x]]> as written: Grüße €";
constexpr const char16_t* kHtmlBody =
    u"<html><body><p>Keep <code>a]]>b</code> and <![CDATA[x]]> as written: Grüße €</p></body></html>";
constexpr const char16_t* kTopic = u"Topic ]]> beyond repair";
constexpr ULONG kTopicTag = PROP_TAG(PT_UNICODE, 0x0070);
constexpr const char16_t* kNoticeLead =
    u"Object property data could not be retrieved from Vantorial due to a network or processing error. Outlook may "
    u"not display the item correctly.\n\n";

class ServerPropRequestsTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    sim::ClearFailures();
    sim::PlanReplyForm(sim::ReplyForm::kModel);
    mail_.p = LoadMessage(ServerFolder(u"Collection-880"), u"MailMessage-881");
    ASSERT_NE(mail_.p, nullptr);
    sim::ClearRecordedRequests();
  }
  void TearDown() override {
    sim::ClearFailures();
    sim::PlanReplyForm(sim::ReplyForm::kModel);
    mail_.Reset();
    ServerMessageTest::TearDown();
  }
  MessageContentLoader& Loader() { return mail_.p->ItemData().Loader(); }
  // Queues the plain body under its server name, the HTML body under "body" and the topic.
  void QueueBodies() {
    Loader().RequestTag(PR_BODY_W);
    Loader().RequestNamed(PR_HTML, u"body", kFetchKindHtmlBody, kFetchKindHtmlBody);
    Loader().RequestTag(kTopicTag);
  }
  std::u16string LoadedText(ULONG tag) {
    const SPropValue* value = Loader().FindLoaded(tag);
    if (!value) return u"<none>";
    if (PROP_TYPE(tag) == PT_BINARY)
      return std::u16string(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    return value->Value.lpszW;
  }
  // The plain server mail 883, its requests not yet recorded.
  bool OpenPlainMail(Held<VNMAPIMessage>& mail) {
    mail.p = LoadMessage(ServerFolder(u"Collection-880"), u"MailMessage-883");
    sim::ClearRecordedRequests();
    return mail.p != nullptr;
  }
  // The HTML as its bytes arrive: the text in the system code page, one unit a byte.
  static std::u16string AnsiBytes(const char16_t* text) {
    AString ansi;
    EXPECT_TRUE(ansi.AssignWide(text));
    std::u16string units;
    for (const char* at = ansi.GetTextOrEmpty(); *at; ++at) units += static_cast<unsigned char>(*at);
    return units;
  }
  // The HTML of a mail whose content type names UTF-8: its UTF-8 bytes, one unit a byte
  // (before, the system code page lost the euro sign and garbled the umlauts in Outlook).
  static std::u16string Utf8Bytes(const char16_t* text) {
    std::u16string units;
    for (const char byte : vnp::Utf16ToUtf8(text)) units += static_cast<unsigned char>(byte);
    return units;
  }
  static std::vector<std::u16string> Notices(const vnp::testing::ForeignWindow& drive) {
    std::vector<std::u16string> notices;
    for (const vnp::testing::ReceivedMessage& received : drive.Received()) {
      if (received.message != WM_COPYDATA || received.copyData.size() <= kStatusNoticeLeadBytes) continue;
      std::u16string units((received.copyData.size() - kStatusNoticeLeadBytes) / 2, u'\0');
      std::memcpy(units.data(), received.copyData.data() + kStatusNoticeLeadBytes, units.size() * 2);
      const size_t text = units.find(u'\0');
      if (text == std::u16string::npos) continue;
      notices.emplace_back(units.c_str() + text + 1);
    }
    return notices;
  }

  Held<VNMAPIMessage> mail_;
};

// One request for every queued value: the item's PROPFIND with depth 0 and the names.
TEST_F(ServerPropRequestsTest, OneRequestAsksForEveryQueuedName) {
  QueueBodies();
  bool httpFailure = true;
  ASSERT_EQ(Loader().LoadProps(&httpFailure), S_OK);
  EXPECT_FALSE(httpFailure);
  EXPECT_FALSE(Loader().HasPending());
  const auto recorded = sim::RecordedRequests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "PROPFIND/MailMessage-881");
  ASSERT_EQ(recorded[0].headers.size(), 1u);
  EXPECT_EQ(recorded[0].headers[0].name, "Depth");
  EXPECT_EQ(recorded[0].headers[0].type, VT_I4);
  EXPECT_EQ(recorded[0].headers[0].text, "0");
  EXPECT_EQ(recorded[0].bodyNames, (std::vector<std::string>{"zpv_0x1000001F", "body", "zpv_0x0070001F"}));
  EXPECT_EQ(LoadedText(PR_BODY_W), kPlainBody);
  EXPECT_EQ(LoadedText(PR_HTML), Utf8Bytes(kHtmlBody));
  EXPECT_EQ(LoadedText(kTopicTag), kTopic);
}

// A list of texts comes as the element's children, in both widths.
TEST_F(ServerPropRequestsTest, ListsLoadFromTheElementsChildren) {
  constexpr ULONG kListWide = PROP_TAG(PT_MV_UNICODE, 0x6816);
  constexpr ULONG kListNarrow = PROP_TAG(PT_MV_STRING8, 0x6816);
  for (const ULONG tag : {kListWide, kListNarrow}) {
    Loader().Reset();
    Loader().RequestNamed(tag, u"zpv_0x6816101F", 0);
    bool httpFailure = false;
    ASSERT_EQ(Loader().LoadProps(&httpFailure), S_OK);
    const SPropValue* list = Loader().FindLoaded(tag);
    ASSERT_NE(list, nullptr) << std::hex << tag;
    if (tag == kListWide) {
      ASSERT_EQ(list->Value.MVszW.cValues, 2u);
      EXPECT_EQ(std::u16string(list->Value.MVszW.lppszW[0]), u"Grüße");
      EXPECT_EQ(std::u16string(list->Value.MVszW.lppszW[1]), u"東京");
    } else {
      ASSERT_EQ(list->Value.MVszA.cValues, 2u);
      std::u16string first;
      for (const char* at = list->Value.MVszA.lppszA[0]; *at; ++at) first += static_cast<unsigned char>(*at);
      EXPECT_EQ(first, AnsiBytes(u"Grüße"));
    }
  }
}

// A display list asked in Unicode loads its 8-bit form beside it: the 8-bit reader that
// follows is answered without a second request. Asked in 8 bits alone, it loads once.
TEST_F(ServerPropRequestsTest, DisplayListsLoadInBothWidths) {
  struct Case {
    const char16_t* name;
    ULONG asked;
    ULONG other;
    bool otherLoaded;
    const char16_t* text;
  } cases[] = {
      {u"to", PR_DISPLAY_TO_W, PR_DISPLAY_TO_A, true, u"Jonas Berg"},
      {u"cc", PR_DISPLAY_CC_W, PR_DISPLAY_CC_A, true, u"Marta Nuñez-Østergaard"},
      {u"to", PR_DISPLAY_TO_A, PR_DISPLAY_TO_W, false, u"Jonas Berg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.asked);
    Loader().Reset();
    sim::ClearRecordedRequests();
    Loader().RequestNamed(c.asked, c.name, 0, kRecordOptionRecipients);
    bool httpFailure = true;
    ASSERT_EQ(Loader().LoadProps(&httpFailure), S_OK);
    EXPECT_EQ(sim::RecordedRequests().size(), 1u);
    const std::u16string wide = LoadedText(PROP_TAG(PT_UNICODE, PROP_ID(c.asked)));
    const SPropValue* narrow = Loader().FindLoaded(PROP_TAG(PT_STRING8, PROP_ID(c.asked)));
    if (PROP_TYPE(c.asked) == PT_UNICODE || c.otherLoaded) {
      EXPECT_EQ(wide, c.text);
    }
    if (PROP_TYPE(c.asked) == PT_STRING8 || c.otherLoaded) {
      ASSERT_NE(narrow, nullptr);
      std::u16string units;
      for (const char* at = narrow->Value.lpszA; *at; ++at) units += static_cast<unsigned char>(*at);
      EXPECT_EQ(units, AnsiBytes(c.text));
    }
    EXPECT_EQ(Loader().FindLoaded(c.other) != nullptr, c.otherLoaded);
  }
}

// The reply forms of a real server: each loads the same values. A "]]>" left in the escape
// names' sections is repaired in the one reply; one left in another value's section makes the
// escape names come one by one and the rest again; a failed propstat first no longer hides
// the values (mended).
TEST_F(ServerPropRequestsTest, RealServerRepliesLoadTheSameValues) {
  struct Case {
    const char* shown;
    sim::ReplyForm form;
    int times;
    bool topic;  // the topic, whose "]]>" no repair places, is asked for
    std::vector<std::vector<std::string>> requests;
  } cases[] = {
      {"repaired in place", sim::ReplyForm::kUnsplitCdata, 1, false, {{"zpv_0x1000001F", "body"}}},
      {"one by one", sim::ReplyForm::kUnsplitCdata, 3, true,
       {{"zpv_0x1000001F", "body", "zpv_0x0070001F"}, {"body"}, {"zpv_0x1000001F"}, {"zpv_0x0070001F"}}},
      {"failed propstat first", sim::ReplyForm::kFailedPropstatFirst, 1, false, {{"zpv_0x1000001F", "body"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Loader().Reset();
    sim::ClearRecordedRequests();
    Loader().RequestTag(PR_BODY_W);
    Loader().RequestNamed(PR_HTML, u"body", kFetchKindHtmlBody, kFetchKindHtmlBody);
    if (c.topic) Loader().RequestTag(kTopicTag);
    sim::PlanReplyForm(c.form, c.times);
    bool httpFailure = false;
    ASSERT_EQ(Loader().LoadProps(&httpFailure), S_OK);
    std::vector<std::vector<std::string>> asked;
    for (const auto& request : sim::RecordedRequests()) asked.push_back(request.bodyNames);
    EXPECT_EQ(asked, c.requests);
    EXPECT_EQ(LoadedText(PR_BODY_W), kPlainBody);
    EXPECT_EQ(LoadedText(PR_HTML), Utf8Bytes(kHtmlBody));
    EXPECT_EQ(LoadedText(kTopicTag), c.topic ? kTopic : u"<none>");
  }
  // Nothing of the escape names asked for and the reply still no XML: nothing to fetch.
  Loader().Reset();
  Loader().RequestTag(kTopicTag);
  sim::PlanReplyForm(sim::ReplyForm::kUnsplitCdata, 1);
  bool httpFailure = false;
  EXPECT_EQ(Loader().LoadProps(&httpFailure), E_UNEXPECTED);
  EXPECT_EQ(Loader().FindLoaded(kTopicTag), nullptr);
}

// A mail opened for reading asks in its one request for what the reader shows next (the
// size, both body forms); what the server's reply lacked is not asked again, in either
// string width, until the message is refreshed (before, every read asked again).
TEST_F(ServerPropRequestsTest, TheReadingSetComesInOneRequestAndLackingValuesAreAskedOnce) {
  Held<VNMAPIMessage> plain;
  ASSERT_TRUE(OpenPlainMail(plain));
  MessageContentLoader& loader = plain.p->ItemData().Loader();
  loader.RequestNamed(PR_DISPLAY_CC_W, u"cc", 0, kRecordOptionRecipients);
  loader.RequestReadingSet();
  bool httpFailure = false;
  ASSERT_EQ(loader.LoadProps(&httpFailure), S_OK);
  ASSERT_EQ(sim::RecordedRequests().size(), 1u);
  const std::vector<std::string> names = sim::RecordedRequests()[0].bodyNames;
  for (const char* name : {"cc", "size", "body"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  const SPropValue* body = loader.FindLoaded(PR_BODY_W);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::u16string(body->Value.lpszW), u"Plain words");
  EXPECT_NE(loader.FindLoaded(PR_HTML), nullptr);
  EXPECT_EQ(loader.FindLoaded(PR_DISPLAY_CC_W), nullptr);

  loader.RequestNamed(PR_DISPLAY_CC_A, u"cc", 0, kRecordOptionRecipients);
  EXPECT_EQ(loader.LoadProps(&httpFailure), 1);
  EXPECT_EQ(sim::RecordedRequests().size(), 1u);

  loader.Reset();
  loader.RequestNamed(PR_DISPLAY_CC_W, u"cc", 0, kRecordOptionRecipients);
  EXPECT_EQ(loader.LoadProps(&httpFailure), S_OK);
  EXPECT_EQ(sim::RecordedRequests().size(), 2u);
}

// A name the reply held is asked again though the value asked of it did not convert: the
// body form asked next is made from it (before, the name counted as lacking and the later
// request was dropped, so the body was never loaded).
TEST_F(ServerPropRequestsTest, ANameTheReplyHeldIsAskedAgainForAnotherForm) {
  Held<VNMAPIMessage> plain;
  ASSERT_TRUE(OpenPlainMail(plain));
  MessageContentLoader& loader = plain.p->ItemData().Loader();
  constexpr ULONG kNumberOfBody = PROP_TAG(PT_LONG, 0x6710);
  loader.RequestNamed(kNumberOfBody, u"body", 0, kRecordOptionPlain);
  bool httpFailure = false;
  ASSERT_EQ(loader.LoadProps(&httpFailure), S_OK);
  EXPECT_EQ(loader.FindLoaded(kNumberOfBody), nullptr);

  loader.RequestNamed(PR_BODY_W, u"body", 0, kFetchKindPlainBody);
  ASSERT_EQ(loader.LoadProps(&httpFailure), S_OK);
  EXPECT_EQ(sim::RecordedRequests().size(), 2u);
  const SPropValue* body = loader.FindLoaded(PR_BODY_W);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::u16string(body->Value.lpszW), u"Plain words");
}

// A status instead of a reply: its notice at the drive window names the item, the load
// fails, only -400 marks the message, and nothing is loaded.
TEST_F(ServerPropRequestsTest, StatusAnswersAreShownAtTheDriveWindow) {
  struct Case {
    const char* shown;
    std::function<void()> plan;
    std::u16string notice;
    bool httpFailure;
  } cases[] = {
      {"processing error", [] { sim::InjectFailure(sim::Operation::kRequest, sim::Failure::Http(500)); },
       u"Error: Vantorial server processing error (code -400)\nItem: Markers in the body", true},
      {"broken connection", [] { sim::InjectFailure(sim::Operation::kRequest, sim::Failure::Status(-300)); },
       u"Error: Network connection is broken (code -300)\nItem: Markers in the body", false},
      {"other status", [] { sim::InjectFailure(sim::Operation::kRequest, sim::Failure::Status(-201)); },
       u"Error Code: -201\nItem: Markers in the body", false},
      {"neither status nor reply", [] { sim::PlanReplyForm(sim::ReplyForm::kNoResult, 1); },
       u"Error Code: -501\nItem: Markers in the body", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    vnp::testing::ForeignWindow drive(kDriveUiWindowClass, u"Vantorial Drive");
    QueueBodies();
    c.plan();
    bool httpFailure = !c.httpFailure;
    EXPECT_EQ(Loader().LoadProps(&httpFailure), E_FAIL);
    EXPECT_EQ(httpFailure, c.httpFailure);
    EXPECT_FALSE(Loader().HasPending());
    EXPECT_EQ(Loader().FindLoaded(PR_BODY_W), nullptr);
    ASSERT_TRUE(drive.WaitForMessages(1, 5000));
    EXPECT_EQ(Notices(drive), std::vector<std::u16string>{kNoticeLead + c.notice});
    sim::ClearFailures();
  }
}

}  // namespace
}  // namespace vntest
