#include "storekit/directories/entry_record_block.h"

#include <cstdlib>
#include <new>

MAPIEntryRecordBlock* MAPIEntryRecordBlock::Create(size_t size) {
  // One byte at least, so that an empty block still has an address of its own.
  auto* bytes = static_cast<BYTE*>(std::malloc(size ? size : 1));
  if (!bytes) return nullptr;
  auto* block = new (std::nothrow) MAPIEntryRecordBlock(bytes, size);
  if (!block) std::free(bytes);
  return block;
}

MAPIEntryRecordBlock::~MAPIEntryRecordBlock() { std::free(bytes_); }

void MAPIEntryRecordBlock::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
