/*
 * Writes an element tree as a compound file image, incrementally where WriteChangedSectors can and
 * otherwise in full through ImageWriter. The full write has two stages: Plan numbers the entries,
 * sizes each structure and picks sectors without touching the store, and Write then puts those
 * sectors, follows with the header and describes the result as an ImageVersion. Both stages share
 * entries_, where an element's position is its directory number, and allocated_, which is cut into
 * per-structure lists in the order the data is written. Large streams already on the medium can
 * keep their sectors and are only chained again in the new FAT.
 */
#include "storage/compound_file_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "storage/compound_file_increment.h"
#include "storage/directory_entry.h"
#include "storage/format_constants.h"
#include "storage/image_tables.h"
#include "storage/kept_buffers.h"
#include "storage/sector_run_writer.h"
#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace f = format;

namespace {

// For one image only: Plan must succeed before Write is called, and neither may run twice, since
// Plan adds to the entries and counters and Write moves the tables out.
class ImageWriter {
 public:
  ImageWriter(Node& root, const ImageLayout& layout) : root_(root), layout_(layout) {
    sector_size_ = SectorSizeOf(layout.major_version);
    entries_per_sector_ = sector_size_ / f::kSectorNumberSize;
  }

  HRESULT Plan() {
    ListEntries();
    // Two nodes may share one StreamBytes, but a sector can belong to just one chain. The first
    // node keeps the sectors; a later one gets a copy in new sectors.
    std::unordered_set<const StreamBytes*> kept_bytes;
    for (Entry& e : entries_) {
      if (e.node->IsStorage()) continue;
      e.size = e.node->bytes ? e.node->bytes->Size() : 0;
      if (layout_.major_version == f::kMajorVersion3 && e.size > f::kMaxStreamSizeVersion3) return STG_E_DOCFILETOOLARGE;
      if (e.size == 0) continue;
      // Small streams are always rewritten here, packed one after another. Streams of 100 and 200
      // bytes take 2 and 4 mini sectors, so they start at 0 and 2 and mini_sectors_ becomes 6.
      if (e.size < f::kMiniStreamCutoff) {
        e.start = static_cast<uint32_t>(mini_sectors_);
        mini_sectors_ += DivideRoundingUp(e.size, f::kMiniSectorSize);
      } else if (KeepSectors(e) && kept_bytes.insert(e.node->bytes.get()).second) {
        e.kept = true;
      } else {
        // KeepSectors may have filled part or all of the list before the stream was turned down.
        // Allocate and Write go by kept_sectors without testing kept, so leftovers would be
        // blocked and counted as used.
        e.kept_sectors.clear();
        // Not a sector number yet but an index into big_list_, which Allocate fills once all sizes
        // are known.
        e.start = static_cast<uint32_t>(big_sectors_);
        big_sectors_ += DivideRoundingUp(e.size, sector_size_);
        if (big_sectors_ > f::kMaxRegularSector) return STG_E_MEDIUMFULL;
      }
    }
    // With the 6 mini sectors from the example above, the mini FAT needs 24 bytes and the mini
    // stream 384, one 512-byte sector each.
    directory_sectors_ = DivideRoundingUp(entries_.size() * f::kDirectoryEntrySize, sector_size_);
    mini_fat_sectors_ = DivideRoundingUp(mini_sectors_ * f::kSectorNumberSize, sector_size_);
    mini_stream_sectors_ = DivideRoundingUp(mini_sectors_ * f::kMiniSectorSize, sector_size_);
    return Allocate();
  }

  HRESULT Write(const std::shared_ptr<ByteStore>& store, std::shared_ptr<ImageVersion>* written) {
    // The medium grows by the writes themselves: the sectors are allocated from the lowest free
    // one up and written in that order, so every sector past the medium's end is written (the
    // last one holds data), and sizing it first would only zero what is then overwritten.
    HRESULT hr = S_OK;
    // The run is given the sectors in allocation order, so the writes below must follow the order
    // in which Allocate cuts its lists. Swapping two of them would put data in sectors that the
    // FAT assigns to something else.
    RunWriter run(*store, sector_size_, allocated_);
    if (FAILED(hr = WriteFat(run))) return hr;
    if (FAILED(hr = WriteDifat(run))) return hr;
    if (FAILED(hr = WriteDirectory(run))) return hr;
    if (FAILED(hr = WriteMiniFat(run))) return hr;
    // Same order in which Plan handed out mini sectors, so each stream lands at its recorded
    // start.
    for (const Entry& e : entries_)
      if (IsMini(e) && FAILED(hr = run.PutStream(*e.node->bytes, f::kMiniSectorSize))) return hr;
    uint64_t mini_bytes = mini_sectors_ * f::kMiniSectorSize;
    // Fills up the last mini-stream sector so that the first large stream begins on a sector
    // boundary; 384 bytes of small streams are followed by 128 zeros.
    if (mini_bytes % sector_size_ && FAILED(hr = run.PutZeros(sector_size_ - mini_bytes % sector_size_))) return hr;
    for (const Entry& e : entries_)
      if (IsNewBig(e) && FAILED(hr = run.PutStream(*e.node->bytes, sector_size_))) return hr;
    // Must come before the flush and the header, which count on all the new sectors having reached
    // the store.
    if (FAILED(hr = run.Drain())) return hr;
    // The new sectors are durable before the header points at them.
    if (layout_.flushes == Flushes::kAroundHeader && FAILED(hr = store->Flush())) return hr;
    if (FAILED(hr = WriteHeader(*store))) return hr;
    if (layout_.flushes != Flushes::kNone && FAILED(hr = store->Flush())) return hr;

    if (layout_.tables) {
      // Counts the sectors the image really holds, new and kept, without the gaps between them.
      // The tables are handed over only now, because WriteHeader still needed them.
      tables_.compact_sectors = allocated_.size();
      for (const Entry& e : entries_) tables_.compact_sectors += e.kept_sectors.size();
      *layout_.tables = std::move(tables_);
    }

    auto version = std::make_shared<ImageVersion>();
    version->store = store;
    version->end_sector = end_sector_;
    version->used.assign(end_sector_, 0);
    // Both loops stay below end_sector_, which Allocate set past the highest allocated and the
    // highest kept sector.
    for (uint32_t s : allocated_) version->used[s] = 1;
    for (const Entry& e : entries_)
      for (uint32_t s : e.kept_sectors) version->used[s] = 1;
    if (layout_.relocate_streams) Relocate(version);
    *written = std::move(version);
    return S_OK;
  }

 private:
  struct Entry {
    Node* node = nullptr;
    bool is_root = false;
    uint32_t left = f::kNoStream, right = f::kNoStream, child = f::kNoStream;
    uint32_t first_child = f::kNoStream;  // the children's numbers run on from here
    uint8_t color = f::kColorBlack;
    uint32_t start = 0;  // mini sector, or index into the new big streams' sectors
    uint64_t size = 0;
    bool kept = false;                   // stays where the medium's image has it
    std::vector<uint32_t> kept_sectors;  // its chain there
  };

  uint64_t Offset(uint64_t sector) const { return (sector + 1) * sector_size_; }
  static bool IsMini(const Entry& e) { return !e.node->IsStorage() && e.size > 0 && e.size < f::kMiniStreamCutoff; }
  // A stream of exactly the cutoff size counts as large, in line with the reader's test.
  static bool IsNewBig(const Entry& e) { return !e.node->IsStorage() && e.size >= f::kMiniStreamCutoff && !e.kept; }

  // A large stream still read from the medium's image, sector by sector, keeps its chain.
  bool KeepSectors(Entry& e) const {
    // Needs non-null bytes; Plan asks only for streams of nonzero size, which have them.
    const StreamBytes& bytes = *e.node->bytes;
    const ImageVersion* image = layout_.reusable;
    if (image == nullptr || bytes.Image() != image) return false;
    e.kept_sectors.clear();
    for (const Extent& extent : bytes.Extents()) {
      // A stream's extents can be used as a chain only if each starts on a sector boundary.
      if (extent.physical % sector_size_ != 0) return false;
      for (uint64_t at = 0; at < extent.length; at += sector_size_) {
        // The inverse of Offset: position 1536 with 512-byte sectors is sector 2. A position
        // inside the header's sector wraps to a huge number and fails the next check.
        uint64_t sector = (extent.physical + at) / sector_size_ - 1;
        if (sector >= image->end_sector || !image->used[sector]) return false;
        e.kept_sectors.push_back(static_cast<uint32_t>(sector));
      }
    }
    // Catches extents that end inside a sector before the stream does, as these give more sectors
    // than the size calls for.
    return e.kept_sectors.size() == DivideRoundingUp(e.size, sector_size_);
  }

  // Numbers the entries storage by storage; each storage's children get consecutive numbers
  // in name order, linked as a balanced red-black tree.
  void ListEntries() {
    Entry root_entry;
    root_entry.node = &root_;
    root_entry.is_root = true;
    entries_.push_back(std::move(root_entry));
    KeptVector<EntryLinks> links;
    // Goes by index because entries_ grows inside the loop, which would invalidate iterators and
    // references. Appended storages are reached later in the same loop, so the tree is numbered
    // level by level from the root at 0.
    for (size_t i = 0; i < entries_.size(); ++i) {
      Node* node = entries_[i].node;
      if (!node->IsStorage() || node->children.empty()) continue;
      uint32_t first = static_cast<uint32_t>(entries_.size());
      for (auto& [key, child] : node->children) {
        Entry child_entry;
        child_entry.node = child.get();
        entries_.push_back(std::move(child_entry));
      }
      uint32_t count = static_cast<uint32_t>(node->children.size());
      entries_[i].first_child = first;
      const uint32_t root = BalanceSiblings(count, &links);
      entries_[i].child = root == f::kNoStream ? root : first + root;
      // BalanceSiblings numbers the siblings from 0, so its positions are shifted by the first
      // child's number: with first 5, position 1 becomes entry 6. The no-stream marker must pass
      // through unshifted.
      auto absolute = [first](uint32_t position) { return position == f::kNoStream ? position : first + position; };
      for (uint32_t c = 0; c < count; ++c) {
        entries_[first + c].left = absolute(links[c].left);
        entries_[first + c].right = absolute(links[c].right);
        entries_[first + c].color = links[c].color;
      }
    }
  }

  // Picks the new sectors among those no image in use holds, lowest first; the FAT must
  // cover every used sector, so its own size is settled by trying again.
  HRESULT Allocate() {
    // Holds the sectors the caller wants avoided plus those of kept streams; a sector past its end
    // is free to take.
    KeptVector<uint8_t> blocked;
    if (layout_.avoid) blocked = *layout_.avoid;
    uint64_t kept_end = 0;
    for (const Entry& e : entries_)
      for (uint32_t s : e.kept_sectors) {
        if (s >= blocked.size()) blocked.resize(s + 1, 0);
        blocked[s] = 1;
        kept_end = std::max<uint64_t>(kept_end, s + 1);
      }
    const uint64_t data = directory_sectors_ + mini_fat_sectors_ + mini_stream_sectors_ + big_sectors_;
    uint64_t fat = 1, difat = 0;
    // The FAT's size depends on the sector count, which includes the FAT. With 200 data sectors,
    // 128 entries per sector and nothing blocked, one FAT sector makes 201 sectors, which need
    // two; the second pass has 202, still covered by two, and stops. Both counts only grow, so the
    // search cannot swing back and forth.
    for (;;) {
      uint64_t needed = fat + difat + data;
      allocated_.clear();
      allocated_.reserve(needed);
      for (uint64_t s = 0; allocated_.size() < needed; ++s) {
        if (s > f::kMaxRegularSector) return STG_E_MEDIUMFULL;
        if (s >= blocked.size() || !blocked[s]) allocated_.push_back(static_cast<uint32_t>(s));
      }
      // A kept stream may lie beyond the last new sector, and the FAT has to reach it too.
      uint64_t end = std::max<uint64_t>(kept_end, allocated_.empty() ? 0 : allocated_.back() + 1ull);
      // The extra sector is the header's.
      if ((end + 1) * sector_size_ > kMaxImageBytes) return STG_E_MEDIUMFULL;
      uint64_t need_fat = DivideRoundingUp(end, entries_per_sector_);
      // One slot in each DIFAT sector is the link to the next. For 300 FAT sectors of 128 entries,
      // 191 do not fit in the header, and at 127 per sector they need 2 DIFAT sectors.
      uint64_t need_difat = need_fat > f::kHeaderDifatEntries
                                ? DivideRoundingUp(need_fat - f::kHeaderDifatEntries, entries_per_sector_ - 1)
                                : 0;
      if (need_fat <= fat && need_difat <= difat) {
        end_sector_ = static_cast<uint32_t>(end);
        break;
      }
      fat = std::max(fat, need_fat);
      difat = std::max(difat, need_difat);
    }
    fat_sectors_ = fat;
    difat_sectors_ = difat;
    // The allocated sectors in writing order: FAT, DIFAT, directory, mini FAT, mini stream,
    // then the new large streams.
    size_t at = 0;
    // Cuts the next count sectors off allocated_. The six counts add up to its size, so nothing is
    // left over or read past the end.
    auto take = [&](uint64_t count) {
      std::vector<uint32_t> part(allocated_.begin() + at, allocated_.begin() + at + count);
      at += count;
      return part;
    };
    fat_list_ = take(fat);
    difat_list_ = take(difat);
    directory_list_ = take(directory_sectors_);
    mini_fat_list_ = take(mini_fat_sectors_);
    mini_stream_list_ = take(mini_stream_sectors_);
    big_list_ = take(big_sectors_);
    return S_OK;
  }

  std::vector<uint32_t> BigSectorsOf(const Entry& e) const {
    if (e.kept) return e.kept_sectors;
    auto first = big_list_.begin() + e.start;
    return std::vector<uint32_t>(first, first + DivideRoundingUp(e.size, sector_size_));
  }

  uint32_t StartSectorOf(const Entry& e) const {
    // Tested first: an empty stream has neither a mini start nor kept sectors to take a first one
    // from. After that, a small stream's start is a mini sector number and a large one's a real
    // sector.
    if (e.size == 0) return f::kEndOfChain;
    if (IsMini(e)) return e.start;
    return e.kept ? e.kept_sectors.front() : big_list_[e.start];
  }

  // Links sectors in list order: 4, 5, 9 gives table[4] = 5, table[5] = 9 and an end marker at 9.
  // An empty list leaves the table as it was.
  static void Chain(std::vector<uint32_t>& table, const std::vector<uint32_t>& sectors) {
    for (size_t i = 0; i < sectors.size(); ++i)
      table[sectors[i]] = i + 1 < sectors.size() ? sectors[i + 1] : f::kEndOfChain;
  }

  // The same for consecutive entries: start 2 and count 4 link 2 to 3, 4 and 5, where the chain
  // ends.
  static void ChainRun(std::vector<uint32_t>& table, uint64_t start, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
      table[start + i] = i + 1 < count ? static_cast<uint32_t>(start + i + 1) : f::kEndOfChain;
  }

  HRESULT PutTable(RunWriter& run, const std::vector<uint32_t>& table) {
    KeptVector<uint8_t> bytes;
    bytes.resize(table.size() * f::kSectorNumberSize);
    for (size_t i = 0; i < table.size(); ++i) f::Put32(bytes.data() + f::kSectorNumberSize * i, table[i]);
    return run.Put(bytes.data(), bytes.size());
  }

  HRESULT WriteFat(RunWriter& run) {
    // The table covers whole FAT sectors, so entries past the image's end, and sectors no
    // structure took, stay marked free.
    std::vector<uint32_t> fat(fat_sectors_ * entries_per_sector_, f::kFreeSector);
    // FAT and DIFAT sectors are not chained in the FAT; they carry their own markers so that they
    // do not look free.
    for (uint32_t s : fat_list_) fat[s] = f::kFatSector;
    for (uint32_t s : difat_list_) fat[s] = f::kDifatSector;
    Chain(fat, directory_list_);
    Chain(fat, mini_fat_list_);
    Chain(fat, mini_stream_list_);
    for (const Entry& e : entries_)
      if (!e.node->IsStorage() && e.size >= f::kMiniStreamCutoff) Chain(fat, BigSectorsOf(e));
    tables_.fat = std::move(fat);
    return PutTable(run, tables_.fat);
  }

  HRESULT WriteDifat(RunWriter& run) {
    // DifatEntries works from the lists held in tables_, so both are stored before it is called.
    tables_.fat_sectors = fat_list_;
    tables_.difat_sectors = difat_list_;
    return difat_sectors_ == 0 ? S_OK : PutTable(run, tables_.DifatEntries());
  }

  HRESULT WriteDirectory(RunWriter& run) {
    std::vector<uint8_t> bytes(directory_sectors_ * sector_size_, 0);
    tables_.children.assign(bytes.size() / f::kDirectoryEntrySize, {});
    for (size_t id = 0; id < tables_.children.size(); ++id) {
      uint8_t* p = bytes.data() + id * f::kDirectoryEntrySize;
      // The directory is written in whole sectors, and slots after the last element must be
      // encoded as unused entries rather than left as zeros.
      if (id >= entries_.size()) {
        EncodeUnusedEntry(p);
        continue;
      }
      const Entry& e = entries_[id];
      const EntryLinks links{e.left, e.right, e.child, e.color};
      // The root's start and size fields describe the mini stream, which begins at the first
      // sector of its list or, without small streams, at the end marker.
      if (e.is_root)
        EncodeDirectoryEntry(p, *e.node, true, links, mini_sectors_ ? mini_stream_list_.front() : f::kEndOfChain,
                             mini_sectors_ * f::kMiniSectorSize);
      else
        EncodeDirectoryEntry(p, *e.node, false, links, e.node->IsStorage() ? 0 : StartSectorOf(e), e.size);
      // The node takes the number it has in the new image, replacing the one from an earlier read
      // or write.
      e.node->entry_id = static_cast<uint32_t>(id);
      if (e.first_child != f::kNoStream)
        for (uint32_t c = 0; c < e.node->children.size(); ++c) tables_.children[id].push_back(e.first_child + c);
    }
    // The bytes are written before the move, which leaves the local vector without them.
    HRESULT hr = run.Put(bytes.data(), bytes.size());
    tables_.directory = std::move(bytes);
    return hr;
  }

  HRESULT WriteMiniFat(RunWriter& run) {
    tables_.mini_fat.clear();
    if (mini_fat_sectors_ == 0) return S_OK;
    std::vector<uint32_t> mini_fat(mini_fat_sectors_ * entries_per_sector_, f::kFreeSector);
    for (const Entry& e : entries_)
      if (IsMini(e)) ChainRun(mini_fat, e.start, DivideRoundingUp(e.size, f::kMiniSectorSize));
    tables_.mini_fat = std::move(mini_fat);
    return PutTable(run, tables_.mini_fat);
  }

  // WriteFat, WriteDifat and WriteMiniFat have already stored their parts of tables_. The rest is
  // added here, before WriteImageHeader reads it.
  HRESULT WriteHeader(ByteStore& store) {
    tables_.major_version = layout_.major_version;
    tables_.sector_size = sector_size_;
    tables_.directory_sectors = directory_list_;
    tables_.mini_fat_sectors = mini_fat_list_;
    tables_.mini_stream_sectors = mini_stream_list_;
    tables_.mini_stream_size = mini_sectors_ * f::kMiniSectorSize;
    return WriteImageHeader(store, tables_, layout_.transaction_signature);
  }

  // Points every stream's bytes at the new image.
  void Relocate(const std::shared_ptr<ImageVersion>& version) {
    for (const Entry& e : entries_) {
      if (e.node->IsStorage() || e.size == 0) continue;
      std::vector<Extent> extents;
      // Extents run without gaps in stream order, so each logical start is the end of the one
      // before; physically adjacent pieces merge into one.
      auto add = [&](uint64_t physical, uint64_t length) {
        if (!extents.empty() && extents.back().physical + extents.back().length == physical)
          extents.back().length += length;
        else
          extents.push_back(Extent{extents.empty() ? 0 : extents.back().logical + extents.back().length, physical,
                                   length});
      };
      if (IsMini(e)) {
        for (uint64_t at = 0; at < e.size; at += f::kMiniSectorSize) {
          // A 200-byte stream at mini sector 2 starts at byte 128 of the mini stream. Its pieces
          // of 64, 64, 64 and 8 bytes lie in the same 512-byte sector and become a single extent.
          uint64_t in_stream = static_cast<uint64_t>(e.start) * f::kMiniSectorSize + at;
          add(Offset(mini_stream_list_[in_stream / sector_size_]) + in_stream % sector_size_,
              std::min<uint64_t>(f::kMiniSectorSize, e.size - at));
        }
      } else {
        std::vector<uint32_t> sectors = BigSectorsOf(e);
        for (size_t i = 0; i < sectors.size(); ++i)
          add(Offset(sectors[i]), std::min<uint64_t>(sector_size_, e.size - i * sector_size_));
      }
      e.node->bytes->Relocate(version, std::move(extents));
    }
  }

  Node& root_;
  // A copy, but its pointers still lead to the caller's tables, avoid map and reusable image,
  // which must outlive the writer.
  ImageLayout layout_;
  uint32_t sector_size_ = 512;
  uint32_t entries_per_sector_ = 128;
  KeptVector<Entry> entries_;
  uint64_t mini_sectors_ = 0, big_sectors_ = 0;
  uint64_t directory_sectors_ = 0, mini_fat_sectors_ = 0, mini_stream_sectors_ = 0;
  uint64_t fat_sectors_ = 0, difat_sectors_ = 0;
  uint32_t end_sector_ = 0;
  // In ascending order, since Allocate scans from sector 0 upwards.
  KeptVector<uint32_t> allocated_;
  ImageTables tables_;
  std::vector<uint32_t> fat_list_, difat_list_, directory_list_, mini_fat_list_, mini_stream_list_, big_list_;
};

}  // namespace

// Any version other than 4 gets 512-byte sectors.
uint32_t SectorSizeOf(uint16_t major_version) { return major_version == f::kMajorVersion4 ? 4096u : 512u; }

HRESULT WriteImage(const std::shared_ptr<ByteStore>& store, Node& root, const ImageLayout& layout,
                   std::shared_ptr<ImageVersion>* written) {
  HRESULT hr = WriteChangedSectors(store, root, layout, written);
  // Only S_FALSE leads on to the full write. A real failure of the incremental write is returned
  // as it is, not retried.
  if (hr != S_FALSE) return hr;
  // The full write: the first commit of a session, a snapshot session, an image another
  // writer made, or free space grown past its bound.
  try {
    ImageWriter writer(root, layout);
    hr = writer.Plan();
    // When Plan fails, for instance because a stream is too large for version 3, the full write
    // has not yet changed the store.
    if (FAILED(hr)) return hr;
    return writer.Write(store, written);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace vn::storage
