// The places a fill gives its rows in the row cache's remembered order: every row at the place
// the restore after a fill would have put it, and no place at all wherever the restore would
// find the order not to fit the rows, so that the restore decides those.
#include <gtest/gtest.h>

#include <vector>

#include "storekit/tables/remembered_order_places.h"
#include "storekit/tables/table_row_cache.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::TableFixture;
using vntest::TestRow;
using vntest::kRankTag;

SSortOrderSet* OneKey(std::vector<BYTE>& block, ULONG tag, ULONG order) {
  block.assign(CbNewSSortOrderSet(1), 0);
  auto* set = reinterpret_cast<SSortOrderSet*>(block.data());
  set->cSorts = 1;
  set->aSort[0] = {tag, order};
  return set;
}

TEST(RememberedOrderPlaces, PlacesRowsWhereTheRestoreWouldOnly) {
  struct Case {
    const char* what;
    std::vector<ULONG> kept;   // the rows' numbers in the order that is remembered
    std::vector<int> rebuilt;  // indices into kept, in the fill's order (-1: a row numbered 55)
    bool askOtherOrder;        // the table's sort order is not the one remembered
    bool placed;               // every row placed: the order is the kept one
  };
  const Case cases[] = {
      {"the same rows, made in another order", {12, 10, 13, 11}, {1, 3, 0, 2}, false, true},
      {"already in the kept order", {12, 10, 13, 11}, {0, 1, 2, 3}, false, true},
      {"numbers far apart", {3000000, 7, 900000, 5000000}, {3, 2, 1, 0}, false, true},
      {"a row added", {12, 10, 13}, {0, 1, 2, -1}, false, false},
      {"a row removed", {12, 10, 13}, {2, 0}, false, false},
      {"a row replaced by another", {12, 10, 13}, {2, -1, 0}, false, false},
      {"one row made twice", {12, 10, 13}, {2, 2, 0}, false, false},
      {"two places of one number", {10, 11, 10}, {2, 1, 0}, false, false},
      {"another sort order asked for", {12, 10, 13}, {1, 2, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableFixture f;
    MAPITableRowCache cache;
    std::vector<TestRow*> kept;
    for (ULONG number : c.kept) kept.push_back(TestRow::Make(number));
    TestRow* stranger = TestRow::Make(55);
    ASSERT_EQ(cache.AllocateFor(static_cast<ULONG>(kept.size()), nullptr), S_OK);
    for (TestRow* row : kept) ASSERT_GE(cache.AppendRowFor(row), 0);
    MAPITableRows& rows = f.table->Rows();
    for (TestRow* row : kept) ASSERT_EQ(rows.AppendToEnd(row), S_OK);
    std::vector<BYTE> block;
    std::vector<BYTE> otherBlock;
    SSortOrderSet* order = OneKey(block, kRankTag, TABLE_SORT_DESCEND);
    ASSERT_EQ(cache.Reorder(rows, order), S_OK);  // remembers the rows' order as it stands
    rows.Clear();

    RememberedOrderPlaces places(cache, c.askOtherOrder ? OneKey(otherBlock, kRankTag, TABLE_SORT_ASCEND) : order);
    int madeSoFar = 0;
    for (int index : c.rebuilt) {
      TestRow* row = index < 0 ? stranger : kept[static_cast<size_t>(index)];
      const bool placing = places.Placing();
      const int place = places.Place(row->objectNumber, row);
      ++madeSoFar;
      if (!placing) {
        EXPECT_EQ(place, -1) << "row " << madeSoFar;
      }
      if (place >= 0) {
        // The place is the row's in the remembered order.
        ASSERT_LT(place, static_cast<int>(kept.size()));
        EXPECT_EQ(c.kept[static_cast<size_t>(place)], row->objectNumber);
      }
    }
    IMAPIProp* const* ordered = places.Ordered(static_cast<int>(c.rebuilt.size()));
    ASSERT_EQ(ordered != nullptr, c.placed);
    if (!ordered) {
      for (TestRow* row : kept) row->Release();
      stranger->Release();
      continue;
    }
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(ordered[i], static_cast<IMAPIProp*>(kept[i])) << "place " << i;
    // The restore agrees over the same rows made in the same order.
    for (int index : c.rebuilt) ASSERT_EQ(rows.AppendToEnd(kept[static_cast<size_t>(index)]), S_OK);
    ASSERT_EQ(cache.RestoreRowOrder(rows, order), S_OK);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(rows.GetAt(static_cast<int>(i)), ordered[i]) << "row " << i;
    rows.Clear();
    for (TestRow* row : kept) row->Release();
    stranger->Release();
  }
}

// A cache that remembers no order (a fresh one, or one a sort never followed) places nothing.
TEST(RememberedOrderPlaces, NoRememberedOrderPlacesNothing) {
  MAPITableRowCache cache;
  ASSERT_EQ(cache.AllocateFor(2, nullptr), S_OK);
  TestRow* row = TestRow::Make(10);
  ASSERT_GE(cache.AppendRowFor(row), 0);
  RememberedOrderPlaces places(cache, nullptr);
  EXPECT_FALSE(places.Placing());
  EXPECT_EQ(places.Place(10, row), -1);
  EXPECT_EQ(places.Ordered(1), nullptr);
  row->Release();
}

}  // namespace
