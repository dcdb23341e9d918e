/*
 * Checks threads and their handles, thread-local slots and interlocked arithmetic. The tests that
 * follow a created thread share one routine, which records its id and then blocks on an event, so
 * the live thread can be inspected before the event is set. Waiting on the thread handle
 * afterwards also makes it valid to read what the thread wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/win32.h"

namespace {

// Lives on the stack of the test, which therefore has to wait for the thread to end before it
// returns.
struct ThreadInput {
  HANDLE go;
  DWORD seenId;
};

DWORD WINAPI WaitThenExit(LPVOID parameter) {
  auto* input = static_cast<ThreadInput*>(parameter);
  input->seenId = GetCurrentThreadId();
  WaitForSingleObject(input->go, INFINITE);
  // Becomes the exit code that GetExitCodeThread reports once the thread has ended.
  return 42;
}

TEST(Threads, HandleIsSignaledWithTheExitCodeWhenTheRoutineReturns) {
  ThreadInput input{CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenExit, &input, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The thread is still blocked on the event, so its handle must not be signaled yet.
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);

  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_IDLE);
  // 7 is not one of the defined priorities and must be refused.
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SetEvent(input.go);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(input.seenId, id);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(input.go));

  // The handle was closed above, so its old value no longer names a thread.
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// A start that does not ask for the id does not wait for the thread: the id is read on demand.
TEST(Threads, AThreadStartedWithoutAskingForItsIdAnswersItOnDemand) {
  ThreadInput input{CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  HANDLE thread = CreateThread(nullptr, 0, WaitThenExit, &input, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Asked while the thread is certainly alive, since it cannot pass the event yet; the same
  // question is repeated after its end.
  const DWORD id = GetThreadId(thread);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  SetEvent(input.go);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(input.seenId, id);
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(input.go));
}

TEST(Threads, CurrentThreadPseudoHandleAndIds) {
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
  // A thread that waits on itself is still running, so the handle cannot be signaled.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
  DWORD otherId = 0;
  std::thread([&] { otherId = GetCurrentThreadId(); }).join();
  EXPECT_NE(otherId, GetCurrentThreadId());
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(ThreadLocalStorage, SlotsArePerThreadAndFreedSlotsAreCleared) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1;
  int theirs = 2;
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  // Starts non-null so that the null checked below can only have come from TlsGetValue.
  LPVOID seenByOther = &mine;
  std::thread([&] {
    seenByOther = TlsGetValue(slot);
    TlsSetValue(slot, &theirs);
  }).join();
  EXPECT_EQ(seenByOther, nullptr);
  // Plants an old error to show that a successful read clears it.
  SetLastError(ERROR_MORE_DATA);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // so that a stored null reads as success

  ASSERT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
  // The freed slot still held a pointer, which must not reappear if the same number is handed out
  // again.
  DWORD again = TlsAlloc();
  ASSERT_NE(again, TLS_OUT_OF_INDEXES);
  EXPECT_EQ(TlsGetValue(again), nullptr) << "a reused slot starts empty";
  EXPECT_TRUE(TlsFree(again));

  EXPECT_EQ(TlsGetValue(TLS_OUT_OF_INDEXES), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsSetValue(100000, &mine));
}

TEST(ThreadLocalStorage, RunsOutOfSlotsCleanly) {
  std::set<DWORD> slots;
  for (;;) {
    DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    // The set catches a slot that is handed out twice while in use.
    ASSERT_TRUE(slots.insert(slot).second);
    // Ends the loop if TlsAlloc never reports that it has run out.
    ASSERT_LT(slots.size(), 5000u);
  }
  // 64 + 1024 = 1088 slots. The count is exact, so a slot still held elsewhere in the process
  // would make it fall short.
  EXPECT_EQ(slots.size(), TLS_MINIMUM_AVAILABLE + 1024);
  for (DWORD slot : slots) EXPECT_TRUE(TlsFree(slot));
}

TEST(Interlocked, ReturnValuesAndAtomicity) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  // Exchange and ExchangeAdd return the old value, unlike the increment and decrement above:
  // adding 3 to 9 returns 9 and leaves 12.
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 0), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  // The old value is returned whether or not the swap happened; the caller knows it did when the
  // result equals the comparand.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);

  LONG shared = 0;
  std::thread a([&] { for (int i = 0; i < 100000; ++i) InterlockedIncrement(&shared); });
  std::thread b([&] { for (int i = 0; i < 100000; ++i) InterlockedDecrement(&shared); });
  a.join();
  b.join();
  // Equal numbers of increments and decrements cancel out; a lost update would leave a remainder.
  EXPECT_EQ(shared, 0);
}

}  // namespace
