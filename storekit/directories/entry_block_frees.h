// GatheredEntryBlockFrees: while one lives on a thread, the global blocks of the directory
// entries that go on that thread (their item record copies and property images) are gathered
// and freed together when it ends. A table's release lets a large folder's entries go one
// after the other, and each block freed at once would meet its bookkeeping cold.
#pragma once

#include <vector>

#include "platform/ole.h"

class GatheredEntryBlockFrees {
 public:
  // Gathers unless an outer one on this thread does already (then that one frees them).
  GatheredEntryBlockFrees();
  ~GatheredEntryBlockFrees();
  GatheredEntryBlockFrees(const GatheredEntryBlockFrees&) = delete;
  GatheredEntryBlockFrees& operator=(const GatheredEntryBlockFrees&) = delete;

  // Frees the block now, or takes it to free with the others when one gathers on this thread.
  static void Free(BYTE* block);

 private:
  std::vector<HGLOBAL> blocks_;
  bool gathering_ = false;
};
