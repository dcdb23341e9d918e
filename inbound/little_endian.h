// Little-endian fields written into fixed binary layouts (the appointment blobs).
#pragma once

#include "platform/win32/kernel/types.h"

inline void PutLittleEndian16(BYTE* bytes, ULONG offset, WORD value) {
  bytes[offset] = static_cast<BYTE>(value);
  bytes[offset + 1] = static_cast<BYTE>(value >> 8);
}

inline void PutLittleEndian32(BYTE* bytes, ULONG offset, ULONG value) {
  for (ULONG i = 0; i < 4; ++i) bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}
