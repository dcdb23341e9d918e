/*
 * Moves doubles and texts between memory and a record block's bytes, and keeps the block's header
 * in step with its entries. The Put functions return the position just past what they wrote, so
 * calls can be nested or chained; they check no capacity, so the caller sizes the buffer first.
 * RefreshHeaderFromEntry is called once per entry by id, and what it writes depends on the id and
 * on the length of the first value.
 */
#include "server/item_prop_record_format.h"

#include <bit>
#include <cstring>

#include "platform/win32/kernel/datetime.h"

namespace item_record {

namespace {

// Header fields refreshed from entries by id.
constexpr int32_t kIdItself = 32;
constexpr int32_t kIdOwner = 64;
constexpr int32_t kIdCreated = 128;
constexpr int32_t kIdModified = 256;
constexpr int32_t kIdParents = 1024;
// The casts are needed because braces refuse to narrow a constant above 0x7FFFFFFF to int32_t.
constexpr int32_t kSizeBearingIds[] = {static_cast<int32_t>(0x80000040), 0x40000010, static_cast<int32_t>(0xC0000010),
                                       0x20000010, static_cast<int32_t>(0xB0000040), 0x70000002};

bool IsSizeBearing(int32_t id) {
  for (int32_t candidate : kSizeBearingIds) {
    if (candidate == id) return true;
  }
  return false;
}

}  // namespace

BYTE* PutDouble(BYTE* at, double value) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value));
  memcpy(&bits, &value, sizeof(bits));
  // Shifting puts the low byte first on any host: 1.0 has the bits 0x3FF0000000000000 and is
  // written as six zero bytes, F0, 3F.
  for (int i = 0; i < 8; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
  return at + sizeof(bits);
}

double ReadDouble(const BYTE* at) {
  uint64_t bits = 0;
  // Widen before shifting: a BYTE promotes to int, which cannot be shifted by 32 or more.
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(at[i]) << (8 * i);
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

BYTE* PutText(BYTE* at, const WCHAR* text, size_t units) {
  // The record's units are little-endian, as the host's are: one copy.
  static_assert(std::endian::native == std::endian::little, "a record's text is copied unit for unit");
  // An empty text may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (units > 0) std::memcpy(at, text, units * sizeof(WCHAR));
  return PutU16(at + units * sizeof(WCHAR), 0);
}

BYTE* PutAsciiText(BYTE* at, std::string_view text) {
  for (const char c : text) {
    *at++ = static_cast<BYTE>(c);
    *at++ = 0;
  }
  return PutU16(at, 0);
}

ptrdiff_t TerminatedTextUnits(const BYTE* text, size_t bytes) {
  // An odd last byte is no unit: 5 bytes hold 2 units.
  const size_t units = bytes / sizeof(uint16_t);
  for (size_t i = 0; i < units; ++i) {
    if (ReadU16(text + i * sizeof(uint16_t)) == 0) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

void RefreshHeaderFromEntry(BYTE* block, int32_t id, const BYTE* first, size_t firstLength, size_t valueCount) {
  // Judged by length alone: 6 bytes cover the class code and the object id, and the text is not
  // looked at.
  const bool isReference = firstLength >= kRefTextOffset;
  if (id == kIdItself && isReference) {
    WriteU16(block + kClassCodeOffset, ReadU16(first + kRefClassCodeOffset));
    WriteU32(block + kObjectIdOffset, ReadU32(first + kRefObjectIdOffset));
  } else if (id == kIdOwner && isReference) {
    WriteU32(block + kOwnerIdOffset, ReadU32(first + kRefObjectIdOffset));
  } else if (id == kIdParents) {
    WriteU32(block + kParentCountOffset, static_cast<uint32_t>(valueCount));
    // The count is replaced on each call, but a parent id already set stays.
    if (isReference && ReadU32(block + kParentIdOffset) == 0) {
      WriteU32(block + kParentIdOffset, ReadU32(first + kRefObjectIdOffset));
    }
  } else if (IsSizeBearing(id) && firstLength >= sizeof(int32_t)) {
    // Each size-bearing id overwrites the field, so the last one refreshed decides the size.
    WriteU32(block + kContentSizeOffset, ReadU32(first));
  } else if ((id == kIdCreated || id == kIdModified) && firstLength >= kDateValueSize) {
    FILETIME fileTime;
    fileTime.dwHighDateTime = ReadU32(first);
    fileTime.dwLowDateTime = ReadU32(first + sizeof(int32_t));
    WORD dosDate = 0;
    WORD dosTime = 0;
    // DOS dates start in 1980; when the time cannot be converted, both header fields keep what
    // they held.
    if (!FileTimeToDosDateTime(&fileTime, &dosDate, &dosTime)) return;
    const size_t dateOffset = id == kIdCreated ? kCreatedDosDateOffset : kModifiedDosDateOffset;
    const size_t timeOffset = id == kIdCreated ? kCreatedDosTimeOffset : kModifiedDosTimeOffset;
    WriteU16(block + dateOffset, dosDate);
    WriteU16(block + timeOffset, dosTime);
  }
}

}  // namespace item_record
