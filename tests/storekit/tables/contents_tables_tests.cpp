// Contents tables over a server folder: loading rows through the row cache, the warm cache of
// a reopened table, local messages and vanished cache objects, counts without loading,
// cancelled loads; the message events of the idle pass arriving as table notifications on
// the advising thread, with the flood limit on both sides; and the associated-contents table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/storekit/contents_table_fixture.h"
#include "storekit/tables/contents_tables.h"

namespace vntest {
namespace {

class ContentsTableTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    folder = std::make_unique<TestContentsFolder>(support, "Collection-15");
    folder->UseRowCache();
    // Delivered on three days, listed in the directory out of date order.
    folder->AddMessage(1, u"beta", kMonday + 2 * kDay);
    folder->AddMessage(2, u"alpha", kMonday + 1 * kDay);
    folder->AddMessage(3, u"gamma", kMonday + 3 * kDay);
  }
  void TearDown() override {
    Unadvise();
    if (table) table->Release();
    table = nullptr;
    folder.reset();
    NotifyingTest::TearDown();
  }
  MAPITableContentsTable* Open() {
    Unadvise();
    if (table) table->Release();
    table = new MAPITableContentsTable(folder.get(), 0);
    folder->table = table;
    return table;
  }
  void SetColumns() {
    SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, PR_INSTANCE_KEY}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  }
  void SortNewestFirst() {
    SizedSSortOrderSet(1, newest) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
    ASSERT_EQ(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&newest), 0), S_OK);
  }
  std::string Read(LONG count = 50) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(count, 0, &rows), S_OK);
    return Subjects(rows);
  }
  void Advise() {
    ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  }
  void Unadvise() {
    if (table && connection) {
      EXPECT_EQ(table->Unadvise(connection), S_OK);
    }
    connection = 0;
  }
  // One idle pass of the advising thread, then what it delivered.
  std::vector<SeenNotification> Pass() {
    IdlePass();
    DeliverNotifications();
    return sink.Take();
  }

  std::unique_ptr<TestContentsFolder> folder;
  MAPITableContentsTable* table = nullptr;
  RecordingSink sink;
  ULONG connection = 0;
};

TEST_F(ContentsTableTest, RowsLoadThroughTheRowCacheAndAreReadOnce) {
  Open();
  SetColumns();
  EXPECT_EQ(folder->refreshes, 1);
  SortNewestFirst();
  EXPECT_EQ(Read(), "gamma beta alpha ");
  const int reads = folder->columnReads;
  EXPECT_EQ(reads, 3);
  // The second screen comes from the cached values: no message is read again.
  EXPECT_EQ(Read(), "gamma beta alpha ");
  EXPECT_EQ(folder->columnReads, reads);
  const SRowSet* cached = folder->rowCache->RowSet();
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->cRows, 3u);
  EXPECT_EQ(folder->rowCache->OrderList().GetCount(), 3);
  // The instance key of a cached row is the row's own.
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
  const SPropValue* key = PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_INSTANCE_KEY);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->Value.bin.cb, 16u);
  EXPECT_EQ(key->Value.bin.lpb[0], folder->Message(3)->instanceKey[0]);
  FreeProws(rows);
}

TEST_F(ContentsTableTest, AReopenedTableTakesTheRememberedOrderWithoutReadingMessages) {
  Open();
  SetColumns();
  SortNewestFirst();
  EXPECT_EQ(Read(), "gamma beta alpha ");
  const int reads = folder->columnReads;
  // Outlook closes the view and opens it again: the folder keeps its row cache.
  Open();
  SetColumns();
  EXPECT_EQ(folder->freshRowCaches, 1);  // the cache made at the first load was kept
  SortNewestFirst();
  EXPECT_EQ(Read(), "gamma beta alpha ");
  EXPECT_EQ(folder->columnReads, reads);
}

// A reopened table puts its rows in the remembered order as it makes them: it answers what the
// table answered before its close (the rows in their order with their values, the count, the
// row at a position), with the folder unchanged, with a message the home page hides (listed
// by neither), and with a message whose delivery time moved since (the remembered order and
// values stand until the folder announces the change). A message whose cached object went
// leaves the order unfit: the rows are sorted afresh, the others in their order.
TEST_F(ContentsTableTest, AReopenedTableAnswersAsTheTableBeforeItsClose) {
  // The third of the subjects Read() lists, as Subjects() gives one row.
  const auto ThirdSubject = [](const std::string& listed) {
    size_t start = 0;
    for (int skipped = 0; skipped < 2; ++skipped) start = listed.find(' ', start) + 1;
    return listed.substr(start, listed.find(' ', start) + 1 - start);
  };
  struct Case {
    const char* what;
    std::function<void(TestContentsFolder&)> before;   // before the first table
    std::function<void(TestContentsFolder&)> between;  // between the close and the reopen
    std::string reopened;                              // empty: as before the close
  };
  const auto nothing = [](TestContentsFolder&) {};
  const Case cases[] = {
      {"unchanged", nothing, nothing, ""},
      {"a local message the home page hides",
       [](TestContentsFolder& f) { f.AddMessage(7, u"home", kMonday + 9 * kDay)->serverObjectId = 0; }, nothing, ""},
      {"a delivery time moved since",
       nothing,
       [](TestContentsFolder& f) {
         constexpr ULONGLONG kLater = kMonday + 20 * kDay;
         TestRow* moved = f.Message(4);
         moved->deliveryTime.dwLowDateTime = static_cast<DWORD>(kLater);
         moved->deliveryTime.dwHighDateTime = static_cast<DWORD>(kLater >> 32);
         moved->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, kLater));
       },
       ""},
      {"a cached object gone", nothing, [](TestContentsFolder& f) { f.DropMessageObject(5); },
       "gamma epsilon beta alpha delta "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (table) table->Release();
    table = nullptr;
    folder = std::make_unique<TestContentsFolder>(support, "Collection-15");
    folder->UseRowCache();
    // Numbers out of date order, so that the remembered order is none the directory has.
    folder->AddMessage(1, u"beta", kMonday + 2 * kDay);
    folder->AddMessage(2, u"alpha", kMonday + 1 * kDay);
    folder->AddMessage(3, u"gamma", kMonday + 6 * kDay);
    folder->AddMessage(4, u"delta", kMonday);
    folder->AddMessage(5, u"zeta", kMonday + 4 * kDay);
    folder->AddMessage(6, u"epsilon", kMonday + 3 * kDay);
    c.before(*folder);

    Open();
    SetColumns();
    SortNewestFirst();
    const std::string first = Read();
    EXPECT_EQ(first, "gamma zeta epsilon beta alpha delta ");
    ULONG firstCount = 0;
    ASSERT_EQ(table->GetRowCount(0, &firstCount), S_OK);
    c.between(*folder);

    Open();
    SetColumns();
    SortNewestFirst();
    const std::string expected = c.reopened.empty() ? first : c.reopened;
    EXPECT_EQ(Read(), expected);
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, c.reopened.empty() ? firstCount : 5u);
    // The row at a position, and the position after it.
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    EXPECT_EQ(Subjects(rows), ThirdSubject(expected));  // frees the rows
    ULONG row = 0, numerator = 0, denominator = 0;
    ASSERT_EQ(table->QueryPosition(&row, &numerator, &denominator), S_OK);
    EXPECT_EQ(row, 3u);
  }
}

TEST_F(ContentsTableTest, EmptyTablesCountsAndVanishedMessages) {
  // The folder's count is known: GetRowCount answers it without loading anything.
  folder->knownCount = 3;
  Open();
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(folder->refreshes, 0);
  // A message whose cached object went loses its entry when the rows are built.
  folder->knownCount = -1;
  folder->DropMessageObject(2);
  SetColumns();
  EXPECT_TRUE(folder->messageObjectGone);
  EXPECT_EQ(folder->EntryCount(), 2);
  EXPECT_EQ(Read(), "beta gamma ");
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(folder->knownCount, 2);

  // An empty folder answers as MAPI's tables do: no rows, S_OK; only a count of 0 is refused.
  TestContentsFolder empty(support, "Collection-16");
  auto* emptyTable = new MAPITableContentsTable(&empty, 0);
  SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
  ASSERT_EQ(emptyTable->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(emptyTable->QueryRows(10, 0, &rows), S_OK);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->cRows, 0u);
  FreeProws(rows);
  rows = reinterpret_cast<LPSRowSet>(1);
  EXPECT_EQ(emptyTable->QueryRows(0, 0, &rows), E_INVALIDARG);
  EXPECT_EQ(rows, nullptr);
  emptyTable->Release();
}

TEST_F(ContentsTableTest, ALocalMessageIsListedOnlyWhenTheHomePageIsNotUsed) {
  TestRow* home = folder->AddMessage(4, u"home", kMonday);
  home->serverObjectId = 0;
  for (const HRESULT disabled : {HRESULT{0}, HRESULT{1}}) {
    folder->homePageDisabled = disabled;
    Open();
    SetColumns();
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, disabled == 1 ? 4u : 3u) << disabled;
    folder->knownCount = -1;
  }
}

TEST_F(ContentsTableTest, CancelledLoads) {
  // Cancelled before anything was read: the calls that load answer E_ABORT and no rows.
  folder->refreshResult = E_ABORT;
  Open();
  SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
  EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), E_ABORT);
  EXPECT_EQ(folder->notices.back().second, -1);
  LPSRowSet rows = reinterpret_cast<LPSRowSet>(1);
  table->SetFlags(0, table_flags::kRowsLoaded);
  EXPECT_EQ(table->QueryRows(10, 0, &rows), E_ABORT);
  EXPECT_EQ(rows, nullptr);
  // Cancelled part-way: the rows read so far stay.
  folder->refreshResult = kContentsLoadCancelledPartWay;
  table->SetFlags(0, table_flags::kRowsLoaded);
  EXPECT_EQ(Read(), "beta alpha gamma ");
  EXPECT_TRUE(table->Flags() & contents_flags::kLoadCancelled);
}

// Messages added, changed and deleted on the server reach an advised table in its idle pass,
// on the advising thread.
TEST_F(ContentsTableTest, QueuedEventsArriveAsRowNotifications) {
  Open();
  SetColumns();
  SortNewestFirst();
  EXPECT_EQ(Read(), "gamma beta alpha ");
  Advise();
  folder->newMessageTicks = kMonday + 2 * kDay + 1;  // between beta and gamma
  AddNote(7, 1, u"Collection-15", "Document-50", 0);
  AddNote(6, 1, u"Collection-15", "Document-2", 0);
  AddNote(8, 1, u"Collection-15", "Document-1", 0);
  AddNote(7, 1, u"Collection-99", "Document-51", 0);  // another folder's note stays
  folder->serverChanges = [](TestRow& message) { message.Put(TextValue(PR_SUBJECT_W, u"alpha 2")); };
  const DWORD thread = GetCurrentThreadId();
  const std::vector<SeenNotification> seen = Pass();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].tableEvent, static_cast<ULONG>(TABLE_ROW_ADDED));
  EXPECT_EQ(seen[0].prior, BytesOf({16, folder->Message(3)->instanceKey}));  // placed after gamma
  EXPECT_EQ(seen[1].tableEvent, static_cast<ULONG>(TABLE_ROW_MODIFIED));
  EXPECT_EQ(seen[1].index, BytesOf({16, folder->Message(2)->instanceKey}));
  EXPECT_EQ(seen[2].tableEvent, static_cast<ULONG>(TABLE_ROW_DELETED));
  for (const SeenNotification& one : seen) {
    EXPECT_EQ(one.thread, thread);
  }
  EXPECT_EQ(Read(), "gamma Document-50 alpha 2 ");
  EXPECT_EQ(NoteKinds(), (std::vector<int>{7}));
  // The count the addition raised quietly is announced by the next pass that has no note.
  EXPECT_TRUE(Pass().empty());
  EXPECT_EQ(std::count(folder->calls.begin(), folder->calls.end(), "NotifyContentCountChanged"), 1);
  EXPECT_TRUE(Pass().empty());
  EXPECT_EQ(std::count(folder->calls.begin(), folder->calls.end(), "NotifyContentCountChanged"), 1);
}

// More than ten queued additions and changes make one full refresh; deletions and kind-5
// notes do not count.
TEST_F(ContentsTableTest, TheFloodLimitOnBothSides) {
  for (ULONG n = 10; n < 40; ++n) folder->AddMessage(n, u"m", kMonday + n);
  struct Case {
    const char* name;
    std::vector<int> kinds;
    int fullRefreshes;
    std::vector<int> left;  // the folder's notes left in the list
  };
  const Case cases[] = {
      {"ten changes", std::vector<int>(10, 6), 0, {}},
      {"eleven changes", std::vector<int>(11, 6), 1, {}},
      {"ten changes and a reload note", [] { auto k = std::vector<int>(10, 6); k.push_back(5); return k; }(), 0, {5}},
      {"ten changes then an addition", [] { auto k = std::vector<int>(10, 6); k.push_back(7); return k; }(), 1, {}},
      {"twenty deletions", std::vector<int>(20, 8), 0, {}},
  };
  for (const Case& c : cases) {
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    folder->fullRefreshes = 0;
    Open();
    SetColumns();
    Advise();
    ULONG next = 10;
    for (int kind : c.kinds) {
      const std::string child = kind == 7 ? "Document-77" : "Document-" + std::to_string(next++);
      AddNote(kind, 1, u"Collection-15", child.c_str(), kind == 8 ? kNoteAnnounceOnly : 0);
    }
    const std::vector<SeenNotification> seen = Pass();
    EXPECT_EQ(folder->fullRefreshes, c.fullRefreshes) << c.name;
    EXPECT_EQ(NoteKinds(), c.left) << c.name;
    if (c.fullRefreshes) {
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(seen[0].tableEvent, static_cast<ULONG>(TABLE_RELOAD)) << c.name;
    } else {
      EXPECT_EQ(seen.size(), c.kinds.size() - c.left.size()) << c.name;
    }
    Unadvise();
  }
}

TEST_F(ContentsTableTest, AnEventThatCannotBeAppliedRefreshesTheFolder) {
  Open();
  SetColumns();
  Advise();
  AddNote(8, 1, u"Collection-15", "Document-404", 0);  // no such row
  AddNote(6, 1, u"Collection-15", "Document-1", 0);
  AddNote(6, 1, u"Collection-16", "Document-1", 0);
  const std::vector<SeenNotification> seen = Pass();
  EXPECT_EQ(folder->fullRefreshes, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, static_cast<ULONG>(TABLE_RELOAD));
  EXPECT_EQ(NoteKinds(), (std::vector<int>{6}));  // only the other folder's
  // A table nobody advised has no idle routine and leaves the notes alone.
  Open();
  AddNote(6, 1, u"Collection-15", "Document-1", 0);
  IdlePass();
  EXPECT_EQ(NoteKinds(), (std::vector<int>{6, 6}));
}

TEST_F(ContentsTableTest, AnnounceOnlyNotes) {
  Open();
  SetColumns();
  EXPECT_EQ(Read(), "beta alpha gamma ");
  Advise();
  // The row exists and Outlook has its values: nothing to say.
  AddNote(7, 1, u"Collection-15", "Document-1", kNoteAnnounceOnly);
  EXPECT_TRUE(Pass().empty());
  // Without cached values the existing row is announced as added.
  folder->rowCache->FreeRows(false);
  AddNote(7, 1, u"Collection-15", "Document-2", kNoteAnnounceOnly);
  const std::vector<SeenNotification> seen = Pass();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, static_cast<ULONG>(TABLE_ROW_ADDED));
  EXPECT_EQ(seen[0].index, BytesOf({16, folder->Message(2)->instanceKey}));
  EXPECT_EQ(seen[0].prior, BytesOf({16, folder->Message(1)->instanceKey}));
}

// A message refreshed from the server tells the tables; one without a row here is not
// announced.
TEST_F(ContentsTableTest, ServerObjectModifiedOnlyForRowsOfTheTable) {
  Open();
  SetColumns();
  EXPECT_EQ(Read(), "beta alpha gamma ");
  Advise();
  TestContentsFolder other(support, "Collection-16");
  TestRow* stranger = other.AddMessage(88, u"stranger", kMonday);
  EXPECT_EQ(table->NotifyServerObjectModified(nullptr, stranger), S_OK);
  DeliverNotifications();
  EXPECT_TRUE(sink.Take().empty());
  EXPECT_EQ(table->NotifyServerObjectModified(nullptr, folder->Message(2)), S_OK);
  DeliverNotifications();
  const std::vector<SeenNotification> seen = sink.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, static_cast<ULONG>(TABLE_ROW_MODIFIED));
}

TEST_F(ContentsTableTest, UnadviseDropsTheCachesWhenTheOptionIsSet) {
  Open();
  SetColumns();
  Advise();
  Unadvise();
  EXPECT_EQ(folder->rowCacheDrops, 1);
  EXPECT_EQ(folder->childCacheRefs, 0);
  EXPECT_EQ(folder->GetChildCacheDirectory(), nullptr);
}

}  // namespace
}  // namespace vntest
