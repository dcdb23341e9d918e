#include "folders/load/server_object_index.h"

#include <new>
#include <utility>

namespace {

// At most one slot in kMaxLoadDivisor is used, so that a probe run stays short.
constexpr size_t kMaxLoadDivisor = 2;
constexpr size_t kFirstCapacity = 16;
// Fibonacci hashing: object ids run in sequence, and this spreads them.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr unsigned kHashShift = 32;

}  // namespace

size_t ServerObjectIndex::Home(uint64_t key) const {
  return static_cast<size_t>((key * kHashMultiplier) >> kHashShift) & (capacity_ - 1);
}

MAPIEntry* ServerObjectIndex::Find(uint64_t key) const {
  if (!count_ || key == 0) return nullptr;
  for (size_t i = Home(key);; i = (i + 1) & (capacity_ - 1)) {
    const Slot& slot = slots_[i];
    if (slot.key == key) return slot.entry;
    if (slot.key == 0) return nullptr;
  }
}

bool ServerObjectIndex::GrowTo(size_t capacity) {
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

bool ServerObjectIndex::Reserve(size_t count) {
  size_t capacity = capacity_ ? capacity_ : kFirstCapacity;
  while (capacity < count * kMaxLoadDivisor) capacity *= 2;
  return capacity == capacity_ || GrowTo(capacity);
}

bool ServerObjectIndex::TryAdd(uint64_t key, MAPIEntry* entry) {
  if (key == 0 || Find(key)) return true;
  if (!Reserve(count_ + 1)) return false;
  size_t at = Home(key);
  while (slots_[at].key != 0) at = (at + 1) & (capacity_ - 1);
  slots_[at] = Slot{key, entry};
  ++count_;
  return true;
}
