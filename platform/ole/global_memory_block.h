// A global memory block shared by the memory streams and lock bytes made on it (a stream
// and its clones share one). The block's size is the stream's size, so GlobalSize on the
// handle tells how many bytes the stream holds.
#pragma once

#include <memory>
#include <mutex>

#include "platform/ole/storage_interfaces.h"

namespace vnp {

class GlobalMemoryBlock {
 public:
  // Takes memory (or new empty moveable memory when null); frees it on destruction when
  // deleteOnRelease. E_INVALIDARG for a handle that names no block.
  static HRESULT Create(HGLOBAL memory, BOOL deleteOnRelease, std::shared_ptr<GlobalMemoryBlock>* block);
  ~GlobalMemoryBlock();
  GlobalMemoryBlock(const GlobalMemoryBlock&) = delete;
  GlobalMemoryBlock& operator=(const GlobalMemoryBlock&) = delete;

  HGLOBAL Handle() const;
  ULONGLONG Size() const;
  // Reads what lies between offset and the end (nothing past it).
  ULONG ReadAt(ULONGLONG offset, void* buffer, ULONG count) const;
  // Grows the block (zero-filling any gap) as needed; STG_E_MEDIUMFULL when it cannot.
  HRESULT WriteAt(ULONGLONG offset, const void* buffer, ULONG count);
  HRESULT SetSize(ULONGLONG size);

 private:
  GlobalMemoryBlock(HGLOBAL memory, bool deleteOnRelease) : memory_(memory), deleteOnRelease_(deleteOnRelease) {}
  // growthFlags: GMEM_ZEROINIT, or 0 when the caller writes every byte grown by.
  HRESULT SetSizeLocked(ULONGLONG size, UINT growthFlags);

  mutable std::mutex mutex_;
  HGLOBAL memory_;
  bool deleteOnRelease_;
};

// The Stat answer of memory objects: no name, no locks, the block's size.
HRESULT StatMemoryObject(const GlobalMemoryBlock& block, DWORD type, STATSTG* stat, DWORD statFlag);

}  // namespace vnp
