// Table notifications through the MAPI runtime: the key every table object over one folder
// shares, and the rows added, deleted and modified as Outlook's advise sink receives them on
// the thread that subscribed.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/storekit/folder_table_fixture.h"
#include "storekit/tables/table_notifications.h"

namespace vntest {
namespace {

class NotificationTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    table = new MAPITable(support);
    ASSERT_EQ(table->SetNotificationKey(kContentsTableKeyPrefix, "7-0.fld"), S_OK);
    SizedSPropTagArray(2, columns) = {2, {kSubjectTag, PR_INSTANCE_KEY}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  }
  void TearDown() override {
    if (table) {
      table->Unadvise(connection);
      table->Release();
    }
    for (TestRow* row : rows) row->Release();
    NotifyingTest::TearDown();
  }
  TestRow* NewRow(ULONG number, const char16_t* subject) {
    TestRow* row = TestRow::Make(number);
    row->Put(TextValue(kSubjectTag, subject));
    // As the store's objects do, the row answers its instance key itself.
    SPropValue key{};
    key.ulPropTag = PR_INSTANCE_KEY;
    key.Value.bin = {16, row->instanceKey};
    row->Put(key);
    rows.push_back(row);
    return row;
  }
  TestRow* AddRow(ULONG number, const char16_t* subject) {
    TestRow* row = NewRow(number, subject);
    table->Rows().Add(static_cast<VNMapiMessageRow*>(row));
    return row;
  }
  static std::vector<BYTE> KeyOf(TestRow* row) { return {row->instanceKey, row->instanceKey + 16}; }
  std::vector<SeenNotification> Delivered() {
    DeliverNotifications();
    return sink.Take();
  }

  MAPITable* table = nullptr;
  RecordingSink sink;
  ULONG connection = 0;
  std::vector<TestRow*> rows;
};

TEST_F(NotificationTest, TheKeyIsThePrefixAndThePathWithItsZeroAndReachesEveryTableOverTheFolder) {
  const NOTIFKEY* key = table->NotificationKey();
  ASSERT_NE(key, nullptr);
  const char expected[] = "VN.ContentsTable:7-0.fld";
  ASSERT_EQ(key->cb, sizeof expected);  // the zero byte counts
  EXPECT_EQ(std::memcmp(key->ab, expected, sizeof expected), 0);

  // A short-lived table over the same folder announces to the subscription made on the first.
  MAPITable* other = new MAPITable(support);
  ASSERT_EQ(other->SetNotificationKey(kContentsTableKeyPrefix, "7-0.fld"), S_OK);
  MAPITable* elsewhere = new MAPITable(support);
  ASSERT_EQ(elsewhere->SetNotificationKey(kContentsTableKeyPrefix, "7-0.fld0"), S_OK);
  std::thread announcer([&] {
    EXPECT_EQ(other->NotifyReload(0), S_OK);
    EXPECT_EQ(elsewhere->NotifyReload(0), S_OK);
  });
  announcer.join();
  EXPECT_TRUE(sink.Take().empty());  // not before this thread pumps
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_RELOAD);
  EXPECT_EQ(seen[0].thread, GetCurrentThreadId());
  other->Release();
  elsewhere->Release();

  // Without a key there is nothing to subscribe to.
  MAPITable* keyless = new MAPITable(support);
  ULONG unused = 0;
  EXPECT_EQ(keyless->Advise(fnevTableModified, &sink, &unused), MAPI_E_NO_SUPPORT);
  keyless->Release();
}

TEST_F(NotificationTest, AddedRowsNameTheRowBeforeThemAndCarryTheirColumns) {
  TestRow* first = NewRow(1, u"first");
  ASSERT_EQ(table->NotifyRowAdded(-1, first, nullptr), S_OK);
  TestRow* a = AddRow(2, u"a");
  TestRow* appended = NewRow(3, u"appended");
  ASSERT_EQ(table->NotifyRowAdded(-1, appended, nullptr), S_OK);
  TestRow* inserted = NewRow(4, u"inserted");
  ASSERT_EQ(table->NotifyRowAdded(1, inserted, nullptr), S_OK);

  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_ADDED);
  EXPECT_EQ(seen[0].index, KeyOf(first));
  EXPECT_EQ(seen[0].priorTag, PR_NULL);  // the first row
  EXPECT_EQ(seen[1].index, KeyOf(appended));
  EXPECT_EQ(seen[1].prior, KeyOf(a));  // the row that was last
  EXPECT_EQ(seen[2].prior, KeyOf(first));
  EXPECT_EQ(seen[2].rowTags, (std::vector<ULONG>{kSubjectTag, PR_INSTANCE_KEY}));
  EXPECT_EQ(seen[2].rowInstanceKey, KeyOf(inserted));
  EXPECT_EQ(table->Rows().GetAt(1), static_cast<IMAPIProp*>(static_cast<VNMapiMessageRow*>(inserted)));
  EXPECT_EQ(table->NotifyRowAdded(-1, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(NotificationTest, ADeletedRowGoesFromTheTableButStaysAliveForItsKey) {
  AddRow(1, u"a");
  TestRow* b = AddRow(2, u"b");
  TestRow* stranger = NewRow(9, u"not listed");
  EXPECT_EQ(table->NotifyRowDeleted(stranger, 1), S_OK);
  EXPECT_TRUE(Delivered().empty());

  // Another object of the same server object finds the row.
  TestRow* sameObject = NewRow(20, u"b again");
  sameObject->objectPath = b->objectPath;
  const ULONG before = b->refs;
  EXPECT_EQ(table->NotifyRowDeleted(sameObject, 1), S_OK);
  EXPECT_EQ(table->Rows().GetCount(), 1);
  EXPECT_EQ(b->refs, before);  // retired, not released
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_DELETED);
  EXPECT_EQ(seen[0].index, KeyOf(b));
  EXPECT_EQ(seen[0].priorTag, PR_NULL);
  EXPECT_TRUE(seen[0].rowTags.empty());
  ASSERT_EQ(table->Unadvise(connection), S_OK);
  table->Release();
  table = nullptr;
  EXPECT_EQ(b->refs, before - 1);
}

TEST_F(NotificationTest, AModifiedRowCarriesFreshColumnsUnderTheKeyTheTableKnowsItBy) {
  TestRow* a = AddRow(1, u"a");
  TestRow* b = AddRow(2, u"b");
  // The row keeps an instance key of its own in its properties: the notification carries the
  // table's key in its place.
  BYTE stale[16] = {};
  SPropValue staleKey{};
  staleKey.ulPropTag = PR_INSTANCE_KEY;
  staleKey.Value.bin = {sizeof stale, stale};
  b->Put(staleKey);
  b->Put(TextValue(kSubjectTag, u"b changed"));
  ASSERT_EQ(table->NotifyRowModified(b, nullptr), S_OK);
  TestRow* stranger = NewRow(9, u"not listed");
  EXPECT_EQ(table->NotifyRowModified(stranger, nullptr), MAPI_E_NOT_FOUND);
  auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_MODIFIED);
  EXPECT_EQ(seen[0].index, KeyOf(b));
  EXPECT_EQ(seen[0].prior, KeyOf(a));
  EXPECT_EQ(seen[0].rowInstanceKey, KeyOf(b));

  ASSERT_EQ(table->NotifyRowModified(a, nullptr), S_OK);
  seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].priorTag, PR_NULL);  // the first row
}

TEST_F(NotificationTest, ARefreshedMessageIsAnnouncedOnlyWhereItHasARow) {
  AddRow(1, u"a");
  TestRow* b = AddRow(2, u"b");
  // The refreshed object is another open object of b's server object.
  TestRow* refreshed = NewRow(30, u"b refreshed");
  refreshed->objectPath = b->objectPath;
  ASSERT_EQ(table->NotifyServerObjectModified(nullptr, refreshed), S_OK);
  auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_MODIFIED);
  EXPECT_EQ(seen[0].index, KeyOf(refreshed));
  EXPECT_EQ(seen[0].prior, KeyOf(rows[0]));

  // A message this table does not list is not announced as a modified row.
  TestRow* elsewhere = NewRow(31, u"listed elsewhere");
  EXPECT_EQ(table->NotifyServerObjectModified(nullptr, elsewhere), S_OK);
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(NotificationTest, AReloadWithTheFlagMakesTheRowsLoadAgain) {
  table->SetFlags(table_flags::kRowsLoaded, 0);
  ASSERT_EQ(table->NotifyReload(0), S_OK);
  EXPECT_NE(table->Flags() & table_flags::kRowsLoaded, 0u);
  ASSERT_EQ(table->NotifyReload(1), S_OK);
  EXPECT_EQ(table->Flags() & table_flags::kRowsLoaded, 0u);
  EXPECT_EQ(sink.Events().size(), 0u);
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].tableEvent, TABLE_RELOAD);

  // After Unadvise nothing arrives.
  ASSERT_EQ(table->Unadvise(connection), S_OK);
  ASSERT_EQ(table->NotifyReload(0), S_OK);
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(NotificationTest, AnnouncementsWithoutColumnsAreRefused) {
  MAPITable* bare = new MAPITable(support);
  ASSERT_EQ(bare->SetNotificationKey(kContentsTableKeyPrefix, "7-0.fld"), S_OK);
  TestRow* row = NewRow(1, u"a");
  EXPECT_EQ(bare->NotifyRowAdded(-1, row, nullptr), E_UNEXPECTED);
  EXPECT_EQ(bare->Rows().GetCount(), 1);  // the row stays
  EXPECT_EQ(bare->NotifyRowModified(row, nullptr), E_UNEXPECTED);
  EXPECT_EQ(bare->NotifyServerObjectModified(nullptr, row), E_UNEXPECTED);
  bare->Release();
  EXPECT_TRUE(Delivered().empty());
}

}  // namespace
}  // namespace vntest
