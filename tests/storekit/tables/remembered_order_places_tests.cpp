// The places a fill gives its rows in the row cache's remembered order, beside what the
// restore does with the same rows (RowCacheRestore in table_row_cache_tests.cpp): no place
// without an order made for the table's sort order, and each place given once.
#include <gtest/gtest.h>

#include <vector>

#include "storekit/tables/remembered_order_places.h"
#include "storekit/tables/table_row_cache.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::OneKey;
using vntest::TableFixture;
using vntest::TestRow;
using vntest::kRankTag;

// A cache remembering the order of rows numbered 12, 10, 13 under a sort by rank, newest first.
class RememberedOrderPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ULONG number : {12u, 10u, 13u}) kept.push_back(TestRow::Make(number));
    ASSERT_EQ(cache.AllocateFor(static_cast<ULONG>(kept.size()), nullptr), S_OK);
    for (TestRow* row : kept) ASSERT_GE(cache.AppendRowFor(row), 0);
    for (TestRow* row : kept) ASSERT_EQ(f.table->Rows().AppendToEnd(row), S_OK);
    ASSERT_EQ(cache.Reorder(f.table->Rows(), OneKey(block, kRankTag, TABLE_SORT_DESCEND)), S_OK);
    f.table->Rows().Clear();
  }
  void TearDown() override {
    for (TestRow* row : kept) row->Release();
  }
  SSortOrderSet* Remembered() { return OneKey(block, kRankTag, TABLE_SORT_DESCEND); }

  TableFixture f;
  MAPITableRowCache cache;
  std::vector<TestRow*> kept;
  std::vector<BYTE> block;
};

TEST_F(RememberedOrderPlacesTest, EachRowTakesItsPlaceOnce) {
  // Any sort order asked for (none yet, as a new table's fill) or the remembered one.
  for (const bool askRemembered : {false, true}) {
    SCOPED_TRACE(askRemembered);
    RememberedOrderPlaces places(cache, askRemembered ? Remembered() : nullptr);
    ASSERT_TRUE(places.Placing());
    EXPECT_FALSE(places.PlacedAny());
    EXPECT_EQ(places.Place(13, kept[2]), 2);
    EXPECT_EQ(places.Ordered(1), nullptr);  // places left untaken
    EXPECT_EQ(places.Place(12, kept[0]), 0);
    EXPECT_TRUE(places.PlacedAny());
    EXPECT_EQ(places.Place(10, kept[1]), 1);
    IMAPIProp* const* ordered = places.Ordered(3);
    ASSERT_NE(ordered, nullptr);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(ordered[i], static_cast<IMAPIProp*>(kept[i])) << i;
    EXPECT_EQ(places.Ordered(4), nullptr);  // a row the order does not know joined the table
  }
}

TEST_F(RememberedOrderPlacesTest, NothingIsPlacedWhereTheOrderDoesNotFit) {
  std::vector<BYTE> otherBlock;
  // Another sort order than the remembered one.
  RememberedOrderPlaces other(cache, OneKey(otherBlock, kRankTag, TABLE_SORT_ASCEND));
  EXPECT_FALSE(other.Placing());
  EXPECT_EQ(other.Place(12, kept[0]), -1);
  EXPECT_EQ(other.Ordered(0), nullptr);
  // A number the order lacks, then a place taken twice: each ends the placing for good.
  for (const ULONG wrong : {55u, 12u}) {
    SCOPED_TRACE(wrong);
    RememberedOrderPlaces places(cache, Remembered());
    ASSERT_EQ(places.Place(12, kept[0]), 0);
    EXPECT_EQ(places.Place(wrong, kept[1]), -1);
    EXPECT_FALSE(places.Placing());
    EXPECT_EQ(places.Place(10, kept[1]), -1);
    EXPECT_EQ(places.Ordered(2), nullptr);
  }
  // A cache that remembers no order (a fresh one) places nothing.
  MAPITableRowCache fresh;
  RememberedOrderPlaces none(fresh, nullptr);
  EXPECT_FALSE(none.Placing());
  EXPECT_EQ(none.Place(10, kept[1]), -1);
}

}  // namespace
