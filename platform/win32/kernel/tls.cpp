// Thread-local storage slots. Each slot has a generation that TlsFree advances; a thread's
// value counts only while its generation matches, so freeing clears the slot in every
// thread without touching other threads' memory.
#include <array>
#include <atomic>
#include <mutex>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"

namespace {

constexpr DWORD kSlotCount = TLS_MINIMUM_AVAILABLE + 1024;

struct SlotTable {
  std::mutex mutex;                      // guards allocation
  std::array<bool, kSlotCount> inUse{};  // under the mutex
  std::array<std::atomic<uint64_t>, kSlotCount> generation{};
};

SlotTable& Slots() {
  static SlotTable* table = new SlotTable;  // lives until exit: threads may read it late
  return *table;
}

struct Cell {
  uint64_t generation = 0;
  LPVOID value = nullptr;
};
thread_local std::array<Cell, kSlotCount> t_cells;

bool IsAllocated(DWORD index) {
  if (index >= kSlotCount) return false;
  SlotTable& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.mutex);
  return slots.inUse[index];
}

}  // namespace

DWORD TlsAlloc() {
  SlotTable& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.mutex);
  for (DWORD i = 0; i < kSlotCount; ++i) {
    if (!slots.inUse[i]) {
      slots.inUse[i] = true;
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  SlotTable& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.mutex);
  if (index >= kSlotCount || !slots.inUse[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  slots.inUse[index] = false;
  slots.generation[index].fetch_add(1, std::memory_order_release);
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  if (index >= kSlotCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const Cell& cell = t_cells[index];
  SetLastError(ERROR_SUCCESS);
  return cell.generation == Slots().generation[index].load(std::memory_order_acquire) ? cell.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (!IsAllocated(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_cells[index] = Cell{Slots().generation[index].load(std::memory_order_acquire), value};
  return TRUE;
}
