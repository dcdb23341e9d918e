// Untrusted images: a table of damaged files, each refused with its documented code and
// never a crash, a hang or unbounded memory; and commits cut short at every write, each
// leaving either the old or the new content.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/compound_file_reader.h"
#include "storage/compound_file_writer.h"
#include "storage/docfile_session.h"
#include "storage/format_constants.h"
#include "storage/stg_error_codes.h"
#include "image_map.h"

namespace vn::storage {
namespace {

namespace f = format;

void AddStream(Node& parent, const std::u16string& name, size_t size, char fill) {
  auto node = MakeStreamNode(name);
  std::string bytes(size, fill);
  ASSERT_EQ(node->bytes->WriteAt(0, bytes.data(), bytes.size()), S_OK);
  parent.children[NameKey(name)] = node;
}

// Root with "big" (5000 bytes, regular sectors), "sub" (a storage) and "small" (100 bytes,
// mini stream). Entries: 0 root, 1 big, 2 sub, 3 small; sub is the tree's root.
std::vector<uint8_t> SampleImage(uint16_t major_version = 3) {
  auto root = MakeStorageNode(u"Root Entry");
  AddStream(*root, u"big", 5000, 'B');
  AddStream(*root, u"small", 100, 's');
  root->children[NameKey(u"sub")] = MakeStorageNode(u"sub");
  auto store = std::make_shared<MemoryByteStore>();
  std::shared_ptr<ImageVersion> version;
  EXPECT_EQ(WriteImage(store, *root, ImageLayout{.major_version = major_version}, &version), S_OK);
  return store->Bytes();
}

using Map = vntest::ImageMap;

HRESULT ReadBytes(std::vector<uint8_t> bytes) {
  ReadImage image;
  return ReadCompoundFile(std::make_shared<MemoryByteStore>(std::move(bytes)), &image);
}

TEST(CorruptInput, EveryDamageIsRefusedWithItsCode) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const Map&)> damage;
    HRESULT expected;
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { f::Put32(b.data() + at, v); };
  const Case cases[] = {
      {"not a compound file", [](auto& b, auto&) { b[0] = 'X'; }, STG_E_FILEALREADYEXISTS},
      {"shorter than a header", [](auto& b, auto&) { b.resize(300); }, STG_E_FILEALREADYEXISTS},
      {"unknown major version", [](auto& b, auto&) { b[f::kOffMajorVersion] = 5; }, STG_E_INVALIDHEADER},
      {"version 3 with 4096-byte sectors", [](auto& b, auto&) { b[f::kOffSectorShift] = 12; }, STG_E_INVALIDHEADER},
      {"wrong byte order", [](auto& b, auto&) { b[f::kOffByteOrder] = 0xFF; }, STG_E_INVALIDHEADER},
      {"wrong mini sector shift", [](auto& b, auto&) { b[f::kOffMiniSectorShift] = 7; }, STG_E_INVALIDHEADER},
      {"wrong mini stream cutoff", [&](auto& b, auto&) { put32(b, f::kOffMiniStreamCutoff, 8192); },
       STG_E_INVALIDHEADER},
      {"more FAT sectors than the file has", [&](auto& b, auto&) { put32(b, f::kOffFatSectorCount, 1000); },
       STG_E_DOCFILECORRUPT},
      {"FAT sectors missing from the DIFAT",
       [&](auto& b, auto&) {
         put32(b, f::kOffFatSectorCount, 110);
         b.resize(b.size() + 200 * 512);
       },
       STG_E_DOCFILECORRUPT},
      {"FAT sector listed twice", [&](auto& b, auto& m) {
         put32(b, f::kOffFatSectorCount, 2);
         put32(b, f::kOffHeaderDifat + 4, m.Header32(f::kOffHeaderDifat));
       },
       STG_E_DOCFILECORRUPT},
      {"directory chain loops on itself",
       [&](auto& b, auto& m) { put32(b, m.Fat(m.Header32(f::kOffFirstDirectorySector)), m.Header32(f::kOffFirstDirectorySector)); },
       STG_E_DOCFILECORRUPT},
      {"directory starts past the end", [&](auto& b, auto&) { put32(b, f::kOffFirstDirectorySector, 4000); },
       STG_E_DOCFILECORRUPT},
      {"stream chain runs off the file", [&](auto& b, auto& m) { put32(b, m.Fat(m.StartOf(1)), 0x00FFFFFF); },
       STG_E_DOCFILECORRUPT},
      {"stream chain loops back", [&](auto& b, auto& m) { put32(b, m.Fat(m.StartOf(1) + 3), m.StartOf(1)); },
       STG_E_DOCFILECORRUPT},
      {"stream chain ends in a free sector", [&](auto& b, auto& m) { put32(b, m.Fat(m.StartOf(1) + 2), f::kFreeSector); },
       STG_E_DOCFILECORRUPT},
      {"stream overlaps the directory",
       [&](auto& b, auto& m) { put32(b, m.Entry(1) + f::kOffEntryStartSector, m.Header32(f::kOffFirstDirectorySector)); },
       STG_E_DOCFILECORRUPT},
      {"stream larger than its chain", [&](auto& b, auto& m) { put32(b, m.Entry(1) + f::kOffEntryStreamSize, 900000); },
       STG_E_DOCFILECORRUPT},
      {"version 3 stream of more than 2 GB",
       [&](auto& b, auto& m) { put32(b, m.Entry(1) + f::kOffEntryStreamSize, 0x80000001u); }, STG_E_DOCFILECORRUPT},
      {"mini stream start past the mini stream",
       [&](auto& b, auto& m) { put32(b, m.Entry(3) + f::kOffEntryStartSector, 500); }, STG_E_DOCFILECORRUPT},
      {"mini stream longer than the root says",
       [&](auto& b, auto& m) { put32(b, m.Entry(3) + f::kOffEntryStreamSize, 4000); }, STG_E_DOCFILECORRUPT},
      {"sibling link to itself", [&](auto& b, auto& m) { put32(b, m.Entry(2) + f::kOffEntryLeft, 2); },
       STG_E_DOCFILECORRUPT},
      {"child link back to the root", [&](auto& b, auto& m) { put32(b, m.Entry(2) + f::kOffEntryChild, 0); },
       STG_E_DOCFILECORRUPT},
      {"subtree reachable twice", [&](auto& b, auto& m) { put32(b, m.Entry(2) + f::kOffEntryChild, 3); },
       STG_E_DOCFILECORRUPT},
      {"link past the directory", [&](auto& b, auto& m) { put32(b, m.Entry(2) + f::kOffEntryRight, 77); },
       STG_E_DOCFILECORRUPT},
      {"unknown entry type", [&](auto& b, auto& m) { b[m.Entry(1) + f::kOffEntryType] = 3; }, STG_E_DOCFILECORRUPT},
      {"reachable unused entry", [&](auto& b, auto& m) { b[m.Entry(1) + f::kOffEntryType] = 0; }, STG_E_DOCFILECORRUPT},
      {"odd name length", [&](auto& b, auto& m) { b[m.Entry(1) + f::kOffEntryNameLength] = 7; }, STG_E_DOCFILECORRUPT},
      {"name longer than 32 units", [&](auto& b, auto& m) { b[m.Entry(1) + f::kOffEntryNameLength] = 66; },
       STG_E_DOCFILECORRUPT},
      {"name without its terminator", [&](auto& b, auto& m) { b[m.Entry(1) + 6] = 'x'; }, STG_E_DOCFILECORRUPT},
      {"two siblings of one name",
       [&](auto& b, auto& m) {
         b[m.Entry(2)] = 'B';
         b[m.Entry(2) + 2] = 'i';
         b[m.Entry(2) + 4] = 'G';
       },
       STG_E_DOCFILECORRUPT},
      {"root entry is not a root", [&](auto& b, auto& m) { b[m.Entry(0) + f::kOffEntryType] = 1; },
       STG_E_DOCFILECORRUPT},
      {"cut in the middle", [](auto& b, auto&) { b.resize(b.size() / 2); }, STG_E_DOCFILECORRUPT},
  };
  const std::vector<uint8_t> sample = SampleImage();
  ASSERT_EQ(ReadBytes(sample), S_OK);
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sample;
    Map map(sample);
    c.damage(bytes, map);
    EXPECT_EQ(ReadBytes(bytes), c.expected) << c.what;
  }
}

TEST(CorruptInput, Version4SizesTheFileCannotHoldAreRefused) {
  // Sizes near 2^64 once wrapped the sector count to zero and read as empty streams.
  struct Case {
    const char* what;
    uint32_t entry;
    uint64_t size;
  };
  const Case cases[] = {
      {"stream of 2^64 - 1 bytes", 1, UINT64_MAX},
      {"stream one sector short of 2^64", 1, UINT64_MAX - 4095},
      {"stream larger than the file", 1, 1ull << 40},
      {"mini stream of 2^64 - 1 bytes", 0, UINT64_MAX},
      {"mini stream one sector short of 2^64", 0, UINT64_MAX - 4095},
  };
  const std::vector<uint8_t> sample = SampleImage(f::kMajorVersion4);
  ASSERT_EQ(ReadBytes(sample), S_OK);
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sample;
    f::Put64(bytes.data() + Map(sample).Entry(c.entry) + f::kOffEntryStreamSize, c.size);
    EXPECT_EQ(ReadBytes(bytes), STG_E_DOCFILECORRUPT) << c.what;
  }
}

TEST(CorruptInput, DeepAndWideTreesFromOtherWritersOpen) {
  // Tens of thousands of siblings linked as one degenerate right-leaning list.
  constexpr uint32_t kSiblings = 20000;
  auto root = MakeStorageNode(u"Root Entry");
  for (uint32_t i = 0; i < kSiblings; ++i) {
    std::string digits = std::to_string(i);
    auto node = MakeStorageNode(std::u16string(digits.begin(), digits.end()));
    root->children[NameKey(node->name)] = node;
  }
  auto store = std::make_shared<MemoryByteStore>();
  std::shared_ptr<ImageVersion> version;
  ASSERT_EQ(WriteImage(store, *root, ImageLayout{}, &version), S_OK);
  // Relink the children 1..n as a chain through their right links.
  std::vector<uint8_t> image = store->Bytes();
  Map map(image);
  for (uint32_t id = 1; id <= kSiblings; ++id) {
    f::Put32(image.data() + map.Entry(id) + f::kOffEntryLeft, f::kNoStream);
    f::Put32(image.data() + map.Entry(id) + f::kOffEntryRight, id < kSiblings ? id + 1 : f::kNoStream);
  }
  f::Put32(image.data() + map.Entry(0) + f::kOffEntryChild, 1);
  ReadImage read;
  ASSERT_EQ(ReadCompoundFile(std::make_shared<MemoryByteStore>(image), &read), S_OK);
  EXPECT_EQ(read.root->children.size(), kSiblings);
}

// A medium that stops taking writes after a budget, like a process that dies mid-commit.
class CutOffStore final : public ByteStore {
 public:
  explicit CutOffStore(std::vector<uint8_t> bytes) : memory_(std::move(bytes)) {}
  size_t writes_left = SIZE_MAX;
  HRESULT ReadAt(uint64_t o, void* b, size_t n, size_t* r) override { return memory_.ReadAt(o, b, n, r); }
  HRESULT WriteAt(uint64_t o, const void* d, size_t n) override {
    if (writes_left == 0) return STG_E_WRITEFAULT;
    --writes_left;
    return memory_.WriteAt(o, d, n);
  }
  HRESULT GetSize(uint64_t* s) override { return memory_.GetSize(s); }
  HRESULT SetSize(uint64_t s) override {
    if (writes_left == 0) return STG_E_WRITEFAULT;
    return memory_.SetSize(s);
  }
  HRESULT Flush() override { return S_OK; }
  std::vector<uint8_t> Bytes() const { return memory_.Bytes(); }

 private:
  MemoryByteStore memory_;
};

std::string StreamText(const Node& root, const std::u16string& name) {
  auto node = root.Find(name);
  if (!node) return "<missing>";
  std::string text(node->bytes->Size(), '\0');
  size_t read = 0;
  if (FAILED(node->bytes->ReadAt(0, text.data(), text.size(), &read))) return "<unreadable>";
  return text;
}

// What other writers leave in files that every other reader opens: read as if it were not
// there, and a chain that runs on is still not read twice or in a loop.
TEST(OtherWritersQuirks, ReadLikeTheFileWithout) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> quirk;
  };
  const Case cases[] = {
      {"root entry named without a terminator", vntest::NameRootEntryWithoutTerminator},
      {"mini stream chain runs on into a stream", [](auto& b) { vntest::RunMiniStreamIntoStream(b, 1); }},
      {"both", [](auto& b) {
         vntest::NameRootEntryWithoutTerminator(b);
         vntest::RunMiniStreamIntoStream(b, 1);
       }},
  };
  const std::vector<uint8_t> sample = SampleImage();
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sample;
    c.quirk(bytes);
    ASSERT_NE(bytes, sample) << c.what;
    ReadImage image;
    ASSERT_EQ(ReadCompoundFile(std::make_shared<MemoryByteStore>(bytes), &image), S_OK) << c.what;
    EXPECT_EQ(image.root->name, u"Root Entry") << c.what;
    EXPECT_EQ(StreamText(*image.root, u"big"), std::string(5000, 'B')) << c.what;
    EXPECT_EQ(StreamText(*image.root, u"small"), std::string(100, 's')) << c.what;
    EXPECT_NE(image.root->Find(u"sub"), nullptr) << c.what;
  }

  // The part of a chain that is read is still checked.
  std::vector<uint8_t> looped = sample;
  Map map(sample);
  f::Put32(looped.data() + map.Fat(map.StartOf(0)), map.StartOf(0));
  f::Put64(looped.data() + map.Entry(0) + f::kOffEntryStreamSize, 2 * 512);
  EXPECT_EQ(ReadBytes(looped), STG_E_DOCFILECORRUPT) << "mini stream chain loops within its size";
  std::vector<uint8_t> shared = sample;
  vntest::RunMiniStreamIntoStream(shared, 1);
  f::Put64(shared.data() + map.Entry(0) + f::kOffEntryStreamSize, 2 * 512);
  EXPECT_EQ(ReadBytes(shared), STG_E_DOCFILECORRUPT) << "mini stream takes a stream's sector within its size";
}

TEST(InterruptedCommit, LeavesTheOldOrTheNewContentNeverAMix) {
  const std::string old_big(6000, 'o'), new_big(9000, 'n');
  bool completed = false;
  size_t kept_old = 0;
  for (size_t budget = 0; !completed; ++budget) {
    ASSERT_LT(budget, 100u) << "the commit never completed";
    // The old image: two streams, committed in full.
    auto old_root = MakeStorageNode(u"Root Entry");
    AddStream(*old_root, u"big", old_big.size(), 'o');
    AddStream(*old_root, u"small", 10, 'o');
    auto seed = std::make_shared<MemoryByteStore>();
    std::shared_ptr<ImageVersion> unused;
    ASSERT_EQ(WriteImage(seed, *old_root, ImageLayout{}, &unused), S_OK);

    auto medium = std::make_shared<CutOffStore>(seed->Bytes());
    DocfileSession session(medium, nullptr);
    std::shared_ptr<Node> tree;
    ASSERT_EQ(session.Load(false, &tree), S_OK);
    tree->children.erase(NameKey(u"small"));
    auto big = tree->Find(u"big");
    ASSERT_EQ(big->PrepareBytesForWrite(), S_OK);
    ASSERT_EQ(big->bytes->WriteAt(0, new_big.data(), new_big.size()), S_OK);
    AddStream(*tree, u"added", 20, 'a');
    medium->writes_left = budget;
    completed = SUCCEEDED(session.Commit(*tree, STGC_DEFAULT));

    ReadImage after;
    ASSERT_EQ(ReadCompoundFile(std::make_shared<MemoryByteStore>(medium->Bytes()), &after), S_OK) << budget;
    std::string big_text = StreamText(*after.root, u"big");
    if (big_text == old_big) {
      ++kept_old;
      EXPECT_EQ(StreamText(*after.root, u"small"), std::string(10, 'o')) << budget;
      EXPECT_EQ(StreamText(*after.root, u"added"), "<missing>") << budget;
    } else {
      EXPECT_EQ(big_text, new_big) << budget;
      EXPECT_EQ(StreamText(*after.root, u"small"), "<missing>") << budget;
      EXPECT_EQ(StreamText(*after.root, u"added"), std::string(20, 'a')) << budget;
    }
  }
  // Every cut before the header write kept the old image.
  EXPECT_GE(kept_old, 2u);
}

}  // namespace
}  // namespace vn::storage

namespace vn::storage {
namespace {

TEST(CorruptInput, NestingBeyondTheBoundIsRefused) {
  for (size_t depth : {kMaxNestingDepth, kMaxNestingDepth + 1}) {
    auto root = MakeStorageNode(u"Root Entry");
    Node* parent = root.get();
    for (size_t level = 0; level < depth; ++level) {
      auto child = MakeStorageNode(u"d");
      parent->children[NameKey(u"d")] = child;
      parent = child.get();
    }
    auto store = std::make_shared<MemoryByteStore>();
    std::shared_ptr<ImageVersion> version;
    ASSERT_EQ(WriteImage(store, *root, ImageLayout{}, &version), S_OK);
    ReadImage image;
    EXPECT_EQ(ReadCompoundFile(store, &image), depth <= kMaxNestingDepth ? S_OK : STG_E_DOCFILECORRUPT) << depth;
  }
}

}  // namespace
}  // namespace vn::storage

namespace vn::storage {
namespace {

// Counts what a commit writes.
class CountingStore final : public ByteStore {
 public:
  uint64_t written = 0;
  HRESULT ReadAt(uint64_t o, void* b, size_t n, size_t* r) override { return memory_.ReadAt(o, b, n, r); }
  HRESULT WriteAt(uint64_t o, const void* d, size_t n) override {
    written += n;
    return memory_.WriteAt(o, d, n);
  }
  HRESULT GetSize(uint64_t* s) override { return memory_.GetSize(s); }
  HRESULT SetSize(uint64_t s) override { return memory_.SetSize(s); }
  HRESULT Flush() override { return S_OK; }

 private:
  MemoryByteStore memory_;
};

TEST(IncrementalCommit, LargeStreamsUnchangedSinceTheLastCommitStayInPlace) {
  auto medium = std::make_shared<CountingStore>();
  DocfileSession session(medium, nullptr);
  std::shared_ptr<Node> tree;
  ASSERT_EQ(session.CreateEmpty(3, false, &tree), S_OK);
  constexpr size_t kLarge = 4u << 20;
  AddStream(*tree, u"attachment", kLarge, 'a');
  AddStream(*tree, u"small", 100, 's');
  ASSERT_EQ(session.Commit(*tree, STGC_DEFAULT), S_OK);
  uint64_t size_after_first = 0;
  ASSERT_EQ(medium->GetSize(&size_after_first), S_OK);

  for (int round = 0; round < 5; ++round) {
    medium->written = 0;
    AddStream(*tree, u"small", 200 + round, 't');
    ASSERT_EQ(session.Commit(*tree, STGC_DEFAULT), S_OK);
    EXPECT_LT(medium->written, 64u * 1024) << round;  // the 4 MiB stream was not copied
  }
  uint64_t size_now = 0;
  ASSERT_EQ(medium->GetSize(&size_now), S_OK);
  EXPECT_LT(size_now, size_after_first + 64 * 1024);

  // Changing the large stream writes it anew, beside the old sectors.
  auto attachment = tree->Find(u"attachment");
  ASSERT_EQ(attachment->PrepareBytesForWrite(), S_OK);
  ASSERT_EQ(attachment->bytes->WriteAt(0, "changed", 7), S_OK);
  medium->written = 0;
  ASSERT_EQ(session.Commit(*tree, STGC_DEFAULT), S_OK);
  EXPECT_GE(medium->written, kLarge);

  ReadImage image;
  ASSERT_EQ(ReadCompoundFile(medium, &image), S_OK);
  EXPECT_EQ(StreamText(*image.root, u"small"), std::string(204, 't'));
  EXPECT_EQ(StreamText(*image.root, u"attachment"), "changed" + std::string(kLarge - 7, 'a'));
}

}  // namespace
}  // namespace vn::storage
