// Folder tables: load on demand with its failures, SetColumns between the folder's two
// notices, row announcements by index, and the idle routine that an advised table registers
// on the thread that pumps it.
#include <gtest/gtest.h>

#include "tests/storekit/folder_table_fixture.h"
#include "storekit/tables/table_notifications.h"
#include "storekit/tables/table_row_cache.h"

namespace vntest {
namespace {

// Each test starts with a folder of three children, numbered 8, 9 and 10, and an unloaded table
// over it. The row checks below rely on that order: child 8 is row 0, child 9 is row 1 and child
// 10 is row 2.
class FolderTableTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    folder = TestFolder::Make(support, 7, "Collection-15", u"Project Aurora");
    folder->AddChild(8, "Collection-17", u"Design");
    folder->AddChild(9, "Collection-18", u"Requirements");
    folder->AddChild(10, "Collection-19", u"Budget");
    table = new ChildListTable(folder);
  }
  // A test that releases the table itself must set `table` to null, or it would be released twice
  // here. The folder goes after the table, and the base teardown comes last.
  void TearDown() override {
    if (table) table->Release();
    folder->Release();
    NotifyingTest::TearDown();
  }
  // Setting the columns also loads the rows, so a test that calls this starts with a loaded table.
  // The cast is needed because SizedSPropTagArray declares a local struct that only shares the
  // layout of SPropTagArray.
  void SetNameColumns() {
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_INSTANCE_KEY}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  }
  // Takes the child's number, not its row index; `at` throws for a number the folder does not
  // have. The 16 key bytes are copied, so the result can be compared after the row is gone.
  std::vector<BYTE> KeyOfChild(ULONG number) {
    const TestFolder* child = folder->children.at(number);
    return {child->instanceKey, child->instanceKey + 16};
  }

  TestFolder* folder = nullptr;
  ChildListTable* table = nullptr;
  RecordingSink sink;
};

TEST_F(FolderTableTest, TheTableHoldsItsFolderAndCallsItUnderTheStoreLock) {
  // One reference is the fixture's own, the other is the table's.
  EXPECT_EQ(folder->refs, 2u);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(folder->lockDepth, 0);
  EXPECT_EQ(folder->notesApplied, 1);  // the folder's notes come first
  table->Release();
  table = nullptr;
  EXPECT_EQ(folder->refs, 1u);
}

TEST_F(FolderTableTest, ACancelledLoadAnswersAbortAndOtherFailuresFail) {
  SetNameColumns();
  struct Case {
    HRESULT load;
    HRESULT answer;
  };
  // Only E_ABORT reaches the caller unchanged. MAPI_E_USER_CANCEL also sounds like a cancellation
  // but is answered with E_FAIL, like any other failure in this list.
  for (const Case& c : {Case{E_ABORT, E_ABORT}, Case{MAPI_E_USER_CANCEL, E_FAIL}, Case{E_OUTOFMEMORY, E_FAIL}}) {
    table->loadResult = c.load;
    // The outputs start with junk values (0x1 here, 99 below) so the checks prove that a failing
    // call resets them instead of leaving them untouched.
    LPSRowSet rowSet = reinterpret_cast<LPSRowSet>(0x1);
    EXPECT_EQ(table->QueryRows(10, 0, &rowSet), c.answer);
    EXPECT_EQ(rowSet, nullptr);
    ULONG count = 99;
    EXPECT_EQ(table->GetRowCount(0, &count), c.answer);
    EXPECT_EQ(count, 0u);
    LONG sought = 99;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2, &sought), c.answer);
    EXPECT_EQ(sought, 0);
  }
  // A failed load is not remembered: the next call tries again and gets all three rows.
  table->loadResult = S_OK;
  LPSRowSet rowSet = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rowSet), S_OK);
  EXPECT_EQ(rowSet->cRows, 3u);
  FreeProws(rowSet);
}

TEST_F(FolderTableTest, SetColumnsPostsTwoNoticesAndKeepsTheColumnsWithTheFolder) {
  SetNameColumns();
  ASSERT_EQ(folder->notices.size(), 2u);
  EXPECT_EQ(folder->notices[0].first, client_notify::kContentsColumns);
  // The closing notice carries the row count, here 3 for the three children.
  EXPECT_EQ(folder->notices[1], (std::pair<ULONG, LONG>{client_notify::kContentsColumnsDone, 3}));
  EXPECT_EQ(folder->keptColumns, 2u);
  EXPECT_EQ(table->Flags() & table_flags::kFreshLoad, 0u);  // the load's mark is consumed

  // A failing load: the second notice carries -1.
  table->loadResult = E_ABORT;
  SizedSPropTagArray(1, one) = {1, {PR_DISPLAY_NAME_W}};
  EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&one), 0), E_ABORT);
  ASSERT_EQ(folder->notices.size(), 4u);
  // Notices 0 and 1 came from the first SetColumns, 2 and 3 from this one, so index 3 is the
  // closing notice of the failed call.
  EXPECT_EQ(folder->notices[3].second, -1);
}

TEST_F(FolderTableTest, SetColumnsWithOtherColumnsMakesTheRowCacheReadyForTheNewOnes) {
  MAPITableRowCache cache;
  folder->rowCache = &cache;
  SetNameColumns();
  // The cache is first sized for 3 rows of 2 columns, so the 4 columns set next no longer fit its
  // layout and it has to be rebuilt.
  ASSERT_EQ(cache.EnsureCapacity(3, table->Columns()), S_OK);
  ASSERT_EQ(cache.ColumnCount(), 2);
  SizedSPropTagArray(4, more) = {4, {PR_DISPLAY_NAME_W, PR_INSTANCE_KEY, PR_ENTRYID, PR_CONTENT_COUNT}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&more), 0), S_OK);
  ASSERT_NE(cache.RowSet(), nullptr);
  EXPECT_GE(cache.Capacity(), 3);
  EXPECT_EQ(cache.ColumnCount(), 4);
  // The cache is a local that dies before TearDown releases the folder, so the folder must not
  // keep pointing at it.
  folder->rowCache = nullptr;
}

TEST_F(FolderTableTest, RowsAreAnnouncedByIndex) {
  SetNameColumns();
  ULONG connection = 0;
  ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  // An addition announces a row the table already holds: row 1 is child 9, and the row before it,
  // child 8, is reported as its prior.
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_ADDED, 1), S_OK);
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_MODIFIED, 0), S_OK);
  // A deletion also takes the row out of the table, leaving rows 0 and 1. That is why index 2 is
  // refused on the next line.
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_DELETED, 2), S_OK);
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_MODIFIED, 2), E_INVALIDARG);  // gone
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_ADDED, -1), E_INVALIDARG);
  DeliverNotifications();
  const auto seen = sink.Take();
  // Five calls were made, but the two refused ones deliver nothing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_ADDED);
  EXPECT_EQ(seen[0].index, KeyOfChild(9));
  EXPECT_EQ(seen[0].prior, KeyOfChild(8));
  EXPECT_EQ(seen[0].rowInstanceKey, KeyOfChild(9));  // filled in from the row's object
  EXPECT_EQ(seen[1].tableEvent, TABLE_ROW_MODIFIED);
  // Row 0 has no row before it, so the prior key is tagged PR_NULL.
  EXPECT_EQ(seen[1].priorTag, PR_NULL);
  EXPECT_EQ(seen[2].tableEvent, TABLE_ROW_DELETED);
  EXPECT_EQ(seen[2].index, KeyOfChild(10));
  EXPECT_EQ(table->Rows().GetCount(), 2);
  ASSERT_EQ(table->Unadvise(connection), S_OK);
}

TEST_F(FolderTableTest, AnnouncingByIndexNeedsColumnsExceptForADeletion) {
  ULONG count = 0;
  // Asking for the count loads the rows without setting any columns, which separates the missing
  // columns from missing rows as the cause of the refusal below.
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_MODIFIED, 0), E_UNEXPECTED);
  // A deletion is identified by the row's key alone and needs no column values. The row is removed
  // even though nobody has subscribed.
  EXPECT_EQ(table->NotifyRowChange(TABLE_ROW_DELETED, 0), S_OK);
  EXPECT_EQ(table->Rows().GetCount(), 2);
}

TEST_F(FolderTableTest, OnlyAnAdvisedTableRunsIdlePassesAndOneRoutineServesEveryAdvise) {
  IdlePass();
  EXPECT_EQ(table->passes, 0);
  EXPECT_FALSE(table->HasIdleRoutine());

  ULONG first = 0, second = 0;
  RecordingSink other;
  ASSERT_EQ(table->Advise(fnevTableModified, &sink, &first), S_OK);
  ASSERT_EQ(table->Advise(fnevTableModified, &other, &second), S_OK);
  // The state is kRegistered until the first pass has run and kReady after it.
  EXPECT_EQ(table->IdleState(), idle_state::kRegistered);
  IdlePass();
  EXPECT_EQ(table->passes, 1);  // one routine, one pass
  EXPECT_EQ(table->IdleState(), idle_state::kReady);
  IdlePass();
  EXPECT_EQ(table->passes, 2);

  // The first Unadvise removes the routine although a subscription remains.
  ASSERT_EQ(table->Unadvise(second), S_OK);
  EXPECT_FALSE(table->HasIdleRoutine());
  IdlePass();
  EXPECT_EQ(table->passes, 2);
  // A later Advise registers again.
  ULONG third = 0;
  ASSERT_EQ(table->Advise(fnevTableModified, &other, &third), S_OK);
  IdlePass();
  EXPECT_EQ(table->passes, 3);
  ASSERT_EQ(table->Unadvise(third), S_OK);
  ASSERT_EQ(table->Unadvise(first), S_OK);
}

TEST_F(FolderTableTest, AClosedFolderStopsThePassesUntilUnadvise) {
  ULONG connection = 0;
  ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  IdlePass();
  EXPECT_EQ(table->passes, 1);
  // The return value counts the routines the engine called. It is kept as the baseline for the
  // drop by one below.
  const ULONG routines = IdlePass();
  EXPECT_EQ(table->passes, 2);
  folder->closed = true;
  // This pass still reaches the table, which finds its folder closed and stops without applying
  // events, so `passes` stays at 2.
  IdlePass();
  EXPECT_EQ(table->IdleState(), idle_state::kStopped);
  EXPECT_EQ(IdlePass(), routines - 1);  // disabled: the engine no longer calls it
  EXPECT_EQ(table->passes, 2);
  // Stopping only disables the routine; it stays registered until Unadvise removes it.
  EXPECT_TRUE(table->HasIdleRoutine());
  ASSERT_EQ(table->Unadvise(connection), S_OK);
  EXPECT_FALSE(table->HasIdleRoutine());
}

TEST_F(FolderTableTest, ATableReleasedWhileAdvisedTakesItsRoutineWithIt) {
  ULONG connection = 0;
  ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  // This bypasses the table's own Unadvise, so its idle routine stays registered, as the next pass
  // shows. Only the release is left to remove it.
  ASSERT_EQ(support->Unsubscribe(connection), S_OK);  // as MAPI does when the sink's owner goes
  const ULONG routines = IdlePass();
  EXPECT_EQ(table->passes, 1);
  table->Release();
  table = nullptr;
  EXPECT_EQ(IdlePass(), routines - 1);
}

// A table whose destructor lets an idle pass run while the table is being destroyed, as a
// pass on another thread may when the last reference goes there.
class PassWhileDyingTable final : public MAPITableOfVNFolder {
 public:
  PassWhileDyingTable(TestFolder* folder, int* passes) : MAPITableOfVNFolder(folder, 0), passes_(passes) {
    SetNotificationKey("VN.TestTable:", folder->GetObjectPath());
  }
  // The derived destructor runs before the base class's, so the base part is still intact and the
  // override below is still the one called. A pass that got through would therefore be counted.
  ~PassWhileDyingTable() override { IdlePass(); }
  HRESULT ApplyPendingEvents() override {
    ++*passes_;
    return S_OK;
  }

 private:
  // Points at the test's own counter, which can still be read once the table is destroyed.
  int* passes_;
};

TEST_F(FolderTableTest, AnIdlePassReachingATableBeingDestroyedLeavesItAlone) {
  int passes = 0;
  auto* dying = new PassWhileDyingTable(folder, &passes);
  ULONG connection = 0;
  ASSERT_EQ(dying->Advise(fnevTableModified, &sink, &connection), S_OK);
  ASSERT_EQ(support->Unsubscribe(connection), S_OK);
  // Shows that the routine really runs while the table is alive; without this, an unchanged count
  // after the release would prove nothing.
  IdlePass();
  ASSERT_EQ(passes, 1);
  dying->Release();  // its pass must neither run nor revive it for a second destruction
  EXPECT_EQ(passes, 1);
}

}  // namespace
}  // namespace vntest
