/*
 * Keeps the values packed at the front of one growing block. Insertion and removal shift the tail
 * to keep it so, and slots above the count are refilled with the free value as the block grows or
 * shrinks in use. Growth happens before any value moves, so a failed allocation leaves the
 * contents as they were.
 */
#include "support/index_array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel/errors.h"
#include "support/object_lists.h"

void IndexArray::FreeArray() {
  std::free(items_);
  items_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

HRESULT IndexArray::GrowIfFull() {
  if (count_ < capacity_) return S_OK;
  // Tested by subtraction because the sum itself could overflow an int.
  if (capacity_ > INT32_MAX - kListGrowthSlots) return E_OUTOFMEMORY;
  return Reserve(capacity_ + kListGrowthSlots);
}

HRESULT IndexArray::Reserve(int slots) {
  if (slots <= capacity_) return S_OK;
  auto* resized = static_cast<LONG*>(vnsup::ReserveElements(items_, static_cast<size_t>(slots), sizeof(LONG)));
  if (!resized) return E_OUTOFMEMORY;
  for (int i = capacity_; i < slots; ++i) resized[i] = kFreeSlot;
  items_ = resized;
  capacity_ = slots;
  return S_OK;
}

HRESULT IndexArray::Push(LONG value) {
  const HRESULT grown = GrowIfFull();
  if (grown != S_OK) return grown;
  items_[count_++] = value;
  return S_OK;
}

HRESULT IndexArray::InsertAt(LONG value, int index) {
  if (index == -1 || index >= count_) return Push(value);
  if (index < 0) return E_INVALIDARG;
  const HRESULT grown = GrowIfFull();
  if (grown != S_OK) return grown;
  // Inserting 9 at 1 into 5, 6, 7 first gives 5, 6, 6, 7, then 5, 9, 6, 7.
  std::memmove(items_ + index + 1, items_ + index, sizeof(LONG) * (count_ - index));
  items_[index] = value;
  ++count_;
  return S_OK;
}

HRESULT IndexArray::RemoveAt(int index) {
  if (!items_) return E_POINTER;
  if (index < 0 || index >= capacity_) return E_INVALIDARG;
  // Slots from the count on are free: moving them down would lose an element's place and
  // drive the count below the elements held.
  if (index >= count_) return S_FALSE;
  // Shifts up to the capacity, so free slots move down too and just the last one needs refilling.
  std::memmove(items_ + index, items_ + index + 1, sizeof(LONG) * (capacity_ - index - 1));
  items_[capacity_ - 1] = kFreeSlot;
  --count_;
  return S_OK;
}

LONG IndexArray::GetAt(int index) const {
  if (!items_ || index < 0 || index >= count_) return kFreeSlot;
  return items_[index];
}
