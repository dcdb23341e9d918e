// MAPIEntryRecordBlock: item records of a directory read from its stream, laid end to end in
// one allocation, or the entries read from it, side by side. The entries live in such blocks
// and view their records in them, so reading a large directory allocates once per block, not
// once per entry; each entry holds a reference to its blocks, and the last one to let go of a
// block frees it.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/ole.h"

// Records fill blocks of this size (a record longer than that gets a block of its own): small
// enough that each comes from the heap's free memory, not pages mapped afresh for every
// large directory read or sync.
inline constexpr size_t kEntryRecordBlockBytes = 64 * 1024;

class MAPIEntryRecordBlock {
 public:
  // A block of `size` bytes with one reference; null when it cannot be had.
  static MAPIEntryRecordBlock* Create(size_t size);
  MAPIEntryRecordBlock(const MAPIEntryRecordBlock&) = delete;
  MAPIEntryRecordBlock& operator=(const MAPIEntryRecordBlock&) = delete;

  BYTE* Bytes() { return bytes_; }
  size_t Size() const { return size_; }
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

 private:
  MAPIEntryRecordBlock(BYTE* bytes, size_t size) : bytes_(bytes), size_(size) {}
  ~MAPIEntryRecordBlock();

  std::atomic<ULONG> refs_{1};
  BYTE* bytes_;
  size_t size_;
};
