// GlobalAlloc and LocalAlloc: blocks in a table keyed by handle, so that every handle is
// checked before use. A fixed block's handle is its data address; a moveable block's
// handle is a token of its own, which never serves as data.
#include "platform/win32/kernel/global_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_free_many.h"
#include "win32/kernel/host_errors.h"

namespace {

constexpr UINT kMaxLockCount = GMEM_LOCKCOUNT;

struct Block {
  void* data = nullptr;  // null for a discarded moveable block
  SIZE_T size = 0;
  SIZE_T capacity = 0;  // bytes allocated at data; a moveable block grows into them in place
  bool moveable = false;
  UINT lockCount = 0;
};

// The live blocks by handle, open-addressed in one array (linear probing, deletion by
// shifting back): a large folder frees a block per cached record, and a lookup here is one
// probe run with no node to allocate or free. A Block pointer it answers is valid until the
// next Insert or Erase.
class BlockTable {
 public:
  BlockTable() = default;
  BlockTable(const BlockTable&) = delete;
  BlockTable& operator=(const BlockTable&) = delete;

  Block* Find(const void* handle) {
    if (handle == nullptr || count_ == 0) return nullptr;
    for (size_t i = Home(handle);; i = Next(i)) {
      if (slots_[i].handle == handle) return &slots_[i].block;
      if (slots_[i].handle == nullptr) return nullptr;
    }
  }

  // False when the table cannot grow; the handle must not be in it yet.
  bool Insert(void* handle, const Block& block) {
    if ((count_ + 1) * kMaxLoadDivisor > capacity_ && !Grow()) return false;
    Place(handle, block);
    ++count_;
    return true;
  }

  // Fetches the slot where a search for the handle starts, ahead of its Find or Erase.
  void Prefetch(const void* handle) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[Home(handle)]);
  }

  // Takes the handle's block out into *removed; false when the handle names none.
  bool Erase(const void* handle, Block* removed) {
    if (handle == nullptr || count_ == 0) return false;
    size_t hole = Home(handle);
    while (slots_[hole].handle != handle) {
      if (slots_[hole].handle == nullptr) return false;
      hole = Next(hole);
    }
    *removed = slots_[hole].block;
    // Every later slot of the run whose home does not lie after the hole moves into it.
    for (size_t i = Next(hole); slots_[i].handle != nullptr; i = Next(i)) {
      const size_t home = Home(slots_[i].handle);
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = Slot{};
    --count_;
    return true;
  }

 private:
  struct Slot {
    void* handle = nullptr;  // null: free
    Block block;
  };
  static constexpr size_t kFirstCapacity = 64;  // a power of two
  static constexpr size_t kMaxLoadDivisor = 2;  // at most half the slots in use
  static constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;  // 2^64 / golden ratio
  static constexpr int kAlignmentBits = 4;  // malloc's addresses share their low bits

  size_t Home(const void* handle) const {
    const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)) >> kAlignmentBits;
    return static_cast<size_t>((key * kHashMultiplier) >> (64 - bits_));
  }
  size_t Next(size_t index) const { return (index + 1) & (capacity_ - 1); }

  void Place(void* handle, const Block& block) {
    size_t i = Home(handle);
    while (slots_[i].handle != nullptr) i = Next(i);
    slots_[i].handle = handle;
    slots_[i].block = block;
  }

  bool Grow() {
    const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    Slot* slots = new (std::nothrow) Slot[capacity];
    if (slots == nullptr) return false;
    Slot* old = slots_;
    const size_t oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    ++bits_;
    while ((size_t{1} << bits_) < capacity) ++bits_;
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i].handle != nullptr) Place(old[i].handle, old[i].block);
    delete[] old;
    return true;
  }

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
  int bits_ = 0;  // log2 of the capacity
};

struct Heap {
  std::mutex mutex;
  BlockTable byHandle;
  std::unordered_map<void*, void*> handleByData;  // moveable blocks' data -> handle
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // lives until exit: blocks may be freed late
  return *heap;
}

// A moveable block that grows reserves half as much again, so that a stream written piece by
// piece into its block copies it a bounded number of times, not once per write.
SIZE_T GrownCapacity(SIZE_T bytes) {
  const SIZE_T reserve = bytes / 2;
  return bytes > static_cast<SIZE_T>(-1) - reserve ? bytes : bytes + reserve;
}

// malloc(0) may answer null; every block gets an address of its own.
void* AllocateData(SIZE_T bytes, bool zero) {
  SIZE_T size = bytes == 0 ? 1 : bytes;
  return zero ? std::calloc(1, size) : std::malloc(size);
}

// The handle of a moveable block: an address of its own, so that no data address (and no
// other handle) can be mistaken for it while the block lives.
constexpr size_t kTokenBytes = 1;

// The block a handle names; ERROR_INVALID_HANDLE when it names none.
Block* FindOrFail(Heap& heap, HGLOBAL memory) {
  Block* block = heap.byHandle.Find(memory);
  if (block == nullptr) vnp::FailWith(ERROR_INVALID_HANDLE);
  return block;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~GMEM_VALID_FLAGS) {
    vnp::FailWith(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Block block;
  block.moveable = (flags & GMEM_MOVEABLE) != 0;
  if (!(block.moveable && bytes == 0)) {  // moveable with size 0: a discarded block
    block.data = AllocateData(bytes, (flags & GMEM_ZEROINIT) != 0);
    if (block.data == nullptr) {
      vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    block.size = bytes;
    block.capacity = bytes;
  }
  void* handle = block.moveable ? std::malloc(kTokenBytes) : block.data;
  Heap& heap = TheHeap();
  bool kept = handle != nullptr;
  if (kept) {
    std::lock_guard<std::mutex> lock(heap.mutex);
    kept = heap.byHandle.Insert(handle, block);
    if (kept && block.moveable && block.data != nullptr) heap.handleByData[block.data] = handle;
  }
  if (!kept) {
    if (block.moveable) std::free(handle);
    std::free(block.data);
    vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  Block* block = FindOrFail(heap, memory);
  if (block == nullptr) return nullptr;
  if (flags & GMEM_MODIFY) return memory;  // only the discardable attribute, which means nothing here
  const bool mayMove = (block->moveable && block->lockCount == 0) || (flags & GMEM_MOVEABLE);
  if (bytes > block->size && !mayMove) {
    // Growing in place is all a fixed or locked block allows; the heap cannot promise it.
    vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (block->moveable && bytes == 0 && block->lockCount == 0) {  // discard
    heap.handleByData.erase(block->data);
    std::free(block->data);
    block->data = nullptr;
    block->size = 0;
    block->capacity = 0;
    return memory;
  }
  if (bytes <= block->size && block->data != nullptr) {  // shrink in place
    block->size = bytes;
    return memory;
  }
  if (block->moveable && block->data != nullptr) {
    if (bytes > block->capacity) {
      // Beyond what it reserved the block moves (a large one is remapped, not copied).
      const SIZE_T capacity = GrownCapacity(bytes);
      void* data = std::realloc(block->data, capacity);
      if (data == nullptr) {
        vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      heap.handleByData.erase(block->data);
      heap.handleByData[data] = memory;
      block->data = data;
      block->capacity = capacity;
    }
    if (flags & GMEM_ZEROINIT) std::memset(static_cast<char*>(block->data) + block->size, 0, bytes - block->size);
    block->size = bytes;
    return memory;
  }
  const SIZE_T capacity = block->moveable ? GrownCapacity(bytes) : bytes;
  void* data = AllocateData(capacity, false);
  if (data == nullptr) {
    vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (block->data != nullptr) std::memcpy(data, block->data, block->size);
  if (flags & GMEM_ZEROINIT) std::memset(static_cast<char*>(data) + block->size, 0, bytes - block->size);
  if (block->moveable) {  // a discarded block comes back
    heap.handleByData[data] = memory;
    block->data = data;
    block->size = bytes;
    block->capacity = capacity;
    return memory;
  }
  // A fixed block that moves gets a new handle: its new address.
  Block moved = *block;
  moved.data = data;
  moved.size = bytes;
  moved.capacity = capacity;
  if (!heap.byHandle.Insert(data, moved)) {  // the old block stays as it was
    std::free(data);
    vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block old;
  heap.byHandle.Erase(memory, &old);
  std::free(old.data);
  return data;
}

LPVOID GlobalLock(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  Block* block = FindOrFail(heap, memory);
  if (block == nullptr) return nullptr;
  if (block->moveable) {
    if (block->data == nullptr) return nullptr;  // discarded
    if (block->lockCount < kMaxLockCount) ++block->lockCount;
  }
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  Block* block = FindOrFail(heap, memory);
  if (block == nullptr) return FALSE;
  if (!block->moveable || block->lockCount == 0) {
    vnp::FailWith(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->lockCount > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  Block* block = FindOrFail(heap, memory);
  if (block == nullptr) return 0;
  return block->size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  Heap& heap = TheHeap();
  Block block;
  {
    std::lock_guard<std::mutex> lock(heap.mutex);
    if (!heap.byHandle.Erase(memory, &block)) {
      vnp::FailWith(ERROR_INVALID_HANDLE);
      return memory;
    }
    if (block.moveable) heap.handleByData.erase(block.data);
  }
  if (block.moveable) std::free(memory);
  std::free(block.data);
  return nullptr;
}

namespace vnp {

size_t GlobalFreeMany(HGLOBAL* blocks, size_t count) {
  // Freed one by one, each of many blocks meets its table slot and the allocator's record of
  // it cold: here both are fetched a few blocks ahead. The lock is taken per run, not for all.
  constexpr size_t kRun = 256;
  constexpr size_t kAhead = 8;
  // The allocator keeps its record of a block just before the block's data.
  constexpr size_t kAllocatorHeadBytes = 2 * sizeof(size_t);
  Heap& heap = TheHeap();
  size_t unknown = 0;
  void* toFree[2 * kRun];  // a moveable block's data and its handle
  for (size_t start = 0; blocks && start < count; start += kRun) {
    const size_t end = std::min(count, start + kRun);
    size_t freeing = 0;
    {
      std::lock_guard<std::mutex> lock(heap.mutex);
      for (size_t i = start; i < end; ++i) {
        if (i + kAhead < end) heap.byHandle.Prefetch(blocks[i + kAhead]);
        Block block;
        if (!heap.byHandle.Erase(blocks[i], &block)) {
          ++unknown;
          continue;
        }
        if (block.moveable) {
          heap.handleByData.erase(block.data);
          toFree[freeing++] = blocks[i];
        }
        toFree[freeing++] = block.data;
      }
    }
    for (size_t i = 0; i < freeing; ++i) {
      if (i + kAhead < freeing && toFree[i + kAhead])
        __builtin_prefetch(static_cast<const char*>(toFree[i + kAhead]) - kAllocatorHeadBytes);
      std::free(toFree[i]);
    }
  }
  if (unknown) FailWith(ERROR_INVALID_HANDLE);
  return unknown;
}

}  // namespace vnp

HGLOBAL GlobalHandle(LPCVOID memory) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  void* data = const_cast<void*>(memory);
  auto moveable = heap.handleByData.find(data);
  if (moveable != heap.handleByData.end()) return moveable->second;
  Block* fixed = heap.byHandle.Find(data);
  if (fixed != nullptr && !fixed->moveable) return data;
  vnp::FailWith(ERROR_INVALID_HANDLE);
  return nullptr;
}

UINT GlobalFlags(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  Block* block = FindOrFail(heap, memory);
  if (block == nullptr) return GMEM_INVALID_HANDLE;
  UINT flags = block->lockCount;
  if (block->moveable && block->data == nullptr) flags |= GMEM_DISCARDED;
  return flags;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags) { return GlobalReAlloc(memory, bytes, flags); }
LPVOID LocalLock(HLOCAL memory) { return GlobalLock(memory); }
BOOL LocalUnlock(HLOCAL memory) { return GlobalUnlock(memory); }
SIZE_T LocalSize(HLOCAL memory) { return GlobalSize(memory); }
HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }
