/*
 * Stores and finds entry pointers by key without taking references.
 */
#include "folders/load/server_object_index.h"

MAPIEntry* ServerObjectIndex::Find(uint64_t key) const {
  MAPIEntry* const* found = slots_.Find(key);
  return found ? *found : nullptr;
}

bool ServerObjectIndex::TryAdd(uint64_t key, MAPIEntry* entry) {
  // Insert returns null for key 0 too, which would read below as running out of memory.
  if (key == 0) return true;
  bool made = false;
  MAPIEntry** slot = slots_.Insert(key, &made);
  if (!slot) return false;
  if (made) *slot = entry;
  return true;
}
