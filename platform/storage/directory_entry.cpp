/*
 * Lays out single directory entries in their on-disk form and shapes a list of siblings into a
 * red-black tree. An entry in use starts out as an unused one, so a field its kind does not set
 * keeps zero or the no-stream mark. The balancing works on positions in the sibling list alone,
 * not on names or nodes.
 */
#include "storage/directory_entry.h"

#include <cstring>
#include <string>

namespace vn::storage {

namespace f = format;

namespace {

void PutGuid(uint8_t* p, const GUID& g) {
  f::Put32(p, g.Data1);
  f::Put16(p + 4, g.Data2);
  f::Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

void PutFileTime(uint8_t* p, const FILETIME& t) {
  f::Put32(p, t.dwLowDateTime);
  f::Put32(p + 4, t.dwHighDateTime);
}

}  // namespace

void EncodeUnusedEntry(uint8_t* p) {
  std::memset(p, 0, f::kDirectoryEntrySize);
  f::Put32(p + f::kOffEntryLeft, f::kNoStream);
  f::Put32(p + f::kOffEntryRight, f::kNoStream);
  f::Put32(p + f::kOffEntryChild, f::kNoStream);
}

void EncodeDirectoryEntry(uint8_t* p, const Node& node, bool is_root, const EntryLinks& links, uint32_t start,
                          uint64_t size) {
  EncodeUnusedEntry(p);
  const std::u16string_view name = is_root ? std::u16string_view(f::kRootEntryName) : std::u16string_view(node.name);
  for (size_t c = 0; c < name.size(); ++c) f::Put16(p + 2 * c, name[c]);
  // The length is in bytes and counts the terminating zero, which the cleared entry already holds:
  // a three-letter name gives (3 + 1) * 2 = 8.
  f::Put16(p + f::kOffEntryNameLength, static_cast<uint16_t>((name.size() + 1) * 2));
  p[f::kOffEntryType] = is_root ? f::kTypeRoot : node.IsStorage() ? f::kTypeStorage : f::kTypeStream;
  p[f::kOffEntryColor] = links.color;
  f::Put32(p + f::kOffEntryLeft, links.left);
  f::Put32(p + f::kOffEntryRight, links.right);
  if (node.IsStorage()) {
    f::Put32(p + f::kOffEntryChild, links.child);
    PutGuid(p + f::kOffEntryClsid, node.clsid);
    f::Put32(p + f::kOffEntryStateBits, node.state_bits);
  }
  if (is_root || !node.IsStorage()) {
    f::Put32(p + f::kOffEntryStartSector, start);
    f::Put64(p + f::kOffEntryStreamSize, size);
  } else {
    PutFileTime(p + f::kOffEntryCreated, node.created);
    PutFileTime(p + f::kOffEntryModified, node.modified);
  }
}

}  // namespace vn::storage

namespace vn::storage {

namespace {

constexpr uint32_t kNoRedLevel = 0xFFFFFFFF;

// Links the half-open range [lo, hi) under its middle position, so an in-order walk gives back
// sibling order. With six siblings, 3 is the root, 1 and 5 its children, and 0, 2 and 4 the red
// level at depth 2.
uint32_t LinkBalanced(std::vector<EntryLinks>& links, uint32_t lo, uint32_t hi, uint32_t depth, uint32_t red_level) {
  if (lo >= hi) return f::kNoStream;
  uint32_t mid = lo + (hi - lo) / 2;
  links[mid].left = LinkBalanced(links, lo, mid, depth + 1, red_level);
  links[mid].right = LinkBalanced(links, mid + 1, hi, depth + 1, red_level);
  links[mid].color = depth == red_level && depth > 0 ? f::kColorRed : f::kColorBlack;
  return mid;
}

}  // namespace

uint32_t BalanceSiblings(uint32_t count, std::vector<EntryLinks>* links) {
  links->assign(count, EntryLinks{});
  // A complete tree is all black; otherwise the partly filled bottom level is red, which
  // keeps the black height equal on every path.
  uint32_t levels = 0;
  while ((2ull << levels) <= count) ++levels;  // floor(log2(count))
  // True when count + 1 is a power of two: 8 & 7 is 0, while 7 & 6 is 6.
  const bool complete = ((count + 1) & count) == 0;
  return LinkBalanced(*links, 0, count, 0, complete ? kNoRedLevel : levels);
}

}  // namespace vn::storage
