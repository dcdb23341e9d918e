// BSTR: [4 bytes padding][32-bit byte count][characters][zero WCHAR]. The padding keeps
// the characters 8-byte aligned; the count sits just before them, as callers expect.
#include "platform/ole/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kBstrHeaderBytes = 8;
constexpr size_t kLengthOffset = 4;
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// The byte count is 32 bits; keep the whole block describable by it.
constexpr size_t kMaxBytes = std::numeric_limits<UINT>::max() - kBstrHeaderBytes - kTerminatorBytes - 1;

BYTE* BlockOf(BSTR text) { return reinterpret_cast<BYTE*>(text) - kBstrHeaderBytes; }

// A BSTR of byteLength bytes, filled from source (zeros when source is null).
BSTR AllocateBytes(const void* source, size_t byteLength) {
  if (byteLength > kMaxBytes) return nullptr;
  // Two terminator bytes after an odd count too, so the string always ends in a zero WCHAR.
  auto* block = static_cast<BYTE*>(std::malloc(kBstrHeaderBytes + byteLength + kTerminatorBytes + 1));
  if (block == nullptr) return nullptr;
  const UINT length = static_cast<UINT>(byteLength);
  std::memset(block, 0, kLengthOffset);
  std::memcpy(block + kLengthOffset, &length, sizeof(length));
  BYTE* characters = block + kBstrHeaderBytes;
  if (source != nullptr) {
    std::memcpy(characters, source, byteLength);
  } else {
    std::memset(characters, 0, byteLength);
  }
  std::memset(characters + byteLength, 0, kTerminatorBytes + 1);
  return reinterpret_cast<BSTR>(characters);
}

size_t WideLength(const OLECHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return AllocateBytes(text, WideLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength) { return AllocateBytes(bytes, byteLength); }

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return FALSE;
  // text may point into *target: copy before freeing.
  BSTR copy = SysAllocStringLen(text, length);
  if (copy == nullptr) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return FALSE;
  if (text == nullptr) {
    SysFreeString(*target);
    *target = nullptr;
    return TRUE;
  }
  size_t length = WideLength(text);
  if (length > std::numeric_limits<UINT>::max()) return FALSE;
  return SysReAllocStringLen(target, text, static_cast<UINT>(length));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  UINT length;
  std::memcpy(&length, BlockOf(text) + kLengthOffset, sizeof(length));
  return length;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BlockOf(text));
}
