// A dense array of 32-bit values: elements at 0 to count - 1, free slots above them hold -1.
// It grows by 8 slots like the pointer lists.
#pragma once

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

class IndexArray {
 public:
  static constexpr LONG kFreeSlot = -1;

  IndexArray() = default;
  IndexArray(const IndexArray&) = delete;
  IndexArray& operator=(const IndexArray&) = delete;
  ~IndexArray() { FreeArray(); }

  void FreeArray();
  // Appends; E_OUTOFMEMORY (unchanged) or S_OK.
  HRESULT Push(LONG value);
  // Room for at least `slots` values in one step (the new slots free), so that a known number
  // of pushes does not grow the array 8 slots at a time; E_OUTOFMEMORY (unchanged) or S_OK.
  HRESULT Reserve(int slots);
  // Inserts before `index`; -1 or an index at or past the count appends.
  HRESULT InsertAt(LONG value, int index);
  // E_POINTER without array, E_INVALIDARG outside the capacity, S_FALSE for a free slot (at
  // or past the count: nothing to remove); else moves the later values down: S_OK.
  HRESULT RemoveAt(int index);

  // The value at `index`, -1 outside 0 to count - 1.
  LONG GetAt(int index) const;
  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }

 private:
  HRESULT GrowIfFull();

  int capacity_ = 0;
  int count_ = 0;
  LONG* items_ = nullptr;
};
