// Byte offsets of a small image's structures, read from its header, so tests can
// damage a file the layer wrote or give it the quirks of other writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/format_constants.h"

namespace vntest {

namespace f = vn::storage::format;

struct ImageMap {
  explicit ImageMap(const std::vector<uint8_t>& image) : bytes(image) {}
  const std::vector<uint8_t>& bytes;

  size_t SectorSize() const { return size_t{1} << f::Get16(bytes.data() + f::kOffSectorShift); }
  size_t Sector(uint32_t n) const { return (static_cast<size_t>(n) + 1) * SectorSize(); }
  uint32_t Header32(size_t offset) const { return f::Get32(bytes.data() + offset); }
  // The image's first FAT sector covers every sector of the small images tests write.
  size_t Fat(uint32_t entry) const { return Sector(Header32(f::kOffHeaderDifat)) + 4 * entry; }
  uint32_t FatNext(uint32_t sector) const { return f::Get32(bytes.data() + Fat(sector)); }
  size_t Entry(uint32_t id) const {
    return Sector(Header32(f::kOffFirstDirectorySector)) + f::kDirectoryEntrySize * id;
  }
  uint32_t StartOf(uint32_t id) const { return f::Get32(bytes.data() + Entry(id) + f::kOffEntryStartSector); }

  // The id of the entry with this name in the first directory sector, or NOSTREAM.
  uint32_t EntryNamed(const std::u16string& name) const {
    for (uint32_t id = 0; id < SectorSize() / f::kDirectoryEntrySize; ++id) {
      const uint8_t* p = bytes.data() + Entry(id);
      if (f::Get16(p + f::kOffEntryNameLength) != 2 * (name.size() + 1)) continue;
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i) same = same && f::Get16(p + 2 * i) == name[i];
      if (same) return id;
    }
    return f::kNoStream;
  }

  // The last sector of the chain that starts at `start`.
  uint32_t LastOfChain(uint32_t start) const {
    uint32_t sector = start;
    while (FatNext(sector) != f::kEndOfChain) sector = FatNext(sector);
    return sector;
  }
};

// Quirks of files written by other programs, which their readers and ours accept.
// A root entry named "R" with a name length that counts no terminator.
inline void NameRootEntryWithoutTerminator(std::vector<uint8_t>& image) {
  ImageMap map(image);
  size_t root = map.Entry(0);
  image[root] = 'R';
  image[root + 1] = 0;
  f::Put16(image.data() + root + f::kOffEntryNameLength, 2);
}

// The root mini stream's FAT chain runs on into the sectors of the stream `next_id` instead
// of ending.
inline void RunMiniStreamIntoStream(std::vector<uint8_t>& image, uint32_t next_id) {
  ImageMap map(image);
  uint32_t last = map.LastOfChain(map.StartOf(0));
  f::Put32(image.data() + map.Fat(last), map.StartOf(next_id));
}

}  // namespace vntest
