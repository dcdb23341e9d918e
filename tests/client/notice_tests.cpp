// Change notices produced by model changes, queued per subscriber until acknowledged.
#include "model/change_notices.h"
#include "test_support.h"
#include "vnclient/notifications.h"

namespace vnclient::testing {
namespace {

// Each change of the model runs through the listener into the queues, so a test subscribes,
// changes the model and then reads what each subscriber has pending.
class Notices : public ::testing::Test {
 protected:
  // The samples are loaded before the listener is attached, so loading them queues nothing. The
  // listener reads url_ through this at each change, so url_ has to be set before the first one.
  void SetUp() override {
    LoadSamples(server_);
    url_ = server_.Info().url;
    server_.AddChangeListener([this](const model::ChangeEvent& change) {
      // One change can give several notices. They are posted in the order FromChange returns them,
      // and the removal test checks that order.
      for (const auto& notice : model::NoticeQueues::FromChange(change, url_)) queues_.Post(notice);
    });
  }
  model::ServerModel server_;
  model::NoticeQueues queues_;
  std::string url_;
};

constexpr uint32_t kAllKinds = 0x04030055;  // the mask the store asks with

TEST_F(Notices, UploadIsSeenByEachSubscriberUntilItAcknowledges) {
  queues_.Subscribe(0x10001);
  queues_.Subscribe(0x20002);
  model::ServerItem draft;
  draft.classCode = model::kClassDocument;
  draft.name = "Uploaded";
  const auto created = server_.Create(draft, 15);
  ASSERT_TRUE(created.ok());
  const std::string url = url_ + "Collection-15\\Document-" + std::to_string(created.id);
  // The class code sits in the top byte and the id in the 24 bits below it, so an id has to stay
  // under 2^24 to leave the class readable.
  const int32_t value = (model::kClassDocument << 24) | static_cast<int32_t>(created.id);
  for (uint32_t subscriber : {0x10001u, 0x20002u}) {
    const auto pending = queues_.Pending(subscriber, kAllKinds);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0], (model::ChangeNotice{kNoticeContainerChanged, kChangeAdded, value, url}));
  }
  EXPECT_TRUE(queues_.Acknowledge(0x10001, value, url));
  EXPECT_TRUE(queues_.Pending(0x10001, kAllKinds).empty());
  // Queues are separate: the acknowledgement by one subscriber leaves the notice with the other.
  EXPECT_EQ(queues_.Pending(0x20002, kAllKinds).size(), 1u);
  EXPECT_FALSE(queues_.Acknowledge(0x10001, value, url));
  // A subscriber that unsubscribed gets nothing more; one that never subscribed neither.
  queues_.Unsubscribe(0x20002);
  ASSERT_TRUE(server_.Lock(created.id, true).ok());
  // This also covers the upload notice that was still pending above: unsubscribing drops what was
  // never acknowledged.
  EXPECT_TRUE(queues_.Pending(0x20002, kAllKinds).empty());
  EXPECT_EQ(queues_.Pending(0x10001, kAllKinds).size(), 1u);
  // The lock notice is still queued. The narrower mask only filters it out of the answer.
  EXPECT_TRUE(queues_.Pending(0x10001, kMaskObjectRemoved).empty());
}

TEST_F(Notices, RemovedContainerIsAnnouncedThreeWays) {
  queues_.Subscribe(1);
  ASSERT_TRUE(server_.Remove(27).ok());  // Photos, below Project Bräunerhof
  const int32_t value = (model::kClassCollection << 24) | 27;
  const auto pending = queues_.Pending(1, kAllKinds);
  ASSERT_EQ(pending.size(), 3u);
  // The three notices share one value and differ in kind and url: the path below the parent, the
  // bare server url, and the handle directly below the server.
  EXPECT_EQ(pending[0], (model::ChangeNotice{kNoticeContainerChanged, kChangeRemoved, value, url_ + "Collection-16\\Collection-27"}));
  EXPECT_EQ(pending[1], (model::ChangeNotice{kNoticeObjectRemoved, 0, value, url_}));
  EXPECT_EQ(pending[2], (model::ChangeNotice{kNoticeObjectRemovedByHandle, 0, value, url_ + "Collection-27"}));
  // The value alone would fit all three notices, so the url decides which one is found.
  EXPECT_EQ(queues_.Find(1, value, url_)->kind, kNoticeObjectRemoved);
}

TEST_F(Notices, QueueOfASilentSubscriberIsBounded) {
  queues_.Subscribe(9);
  for (size_t i = 0; i < model::kMaxQueuedNotices + 5; ++i)
    queues_.Post({kNoticeContainerChanged, 0, static_cast<int32_t>(i), "u"});
  const auto pending = queues_.Pending(9, kAllKinds);
  ASSERT_EQ(pending.size(), model::kMaxQueuedNotices);
  // The values run from 0, so five posts over the limit push out 0 to 4 and leave 5 as the oldest.
  EXPECT_EQ(pending.front().value, 5);
}

}  // namespace
}  // namespace vnclient::testing
