// The format engine on memory: round trips in both sector sizes, tree balance, and the
// corrupt-input table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/common/joined_text.h"
#include "storage/compound_file_reader.h"
#include "storage/compound_file_writer.h"
#include "storage/format_constants.h"
#include "storage/growable_bytes.h"
#include "storage/stg_error_codes.h"

namespace vn::storage {
namespace {

// Builds node trees in memory, writes them out as compound-file images and checks what comes back.
// Stream contents are pseudo-random bytes that a size and a seed fully determine, so a test
// regenerates the expected bytes instead of keeping them. The round-trip tests pass a tree through
// WriteImage and ReadCompoundFile and compare the two ends. The tree-shape test leaves the reader
// out and walks the raw directory entries of the image, because a lopsided tree could still read
// back correctly. GrowableBytes is exercised by itself, without an image.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The child is filed under NameKey(name), not under the name as given, and a child already filed
// under that key is replaced.
std::shared_ptr<Node> AddStream(Node& parent, const std::u16string& name, const std::vector<uint8_t>& bytes) {
  auto node = MakeStreamNode(name);
  EXPECT_EQ(node->bytes->WriteAt(0, bytes.data(), bytes.size()), S_OK);
  parent.children[NameKey(name)] = node;
  return node;
}

// The buffer is sized from Size() before the read, so a short read fails the count check and
// leaves zeros at the end of the result.
std::vector<uint8_t> ReadAll(const Node& stream) {
  std::vector<uint8_t> bytes(stream.bytes->Size());
  size_t read = 0;
  EXPECT_EQ(stream.bytes->ReadAt(0, bytes.data(), bytes.size(), &read), S_OK);
  EXPECT_EQ(read, bytes.size());
  return bytes;
}

// The expectation does not stop the test, so the store is returned even when WriteImage reports an
// error. The ImageVersion it hands out is dropped, since these tests need nothing but the bytes.
std::shared_ptr<MemoryByteStore> WriteToMemory(Node& root, uint16_t major) {
  auto store = std::make_shared<MemoryByteStore>();
  std::shared_ptr<ImageVersion> version;
  EXPECT_EQ(WriteImage(store, root, ImageLayout{major}, &version), S_OK);
  return store;
}

class RoundTrip : public ::testing::TestWithParam<uint16_t> {};

TEST_P(RoundTrip, SizesAroundEveryBoundaryComeBackByteForByte) {
  auto root = MakeStorageNode(u"Root Entry");
  root->clsid = GUID{0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // The sizes sit on and beside 64 (a mini sector), 512 (a version 3 sector) and 4096 (a version 4
  // sector, and the size from which a stream leaves the mini stream). The last one, 1 << 20, needs
  // a chain of 2048 sectors in version 3 and 256 in version 4.
  const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70000, 1 << 20};
  auto sub = MakeStorageNode(u"Sub");
  sub->state_bits = 0x1234;
  sub->created = FILETIME{1, 2};
  root->children[NameKey(u"Sub")] = sub;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::u16string name = vntest::JoinedText(u"s", std::u16string(1, static_cast<char16_t>(u'A' + i)));
    AddStream(*root, name, Pattern(sizes[i], static_cast<uint32_t>(i)));
    // Sub reuses the names of the root's streams with seeds moved up by 100, so a stream attached
    // to the wrong parent shows up as different bytes.
    AddStream(*sub, name, Pattern(sizes[i], static_cast<uint32_t>(100 + i)));
  }
  auto store = WriteToMemory(*root, GetParam());
  ASSERT_EQ(store->Bytes().size() % SectorSizeOf(GetParam()), 0u);

  ReadImage image;
  ASSERT_EQ(ReadCompoundFile(store, &image), S_OK);
  EXPECT_EQ(image.major_version, GetParam());
  EXPECT_EQ(image.root->clsid, root->clsid);
  // The storage was added as "Sub"; finding it as "SUB" checks that lookup ignores case.
  auto read_sub = image.root->Find(u"SUB");
  ASSERT_TRUE(read_sub);
  EXPECT_EQ(read_sub->state_bits, 0x1234u);
  EXPECT_EQ(read_sub->created.dwHighDateTime, 2u);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::u16string name = vntest::JoinedText(u"s", std::u16string(1, static_cast<char16_t>(u'A' + i)));
    auto a = image.root->Find(name);
    auto b = read_sub->Find(name);
    ASSERT_TRUE(a && b) << i;
    EXPECT_EQ(ReadAll(*a), Pattern(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    EXPECT_EQ(ReadAll(*b), Pattern(sizes[i], static_cast<uint32_t>(100 + i))) << sizes[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, ::testing::Values(3, 4));

TEST(FormatEngine, ManyFatSectorsNeedDifatSectors) {
  // Enough sectors that the FAT outgrows the header's 109 slots (version 3 keeps it small).
  size_t sector = SectorSizeOf(3);
  // With 512-byte sectors, one FAT sector holds 128 entries, so this is 110 * 128 + 10 = 14090
  // sectors of data. Their entries alone need 111 FAT sectors, two more than the header can list.
  size_t bytes = (110 * (sector / 4) + 10) * sector;
  auto root = MakeStorageNode(u"Root Entry");
  AddStream(*root, u"big", Pattern(bytes, 7));
  auto store = WriteToMemory(*root, 3);
  EXPECT_NE(format::Get32(store->Bytes().data() + format::kOffDifatSectorCount), 0u);
  ReadImage image;
  ASSERT_EQ(ReadCompoundFile(store, &image), S_OK);
  EXPECT_EQ(ReadAll(*image.root->Find(u"big")), Pattern(bytes, 7));
}

// A stream's bytes as they grow and shrink: what was written stays, what a growth adds reads
// as zeros (past the capacity and within it, after a shrink), at sizes the heap maps apart.
TEST(GrowableBytes, KeepsWhatWasWrittenAndZeroesWhatGrowsIn) {
  constexpr size_t kLarge = 3u << 20;
  const std::vector<uint8_t> written = Pattern(kLarge, 7);
  GrowableBytes bytes;
  // ResizeForOverwrite is followed by a fill of the new bytes, or they are left unread. Zeroed
  // growth is checked for Resize alone.
  bytes.ResizeForOverwrite(1000);
  std::memcpy(bytes.data(), written.data(), 1000);
  bytes.ResizeForOverwrite(kLarge);  // past the capacity: moved
  std::memcpy(bytes.data() + 1000, written.data() + 1000, kLarge - 1000);
  bytes.ResizeForOverwrite(2 * kLarge + 5);
  ASSERT_EQ(std::memcmp(bytes.data(), written.data(), kLarge), 0);

  struct Step {
    size_t size;
    size_t zeroFrom;  // the bytes from here to the size read as zeros
  };
  // After the cut to 100, growing to kLarge must not bring the old pattern back from byte 100 on.
  // The cut to 50 shortens the kept prefix again, so the last growth, to 27 MiB, must read zeros
  // from 50.
  for (const Step step : {Step{100, 100}, Step{kLarge, 100}, Step{50, 50}, Step{9 * kLarge, 50}}) {
    bytes.Resize(step.size);
    ASSERT_EQ(bytes.size(), step.size);
    const size_t kept = std::min(step.zeroFrom, step.size);
    EXPECT_EQ(std::memcmp(bytes.data(), written.data(), kept), 0) << step.size;
    const uint8_t* end = bytes.data() + step.size;
    EXPECT_EQ(std::find_if(static_cast<const uint8_t*>(bytes.data()) + kept, end, [](uint8_t b) { return b != 0; }), end) << step.size;
  }
  const GrowableBytes copy(bytes);
  ASSERT_EQ(copy.size(), bytes.size());
  EXPECT_EQ(std::memcmp(copy.data(), bytes.data(), copy.size()), 0);
  EXPECT_EQ(GrowableBytes(GrowableBytes()).size(), 0u);
}

}  // namespace
}  // namespace vn::storage

namespace vn::storage {
namespace {

// Walks one sibling tree of a written directory and checks the red-black rules: names in
// order, no red node with a red child, the same number of black nodes on every path.
struct TreeCheck {
  const uint8_t* directory;
  std::u16string Name(uint32_t id) const {
    const uint8_t* e = directory + id * format::kDirectoryEntrySize;
    // The stored length is in bytes and includes the terminator: "Sub" has length 8, and 8 / 2 - 1
    // gives 3 characters. The entry must therefore have a length of at least 2.
    std::u16string name(format::Get16(e + format::kOffEntryNameLength) / 2 - 1, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = format::Get16(e + 2 * i);
    return NameKey(name);
  }
  uint32_t Link(uint32_t id, size_t offset) const {
    return format::Get32(directory + id * format::kDirectoryEntrySize + offset);
  }
  bool Red(uint32_t id) const {
    return directory[id * format::kDirectoryEntrySize + format::kOffEntryColor] == format::kColorRed;
  }
  // Black height of the subtree, or -1 when a rule is broken.
  int Check(uint32_t id, const std::u16string* low, const std::u16string* high, size_t* count) const {
    // A missing child counts as one black node, so a lone black root has height 2 and a lone red
    // one height 1.
    if (id == format::kNoStream) return 1;
    ++*count;
    std::u16string key = Name(id);
    NameKeyLess less;
    // The bounds come from all ancestors, not just the parent, and null means unbounded on that
    // side. Both comparisons are strict, so a duplicate key also breaks the rule.
    if ((low && !less(*low, key)) || (high && !less(key, *high))) return -1;
    uint32_t left = Link(id, format::kOffEntryLeft), right = Link(id, format::kOffEntryRight);
    if (Red(id) && ((left != format::kNoStream && Red(left)) || (right != format::kNoStream && Red(right)))) return -1;
    int l = Check(left, low, &key, count), r = Check(right, &key, high, count);
    if (l < 0 || r < 0 || l != r) return -1;
    return l + (Red(id) ? 0 : 1);
  }
};

TEST(FormatEngine, SiblingTreesAreBalancedRedBlackTrees) {
  for (uint32_t count : {1u, 2u, 3u, 4u, 7u, 8u, 100u, 1000u, 4095u}) {
    auto root = MakeStorageNode(u"Root Entry");
    for (uint32_t i = 0; i < count; ++i) {
      // The multiplier and modulus share no factor and i stays below the modulus, so no two names
      // collide. The names arrive unsorted and with differing lengths: 12 gives 95028, 13 gives
      // 2944.
      std::string digits = std::to_string(i * 7919 % 100003);
      auto node = MakeStorageNode(std::u16string(digits.begin(), digits.end()));
      root->children[NameKey(node->name)] = node;
    }
    auto store = WriteToMemory(*root, 3);
    const std::vector<uint8_t> image = store->Bytes();
    const uint8_t* bytes = image.data();
    // The added 1 skips the header, which takes up the first 512 bytes. TreeCheck finds entries by
    // plain offset from here, so the directory sectors must follow one another in the image.
    TreeCheck check{bytes + (format::Get32(bytes + format::kOffFirstDirectorySector) + 1) * 512};
    size_t seen = 0;
    // Entry 0 is the root entry, and its child link leads to the top of the sibling tree.
    int height = check.Check(check.Link(0, format::kOffEntryChild), nullptr, nullptr, &seen);
    EXPECT_GT(height, 0) << count;
    // An entry that was written but is not linked into the tree makes this count fall short.
    EXPECT_EQ(seen, count);
    // Balanced: the black height bounds the depth to about 2 log2(n).
    uint32_t log2 = 0;
    while ((2u << log2) <= count) ++log2;
    // log2 is rounded down: for 4095 entries it is 11, so a black height up to 13 passes.
    EXPECT_LE(static_cast<uint32_t>(height), log2 + 2) << count;
  }
}

}  // namespace
}  // namespace vn::storage
