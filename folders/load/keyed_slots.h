// KeyedSlots: values by unsigned key (never 0; 64 bits unless a smaller type is given, which
// makes each slot smaller), open-addressed in one array with linear probing and sized once
// from the count a sync expects. A sync of a large folder notes a few things
// per reply object; a node per object in a standard map cost an allocation and a free each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

template <class Value, class Key = uint64_t>
class KeyedSlots {
 public:
  // The key's value; null when the key has none.
  const Value* Find(Key key) const {
    if (!count_ || key == 0) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[i];
      if (slot.key == key) return &slot.value;
      if (slot.key == 0) return nullptr;
    }
  }
  // The key's value, value-initialised when the key is new (`made` tells which); null for
  // the key 0 or when the array could not grow, which leaves it as it was.
  Value* Insert(Key key, bool* made) {
    *made = false;
    if (key == 0) return nullptr;
    if (const Value* found = Find(key)) return const_cast<Value*>(found);
    if (!Reserve(count_ + 1)) return nullptr;
    size_t at = Home(key);
    while (slots_[at].key != 0) at = (at + 1) & (capacity_ - 1);
    slots_[at].key = key;
    ++count_;
    *made = true;
    return &slots_[at].value;
  }
  // Room for `count` keys without growing; false when it cannot be had.
  bool Reserve(size_t count) {
    size_t capacity = capacity_ ? capacity_ : kFirstCapacity;
    while (capacity < count * kMaxLoadDivisor) capacity *= 2;
    return capacity == capacity_ || GrowTo(capacity);
  }
  // Every key gone and the array freed.
  void Clear() {
    slots_.reset();
    capacity_ = count_ = 0;
  }

 private:
  struct Slot {
    Key key;  // 0: free
    Value value;
  };
  // At most one slot in kMaxLoadDivisor is used, so that a probe run stays short.
  static constexpr size_t kMaxLoadDivisor = 2;
  static constexpr size_t kFirstCapacity = 16;
  // Fibonacci hashing: object ids and numbers run in sequence, and this spreads them.
  static constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
  static constexpr unsigned kHashShift = 32;

  size_t Home(Key key) const {
    return static_cast<size_t>((uint64_t{key} * kHashMultiplier) >> kHashShift) & (capacity_ - 1);
  }
  bool GrowTo(size_t capacity) {
    std::unique_ptr<Slot[]> fresh(new (std::nothrow) Slot[capacity]());
    if (!fresh) return false;
    std::unique_ptr<Slot[]> old = std::exchange(slots_, std::move(fresh));
    const size_t oldCapacity = std::exchange(capacity_, capacity);
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].key == 0) continue;
      size_t at = Home(old[i].key);
      while (slots_[at].key != 0) at = (at + 1) & (capacity_ - 1);
      slots_[at] = old[i];
    }
    return true;
  }

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t count_ = 0;
};
