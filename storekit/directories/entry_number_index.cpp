#include "storekit/directories/entry_number_index.h"

#include <new>

namespace {

// At most one slot in kMaxLoadDivisor is used, so that a probe run stays short.
constexpr size_t kMaxLoadDivisor = 2;
constexpr size_t kFirstCapacity = 16;
// Fibonacci hashing: object numbers often run in sequence, and this spreads them.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

}  // namespace

size_t EntryNumberIndex::Home(ULONG number) const {
  return static_cast<size_t>((static_cast<uint64_t>(number) * kHashMultiplier) >> 32) & (capacity_ - 1);
}

EntryNumberIndex::Slot* EntryNumberIndex::Find(ULONG number) const {
  if (!count_) return nullptr;
  for (size_t i = Home(number);; i = Next(i)) {
    Slot& slot = slots_[i];
    if (!slot.count) return nullptr;
    if (slot.number == number) return &slot;
  }
}

bool EntryNumberIndex::GrowTo(size_t capacity) {
  std::unique_ptr<Slot[]> fresh(new (std::nothrow) Slot[capacity]());
  if (!fresh) return false;
  std::unique_ptr<Slot[]> old = std::move(slots_);
  const size_t oldCapacity = capacity_;
  slots_ = std::move(fresh);
  capacity_ = capacity;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (!old[i].count) continue;
    size_t at = Home(old[i].number);
    while (slots_[at].count) at = Next(at);
    slots_[at] = old[i];
  }
  return true;
}

bool EntryNumberIndex::Reserve(size_t count) {
  size_t capacity = capacity_ ? capacity_ : kFirstCapacity;
  while (capacity < count * kMaxLoadDivisor) capacity *= 2;
  return capacity == capacity_ || GrowTo(capacity);
}

bool EntryNumberIndex::Add(ULONG number, MAPIEntry* entry) {
  if (Slot* slot = Find(number)) {
    slot->entry = nullptr;
    ++slot->count;
    return true;
  }
  if (!Reserve(count_ + 1)) return false;
  size_t at = Home(number);
  while (slots_[at].count) at = Next(at);
  slots_[at] = Slot{entry, number, 1};
  ++count_;
  return true;
}

void EntryNumberIndex::Remove(ULONG number) {
  Slot* slot = Find(number);
  if (!slot) return;
  if (--slot->count > 0) {
    slot->entry = nullptr;  // the one left is found by walking the list
    return;
  }
  // Shift back every later slot of the run that may stand in the freed one.
  size_t hole = static_cast<size_t>(slot - slots_.get());
  for (size_t i = Next(hole); slots_[i].count; i = Next(i)) {
    const size_t home = Home(slots_[i].number);
    // The slot may move into the hole when its home is not cyclically in (hole, i].
    const bool homeAfterHole = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (homeAfterHole) continue;
    slots_[hole] = slots_[i];
    hole = i;
  }
  slots_[hole] = Slot{};
  --count_;
}

void EntryNumberIndex::Clear() {
  slots_.reset();
  capacity_ = 0;
  count_ = 0;
}
