// The provider's IMAPITable: the position and seek matrix, reading rows, columns, searching,
// sorting, locking and failures; and MAPI's table contract checked against the layer's own
// reference table (CreateTable/ITableData) holding the same rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storekit/tables/table_engine.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::LongValue;
using vntest::TableFixture;
using vntest::TestRow;
using vntest::TextValue;
using vntest::kRankTag;

// ColumnsDefaultAndAll expects this tag first, before PR_ENTRYID, from a table that was never
// given columns.
constexpr ULONG kDefaultHandleColumn = 0x6612001E;

// Subjects "r0", "r1", ... of the rows of a set, then the set is freed.
std::string Subjects(LPSRowSet rows) {
  // A null set, as a failed QueryRows leaves it, gives an empty text, so callers can pass on
  // whatever they got.
  std::string text;
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    // PpropFindProp compares the type as well as the id: a row whose subject column came back as
    // an error has no PR_SUBJECT_W and shows as "?".
    const SPropValue* subject = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_SUBJECT_W);
    // Narrows unit by unit, which keeps the text intact for the plain ASCII subjects used here.
    text += subject ? std::string(subject->Value.lpszW, subject->Value.lpszW + std::char_traits<char16_t>::length(
                                                                                 subject->Value.lpszW))
                    : std::string("?");
    // The space follows the last row too, so expected texts end in one: two rows read "r0 r1 ", no
    // rows "".
    text += " ";
  }
  // The set is gone after this call; a test that needs a row's values must query for itself and
  // free the set later.
  FreeProws(rows);
  return text;
}

ULONG PositionOf(IMAPITable* table) {
  // 99 lies beyond the rows of the tables here, so a QueryPosition that fails without writing
  // shows up as a wrong position.
  ULONG row = 99, numerator = 0, denominator = 0;
  table->QueryPosition(&row, &numerator, &denominator);
  return row;
}

// Gives each test a table of rows whose subject and rank both equal their starting index, so a
// text such as "r2 r3 " tells which rows were read and from where. Tests move, sort or remove rows
// freely, as gtest builds a new fixture for each.
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(int rowCount = 5) {
    for (int i = 0; i < rowCount; ++i) {
      // One digit is appended, so the subjects stay readable for at most ten rows.
      std::u16string subject = u"r" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      // Row numbers start at 1 while subject and rank start at 0: row number 3 is "r2" with rank
      // 2.
      f.AddRow(static_cast<ULONG>(i + 1))->Put(TextValue(PR_SUBJECT_W, subject.c_str())).Put(LongValue(kRankTag, i));
    }
    // The order matters: FindRowByTheInstanceKeyQueryRowsDelivered takes the key from the second
    // property of a row.
    SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_INSTANCE_KEY}};
    EXPECT_EQ(f.table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  }
  // Reads from the cursor and moves it unless TBL_NOADVANCE is given, so successive calls continue
  // where the last one ended. A failing call is expected by passing its answer, and then yields
  // "".
  std::string Query(LONG count, ULONG flags = 0, HRESULT expected = S_OK) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(f.table->QueryRows(count, flags, &rows), expected) << count;
    return Subjects(rows);
  }
  TableFixture f;
};

// QueryRows with positive, negative and zero counts at the start, the middle and the end.
TEST_F(EngineTest, QueryRowsMatrix) {
  struct Case {
    LONG seekTo;
    LONG count;
    ULONG flags;
    const char* rows;
    ULONG positionAfter;
  };
  // Counts are cut at the ends of the table, and a negative count still delivers rows in table
  // order. From 2, a count of -3 finds two rows before the cursor, gives "r0 r1 " and leaves the
  // cursor at 0, the first row delivered; with TBL_NOADVANCE it stays at 2.
  const Case cases[] = {
      {0, 2, 0, "r0 r1 ", 2},          {0, -2, 0, "", 0},             {0, 9, 0, "r0 r1 r2 r3 r4 ", 5},
      {2, 2, 0, "r2 r3 ", 4},          {2, -3, 0, "r0 r1 ", 0},       {2, -1, 0, "r1 ", 1},
      {2, -3, TBL_NOADVANCE, "r0 r1 ", 2}, {2, 2, TBL_NOADVANCE, "r2 r3 ", 2}, {5, 3, 0, "", 5},
      {5, -2, 0, "r3 r4 ", 3},         {5, -9, 0, "r0 r1 r2 r3 r4 ", 0},
  };
  for (const Case& c : cases) {
    // Seeking first makes the cases independent of where the one before left the cursor.
    ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, c.seekTo, nullptr), S_OK);
    EXPECT_EQ(Query(c.count, c.flags), c.rows) << c.seekTo << " " << c.count;
    EXPECT_EQ(PositionOf(f.table), c.positionAfter) << c.seekTo << " " << c.count;
  }
  // A count of zero is refused, not answered with an empty set.
  Query(0, 0, E_INVALIDARG);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(f.table->QueryRows(1, 0, nullptr), E_INVALIDARG);
  ASSERT_EQ(f.table->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);
  ASSERT_EQ(f.table->QueryRows(4, 0, &rows), S_OK);  // at the end: a set of no rows
  EXPECT_EQ(rows->cRows, 0u);
  FreeProws(rows);
}

// SeekRow from each bookmark with counts inside and beyond the rows.
TEST_F(EngineTest, SeekRowMatrix) {
  struct Case {
    BOOKMARK origin;
    LONG start;
    LONG count;
    HRESULT answer;
    LONG sought;
    ULONG position;
  };
  // The sought value is the signed number of rows really moved from the origin. From row 3 of 5, a
  // count of 5 moves 2 to the end and -9 moves -3 to the start; from the beginning, -4 moves 0
  // whatever the cursor was.
  const Case cases[] = {
      {BOOKMARK_BEGINNING, 3, 2, S_OK, 2, 2},  {BOOKMARK_BEGINNING, 3, -4, S_OK, 0, 0},
      {BOOKMARK_BEGINNING, 0, 9, S_OK, 5, 5},  {BOOKMARK_CURRENT, 3, 1, S_OK, 1, 4},
      {BOOKMARK_CURRENT, 3, 5, S_OK, 2, 5},    {BOOKMARK_CURRENT, 3, -9, S_OK, -3, 0},
      {BOOKMARK_CURRENT, 3, 0, S_OK, 0, 3},    {BOOKMARK_END, 0, 5, S_OK, 0, 5},
      {BOOKMARK_END, 0, -2, S_OK, -2, 3},      {BOOKMARK_END, 0, -9, S_OK, -5, 0},
      {7, 3, 1, MAPI_E_INVALID_BOOKMARK, 77, 3},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, c.start, nullptr), S_OK);
    // 77 is no possible move in five rows: the case with bookmark 7, which was never created,
    // expects it back untouched, with the cursor still at 3.
    LONG sought = 77;
    EXPECT_EQ(f.table->SeekRow(c.origin, c.count, &sought), c.answer) << c.origin << " " << c.count;
    EXPECT_EQ(sought, c.sought) << c.origin << " " << c.count;
    EXPECT_EQ(PositionOf(f.table), c.position) << c.origin << " " << c.count;
  }
}

// The cursor is an index that also notices when its row moved. With the cursor on r2 at index 2, a
// row put in at 0 pushes r2 to 3; the index stays 2, now r1, and the next seek from the current
// row says so with a warning.
TEST_F(EngineTest, SeekRowFromCurrentReportsAMovedRowAndKeepsTheIndex) {
  ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
  TestRow* inserted = TestRow::Make(40);
  ASSERT_EQ(f.table->Rows().InsertAt(inserted, 0), S_OK);
  // The table holds its own reference to a row, so the one from Make can go at once.
  inserted->Release();
  LONG sought = 9;
  // MAPI_W_POSITION_CHANGED is a success code: the seek is done, and callers comparing with S_OK
  // alone would take it for a failure.
  EXPECT_EQ(f.table->SeekRow(BOOKMARK_CURRENT, 0, &sought), MAPI_W_POSITION_CHANGED);
  EXPECT_EQ(sought, 0);
  EXPECT_EQ(PositionOf(f.table), 2u);
}

TEST_F(EngineTest, SeekRowApproxAndQueryPosition) {
  struct Case {
    ULONG numerator, denominator;
    HRESULT answer;
    ULONG position;
  };
  // The position is the fraction of the row count, rounded down: 1/2 of 5 rows is 2 and 2/3 is 3.
  // The two refused fractions, one above 1 and one with a zero denominator, expect 3 because the
  // case before them left the cursor there, so the order of the cases counts.
  for (const Case c : {Case{1, 2, S_OK, 2}, Case{7, 7, S_OK, 5}, Case{0, 3, S_OK, 0}, Case{2, 3, S_OK, 3},
                       Case{3, 2, E_INVALIDARG, 3}, Case{0, 0, E_INVALIDARG, 3}}) {
    EXPECT_EQ(f.table->SeekRowApprox(c.numerator, c.denominator), c.answer);
    EXPECT_EQ(PositionOf(f.table), c.position) << c.numerator << "/" << c.denominator;
  }
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(f.table->QueryPosition(&row, &numerator, &denominator), S_OK);
  // The denominator is the row count, but 1 for the empty table below, so a caller can divide by
  // it.
  EXPECT_EQ(denominator, 5u);
  EXPECT_EQ(f.table->QueryPosition(&row, nullptr, &denominator), E_INVALIDARG);
  TableFixture empty;
  ASSERT_EQ(empty.table->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(numerator, 0u);
  EXPECT_EQ(denominator, 1u);
}

// Builds an equality test on whatever tag the value carries, so it serves for instance keys as
// well as ranks. The restriction points at the value, which must outlive it.
SRestriction RankIs(SPropValue* value) {
  SRestriction r{};
  r.rt = RES_PROPERTY;
  r.res.resProperty = {RELOP_EQ, value->ulPropTag, value};
  return r;
}

// FindRow from each origin in each direction.
TEST_F(EngineTest, FindRowOriginsAndDirections) {
  SPropValue two = LongValue(kRankTag, 2);
  SRestriction rankTwo = RankIs(&two);
  struct Case {
    LONG start;
    BOOKMARK origin;
    ULONG flags;
    HRESULT answer;
    ULONG position;
  };
  // Searching away from the table, backwards from the beginning or forwards from the end, is
  // refused as a bad bookmark rather than answered as not found. A search that fails either way
  // leaves the cursor where it was; one that succeeds puts it on the row found.
  const Case cases[] = {
      {0, BOOKMARK_BEGINNING, 0, S_OK, 2},
      {0, BOOKMARK_BEGINNING, DIR_BACKWARD, MAPI_E_INVALID_BOOKMARK, 0},
      {0, BOOKMARK_END, 0, MAPI_E_INVALID_BOOKMARK, 0},
      {0, BOOKMARK_END, DIR_BACKWARD, S_OK, 2},
      {2, BOOKMARK_CURRENT, 0, S_OK, 2},                   // forwards the current row is tested
      {2, BOOKMARK_CURRENT, DIR_BACKWARD, MAPI_E_NOT_FOUND, 2},  // backwards it is not
      {3, BOOKMARK_CURRENT, DIR_BACKWARD, S_OK, 2},
      {3, BOOKMARK_CURRENT, 0, MAPI_E_NOT_FOUND, 3},
      {1, 9, 0, MAPI_E_INVALID_BOOKMARK, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, c.start, nullptr), S_OK);
    EXPECT_EQ(f.table->FindRow(&rankTwo, c.origin, c.flags), c.answer) << c.start << " " << c.origin << " " << c.flags;
    EXPECT_EQ(PositionOf(f.table), c.position) << c.start << " " << c.origin << " " << c.flags;
  }
  EXPECT_EQ(f.table->FindRow(nullptr, BOOKMARK_BEGINNING, 0), E_INVALIDARG);
  SRestriction subObject{};
  subObject.rt = RES_SUBRESTRICTION;
  // A restriction on a message's attachments is refused before it could be tried, even though the
  // condition nested in it is one the table can evaluate by itself.
  subObject.res.resSub = {PR_MESSAGE_ATTACHMENTS, &rankTwo};
  EXPECT_EQ(f.table->FindRow(&subObject, BOOKMARK_BEGINNING, 0), MAPI_E_TOO_COMPLEX);
}

TEST_F(EngineTest, FindRowByTheInstanceKeyQueryRowsDelivered) {
  ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, 3, nullptr), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(f.table->QueryRows(1, 0, &rows), S_OK);
  // This copies the value but not the key bytes, which still belong to the row set; the set is
  // therefore freed after the search.
  SPropValue key = rows->aRow[0].lpProps[1];
  ASSERT_EQ(key.ulPropTag, PR_INSTANCE_KEY);
  ASSERT_EQ(key.Value.bin.cb, 16u);
  SRestriction byKey = RankIs(&key);
  // Reading the row moved the cursor on to 4, so ending at 3 shows that the key found its row
  // again.
  EXPECT_EQ(f.table->FindRow(&byKey, BOOKMARK_BEGINNING, 0), S_OK);
  EXPECT_EQ(PositionOf(f.table), 3u);
  FreeProws(rows);
}

// A search for rows without a delivery time is answered without looking at rows, except in a
// hierarchy table, where the row lacking that property is found. The last part puts a stale index
// on an empty table and expects the search to set it back to 0.
TEST_F(EngineTest, FindRowAnswersNotFoundAtOnceForMissingDeliveryTimesAndResetsOnAnEmptyTable) {
  SRestriction exist{};
  exist.rt = RES_EXIST;
  exist.res.resExist.ulPropTag = PR_MESSAGE_DELIVERY_TIME;
  SRestriction notExist{};
  notExist.rt = RES_NOT;
  notExist.res.resNot.lpRes = &exist;
  EXPECT_EQ(f.table->FindRow(&notExist, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
  // No row was asked for its properties, neither by this search nor by setting the columns in the
  // fixture.
  for (TestRow* row : f.rows) EXPECT_EQ(row->getPropsCalls, 0);
  TableFixture hierarchy(table_flags::kHierarchy);
  hierarchy.AddRow(1);
  EXPECT_EQ(hierarchy.table->FindRow(&notExist, BOOKMARK_BEGINNING, 0), S_OK);  // evaluated row by row
  TableFixture empty;
  empty.table->Position().index = 4;
  SPropValue two = LongValue(kRankTag, 2);
  SRestriction rankTwo = RankIs(&two);
  EXPECT_EQ(empty.table->FindRow(&rankTwo, BOOKMARK_CURRENT, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(empty.table->Position().index, 0);
}

// Needs a table of its own, because the fixture's has had its columns set and would no longer show
// the defaults.
TEST_F(EngineTest, ColumnsDefaultAndAll) {
  TableFixture fresh;
  fresh.AddRow(1)->Put(LongValue(kRankTag, 3)).Put(TextValue(PR_SUBJECT_W, u"x"));
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(fresh.table->QueryColumns(0, &tags), S_OK);
  ASSERT_EQ(tags->cValues, 2u);
  EXPECT_EQ(tags->aulPropTag[0], kDefaultHandleColumn);
  EXPECT_EQ(tags->aulPropTag[1], PR_ENTRYID);
  // The array belongs to the caller and must be freed before the pointer is used for the next
  // answer.
  MAPIFreeBuffer(tags);
  ASSERT_EQ(fresh.table->QueryColumns(TBL_ALL_COLUMNS, &tags), S_OK);
  EXPECT_EQ(tags->cValues, 2u);  // the first row's property list
  MAPIFreeBuffer(tags);
  EXPECT_EQ(fresh.table->SetColumns(nullptr, 0), E_INVALIDARG);
}

// The default columns QueryColumns reports are not enough for reading: QueryRows wants SetColumns
// to have been called first.
TEST_F(EngineTest, QueryRowsWithoutColumnsIsUnexpected) {
  TableFixture fresh;
  fresh.AddRow(1);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(fresh.table->QueryRows(1, 0, &rows), E_UNEXPECTED);
  EXPECT_EQ(rows, nullptr);
}

TEST_F(EngineTest, ARowThatCannotBeReadEndsQueryRowsAndIsRecorded) {
  f.rows[1]->failGetProps = MAPI_E_CALL_FAILED;
  // The first row can be read and the second cannot. The call fails as a whole: r0 is not
  // delivered and the cursor stays at 0, so the same rows can be asked for again.
  Query(3, 0, MAPI_E_CALL_FAILED);
  EXPECT_EQ(PositionOf(f.table), 0u);
  LPMAPIERROR error = nullptr;
  ASSERT_EQ(f.table->GetLastError(MAPI_E_CALL_FAILED, 0, &error), S_OK);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->lpszError, nullptr);
  MAPIFreeBuffer(error);
  // Asking about a different failure than the recorded one succeeds with a null error, so callers
  // must check the pointer as well as the answer.
  EXPECT_EQ(f.table->GetLastError(MAPI_E_NOT_FOUND, 0, &error), S_OK);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(f.table->GetLastError(MAPI_E_CALL_FAILED, 0x4, &error), MAPI_E_UNKNOWN_FLAGS);
}

TEST_F(EngineTest, SortTableChecksItsInputAndSkipsAnOrderAlreadyApplied) {
  EXPECT_EQ(f.table->SortTable(nullptr, 0), E_INVALIDARG);
  // The header reads sort count, category count, expanded count; a single category is enough to be
  // refused, as is a combined sort column below.
  SizedSSortOrderSet(1, categories) = {1, 1, 0, {{kRankTag, TABLE_SORT_ASCEND}}};
  EXPECT_EQ(f.table->SortTable(reinterpret_cast<LPSSortOrderSet>(&categories), 0), MAPI_E_TOO_COMPLEX);
  SizedSSortOrderSet(1, combined) = {1, 0, 0, {{kRankTag, TABLE_SORT_COMBINE}}};
  EXPECT_EQ(f.table->SortTable(reinterpret_cast<LPSSortOrderSet>(&combined), 0), MAPI_E_TOO_COMPLEX);
  SizedSSortOrderSet(1, down) = {1, 0, 0, {{kRankTag, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(f.table->SortTable(reinterpret_cast<LPSSortOrderSet>(&down), 0), S_OK);
  EXPECT_EQ(Query(2), "r4 r3 ");
  // With kRowsInSortOrder set, the table takes its rows to be in the order last sorted by, and
  // asking for that order again reads no row.
  f.table->SetFlags(table_flags::kRowsInSortOrder, 0);
  // Taken after the first sort and query, which may read properties themselves; what counts is
  // that the number does not grow.
  const int reads = f.rows[0]->getPropsCalls;
  ASSERT_EQ(f.table->SortTable(reinterpret_cast<LPSSortOrderSet>(&down), 0), S_OK);
  EXPECT_EQ(f.rows[0]->getPropsCalls, reads);
}

TEST_F(EngineTest, UnsupportedMethodsAndStatus) {
  // Bookmarks are supported, so a null result pointer is a bad argument here, unlike the calls
  // below that are refused outright.
  EXPECT_EQ(f.table->CreateBookmark(nullptr), E_INVALIDARG);
  EXPECT_EQ(f.table->ExpandRow(0, nullptr, 0, 0, nullptr, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(f.table->WaitForCompletion(0, 0, nullptr), MAPI_E_NO_SUPPORT);
  // Both expected values are zero in MAPI, so starting from 9 shows that GetStatus wrote them.
  ULONG status = 9, type = 9;
  ASSERT_EQ(f.table->GetStatus(&status, &type), S_OK);
  EXPECT_EQ(status, TBLSTAT_COMPLETE);
  EXPECT_EQ(type, TBLTYPE_SNAPSHOT);
  ULONG count = 0;
  ASSERT_EQ(f.table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 5u);
}

// A bookmark marks a row, not an index: SeekRow and FindRow start from that row wherever it
// moved; when it went, from the row now at its place, with MAPI_W_POSITION_CHANGED.
TEST_F(EngineTest, BookmarksFollowTheirRow) {
  BOOKMARK atTwo = 0, atFour = 0;
  ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
  ASSERT_EQ(f.table->CreateBookmark(&atTwo), S_OK);
  ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, 4, nullptr), S_OK);
  ASSERT_EQ(f.table->CreateBookmark(&atFour), S_OK);
  // MAPI's own bookmarks are 0, 1 and 2, with BOOKMARK_END the highest; created ones must lie
  // above them to be told apart.
  EXPECT_GT(atTwo, BOOKMARK_END);
  EXPECT_NE(atTwo, atFour);

  struct Case {
    BOOKMARK origin;
    LONG count;
    HRESULT answer;
    LONG sought;
    const char* next;
  };
  // Moves are counted from the marked row and cut at the ends: from r2, -5 moves -2 to r0; from
  // r4, 3 moves 1, past the last row, where nothing is left to read.
  const Case unchanged[] = {
      {atTwo, 0, S_OK, 0, "r2 "},   {atTwo, 1, S_OK, 1, "r3 "},   {atTwo, -5, S_OK, -2, "r0 "},
      {atFour, 3, S_OK, 1, ""},     {atFour, -1, S_OK, -1, "r3 "},
  };
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.count);
    LONG sought = 99;
    EXPECT_EQ(f.table->SeekRow(c.origin, c.count, &sought), c.answer);
    EXPECT_EQ(sought, c.sought);
    EXPECT_EQ(Query(1), c.next);
  }

  // A row inserted before both moves them; the bookmarks move with their rows.
  ASSERT_EQ(f.table->Rows().InsertAt(f.rows[0], 0), S_OK);
  // The rows are now r0 r0 r1 r2 r3 r4, so r2 is found at 3. The warning comes once: this seek
  // also records the new place, and the next one answers S_OK.
  ASSERT_EQ(f.table->SeekRow(atTwo, 0, nullptr), MAPI_W_POSITION_CHANGED);
  EXPECT_EQ(PositionOf(f.table), 3u);
  EXPECT_EQ(Query(1), "r2 ");
  ASSERT_EQ(f.table->SeekRow(atTwo, 0, nullptr), S_OK);  // found where it now stands
  // Taking the inserted row out moves r2 back to 2, which is again a change from the place
  // recorded last.
  ASSERT_EQ(f.table->RemoveRowAt(0, nullptr), S_OK);
  EXPECT_EQ(f.table->SeekRow(atTwo, 0, nullptr), MAPI_W_POSITION_CHANGED);
  EXPECT_EQ(Query(1), "r2 ");

  // FindRow searches from the bookmarked row on.
  SPropValue rank = LongValue(kRankTag, 1);
  SRestriction atLeastOne{};
  atLeastOne.rt = RES_PROPERTY;
  atLeastOne.res.resProperty.relop = RELOP_GE;
  atLeastOne.res.resProperty.ulPropTag = kRankTag;
  atLeastOne.res.resProperty.lpProp = &rank;
  // Ranks 1 to 4 all match, so a search from the beginning would stop at r1; stopping at r4 shows
  // that it began at the bookmark.
  ASSERT_EQ(f.table->FindRow(&atLeastOne, atFour, 0), S_OK);
  EXPECT_EQ(Query(1), "r4 ");

  // The marked row goes: the bookmark stands at the row now in its place.
  ASSERT_EQ(f.table->RemoveRowAt(2, nullptr), S_OK);
  EXPECT_EQ(f.table->SeekRow(atTwo, 0, nullptr), MAPI_W_POSITION_CHANGED);
  EXPECT_EQ(Query(1), "r3 ");

  // Freed, a bookmark is refused; MAPI's own need no freeing; a freed slot is handed out again.
  EXPECT_EQ(f.table->FreeBookmark(atTwo), S_OK);
  EXPECT_EQ(f.table->FreeBookmark(atTwo), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(f.table->SeekRow(atTwo, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(f.table->FindRow(&atLeastOne, atTwo, 0), MAPI_E_INVALID_BOOKMARK);
  // A number never handed out is refused in the same way as a freed one.
  EXPECT_EQ(f.table->SeekRow(atFour + 100, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(f.table->FreeBookmark(BOOKMARK_CURRENT), S_OK);
  BOOKMARK again = 0;
  ASSERT_EQ(f.table->CreateBookmark(&again), S_OK);
  // The new bookmark gets the number of the freed one, so a number kept after FreeBookmark may
  // come to mark another row.
  EXPECT_EQ(again, atTwo);
  EXPECT_EQ(f.table->FreeBookmark(again), S_OK);
  EXPECT_EQ(f.table->FreeBookmark(atFour), S_OK);
}

TEST_F(EngineTest, RemovingARowBeforeTheCurrentOneKeepsTheIndexAndTheRowUntilTheTableGoes) {
  ASSERT_EQ(f.table->SeekRow(BOOKMARK_BEGINNING, 3, nullptr), S_OK);
  TestRow* removed = f.rows[1];
  removed->AddRef();
  // The three are the fixture's reference, the table's and the one just added.
  ASSERT_EQ(removed->refs, 3u);
  ASSERT_EQ(f.table->RemoveRowAt(1, removed), S_OK);
  EXPECT_EQ(removed->refs, 3u);  // retired: the table keeps it alive
  // The index stays 3 although the rows after the removed one moved up: r0 r2 r3 r4 now has r4
  // there, and r3 is passed over.
  EXPECT_EQ(PositionOf(f.table), 3u);
  EXPECT_EQ(Query(1), "r4 ");
  f.table->Release();
  // The table is gone; clearing the pointer keeps the fixture from using it again.
  f.table = nullptr;
  EXPECT_EQ(removed->refs, 2u);  // the fixture and this test
  removed->Release();
}

TEST_F(EngineTest, OwnedTablesRunUnderTheStoreLockAndReportTheOwnerOnce) {
  vntest::TestOwnerFolder folder;
  f.table->SetOwnerFolder(&folder);
  f.table->SetFlags(table_flags::kReportOwnerOnce, 0);
  Query(2);
  EXPECT_EQ(folder.postedRecords, 1);
  Query(9);
  EXPECT_EQ(folder.postedRecords, 1);
  // One entry for each of the two queries, and a depth of 0 shows that both were left again.
  // Creating and freeing a bookmark below add one entry each.
  EXPECT_EQ(folder.lockEntries, 2);
  EXPECT_EQ(folder.lockDepth, 0);
  BOOKMARK bookmark = 0;
  ASSERT_EQ(f.table->CreateBookmark(&bookmark), S_OK);
  EXPECT_EQ(f.table->FreeBookmark(bookmark), S_OK);
  EXPECT_EQ(folder.lockEntries, 4);
  EXPECT_EQ(folder.lockDepth, 0);
  // The folder lives on this test's stack while the table belongs to the fixture and outlives it,
  // so the table must let go of it here.
  f.table->SetOwnerFolder(nullptr);
  EXPECT_EQ(folder.refs, 1u);
}

// ---- MAPI's table contract against the reference table -------------------------------------

class ContractTest : public EngineTest {
 protected:
  // Seven rows leave room for repeated ranks, which the searching and sorting tests need.
  ContractTest() : EngineTest(7) {
    SizedSPropTagArray(3, columns) = {3, {PR_INSTANCE_KEY, PR_SUBJECT_W, kRankTag}};
    // PR_INSTANCE_KEY is the index column by which the reference data tells its rows apart, so
    // each row needs a key of its own.
    EXPECT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), &data_),
              S_OK);
    // These replace the fixture's ranks. Rank 3 stands at 0, 2 and 6 and rank 1 at 1 and 5, so
    // searches have a next and a last match and sorts have ties.
    const LONG ranks[] = {3, 1, 3, 0, 2, 1, 3};
    for (size_t i = 0; i < f.rows.size(); ++i) {
      TestRow* row = f.rows[i];
      row->Put(LongValue(kRankTag, ranks[i]));
      SPropValue values[3];
      values[0].ulPropTag = PR_INSTANCE_KEY;
      values[0].Value.bin = {16, row->instanceKey};
      values[1] = row->props[PROP_ID(PR_SUBJECT_W)].value();
      values[2] = LongValue(kRankTag, ranks[i]);
      SRow srow{0, 3, values};
      // The key is new each time, so this adds a row; going through them in order gives both
      // tables the same starting order.
      EXPECT_EQ(data_->HrModifyRow(&srow), S_OK);
    }
    EXPECT_EQ(data_->HrGetView(nullptr, nullptr, 0, &reference_), S_OK);
    SizedSPropTagArray(3, read) = {3, {PR_SUBJECT_W, PR_INSTANCE_KEY, kRankTag}};
    EXPECT_EQ(reference_->SetColumns(reinterpret_cast<LPSPropTagArray>(&read), 0), S_OK);
    // Both tables get the same columns, with the subject among them, since Subjects compares rows
    // by it.
    EXPECT_EQ(f.table->SetColumns(reinterpret_cast<LPSPropTagArray>(&read), 0), S_OK);
  }
  ~ContractTest() override {
    // The view goes before the data it was made from.
    reference_->Release();
    data_->Release();
  }

  // Runs the step on both tables and compares the answers, what they delivered and where the
  // cursor stands.
  void Same(const char* name, const std::function<HRESULT(IMAPITable*, std::string*)>& step) {
    // Each table keeps its own cursor from step to step, so the steps of a test build on one
    // another: a step added or left out shifts all that follow, but on both tables alike.
    std::string ours, theirs;
    const HRESULT ourAnswer = step(f.table, &ours);
    const HRESULT theirAnswer = step(reference_, &theirs);
    EXPECT_EQ(ourAnswer, theirAnswer) << name;
    EXPECT_EQ(ours, theirs) << name;
    EXPECT_EQ(PositionOf(f.table), PositionOf(reference_)) << name;
  }
  static std::function<HRESULT(IMAPITable*, std::string*)> QueryStep(LONG count, ULONG flags = 0) {
    return [count, flags](IMAPITable* table, std::string* seen) {
      LPSRowSet rows = nullptr;
      const HRESULT answer = table->QueryRows(count, flags, &rows);
      *seen = Subjects(rows);
      return answer;
    };
  }
  static std::function<HRESULT(IMAPITable*, std::string*)> SeekStep(BOOKMARK origin, LONG count) {
    return [origin, count](IMAPITable* table, std::string* seen) {
      // Both sides start from the same value, so a refused seek that writes nothing still compares
      // equal.
      LONG sought = 0;
      const HRESULT answer = table->SeekRow(origin, count, &sought);
      *seen = std::to_string(sought);
      return answer;
    };
  }

  ITableData* data_ = nullptr;
  IMAPITable* reference_ = nullptr;
};

// The steps walk the cursor over both ends. The first query leaves it at 3, reading back 2 gives
// r1 r2 and leaves it at 1, and reading back 2 once more finds r0 alone.
TEST_F(ContractTest, ReadingAndSeekingAgree) {
  Same("query 3", QueryStep(3));
  Same("query back 2", QueryStep(-2));
  Same("query back 2 no advance", QueryStep(-2, TBL_NOADVANCE));
  Same("query 2 no advance", QueryStep(2, TBL_NOADVANCE));
  Same("query 0", QueryStep(0));
  Same("seek end -3", SeekStep(BOOKMARK_END, -3));
  Same("query 9", QueryStep(9));
  Same("query at end", QueryStep(4));
  Same("query back 99", QueryStep(-99));
  Same("seek current 4", SeekStep(BOOKMARK_CURRENT, 4));
  Same("seek current -9", SeekStep(BOOKMARK_CURRENT, -9));
  Same("seek begin 99", SeekStep(BOOKMARK_BEGINNING, 99));
  Same("seek end 5", SeekStep(BOOKMARK_END, 5));
  Same("seek begin -4", SeekStep(BOOKMARK_BEGINNING, -4));
  // With seven rows, n/7 is exactly row n, so rounding plays no part; 7/7 is the end, where the
  // query after it gives no rows.
  for (ULONG numerator : {0u, 1u, 3u, 7u}) {
    Same("approx", [numerator](IMAPITable* table, std::string*) { return table->SeekRowApprox(numerator, 7); });
    Same("query after approx", QueryStep(1));
  }
  Same("count", [](IMAPITable* table, std::string* seen) {
    ULONG count = 0;
    const HRESULT answer = table->GetRowCount(0, &count);
    *seen = std::to_string(count);
    return answer;
  });
}

TEST_F(ContractTest, FindingAgrees) {
  SPropValue three = LongValue(kRankTag, 3);
  SRestriction rankThree = RankIs(&three);
  SPropValue one = LongValue(kRankTag, 1);
  SRestriction rankAbove{};
  rankAbove.rt = RES_PROPERTY;
  rankAbove.res.resProperty = {RELOP_LE, kRankTag, &one};
  // The steps copy the pointer, not the restriction, so the restrictions and their values must
  // live until the last Same has run.
  auto find = [](SRestriction* restriction, BOOKMARK origin, ULONG flags) {
    return [=](IMAPITable* table, std::string*) { return table->FindRow(restriction, origin, flags); };
  };
  Same("first rank 3", find(&rankThree, BOOKMARK_BEGINNING, 0));
  Same("next rank 3", SeekStep(BOOKMARK_CURRENT, 1));
  Same("rank 3 from current", find(&rankThree, BOOKMARK_CURRENT, 0));
  Same("last rank 3", find(&rankThree, BOOKMARK_END, DIR_BACKWARD));
  // Backwards from the current row, which does not match itself (the provider's tables do not
  // test the current row when searching backwards; the reference table does).
  Same("rank <= 1 backwards", SeekStep(BOOKMARK_CURRENT, -2));
  // The cursor went from 6 to 4, which has rank 2; the search goes back from there and stops at r3
  // with rank 0.
  Same("rank <= 1 backwards", find(&rankAbove, BOOKMARK_CURRENT, DIR_BACKWARD));
  Same("after", QueryStep(2));
  // This does find a row: r6 has rank 3, so the first match from the end is r5 with rank 1.
  Same("none after the last", find(&rankAbove, BOOKMARK_END, DIR_BACKWARD));
}

TEST_F(ContractTest, SortingAgrees) {
  // Subjects differ in every row, so the second key settles all ties and the result does not hang
  // on how either table orders equal rows: r0 r2 r6 r4 r1 r5 r3.
  SizedSSortOrderSet(2, byRank) = {2, 0, 0, {{kRankTag, TABLE_SORT_DESCEND}, {PR_SUBJECT_W, TABLE_SORT_ASCEND}}};
  Same("sort", [&](IMAPITable* table, std::string*) {
    return table->SortTable(reinterpret_cast<LPSSortOrderSet>(&byRank), 0);
  });
  Same("sorted rows", QueryStep(99));
  // Both directions are turned round, so the expected rows are exactly the reverse of the first
  // sort.
  SizedSSortOrderSet(2, bySubject) = {2, 0, 0, {{kRankTag, TABLE_SORT_ASCEND}, {PR_SUBJECT_W, TABLE_SORT_DESCEND}}};
  // The reference table moves to the beginning on a sort; the provider's keeps the index.
  Same("seek begin", SeekStep(BOOKMARK_BEGINNING, 0));
  Same("re-sort", [&](IMAPITable* table, std::string*) {
    return table->SortTable(reinterpret_cast<LPSSortOrderSet>(&bySubject), 0);
  });
  Same("re-sorted rows", QueryStep(99));
  Same("query sort order", [](IMAPITable* table, std::string* seen) {
    LPSSortOrderSet order = nullptr;
    const HRESULT answer = table->QuerySortOrder(&order);
    // Writes each key as tag/order, so both the columns and their directions are compared, in
    // sequence.
    for (ULONG i = 0; order && i < order->cSorts; ++i)
      *seen += std::to_string(order->aSort[i].ulPropTag) + "/" + std::to_string(order->aSort[i].ulOrder) + " ";
    MAPIFreeBuffer(order);
    return answer;
  });
}

}  // namespace
