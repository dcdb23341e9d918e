#include "support/object_lists.h"

#include <malloc.h>

#include <limits>

namespace vnsup {

void* ReserveElements(void* array, size_t count, size_t elementSize) {
  if (elementSize == 0 || count > std::numeric_limits<size_t>::max() / elementSize / 2) return nullptr;
  if (array && malloc_usable_size(array) >= count * elementSize) return array;
  const size_t reserved = count + count / 2;
  return std::realloc(array, reserved * elementSize);
}

HRESULT AddToFirstFreeSlot(void*** items, int* capacity, int* count, int* freeSlotHint, void* element) {
  if (!element) return E_POINTER;
  void** slots = *items;
  // A full list has no null slot to find; otherwise the search starts where every slot
  // below is known to be occupied, and wraps round only when that promise was broken by a
  // list that rearranged its slots itself.
  if (*count < *capacity) {
    const int start = *freeSlotHint < 0 || *freeSlotHint > *capacity ? 0 : *freeSlotHint;
    for (int step = 0; step < *capacity; ++step) {
      const int i = (start + step) % *capacity;
      if (!slots[i]) {
        slots[i] = element;
        ++*count;
        *freeSlotHint = i + 1;
        return S_OK;
      }
    }
  }
  if (*capacity > INT32_MAX - kListGrowthSlots) return E_OUTOFMEMORY;
  const int grown = *capacity + kListGrowthSlots;
  auto* resized = static_cast<void**>(ReserveElements(slots, static_cast<size_t>(grown), sizeof(void*)));
  if (!resized) return E_OUTOFMEMORY;
  for (int i = *capacity; i < grown; ++i) resized[i] = nullptr;
  resized[*capacity] = element;
  *items = resized;
  *capacity = grown;
  ++*count;
  *freeSlotHint = *capacity - kListGrowthSlots + 1;
  return S_OK;
}

}  // namespace vnsup
