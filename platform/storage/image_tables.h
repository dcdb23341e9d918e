// The structures of the image a session last wrote, kept in memory so that its next commit
// can write only the sectors whose bytes change: the FAT, the DIFAT, the directory, the
// mini FAT, where each of them and the mini stream lie, and each storage's children.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/byte_store.h"
#include "storage/format_constants.h"

namespace vn::storage {

// The image stays below the offset where files of 2 GB and more need the range-lock sector.
inline constexpr uint64_t kMaxImageBytes = 0x7FFFFF00ull;

inline uint64_t DivideRoundingUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit; }

struct ImageTables {
  uint16_t major_version = 3;
  uint32_t sector_size = 512;
  std::vector<uint32_t> fat;  // every entry of the FAT sectors
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> difat_sectors;
  std::vector<uint8_t> directory;  // the bytes of every directory sector
  std::vector<uint32_t> directory_sectors;
  std::vector<uint32_t> mini_fat;  // every entry of the mini FAT sectors
  std::vector<uint32_t> mini_fat_sectors;
  std::vector<uint32_t> mini_stream_sectors;
  uint64_t mini_stream_size = 0;
  // Per directory entry: a storage's children in sibling order (empty for the rest).
  std::vector<std::vector<uint32_t>> children;
  // The sectors a full write of the same tree would use: how far free space has grown.
  uint64_t compact_sectors = 0;

  uint32_t FatEntriesPerSector() const { return sector_size / format::kSectorNumberSize; }
  uint32_t EntryCount() const;
  // The DIFAT sectors' entries, sector after sector, as the FAT sector list gives them.
  std::vector<uint32_t> DifatEntries() const;
};

// Writes the header that makes the image the tables describe the medium's image.
HRESULT WriteImageHeader(ByteStore& store, const ImageTables& tables, uint32_t transaction_signature);

// Sectors a full write needs for its tables: the FAT and DIFAT sectors covering an image of
// data_sectors other sectors.
void CountTableSectors(uint64_t data_sectors, uint32_t sector_size, uint64_t* fat, uint64_t* difat);

}  // namespace vn::storage
