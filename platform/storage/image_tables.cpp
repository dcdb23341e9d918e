/*
 * Lays out the header and the DIFAT of a compound file image from tables held in memory, and works
 * out how many FAT and DIFAT sectors an image needs. WriteImageHeader puts the first 109 FAT
 * sector numbers into the header, and DifatEntries places those beyond them in the DIFAT sectors.
 * CountTableSectors reckons with the same split.
 */
#include "storage/image_tables.h"

#include <algorithm>
#include <cstring>

#include "storage/format_constants.h"

namespace vn::storage {

namespace f = format;

uint32_t ImageTables::EntryCount() const { return static_cast<uint32_t>(directory.size() / f::kDirectoryEntrySize); }

std::vector<uint32_t> ImageTables::DifatEntries() const {
  const uint32_t per_sector = FatEntriesPerSector();
  const uint32_t per_difat = per_sector - 1;  // the last entry links the next DIFAT sector
  std::vector<uint32_t> entries(difat_sectors.size() * per_sector, f::kFreeSector);
  for (size_t i = f::kHeaderDifatEntries; i < fat_sectors.size(); ++i) {
    // With 512-byte sectors per_difat is 127: k = 126 takes entry 126, but k = 127 takes entry
    // 128, which leaves entry 127 for the link.
    const size_t k = i - f::kHeaderDifatEntries;
    entries[(k / per_difat) * per_sector + k % per_difat] = fat_sectors[i];
  }
  for (size_t d = 0; d < difat_sectors.size(); ++d)
    entries[d * per_sector + per_difat] = d + 1 < difat_sectors.size() ? difat_sectors[d + 1] : f::kEndOfChain;
  return entries;
}

HRESULT WriteImageHeader(ByteStore& store, const ImageTables& tables, uint32_t transaction_signature) {
  // A whole sector is written: with 4096-byte sectors, the bytes past the 512 of the header proper
  // are zeros.
  std::vector<uint8_t> header(tables.sector_size, 0);
  uint8_t* h = header.data();
  const bool v4 = tables.major_version == f::kMajorVersion4;
  std::memcpy(h + f::kOffSignature, f::kSignature, sizeof(f::kSignature));
  f::Put16(h + f::kOffMinorVersion, f::kMinorVersion);
  f::Put16(h + f::kOffMajorVersion, tables.major_version);
  f::Put16(h + f::kOffByteOrder, f::kByteOrderMark);
  f::Put16(h + f::kOffSectorShift, v4 ? f::kSectorShift4 : f::kSectorShift3);
  f::Put16(h + f::kOffMiniSectorShift, f::kMiniSectorShift);
  f::Put32(h + f::kOffDirectorySectorCount, v4 ? static_cast<uint32_t>(tables.directory_sectors.size()) : 0);
  f::Put32(h + f::kOffFatSectorCount, static_cast<uint32_t>(tables.fat_sectors.size()));
  // front() needs at least one directory sector in the tables.
  f::Put32(h + f::kOffFirstDirectorySector, tables.directory_sectors.front());
  f::Put32(h + f::kOffTransactionSignature, transaction_signature);
  f::Put32(h + f::kOffMiniStreamCutoff, f::kMiniStreamCutoff);
  f::Put32(h + f::kOffFirstMiniFatSector,
           tables.mini_fat_sectors.empty() ? f::kEndOfChain : tables.mini_fat_sectors.front());
  f::Put32(h + f::kOffMiniFatSectorCount, static_cast<uint32_t>(tables.mini_fat_sectors.size()));
  f::Put32(h + f::kOffFirstDifatSector, tables.difat_sectors.empty() ? f::kEndOfChain : tables.difat_sectors.front());
  f::Put32(h + f::kOffDifatSectorCount, static_cast<uint32_t>(tables.difat_sectors.size()));
  for (uint32_t i = 0; i < f::kHeaderDifatEntries; ++i)
    f::Put32(h + f::kOffHeaderDifat + f::kSectorNumberSize * i, i < tables.fat_sectors.size() ? tables.fat_sectors[i] : f::kFreeSector);
  return store.WriteAt(0, h, header.size());
}

void CountTableSectors(uint64_t data_sectors, uint32_t sector_size, uint64_t* fat, uint64_t* difat) {
  const uint64_t per_sector = sector_size / f::kSectorNumberSize;
  *fat = 1;
  *difat = 0;
  // The FAT covers the table sectors too, so adding one may call for another. With 512-byte
  // sectors, 127 data sectors and one FAT sector fill its 128 entries; 128 data sectors need a
  // second, and the next round finds that 130 sectors still fit.
  for (;;) {
    const uint64_t end = data_sectors + *fat + *difat;
    const uint64_t need_fat = (end + per_sector - 1) / per_sector;
    // A DIFAT sector holds per_sector - 1 numbers: with 512-byte sectors, 110 FAT sectors need one
    // and 237 need two.
    const uint64_t need_difat = need_fat > f::kHeaderDifatEntries
                                    ? (need_fat - f::kHeaderDifatEntries + per_sector - 2) / (per_sector - 1)
                                    : 0;
    if (need_fat <= *fat && need_difat <= *difat) return;
    *fat = std::max(*fat, need_fat);
    *difat = std::max(*difat, need_difat);
  }
}

}  // namespace vn::storage
