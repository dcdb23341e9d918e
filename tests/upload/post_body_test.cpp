// The body of a post or an appointment as its server item's body text: HTML as it was written
// (not the plain alternative), a plain text kept as escaped preformatted text, RTF rendered as
// HTML, and no body at all leaving the item without one while the save goes on.
#include <algorithm>
#include <string>
#include <vector>

#include "server/creation_types.h"
#include "tests/upload/conversion_only_fixture.h"
#include "tests/upload/body_sources.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr ULONG kHtmlBinary = PROP_TAG(PT_BINARY, 0x1013);

struct Converted {
  const char* name;
  const char16_t* folder;
  const char16_t* messageClass;
  long classCode;
};

// The two converters whose bodies go through the post body path.
constexpr Converted kConverters[] = {
    {"post", u"BulletinBoard-603", u"IPM.Post", kTypeBulletin},
    {"appointment", u"Calendar-21", u"IPM.Appointment", kTypeEvent},
};

struct PostBodyCase {
  const char* name;
  const char16_t* plainBody;  // PR_BODY_W as the message is created with it (none: nullptr)
  std::vector<BodySource> sources;
  std::string contentType;    // "" when no body is stored
  std::string body;
};

class PostBodyTest : public CommitTest {
 protected:
  // Saves a new message of the converter's kind with the case's bodies: the created item.
  const vnclient::sim::StoreRecord* Save(const Converted& kind, const PostBodyCase& c) {
    vnclient::sim::ClearStoreRecords();
    MessageRef message{NewMessage(ServerFolder(kind.folder), kind.messageClass, u"Weekly review", c.plainBody)};
    EXPECT_EQ(WriteBodySources(static_cast<IMessage*>(message.p), c.sources), S_OK);
    EXPECT_EQ(static_cast<IMessage*>(message.p)->SaveChanges(0), S_OK);
    stores_ = Stores();
    for (const auto& record : stores_)
      if (record.call.rfind("Create", 0) == 0 && record.classCode == kind.classCode) return &record;
    return nullptr;
  }

  std::vector<vnclient::sim::StoreRecord> stores_;
};

TEST_F(PostBodyTest, ThePostsAndTheEventsBodyIsTheOneOutlookShowsAsHtml) {
  const PostBodyCase cases[] = {
      {"HTML with its plain alternative", u"Agenda & more", {{kHtmlBinary, "<p>Agenda &amp; <b>more</b></p>"}},
       "text/html; charset=UTF-8", "<p>Agenda &amp; <b>more</b></p>"},
      {"plain text with markup characters", u"a<b> & \"c\"", {}, "text/html; charset=UTF-8",
       "<SPAN STYLE=\"white-space:pre-wrap\">a&lt;b&gt; &amp; &quot;c&quot;</SPAN>"},
      // Rendered by the client's converter; the item keeps its own content type.
      {"RTF only", nullptr, {{PR_RTF_COMPRESSED, "{\\rtf1\\ansi Hello from RTF\\par}"}}, "",
       "<p>Hello from RTF</p>\n"},
      {"no body", nullptr, {}, "", ""},
  };
  for (const Converted& kind : kConverters) {
    for (const PostBodyCase& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      const vnclient::sim::StoreRecord* created = Save(kind, c);
      ASSERT_NE(created, nullptr);
      EXPECT_EQ(created->title, "Weekly review");
      EXPECT_EQ(created->contentType, c.contentType);
      EXPECT_EQ(created->body, c.body);
    }
  }
}

// A body written and then removed again leaves the item without one; the save does not fail
// for it.
TEST_F(PostBodyTest, ABodyWrittenAwayToNothingIsNoFailure) {
  for (const Converted& kind : kConverters) {
    SCOPED_TRACE(kind.name);
    vnclient::sim::ClearStoreRecords();
    MessageRef message{NewMessage(ServerFolder(kind.folder), kind.messageClass, u"Emptied", u"gone")};
    SizedSPropTagArray(1, body) = {1, {PR_BODY_W}};
    ASSERT_EQ(static_cast<IMessage*>(message.p)->DeleteProps(reinterpret_cast<LPSPropTagArray>(&body), nullptr), S_OK);
    ASSERT_EQ(static_cast<IMessage*>(message.p)->SaveChanges(0), S_OK);
    const auto stores = Stores();
    const auto created = std::find_if(stores.begin(), stores.end(), [&](const vnclient::sim::StoreRecord& record) {
      return record.call.rfind("Create", 0) == 0 && record.classCode == kind.classCode;
    });
    ASSERT_NE(created, stores.end());
    EXPECT_EQ(created->title, "Emptied");
    EXPECT_EQ(created->body, "");
  }
}

// Before its store call the message's size is that of the body text its item got: the
// characters of the preformatted text, not those of the plain body it came from.
using PostBodySizeTest = ConversionOnlyTest;

TEST_F(PostBodySizeTest, TheMessagesSizeIsTheStoredBodyTexts) {
  const std::u16string stored = u"<SPAN STYLE=\"white-space:pre-wrap\">abc</SPAN>";
  for (const Converted& kind : kConverters) {
    SCOPED_TRACE(kind.name);
    MessageRef message{NewMessage(ServerFolder(kind.folder), kind.messageClass, u"Sized", u"abc")};
    ASSERT_EQ(static_cast<IMessage*>(message.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(message->ItemData().GetContentLength(), static_cast<LONG>(stored.size()));
  }
}

}  // namespace
}  // namespace vntest
