/*
 * Collects the memory blocks freed on one thread while a gathering object lives, and frees them in
 * one call when it goes; without one, each is freed at once.
 */
#include "storekit/directories/entry_block_frees.h"

#include <new>

#include "platform/win32/kernel/global_free_many.h"

namespace {

thread_local GatheredEntryBlockFrees* gatheringOnThread = nullptr;

}  // namespace

GatheredEntryBlockFrees::GatheredEntryBlockFrees() {
  // A nested object stays passive and leaves the gathering to the outermost.
  if (gatheringOnThread) return;
  gatheringOnThread = this;
  gathering_ = true;
}

GatheredEntryBlockFrees::~GatheredEntryBlockFrees() {
  if (!gathering_) return;
  gatheringOnThread = nullptr;
  vnp::GlobalFreeMany(blocks_.data(), blocks_.size());
}

void GatheredEntryBlockFrees::Free(BYTE* block) {
  if (!block) return;
  if (GatheredEntryBlockFrees* gathering = gatheringOnThread) {
    try {
      gathering->blocks_.push_back(block);
      return;
    } catch (const std::bad_alloc&) {
      // freed now, as without gathering
    }
  }
  GlobalFree(block);
}
