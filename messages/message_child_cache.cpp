#include "messages/message_child_cache.h"

#include <atomic>

namespace {

std::atomic<HeldMessageDirectoryLookup> lookup{nullptr};

}  // namespace

HeldMessageDirectoryLookup SetHeldMessageDirectoryLookup(HeldMessageDirectoryLookup next) {
  return lookup.exchange(next);
}

MAPIDirectory* HeldMessageDirectoryOf(VNMAPIFolder* folder) {
  const HeldMessageDirectoryLookup current = lookup.load();
  return current && folder ? current(folder) : nullptr;
}
