// The wait engine and the wait functions built on it.
#include "win32/kernel/wait.h"

#include <algorithm>
#include <chrono>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/handles.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"
#include "win32/kernel/threads_internal.h"

namespace vnp {
namespace {

using WaitClock = std::chrono::steady_clock;

// What the current-process pseudo handle waits on: this process never ends while it waits.
class RunningProcess : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
};

// The pseudo handles are compared before the handle lookup; the shared pointer returned keeps the
// object alive while a wait uses it.
std::shared_ptr<KernelObject> ResolveWaitHandle(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  if (handle == GetCurrentProcess()) {
    // Made once and never freed, so each call hands out the same object and a wait for all sees a
    // repeated process handle as a duplicate.
    static auto* process = new std::shared_ptr<KernelObject>(std::make_shared<RunningProcess>());
    return *process;
  }
  return ReferenceHandle(handle);
}

// One check of the wait's objects and condition under the dispatcher lock; acquires and
// answers when the wait is satisfied, else WAIT_TIMEOUT.
DWORD TrySatisfy(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD threadId,
                 const WaitCondition* condition) {
  const DWORD count = static_cast<DWORD>(objects.size());
  if (!waitAll) {
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignaledFor(threadId)) {
        // Acquire's true result means abandoned: for i = 2 the answer is WAIT_ABANDONED_0 + 2
        // instead of WAIT_OBJECT_0 + 2. Later objects stay untouched.
        return objects[i]->Acquire(threadId) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
      }
    }
    return condition != nullptr && condition->IsMet() ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
  }
  // This pass only checks. Acquiring here would leave some objects taken when a later one turns
  // out not to be signaled.
  for (const auto& object : objects) {
    if (!object->IsSignaledFor(threadId)) return WAIT_TIMEOUT;
  }
  if (condition != nullptr && !condition->IsMet()) return WAIT_TIMEOUT;
  DWORD result = WAIT_OBJECT_0;
  for (DWORD i = 0; i < count; ++i) {
    // Acquire stands first in the test so that it runs for every object, even once an abandoned
    // one is known. With objects 1 and 3 abandoned, the result keeps the lower index,
    // WAIT_ABANDONED_0 + 1.
    if (objects[i]->Acquire(threadId) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
  }
  return result;
}

}  // namespace

DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds,
                     const WaitCondition* condition) {
  const DWORD threadId = GetCurrentThreadId();
  const bool polling = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o->NeedsPolling(); }) ||
                       (condition != nullptr && condition->NeedsPolling());
  const auto start = WaitClock::now();
  // Fixed once, so wake-ups that satisfy nothing don't lengthen the wait. INFINITE ignores it.
  const auto deadline = start + std::chrono::milliseconds(milliseconds);
  // Held from each check into the sleep, which releases it atomically; a change made under this
  // lock therefore can't fall unnoticed between the two.
  std::unique_lock<std::mutex> lock(DispatcherMutex());
  for (;;) {
    // Checked before the clock, so an object signaled by the time the deadline passes still wins
    // over WAIT_TIMEOUT.
    DWORD result = TrySatisfy(objects, waitAll, threadId, condition);
    if (result != WAIT_TIMEOUT) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    auto now = WaitClock::now();
    if (milliseconds != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    auto wakeAt = milliseconds == INFINITE ? WaitClock::time_point::max() : deadline;
    // A polling wait of 25 ms wakes at about 10, 20 and 25 ms, as the deadline caps the last step.
    if (polling) wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(kPollingIntervalMs));
    if (wakeAt == WaitClock::time_point::max()) {
      DispatcherCondition().wait(lock);
    } else {
      // Why the sleep ended doesn't matter, since the loop checks objects and time again.
      DispatcherCondition().wait_until(lock, wakeAt);
    }
  }
}

bool ResolveWaitHandles(DWORD count, const HANDLE* handles, bool waitAll, bool allowEmpty,
                        std::vector<std::shared_ptr<KernelObject>>& objects) {
  objects.clear();
  if ((count == 0 && !allowEmpty) || count > MAXIMUM_WAIT_OBJECTS || (count != 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = ResolveWaitHandle(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Compares the resolved objects, not the handle values, so two handles to one object are
    // refused too.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    objects.push_back(std::move(object));
  }
  return true;
}

}  // namespace vnp

// With one handle, waiting for any and for all come to the same.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForMultipleObjects(1, &handle, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  std::vector<std::shared_ptr<vnp::KernelObject>> objects;
  if (!vnp::ResolveWaitHandles(count, handles, waitAll != FALSE, false, objects)) return WAIT_FAILED;
  return vnp::WaitForObjects(objects, waitAll != FALSE, milliseconds);
}
