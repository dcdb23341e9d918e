// Replies to discussion topics: which message classes record a "TopicUpdate" event, and how
// a topic's change notice is turned into one for the board the reply was posted in.
#include <gtest/gtest.h>

#include <string>

#include "state/ui_events.h"
#include "store/topic_updates.h"
#include "support/narrow_strings.h"
#include "support/ole_holders.h"
#include "tests/state/ui_event_fixture.h"

namespace {

class TopicUpdatesTest : public vntest::UIEventFixture {
 protected:  static std::u16string ParentOf(IItemObj* item) {
    OwnedBstr parent;
    item->GetParentHandle(parent.Out());
    return parent.Text();
  }
  // A new enumerator loads the events at each call, so the count follows what was stored or taken
  // since the last one.
  static size_t StoredEvents() {
    EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
    events.LoadAll();
    return events.Events().size();
  }
  // Resolves a notice's handle: the answer, and the text as the drain then uses it.
  static std::pair<HRESULT, std::string> Resolve(const char* handle) {
    // The text goes in as the topic's handle and comes out as the board's when an event matches;
    // with the other answers tested here it comes out unchanged.
    AString text;
    text.Assign(handle);
    const HRESULT hr = ResolveTopicUpdateContainer(text);
    return {hr, text.GetTextOrEmpty()};
  }
  // The item is released once the event is recorded, so the tests that resolve it later rely on
  // the stored event alone. A failed ASSERT leaves this helper but not the calling test.
  static void Record(const char* messageClass, const WCHAR* board) {
    IItemObj* item = NewItem();
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(RecordTopicUpdateEvent(messageClass, item, board), S_OK);
    item->Release();
  }
};

TEST_F(TopicUpdatesTest, OnlyAReplyWhoseClassEndsInATopicHandleIsRecorded) {
  struct Case {
    const char* messageClass;
    HRESULT answer;
    const char16_t* parent;  // the item's parent handle afterwards
  };
  // The answer 1 means the class ends in no handle at all, E_INVALIDARG that it has no dot, and
  // E_UNEXPECTED that something like a handle is there but is not a valid topic. 012 is refused
  // for its leading zero, and 99999999999 is above the 32-bit limit of 4294967295.
  const Case cases[] = {
      {"IPM.Post.Bulletin-12", S_OK, u"Bulletin-12"},
      {"IPM.Post", 1, u""},
      {"IPM.Post.VNDiscussion", 1, u""},
      {"IPMPost", E_INVALIDARG, u""},
      {"IPM.Post.Bulletin-0", E_UNEXPECTED, u""},
      {"IPM.Post.Bulletin-", E_UNEXPECTED, u""},
      {"IPM.Post.Bulletin-012", E_UNEXPECTED, u""},
      {"IPM.Post.Bulletin-99999999999", E_UNEXPECTED, u""},
      {"IPM.Post.Bulletin-12/../Server-1", E_UNEXPECTED, u""},
      {"IPM.Post.Bulletin-12 OR 1", E_UNEXPECTED, u""},
      {"IPM.Post.NoSuchClass-5", E_UNEXPECTED, u""},
      {"IPM.Post.-5", E_UNEXPECTED, u""},
  };
  // Grows on S_OK alone, so the check in each round also proves that a refused class stored
  // nothing: it stays at 1 after the first case.
  size_t recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageClass);
    // A new item for each case, so a parent handle set by an earlier one cannot pass for this
    // one's.
    IItemObj* item = NewItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(RecordTopicUpdateEvent(c.messageClass, item, u"BulletinBoard-4"), c.answer);
    EXPECT_EQ(ParentOf(item), c.parent);
    if (c.answer == S_OK) ++recorded;
    EXPECT_EQ(StoredEvents(), recorded);
    item->Release();
  }
  EnumPersistOutlookUIEvent events(kTopicUpdateEvent);
  ASSERT_NE(events.LoadAll(), nullptr);
  EXPECT_EQ(events.Events()[0]->GetParentHandle(), u"Bulletin-12");
  EXPECT_EQ(events.Events()[0]->GetContainerHandle(), u"BulletinBoard-4");
}

// With nothing stored, a valid topic handle gives E_NOTIMPL. The event is recorded before the loop
// so that 1 there means the handle was not looked up, rather than that no event existed. As an
// HRESULT, 1 passes SUCCEEDED, so that macro cannot tell it from a match.
TEST_F(TopicUpdatesTest, OnlyBulletinHandlesWithAnIdAreLookedUp) {
  EXPECT_EQ(Resolve("Bulletin-12"), std::make_pair(E_NOTIMPL, std::string("Bulletin-12")));
  Record("IPM.Post.Bulletin-12", u"BulletinBoard-4");
  for (const char* other : {"BulletinBoard-6", "Bulletin-0", "Collection-12", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Resolve(other), std::make_pair(HRESULT{1}, std::string(other)));
  }
  EXPECT_EQ(StoredEvents(), 1u);
}

// A match uses up its event: of three, two remain after the first call and one after the second.
// Then Bulletin-12 gives E_FAIL, since the event of Bulletin-30 is still stored; once that is
// taken too, the answer turns to E_NOTIMPL.
TEST_F(TopicUpdatesTest, ANoticeTakesTheFirstMatchingEventAndLeavesTheSecondForTheNext) {
  Record("IPM.Post.Bulletin-12", u"BulletinBoard-4");
  Record("IPM.Post.Bulletin-30", u"BulletinBoard-9");
  Record("IPM.Post.Bulletin-12", u"BulletinBoard-5");
  EXPECT_EQ(Resolve("Bulletin-12"), std::make_pair(S_OK, std::string("BulletinBoard-4")));
  EXPECT_EQ(StoredEvents(), 2u);
  EXPECT_EQ(Resolve("Bulletin-12"), std::make_pair(S_OK, std::string("BulletinBoard-5")));
  EXPECT_EQ(Resolve("Bulletin-12"), std::make_pair(E_FAIL, std::string("Bulletin-12")));
  EXPECT_EQ(Resolve("Bulletin-30"), std::make_pair(S_OK, std::string("BulletinBoard-9")));
  EXPECT_EQ(Resolve("Bulletin-30"), std::make_pair(E_NOTIMPL, std::string("Bulletin-30")));
}

// The event is appended by hand because its upper-case parent handle has to be set directly on the
// item. E_FAIL shows that the stored event was looked at, and the count of 1 that it was not used
// up.
TEST_F(TopicUpdatesTest, AParentHandleDifferingInLetterCaseFindsNoMatch) {
  IItemObj* item = NewItem();
  ASSERT_NE(item, nullptr);
  OwnedBstr parent(u"BULLETIN-12");
  item->SetParentHandle(parent.Get());
  PersistOutlookUIEvent event(kTopicUpdateEvent, item, u"BulletinBoard-4");
  ASSERT_EQ(event.Append(), S_OK);
  item->Release();
  EXPECT_EQ(Resolve("Bulletin-12"), std::make_pair(E_FAIL, std::string("Bulletin-12")));
  EXPECT_EQ(StoredEvents(), 1u);
}

}  // namespace
