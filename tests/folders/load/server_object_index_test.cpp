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

}  // namespace
}  // namespace vntest
