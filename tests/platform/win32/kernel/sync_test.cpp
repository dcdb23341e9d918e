/*
 * Exercises the Win32 synchronization calls by setting up contention with short-lived threads and
 * comparing return values and last-error codes. Most tests work through HANDLEs kept in a Handles
 * local; the last one goes below the handles to vnp::WaitForObjects, with its own condition and
 * object types. Waits with a zero timeout serve as probes, but a successful probe also consumes an
 * auto-reset event or takes a mutex, so the order of the assertions is part of each test. Plain
 * variables written by a helper thread are checked only after that thread is joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "win32/kernel/wait.h"

namespace {

// Closes the handles a test made, whatever path it leaves by.
struct Handles {
  std::vector<HANDLE> list;
  // A null handle fails the test without stopping it, because a gtest ASSERT cannot be used in a
  // function that returns a value. The null is still stored and returned.
  HANDLE Add(HANDLE handle) {
    EXPECT_NE(handle, nullptr);
    list.push_back(handle);
    return handle;
  }
  // Also runs when an ASSERT returns early from the test body. Each handle may be added only once,
  // and must not be closed by the test as well, or it would be closed twice.
  ~Handles() {
    for (HANDLE handle : list) CloseHandle(handle);
  }
};

TEST(CriticalSection, ExcludesOtherThreadsAndIsReentrant) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;  // plain on purpose: only the lock keeps the increments whole
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Two enters need two leaves: the section becomes free for other threads only when the
        // owner has left as often as it entered.
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);  // re-entry by the owner
        ++counter;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 20000 rounds give 80000; an increment lost to a race would leave the total
  // lower.
  EXPECT_EQ(counter, kThreads * kRounds);

  // TryEnter fails while another thread holds the section, succeeds for the owner.
  EnterCriticalSection(&section);
  // This success counts as a second entry, which is why two leaves follow before another thread
  // can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // Starts as TRUE so that the check for FALSE can pass only if the other thread wrote its result.
  BOOL otherGotIt = TRUE;
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&section); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&section);
    // Ownership belongs to the thread that entered, so it has to leave here; nobody may hold the
    // section when it is deleted below.
    if (otherGotIt) LeaveCriticalSection(&section);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&section);
}

TEST(Events, AutoResetReleasesOneWaiterManualResetReleasesAll) {
  Handles handles;
  // The second argument chooses manual reset and the third the initial state: this event resets
  // itself and starts unsignaled.
  HANDLE autoEvent = handles.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE manualEvent = handles.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);

  constexpr int kWaiters = 3;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      // The time limit keeps a missed wake-up from hanging the join below: the waiter gives up and
      // the count stays short.
      if (WaitForSingleObject(autoEvent, 5000) == WAIT_OBJECT_0) ++released;
    });
  }
  // The events are set one at a time because setting an auto-reset event that is already set adds
  // nothing: three quick calls could release fewer than three waiters. So each round waits until
  // the count reaches i + 1 before the next SetEvent.
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(SetEvent(autoEvent));
    // Each SetEvent lets exactly one waiter through and resets the event.
    for (int spins = 0; released.load() < i + 1 && spins < 5000; ++spins) Sleep(1);
    EXPECT_EQ(released.load(), i + 1);
  }
  for (auto& waiter : waiters) waiter.join();
  // The third waiter consumed the last signal, so none is left over.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);

  std::atomic<int> passed{0};
  std::vector<std::thread> manualWaiters;
  for (int i = 0; i < kWaiters; ++i) {
    manualWaiters.emplace_back([&] {
      if (WaitForSingleObject(manualEvent, 5000) == WAIT_OBJECT_0) ++passed;
    });
  }
  // Some of the threads may not be waiting yet. That does no harm, since the event stays set and
  // lets latecomers through.
  ASSERT_TRUE(SetEvent(manualEvent));
  for (auto& waiter : manualWaiters) waiter.join();
  EXPECT_EQ(passed.load(), kWaiters);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);  // stays signaled
  ASSERT_TRUE(ResetEvent(manualEvent));
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
}

TEST(Mutexes, RecursiveOwnershipAndReleaseByNonOwner) {
  Handles handles;
  // TRUE makes the creating thread the owner at once, with a count of 1.
  HANDLE mutex = handles.Add(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner re-acquires: count 2
  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  // Ownership is per thread, so a second thread has to try. The last error is per thread too and
  // must be read inside the lambda.
  std::thread([&] {
    otherWait = WaitForSingleObject(mutex, 20);
    otherRelease = ReleaseMutex(mutex);
    otherError = GetLastError();
  }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);

  // The count goes from 2 to 1 here, so the other thread still times out. The next release brings
  // it to 0, and the one after that fails because this thread no longer owns the mutex.
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { otherWait = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "still owned once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutexes, OwnerEndingAbandonsTheMutex) {
  Handles handles;
  HANDLE mutex = handles.Add(CreateMutexW(nullptr, FALSE, nullptr));
  HANDLE other = handles.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The thread ends while it owns the mutex, which is what abandons it.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  // Reported once, by the wait that acquires it, with its index.
  const HANDLE both[] = {other, mutex};
  // The event at index 0 is never set, so only the mutex at index 1 can end the wait. An abandoned
  // result still grants ownership, hence the release that follows.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // A plain WAIT_OBJECT_0 shows that the abandoned state was cleared by the wait above.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Mutexes, ReleasedBeforeItsOwnerEndsIsNotAbandoned) {
  Handles handles;
  HANDLE mutex = handles.Add(CreateMutexW(nullptr, FALSE, nullptr));
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) {  // a long-lived mutex taken and given up many times
      EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
      EXPECT_TRUE(ReleaseMutex(mutex));
    }
  }).join();
  // The thread ended owning nothing, so this must not be WAIT_ABANDONED. An ownership record left
  // behind by any of the 1000 rounds would show up here.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Waits, AnyAllTimeoutsAndFailures) {
  Handles handles;
  HANDLE first = handles.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // This one starts signaled, so the wait for all below finds one of its two events set and still
  // has to time out.
  HANDLE second = handles.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  const HANDLE pair[] = {first, second};

  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 10), WAIT_TIMEOUT);
  // A failed wait for all acquires nothing: the auto-reset event is still set.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The wait just before consumed the second event, so nothing is signaled now.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_TIMEOUT);

  // Wait for all, satisfied by a thread that sets both later; both are consumed together.
  std::thread setter([&] {
    // The pauses give the waiter time to see only the first event set. It must then go on waiting
    // without consuming it.
    Sleep(20);
    SetEvent(first);
    Sleep(20);
    SetEvent(second);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_TIMEOUT);

  // The lowest signaled index wins a wait for any.
  SetEvent(first);
  SetEvent(second);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
  // The previous wait took only index 0, although both were set, so the second event is still
  // there for this one.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);

  struct Failure {
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
    DWORD error;
  };
  // Kept out of the Handles list because it is closed right away; only its stale value is used.
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  const HANDLE withClosed[] = {first, closed};
  const HANDLE twice[] = {first, first};
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  // Every entry is a valid handle, so the count, one above the maximum, is the only thing wrong
  // with that row.
  for (HANDLE& h : many) h = first;
  const Failure failures[] = {
      {0, pair, FALSE, ERROR_INVALID_PARAMETER},
      {2, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {2, withClosed, FALSE, ERROR_INVALID_HANDLE},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Failure& f : failures) {
    // Clears the error so that a code left by an earlier row cannot pass for this one. The index
    // of the row is printed on failure.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(f.count, f.handles, f.waitAll, 0), WAIT_FAILED) << (&f - failures);
    EXPECT_EQ(GetLastError(), f.error) << (&f - failures);
  }
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE mutex = handles.Add(CreateMutexW(nullptr, FALSE, nullptr));
  EXPECT_FALSE(SetEvent(mutex)) << "a mutex is not an event";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Waits, TimeoutWaitsAtLeastTheTimeGiven) {
  Handles handles;
  HANDLE event = handles.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ULONGLONG before = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  // The event is never set, so the wait has to run out. Only the lower bound is checked, since a
  // busy machine may return late.
  EXPECT_GE(GetTickCount64() - before, 50u);
}

}  // namespace

namespace {

// The engine's extra condition, as MsgWaitForMultipleObjects uses it.
struct FlagCondition : vnp::WaitCondition {
  bool met = false;  // under the dispatcher lock
  // Reads a plain bool, so whoever changes it while a wait is running must hold the dispatcher
  // mutex, as the setter thread does.
  bool IsMet() const override { return met; }
};

// An object whose state changes without waking anyone, like one shared with another
// process: only polling sees it.
struct SilentObject : vnp::KernelObject {
  // Atomic because the test flips it from another thread without taking the dispatcher lock.
  std::atomic<bool> signaled{false};
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD) const override { return signaled.load(); }
  bool NeedsPolling() const override { return true; }
};

TEST(WaitEngine, ExtraConditionAndPolledObjects) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::shared_ptr<vnp::KernelObject>> objects;
  ASSERT_TRUE(vnp::ResolveWaitHandles(1, &event, false, false, objects));
  FlagCondition condition;
  // Neither the event nor the condition is met yet.
  EXPECT_EQ(vnp::WaitForObjects(objects, false, 0, &condition), WAIT_TIMEOUT);
  std::thread setter([&] {
    Sleep(20);
    {
      // The inner scope releases the lock before WakeWaiters is called.
      std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
      condition.met = true;
    }
    // Changing the flag wakes nobody by itself; this call makes the waiter look at it again.
    vnp::WakeWaiters();
  });
  // The condition is reported with the index after the last object: with one object that is
  // WAIT_OBJECT_0 + 1.
  EXPECT_EQ(vnp::WaitForObjects(objects, false, 5000, &condition), WAIT_OBJECT_0 + 1);
  setter.join();
  // Objects come before the condition; a wait for all needs both.
  SetEvent(event);
  EXPECT_EQ(vnp::WaitForObjects(objects, false, 0, &condition), WAIT_OBJECT_0);
  // The event is manual-reset, so it is still set after the wait above, and the condition is met
  // as well.
  EXPECT_EQ(vnp::WaitForObjects(objects, true, 0, &condition), WAIT_OBJECT_0);
  condition.met = false;
  EXPECT_EQ(vnp::WaitForObjects(objects, true, 0, &condition), WAIT_TIMEOUT);
  // No handles at all: only the condition (MsgWaitForMultipleObjects with count 0).
  std::vector<std::shared_ptr<vnp::KernelObject>> none;
  // A count of 0 with a null array is accepted here, whereas WaitForMultipleObjects refuses a
  // count of 0.
  ASSERT_TRUE(vnp::ResolveWaitHandles(0, nullptr, false, true, none));
  EXPECT_EQ(vnp::WaitForObjects(none, false, 10, &condition), WAIT_TIMEOUT);
  CloseHandle(event);

  auto silent = std::make_shared<SilentObject>();
  std::thread flipper([&] {
    Sleep(20);
    silent->signaled = true;  // no WakeWaiters: the waiter must poll
  });
  EXPECT_EQ(vnp::WaitForObjects({silent}, false, 5000), WAIT_OBJECT_0);
  flipper.join();
}

}  // namespace
