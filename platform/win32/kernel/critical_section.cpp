// Critical sections: a futex-style lock word in the structure itself (no allocation, so a
// zero-filled section works and a section never deleted leaks nothing), re-entrant for
// its owner.
#include <atomic>

#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"

namespace {

constexpr LONG kFree = 0;
constexpr LONG kHeld = 1;
constexpr LONG kHeldWithWaiters = 2;

std::atomic_ref<LONG> LockWord(LPCRITICAL_SECTION section) { return std::atomic_ref<LONG>(section->LockCount); }
std::atomic_ref<HANDLE> Owner(LPCRITICAL_SECTION section) { return std::atomic_ref<HANDLE>(section->OwningThread); }

HANDLE ThreadTag(DWORD threadId) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(threadId)); }

bool OwnedByCaller(LPCRITICAL_SECTION section) {
  return Owner(section).load(std::memory_order_relaxed) == ThreadTag(GetCurrentThreadId());
}

void TakeOwnership(LPCRITICAL_SECTION section) {
  Owner(section).store(ThreadTag(GetCurrentThreadId()), std::memory_order_relaxed);
  section->RecursionCount = 1;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { *section = CRITICAL_SECTION{}; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  *section = CRITICAL_SECTION{};
  section->SpinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (OwnedByCaller(section)) {
    ++section->RecursionCount;
    return;
  }
  auto word = LockWord(section);
  LONG expected = kFree;
  if (!word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) {
    // Contended: mark that someone waits, sleep until the word changes, and retry.
    while (word.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
      word.wait(kHeldWithWaiters, std::memory_order_relaxed);
    }
  }
  TakeOwnership(section);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (OwnedByCaller(section)) {
    ++section->RecursionCount;
    return TRUE;
  }
  LONG expected = kFree;
  if (!LockWord(section).compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return FALSE;
  TakeOwnership(section);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (!OwnedByCaller(section)) return;  // Windows would corrupt the section; ignore instead
  if (--section->RecursionCount > 0) return;
  Owner(section).store(nullptr, std::memory_order_relaxed);
  auto word = LockWord(section);
  if (word.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) word.notify_one();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { *section = CRITICAL_SECTION{}; }
