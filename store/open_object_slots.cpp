#include "store/open_object_slots.h"

#include <algorithm>

void OpenObjectSlots::ReserveOne() {
  if (size_ < capacity_) return;
  // Growing by half again: a list of one path's many openings is not copied on every one.
  const size_t capacity = capacity_ + capacity_ / 2 + 4;
  std::unique_ptr<Slot[]> grown(new Slot[capacity]);
  std::copy(begin(), end(), grown.get());
  heap_ = std::move(grown);
  capacity_ = capacity;
}

void OpenObjectSlots::Insert(Slot slot) {
  ReserveOne();
  Slot* at = std::upper_bound(begin(), end(), slot);
  std::copy_backward(at, end(), end() + 1);
  *at = slot;
  ++size_;
}

bool OpenObjectSlots::Erase(Slot slot) {
  Slot* at = std::lower_bound(begin(), end(), slot);
  if (at == end() || *at != slot) return false;
  std::copy(at + 1, end(), at);
  --size_;
  return true;
}
