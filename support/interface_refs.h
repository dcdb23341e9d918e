// The three ways of dropping an interface reference held in a slot.
#pragma once

// Release, then clear the slot; nothing for an empty slot.
template <typename T>
void SafeRelease(T*& slot) {
  if (slot) {
    slot->Release();
    slot = nullptr;
  }
}

// Clear the slot first, then release the old pointer, so that code reached from the Release
// finds the slot empty; nothing for an empty slot.
template <typename T>
void ReleaseAndClear(T*& slot) {
  if (slot) {
    T* old = slot;
    slot = nullptr;
    old->Release();
  }
}

// Release without a null test and without clearing: only where the reference is known to be
// held.
template <typename T>
void ReleaseRef(T* held) {
  held->Release();
}

// A reference held for a scope: released when the holder goes.
template <typename T>
class HeldRef {
 public:
  HeldRef() = default;
  explicit HeldRef(T* held) : p(held) {}
  HeldRef(const HeldRef&) = delete;
  HeldRef& operator=(const HeldRef&) = delete;
  ~HeldRef() { SafeRelease(p); }
  // The slot for an out parameter; anything held before is released.
  T** out() {
    SafeRelease(p);
    return &p;
  }
  // Hands the reference on to whoever takes the pointer: the holder no longer releases it.
  T* release() {
    T* given = p;
    p = nullptr;
    return given;
  }
  // Releases the reference now rather than when the holder goes.
  void reset() { SafeRelease(p); }
  T* get() const { return p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }

 private:
  T* p = nullptr;
};
