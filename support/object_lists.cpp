#include "support/object_lists.h"

namespace vnsup {

HRESULT AddToFirstFreeSlot(void*** items, int* capacity, int* count, void* element) {
  if (!element) return E_POINTER;
  void** slots = *items;
  // A full list has no null slot to find: filling a list stays linear instead of scanning
  // every slot again on each add.
  if (*count < *capacity) {
    for (int i = 0; i < *capacity; ++i) {
      if (!slots[i]) {
        slots[i] = element;
        ++*count;
        return S_OK;
      }
    }
  }
  if (*capacity > INT32_MAX - kListGrowthSlots) return E_OUTOFMEMORY;
  const int grown = *capacity + kListGrowthSlots;
  auto* resized = static_cast<void**>(std::realloc(slots, sizeof(void*) * grown));
  if (!resized) return E_OUTOFMEMORY;
  for (int i = *capacity; i < grown; ++i) resized[i] = nullptr;
  resized[*capacity] = element;
  *items = resized;
  *capacity = grown;
  ++*count;
  return S_OK;
}

}  // namespace vnsup
