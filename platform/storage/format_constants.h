// Numbers of the compound file binary format: header offsets, special sector and entry
// numbers, directory entry layout. All integers in the file are little-endian.
#pragma once

#include <cstdint>

namespace vn::storage::format {

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Header fields (offsets into the first 512 bytes).
inline constexpr size_t kHeaderSize = 512;
inline constexpr size_t kOffSignature = 0x00;
inline constexpr size_t kOffHeaderClsid = 0x08;
inline constexpr size_t kOffMinorVersion = 0x18;
inline constexpr size_t kOffMajorVersion = 0x1A;
inline constexpr size_t kOffByteOrder = 0x1C;
inline constexpr size_t kOffSectorShift = 0x1E;
inline constexpr size_t kOffMiniSectorShift = 0x20;
inline constexpr size_t kOffDirectorySectorCount = 0x28;
inline constexpr size_t kOffFatSectorCount = 0x2C;
inline constexpr size_t kOffFirstDirectorySector = 0x30;
inline constexpr size_t kOffTransactionSignature = 0x34;
inline constexpr size_t kOffMiniStreamCutoff = 0x38;
inline constexpr size_t kOffFirstMiniFatSector = 0x3C;
inline constexpr size_t kOffMiniFatSectorCount = 0x40;
inline constexpr size_t kOffFirstDifatSector = 0x44;
inline constexpr size_t kOffDifatSectorCount = 0x48;
inline constexpr size_t kOffHeaderDifat = 0x4C;
inline constexpr uint32_t kHeaderDifatEntries = 109;

inline constexpr uint16_t kMinorVersion = 0x003E;
inline constexpr uint16_t kMajorVersion3 = 3;
inline constexpr uint16_t kMajorVersion4 = 4;
inline constexpr uint16_t kByteOrderMark = 0xFFFE;
inline constexpr uint16_t kSectorShift3 = 9;
inline constexpr uint16_t kSectorShift4 = 12;
inline constexpr uint16_t kMiniSectorShift = 6;
inline constexpr uint32_t kMiniSectorSize = 64;
// FAT, mini FAT and DIFAT entries, and the header's DIFAT slots, are sector numbers of this size.
inline constexpr uint32_t kSectorNumberSize = 4;
inline constexpr uint32_t kMiniStreamCutoff = 4096;

// Special sector numbers.
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSector = 0xFFFFFFFF;

// Directory entries.
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;
inline constexpr uint32_t kMaxRegularStreamId = 0xFFFFFFFA;
inline constexpr size_t kDirectoryEntrySize = 128;
inline constexpr size_t kOffEntryName = 0;
inline constexpr size_t kEntryNameBytes = 64;
inline constexpr size_t kOffEntryNameLength = 64;
inline constexpr size_t kOffEntryType = 66;
inline constexpr size_t kOffEntryColor = 67;
inline constexpr size_t kOffEntryLeft = 68;
inline constexpr size_t kOffEntryRight = 72;
inline constexpr size_t kOffEntryChild = 76;
inline constexpr size_t kOffEntryClsid = 80;
inline constexpr size_t kOffEntryStateBits = 96;
inline constexpr size_t kOffEntryCreated = 100;
inline constexpr size_t kOffEntryModified = 108;
inline constexpr size_t kOffEntryStartSector = 116;
inline constexpr size_t kOffEntryStreamSize = 120;

inline constexpr uint8_t kTypeUnused = 0;
inline constexpr uint8_t kTypeStorage = 1;
inline constexpr uint8_t kTypeStream = 2;
inline constexpr uint8_t kTypeRoot = 5;
inline constexpr uint8_t kColorRed = 0;
inline constexpr uint8_t kColorBlack = 1;

// Element names: at most 31 UTF-16 units plus the terminator.
inline constexpr size_t kMaxNameChars = 31;
inline constexpr char16_t kRootEntryName[] = u"Root Entry";

// Version 3 files cannot hold a stream of 2 GB or more.
inline constexpr uint64_t kMaxStreamSizeVersion3 = 0x80000000ull;

// Little-endian field access on raw bytes.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace vn::storage::format
