// A sync's index of entries by server object: the first entry of a key is kept, key 0 is
// never indexed, and every key stays found while the index grows past what was reserved.
#include <gtest/gtest.h>

#include <vector>

#include "folders/load/server_object_index.h"

namespace vntest {
namespace {

// Distinct addresses stand for entries; the index never reads them.
MAPIEntry* EntryAt(std::vector<char>& entries, size_t i) { return reinterpret_cast<MAPIEntry*>(&entries[i]); }

TEST(ServerObjectIndexTest, KeepsTheFirstEntryOfAKeyAndFindsEveryKeyAsItGrows) {
  ServerObjectIndex index;
  std::vector<char> entries(5000);
  EXPECT_EQ(index.Find(7), nullptr);
  ASSERT_TRUE(index.TryAdd(0, EntryAt(entries, 0)));
  EXPECT_EQ(index.Find(0), nullptr) << "0 names no object";
  ASSERT_TRUE(index.Reserve(4));
  // Keys of two classes in sequence, and keys that differ only above the hash's bits.
  std::vector<uint64_t> keys;
  for (uint64_t id = 1; id <= 2000; ++id) keys.push_back((uint64_t{3} << 32) | id);
  for (uint64_t id = 1; id <= 2000; ++id) keys.push_back((uint64_t{5} << 32) | id);
  for (uint64_t high = 1; high < 64; ++high) keys.push_back(high << 58);
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(index.TryAdd(keys[i], EntryAt(entries, i + 1)));
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(index.TryAdd(keys[i], EntryAt(entries, 0)));
    EXPECT_EQ(index.Find(keys[i]), EntryAt(entries, i + 1)) << keys[i];
  }
  EXPECT_EQ(index.Find((uint64_t{3} << 32) | 2001), nullptr);
}

// Keys in any order, not only ascending as a new folder's sync adds them: each is found after
// smaller and larger ones came, and a key above them all is not (a shortcut for keys in order
// must not lose the others).
TEST(ServerObjectIndexTest, FindsKeysAddedInAnyOrder) {
  const std::vector<std::vector<uint64_t>> orders = {
      {9, 8, 7, 3, 2, 1},
      {5, 9, 1, 7, 3, 8},
      {(uint64_t{7} << 32) | 1, (uint64_t{3} << 32) | 900, 2, (uint64_t{7} << 32) | 2},
  };
  for (const std::vector<uint64_t>& order : orders) {
    ServerObjectIndex index;
    std::vector<char> entries(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_TRUE(index.TryAdd(order[i], EntryAt(entries, i)));
      for (size_t j = 0; j <= i; ++j) EXPECT_EQ(index.Find(order[j]), EntryAt(entries, j)) << order[j];
    }
    EXPECT_EQ(index.Find((uint64_t{7} << 32) | 3), nullptr);
    EXPECT_EQ(index.Find(4), nullptr);
  }
}

// The sync's delivery times by entry number: a number noted again takes the later time (an
// object listed twice), every number stays found through growth, and a cleared table finds
// nothing and takes numbers again.
TEST(ServerObjectIndexTest, KeyedValuesAreReplacedFoundThroughGrowthAndCleared) {
  KeyedSlots<uint64_t> values;
  bool made = true;
  EXPECT_EQ(values.Insert(0, &made), nullptr);
  EXPECT_FALSE(made);
  for (uint64_t key = 1; key <= 3000; ++key) {
    uint64_t* slot = values.Insert(key, &made);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(*slot, 0u) << "a new key's value starts empty";
    *slot = key * 10;
  }
  uint64_t* again = values.Insert(17, &made);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(made);
  *again = 7;
  for (uint64_t key = 1; key <= 3000; ++key) {
    const uint64_t* found = values.Find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, key == 17 ? 7u : key * 10) << key;
  }
  values.Clear();
  EXPECT_EQ(values.Find(17), nullptr);
  uint64_t* fresh = values.Insert(17, &made);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(made);
  EXPECT_EQ(*fresh, 0u);
}

}  // namespace
}  // namespace vntest
