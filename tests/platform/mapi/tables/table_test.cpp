// The layer's tables: views with columns, sort, restriction, seeking, bookmarks, FindRow and
// TABLE_ notifications as the rows change; HrQueryAllRows over them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mapi.h"
#include "tests/platform/mapi/test_objects.h"

namespace {

// The index column of the tables below: rows are told apart by this value, and a row without it is
// refused.
constexpr ULONG PR_TEST_KEY = PROP_TAG(PT_LONG, 0x6700);
constexpr ULONG PR_TEST_NAME = PROP_TAG(PT_UNICODE, 0x6701);
constexpr ULONG PR_TEST_SIZE = PROP_TAG(PT_LONG, 0x6702);

// Holds a table of four rows and one view on it. Tests change rows through data_ with Put and
// Remove and observe the result through view_, whose sort order, restriction and cursor belong to
// the view and not to the rows.
class TableFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Size is left out of the default columns although the rows hold it, so tests can sort and
    // restrict by a column the view does not show. The key comes first because Keys reads it from
    // there.
    SizedSPropTagArray(2, columns) = {2, {PR_TEST_KEY, PR_TEST_NAME}};
    ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, PR_TEST_KEY, reinterpret_cast<LPSPropTagArray>(&columns), &data_),
              S_OK);
    // key: name, size
    Put(1, u"delta", 40);
    // Names and sizes both rise in key order 2, 4, 3, 1, while the unsorted view keeps insertion
    // order 1, 2, 3, 4. A sort that did nothing would therefore show.
    Put(2, u"Alpha", 10);
    Put(3, u"charlie", 30);
    Put(4, u"bravo", 20);
    ASSERT_EQ(data_->HrGetView(nullptr, nullptr, 0, &view_), S_OK);
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, when the view may not exist yet. The view
    // goes before the table it reads.
    if (view_) view_->Release();
    data_->Release();
  }

  // Adds a row, or replaces the one with the same key. The row lives on this function's stack, so
  // the table must have taken its own copy by the time HrModifyRow returns.
  void Put(ULONG key, const std::u16string& name, ULONG size) {
    std::u16string text = name;
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_TEST_KEY;
    values[0].Value.ul = key;
    values[1].ulPropTag = PR_TEST_NAME;
    values[1].Value.lpszW = text.data();
    values[2].ulPropTag = PR_TEST_SIZE;
    values[2].Value.ul = size;
    SRow row{0, 3, values};
    ASSERT_EQ(data_->HrModifyRow(&row), S_OK);
  }

  // Returns the result and does not assert it, so tests can also expect MAPI_E_NOT_FOUND. The
  // index property alone identifies the row.
  HRESULT Remove(ULONG key) {
    SPropValue index{};
    index.ulPropTag = PR_TEST_KEY;
    index.Value.ul = key;
    return data_->HrDeleteRow(&index);
  }

  // Keys of the next n rows (advancing the cursor).
  std::vector<ULONG> Keys(IMAPITable* view, LONG n = 100) {
    // EXPECT_ and not ASSERT_, because the function returns a value; a failed query then yields an
    // empty list through the null check below.
    LPSRowSet rows = nullptr;
    EXPECT_EQ(view->QueryRows(n, 0, &rows), S_OK);
    std::vector<ULONG> keys;
    // Reads the first column as the key, so a test that changes the view's columns must keep
    // PR_TEST_KEY in front to use this helper.
    for (ULONG i = 0; rows && i < rows->cRows; ++i) keys.push_back(rows->aRow[i].lpProps[0].Value.ul);
    FreeProws(rows);
    return keys;
  }

  void SortBy(ULONG tag, ULONG order) {
    // One sort key, no categories and none expanded.
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{tag, order}}};
    ASSERT_EQ(view_->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0), S_OK);
  }

  LPTABLEDATA data_ = nullptr;
  LPMAPITABLE view_ = nullptr;
};

TEST_F(TableFixture, ColumnsAndMissingValues) {
  // The third column is a property no row has. It still takes its place in the result, so
  // positions in lpProps match positions in the column set.
  SizedSPropTagArray(3, columns) = {3, {PR_TEST_KEY, PR_TEST_SIZE, PR_SUBJECT_W}};
  ASSERT_EQ(view_->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(view_->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  ASSERT_EQ(rows->aRow[0].cValues, 3u);
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.ul, 40u);
  EXPECT_EQ(rows->aRow[0].lpProps[2].ulPropTag, CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_ERROR));
  EXPECT_EQ(rows->aRow[0].lpProps[2].Value.err, MAPI_E_NOT_FOUND);
  FreeProws(rows);
  LPSPropTagArray all = nullptr;
  // The answer comes from the rows and not from SetColumns above: PR_SUBJECT_W is not counted, and
  // the name is counted though it was not selected.
  ASSERT_EQ(view_->QueryColumns(TBL_ALL_COLUMNS, &all), S_OK);
  EXPECT_EQ(all->cValues, 3u);  // key, name, size as the rows hold them
  MAPIFreeBuffer(all);
}

TEST_F(TableFixture, SortAscendingDescendingAndWithoutCase) {
  SortBy(PR_TEST_NAME, TABLE_SORT_ASCEND);
  EXPECT_EQ(Keys(view_), (std::vector<ULONG>{2, 4, 3, 1}));  // Alpha bravo charlie delta
  SortBy(PR_TEST_SIZE, TABLE_SORT_DESCEND);
  // The previous Keys call left the cursor at the end. Getting four rows here shows that sorting
  // also sends the cursor back to the first row.
  EXPECT_EQ(Keys(view_), (std::vector<ULONG>{1, 3, 4, 2}));
  LPSSortOrderSet sort = nullptr;
  ASSERT_EQ(view_->QuerySortOrder(&sort), S_OK);
  ASSERT_EQ(sort->cSorts, 1u);
  EXPECT_EQ(sort->aSort[0].ulPropTag, PR_TEST_SIZE);
  MAPIFreeBuffer(sort);
  // The second number asks for one category, which the view refuses; plain sorting on the same
  // column works.
  SizedSSortOrderSet(1, categorized) = {1, 1, 1, {{PR_TEST_NAME, TABLE_SORT_ASCEND}}};
  EXPECT_EQ(view_->SortTable(reinterpret_cast<LPSSortOrderSet>(&categorized), 0), MAPI_E_TOO_COMPLEX);
}

TEST_F(TableFixture, RestrictThenLiftIt) {
  SPropValue limit{};
  limit.ulPropTag = PR_TEST_SIZE;
  limit.Value.ul = 20;
  SRestriction bigger{};
  bigger.rt = RES_PROPERTY;
  // Strictly greater than 20 keeps sizes 40 and 30, keys 1 and 3; key 4 with exactly 20 falls out.
  bigger.res.resProperty = {RELOP_GT, PR_TEST_SIZE, &limit};
  ASSERT_EQ(view_->Restrict(&bigger, 0), S_OK);
  limit.Value.ul = 0;  // the view keeps its own copy
  ULONG count = 0;
  ASSERT_EQ(view_->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Keys(view_), (std::vector<ULONG>{1, 3}));
  // A null restriction removes the one in force and brings the hidden rows back.
  ASSERT_EQ(view_->Restrict(nullptr, 0), S_OK);
  ASSERT_EQ(view_->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 4u);
}

TEST_F(TableFixture, SeekQueryPositionAndBackwardReads) {
  LONG sought = 0;
  ASSERT_EQ(view_->SeekRow(BOOKMARK_BEGINNING, 3, &sought), S_OK);
  // sought reports the rows really moved, with sign. From row 3 of 4, a move of 5 gets 1 row to
  // the end, and from the end a move of -10 gets -4.
  EXPECT_EQ(sought, 3);
  ASSERT_EQ(view_->SeekRow(BOOKMARK_CURRENT, 5, &sought), S_OK);
  EXPECT_EQ(sought, 1);  // stops at the end
  ASSERT_EQ(view_->SeekRow(BOOKMARK_END, -10, &sought), S_OK);
  EXPECT_EQ(sought, -4);
  ULONG row = 0, numerator = 0, denominator = 0;
  // One half of four rows puts the cursor on row 2.
  ASSERT_EQ(view_->SeekRowApprox(1, 2), S_OK);
  ASSERT_EQ(view_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 2u);
  EXPECT_EQ(denominator, 4u);
  LPSRowSet rows = nullptr;
  // A negative count reads backwards, yet the rows arrive in table order: key 1 comes first, not
  // key 2. The cursor ends on the first row read, which is row 0.
  ASSERT_EQ(view_->QueryRows(-5, 0, &rows), S_OK);  // the two rows before the cursor
  ASSERT_EQ(rows->cRows, 2u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].Value.ul, 1u);
  FreeProws(rows);
  ASSERT_EQ(view_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 0u);
  // TBL_NOADVANCE leaves the cursor where it was, so the position read next is still 0.
  ASSERT_EQ(view_->QueryRows(2, TBL_NOADVANCE, &rows), S_OK);
  FreeProws(rows);
  ASSERT_EQ(view_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 0u);
  // A zero denominator gives no fraction to seek to and is rejected as a parameter error.
  EXPECT_EQ(view_->SeekRowApprox(1, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableFixture, BookmarksFollowTheirRowAndReportWhenItIsGone) {
  SortBy(PR_TEST_SIZE, TABLE_SORT_ASCEND);  // 2(10) 4(20) 3(30) 1(40)
  // Row 2 in this order is key 3, the row the bookmark will hold.
  ASSERT_EQ(view_->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
  BOOKMARK mark = 0;
  ASSERT_EQ(view_->CreateBookmark(&mark), S_OK);
  Put(5, u"echo", 5);  // sorts first: the bookmarked row moves down one
  // Moves the cursor away first, so that the next seek can succeed only through the bookmark. The
  // order is now 5, 2, 4, 3, 1 and key 3 stands at row 3, not 2.
  ASSERT_EQ(view_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  ASSERT_EQ(view_->SeekRow(mark, 0, nullptr), S_OK);
  EXPECT_EQ(Keys(view_, 1), (std::vector<ULONG>{3}));
  ASSERT_EQ(Remove(3), S_OK);
  // With its row deleted, the bookmark falls to the row that followed, key 1. The result is a
  // warning, and the seek has still taken place.
  EXPECT_EQ(view_->SeekRow(mark, 0, nullptr), MAPI_W_POSITION_CHANGED);
  EXPECT_EQ(Keys(view_, 1), (std::vector<ULONG>{1}));
  EXPECT_EQ(view_->FreeBookmark(mark), S_OK);
  EXPECT_EQ(view_->SeekRow(mark, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
  EXPECT_EQ(view_->FreeBookmark(mark), MAPI_E_INVALID_BOOKMARK);
}

TEST_F(TableFixture, FindRowForwardAndBackward) {
  WCHAR prefix[] = u"BR";
  SPropValue needle{};
  needle.ulPropTag = PR_TEST_NAME;
  needle.Value.lpszW = prefix;
  SRestriction startsWith{};
  startsWith.rt = RES_CONTENT;
  startsWith.res.resContent = {FL_PREFIX | FL_IGNORECASE, PR_TEST_NAME, &needle};
  // "BR" matches "bravo" through prefix and case folding. FindRow leaves the cursor on the match,
  // so reading one row shows which row was found.
  ASSERT_EQ(view_->FindRow(&startsWith, BOOKMARK_BEGINNING, 0), S_OK);
  EXPECT_EQ(Keys(view_, 1), (std::vector<ULONG>{4}));
  SRestriction isKeyOne{};
  SPropValue one{};
  one.ulPropTag = PR_TEST_KEY;
  one.Value.ul = 1;
  isKeyOne.rt = RES_PROPERTY;
  isKeyOne.res.resProperty = {RELOP_EQ, PR_TEST_KEY, &one};
  // Key 4 is the last row and Keys has read it, so the forward search starts at the end and key 1
  // at row 0 is out of reach.
  EXPECT_EQ(view_->FindRow(&isKeyOne, BOOKMARK_CURRENT, 0), MAPI_E_NOT_FOUND);  // past it already
  // Backwards from the end the same restriction meets key 1, and again the cursor stands on the
  // match.
  ASSERT_EQ(view_->FindRow(&isKeyOne, BOOKMARK_END, DIR_BACKWARD), S_OK);
  EXPECT_EQ(Keys(view_, 1), (std::vector<ULONG>{1}));
  LPMAPIERROR error = nullptr;
  // MAPI_UNICODE makes lpszError a wide string, as the check below reads it.
  ASSERT_EQ(view_->GetLastError(MAPI_E_NOT_FOUND, MAPI_UNICODE, &error), S_OK);
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(std::u16string(error->lpszError).empty());
  MAPIFreeBuffer(error);
}

TEST_F(TableFixture, RestrictionKindsSelectTheRightRows) {
  SPropValue size30{}, size10{};
  size30.ulPropTag = size10.ulPropTag = PR_TEST_SIZE;
  size30.Value.ul = 30;
  size10.Value.ul = 10;
  SRestriction parts[2] = {};
  // The two parts are shared: the OR points at them and the NOT points at the OR. Size 30 or more
  // gives keys 1 and 3, size 10 adds key 2, and the negation leaves key 4.
  parts[0].rt = RES_PROPERTY;
  parts[0].res.resProperty = {RELOP_GE, PR_TEST_SIZE, &size30};
  parts[1].rt = RES_PROPERTY;
  parts[1].res.resProperty = {RELOP_EQ, PR_TEST_SIZE, &size10};
  SRestriction either{};
  either.rt = RES_OR;
  either.res.resOr = {2, parts};
  SRestriction notEither{};
  notEither.rt = RES_NOT;
  notEither.res.resNot = {0, &either};
  SRestriction bitmask{};
  bitmask.rt = RES_BITMASK;
  // 40 (101000) and 10 (1010) have this bit clear, so keys 1 and 2 drop out.
  bitmask.res.resBitMask = {BMR_NEZ, PR_TEST_SIZE, 0x4};  // set in 30 (11110) and 20 (10100)
  SRestriction exists{};
  exists.rt = RES_EXIST;
  // No row has a subject, so the expected list is empty.
  exists.res.resExist = {0, PR_SUBJECT_W, 0};
  SRestriction compare{};
  compare.rt = RES_COMPAREPROPS;
  // Compares two columns of the same row: even the closest pair, size 10 against key 2, satisfies
  // it, so every row stays.
  compare.res.resCompareProps = {RELOP_GT, PR_TEST_SIZE, PR_TEST_KEY};
  SRestriction size{};
  size.rt = RES_SIZE;
  // The five-letter names take (5 + 1) * 2 = 12 bytes, which is not greater than 12, so only key 3
  // passes.
  size.res.resSize = {RELOP_GT, PR_TEST_NAME, 12};  // UTF-16 with terminator: "charlie" is 16 bytes
  const std::pair<SRestriction*, std::vector<ULONG>> cases[] = {
      {&either, {1, 2, 3}}, {&notEither, {4}}, {&bitmask, {3, 4}}, {&exists, {}}, {&compare, {1, 2, 3, 4}},
      {&size, {3}}};
  // Each Restrict replaces the one before and starts the view from its first row again, so the
  // cases do not affect one another.
  for (const auto& [restriction, keys] : cases) {
    ASSERT_EQ(view_->Restrict(restriction, 0), S_OK);
    EXPECT_EQ(Keys(view_), keys) << "restriction kind " << restriction->rt;
  }
}

TEST_F(TableFixture, NotificationsFollowRowChangesInViewOrder) {
  SortBy(PR_TEST_SIZE, TABLE_SORT_ASCEND);  // 2(10) 4(20) 3(30) 1(40)
  vntest::RecordingSink sink;
  ULONG connection = 0;
  ASSERT_EQ(view_->Advise(fnevTableModified, &sink, &connection), S_OK);
  // Size 25 falls between 20 and 30, giving the order 2, 4, 5, 3, 1. The notification must name
  // key 4 as the row before it.
  Put(5, u"echo", 25);  // lands after key 4
  Put(2, u"Alpha", 50);  // modified: moves to the end, after key 1
  ASSERT_EQ(Remove(4), S_OK);
  // The events are already there when the changing calls have returned; the test neither waits nor
  // dispatches messages.
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[0].event, TABLE_ROW_ADDED);
  EXPECT_EQ(sink.events[0].indexValue, 5u);
  EXPECT_EQ(sink.events[0].priorValue, 4u);
  EXPECT_EQ(sink.events[0].rowValues, 2u);  // in the view's columns
  EXPECT_EQ(sink.events[1].event, TABLE_ROW_MODIFIED);
  EXPECT_EQ(sink.events[1].indexValue, 2u);
  EXPECT_EQ(sink.events[1].priorValue, 1u);
  EXPECT_EQ(sink.events[2].event, TABLE_ROW_DELETED);
  EXPECT_EQ(sink.events[2].indexValue, 4u);

  // A row leaving a restricted view is a deletion there; entering it is an addition.
  SPropValue limit{};
  limit.ulPropTag = PR_TEST_SIZE;
  limit.Value.ul = 30;
  SRestriction small{};
  small.rt = RES_PROPERTY;
  small.res.resProperty = {RELOP_LT, PR_TEST_SIZE, &limit};
  ASSERT_EQ(view_->Restrict(&small, 0), S_OK);
  // Drops the three earlier events, so the indexes below count from the changes under the
  // restriction. At this point just key 5 with size 25 is visible.
  sink.events.clear();
  // 35 is no longer below 30, so the row leaves the view though it stays in the table. Key 3 then
  // drops from 30 to 1 and enters.
  Put(5, u"echo", 35);
  Put(3, u"charlie", 1);
  Put(1, u"delta", 45);  // invisible before and after: nothing
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].event, TABLE_ROW_DELETED);
  EXPECT_EQ(sink.events[1].event, TABLE_ROW_ADDED);
  EXPECT_EQ(sink.events[1].priorValue, 0u);  // first row: PR_NULL

  ASSERT_EQ(data_->HrDeleteRows(TAD_ALL_ROWS, nullptr, nullptr), S_OK);
  // After all rows are deleted, the last event tells the client that the table as a whole has
  // changed.
  ASSERT_EQ(sink.events.back().event, TABLE_CHANGED);
  ASSERT_EQ(view_->Unadvise(connection), S_OK);
  EXPECT_EQ(view_->Unadvise(connection), MAPI_E_NOT_FOUND);
  // One reference is the count of the local sink itself, which must outlive the advise connection
  // because it sits on the stack.
  EXPECT_EQ(sink.refs, 1u);  // the view let go of the sink
}

TEST_F(TableFixture, TableDataRowAccess) {
  SPropValue key{};
  key.ulPropTag = PR_TEST_KEY;
  key.Value.ul = 3;
  LPSRow row = nullptr;
  ULONG index = 0;
  ASSERT_EQ(data_->HrQueryRow(&key, &row, &index), S_OK);
  // The position counts from zero in the table's own order: key 3 was put third.
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(row->cValues, 3u);
  // The row and its property array are separate allocations. The array goes first, since its
  // pointer is stored in the row.
  MAPIFreeBuffer(row->lpProps);
  MAPIFreeBuffer(row);
  // Enumerating past the end is no error: the call succeeds and hands back a null row.
  ASSERT_EQ(data_->HrEnumRow(10, &row), S_OK);
  EXPECT_EQ(row, nullptr);
  key.Value.ul = 99;
  EXPECT_EQ(data_->HrQueryRow(&key, &row, &index), MAPI_E_NOT_FOUND);
  EXPECT_EQ(data_->HrDeleteRow(&key), MAPI_E_NOT_FOUND);
  SPropValue noKey{};
  // A row holding only a size has no index value, so the table could not tell which row it means.
  noKey.ulPropTag = PR_TEST_SIZE;
  SRow keyless{0, 1, &noKey};
  EXPECT_EQ(data_->HrModifyRow(&keyless), MAPI_E_INVALID_PARAMETER);
  SPropValue dup[1] = {};
  dup[0].ulPropTag = PR_TEST_KEY;
  dup[0].Value.ul = 1;
  SRow duplicate{0, 1, dup};
  // HrInsertRow refuses a key that exists, in contrast to HrModifyRow, which replaces that row.
  EXPECT_EQ(data_->HrInsertRow(0, &duplicate), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableFixture, HrQueryAllRowsAppliesColumnsRestrictionSortAndLimit) {
  SizedSPropTagArray(1, columns) = {1, {PR_TEST_KEY}};
  SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_TEST_NAME, TABLE_SORT_DESCEND}}};
  SPropValue limit{};
  limit.ulPropTag = PR_TEST_SIZE;
  limit.Value.ul = 10;
  SRestriction notSmallest{};
  notSmallest.rt = RES_PROPERTY;
  // Not equal to 10 removes key 2. Names in descending order then give delta, charlie, bravo,
  // which are keys 1, 3, 4.
  notSmallest.res.resProperty = {RELOP_NE, PR_TEST_SIZE, &limit};
  ASSERT_EQ(view_->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);  // it starts from the beginning anyway
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(view_, reinterpret_cast<LPSPropTagArray>(&columns), &notSmallest,
                           reinterpret_cast<LPSSortOrderSet>(&sort), 0, &rows),
            S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  EXPECT_EQ(rows->aRow[0].cValues, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].Value.ul, 1u);  // delta, charlie, bravo
  EXPECT_EQ(rows->aRow[2].lpProps[0].Value.ul, 4u);
  FreeProws(rows);
  // With more than 2 rows to return, the call fails as a whole instead of delivering the first 2,
  // and the output pointer is null, so nothing needs freeing.
  EXPECT_EQ(HrQueryAllRows(view_, nullptr, nullptr, nullptr, 2, &rows), MAPI_E_TABLE_TOO_BIG);
  EXPECT_EQ(rows, nullptr);
}

TEST_F(TableFixture, HostileNestingIsRefusedNotFollowed) {
  // The vector has its full size from the start, so the pointers to its elements stay valid while
  // the chain is linked: 4999 negations ending in one simple test.
  std::vector<SRestriction> chain(5000);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].rt = RES_NOT;
    chain[i].res.resNot = {0, &chain[i + 1]};
  }
  chain.back().rt = RES_EXIST;
  chain.back().res.resExist = {0, PR_TEST_KEY, 0};
  // Following each level by recursion would cost stack in proportion to the depth. Both entry
  // points that take a restriction have to check it.
  EXPECT_EQ(view_->Restrict(chain.data(), 0), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(view_->FindRow(chain.data(), BOOKMARK_BEGINNING, 0), MAPI_E_TOO_COMPLEX);
}

TEST(MapiTable, MultiValuedRowValuesMatchWhenAnyValueDoes) {
  // The null interface asks for the default one, and the null column set leaves the columns
  // unspecified; the searches below do not need them.
  LPTABLEDATA data = nullptr;
  ASSERT_EQ(CreateTable(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC,
                        PR_TEST_KEY, nullptr, &data),
            S_OK);
  constexpr ULONG PR_TEST_CODES = PROP_TAG(PT_MV_LONG, 0x6703);
  constexpr ULONG PR_TEST_WORDS = PROP_TAG(PT_MV_UNICODE, 0x6704);
  LONG codes[3] = {5, 17, 40};
  WCHAR first[] = u"alpha", second[] = u"Bravo";
  LPWSTR words[2] = {first, second};
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_TEST_KEY;
  values[0].Value.ul = 1;
  values[1].ulPropTag = PR_TEST_CODES;
  values[1].Value.MVl = {3, codes};
  values[2].ulPropTag = PR_TEST_WORDS;
  values[2].Value.MVszW = {2, words};
  SRow row{0, 3, values};
  ASSERT_EQ(data->HrModifyRow(&row), S_OK);
  LPMAPITABLE view = nullptr;
  ASSERT_EQ(data->HrGetView(nullptr, nullptr, 0, &view), S_OK);
  SPropValue code{};
  // The value sought is a single LONG with the same property ID, while the restriction names the
  // multi-valued column. The types differ on purpose: one element is compared at a time.
  code.ulPropTag = PROP_TAG(PT_LONG, 0x6703);
  code.Value.l = 17;
  SRestriction hasCode{};
  hasCode.rt = RES_PROPERTY;
  hasCode.res.resProperty = {RELOP_EQ, PR_TEST_CODES, &code};
  EXPECT_EQ(view->FindRow(&hasCode, BOOKMARK_BEGINNING, 0), S_OK);
  // 18 lies between the elements 17 and 40 but equals none. The restriction still points at this
  // variable, so the next FindRow sees the new value.
  code.Value.l = 18;
  EXPECT_EQ(view->FindRow(&hasCode, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
  // Content matching goes through the elements in the same way: "alpha" fails and the second word,
  // "Bravo", begins with this text once case is ignored.
  WCHAR needleText[] = u"brav";
  SPropValue needle{};
  needle.ulPropTag = PROP_TAG(PT_UNICODE, 0x6704);
  needle.Value.lpszW = needleText;
  SRestriction hasWord{};
  hasWord.rt = RES_CONTENT;
  hasWord.res.resContent = {FL_PREFIX | FL_IGNORECASE, PR_TEST_WORDS, &needle};
  EXPECT_EQ(view->FindRow(&hasWord, BOOKMARK_BEGINNING, 0), S_OK);
  view->Release();
  data->Release();
}

TEST(MapiTable, CallerReleaseRunsWhenTheViewGoes) {
  LPTABLEDATA data = nullptr;
  ASSERT_EQ(CreateTable(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, TBLTYPE_SNAPSHOT,
                        PR_TEST_KEY, nullptr, &data),
            S_OK);
  // Static, so the lambda needs no capture and can convert to the plain function pointer that
  // HrGetView takes.
  static ULONG released = 0;
  LPMAPITABLE view = nullptr;
  ASSERT_EQ(data->HrGetView(nullptr, [](ULONG callerData, ITableData*, LPMAPITABLE) { released = callerData; }, 77,
                            &view),
            S_OK);
  // This is the view's last reference. The callback runs inside this Release and receives the 77
  // given to HrGetView.
  view->Release();
  EXPECT_EQ(released, 77u);
  IID other = IID_IMAPITable;
  LPTABLEDATA refused = nullptr;
  // CreateTable makes table data objects, not views, so asking it for the view interface is
  // refused.
  EXPECT_EQ(CreateTable(&other, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, 0, PR_TEST_KEY, nullptr,
                        &refused),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  data->Release();
}


// The rows are found by their index value whatever happened before: a row put again replaces
// itself, a deleted one is gone and can come back, rows deleted in a set or all at once are
// not found, and an index value of another type never matches.
TEST_F(TableFixture, RowsAreFoundByTheirIndexAfterReplacesAndDeletes) {
  // Looks a key up in the table data and not in the view. The returned row is freed here, as just
  // its existence matters.
  const auto found = [&](ULONG key) {
    SPropValue index{};
    index.ulPropTag = PR_TEST_KEY;
    index.Value.ul = key;
    LPSRow row = nullptr;
    ULONG position = 0;
    const HRESULT hr = data_->HrQueryRow(&index, &row, &position);
    if (row != nullptr) {
      MAPIFreeBuffer(row->lpProps);
      MAPIFreeBuffer(row);
    }
    return hr == S_OK;
  };
  // Counts through the view, so it also shows that the view keeps up with changes made through the
  // table data.
  const auto count = [&] {
    ULONG rows = 0;
    EXPECT_EQ(view_->GetRowCount(0, &rows), S_OK);
    return rows;
  };
  Put(3, u"charlie again", 31);
  EXPECT_EQ(count(), 4u) << "put again, the row replaces itself";
  EXPECT_EQ(Remove(3), S_OK);
  EXPECT_FALSE(found(3));
  EXPECT_EQ(Remove(3), MAPI_E_NOT_FOUND);
  // A deleted key is free again: the same value makes a new row.
  Put(3, u"charlie back", 32);
  EXPECT_TRUE(found(3));
  EXPECT_EQ(count(), 4u);
  SPropValue other{};
  // Same property ID and same number 3, but the tag says PT_I2, and the lookup compares tags as
  // well as values.
  other.ulPropTag = PROP_TAG(PT_I2, PROP_ID(PR_TEST_KEY));
  other.Value.i = 3;
  LPSRow row = nullptr;
  EXPECT_EQ(data_->HrQueryRow(&other, &row, nullptr), MAPI_E_NOT_FOUND);
  SPropValue keys[2] = {};
  keys[0].ulPropTag = keys[1].ulPropTag = PR_TEST_KEY;
  keys[0].Value.ul = 1;
  keys[1].Value.ul = 4;
  // Rows given for deletion need nothing but their index property.
  SRow rows[2] = {{0, 1, &keys[0]}, {0, 1, &keys[1]}};
  SRowSet* set = nullptr;
  // The set is one block, while its rows point at the keys array on the stack. It must therefore
  // be freed with MAPIFreeBuffer; FreeProws would also try to free those stack values.
  ASSERT_EQ(MAPIAllocateBuffer(CbNewSRowSet(2), reinterpret_cast<void**>(&set)), S_OK);
  set->cRows = 2;
  set->aRow[0] = rows[0];
  set->aRow[1] = rows[1];
  ULONG deleted = 0;
  EXPECT_EQ(data_->HrDeleteRows(0, set, &deleted), S_OK);
  MAPIFreeBuffer(set);
  EXPECT_EQ(deleted, 2u);
  EXPECT_FALSE(found(1));
  EXPECT_FALSE(found(4));
  EXPECT_TRUE(found(2));
  EXPECT_EQ(data_->HrDeleteRows(TAD_ALL_ROWS, nullptr, &deleted), S_OK);
  EXPECT_FALSE(found(2));
  EXPECT_FALSE(found(3));
  // The emptied table still accepts rows, and the lookup finds the new key 2 without any trace of
  // the old one.
  Put(2, u"alpha anew", 11);
  EXPECT_TRUE(found(2));
  EXPECT_EQ(count(), 1u);
}

}  // namespace
