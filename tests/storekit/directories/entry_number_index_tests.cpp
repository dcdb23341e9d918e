// The number index of a directory's entries against a plain map of the same numbers, through
// runs of additions and removals that collide and wrap around the table.
#include "storekit/directories/entry_number_index.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

MAPIEntry* Tag(ULONG number) { return reinterpret_cast<MAPIEntry*>(static_cast<uintptr_t>(number) * 16 + 16); }

void ExpectSame(const EntryNumberIndex& index, const std::map<ULONG, int>& model, ULONG highest) {
  for (ULONG number = 0; number <= highest; ++number) {
    const auto at = model.find(number);
    const EntryNumberIndex::Slot* slot = index.Find(number);
    if (at == model.end()) {
      ASSERT_EQ(slot, nullptr) << number;
      continue;
    }
    ASSERT_NE(slot, nullptr) << number;
    ASSERT_EQ(slot->count, at->second) << number;
    // One entry of a number is remembered; of several, none.
    ASSERT_EQ(slot->entry, at->second == 1 && slot->entry ? Tag(number) : nullptr) << number;
  }
}

TEST(EntryNumberIndexTest, AnswersAsAMapThroughAdditionsAndRemovals) {
  EntryNumberIndex index;
  std::map<ULONG, int> model;
  constexpr ULONG kHighest = 3000;
  // A fixed sequence: numbers in runs, repeats and far apart ones, then removals in another
  // order, so that probe runs form, wrap and close up.
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % kHighest;
  };
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 1500; ++i) {
      const ULONG number = round % 2 ? next() : static_cast<ULONG>(i * 2);
      ASSERT_TRUE(index.Add(number, Tag(number)));
      ++model[number];
    }
    ExpectSame(index, model, kHighest);
    for (int i = 0; i < 1200; ++i) {
      const ULONG number = next();
      index.Remove(number);  // a number not listed is left alone
      if (auto at = model.find(number); at != model.end() && --at->second == 0) model.erase(at);
    }
    ExpectSame(index, model, kHighest);
  }
  for (const auto& [number, count] : std::map<ULONG, int>(model)) {
    for (int i = 0; i < count; ++i) index.Remove(number);
  }
  ExpectSame(index, {}, kHighest);
  ASSERT_TRUE(index.Reserve(100000));
  ASSERT_TRUE(index.Add(7, Tag(7)));
  EXPECT_EQ(index.Find(7)->entry, Tag(7));
  index.Clear();
  EXPECT_EQ(index.Find(7), nullptr);
}

}  // namespace
