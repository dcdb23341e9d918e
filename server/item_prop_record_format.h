// The item property record block: the wire layout shared with the desktop client's item
// object and the cache. Every integer is little-endian and is read and written byte by
// byte at the offsets below, so the layout does not depend on the host or on alignment.
//
// Header (40 bytes), then, when the record has entries, the marker, the entry count and
// the entry table; entries, sub-entries and values follow (see item_prop_record_editor.h).
#pragma once

#include "platform/win32/kernel/types.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace item_record {

// Header fields.
inline constexpr size_t kTotalSizeOffset = 0;
inline constexpr size_t kReserved1Offset = 4;
inline constexpr size_t kClassCodeOffset = 6;
inline constexpr size_t kContentSizeOffset = 8;
inline constexpr size_t kModifiedDosDateOffset = 12;
inline constexpr size_t kModifiedDosTimeOffset = 14;
inline constexpr size_t kCreatedDosDateOffset = 16;
inline constexpr size_t kCreatedDosTimeOffset = 18;
inline constexpr size_t kReserved2Offset = 20;
inline constexpr size_t kParentIdOffset = 24;
inline constexpr size_t kParentCountOffset = 28;
inline constexpr size_t kObjectIdOffset = 32;
inline constexpr size_t kOwnerIdOffset = 36;
inline constexpr size_t kHeaderSize = 40;
inline constexpr size_t kMarkerOffset = 40;
inline constexpr size_t kEntryCountOffset = 42;
inline constexpr size_t kEntryTableOffset = 44;
inline constexpr uint16_t kMarker = 0x00FE;

inline constexpr size_t kTableSlotSize = 8;     // {i32 key, i32 offset}
inline constexpr size_t kCountSize = 2;         // u16 counts of sub-entries and values
inline constexpr size_t kLengthSize = 4;        // i32 length before every value
inline constexpr size_t kMaxCount = 0xFFFF;     // counts are 16 bits wide
// Size growth of the running size (the serialised length).
inline constexpr size_t kFirstMapGrowth = 4;    // marker and entry count
inline constexpr size_t kNewEntryGrowth = kTableSlotSize + kCountSize;
inline constexpr size_t kNewSubEntryGrowth = kTableSlotSize + kCountSize;

// Table keys: bit 0 set marks a named entry; writers use 1.
inline constexpr int32_t kNamedEntryKey = 1;
inline constexpr int32_t kNamedKeyBit = 1;

// Sub-entry types.
inline constexpr int32_t kSubEntryKind = 1;
inline constexpr int32_t kSubEntryName = 2;
inline constexpr int32_t kSubEntryValues = 16;

// Object reference values: u16 class code, i32 object id, text; the extra form adds an i32.
inline constexpr size_t kRefClassCodeOffset = 0;
inline constexpr size_t kRefObjectIdOffset = 2;
inline constexpr size_t kRefTextOffset = 6;
inline constexpr int32_t kEmptyReferenceId = -1;
inline constexpr size_t kDateValueSize = 8;     // i32 high part, then i32 low part

// Little-endian access to bytes the caller has bounded.
inline uint16_t ReadU16(const BYTE* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t ReadU32(const BYTE* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}
inline int32_t ReadI32(const BYTE* at) { return static_cast<int32_t>(ReadU32(at)); }
// Names of named entries match with ASCII letters folded to upper case.
inline constexpr WCHAR kAsciiLowerFirst = u'a';
inline constexpr WCHAR kAsciiLowerLast = u'z';
inline constexpr WCHAR kAsciiCaseOffset = u'a' - u'A';
inline WCHAR FoldAscii(WCHAR c) {
  return (c >= kAsciiLowerFirst && c <= kAsciiLowerLast) ? static_cast<WCHAR>(c - kAsciiCaseOffset) : c;
}

inline void WriteU16(BYTE* at, uint16_t value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
}
inline void WriteU32(BYTE* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}
inline void WriteI32(BYTE* at, int32_t value) { WriteU32(at, static_cast<uint32_t>(value)); }

// Cursor writers: write at `at` and answer the next position. The fixed-width ones are
// inline: a record's layout writes a few of them per value, where a call cost more than the
// store.
inline BYTE* PutU16(BYTE* at, uint16_t value) {
  WriteU16(at, value);
  return at + sizeof(uint16_t);
}
inline BYTE* PutI32(BYTE* at, int32_t value) {
  WriteI32(at, value);
  return at + sizeof(int32_t);
}
BYTE* PutDouble(BYTE* at, double value);
BYTE* PutText(BYTE* at, const WCHAR* text, size_t units);  // the units and a zero unit
BYTE* PutAsciiText(BYTE* at, std::string_view text);       // each byte as a unit, and a zero unit

double ReadDouble(const BYTE* at);

// The header fields an entry by id stands for, refreshed from the first of its
// `valueCount` values (`first`, `firstLength` payload bytes): the record itself and its
// owner (references), the parents (count, and the first as parent when none is set), the
// content size and the created and modified times (as DOS date and time).
void RefreshHeaderFromEntry(BYTE* block, int32_t id, const BYTE* first, size_t firstLength, size_t valueCount);

// The number of UTF-16 units before the first zero unit among the first `bytes` bytes, or
// -1 when there is none (an unterminated text).
ptrdiff_t TerminatedTextUnits(const BYTE* text, size_t bytes);

}  // namespace item_record
