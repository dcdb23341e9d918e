// The one wait engine behind WaitForSingleObject, WaitForMultipleObjects and
// MsgWaitForMultipleObjects.
//
// A waiter holds the dispatcher lock while it checks its objects, sleeps on the
// dispatcher condition, and re-checks whenever WakeWaiters() is called. Whoever changes a
// signal state (an event set, a mutex released, a thread ended, a message queued) does so
// under the dispatcher lock and then calls WakeWaiters(). Objects shared with other
// processes (KernelObject::NeedsPolling) cannot wake this process, so a wait that holds
// one re-checks every kPollingIntervalMs as well.
#pragma once

#include <memory>
#include <vector>

#include "win32/kernel/kernel_object.h"

namespace vnp {

constexpr DWORD kPollingIntervalMs = 10;

// An extra condition of a wait, checked under the dispatcher lock together with the
// objects (for MsgWaitForMultipleObjects: "the thread's queue has input of the asked
// kinds"). Whoever makes it true calls WakeWaiters().
class WaitCondition {
 public:
  virtual ~WaitCondition() = default;
  virtual bool IsMet() const = 0;
  virtual bool NeedsPolling() const { return false; }
};

// Waits for the objects (every one waitable; the caller has checked them) and the optional
// condition.
// - wait for any: WAIT_OBJECT_0 + i (or WAIT_ABANDONED_0 + i) for the first signaled
//   object i, which is acquired; else WAIT_OBJECT_0 + objects.size() when the condition is
//   met; the objects are checked first.
// - wait for all: every object and the condition at once; all objects are acquired
//   together; WAIT_OBJECT_0, or WAIT_ABANDONED_0 + i when object i was an abandoned mutex.
// - WAIT_TIMEOUT when the time runs out (0 checks once, INFINITE never runs out).
DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds,
                     const WaitCondition* condition = nullptr);

// The objects the handles name, checked as the wait functions check them: pseudo handles
// resolved, every handle waitable (ERROR_INVALID_HANDLE otherwise), a count from 1 to
// MAXIMUM_WAIT_OBJECTS (0 allowed when allowEmpty), no object twice when waitAll
// (ERROR_INVALID_PARAMETER). Returns false with the last error set.
bool ResolveWaitHandles(DWORD count, const HANDLE* handles, bool waitAll, bool allowEmpty,
                        std::vector<std::shared_ptr<KernelObject>>& objects);

}  // namespace vnp
