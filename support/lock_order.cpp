#include "support/lock_order.h"

#include <cstddef>
#include <iterator>
#include <cstdio>
#include <cstdlib>

namespace {

// In the order of LockLevel.
constexpr const char* kLockLevelNames[] = {
    "search table wake-up",
    "store",
    "message entry row",
    "object numbers",
    "search folder state",
    "process-wide",
    "latch and Application slot",
    "search workers",
    "PROPFIND worker",
    "upload queue",
    "server link",
    "event channel ids",
    "global options",
    "announced count",
    "attachment edits",
    "sync markers",
    "store counter name",
    "string cache",
    "message box",
    "COM object",
};
static_assert(std::size(kLockLevelNames) == static_cast<size_t>(LockLevel::kComObject) + 1, "one name a level");

}  // namespace

const char* LockLevelName(LockLevel level) { return kLockLevelNames[static_cast<size_t>(level)]; }

#ifndef NDEBUG

namespace {

// More distinct locks than this held by one thread at once is a fault of its own (a lock
// never let go).
constexpr int kMaxHeldLocks = 64;

struct HeldLock {
  const void* lock;
  LockLevel level;
  unsigned depth;  // acquisitions not yet released
};

// Plain data: every thread starts with an empty record, and none needs a destructor that
// could run after a lock's last release at thread exit.
thread_local HeldLock tHeldLocks[kMaxHeldLocks];
thread_local int tHeldLockCount = 0;

[[noreturn]] void AbortOnLockOrder(LockLevel taken, LockLevel held) {
  std::fprintf(stderr, "lock order violated: taking the %s lock while holding the %s lock\n", LockLevelName(taken),
               LockLevelName(held));
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] void AbortOnTooManyLocks(LockLevel taken) {
  std::fprintf(stderr, "lock order record full: taking the %s lock while holding %d others\n", LockLevelName(taken),
               kMaxHeldLocks);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void NoteLockTaken(LockLevel level, const void* lock) {
  for (int i = 0; i < tHeldLockCount; ++i) {
    if (tHeldLocks[i].lock != lock) continue;
    ++tHeldLocks[i].depth;  // taken again: its order was checked the first time
    return;
  }
  for (int i = 0; i < tHeldLockCount; ++i) {
    if (tHeldLocks[i].level > level) AbortOnLockOrder(level, tHeldLocks[i].level);
  }
  if (tHeldLockCount == kMaxHeldLocks) AbortOnTooManyLocks(level);
  tHeldLocks[tHeldLockCount++] = {lock, level, 1};
}

void NoteLockReleased(const void* lock) {
  // The latest record of the lock: releases come in any order.
  for (int i = tHeldLockCount - 1; i >= 0; --i) {
    if (tHeldLocks[i].lock != lock) continue;
    if (--tHeldLocks[i].depth > 0) return;
    for (int j = i + 1; j < tHeldLockCount; ++j) tHeldLocks[j - 1] = tHeldLocks[j];
    --tHeldLockCount;
    return;
  }
}

int HeldLockCount() { return tHeldLockCount; }

#endif  // NDEBUG
