// The lock-order check of debug builds: a thread that takes a lock of an outer level while it
// holds one of an inner level aborts, naming both; the right order, re-entry of a held lock
// and releases in any order pass, and the record of held locks follows every step.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/lock_order.h"

namespace {

// Addresses standing for distinct locks.
char gLockSlots[4];

// Takes (noting the level) or lets go of one of the locks above.
struct LockStep {
  enum Kind { kTake, kRelease } kind;
  int lock;
  LockLevel level = LockLevel::kStore;
};

LockStep Take(int lock, LockLevel level) { return {LockStep::kTake, lock, level}; }
LockStep Release(int lock) { return {LockStep::kRelease, lock}; }

[[maybe_unused]] void RunSteps(const std::vector<LockStep>& steps) {
  for (const LockStep& step : steps) {
    if (step.kind == LockStep::kTake) NoteLockTaken(step.level, &gLockSlots[step.lock]);
    else NoteLockReleased(&gLockSlots[step.lock]);
  }
}

struct LockOrderCase {
  const char* name;
  std::vector<LockStep> steps;
  // For an order the check accepts, the distinct locks still held after the steps (each case
  // lets them go afterwards); for a violation, the report the last step ends the thread with.
  int stillHeld;
  const char* report;
};

[[maybe_unused]] const std::vector<LockOrderCase>& LockOrderCases() {
  constexpr LockLevel kStore = LockLevel::kStore;
  constexpr LockLevel kNumbers = LockLevel::kObjectNumbers;
  constexpr LockLevel kProcess = LockLevel::kLibControl;
  constexpr LockLevel kCom = LockLevel::kComObject;
  static const std::vector<LockOrderCase> cases = {
      {"outer to inner, let go innermost first",
       {Take(0, kStore), Take(1, kProcess), Take(2, kCom), Release(2), Release(1), Release(0)}, 0, nullptr},
      {"a held outer lock taken again under an inner one",
       {Take(0, kStore), Take(1, kProcess), Take(0, kStore), Release(0), Release(1)}, 1, nullptr},
      {"let go out of order, then the outer lock taken with nothing held",
       {Take(0, kStore), Take(1, kProcess), Release(0), Release(1), Take(0, kStore), Release(0)}, 0, nullptr},
      {"two locks of one level",
       {Take(0, kStore), Take(1, kStore), Take(2, kProcess), Release(2), Release(0)}, 1, nullptr},
      {"levels skipped",
       {Take(0, LockLevel::kSearchTableWake), Take(1, kCom), Release(1)}, 1, nullptr},
      {"an outer lock under an inner one",
       {Take(1, kProcess), Take(0, kStore)}, 0, "taking the store lock while holding the process-wide lock"},
      {"the outer lock let go, then taken again under the inner one",
       {Take(0, kStore), Take(1, kProcess), Release(0), Take(0, kStore)}, 0,
       "taking the store lock while holding the process-wide lock"},
      {"an inner lock taken twice and let go once",
       {Take(2, kCom), Take(2, kCom), Release(2), Take(1, kProcess)}, 0,
       "taking the process-wide lock while holding the COM object lock"},
      {"an inner lock held below a re-entered outer one",
       {Take(0, kStore), Take(1, kProcess), Take(0, kStore), Take(3, kNumbers)}, 0,
       "taking the object numbers lock while holding the process-wide lock"},
  };
  return cases;
}

TEST(LockOrder, AcceptsTheOrderReentryAndReleasesInAnyOrder) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock-order check is compiled only into debug builds";
#else
  for (const LockOrderCase& entry : LockOrderCases()) {
    if (entry.report) continue;
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(HeldLockCount(), 0);
    RunSteps(entry.steps);
    EXPECT_EQ(HeldLockCount(), entry.stillHeld);
    // Lets go of what the case left held (every depth), so the next case starts clean.
    for (int slot = 0; slot < static_cast<int>(sizeof gLockSlots); ++slot) {
      for (const LockStep& step : entry.steps) {
        if (step.kind == LockStep::kTake && step.lock == slot) NoteLockReleased(&gLockSlots[slot]);
      }
    }
    EXPECT_EQ(HeldLockCount(), 0);
  }
#endif
}

TEST(LockOrder, AbortsWhenAnOuterLockIsTakenUnderAnInnerOne) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock-order check is compiled only into debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const LockOrderCase& entry : LockOrderCases()) {
    if (!entry.report) continue;
    SCOPED_TRACE(entry.name);
    EXPECT_DEATH(RunSteps(entry.steps), entry.report);
  }
#endif
}

// The levelled mutex reports through std::lock_guard; a recursive one may be taken again.
TEST(LockOrder, OrderedMutexesReportTheirLevel) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock-order check is compiled only into debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OrderedMutex<LockLevel::kStore, std::recursive_mutex> store;
  OrderedMutex<LockLevel::kUploadQueue> queue;
  {
    std::lock_guard outer(store);
    std::lock_guard again(store);
    std::lock_guard inner(queue);
    EXPECT_EQ(HeldLockCount(), 2);
  }
  EXPECT_EQ(HeldLockCount(), 0);
  EXPECT_DEATH(
      {
        std::lock_guard inner(queue);
        std::lock_guard outer(store);
      },
      "taking the store lock while holding the upload queue lock");
#endif
}

}  // namespace
