/*
 * Reads, writes and resizes of one global memory block take turns on the object's mutex. The size
 * is asked of the heap at each call rather than stored, so there is no second length to fall out
 * of step. Reads are cut off at the end; writes past the end first grow the block through
 * SetSizeLocked, which may replace the handle. Data pointers are therefore taken with GlobalLock
 * after any resize and given back before the mutex is released.
 */
#include "ole/global_memory_block.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win32/kernel/global_memory.h"

namespace vnp {

HRESULT GlobalMemoryBlock::Create(HGLOBAL memory, BOOL deleteOnRelease, std::shared_ptr<GlobalMemoryBlock>* block) {
  if (memory == nullptr) {
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (memory == nullptr) return E_OUTOFMEMORY;
  } else if ((GlobalFlags(memory) & GMEM_INVALID_HANDLE) != 0) {
    return E_INVALIDARG;
  }
  // The constructor is private, so std::make_shared could not reach it.
  block->reset(new GlobalMemoryBlock(memory, deleteOnRelease != FALSE));
  return S_OK;
}

GlobalMemoryBlock::~GlobalMemoryBlock() {
  if (deleteOnRelease_) GlobalFree(memory_);
}

HGLOBAL GlobalMemoryBlock::Handle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_;
}

ULONGLONG GlobalMemoryBlock::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return GlobalSize(memory_);
}

ULONG GlobalMemoryBlock::ReadAt(ULONGLONG offset, void* buffer, ULONG count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const ULONGLONG size = GlobalSize(memory_);
  if (offset >= size || count == 0) return 0;
  // Asking for 100 bytes at offset 90 of a 120-byte block gives min(100, 30) = 30. The check above
  // keeps size - offset from wrapping.
  const ULONG taken = static_cast<ULONG>(std::min<ULONGLONG>(count, size - offset));
  const BYTE* data = static_cast<const BYTE*>(GlobalLock(memory_));
  if (data == nullptr) return 0;
  std::memcpy(buffer, data + offset, taken);
  GlobalUnlock(memory_);
  return taken;
}

// The caller must hold mutex_. It is not recursive, so locking it here would deadlock SetSize and
// WriteAt.
HRESULT GlobalMemoryBlock::SetSizeLocked(ULONGLONG size, UINT growthFlags) {
  if (size > std::numeric_limits<SIZE_T>::max()) return STG_E_MEDIUMFULL;
  if (size == GlobalSize(memory_)) return S_OK;
  // Moveable: the handle may change when the block moves.
  HGLOBAL resized = GlobalReAlloc(memory_, static_cast<SIZE_T>(size), GMEM_MOVEABLE | growthFlags);
  // A failed GlobalReAlloc leaves the old block valid, so memory_ keeps its handle and contents.
  if (resized == nullptr) return STG_E_MEDIUMFULL;
  memory_ = resized;
  return S_OK;
}

HRESULT GlobalMemoryBlock::SetSize(ULONGLONG size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // What a stream grows by without being written reads as zeros.
  return SetSizeLocked(size, GMEM_ZEROINIT);
}

HRESULT GlobalMemoryBlock::WriteAt(ULONGLONG offset, const void* buffer, ULONG count) {
  if (count == 0) return S_OK;
  std::lock_guard<std::mutex> lock(mutex_);
  // Without this, offset + count could wrap to a small end, skip the growth and let memcpy run
  // past the block.
  if (offset > std::numeric_limits<ULONGLONG>::max() - count) return STG_E_MEDIUMFULL;
  const ULONGLONG end = offset + count;
  const ULONGLONG oldSize = GlobalSize(memory_);
  if (end > oldSize) {
    // The written bytes are not zeroed first: only a gap before them is.
    HRESULT hr = SetSizeLocked(end, 0);
    if (FAILED(hr)) return hr;
  }
  BYTE* data = static_cast<BYTE*>(GlobalLock(memory_));
  if (data == nullptr) return STG_E_MEDIUMFULL;
  // With 10 bytes held, writing 4 at offset 16 grows the block to 20 and clears bytes 10 to 15;
  // oldSize has to be read before growing.
  if (offset > oldSize) std::memset(data + oldSize, 0, static_cast<size_t>(offset - oldSize));
  std::memcpy(data + offset, buffer, count);
  GlobalUnlock(memory_);
  return S_OK;
}

HRESULT StatMemoryObject(const GlobalMemoryBlock& block, DWORD type, STATSTG* stat, DWORD statFlag) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  if ((statFlag & ~(STATFLAG_NONAME | STATFLAG_NOOPEN)) != 0) return STG_E_INVALIDFLAG;
  std::memset(stat, 0, sizeof(STATSTG));  // memory objects have no name and no times
  stat->type = type;
  stat->cbSize.QuadPart = block.Size();
  stat->grfMode = STGM_READWRITE;
  return S_OK;
}

}  // namespace vnp
