// MAPI's chained allocator. Every block carries a header in front of the caller's bytes: the
// head of a chain keeps a lock-free list of the blocks allocated "more" on it, so one free
// releases the whole chain.
#include "platform/mapi/base/buffers.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/mapi/base/errors.h"

namespace {

constexpr uint64_t kHeadMagic = 0x4441454849504D56ull;  // "VMPIHEAD"
constexpr uint64_t kMoreMagic = 0x45524F4D49504D56ull;  // "VMPIMORE"
constexpr uint64_t kFreedMagic = 0x44454552464D5056ull;

struct alignas(16) BlockHeader {
  uint64_t magic;
  BlockHeader* head;                     // the chain's head (itself for a head)
  std::atomic<BlockHeader*> moreBlocks;  // head only: most recent "more" block
  BlockHeader* nextMore;                 // "more" blocks: the one allocated before it
};
static_assert(sizeof(BlockHeader) % 16 == 0, "caller bytes must stay 16-byte aligned");

BlockHeader* HeaderOf(LPVOID block) { return static_cast<BlockHeader*>(block) - 1; }

BlockHeader* NewBlock(ULONG cbSize, uint64_t magic) {
  void* memory = std::malloc(sizeof(BlockHeader) + static_cast<size_t>(cbSize));
  if (memory == nullptr) return nullptr;
  auto* header = new (memory) BlockHeader;
  header->magic = magic;
  header->head = header;
  header->moreBlocks.store(nullptr, std::memory_order_relaxed);
  header->nextMore = nullptr;
  return header;
}

void ReleaseBlock(BlockHeader* header) {
  header->magic = kFreedMagic;
  header->~BlockHeader();
  std::free(header);
}

}  // namespace

extern "C" SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
  if (lppBuffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppBuffer = nullptr;
  BlockHeader* header = NewBlock(cbSize, kHeadMagic);
  if (header == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  *lppBuffer = header + 1;
  return S_OK;
}

extern "C" SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
  if (lppBuffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppBuffer = nullptr;
  if (lpObject == nullptr) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* owner = HeaderOf(lpObject);
  if (owner->magic != kHeadMagic && owner->magic != kMoreMagic) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* head = owner->head;
  BlockHeader* block = NewBlock(cbSize, kMoreMagic);
  if (block == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  block->head = head;
  BlockHeader* first = head->moreBlocks.load(std::memory_order_relaxed);
  do {
    block->nextMore = first;
  } while (!head->moreBlocks.compare_exchange_weak(first, block, std::memory_order_release,
                                                   std::memory_order_relaxed));
  *lppBuffer = block + 1;
  return S_OK;
}

extern "C" ULONG MAPIFreeBuffer(LPVOID lpBuffer) {
  if (lpBuffer == nullptr) return S_OK;
  BlockHeader* head = HeaderOf(lpBuffer);
  if (head->magic != kHeadMagic) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  BlockHeader* more = head->moreBlocks.load(std::memory_order_acquire);
  while (more != nullptr) {
    BlockHeader* next = more->nextMore;
    ReleaseBlock(more);
    more = next;
  }
  ReleaseBlock(head);
  return S_OK;
}
