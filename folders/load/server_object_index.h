// ServerObjectIndex: a sync's directory entries by server object key (class code and object
// id, never 0), open-addressed in one array with linear probing. A sync of a large folder
// indexes an entry per reply object; a node per entry cost an allocation and a free each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class MAPIEntry;

class ServerObjectIndex {
 public:
  // The entry of the key; null when none is indexed.
  MAPIEntry* Find(uint64_t key) const;
  // Indexes the entry under the key unless the key has one already (the first is kept):
  // false when the index could not grow, which leaves it as it was.
  bool TryAdd(uint64_t key, MAPIEntry* entry);
  // Room for `count` keys without growing; false when it cannot be had.
  bool Reserve(size_t count);

 private:
  struct Slot {
    uint64_t key;  // 0: free
    MAPIEntry* entry;
  };
  size_t Home(uint64_t key) const;
  bool GrowTo(size_t capacity);

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t count_ = 0;
};
