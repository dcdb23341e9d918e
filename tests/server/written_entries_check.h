// A record's entries as its writer finds them, checked against a walk over the record's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "server/item_prop_record_reader.h"

namespace vntest {

// Each query's entry in `found` (as the writer of `block` found it) is the one
// item_record::FindEntries finds walking the block: found alike, its kind and values lists
// at the same places with the same counts.
inline void ExpectFoundAsWalked(const BYTE* block, size_t bytes, const item_record::EntryQuery* queries, size_t count,
                                const item_record::EntryView* found) {
  std::vector<item_record::EntryView> walked(count);
  ASSERT_EQ(S_OK, item_record::FindEntries(block, bytes, queries, count, walked.data()));
  const auto expectList = [](const item_record::ValueListView& expected, const item_record::ValueListView& actual) {
    EXPECT_EQ(expected.present, actual.present);
    EXPECT_EQ(expected.count, actual.count);
    EXPECT_EQ(expected.first, actual.first);
  };
  for (size_t q = 0; q < count; ++q) {
    SCOPED_TRACE(testing::Message() << "query " << q << (queries[q].byName ? " by name" : " by id ")
                                    << (queries[q].byName ? 0 : queries[q].id));
    EXPECT_EQ(walked[q].found, found[q].found);
    expectList(walked[q].kind, found[q].kind);
    expectList(walked[q].values, found[q].values);
  }
}

}  // namespace vntest
