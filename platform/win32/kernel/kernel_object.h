// The process's kernel object table. Every HANDLE the layer hands out (threads, events,
// mutexes, files, mappings, processes, find handles...) names a KernelObject here; the
// table keeps a reference per handle, so an object lives until its last handle is closed
// and the last wait on it has finished.
//
// Waitable objects keep their signal state under one process-wide dispatcher lock, as the
// Windows kernel does: a wait for several objects checks and acquires them atomically, and
// every change of a signal state wakes the waiters, who then re-check.
//
// A new waitable kind overrides IsWaitable, IsSignaledFor and (when a satisfied wait
// changes it) Acquire; it changes its state only with DispatcherMutex() held and calls
// WakeWaiters() afterwards. The wait functions live in wait.h.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win32/kernel/types.h"

namespace vnp {

class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Waitable objects override these; each is called with the dispatcher lock held.
  virtual bool IsWaitable() const { return false; }
  // Whether a wait by the given thread would be satisfied now.
  virtual bool IsSignaledFor(DWORD /*threadId*/) const { return false; }
  // The side effect of a satisfied wait: an auto-reset event resets, a mutex is owned.
  // Returns true when the wait must report WAIT_ABANDONED (a mutex whose owner died).
  virtual bool Acquire(DWORD /*threadId*/) { return false; }
  // Objects shared with other processes cannot wake this process's waiters; a waiter
  // that holds one re-checks on a short period instead.
  virtual bool NeedsPolling() const { return false; }
  // Called when a handle to the object is closed (the object may have other handles).
  virtual void OnHandleClosed() {}
};

// Adds an object to the table and returns its new handle (never null or
// INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null for a closed or unknown handle. The pseudo handles
// of GetCurrentProcess/GetCurrentThread are resolved by their owners, not here.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
}

// Removes a handle from the table; false when it names nothing.
bool RemoveHandle(HANDLE handle);

// The dispatcher lock and the condition its waiters sleep on.
std::mutex& DispatcherMutex();
std::condition_variable& DispatcherCondition();
// Wakes every waiter so that it re-checks; call after changing any signal state.
void WakeWaiters();

}  // namespace vnp
