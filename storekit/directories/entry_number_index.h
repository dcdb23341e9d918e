// EntryNumberIndex: a directory's entries by object number, open-addressed in one array
// (linear probing, deletion by shifting back). A large folder's directory is read whole each
// time its contents are listed; a node per entry would cost an allocation and some fifty
// bytes a row, a slot here sixteen at most twice over.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/ole.h"

class MAPIEntry;

class EntryNumberIndex {
 public:
  struct Slot {
    MAPIEntry* entry;  // the entry when it is the only one of its number
    ULONG number;
    int count;  // how many listed entries carry the number; 0 for a free slot
  };

  // The slot of the number; null when no entry carries it. Valid until the next change.
  Slot* Find(ULONG number) const;
  // Counts one more entry of the number (the first one is remembered, a second forgets it):
  // false when the index could not grow, which leaves it as it was.
  bool Add(ULONG number, MAPIEntry* entry);
  // Counts one entry of the number less; the slot goes with the last one.
  void Remove(ULONG number);
  // Asks for the number's home slot to be fetched into the cache: adding or finding many
  // numbers, each a miss somewhere in a large array, the next ones' slots come in meanwhile.
  void Prefetch(ULONG number) const {
    if (capacity_) __builtin_prefetch(&slots_[Home(number)]);
  }
  // Room for `count` numbers without growing; false when it cannot be had.
  bool Reserve(size_t count);
  void Clear();

 private:
  size_t Home(ULONG number) const;
  size_t Next(size_t index) const { return (index + 1) & (capacity_ - 1); }
  bool GrowTo(size_t capacity);

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t count_ = 0;
};
