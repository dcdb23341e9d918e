// GlobalAlloc and LocalAlloc: blocks in a table keyed by handle, so that every handle is
// checked before use. A fixed block's handle is its data address; a moveable block's
// handle is the address of its table entry, which never serves as data.
#include "platform/win32/kernel/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win32/kernel/errors.h"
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

struct Heap {
  std::mutex mutex;
  std::unordered_map<void*, std::unique_ptr<Block>> byHandle;
  std::unordered_map<void*, void*> handleByData;  // moveable blocks' data -> handle
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // lives until exit: blocks may be freed late
  return *heap;
}

Block* Find(Heap& heap, HGLOBAL handle) {
  auto it = heap.byHandle.find(handle);
  return it == heap.byHandle.end() ? nullptr : it->second.get();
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

// The block a handle names; ERROR_INVALID_HANDLE when it names none.
Block* FindOrFail(Heap& heap, HGLOBAL memory) {
  Block* block = Find(heap, memory);
  if (block == nullptr) vnp::FailWith(ERROR_INVALID_HANDLE);
  return block;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~GMEM_VALID_FLAGS) {
    vnp::FailWith(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto block = std::make_unique<Block>();
  block->moveable = (flags & GMEM_MOVEABLE) != 0;
  if (!(block->moveable && bytes == 0)) {  // moveable with size 0: a discarded block
    block->data = AllocateData(bytes, (flags & GMEM_ZEROINIT) != 0);
    if (block->data == nullptr) {
      vnp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    block->size = bytes;
    block->capacity = bytes;
  }
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  void* handle = block->moveable ? static_cast<void*>(block.get()) : block->data;
  if (block->moveable && block->data != nullptr) heap.handleByData[block->data] = handle;
  heap.byHandle[handle] = std::move(block);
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
  auto entry = std::move(heap.byHandle[memory]);
  heap.byHandle.erase(memory);
  std::free(entry->data);
  entry->data = data;
  entry->size = bytes;
  entry->capacity = capacity;
  heap.byHandle[data] = std::move(entry);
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
  std::unique_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(heap.mutex);
    auto it = heap.byHandle.find(memory);
    if (it == heap.byHandle.end()) {
      vnp::FailWith(ERROR_INVALID_HANDLE);
      return memory;
    }
    block = std::move(it->second);
    heap.byHandle.erase(it);
    if (block->moveable) heap.handleByData.erase(block->data);
  }
  std::free(block->data);
  return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID memory) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> lock(heap.mutex);
  void* data = const_cast<void*>(memory);
  auto moveable = heap.handleByData.find(data);
  if (moveable != heap.handleByData.end()) return moveable->second;
  Block* fixed = Find(heap, data);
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
