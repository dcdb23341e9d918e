// The contents row cache: growth, slots, removal, the sort checksum, reorder and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "storekit/tables/remembered_order_places.h"
#include "storekit/tables/table_row_cache.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::OneKey;
using vntest::LongValue;
using vntest::TableFixture;
using vntest::TestRow;
using vntest::kRankTag;

TEST(RowCache, SortChecksum) {
  std::vector<BYTE> block;
  EXPECT_EQ(SortOrderChecksum(OneKey(block, PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND)), 0x00010E06u);
  EXPECT_EQ(SortOrderChecksum(nullptr), 0u);
  SizedSSortOrderSet(2, two) = {2, 0, 0, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}, {PR_MESSAGE_DELIVERY_TIME, 1}}};
  EXPECT_EQ(SortOrderChecksum(reinterpret_cast<SSortOrderSet*>(&two)), 0x0037u + 1u + 0x00010E06u);
}

// The growth is ((n - capacity) / 8) x 8 + 8 rows once n reaches the capacity.
TEST(RowCache, EnsureCapacityGrowsByWholeSteps) {
  struct Case {
    int n;
    int expected;
  };
  for (const Case c : {Case{20, 24}, Case{16, 24}, Case{10, 16}, Case{31, 32}, Case{32, 40}}) {
    MAPITableRowCache cache;
    ASSERT_EQ(cache.AllocateFor(16, nullptr), S_OK);
    ASSERT_EQ(cache.EnsureCapacity(c.n, nullptr), S_OK);
    EXPECT_EQ(cache.Capacity(), c.expected) << c.n;
  }
}

class RowCacheTest : public ::testing::Test {
 protected:
  ~RowCacheTest() override {
    for (TestRow* row : messages) row->Release();
  }
  TestRow* Message(ULONG number) {
    messages.push_back(TestRow::Make(number));
    return messages.back();
  }
  void Fill(int count) {
    for (int i = 0; i < count; ++i) {
      TestRow* message = Message(static_cast<ULONG>(10 + i));
      const int slot = cache.AppendRowFor(message);
      ASSERT_EQ(slot, i);
      SPropValue rank = LongValue(kRankTag, 10 + i);
      ASSERT_EQ(cache.SetRowProps(slot, 1, &rank), S_OK);
    }
  }
  LONG CachedRank(int slot) { return cache.RowSet()->aRow[slot].lpProps[0].Value.l; }

  MAPITableRowCache cache;
  std::vector<TestRow*> messages;
};

TEST_F(RowCacheTest, SlotsAreHandedOutUntilTheBufferIsFull) {
  ASSERT_EQ(cache.AllocateFor(2, nullptr), S_OK);
  Fill(2);
  TestRow* extra = Message(99);
  EXPECT_EQ(cache.AppendRowFor(extra), -1);
  EXPECT_EQ(extra->cacheSlot, -1);
  EXPECT_EQ(messages[1]->cacheSlot, 1);
  EXPECT_EQ(cache.IndexOf(messages[1]), 1);
  EXPECT_EQ(cache.SetRowProps(2, 0, nullptr), E_INVALIDARG);
  ASSERT_EQ(cache.Grow(3), 1);
  EXPECT_EQ(cache.Capacity(), 5);
  EXPECT_EQ(CachedRank(1), 11);  // the rows survive growth
  EXPECT_EQ(cache.AppendRowFor(extra), 2);
}

TEST_F(RowCacheTest, RemoveRowAtChecksTheNumberOfTheSlot) {
  ASSERT_EQ(cache.AllocateFor(4, nullptr), S_OK);
  Fill(3);
  EXPECT_EQ(cache.RemoveRowAt(11, 0), S_OK);  // slot 0 holds 10: nothing changes
  EXPECT_EQ(cache.RowSet()->cRows, 3u);
  EXPECT_EQ(cache.RemoveRowAt(11, 1), S_OK);
  ASSERT_EQ(cache.RowSet()->cRows, 2u);
  EXPECT_EQ(CachedRank(1), 12);
  EXPECT_EQ(cache.SlotList().GetAt(1), 12);
  EXPECT_EQ(cache.RemoveRowAt(12, 5), E_INVALIDARG);
  MAPITableRowCache empty;
  EXPECT_EQ(empty.RemoveRowAt(1, 0), E_POINTER);
}

TEST_F(RowCacheTest, RemoveRowOfAnUncachedMessageEmptiesTheCache) {
  ASSERT_EQ(cache.AllocateFor(4, nullptr), S_OK);
  Fill(2);
  EXPECT_EQ(cache.RemoveRowOf(messages[0]), S_OK);
  EXPECT_EQ(messages[0]->cacheSlot, -1);
  EXPECT_EQ(cache.RowSet()->cRows, 1u);
  TestRow* stranger = Message(77);
  EXPECT_EQ(cache.RemoveRowOf(stranger), S_FALSE);
  EXPECT_EQ(cache.RowSet(), nullptr);
  EXPECT_EQ(cache.SlotList().GetCount(), 0);
}

TEST_F(RowCacheTest, ReorderPutsTheCachedRowsInTableOrderAndRestoreBringsTheOrderBack) {
  TableFixture f;
  ASSERT_EQ(cache.AllocateFor(4, nullptr), S_OK);
  Fill(4);  // slots hold 10, 11, 12, 13
  const int sorted[] = {2, 0, 3, 1};
  for (int index : sorted) f.table->Rows().Add(messages[static_cast<size_t>(index)]);
  std::vector<BYTE> block;
  SSortOrderSet* order = OneKey(block, kRankTag, TABLE_SORT_DESCEND);
  ASSERT_EQ(cache.Reorder(f.table->Rows(), order), S_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(CachedRank(i), static_cast<LONG>(10 + sorted[i])) << i;
    EXPECT_EQ(cache.OrderList().GetAt(i), static_cast<LONG>(10 + sorted[i]));
    EXPECT_EQ(messages[static_cast<size_t>(sorted[i])]->cacheSlot, i);
  }
  EXPECT_TRUE(cache.SameSortOrder(order));

  // Rows rebuilt in another order come back in the remembered one.
  MAPITableRows& rows = f.table->Rows();
  rows.Clear();
  for (TestRow* message : messages) rows.Add(message);
  ASSERT_EQ(cache.RestoreRowOrder(rows, order), S_OK);
  EXPECT_TRUE(rows.inSortOrder);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows.GetAt(i), static_cast<IMAPIProp*>(messages[static_cast<size_t>(sorted[i])]));

  // A different order: the remembered one is dropped and a sort is needed.
  std::vector<BYTE> otherBlock;
  EXPECT_EQ(cache.RestoreRowOrder(rows, OneKey(otherBlock, kRankTag, TABLE_SORT_ASCEND)), S_FALSE);
  EXPECT_EQ(cache.OrderList().GetCount(), 0);
  EXPECT_FALSE(rows.inSortOrder);
}

// A table row whose message holds no slot takes the slot no row asked for: every cached row
// is kept once, each known message's values at its own row.
TEST_F(RowCacheTest, ReorderGivesTheSlotNoRowAskedForToTheRowWithoutOne) {
  TableFixture f;
  ASSERT_EQ(cache.AllocateFor(4, nullptr), S_OK);
  Fill(4);  // slots hold 10, 11, 12, 13
  TestRow* stranger = Message(99);
  MAPITableRows& rows = f.table->Rows();
  for (TestRow* row : {messages[3], stranger, messages[0], messages[1]}) rows.Add(row);
  std::vector<BYTE> block;
  ASSERT_EQ(cache.Reorder(rows, OneKey(block, kRankTag, TABLE_SORT_ASCEND)), S_OK);
  const LONG expected[] = {13, 12, 10, 11};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(CachedRank(i), expected[i]) << i;
    EXPECT_EQ(cache.SlotList().GetAt(i), expected[i]) << i;
  }
  EXPECT_EQ(cache.OrderList().GetAt(1), 99);
  EXPECT_EQ(stranger->cacheSlot, 1);
  EXPECT_EQ(messages[0]->cacheSlot, 2);
}

// A sorted table of many rows, its rows' objects lying in another order than the table's:
// every cached row lands at its message's table row, whether each message still holds its own
// slot (the rows move as one permutation) or one lost its slot, holds another's, shares one,
// or two hold each other's (each such row is found its slot by number).
TEST_F(RowCacheTest, ReorderMovesEveryCachedRowToItsMessagesRow) {
  constexpr int kRows = 48;
  constexpr int kStride = 7;  // prime to kRows: row i of the table is message i * 7 mod 48
  struct HeldSlot {
    int message;
    int slot;  // -1: none
  };
  struct Case {
    const char* what;
    std::vector<HeldSlot> changed;
  };
  const Case cases[] = {{"every message holds its slot", {}},
                        {"a message lost its slot", {{5, -1}}},
                        {"a message holds another's slot", {{3, 40}}},
                        {"two messages hold one slot", {{6, 7}}},
                        {"two messages hold each other's slots", {{3, 40}, {40, 3}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MAPITableRowCache one;
    ASSERT_EQ(one.AllocateFor(kRows, nullptr), S_OK);
    std::vector<TestRow*> made;
    for (int i = 0; i < kRows; ++i) {
      made.push_back(Message(static_cast<ULONG>(100 + i)));
      ASSERT_EQ(one.AppendRowFor(made.back()), i);
      SPropValue rank = LongValue(kRankTag, 100 + i);
      ASSERT_EQ(one.SetRowProps(i, 1, &rank), S_OK);
    }
    for (const HeldSlot& held : c.changed) made[static_cast<size_t>(held.message)]->cacheSlot = held.slot;
    TableFixture f;
    std::vector<int> tableOrder;
    for (int i = 0; i < kRows; ++i) {
      tableOrder.push_back(i * kStride % kRows);
      f.table->Rows().Add(made[static_cast<size_t>(tableOrder.back())]);
    }
    std::vector<BYTE> block;
    ASSERT_EQ(one.Reorder(f.table->Rows(), OneKey(block, kRankTag, TABLE_SORT_ASCEND)), S_OK);
    for (int i = 0; i < kRows; ++i) {
      const LONG number = 100 + tableOrder[static_cast<size_t>(i)];
      EXPECT_EQ(one.RowSet()->aRow[i].lpProps[0].Value.l, number) << "row " << i;
      EXPECT_EQ(one.SlotList().GetAt(i), number) << "row " << i;
      EXPECT_EQ(one.OrderList().GetAt(i), number) << "row " << i;
      EXPECT_EQ(made[static_cast<size_t>(tableOrder[static_cast<size_t>(i)])]->cacheSlot, i) << "row " << i;
    }
  }
}

TEST_F(RowCacheTest, RestoreOfANumberThatIsNoLongerARowIsUnexpected) {
  TableFixture f;
  ASSERT_EQ(cache.AllocateFor(2, nullptr), S_OK);
  Fill(2);
  f.table->Rows().Add(messages[1]);
  f.table->Rows().Add(messages[0]);
  std::vector<BYTE> block;
  SSortOrderSet* order = OneKey(block, kRankTag, TABLE_SORT_DESCEND);
  ASSERT_EQ(cache.Reorder(f.table->Rows(), order), S_OK);
  MAPITableRows& rows = f.table->Rows();
  rows.Clear();
  rows.Add(messages[1]);
  rows.Add(Message(55));
  EXPECT_EQ(cache.RestoreRowOrder(rows, order), E_UNEXPECTED);
  EXPECT_EQ(rows.GetAt(1), static_cast<IMAPIProp*>(messages[2]));  // unchanged
}

// The remembered order is restored over rows rebuilt since it was kept: the same rows in
// another build order, rows added or removed, numbers far apart (found by search rather than
// by index) and a number two rows share (the first built stands for both). Each row keeps
// exactly the references the table holds on it.
TEST(RowCacheRestore, RestoresTheKeptOrderOverRebuiltRows) {
  struct Case {
    const char* what;
    std::vector<ULONG> kept;     // the rows' numbers in the order that is remembered
    std::vector<int> rebuilt;    // indices into kept (-1: a row not kept, numbered 55)
    HRESULT expected;
    std::vector<int> restored;   // indices into kept, in the table's order after the restore
    bool placed;                 // a fill's RememberedOrderPlaces places every row
  };
  const Case cases[] = {
      {"the same rows, built in another order", {12, 10, 13, 11}, {1, 3, 0, 2}, S_OK, {0, 1, 2, 3}, true},
      {"already in the kept order", {12, 10, 13, 11}, {0, 1, 2, 3}, S_OK, {0, 1, 2, 3}, true},
      {"numbers far apart", {3000000, 7, 900000, 5000000}, {3, 2, 1, 0}, S_OK, {0, 1, 2, 3}, true},
      {"a row added", {12, 10, 13}, {0, 1, 2, -1}, S_FALSE, {0, 1, 2, -1}, false},
      {"a row removed", {12, 10, 13}, {2, 0}, S_FALSE, {2, 0}, false},
      {"a row replaced by another", {12, 10, 13}, {2, -1, 0}, E_UNEXPECTED, {2, -1, 0}, false},
      {"one row built twice", {12, 10, 13}, {2, 2, 0}, E_UNEXPECTED, {2, 2, 0}, false},
      {"two rows of one number", {10, 11, 10}, {2, 1, 0}, S_OK, {2, 1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableFixture f;
    MAPITableRowCache cache;
    std::vector<TestRow*> kept;
    for (ULONG number : c.kept) kept.push_back(TestRow::Make(number));
    TestRow* stranger = TestRow::Make(55);
    ASSERT_EQ(cache.AllocateFor(static_cast<ULONG>(kept.size()), nullptr), S_OK);
    for (TestRow* row : kept) {
      ASSERT_GE(cache.AppendRowFor(row), 0);
    }
    MAPITableRows& rows = f.table->Rows();
    for (TestRow* row : kept) {
      ASSERT_EQ(rows.AppendToEnd(row), S_OK);
    }
    std::vector<BYTE> block;
    SSortOrderSet* order = OneKey(block, kRankTag, TABLE_SORT_DESCEND);
    ASSERT_EQ(cache.Reorder(rows, order), S_OK);
    rows.Clear();
    const auto rowOf = [&](int index) { return index < 0 ? stranger : kept[static_cast<size_t>(index)]; };
    // A fill placing the rows as it makes them places them all only where the restore puts
    // the same rows in the kept order; it leaves every doubtful case to the restore.
    RememberedOrderPlaces places(cache, order);
    for (int index : c.rebuilt) {
      ASSERT_EQ(rows.AppendToEnd(rowOf(index)), S_OK);
      places.Place(rowOf(index)->objectNumber, rowOf(index));
    }
    IMAPIProp* const* placed = places.Ordered(static_cast<int>(c.rebuilt.size()));
    ASSERT_EQ(placed != nullptr, c.placed);

    EXPECT_EQ(cache.RestoreRowOrder(rows, order), c.expected);
    for (size_t i = 0; placed && i < c.restored.size(); ++i)
      EXPECT_EQ(placed[i], rows.GetAt(static_cast<int>(i))) << "placed " << i;
    EXPECT_EQ(rows.inSortOrder, c.expected == S_OK);
    ASSERT_EQ(rows.GetCount(), static_cast<int>(c.restored.size()));
    std::vector<ULONG> inTable(kept.size() + 1, 0);
    for (size_t i = 0; i < c.restored.size(); ++i) {
      EXPECT_EQ(rows.GetAt(static_cast<int>(i)), static_cast<IMAPIProp*>(rowOf(c.restored[i]))) << i;
      ++inTable[c.restored[i] < 0 ? kept.size() : static_cast<size_t>(c.restored[i])];
      // A row standing twice keeps the slot of its last place.
      const bool standsLater = std::find(c.restored.begin() + static_cast<long>(i) + 1, c.restored.end(),
                                         c.restored[i]) != c.restored.end();
      if (c.expected == S_OK && !standsLater) {
        EXPECT_EQ(rowOf(c.restored[i])->cacheSlot, static_cast<LONG>(i)) << i;
      }
    }
    for (size_t k = 0; k <= kept.size(); ++k) {
      TestRow* row = k < kept.size() ? kept[k] : stranger;
      EXPECT_EQ(row->refs, 1 + inTable[k]) << "row " << k;
    }
    rows.Clear();
    for (TestRow* row : kept) row->Release();
    stranger->Release();
  }
}

TEST_F(RowCacheTest, MoveInOrderTakeFromAndSeed) {
  ASSERT_EQ(cache.AllocateFor(3, nullptr), S_OK);
  Fill(2);
  EXPECT_EQ(cache.SeedOrderList(), 2);
  EXPECT_EQ(cache.MoveInOrder(0, messages[1]), S_OK);
  EXPECT_EQ(cache.OrderList().GetAt(0), 11);
  EXPECT_EQ(cache.MoveInOrder(-1, messages[1]), E_INVALIDARG);
  EXPECT_EQ(cache.MoveInOrder(2, messages[1]), E_INVALIDARG);  // past the rows in use
  MAPITableRowCache parked;
  ASSERT_EQ(parked.TakeFrom(&cache), S_OK);
  EXPECT_EQ(cache.RowSet(), nullptr);
  EXPECT_EQ(cache.OrderList().GetCount(), 0);
  EXPECT_EQ(parked.RowSet()->cRows, 2u);
  EXPECT_EQ(parked.OrderList().GetAt(0), 11);
  EXPECT_EQ(parked.SlotList().GetAt(0), 10);
}

TEST_F(RowCacheTest, ResizeToFollowsTheTable) {
  TableFixture f;
  for (int i = 0; i < 5; ++i) f.table->Rows().Add(Message(static_cast<ULONG>(30 + i)));
  ASSERT_EQ(cache.ResizeTo(*f.table), S_OK);
  EXPECT_EQ(cache.RowSet()->cRows, 5u);
  EXPECT_EQ(cache.Capacity(), 8);
  f.table->Rows().RemoveClosingGap(0);
  ASSERT_EQ(cache.ResizeTo(*f.table), S_OK);  // larger than the table: rebuilt
  EXPECT_EQ(cache.RowSet()->cRows, 4u);
}

}  // namespace
