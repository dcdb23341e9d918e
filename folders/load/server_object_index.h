// ServerObjectIndex: a sync's directory entries by server object key (class code and object
// id, never 0), in one open-addressed array (`KeyedSlots`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "folders/load/keyed_slots.h"

class MAPIEntry;

class ServerObjectIndex {
 public:
  // The entry of the key; null when none is indexed.
  MAPIEntry* Find(uint64_t key) const;
  // Indexes the entry under the key unless the key has one already (the first is kept):
  // false when the index could not grow, which leaves it as it was.
  bool TryAdd(uint64_t key, MAPIEntry* entry);
  // Room for `count` keys without growing; false when it cannot be had.
  bool Reserve(size_t count) { return slots_.Reserve(count); }

 private:
  KeyedSlots<MAPIEntry*> slots_;
};
