#include "server/item_prop_record_format.h"

#include <cstring>

namespace item_record {

BYTE* PutU16(BYTE* at, uint16_t value) {
  WriteU16(at, value);
  return at + sizeof(uint16_t);
}

BYTE* PutI32(BYTE* at, int32_t value) {
  WriteI32(at, value);
  return at + sizeof(int32_t);
}

BYTE* PutDouble(BYTE* at, double value) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value));
  memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 8; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
  return at + sizeof(bits);
}

double ReadDouble(const BYTE* at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(at[i]) << (8 * i);
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

BYTE* PutText(BYTE* at, const WCHAR* text, size_t units) {
  for (size_t i = 0; i < units; ++i) at = PutU16(at, static_cast<uint16_t>(text[i]));
  return PutU16(at, 0);
}

ptrdiff_t TerminatedTextUnits(const BYTE* text, size_t bytes) {
  const size_t units = bytes / sizeof(uint16_t);
  for (size_t i = 0; i < units; ++i) {
    if (ReadU16(text + i * sizeof(uint16_t)) == 0) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace item_record
