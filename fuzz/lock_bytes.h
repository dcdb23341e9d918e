// The bytes of an input as lock bytes over global memory, for targets that open them as a
// compound file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/storage.h"

namespace vnfuzz {

// A copy of the bytes as lock bytes (the caller releases them); null when the memory cannot
// be had.
inline ILockBytes* LockBytesOf(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), data, size);
  GlobalUnlock(block);
  ILockBytes* medium = nullptr;
  if (FAILED(CreateILockBytesOnHGlobal(block, TRUE, &medium))) __builtin_trap();
  return medium;
}

}  // namespace vnfuzz
