// Operations on the server model: rights, locks, versions, copies, moves, removals and the
// change events they report.
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "vnclient/status.h"

namespace vnclient::testing {
namespace {

using model::ChangeEvent;
using model::ChangeKind;

class ModelOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadSamples(server_);
    server_.AddChangeListener([this](const ChangeEvent& e) { events_.push_back(e); });
  }
  void ActAs(uint32_t user) {
    auto info = server_.Info();
    info.currentUser = user;
    server_.SetInfo(info);
  }
  model::ServerItem Draft(const char* name) {
    model::ServerItem item;
    item.classCode = model::kClassDocument;
    item.name = name;
    item.content = std::make_shared<const std::string>("hello");
    item.contentType = "text/plain";
    return item;
  }
  model::ServerModel server_;
  std::vector<ChangeEvent> events_;
};

constexpr uint32_t kAna = 2, kJonas = 3, kMarta = 5;
constexpr uint32_t kPolicies = 13, kAurora = 15, kSpecs = 18, kBudgets = 19;

TEST_F(ModelOperations, CreateAddsAChildAndReportsIt) {
  const auto result = server_.Create(Draft("Notes"), kAurora);
  ASSERT_TRUE(result.ok());
  const auto item = server_.Get(result.id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->owner, kAna);
  EXPECT_NE(item->created, model::kNoDate);
  EXPECT_EQ(server_.Children(kAurora).back(), result.id);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, ChangeKind::kAdded);
  EXPECT_EQ(events_[0].containerHandle, "Collection-15");
  EXPECT_EQ(events_[0].objectHandle, "Document-" + std::to_string(result.id));
}

TEST_F(ModelOperations, RightsFollowAccessListsAndGroups) {
  // Finance: the group (Jonas, Marta) may write, Ana may only read.
  EXPECT_EQ(server_.RightsOf(kAna, kBudgets), model::kRightRead);
  EXPECT_TRUE(server_.RightsOf(kMarta, kBudgets) & model::kRightWrite);
  EXPECT_EQ(server_.Create(Draft("x"), kBudgets).status, kStatusHttpFailure);
  const auto denied = server_.Create(Draft("x"), kBudgets);
  EXPECT_EQ(denied.httpStatus, 403);
  ActAs(kMarta);
  EXPECT_TRUE(server_.Create(Draft("Q2 forecast"), kBudgets).ok());
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(ModelOperations, LockedDocumentRefusesOthers) {
  // Document-102 is locked by Jonas.
  auto item = *server_.Get(102);
  item.summary = "changed";
  const auto refused = server_.Update(item);
  EXPECT_EQ(refused.status, kStatusHttpFailure);
  EXPECT_EQ(refused.httpStatus, 423);
  ActAs(kJonas);
  EXPECT_TRUE(server_.Update(item).ok());
  EXPECT_TRUE(server_.Lock(102, false).ok());
  ActAs(kAna);
  EXPECT_TRUE(server_.Lock(102, true).ok());
  EXPECT_EQ(server_.Get(102)->lockOwner, kAna);
}

TEST_F(ModelOperations, NewContentKeepsTheOldAsAVersion) {
  const auto before = *server_.Get(101);
  ASSERT_EQ(before.versions.size(), 2u);
  ASSERT_TRUE(server_.SetContent(101, std::make_shared<const std::string>("%PDF-1.4 v4"), "", "", true, "Fourth").ok());
  const auto after = *server_.Get(101);
  ASSERT_EQ(after.versions.size(), 3u);
  EXPECT_EQ(after.versions.back().number, 3u);
  EXPECT_EQ(*after.versions.back().content, *before.content);
  EXPECT_EQ(after.versions.back().comment, before.versionComment);
  EXPECT_EQ(*after.content, "%PDF-1.4 v4");
  EXPECT_EQ(after.versionComment, "Fourth");
  EXPECT_EQ(events_.back().kind, ChangeKind::kContent);
}

TEST_F(ModelOperations, CopyOfAContainerCopiesItsTree) {
  const size_t before = server_.Size();
  const auto copy = server_.CopyInto(17, kPolicies);  // Design: Specifications and documents below
  ASSERT_TRUE(copy.ok());
  EXPECT_GT(server_.Size(), before + 2);
  const auto children = server_.Children(copy.id);
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(server_.Get(children.front())->HomeContainer(), copy.id);
  // Copying a container into its own subtree is refused.
  EXPECT_EQ(server_.CopyInto(15, kSpecs).httpStatus, 409);
}

TEST_F(ModelOperations, MoveReportsRemovalAndArrival) {
  ASSERT_TRUE(server_.MoveInto(104, kAurora, kPolicies).ok());
  EXPECT_EQ(server_.Get(104)->HomeContainer(), kPolicies);
  const auto aurora = server_.Children(kAurora);
  EXPECT_EQ(std::count(aurora.begin(), aurora.end(), 104u), 0);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].kind, ChangeKind::kRemoved);
  EXPECT_EQ(events_[0].container, kAurora);
  EXPECT_EQ(events_[1].kind, ChangeKind::kAdded);
  EXPECT_EQ(events_[1].container, kPolicies);
  EXPECT_EQ(server_.MoveInto(15, 0, kSpecs).httpStatus, 409);  // into itself
}

TEST_F(ModelOperations, RemovingAContainerKeepsShortcutsElsewhere) {
  // Collection-28 lives in Policies and is linked into Aurora; removing Aurora's tree must
  // leave it (and its documents) in Policies.
  ActAs(kAna);
  ASSERT_TRUE(server_.Remove(kAurora).ok());
  EXPECT_FALSE(server_.Get(kAurora));
  EXPECT_FALSE(server_.Get(102));  // below Aurora
  const auto shortcut = server_.Get(28);
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->parents, std::vector<uint32_t>{kPolicies});
  EXPECT_TRUE(server_.Get(108));
  EXPECT_EQ(events_.back().kind, ChangeKind::kRemoved);
  EXPECT_EQ(server_.Remove(kAurora).httpStatus, 404);
}

// The sample board's topic: Jonas's, without an access list of its own (the board's: all staff rw).
constexpr uint32_t kBoard = 22, kTopic = 150, kMartasReply = 152;

TEST_F(ModelOperations, ABulletinGoesUnderTheTopicItAnswersWithTheWriteRightThere) {
  model::ServerItem reply;
  reply.classCode = model::kClassBulletin;
  reply.name = "Re: Parking during the renovation";
  reply.body = "Level -2 of the garage is ours.";
  const auto created = server_.Create(reply, kTopic);
  ASSERT_TRUE(created.ok()) << created.status << " " << created.httpStatus;
  const auto stored = server_.Get(created.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->parents, std::vector<uint32_t>{kTopic});
  EXPECT_EQ(server_.Children(kTopic), std::vector<uint32_t>{created.id});
  const auto board = server_.Children(kBoard);
  EXPECT_EQ(std::count(board.begin(), board.end(), created.id), 0) << "under the topic, not beside it";
  // The change shows on the topic, whose notice the store maps to its board.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, ChangeKind::kAdded);
  EXPECT_EQ(events_[0].containerHandle, "Bulletin-150");
  EXPECT_EQ(events_[0].objectHandle, "Bulletin-" + std::to_string(created.id));
  // A reply to a reply goes under that one; removing the topic takes its thread along.
  const auto nested = server_.Create(reply, created.id);
  ASSERT_TRUE(nested.ok());
  ActAs(kJonas);
  ASSERT_TRUE(server_.Remove(kTopic).ok());
  EXPECT_FALSE(server_.Get(created.id));
  EXPECT_FALSE(server_.Get(nested.id));

  // Only a bulletin answers a bulletin; and the topic's rights are checked, not the board's alone.
  ActAs(kAna);
  EXPECT_EQ(server_.Create(Draft("not a reply"), kMartasReply).httpStatus, 409);
  ASSERT_TRUE(server_.SetAccessList(kMartasReply, {{6, model::kRightRead}}));
  EXPECT_EQ(server_.Create(reply, kMartasReply).httpStatus, 403);
  EXPECT_TRUE(server_.Children(kMartasReply).empty());
}

TEST(Handles, ParseAndFormat) {
  EXPECT_EQ(model::FormatHandle("Document", 120), "Document-120");
  struct Case {
    const char* text;
    bool valid;
    uint32_t id;
  };
  for (const Case& c : {Case{"Document-120", true, 120}, Case{"WeblogEntry-7", true, 7}, Case{"Document-0", false, 0},
                        Case{"Document-", false, 0}, Case{"-5", false, 0}, Case{"Document-12x", false, 0},
                        Case{"Document-16777216", false, 0}, Case{"Document", false, 0}}) {
    const auto handle = model::ParseHandle(c.text);
    EXPECT_EQ(handle.has_value(), c.valid) << c.text;
    if (handle) {
      EXPECT_EQ(handle->id, c.id);
    }
  }
}

TEST(Dates, TextFormsRoundTrip) {
  const auto t = model::ParseIso8601("2009-03-14T08:05:09Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(model::FormatIso8601(*t), "2009-03-14T08:05:09Z");
  EXPECT_EQ(model::FormatRfc1123(*t), "Sat, 14 Mar 2009 08:05:09 GMT");
  EXPECT_EQ(*t, 1237017909);
  EXPECT_DOUBLE_EQ(model::ToOleDate(*model::ParseIso8601("1970-01-02")), 25570.0);
  EXPECT_EQ(model::FromOleDate(model::ToOleDate(*t)), *t);
  EXPECT_EQ(model::ToFileTime(*t), 128814915090000000ULL);
  EXPECT_FALSE(model::ParseIso8601("2024-02-30"));
  EXPECT_FALSE(model::ParseIso8601("2024-01-01T10:00:00"));
}

// Zero padding, the weekday before 1970, leap days and years of other widths.
TEST(Dates, TextFormsAtTheEdges) {
  struct Case {
    model::UnixTime time;
    const char* rfc1123;
    const char* iso8601;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT", "1969-12-31T23:59:59Z"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT", "2000-02-29T00:00:00Z"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01T00:00:00Z"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
      {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT", "10000-01-01T00:00:00Z"},
      {-70000000000, "Fri, 15 Oct -249 19:33:20 GMT", "-249-10-15T19:33:20Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::FormatRfc1123(c.time), c.rfc1123) << c.time;
    EXPECT_EQ(model::FormatIso8601(c.time), c.iso8601) << c.time;
  }
}

// Every field at each of its edges, over four centuries and the ends of the four-digit years:
// the texts as printf writes them from the civil fields, appended after other text and written
// day by day.
TEST(Dates, TextFormsMatchPrintfOverEveryFieldsEdges) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<model::UnixTime> times;
  const model::UnixTime firstDays[] = {-62167219200 /* 0000-01-01 */, -62135596800 /* 0001-01-01 */,
                                       -11676096000 /* 1600-01-01 */, 946684800 /* 2000-01-01 */,
                                       253402300800 /* 10000-01-01 */ - 86400 * 800};
  const model::UnixTime secondsOfDay[] = {0, 1, 59, 60, 3599, 3600, 36000, 43199, 86399};
  for (const model::UnixTime first : firstDays) {
    for (model::UnixTime day = 0; day < 800; ++day) {
      for (const model::UnixTime second : secondsOfDay) times.push_back(first + day * model::kSecondsPerDay + second);
    }
  }
  // Every 27th day of the years 1559-2399: month ends, leap days and their absence.
  for (model::UnixTime day = -150134; day < 157000; day += 27) times.push_back(day * model::kSecondsPerDay);
  times.push_back(253402300799);  // 9999-12-31T23:59:59Z, the last four-digit year
  model::DateWriter dates;
  for (const model::UnixTime time : times) {
    const model::CivilTime c = model::ToCivil(time);
    ASSERT_TRUE(c.year >= 0 && c.year <= 9999) << time;
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    model::UnixTime days = time / model::kSecondsPerDay;
    if (time % model::kSecondsPerDay < 0) --days;
    char rfc[64];
    std::snprintf(rfc, sizeof rfc, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[((days % 7) + 7) % 7], c.day,
                  kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
    ASSERT_EQ(model::FormatIso8601(time), iso) << time;
    ASSERT_EQ(model::FormatRfc1123(time), rfc) << time;
    std::string after = "<d>";
    model::AppendIso8601(after, time);
    model::AppendRfc1123(after, time);
    ASSERT_EQ(after, std::string("<d>") + iso + rfc) << time;
    // Day by day: the day's part worked out, then taken again, after each other day at its place.
    for (int again = 0; again < 2; ++again) {
      char text[model::kMaxDateChars];
      ASSERT_EQ(std::string(text, dates.PutIso8601(text, time)), iso) << time;
      ASSERT_EQ(std::string(text, dates.PutRfc1123(text, time)), rfc) << time;
    }
  }
  // Years of other than four characters, between days of the same places.
  for (const model::UnixTime time : {model::UnixTime{253402300800}, model::UnixTime{-62167219200},
                                     model::UnixTime{-62167219201}, model::UnixTime{-93724128000},
                                     model::UnixTime{253402300800 + 512 * model::kSecondsPerDay},
                                     model::UnixTime{1000000000}, model::UnixTime{1000000000 + 512 * model::kSecondsPerDay}}) {
    for (int again = 0; again < 2; ++again) {
      char text[model::kMaxDateChars];
      ASSERT_EQ(std::string(text, dates.PutIso8601(text, time)), model::FormatIso8601(time)) << time;
      ASSERT_EQ(std::string(text, dates.PutRfc1123(text, time)), model::FormatRfc1123(time)) << time;
    }
  }
}

}  // namespace
}  // namespace vnclient::testing
