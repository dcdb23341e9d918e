#include "storage/compound_file_increment.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "storage/directory_entry.h"
#include "storage/format_constants.h"
#include "storage/kept_buffers.h"
#include "storage/sector_run_writer.h"
#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace f = format;

namespace {

constexpr uint32_t kNotPlaced = 0xFFFFFFFF;
// Free space left by earlier commits may grow to this factor of a compact image (plus a
// margin for small files) before a commit writes the whole tree again, compacting it.
constexpr uint64_t kMaxGrowthFactor = 2;
constexpr uint64_t kGrowthMarginSectors = 64;

class IncrementalWriter {
 public:
  IncrementalWriter(Node& root, const ImageLayout& layout)
      : root_(root),
        layout_(layout),
        t_(*layout.tables),
        previous_(*layout.reusable),
        sector_size_(t_.sector_size),
        per_sector_(t_.FatEntriesPerSector()),
        minis_per_sector_(t_.sector_size / f::kMiniSectorSize) {}

  // Whether the tables describe an image this write can build on.
  bool Applies() const {
    if (!layout_.relocate_streams || layout_.avoid == nullptr || t_.directory_sectors.empty()) return false;
    if (t_.major_version != layout_.major_version || t_.sector_size != SectorSizeOf(layout_.major_version))
      return false;
    if (t_.fat.size() != t_.fat_sectors.size() * per_sector_ ||
        t_.mini_fat.size() != t_.mini_fat_sectors.size() * per_sector_ ||
        t_.directory.size() != t_.directory_sectors.size() * sector_size_ || t_.children.size() != t_.EntryCount())
      return false;
    return previous_.end_sector <= kMaxGrowthFactor * t_.compact_sectors + kGrowthMarginSectors;
  }

  HRESULT Plan() {
    old_entry_count_ = t_.EntryCount();
    old_mini_stream_sectors_ = t_.mini_stream_sectors;
    old_difat_ = t_.DifatEntries();
    old_difat_count_ = t_.difat_sectors.size();
    dirty_fat_.assign(t_.fat_sectors.size(), 0);
    moved_fat_.assign(t_.fat_sectors.size(), 0);
    dirty_mini_fat_.assign(t_.mini_fat_sectors.size(), 0);
    dirty_directory_.assign(t_.directory_sectors.size(), 0);
    ListElements();
    HRESULT hr = AssignEntries();
    if (FAILED(hr)) return hr;
    if (FAILED(hr = SortStreams())) return hr;
    FreeReplacedChains();
    if (FAILED(hr = PlaceMiniStreams())) return hr;
    if (FAILED(hr = PlaceLargeStreams())) return hr;
    LinkSiblings();
    WriteEntries();
    for (const auto& [index, bytes] : mini_buffers_)
      if (index < old_mini_stream_sectors_.size()) {
        const uint32_t place = old_mini_stream_sectors_[index];
        if (place >= moved_mini_places_.size()) moved_mini_places_.resize(place + 1ull, 0);
        moved_mini_places_[place] = 1;
      }
    if (FAILED(hr = MoveChangedSectors(t_.mini_stream_sectors, mini_buffers_))) return hr;
    if (FAILED(hr = MoveChangedSectors(t_.mini_fat_sectors, dirty_mini_fat_))) return hr;
    WriteRootEntry();
    if (FAILED(hr = MoveChangedSectors(t_.directory_sectors, dirty_directory_))) return hr;
    Rechain(t_.mini_stream_sectors);
    Rechain(t_.mini_fat_sectors);
    Rechain(t_.directory_sectors);
    return MoveTables();
  }

  HRESULT Write(const std::shared_ptr<ByteStore>& store, std::shared_ptr<ImageVersion>* written) {
    auto version = std::make_shared<ImageVersion>();
    version->store = store;
    version->used = previous_.used;
    for (uint32_t s : freed_)
      if (s < version->used.size()) version->used[s] = 0;
    for (uint32_t s : taken_) {
      if (s >= version->used.size()) version->used.resize(s + 1ull, 0);
      version->used[s] = 1;
    }
    auto last = std::find(version->used.rbegin(), version->used.rend(), 1);
    version->used.resize(version->used.rend() - last);
    version->end_sector = static_cast<uint32_t>(version->used.size());
    const uint64_t image_bytes = (static_cast<uint64_t>(version->end_sector) + 1) * sector_size_;
    if (image_bytes > kMaxImageBytes) return STG_E_MEDIUMFULL;

    uint64_t size = 0;
    HRESULT hr = store->GetSize(&size);
    if (FAILED(hr)) return hr;
    if (size < image_bytes && FAILED(hr = store->SetSize(image_bytes))) return hr;
    if (FAILED(hr = WriteTableSectors(*store))) return hr;
    for (const Item& item : items_) {
      if (item.big_sectors.empty()) continue;
      RunWriter run(*store, sector_size_, item.big_sectors);
      if (FAILED(hr = run.PutStream(*item.node->bytes, sector_size_)) || FAILED(hr = run.Drain())) return hr;
    }
    // The new sectors are durable before the header points at them.
    if (layout_.flushes == Flushes::kAroundHeader && FAILED(hr = store->Flush())) return hr;
    if (FAILED(hr = WriteImageHeader(*store, t_, layout_.transaction_signature))) return hr;
    if (layout_.flushes != Flushes::kNone && FAILED(hr = store->Flush())) return hr;

    t_.compact_sectors = CompactSectors();
    Relocate(version);
    *written = std::move(version);
    return S_OK;
  }

 private:
  struct Item {
    Node* node = nullptr;
    uint32_t id = kNotPlaced;
    bool claimed = false;     // keeps the entry it had
    bool keeps_bytes = false;  // its stream stays where it was
    uint32_t first_child = 0;  // index of its first child in items_
    uint64_t size = 0;
    uint32_t start = f::kEndOfChain;
    std::vector<uint32_t> mini_sectors;  // rewritten small streams
    std::vector<uint32_t> big_sectors;   // rewritten large streams
  };

  uint64_t Offset(uint64_t sector) const { return (sector + 1) * sector_size_; }
  const uint8_t* OldEntry(uint32_t id) const { return t_.directory.data() + size_t{id} * f::kDirectoryEntrySize; }
  uint8_t OldType(uint32_t id) const { return OldEntry(id)[f::kOffEntryType]; }
  uint32_t OldStart(uint32_t id) const { return f::Get32(OldEntry(id) + f::kOffEntryStartSector); }
  uint64_t OldSize(uint32_t id) const { return f::Get64(OldEntry(id) + f::kOffEntryStreamSize); }
  static bool IsMini(uint64_t size) { return size > 0 && size < f::kMiniStreamCutoff; }

  // Storage by storage, each storage's children consecutive and in sibling order; each
  // element keeps the entry it had when that entry is still in use and no copy took it first.
  void ListElements() {
    claimed_.assign(old_entry_count_, 0);
    claimed_[0] = 1;
    items_.reserve(old_entry_count_);
    Item root;
    root.node = &root_;
    root.id = 0;
    root.claimed = true;
    items_.push_back(std::move(root));
    for (size_t i = 0; i < items_.size(); ++i) {
      items_[i].first_child = static_cast<uint32_t>(items_.size());
      for (auto& [key, child] : items_[i].node->children) {
        Item item;
        item.node = child.get();
        const uint32_t id = child->entry_id;
        if (id != 0 && id < old_entry_count_ && !claimed_[id] && OldType(id) != f::kTypeUnused) {
          claimed_[id] = 1;
          item.id = id;
          item.claimed = true;
        }
        items_.push_back(std::move(item));
      }
    }
  }

  // New elements take the lowest free entries; the directory grows by whole sectors.
  HRESULT AssignEntries() {
    uint32_t next_free = 1;
    for (Item& item : items_) {
      if (item.id == kNotPlaced) {
        while (next_free < claimed_.size() && claimed_[next_free]) ++next_free;
        if (next_free >= f::kMaxRegularStreamId) return STG_E_MEDIUMFULL;
        item.id = next_free++;
        if (item.id >= claimed_.size()) claimed_.resize(item.id + 1ull, 0);
        claimed_[item.id] = 1;
      }
      item.node->entry_id = item.id;
    }
    const uint32_t per_directory_sector = sector_size_ / f::kDirectoryEntrySize;
    while (t_.EntryCount() < claimed_.size()) {
      const size_t first = t_.directory.size();
      t_.directory.resize(first + sector_size_);
      for (uint32_t e = 0; e < per_directory_sector; ++e)
        EncodeUnusedEntry(t_.directory.data() + first + size_t{e} * f::kDirectoryEntrySize);
      t_.directory_sectors.push_back(kNotPlaced);
      dirty_directory_.push_back(1);
    }
    t_.children.resize(t_.EntryCount());
    return S_OK;
  }

  // Which streams keep their bytes where they are: those whose element keeps its entry and
  // whose bytes are still the ones that entry's chain holds in the reusable image.
  HRESULT SortStreams() {
    for (Item& item : items_) {
      if (item.node->IsStorage()) continue;
      item.size = item.node->bytes ? item.node->bytes->Size() : 0;
      if (layout_.major_version == f::kMajorVersion3 && item.size > f::kMaxStreamSizeVersion3)
        return STG_E_DOCFILETOOLARGE;
      if (item.size == 0 || !item.claimed || item.id >= old_entry_count_) continue;
      const StreamBytes& bytes = *item.node->bytes;
      if (OldType(item.id) != f::kTypeStream || OldSize(item.id) != item.size || bytes.Image() != &previous_ ||
          bytes.Extents().empty())
        continue;
      uint64_t at = 0;
      if (!OldStartOffset(item.id, &at) || bytes.Extents().front().physical != at) continue;
      item.keeps_bytes = true;
      item.start = OldStart(item.id);
    }
    return S_OK;
  }

  // Where the first byte of an old entry's stream lies.
  bool OldStartOffset(uint32_t id, uint64_t* at) const {
    const uint32_t start = OldStart(id);
    if (!IsMini(OldSize(id))) {
      *at = Offset(start);
      return start <= f::kMaxRegularSector;
    }
    const uint64_t in_stream = uint64_t{start} * f::kMiniSectorSize;
    const uint64_t index = in_stream / sector_size_;
    if (index >= old_mini_stream_sectors_.size()) return false;
    *at = Offset(old_mini_stream_sectors_[index]) + in_stream % sector_size_;
    return true;
  }

  // The chains of streams rewritten or gone are free in the new image (their sectors stay
  // out of use while an older image needs them: the avoid map).
  void FreeReplacedChains() {
    KeptVector<uint8_t> kept(old_entry_count_, 0);
    for (const Item& item : items_)
      if (item.keeps_bytes) kept[item.id] = 1;
    for (uint32_t id = 1; id < old_entry_count_; ++id) {
      if (kept[id] || OldType(id) != f::kTypeStream) continue;
      const uint64_t size = OldSize(id);
      if (size == 0) continue;
      uint32_t sector = OldStart(id);
      if (IsMini(size)) {
        for (uint64_t n = DivideRoundingUp(size, f::kMiniSectorSize); n > 0 && sector < t_.mini_fat.size(); --n) {
          const uint32_t next = t_.mini_fat[sector];
          SetMiniFat(sector, f::kFreeSector);
          sector = next;
        }
      } else {
        for (uint64_t n = DivideRoundingUp(size, sector_size_); n > 0 && sector < t_.fat.size(); --n) {
          const uint32_t next = t_.fat[sector];
          SetFat(sector, f::kFreeSector);
          freed_.push_back(sector);
          sector = next;
        }
      }
    }
  }

  // Small streams go to the lowest free mini sectors; the mini-stream sectors they land in
  // are copied from the old image and rewritten elsewhere.
  HRESULT PlaceMiniStreams() {
    uint32_t cursor = 0;
    uint64_t mini_end = DivideRoundingUp(t_.mini_stream_size, f::kMiniSectorSize);
    for (Item& item : items_) {
      if (item.keeps_bytes || !IsMini(item.size)) continue;
      const uint64_t count = DivideRoundingUp(item.size, f::kMiniSectorSize);
      for (uint64_t k = 0; k < count; ++k) {
        while (cursor < t_.mini_fat.size() && t_.mini_fat[cursor] != f::kFreeSector) ++cursor;
        const uint32_t mini = cursor++;
        HRESULT hr = GrowMiniStreamTo(mini);
        if (FAILED(hr)) return hr;
        mini_end = std::max<uint64_t>(mini_end, mini + 1ull);
        if (!item.mini_sectors.empty()) SetMiniFat(item.mini_sectors.back(), mini);
        item.mini_sectors.push_back(mini);
        uint8_t* place = nullptr;
        if (FAILED(hr = MiniSectorBytes(mini, &place))) return hr;
        std::memset(place, 0, f::kMiniSectorSize);
        const uint64_t at = k * f::kMiniSectorSize;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(f::kMiniSectorSize, item.size - at));
        size_t read = 0;
        if (FAILED(hr = item.node->bytes->ReadAt(at, place, want, &read))) return hr;
        if (read != want) return STG_E_DOCFILECORRUPT;
      }
      SetMiniFat(item.mini_sectors.back(), f::kEndOfChain);
      item.start = item.mini_sectors.front();
    }
    t_.mini_stream_size = std::max(t_.mini_stream_size, mini_end * f::kMiniSectorSize);
    return S_OK;
  }

  // The mini FAT and the mini stream's chain cover the mini sector.
  HRESULT GrowMiniStreamTo(uint32_t mini) {
    while (mini >= t_.mini_fat.size()) {
      t_.mini_fat.resize(t_.mini_fat.size() + per_sector_, f::kFreeSector);
      t_.mini_fat_sectors.push_back(kNotPlaced);
      dirty_mini_fat_.push_back(1);
    }
    while (mini >= t_.mini_stream_sectors.size() * uint64_t{minis_per_sector_}) {
      mini_buffers_[static_cast<uint32_t>(t_.mini_stream_sectors.size())].assign(sector_size_, 0);
      t_.mini_stream_sectors.push_back(kNotPlaced);
    }
    return S_OK;
  }

  // The mini sector's bytes in the copy of its mini-stream sector about to be written.
  HRESULT MiniSectorBytes(uint32_t mini, uint8_t** place) {
    const uint32_t index = mini / minis_per_sector_;
    auto it = mini_buffers_.find(index);
    if (it == mini_buffers_.end()) {
      std::vector<uint8_t> sector(sector_size_);
      HRESULT hr = ReadExactly(*previous_.store, Offset(old_mini_stream_sectors_[index]), sector.data(), sector.size());
      if (FAILED(hr)) return hr;
      it = mini_buffers_.emplace(index, std::move(sector)).first;
    }
    *place = it->second.data() + size_t{mini % minis_per_sector_} * f::kMiniSectorSize;
    return S_OK;
  }

  HRESULT PlaceLargeStreams() {
    for (Item& item : items_) {
      if (item.keeps_bytes || item.size < f::kMiniStreamCutoff) continue;
      const uint64_t count = DivideRoundingUp(item.size, sector_size_);
      for (uint64_t k = 0; k < count; ++k) {
        uint32_t sector = 0;
        HRESULT hr = Take(&sector);
        if (FAILED(hr)) return hr;
        if (!item.big_sectors.empty()) SetFat(item.big_sectors.back(), sector);
        item.big_sectors.push_back(sector);
      }
      SetFat(item.big_sectors.back(), f::kEndOfChain);
      item.start = item.big_sectors.front();
    }
    return S_OK;
  }

  // A storage whose children are the same entries in the same order keeps its tree as it
  // stands in the directory; any other is linked anew.
  void LinkSiblings() {
    links_.assign(items_.size(), EntryLinks{});
    KeptVector<uint32_t> ids;
    KeptVector<EntryLinks> balanced;
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& storage = items_[i];
      if (!storage.node->IsStorage()) continue;
      const uint32_t count = static_cast<uint32_t>(storage.node->children.size());
      ids.clear();
      for (uint32_t c = 0; c < count; ++c) ids.push_back(items_[storage.first_child + c].id);
      if (storage.id < old_entry_count_ && storage.claimed && t_.children[storage.id] == ids) {
        links_[i].child = count ? f::Get32(OldEntry(storage.id) + f::kOffEntryChild) : f::kNoStream;
        for (uint32_t c = 0; c < count; ++c) {
          const uint8_t* old = OldEntry(ids[c]);
          links_[storage.first_child + c] = EntryLinks{f::Get32(old + f::kOffEntryLeft),
                                                       f::Get32(old + f::kOffEntryRight), f::kNoStream,
                                                       old[f::kOffEntryColor]};
        }
        continue;
      }
      const uint32_t root = BalanceSiblings(count, &balanced);
      auto id_at = [&](uint32_t position) { return position == f::kNoStream ? position : ids[position]; };
      links_[i].child = id_at(root);
      for (uint32_t c = 0; c < count; ++c) {
        EntryLinks& links = links_[storage.first_child + c];
        links.left = id_at(balanced[c].left);
        links.right = id_at(balanced[c].right);
        links.color = balanced[c].color;
      }
      t_.children[storage.id] = ids;
    }
    // A storage's own child link travels with its entry; links of its children were set above.
    for (size_t i = 0; i < items_.size(); ++i)
      if (!items_[i].node->IsStorage()) links_[i].child = f::kNoStream;
  }

  // Every entry whose bytes differ is put in the directory; its sector is then written.
  void WriteEntries() {
    uint8_t entry[f::kDirectoryEntrySize];
    for (size_t i = 1; i < items_.size(); ++i) {
      const Item& item = items_[i];
      const Node& node = *item.node;
      // Sibling links were set by the parent; the storage's child link by itself.
      EncodeDirectoryEntry(entry, node, false, links_[i], node.IsStorage() ? 0 : item.start, item.size);
      PutEntry(item.id, entry);
      if (!node.IsStorage()) t_.children[item.id].clear();
    }
    EncodeUnusedEntry(entry);
    for (uint32_t id = 1; id < claimed_.size(); ++id)
      if (!claimed_[id]) {
        PutEntry(id, entry);
        t_.children[id].clear();
      }
  }

  void WriteRootEntry() {
    uint8_t entry[f::kDirectoryEntrySize];
    EncodeDirectoryEntry(entry, root_, true, links_[0],
                         t_.mini_stream_sectors.empty() ? f::kEndOfChain : t_.mini_stream_sectors.front(),
                         t_.mini_stream_size);
    PutEntry(0, entry);
  }

  void PutEntry(uint32_t id, const uint8_t* entry) {
    uint8_t* place = t_.directory.data() + size_t{id} * f::kDirectoryEntrySize;
    if (std::memcmp(place, entry, f::kDirectoryEntrySize) == 0) return;
    std::memcpy(place, entry, f::kDirectoryEntrySize);
    dirty_directory_[size_t{id} * f::kDirectoryEntrySize / sector_size_] = 1;
  }

  // Every sector of the chain marked changed goes to a new place; the old one is free in
  // the new image.
  HRESULT MoveChangedSectors(std::vector<uint32_t>& chain, const std::vector<uint8_t>& changed) {
    for (size_t i = 0; i < chain.size(); ++i)
      if (i < changed.size() && changed[i]) {
        HRESULT hr = Move(chain, i, nullptr);
        if (FAILED(hr)) return hr;
      }
    return S_OK;
  }

  HRESULT MoveChangedSectors(std::vector<uint32_t>& chain, const std::map<uint32_t, std::vector<uint8_t>>& changed) {
    for (const auto& [index, bytes] : changed) {
      HRESULT hr = Move(chain, index, nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Gives a structure sector a new place, marking it in the FAT as mark says (null: as its
  // chain will link it). Taking a sector may grow the FAT's list, so the place is set by index.
  HRESULT Move(std::vector<uint32_t>& places, size_t index, const uint32_t* mark) {
    const uint32_t old = places[index];
    uint32_t sector = 0;
    HRESULT hr = Take(&sector);
    if (FAILED(hr)) return hr;
    places[index] = sector;
    if (mark) SetFat(sector, *mark);
    if (old != kNotPlaced) {
      SetFat(old, f::kFreeSector);
      freed_.push_back(old);
    }
    return S_OK;
  }

  void Rechain(const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) SetFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : f::kEndOfChain);
  }

  // FAT sectors holding a changed entry move, which changes the entries of their old and new
  // places and the DIFAT; DIFAT sectors that change move too. Repeated until nothing new
  // changes: each sector moves at most once, so this ends.
  HRESULT MoveTables() {
    static constexpr uint32_t kFatMark = f::kFatSector;
    static constexpr uint32_t kDifatMark = f::kDifatSector;
    KeptVector<uint8_t> moved_difat(t_.difat_sectors.size(), 0);
    for (bool progress = true; progress;) {
      progress = false;
      for (size_t k = 0; k < t_.fat_sectors.size(); ++k)
        if (dirty_fat_[k] && !moved_fat_[k]) {
          moved_fat_[k] = 1;
          HRESULT hr = Move(t_.fat_sectors, k, &kFatMark);
          if (FAILED(hr)) return hr;
          progress = true;
        }
      const uint64_t fat_count = t_.fat_sectors.size();
      const uint64_t difat_count = fat_count > f::kHeaderDifatEntries
                                       ? DivideRoundingUp(fat_count - f::kHeaderDifatEntries, per_sector_ - 1)
                                       : 0;
      while (t_.difat_sectors.size() < difat_count) {
        t_.difat_sectors.push_back(kNotPlaced);
        moved_difat.push_back(0);
      }
      const std::vector<uint32_t> difat = t_.DifatEntries();
      for (size_t j = 0; j < t_.difat_sectors.size(); ++j) {
        if (moved_difat[j]) continue;
        auto first = difat.begin() + static_cast<ptrdiff_t>(j * per_sector_);
        if (j < old_difat_count_ &&
            std::equal(first, first + per_sector_, old_difat_.begin() + static_cast<ptrdiff_t>(j * per_sector_)))
          continue;
        moved_difat[j] = 1;
        HRESULT hr = Move(t_.difat_sectors, j, &kDifatMark);
        if (FAILED(hr)) return hr;
        progress = true;
      }
    }
    for (size_t j = 0; j < t_.difat_sectors.size(); ++j)
      if (moved_difat[j]) difat_written_.push_back(j);
    return S_OK;
  }

  // The lowest sector no image in use holds and this write has not taken; the FAT grows to
  // cover it (its new sectors taken the same way).
  HRESULT Take(uint32_t* sector) {
    const std::vector<uint8_t>& avoid = *layout_.avoid;
    while (cursor_ < avoid.size() && avoid[cursor_]) ++cursor_;
    if (cursor_ > f::kMaxRegularSector || Offset(cursor_ + 1ull) > kMaxImageBytes) return STG_E_MEDIUMFULL;
    *sector = static_cast<uint32_t>(cursor_++);
    taken_.push_back(*sector);
    while (*sector >= t_.fat.size()) {
      t_.fat.resize(t_.fat.size() + per_sector_, f::kFreeSector);
      dirty_fat_.push_back(1);
      moved_fat_.push_back(1);
      t_.fat_sectors.push_back(kNotPlaced);
      const size_t index = t_.fat_sectors.size() - 1;
      uint32_t fat_sector = 0;
      HRESULT hr = Take(&fat_sector);
      if (FAILED(hr)) return hr;
      t_.fat_sectors[index] = fat_sector;
      SetFat(fat_sector, f::kFatSector);
    }
    return S_OK;
  }

  void SetFat(uint32_t sector, uint32_t value) {
    if (t_.fat[sector] == value) return;
    t_.fat[sector] = value;
    dirty_fat_[sector / per_sector_] = 1;
  }

  void SetMiniFat(uint32_t mini, uint32_t value) {
    if (t_.mini_fat[mini] == value) return;
    t_.mini_fat[mini] = value;
    dirty_mini_fat_[mini / per_sector_] = 1;
  }

  // The moved table sectors, the changed directory and mini-stream sectors, in sector order.
  HRESULT WriteTableSectors(ByteStore& store) {
    struct Piece {
      uint32_t sector;
      const uint8_t* bytes;  // null: the table entries below
      const uint32_t* entries;
    };
    KeptVector<Piece> pieces;
    for (size_t k = 0; k < t_.fat_sectors.size(); ++k)
      if (moved_fat_[k]) pieces.push_back({t_.fat_sectors[k], nullptr, t_.fat.data() + k * per_sector_});
    const std::vector<uint32_t> difat = t_.DifatEntries();
    for (size_t j : difat_written_) pieces.push_back({t_.difat_sectors[j], nullptr, difat.data() + j * per_sector_});
    for (size_t i = 0; i < t_.mini_fat_sectors.size(); ++i)
      if (dirty_mini_fat_[i]) pieces.push_back({t_.mini_fat_sectors[i], nullptr, t_.mini_fat.data() + i * per_sector_});
    for (size_t i = 0; i < t_.directory_sectors.size(); ++i)
      if (dirty_directory_[i]) pieces.push_back({t_.directory_sectors[i], t_.directory.data() + i * sector_size_, nullptr});
    for (const auto& [index, bytes] : mini_buffers_)
      pieces.push_back({t_.mini_stream_sectors[index], bytes.data(), nullptr});
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.sector < b.sector; });
    KeptVector<uint32_t> sectors;
    sectors.reserve(pieces.size());
    for (const Piece& piece : pieces) sectors.push_back(piece.sector);
    RunWriter run(store, sector_size_, sectors);
    KeptVector<uint8_t> table(sector_size_, 0);
    for (const Piece& piece : pieces) {
      const uint8_t* bytes = piece.bytes;
      if (bytes == nullptr) {
        for (uint32_t e = 0; e < per_sector_; ++e) f::Put32(table.data() + f::kSectorNumberSize * e, piece.entries[e]);
        bytes = table.data();
      }
      HRESULT hr = run.Put(bytes, sector_size_);
      if (FAILED(hr)) return hr;
    }
    return run.Drain();
  }

  // The sectors a full write of the tree would take, for the bound on free space.
  uint64_t CompactSectors() const {
    uint64_t minis = 0, big = 0;
    for (const Item& item : items_) {
      if (IsMini(item.size))
        minis += DivideRoundingUp(item.size, f::kMiniSectorSize);
      else
        big += DivideRoundingUp(item.size, sector_size_);
    }
    const uint64_t data = DivideRoundingUp(items_.size() * f::kDirectoryEntrySize, sector_size_) +
                          DivideRoundingUp(minis * f::kSectorNumberSize, sector_size_) +
                          DivideRoundingUp(minis * f::kMiniSectorSize, sector_size_) + big;
    uint64_t fat = 0, difat = 0;
    CountTableSectors(data, sector_size_, &fat, &difat);
    return data + fat + difat;
  }

  // Streams read from the new image afterwards: kept ones where they were, the rest where
  // this write put them. A kept small stream moves with the mini-stream sectors it lies in.
  void Relocate(const std::shared_ptr<ImageVersion>& version) {
    for (Item& item : items_) {
      if (item.node->IsStorage() || item.size == 0) continue;
      StreamBytes& bytes = *item.node->bytes;
      if (item.keeps_bytes && (!IsMini(item.size) || !KeptMiniStreamMoved(item))) {
        bytes.Rebase(version);
        continue;
      }
      std::vector<Extent> extents;
      auto add = [&](uint64_t physical, uint64_t length) {
        if (!extents.empty() && extents.back().physical + extents.back().length == physical)
          extents.back().length += length;
        else
          extents.push_back(
              Extent{extents.empty() ? 0 : extents.back().logical + extents.back().length, physical, length});
      };
      for (size_t k = 0; k < item.mini_sectors.size(); ++k) {
        const uint64_t in_stream = uint64_t{item.mini_sectors[k]} * f::kMiniSectorSize;
        add(Offset(t_.mini_stream_sectors[in_stream / sector_size_]) + in_stream % sector_size_,
            std::min<uint64_t>(f::kMiniSectorSize, item.size - k * f::kMiniSectorSize));
      }
      for (size_t k = 0; k < item.big_sectors.size(); ++k)
        add(Offset(item.big_sectors[k]), std::min<uint64_t>(sector_size_, item.size - k * sector_size_));
      bytes.Relocate(version, std::move(extents));
    }
  }

  // Whether a kept small stream lies in a mini-stream sector this write moved; its mini
  // sectors are then listed.
  bool KeptMiniStreamMoved(Item& item) const {
    bool moved = false;
    for (const Extent& extent : item.node->bytes->Extents()) {
      const uint64_t first = extent.physical / sector_size_ - 1;
      const uint64_t last = (extent.physical + extent.length - 1) / sector_size_ - 1;
      for (uint64_t sector = first; sector <= last && !moved; ++sector)
        moved = sector < moved_mini_places_.size() && moved_mini_places_[sector];
    }
    if (!moved) return false;
    uint32_t mini = item.start;
    for (uint64_t n = DivideRoundingUp(item.size, f::kMiniSectorSize); n > 0 && mini < t_.mini_fat.size(); --n) {
      item.mini_sectors.push_back(mini);
      mini = t_.mini_fat[mini];
    }
    return true;
  }

  Node& root_;
  const ImageLayout& layout_;
  ImageTables& t_;
  const ImageVersion& previous_;
  const uint32_t sector_size_;
  const uint32_t per_sector_;
  const uint32_t minis_per_sector_;

  uint32_t old_entry_count_ = 0;
  KeptVector<uint32_t> old_mini_stream_sectors_;
  std::vector<uint32_t> old_difat_;
  size_t old_difat_count_ = 0;

  KeptVector<Item> items_;
  KeptVector<uint8_t> claimed_;  // per entry: an element of the new tree has it
  KeptVector<EntryLinks> links_;  // per item
  KeptVector<uint8_t> dirty_fat_, moved_fat_, dirty_mini_fat_, dirty_directory_;
  std::map<uint32_t, std::vector<uint8_t>> mini_buffers_;  // changed mini-stream sectors by index
  KeptVector<uint8_t> moved_mini_places_;  // per sector: it held a mini-stream sector that moved
  KeptVector<size_t> difat_written_;
  KeptVector<uint32_t> taken_, freed_;
  uint64_t cursor_ = 0;
};

}  // namespace

HRESULT WriteChangedSectors(const std::shared_ptr<ByteStore>& store, Node& root, const ImageLayout& layout,
                            std::shared_ptr<ImageVersion>* written) {
  if (layout.tables == nullptr || layout.reusable == nullptr) return S_FALSE;
  try {
    IncrementalWriter writer(root, layout);
    if (!writer.Applies()) return S_FALSE;
    HRESULT hr = writer.Plan();
    if (FAILED(hr)) return hr;
    return writer.Write(store, written);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace vn::storage
