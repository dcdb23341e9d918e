// Posts saved into a bulletin board: the keywords as the bulletin's "OutlookPropContact", a
// post with attachments refused (a bulletin carries none), and the reply of a topic linked
// only when it belongs to the topic's conversation.
#include "tests/upload/conversion_only_fixture.h"
#include "state/ui_events.h"
#include "storekit/properties/fixed_named_props.h"

#include <string>
#include <vector>

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kBoard = u"BulletinBoard-603";

class DiscussionPostTest : public ConversionOnlyTest {
 protected:
  static void SetKeywords(IMessage* message, std::vector<char16_t*> words) {
    SPropValue value{};
    value.ulPropTag = KeywordsPropTag();
    value.Value.MVszW.cValues = static_cast<ULONG>(words.size());
    value.Value.MVszW.lppszW = words.data();
    ASSERT_EQ(message->SetProps(1, &value, nullptr), S_OK);
  }
};

TEST_F(DiscussionPostTest, KeywordsReachTheBulletinJoinedInTheirOrder) {
  struct Case {
    std::vector<std::u16string> words;
    const char16_t* joined;
  } cases[] = {
      {{u"a", u"b"}, u"a; b"},
      {{u"budget", u"2025", u"plans"}, u"budget; 2025; plans"},
      {{u"alone"}, u"alone"},
  };
  for (Case& c : cases) {
    MessageRef post{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"Keywords", u"About the keywords.")};
    std::vector<char16_t*> words;
    for (std::u16string& word : c.words) words.push_back(word.data());
    SetKeywords(post.p, words);
    ASSERT_EQ(static_cast<IMessage*>(post.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK) << AnsiOfWide(c.joined);
    EXPECT_EQ(ItemText(post.p, u"OutlookPropContact"), c.joined);
  }
  // A post without keywords gets none.
  MessageRef plain{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"Plain", u"No keywords.")};
  ASSERT_EQ(static_cast<IMessage*>(plain.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(ItemText(plain.p, u"OutlookPropContact"), u"<absent>");
}

TEST_F(DiscussionPostTest, RecipientsReachTheBulletinAsTaggedText) {
  MessageRef post{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"For two", u"Read this.")};
  AddRecipients(post.p, {{MAPI_TO, u"Bob Reader"}, {MAPI_CC, u"Eve Copied"}});
  ASSERT_EQ(static_cast<IMessage*>(post.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::u16string members = ItemText(post.p, u"zpv_0x0E12001F");
  EXPECT_NE(members.find(u"Bob Reader"), std::u16string::npos) << AnsiOfWide(members);
  EXPECT_NE(members.find(u"Eve Copied"), std::u16string::npos) << AnsiOfWide(members);
  // Without recipients there is no list.
  MessageRef alone{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"For all", u"Read this.")};
  ASSERT_EQ(static_cast<IMessage*>(alone.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(ItemText(alone.p, u"zpv_0x0E12001F"), u"<absent>");
}

TEST_F(DiscussionPostTest, APostWithAnAttachmentIsRefused) {
  MessageRef post{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"With a file", u"See the file.")};
  ULONG number = 0;
  LPATTACH attach = nullptr;
  ASSERT_EQ(static_cast<IMessage*>(post.p)->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  SPropValue values[2]{};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_BY_VALUE;
  BYTE data[] = {'d', 'a', 't', 'a'};
  values[1].ulPropTag = PR_ATTACH_DATA_BIN;
  values[1].Value.bin = {sizeof data, data};
  ASSERT_EQ(attach->SetProps(2, values, nullptr), S_OK);
  ASSERT_EQ(attach->SaveChanges(0), S_OK);
  attach->Release();
  EXPECT_EQ(static_cast<IMessage*>(post.p)->SaveChanges(KEEP_OPEN_READWRITE), E_FAIL);
  EXPECT_TRUE(Stores().empty());
  // Without the attachment the same post goes up.
  ASSERT_EQ(static_cast<IMessage*>(post.p)->DeleteAttach(number, 0, nullptr, 0), S_OK);
  EXPECT_EQ(static_cast<IMessage*>(post.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
}

TEST_F(DiscussionPostTest, AReplyWhoseClassNamesItsTopicLeavesOneTopicUpdateEventForItsBoard) {
  auto stored = [] {
    EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
    events.LoadAll();
    std::vector<std::pair<std::u16string, std::u16string>> found;
    for (const auto& event : events.Events()) found.emplace_back(event->GetParentHandle(), event->GetContainerHandle());
    return found;
  };
  const auto before = stored();
  for (const char16_t* plainClass : {u"IPM.Post", u"IPM.Post.VNDiscussion"}) {
    MessageRef post{NewMessage(ServerFolder(kBoard), plainClass, u"Plain", u"Nothing to record.")};
    ASSERT_EQ(static_cast<IMessage*>(post.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }
  EXPECT_EQ(stored(), before);
  MessageRef reply{NewMessage(ServerFolder(kBoard), u"IPM.Post.Bulletin-604", u"RE: Office closed", u"Noted.")};
  ASSERT_EQ(static_cast<IMessage*>(reply.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  auto expected = before;
  expected.emplace_back(u"Bulletin-604", kBoard);
  EXPECT_EQ(stored(), expected);
  IItemObj* item = reply->ItemData().Uploader() ? reply->ItemData().Uploader()->GetServerItem() : nullptr;
  ASSERT_NE(item, nullptr);
  OwnedBstr parent;
  item->GetParentHandle(parent.Out());
  EXPECT_EQ(parent.Text(), u"Bulletin-604");
}

// The conversation of a topic as Outlook writes it: the topic, and an index a reply continues
// with five more bytes.
void SetConversation(IMessage* message, const char16_t* topic, std::string index) {
  SPropValue values[2]{};
  values[0].ulPropTag = PR_CONVERSATION_TOPIC_W;
  values[0].Value.lpszW = const_cast<char16_t*>(topic);
  values[1].ulPropTag = PR_CONVERSATION_INDEX;
  values[1].Value.bin = {static_cast<ULONG>(index.size()), reinterpret_cast<BYTE*>(index.data())};
  ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
}

TEST_F(DiscussionPostTest, ATopicsReplyIsTheOpenUnsavedPostOfItsConversationNeverAnUnrelatedDraft) {
  const std::string topicIndex(22, '\x11');
  const std::string replyIndex = topicIndex + std::string(5, '\x22');
  MessageRef topic{LoadMessage(ServerFolder(kBoard), u"Bulletin-604")};
  MessageUploader* uploader = UploaderOf(topic.p);
  ASSERT_NE(uploader, nullptr);
  // The topic's properties as its save reads them (a stored bulletin refuses these writes);
  // the holder is open and unsaved too, but its index does not continue the topic's.
  MessageRef topicProps{NewMessage(ServerFolder(kBoard), u"IPM.Post.VNDiscussion", u"Office closed on Friday")};
  SetConversation(topicProps.p, u"Office closed on Friday", topicIndex);
  // Opened before the reply: unsaved, but of no conversation, or of another one, or a copy of
  // the topic's index (no continuation), or the topic's conversation under another topic.
  MessageRef draft{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Draft")};
  MessageRef other{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"Other")};
  SetConversation(other.p, u"Other subject", std::string(22, '\x33') + "xxxxx");
  MessageRef copy{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"Copy")};
  SetConversation(copy.p, u"Office closed on Friday", topicIndex);
  MessageRef renamed{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"Renamed")};
  SetConversation(renamed.p, u"Office closed", replyIndex);
  EXPECT_EQ(uploader->FindOpenReply(topicProps.p), nullptr);
  MessageRef reply{NewMessage(ServerFolder(kBoard), u"IPM.Post", u"RE: Office closed on Friday")};
  SetConversation(reply.p, u"Office closed on Friday", replyIndex);
  VNMAPIMessage* found = uploader->FindOpenReply(topicProps.p);
  EXPECT_EQ(found, reply.p);
  if (found) found->Release();
  // Once saved, the reply is no longer the one a later save of the topic links.
  ASSERT_EQ(static_cast<IMessage*>(reply.p)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  found = uploader->FindOpenReply(topicProps.p);
  EXPECT_EQ(found, nullptr);
  if (found) found->Release();
}

}  // namespace
}  // namespace vntest
