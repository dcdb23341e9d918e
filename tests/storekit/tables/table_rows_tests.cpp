// The rows of a provider table and its current-row record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "storekit/tables/table_rows.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::TestRow;

// Rows listed in address order, whatever their spread: the indices of the addresses in
// ascending order. The addresses are only compared, never followed.
TEST(RowsInAddressOrder, ListsTheRowsByAddress) {
  const struct {
    const char* what;
    std::uintptr_t base;
    std::uintptr_t spacing;  // between neighbouring addresses, before they are shuffled
    size_t count;
  } cases[] = {
      {"none", 0x10000, 16, 0},
      {"one", 0x10000, 16, 1},
      {"rows of a heap, mixed", 0x7f0000001000, 176, 5000},
      {"across every digit of the distance", 0x10000, (std::uintptr_t{1} << 36) / 4099, 4099},
      {"a span too wide for the digits", 0x10000, std::uintptr_t{1} << 30, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IMAPIProp*> rows;
    unsigned seed = 7;
    for (size_t i = 0; i < c.count; ++i) rows.push_back(reinterpret_cast<IMAPIProp*>(c.base + i * c.spacing));
    for (size_t i = c.count; i > 1; --i) {
      seed = seed * 1103515245u + 12345u;
      std::swap(rows[i - 1], rows[(seed >> 8) % i]);
    }
    const std::vector<ULONG> order = RowsInAddressOrder(rows);
    ASSERT_EQ(order.size(), rows.size());
    std::vector<ULONG> expected(rows.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<ULONG>(i);
    std::sort(expected.begin(), expected.end(), [&](ULONG a, ULONG b) {
      return reinterpret_cast<std::uintptr_t>(rows[a]) < reinterpret_cast<std::uintptr_t>(rows[b]);
    });
    EXPECT_EQ(order, expected);
  }
}

// A short list is sorted by comparison, a long one by digit passes: both order by the
// 16-byte unit of an address's distance from the lowest, keeping the list's order within a
// unit, so a list and the same list grown past the cut order their common entries alike.
TEST(RowsInAddressOrder, ShortAndLongListsOrderAlike) {
  const struct {
    const char* what;
    std::uintptr_t base;
    std::uintptr_t spacing;
    std::uintptr_t nudge;  // added to every third address: off the 16-byte grid
  } cases[] = {
      {"aligned", 0x10000, 48, 0},
      {"off the grid", 0x10008, 32, 9},
      {"a unit shared by neighbours", 0x10004, 8, 3},
      {"repeated addresses", 0x20000, 0, 0},
  };
  for (const auto& c : cases) {
    for (const size_t count : {size_t{2}, size_t{7}, size_t{127}, size_t{128}, size_t{129}, size_t{300}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count));
      std::vector<const void*> addresses;
      for (size_t i = 0; i < count; ++i) {
        // Falling addresses, so that a sort has every pair to turn round.
        const std::uintptr_t at = c.base + (count - i) * c.spacing + (i % 3 == 0 ? c.nudge : 0);
        addresses.push_back(reinterpret_cast<const void*>(at));
      }
      const std::uintptr_t lowest = reinterpret_cast<std::uintptr_t>(
          *std::min_element(addresses.begin(), addresses.end(), std::less<const void*>()));
      std::vector<ULONG> expected(count);
      for (size_t i = 0; i < count; ++i) expected[i] = static_cast<ULONG>(i);
      std::stable_sort(expected.begin(), expected.end(), [&](ULONG a, ULONG b) {
        return ((reinterpret_cast<std::uintptr_t>(addresses[a]) - lowest) >> 4) <
               ((reinterpret_cast<std::uintptr_t>(addresses[b]) - lowest) >> 4);
      });
      EXPECT_EQ(InAddressOrder(addresses), expected);
    }
  }
}

// Rows whose QueryInterface calls for the message interface are recorded, to see the order in
// which FindById looks at them.
class RowsFixture : public ::testing::Test {
 protected:
  ~RowsFixture() override {
    rows.Clear();
    for (TestRow* row : made) row->Release();
  }
  TestRow* Make(ULONG number, ULONG serverId = 0) {
    TestRow* row = TestRow::Make(number, serverId);
    made.push_back(row);
    return row;
  }
  void Fill(int count) {
    for (int i = 0; i < count; ++i) rows.Add(Make(static_cast<ULONG>(100 + i)));
  }
  MAPITableRows rows;
  std::vector<TestRow*> made;
};

TEST_F(RowsFixture, InsertAtPlacesTheRowAndAppendsForMinusOneOrPastTheEnd) {
  Fill(3);
  TestRow* front = Make(1);
  TestRow* back = Make(2);
  TestRow* past = Make(3);
  EXPECT_EQ(rows.InsertAt(front, 0), S_OK);
  EXPECT_EQ(rows.InsertAt(back, -1), S_OK);
  EXPECT_EQ(rows.InsertAt(past, 99), S_OK);
  EXPECT_EQ(rows.InsertAt(nullptr, 0), E_POINTER);
  ASSERT_EQ(rows.GetCount(), 6);
  EXPECT_EQ(rows.GetAt(0), static_cast<IMAPIProp*>(front));
  EXPECT_EQ(rows.GetAt(4), static_cast<IMAPIProp*>(back));
  EXPECT_EQ(rows.GetAt(5), static_cast<IMAPIProp*>(past));
  EXPECT_EQ(front->refs, 2u);
}

TEST_F(RowsFixture, InsertIntoAFullArrayGrowsIt) {
  Fill(8);
  ASSERT_EQ(rows.GetCapacity(), 8);
  TestRow* middle = Make(1);
  EXPECT_EQ(rows.InsertAt(middle, 4), S_OK);
  EXPECT_EQ(rows.GetCapacity(), 16);
  EXPECT_EQ(rows.GetAt(4), static_cast<IMAPIProp*>(middle));
  EXPECT_EQ(rows.GetCount(), 9);
}

TEST_F(RowsFixture, GetRowAtAndRemoveClosingGap) {
  Fill(3);
  IMAPIProp* row = nullptr;
  EXPECT_EQ(rows.GetRowAt(8, &row), E_INVALIDARG);
  EXPECT_EQ(rows.GetRowAt(3, &row), S_FALSE);  // an empty slot inside the capacity
  EXPECT_EQ(row, nullptr);
  ASSERT_EQ(rows.GetRowAt(1, &row), S_OK);
  EXPECT_EQ(made[1]->refs, 3u);
  row->Release();
  EXPECT_EQ(rows.RemoveClosingGap(0), S_OK);
  EXPECT_EQ(made[0]->refs, 1u);
  EXPECT_EQ(rows.GetCount(), 2);
  EXPECT_EQ(rows.GetAt(0), static_cast<IMAPIProp*>(made[1]));
  EXPECT_EQ(rows.GetAt(2), nullptr);
}

TEST_F(RowsFixture, FindByIdLooksOutwardsFromTheLastHitBeforeTheFullScan) {
  Fill(10);
  std::vector<ULONG> asked;
  for (TestRow* row : made) row->messageQueries = &asked;
  rows.lastFoundIndex = 4;
  EXPECT_EQ(rows.FindById(999), -1);
  const std::vector<ULONG> outwards = {103, 105, 102, 106, 101, 107, 100, 108, 109};
  ASSERT_EQ(asked.size(), outwards.size() + 10);  // then the full scan
  EXPECT_EQ(std::vector<ULONG>(asked.begin(), asked.begin() + 9), outwards);
  EXPECT_EQ(asked[9], 100u);
  for (TestRow* row : made) row->messageQueries = nullptr;
  // Only rows 3, 5, 2, 6, 1, 7, 0, 8, 9 are looked at before the full scan: the last hit
  // itself is found by the scan.
  EXPECT_EQ(rows.FindById(109), 9);
  EXPECT_EQ(rows.lastFoundIndex, 9);
  rows.lastFoundIndex = 4;
  EXPECT_EQ(rows.FindById(104), 4);
  IMAPIProp* row = nullptr;
  EXPECT_EQ(rows.FindById(105, &row), 5);
  EXPECT_EQ(row, static_cast<IMAPIProp*>(made[5]));
  row->Release();
}

TEST_F(RowsFixture, FindByIdOfAnUnknownNumberKeepsTheLastHit) {
  Fill(5);
  rows.lastFoundIndex = 2;
  EXPECT_EQ(rows.FindById(999), -1);
  EXPECT_EQ(rows.lastFoundIndex, 2);
  made[3]->isMessage = false;  // rows that are not messages are passed over
  EXPECT_EQ(rows.FindById(103), -1);
}

TEST_F(RowsFixture, RebuildCarriesInstanceKeysOverToNewObjectsOfTheSameServerObjects) {
  rows.Add(Make(1, 501));
  rows.Add(Make(2, 502));
  rows.Add(Make(3, 503));
  MAPITableRows old;
  rows.MoveTo(&old);
  EXPECT_EQ(rows.GetCount(), 0);
  int running = -1;
  TestRow* newB = Make(12, 502);
  TestRow* newA = Make(11, 501);
  TestRow* newC = Make(13, 503);
  TestRow* stranger = Make(14, 999);
  const BYTE strangerKey = stranger->instanceKey[0];
  EXPECT_EQ(rows.AppendKeepingPosition(newA, &old, &running), S_OK);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(rows.AppendKeepingPosition(newB, &old, &running), S_OK);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(rows.AppendKeepingPosition(newC, &old, &running), S_OK);
  EXPECT_EQ(rows.AppendKeepingPosition(stranger, &old, &running), S_FALSE);
  EXPECT_EQ(std::memcmp(newA->instanceKey, made[0]->instanceKey, 16), 0);
  EXPECT_EQ(std::memcmp(newB->instanceKey, made[1]->instanceKey, 16), 0);
  EXPECT_EQ(std::memcmp(newC->instanceKey, made[2]->instanceKey, 16), 0);
  EXPECT_EQ(stranger->instanceKey[0], strangerKey);
  EXPECT_EQ(rows.GetCount(), 4);
}

TEST_F(RowsFixture, FindNextRowSearchesBackwardsAfterTheRunningPosition) {
  rows.Add(Make(1, 501));
  rows.Add(Make(2, 502));
  rows.Add(Make(3, 503));
  int running = 2;  // forward from past the end means from 0
  TestRow* again = Make(21, 502);
  EXPECT_EQ(rows.FindNextRow(again, &running), S_OK);
  EXPECT_EQ(running, 1);
  running = 1;  // forward part 2..2, backward part 1..0
  EXPECT_EQ(rows.FindNextRow(again, &running), S_OK);
  EXPECT_EQ(running, 0);  // found at 1 in the backward part
  TestRow* unknown = Make(22, 777);
  running = 1;
  EXPECT_EQ(rows.FindNextRow(unknown, &running), S_FALSE);
  EXPECT_EQ(running, -1);
  running = 5;  // past the end: forward from 0, no backward part
  EXPECT_EQ(rows.FindNextRow(unknown, &running), S_FALSE);
  EXPECT_EQ(running, 3);
  unknown->isProviderObject = false;
  EXPECT_EQ(rows.FindNextRow(unknown, &running), E_UNEXPECTED);
  MAPITableRows empty;
  EXPECT_EQ(empty.FindNextRow(unknown, &running), 2);
}

TEST_F(RowsFixture, PositionRememberAndRestore) {
  MAPITablePosition position;
  EXPECT_EQ(position.Remember(rows), S_FALSE);  // empty: no key
  EXPECT_FALSE(position.keyValid);
  EXPECT_EQ(position.Restore(rows), MAPI_E_NOT_FOUND);

  Fill(6);
  position.index = 2;
  ASSERT_EQ(position.Remember(rows), S_OK);
  EXPECT_EQ(position.Restore(rows), S_OK);
  rows.InsertAt(Make(1), 0);
  EXPECT_EQ(position.Restore(rows), MAPI_W_POSITION_CHANGED);
  EXPECT_EQ(position.index, 2);  // the index does not follow the row

  position.index = 5;
  ASSERT_EQ(position.Remember(rows), S_OK);
  while (rows.GetCount() > 3) rows.RemoveClosingGap(3);
  EXPECT_EQ(position.Restore(rows), MAPI_E_NOT_FOUND);
  EXPECT_EQ(position.index, 3);
}

TEST_F(RowsFixture, RestoreFindsARowThatMovedBehindAnIndexPastTheEnd) {
  Fill(4);
  MAPITablePosition position;
  position.index = 3;
  ASSERT_EQ(position.Remember(rows), S_OK);
  position.index = 9;
  EXPECT_EQ(position.Restore(rows), MAPI_W_POSITION_CHANGED);
  EXPECT_TRUE(position.keyValid);
}

TEST_F(RowsFixture, RememberNeedsASixteenByteKey) {
  Fill(2);
  made[1]->instanceKeySize = 8;
  MAPITablePosition position;
  position.index = 1;
  EXPECT_EQ(position.Remember(rows), S_FALSE);
  EXPECT_FALSE(position.keyValid);
}

}  // namespace
