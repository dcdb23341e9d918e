// The list templates behind every list of the system. They grow by exactly 8 slots, a new
// element takes the lowest free slot, and a removal leaves a hole (a null slot) so that an
// element keeps its index while it stays in the list. Walkers go over all capacity slots and
// skip null ones.
#pragma once

#include <cstdlib>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

constexpr int kListGrowthSlots = 8;

namespace vnsup {

// Adds `element` to the lowest null slot, growing the array by 8 null slots when none is
// free. Shared by the lists of pointers. `freeSlotHint` is the list's promise that every slot
// below it is occupied: the search starts there and the hint moves past the slot taken, so
// filling a list costs linear time.
HRESULT AddToFirstFreeSlot(void*** items, int* capacity, int* count, int* freeSlotHint, void* element);

// Makes room for `count` elements of `elementSize` bytes in an array from malloc (null: none
// yet) and answers the array, null when memory is short (the old array then stays). Lists
// grow their capacity 8 slots at a time, but the memory beneath grows by half again, so that
// growing a list of n slots copies it a bounded number of times rather than n / 8 times.
void* ReserveElements(void* array, size_t count, size_t elementSize);

}  // namespace vnsup

// A list of pointers that does not own its elements.
template <typename T>
class CppObjListSimple {
 public:
  CppObjListSimple() = default;
  CppObjListSimple(const CppObjListSimple&) = delete;
  CppObjListSimple& operator=(const CppObjListSimple&) = delete;

  // Empties every slot and frees the array; the elements are not touched.
  virtual ~CppObjListSimple() {
    for (int i = 0; i < capacity_; ++i) {
      if (items_[i]) {
        items_[i] = nullptr;
        --count_;
      }
    }
    std::free(items_);
    items_ = nullptr;
    capacity_ = 0;
    freeSlotHint_ = 0;
  }

  // E_POINTER for null, E_OUTOFMEMORY (list unchanged), else S_OK.
  HRESULT Add(T* element) {
    return vnsup::AddToFirstFreeSlot(&items_, &capacity_, &count_, &freeSlotHint_, element);
  }

  // The element at `index`; null for a hole, without an array or outside the capacity.
  T* GetAt(int index) const {
    if (!items_ || index < 0 || index >= capacity_) return nullptr;
    return static_cast<T*>(items_[index]);
  }
  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }

  // Takes the element out of its slot without deleting it; null for a hole or a bad index.
  T* Detach(int index) {
    T* element = GetAt(index);
    if (element) {
      items_[index] = nullptr;
      --count_;
      NoteFreedSlot(index);
    }
    return element;
  }

 protected:
  void NoteFreedSlot(int index) {
    if (index < freeSlotHint_) freeSlotHint_ = index;
  }

  int capacity_ = 0;
  int count_ = 0;
  void** items_ = nullptr;  // slots of T*, kept untyped for the shared growth code
  int freeSlotHint_ = 0;    // every slot below it is occupied
};

// A list of pointers that owns its elements.
template <typename T>
class CppObjList : public CppObjListSimple<T> {
  using Base = CppObjListSimple<T>;

 public:
  ~CppObjList() override { DeleteAll(); }

  // E_POINTER without array, E_INVALIDARG outside the capacity, S_FALSE for a hole; else
  // deletes the element and leaves a hole: S_OK.
  HRESULT RemoveAt(int index) {
    if (!this->items_) return E_POINTER;
    if (index < 0 || index >= this->capacity_) return E_INVALIDARG;
    T* element = static_cast<T*>(this->items_[index]);
    if (!element) return S_FALSE;
    this->items_[index] = nullptr;
    --this->count_;
    this->NoteFreedSlot(index);
    delete element;
    return S_OK;
  }

  // S_FALSE without array; else deletes every element from the last slot to the first and
  // frees the array.
  HRESULT DeleteAll() {
    if (!this->items_) return S_FALSE;
    for (int i = this->capacity_ - 1; i >= 0; --i) {
      T* element = static_cast<T*>(this->items_[i]);
      if (element) {
        this->items_[i] = nullptr;
        --this->count_;
        delete element;
      }
    }
    std::free(this->items_);
    this->items_ = nullptr;
    this->capacity_ = 0;
    this->freeSlotHint_ = 0;
    return S_OK;
  }

  // Hands the array and its elements to `other`, which must hold no array.
  virtual HRESULT MoveTo(CppObjList<T>* other) {
    if (!other) return E_POINTER;
    if (other->items_) return E_UNEXPECTED;
    other->capacity_ = this->capacity_;
    other->count_ = this->count_;
    other->items_ = this->items_;
    other->freeSlotHint_ = this->freeSlotHint_;
    this->capacity_ = 0;
    this->count_ = 0;
    this->items_ = nullptr;
    this->freeSlotHint_ = 0;
    return S_OK;
  }
};

// A list of counted references to COM objects (interfaces or the system's own COM classes).
template <typename T>
class CObjCollection {
 public:
  CObjCollection() = default;
  CObjCollection(const CObjCollection&) = delete;
  CObjCollection& operator=(const CObjCollection&) = delete;
  virtual ~CObjCollection() { ReleaseAll(); }

  // As CppObjListSimple::Add; the stored element receives AddRef.
  HRESULT Add(T* element) {
    if (!element) return E_POINTER;
    const HRESULT result = vnsup::AddToFirstFreeSlot(&items_, &capacity_, &count_, &freeSlotHint_, element);
    if (result == S_OK) element->AddRef();
    return result;
  }

  // S_FALSE without array; else detaches the array first, then releases every element from
  // the first slot to the last (a Release that reaches back into the collection finds it
  // empty).
  HRESULT ReleaseAll() {
    if (!items_) return S_FALSE;
    void** detached = items_;
    const int slots = capacity_;
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
    freeSlotHint_ = 0;
    for (int i = 0; i < slots; ++i) {
      if (detached[i]) static_cast<T*>(detached[i])->Release();
    }
    std::free(detached);
    return S_OK;
  }

  // E_POINTER without array, E_INVALIDARG outside the capacity, S_FALSE for a hole; else
  // empties the slot and releases the element: S_OK.
  HRESULT RemoveAt(int index) {
    if (!items_) return E_POINTER;
    if (index < 0 || index >= capacity_) return E_INVALIDARG;
    T* element = static_cast<T*>(items_[index]);
    if (!element) return S_FALSE;
    items_[index] = nullptr;
    --count_;
    if (index < freeSlotHint_) freeSlotHint_ = index;
    element->Release();
    return S_OK;
  }

  // Moves the elements to the front, keeping their order; capacity and count unchanged.
  void Compact() {
    int next = 0;
    for (int i = 0; i < capacity_; ++i) {
      if (items_[i]) {
        void* element = items_[i];
        items_[i] = nullptr;
        items_[next++] = element;
      }
    }
    freeSlotHint_ = next;
  }

  T* GetAt(int index) const {
    if (!items_ || index < 0 || index >= capacity_) return nullptr;
    return static_cast<T*>(items_[index]);
  }
  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }

 protected:
  // For lists that rearrange their slots themselves: the next Add searches from slot 0.
  void ForgetFreeSlotHint() { freeSlotHint_ = 0; }

  int capacity_ = 0;
  int count_ = 0;
  void** items_ = nullptr;  // slots of T*, kept untyped for the shared growth code
  int freeSlotHint_ = 0;    // every slot below it is occupied
};
