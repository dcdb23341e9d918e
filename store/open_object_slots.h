// OpenObjectSlots: the ascending slots of one listed object, or of one object path, in the
// open object list. Nearly every object and path has a single slot, which is held in place:
// a store lists tens of thousands of messages while a large folder is open, and a heap
// block per object and per path was a good part of opening them and of closing the folder.
#pragma once

#include <cstddef>
#include <memory>

class OpenObjectSlots {
 public:
  using Slot = size_t;

  OpenObjectSlots() = default;
  OpenObjectSlots(const OpenObjectSlots&) = delete;
  OpenObjectSlots& operator=(const OpenObjectSlots&) = delete;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  Slot front() const { return Data()[0]; }
  Slot* begin() { return Data(); }
  Slot* end() { return Data() + size_; }
  const Slot* begin() const { return Data(); }
  const Slot* end() const { return Data() + size_; }

  // Room for one more slot; throws std::bad_alloc, so that a caller can make room for all it
  // will add before it changes anything.
  void ReserveOne();
  // Adds the slot in its place among the others (after ReserveOne, else it may throw).
  void Insert(Slot slot);
  // Takes the slot out: false when it is not there.
  bool Erase(Slot slot);

 private:
  Slot* Data() { return heap_ ? heap_.get() : &inline_; }
  const Slot* Data() const { return heap_ ? heap_.get() : &inline_; }

  Slot inline_ = 0;
  std::unique_ptr<Slot[]> heap_;  // once more than one slot was held
  size_t size_ = 0;
  size_t capacity_ = 1;
};
