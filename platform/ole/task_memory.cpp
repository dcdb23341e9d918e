// Task memory (CoTaskMemAlloc and the task IMalloc). Each block carries its requested
// size in a header, so that IMalloc::GetSize answers what was asked for.
#include <cstdlib>
#include <cstring>

#include "platform/ole/com.h"

namespace {

// 16 bytes keep the caller's block aligned for any type.
constexpr size_t kTaskHeaderBytes = 16;

BYTE* TaskHeaderOf(void* block) { return static_cast<BYTE*>(block) - kTaskHeaderBytes; }

SIZE_T SizeOf(void* block) {
  SIZE_T size;
  std::memcpy(&size, TaskHeaderOf(block), sizeof(size));
  return size;
}

void* WithHeader(BYTE* raw, SIZE_T size) {
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof(size));
  return raw + kTaskHeaderBytes;
}

class TaskAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMalloc)) {
      *object = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One allocator for the process's lifetime, as the system's task allocator.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void* Alloc(SIZE_T size) override { return CoTaskMemAlloc(size); }
  void* Realloc(void* block, SIZE_T size) override { return CoTaskMemRealloc(block, size); }
  void Free(void* block) override { CoTaskMemFree(block); }
  SIZE_T GetSize(void* block) override { return block == nullptr ? static_cast<SIZE_T>(-1) : SizeOf(block); }
  // Blocks carry no mark telling them apart from other heaps' blocks.
  int DidAlloc(void* block) override { return block == nullptr ? 0 : -1; }
  void HeapMinimize() override {}
};

TaskAllocator g_taskAllocator;

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) {
  if (size > static_cast<SIZE_T>(-1) - kTaskHeaderBytes) return nullptr;
  return WithHeader(static_cast<BYTE*>(std::malloc(kTaskHeaderBytes + size)), size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
  if (block == nullptr) return CoTaskMemAlloc(size);
  if (size == 0) {
    CoTaskMemFree(block);
    return nullptr;
  }
  if (size > static_cast<SIZE_T>(-1) - kTaskHeaderBytes) return nullptr;
  return WithHeader(static_cast<BYTE*>(std::realloc(TaskHeaderOf(block), kTaskHeaderBytes + size)), size);
}

void CoTaskMemFree(LPVOID block) {
  if (block != nullptr) std::free(TaskHeaderOf(block));
}

HRESULT CoGetMalloc(DWORD memContext, LPMALLOC* malloc) {
  if (malloc == nullptr) return E_POINTER;
  if (memContext != MEMCTX_TASK) {
    *malloc = nullptr;
    return E_INVALIDARG;
  }
  *malloc = &g_taskAllocator;
  return S_OK;
}
