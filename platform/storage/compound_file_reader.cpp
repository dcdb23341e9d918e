/*
 * Turns the bytes of a compound file into a tree of Nodes whose stream data is not loaded but
 * described by extents in the store. ReadCompoundFile runs one ImageReader through a fixed
 * sequence: header, FAT, directory, mini stream and mini FAT, then the tree, where each step
 * relies on the geometry and tables left by the ones before. The steps share claimed_, in which a
 * sector is marked when a table or chain takes it; a second claim ends the read, and the finished
 * marks become the used map of the returned ImageVersion. The caller's ReadImage is filled only
 * after the last step has succeeded.
 */
#include "storage/compound_file_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "storage/format_constants.h"
#include "storage/kept_buffers.h"
#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace f = format;

namespace {

// The defaults describe a version 3 image; ReadHeader replaces them before any sector is
// addressed.
struct Geometry {
  uint16_t major = 3;
  uint32_t shift = f::kSectorShift3;
  uint32_t sector_size = 512;
  uint32_t entries_per_sector = 128;  // FAT, mini FAT and DIFAT entries
  uint32_t sector_count = 0;          // sectors present in the image (a short last one counts)

  // The header fills the first sector-sized block, so sector 0 starts one sector in: with 512-byte
  // sectors, sector 2 lies at 1536. The number is widened before 1 is added, so the sum cannot
  // wrap at 32 bits.
  uint64_t Offset(uint32_t sector) const { return (static_cast<uint64_t>(sector) + 1) << shift; }
};

// A directory entry as stored, its links and start sector still unchecked. ParseEntry fills
// everything but the name, which ParseName adds. Whether start counts mini sectors or full sectors
// depends on size.
struct RawEntry {
  std::u16string name;
  uint8_t type = 0;
  uint32_t left = f::kNoStream, right = f::kNoStream, child = f::kNoStream;
  CLSID clsid = GUID_NULL;
  uint32_t state_bits = 0;
  FILETIME created{}, modified{};
  uint32_t start = 0;
  uint64_t size = 0;
};

// The first three fields are integers and go through the integer readers; Data4 is a plain byte
// array and keeps its stored order.
GUID ReadGuid(const uint8_t* p) {
  GUID g;
  g.Data1 = f::Get32(p);
  g.Data2 = f::Get16(p + 4);
  g.Data3 = f::Get16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

FILETIME ReadFileTime(const uint8_t* p) { return FILETIME{f::Get32(p), f::Get32(p + 4)}; }

// WalkChain's limit for chains whose length only their end marks.
constexpr uint64_t kWholeChain = UINT64_MAX;

// Good for one Read: the claims, tables and tree built up in the members belong to a single image.
class ImageReader {
 public:
  explicit ImageReader(const std::shared_ptr<ByteStore>& store) : store_(store) {}

  HRESULT Read(ReadImage* out) {
    HRESULT hr = ReadHeader();
    if (FAILED(hr)) return hr;
    if (FAILED(hr = ReadFat())) return hr;
    if (FAILED(hr = ReadDirectory())) return hr;
    if (FAILED(hr = ReadMiniStructures())) return hr;
    auto version = std::make_shared<ImageVersion>();
    version->store = store_;
    // BuildTree hands version_ to each StreamBytes it makes, so the version must exist by now. Its
    // end_sector and used map can only be filled afterwards, through the non-const pointer,
    // because large streams claim their sectors during BuildTree.
    version_ = version;
    if (FAILED(hr = BuildTree())) return hr;
    // Finds the last claimed sector from the back. With claims 1,1,0,1,0,0 the reverse iterator
    // stops at index 3 and end_sector becomes 4, so the unclaimed tail is dropped while the hole
    // at index 2 stays in the map as unused.
    auto last = std::find(claimed_.rbegin(), claimed_.rend(), 1);
    version->end_sector = static_cast<uint32_t>(claimed_.rend() - last);
    version->used.assign(claimed_.begin(), claimed_.begin() + version->end_sector);
    out->root = root_;
    out->version = version;
    out->major_version = geometry_.major;
    out->transaction_signature = f::Get32(header_ + f::kOffTransactionSignature);
    return S_OK;
  }

 private:
  HRESULT ReadHeader() {
    uint64_t size = 0;
    HRESULT hr = store_->GetSize(&size);
    if (FAILED(hr)) return hr;
    size_t read = 0;
    if (FAILED(hr = store_->ReadAt(0, header_, sizeof(header_), &read))) return hr;
    // Checked before any other field, so a foreign or too short file is reported as not being a
    // compound file rather than as a damaged one.
    if (read < sizeof(header_) || std::memcmp(header_, f::kSignature, sizeof(f::kSignature)) != 0)
      return STG_E_FILEALREADYEXISTS;
    Geometry& g = geometry_;
    g.major = f::Get16(header_ + f::kOffMajorVersion);
    uint16_t shift = f::Get16(header_ + f::kOffSectorShift);
    // Version and sector shift must agree; a version 3 header with the version 4 sector size is
    // refused.
    bool v3 = g.major == f::kMajorVersion3 && shift == f::kSectorShift3;
    bool v4 = g.major == f::kMajorVersion4 && shift == f::kSectorShift4;
    if (!v3 && !v4) return STG_E_INVALIDHEADER;
    if (f::Get16(header_ + f::kOffByteOrder) != f::kByteOrderMark ||
        f::Get16(header_ + f::kOffMiniSectorShift) != f::kMiniSectorShift ||
        f::Get32(header_ + f::kOffMiniStreamCutoff) != f::kMiniStreamCutoff ||
        (v3 && f::Get32(header_ + f::kOffDirectorySectorCount) != 0))
      return STG_E_INVALIDHEADER;
    image_size_ = size;
    g.shift = shift;
    g.sector_size = 1u << shift;
    g.entries_per_sector = g.sector_size / f::kSectorNumberSize;
    // At least one byte must follow the header's sector. This also keeps the subtraction on the
    // next line from wrapping.
    if (size <= g.sector_size) return STG_E_DOCFILECORRUPT;
    // Rounds up so that a short last sector counts. For 1300 bytes and 512-byte sectors, (788 +
    // 511) >> 9 gives 2, the second sector holding 276 bytes.
    uint64_t sectors = (size - g.sector_size + g.sector_size - 1) >> shift;
    // Keeps the count within 32 bits and below the special FAT markers, which Claim depends on.
    if (sectors > f::kMaxRegularSector) return STG_E_DOCFILECORRUPT;
    g.sector_count = static_cast<uint32_t>(sectors);
    try {
      claimed_.assign(g.sector_count, 0);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    sector_.resize(g.sector_size);
    return S_OK;
  }

  // Reads a sector; the short tail of an image's last sector reads as zeros.
  HRESULT ReadSector(uint32_t sector, uint8_t* buffer) {
    size_t read = 0;
    HRESULT hr = store_->ReadAt(geometry_.Offset(sector), buffer, geometry_.sector_size, &read);
    if (FAILED(hr)) return hr;
    // Any earlier sector lies wholly inside the size GetSize reported, so a short read there means
    // bytes are missing.
    if (read < geometry_.sector_size) {
      if (sector + 1 != geometry_.sector_count) return STG_E_DOCFILECORRUPT;
      std::memset(buffer + read, 0, geometry_.sector_size - read);
    }
    return S_OK;
  }

  // Takes a sector for one structure; a sector taken twice means a cycle or overlapping chains.
  HRESULT Claim(uint32_t sector) {
    // The bounds test also turns away the end-of-chain and free markers, since they are larger
    // than any accepted sector_count.
    if (sector >= geometry_.sector_count || claimed_[sector]) return STG_E_DOCFILECORRUPT;
    claimed_[sector] = 1;
    return S_OK;
  }

  // Gathers the numbers of the FAT sectors, first from the header and then from the DIFAT chain,
  // and afterwards loads the FAT itself from them.
  HRESULT ReadFat() {
    const Geometry& g = geometry_;
    uint32_t fat_count = f::Get32(header_ + f::kOffFatSectorCount);
    uint32_t difat_count = f::Get32(header_ + f::kOffDifatSectorCount);
    // Both counts are bounded by the image before the reserve below, so a wild count cannot ask
    // for a huge buffer.
    if (fat_count == 0 || fat_count > g.sector_count || difat_count > g.sector_count) return STG_E_DOCFILECORRUPT;
    KeptVector<uint32_t> fat_sectors;
    fat_sectors.reserve(fat_count);
    for (uint32_t i = 0; i < f::kHeaderDifatEntries && fat_sectors.size() < fat_count; ++i)
      fat_sectors.push_back(f::Get32(header_ + f::kOffHeaderDifat + 4 * i));
    uint32_t next = f::Get32(header_ + f::kOffFirstDifatSector);
    // The loop runs by count, not by end marker; a DIFAT chain that ends too early fails in Claim,
    // because the marker is no valid sector.
    for (uint32_t i = 0; i < difat_count && fat_sectors.size() < fat_count; ++i) {
      HRESULT hr = Claim(next);
      if (FAILED(hr)) return hr;
      if (FAILED(hr = ReadSector(next, sector_.data()))) return hr;
      // The last slot of a DIFAT sector links to the next one, so a 512-byte sector lists 127 FAT
      // sectors. A FAT of 300 sectors takes 109 from the header, 127 from the first DIFAT sector
      // and 64 from the second.
      for (uint32_t j = 0; j + 1 < g.entries_per_sector && fat_sectors.size() < fat_count; ++j)
        fat_sectors.push_back(f::Get32(sector_.data() + 4 * j));
      next = f::Get32(sector_.data() + 4 * (g.entries_per_sector - 1));
    }
    if (fat_sectors.size() < fat_count) return STG_E_DOCFILECORRUPT;
    // Only entries for sectors inside the image matter; the rest must be free anyway.
    fat_.assign(g.sector_count, f::kFreeSector);
    for (uint32_t i = 0; i < fat_count; ++i) {
      HRESULT hr = Claim(fat_sectors[i]);
      if (FAILED(hr)) return hr;
      uint64_t first_entry = static_cast<uint64_t>(i) * g.entries_per_sector;
      // A FAT may be larger than the image needs. Its surplus sectors are still claimed, so no
      // stream can use them, but their contents are not read.
      if (first_entry >= g.sector_count) continue;
      if (FAILED(hr = ReadSector(fat_sectors[i], sector_.data()))) return hr;
      // The last useful FAT sector may be needed only in part: with 200 sectors and 128 entries
      // each, the second one supplies 72.
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(g.entries_per_sector, g.sector_count - first_entry));
      for (uint32_t j = 0; j < n; ++j) fat_[first_entry + j] = f::Get32(sector_.data() + 4 * j);
    }
    return S_OK;
  }

  // Whether the image has room for a stream of this size; a size it cannot hold is damage,
  // and refusing it early keeps sector counts from wrapping.
  bool FitsInImage(uint64_t size) const {
    return size <= (static_cast<uint64_t>(geometry_.sector_count) << geometry_.shift);
  }

  // Follows a FAT chain, claiming each sector, until ENDOFCHAIN or max_sectors sectors; it
  // must hold at least min_sectors. Some writers run one chain on into the next stream's
  // sectors, so a chain whose length is known is read only that far.
  HRESULT WalkChain(uint32_t start, uint64_t min_sectors, uint64_t max_sectors, std::vector<uint32_t>* chain) {
    chain->clear();
    uint32_t sector = start;
    // Even with no length limit the loop ends, since each round claims a sector not claimed before
    // and a cycle fails at its first repeat. Reaching max_sectors stops the walk without looking
    // at what the last link says.
    while (sector != f::kEndOfChain && chain->size() < max_sectors) {
      HRESULT hr = Claim(sector);
      if (FAILED(hr)) return hr;
      chain->push_back(sector);
      sector = fat_[sector];
    }
    return chain->size() >= min_sectors ? S_OK : STG_E_DOCFILECORRUPT;
  }

  HRESULT ReadDirectory() {
    // The minimum of one sector guarantees that entry 0, the root, exists for ReadMiniStructures
    // and BuildTree.
    KeptVector<uint32_t> chain;
    HRESULT hr = WalkChain(f::Get32(header_ + f::kOffFirstDirectorySector), 1, kWholeChain, &chain);
    if (FAILED(hr)) return hr;
    uint32_t per_sector = geometry_.sector_size / f::kDirectoryEntrySize;
    try {
      directory_.resize(chain.size() * geometry_.sector_size);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    for (size_t i = 0; i < chain.size(); ++i)
      if (FAILED(hr = ReadSector(chain[i], directory_.data() + i * geometry_.sector_size))) return hr;
    entry_count_ = static_cast<uint32_t>(chain.size() * per_sector);
    return S_OK;
  }

  const uint8_t* EntryBytes(uint32_t id) const {
    return directory_.data() + static_cast<size_t>(id) * f::kDirectoryEntrySize;
  }

  // The root entry's name is never used, and other writers store anything there, so only
  // the names below the root are read and checked.
  HRESULT ParseName(uint32_t id, RawEntry* e) {
    const uint8_t* p = EntryBytes(id);
    uint16_t name_bytes = f::Get16(p + f::kOffEntryNameLength);
    // The length is in bytes and includes the terminator. A four-letter name has length 10: 10 / 2
    // - 1 gives 4 characters, and the 16-bit unit at byte 8 must be zero.
    if (name_bytes < 2 || name_bytes > f::kEntryNameBytes || (name_bytes & 1)) return STG_E_DOCFILECORRUPT;
    size_t chars = name_bytes / 2 - 1;
    if (f::Get16(p + 2 * chars) != 0) return STG_E_DOCFILECORRUPT;
    e->name.resize(chars);
    for (size_t i = 0; i < chars; ++i) e->name[i] = static_cast<char16_t>(f::Get16(p + 2 * i));
    return S_OK;
  }

  // Copies links and start sector as they stand; BuildTree, WalkChain and LocateStream check them
  // when they follow them.
  HRESULT ParseEntry(uint32_t id, RawEntry* e) {
    const uint8_t* p = EntryBytes(id);
    e->type = p[f::kOffEntryType];
    e->left = f::Get32(p + f::kOffEntryLeft);
    e->right = f::Get32(p + f::kOffEntryRight);
    e->child = f::Get32(p + f::kOffEntryChild);
    e->clsid = ReadGuid(p + f::kOffEntryClsid);
    e->state_bits = f::Get32(p + f::kOffEntryStateBits);
    e->created = ReadFileTime(p + f::kOffEntryCreated);
    e->modified = ReadFileTime(p + f::kOffEntryModified);
    e->start = f::Get32(p + f::kOffEntryStartSector);
    e->size = f::Get64(p + f::kOffEntryStreamSize);
    if (geometry_.major == f::kMajorVersion3) {
      // Old writers left garbage in the high half.
      e->size &= 0xFFFFFFFFull;
      if (e->size > f::kMaxStreamSizeVersion3) return STG_E_DOCFILECORRUPT;
    }
    return S_OK;
  }

  // The root entry's start and size describe the mini stream, the ordinary FAT chain that holds
  // the data of all small streams.
  HRESULT ReadMiniStructures() {
    HRESULT hr = ParseEntry(0, &root_entry_);
    if (FAILED(hr)) return hr;
    if (root_entry_.type != f::kTypeRoot) return STG_E_DOCFILECORRUPT;
    const Geometry& g = geometry_;
    uint64_t mini_size = root_entry_.size;
    if (!FitsInImage(mini_size)) return STG_E_DOCFILECORRUPT;
    if (mini_size > 0) {
      uint64_t needed = (mini_size + g.sector_size - 1) >> g.shift;
      if (FAILED(hr = WalkChain(root_entry_.start, needed, needed, &mini_stream_sectors_))) return hr;
    }
    mini_sector_count_ = (mini_size + f::kMiniSectorSize - 1) / f::kMiniSectorSize;
    uint32_t first_mini_fat = f::Get32(header_ + f::kOffFirstMiniFatSector);
    // Either an end marker or a zero count is taken to mean that there is no mini FAT.
    if (first_mini_fat != f::kEndOfChain && f::Get32(header_ + f::kOffMiniFatSectorCount) != 0) {
      KeptVector<uint32_t> chain;
      if (FAILED(hr = WalkChain(first_mini_fat, 1, kWholeChain, &chain))) return hr;
      mini_fat_.assign(chain.size() * g.entries_per_sector, f::kFreeSector);
      for (size_t i = 0; i < chain.size(); ++i) {
        if (FAILED(hr = ReadSector(chain[i], sector_.data()))) return hr;
        for (uint32_t j = 0; j < g.entries_per_sector; ++j)
          mini_fat_[i * g.entries_per_sector + j] = f::Get32(sector_.data() + 4 * j);
      }
    }
    // A mini sector is usable only if it lies in the mini stream and also has a mini FAT entry.
    // Sizing the marks by the smaller of the two lets the single bounds check in LocateStream
    // cover both lookups.
    mini_claimed_.assign(static_cast<size_t>(std::min<uint64_t>(mini_sector_count_, mini_fat_.size())), 0);
    return S_OK;
  }

  // Mini sector 10 begins at byte 640 of the mini stream: with 512-byte sectors that is index 1 of
  // its chain, 128 bytes in. If that chain sector is number 7, the result is 4096 + 128 = 4224.
  uint64_t MiniSectorOffset(uint32_t mini) const {
    uint64_t at = static_cast<uint64_t>(mini) * f::kMiniSectorSize;
    return geometry_.Offset(mini_stream_sectors_[at >> geometry_.shift]) + (at & (geometry_.sector_size - 1));
  }

  // Collects where a stream's bytes lie, coalescing adjacent sectors into one extent.
  HRESULT LocateStream(const RawEntry& e, std::vector<Extent>* extents) {
    extents->clear();
    // An empty stream has no sectors, so its start field is ignored whatever it holds.
    if (e.size == 0) return S_OK;
    if (!FitsInImage(e.size)) return STG_E_DOCFILECORRUPT;
    bool mini = e.size < f::kMiniStreamCutoff;
    uint64_t unit = mini ? f::kMiniSectorSize : geometry_.sector_size;
    uint64_t needed = (e.size + unit - 1) / unit;
    uint64_t logical = 0;
    auto add = [&](uint64_t physical) {
      // Only the last unit can be short. A stream of 4500 bytes in 512-byte sectors needs 9, the
      // last adding 404 bytes; if all nine are adjacent, they form one extent of 4500.
      uint64_t length = std::min(unit, e.size - logical);
      if (!extents->empty() && extents->back().physical + extents->back().length == physical &&
          extents->back().length % unit == 0)
        extents->back().length += length;
      else
        extents->push_back(Extent{logical, physical, length});
      logical += length;
    };
    uint32_t sector = e.start;
    // The size sets the number of steps, so the link after the last unit is fetched but not
    // checked.
    for (uint64_t i = 0; i < needed; ++i) {
      if (mini) {
        if (sector >= mini_claimed_.size() || mini_claimed_[sector]) return STG_E_DOCFILECORRUPT;
        mini_claimed_[sector] = 1;
        add(MiniSectorOffset(sector));
        sector = mini_fat_[sector];
      } else {
        HRESULT hr = Claim(sector);
        if (FAILED(hr)) return hr;
        add(geometry_.Offset(sector));
        sector = fat_[sector];
      }
    }
    // A short last sector may end the image, but not before the stream's bytes do.
    for (const Extent& extent : *extents)
      if (extent.physical + extent.length > image_size_) return STG_E_DOCFILECORRUPT;
    return S_OK;
  }

  // Walks the directory with an explicit stack, so a long run of sibling links cannot exhaust the
  // call stack.
  HRESULT BuildTree() {
    root_ = MakeStorageNode(std::u16string(f::kRootEntryName));
    root_->clsid = root_entry_.clsid;
    root_->state_bits = root_entry_.state_bits;
    root_->created = root_entry_.created;
    root_->modified = root_entry_.modified;
    // One mark per directory entry. An entry reached a second time is corruption, which also
    // bounds the loop by entry_count_.
    KeptVector<uint8_t> visited(entry_count_, 0);
    visited[0] = 1;
    struct Pending {
      uint32_t id;
      // Not owning: the parent is kept alive by its own parent's children map, or by root_.
      Node* parent;
      size_t depth;
    };
    KeptVector<Pending> stack;
    stack.push_back({root_entry_.child, root_.get(), 1});
    RawEntry e;
    KeptVector<Extent> extents;
    while (!stack.empty()) {
      Pending item = stack.back();
      stack.pop_back();
      if (item.id == f::kNoStream) continue;
      if (item.id >= entry_count_ || visited[item.id]) return STG_E_DOCFILECORRUPT;
      visited[item.id] = 1;
      HRESULT hr = ParseEntry(item.id, &e);
      if (FAILED(hr) || FAILED(hr = ParseName(item.id, &e))) return hr;
      std::shared_ptr<Node> node;
      if (e.type == f::kTypeStorage) {
        // The root's children have depth 1, so a storage at depth 512 is accepted and one at 513
        // refused.
        if (item.depth > kMaxNestingDepth) return STG_E_DOCFILECORRUPT;
        node = MakeStorageNode(e.name);
        node->clsid = e.clsid;
        node->state_bits = e.state_bits;
        node->created = e.created;
        node->modified = e.modified;
        // The node is not yet in the tree when its pointer is pushed. That holds because a failed
        // emplace below returns before the stack is read again.
        stack.push_back({e.child, node.get(), item.depth + 1});
      } else if (e.type == f::kTypeStream) {
        if (FAILED(hr = LocateStream(e, &extents))) return hr;
        // Made here rather than by MakeStreamNode, whose empty bytes would only be replaced.
        node = std::make_shared<Node>();
        node->name = e.name;
        node->kind = Node::Kind::Stream;
        node->bytes = std::make_shared<StreamBytes>(version_, extents, e.size);
      } else {
        // Linked entries of any other type, an unused slot or a second root among them, are
        // refused.
        return STG_E_DOCFILECORRUPT;
      }
      node->entry_id = item.id;
      // Siblings are compared by NameKey, so two names with the same key count as corruption even
      // if their stored characters differ.
      if (!item.parent->children.emplace(NameKey(e.name), node).second) return STG_E_DOCFILECORRUPT;
      // Left and right are siblings, so they keep this parent and depth. The shape and order of
      // the stored tree are not checked, as the children map does its own ordering.
      stack.push_back({e.left, item.parent, item.depth});
      stack.push_back({e.right, item.parent, item.depth});
    }
    return S_OK;
  }

  std::shared_ptr<ByteStore> store_;
  std::shared_ptr<const ImageVersion> version_;
  uint8_t header_[f::kHeaderSize] = {};
  Geometry geometry_;
  uint64_t image_size_ = 0;
  // Scratch space for one sector; each ReadSector into it overwrites the last, so values are
  // copied out first.
  KeptVector<uint8_t> sector_;
  KeptVector<uint8_t> claimed_;
  // Has one entry per sector of the image, so any sector that Claim accepts is a valid index.
  KeptVector<uint32_t> fat_;
  KeptVector<uint8_t> directory_;
  uint32_t entry_count_ = 0;
  RawEntry root_entry_;
  KeptVector<uint32_t> mini_stream_sectors_;
  uint64_t mini_sector_count_ = 0;
  KeptVector<uint32_t> mini_fat_;
  KeptVector<uint8_t> mini_claimed_;
  std::shared_ptr<Node> root_;
};

}  // namespace

HRESULT HasCompoundFileSignature(ByteStore& store) {
  uint8_t signature[sizeof(f::kSignature)];
  size_t read = 0;
  HRESULT hr = store.ReadAt(0, signature, sizeof(signature), &read);
  if (FAILED(hr)) return hr;
  // A store shorter than the signature is a plain no, not an error.
  return read == sizeof(signature) && std::memcmp(signature, f::kSignature, sizeof(signature)) == 0 ? S_OK : S_FALSE;
}

HRESULT ReadCompoundFile(const std::shared_ptr<ByteStore>& store, ReadImage* out) {
  // Allocation failures in any step end here as an HRESULT, with out still untouched.
  try {
    ImageReader reader(store);
    return reader.Read(out);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace vn::storage
