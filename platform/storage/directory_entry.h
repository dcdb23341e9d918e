// One 128-byte directory entry as the writers lay it out, so that a full and an incremental
// write give an element the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/element_tree.h"
#include "storage/format_constants.h"

namespace vn::storage {

struct EntryLinks {
  uint32_t left = format::kNoStream;
  uint32_t right = format::kNoStream;
  uint32_t child = format::kNoStream;
  uint8_t color = format::kColorBlack;
};

// Writes the entry of node into p (kDirectoryEntrySize bytes, zeroed first). The root entry
// carries the mini stream's start and size; a storage's times are kept, the root's are not.
void EncodeDirectoryEntry(uint8_t* p, const Node& node, bool is_root, const EntryLinks& links, uint32_t start,
                          uint64_t size);
// An entry no element uses.
void EncodeUnusedEntry(uint8_t* p);

}  // namespace vn::storage

namespace vn::storage {

// Links count siblings, given in sibling order, as a balanced red-black tree: (*links)[i]
// gets the left and right positions (kNoStream for none) and the colour of the sibling at
// position i. Returns the position of the tree's root (kNoStream when count is 0).
uint32_t BalanceSiblings(uint32_t count, std::vector<EntryLinks>* links);

}  // namespace vn::storage
