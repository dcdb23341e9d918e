// Threads: creation, exit codes, ids, priorities, Sleep. A thread is a kernel object that
// becomes signaled when its routine has returned and the thread has given up what it owned.
#include "platform/win32/kernel/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/kernel/errors.h"
#include "win32/kernel/threads_internal.h"
#include "win32/kernel/tick_clock.h"

namespace vnp {
namespace {

class ThreadObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD) const override { return finished; }

  DWORD id = 0;
  bool finished = false;       // under the dispatcher lock
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
};

// Per-thread state: the thread's object (made on first need for threads the layer did not
// start) and the objects it owns. Its destructor runs when any thread ends.
struct ThreadState {
  std::shared_ptr<ThreadObject> self;
  std::vector<std::weak_ptr<OwnedByThread>> owned;

  ~ThreadState() { Finish(STILL_ACTIVE); }

  // Abandons what the thread still owns, then signals its object.
  void Finish(DWORD exitCode) {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    DWORD id = GetCurrentThreadId();
    for (auto& weak : owned) {
      if (auto object = weak.lock()) object->AbandonBy(id);
    }
    owned.clear();
    if (self && !self->finished) {
      self->finished = true;
      if (self->exitCode == STILL_ACTIVE) self->exitCode = exitCode;
    }
    WakeWaiters();
  }
};

thread_local ThreadState t_state;

std::shared_ptr<ThreadObject> CurrentThread() {
  if (!t_state.self) {
    auto object = std::make_shared<ThreadObject>();
    object->id = GetCurrentThreadId();
    t_state.self = object;
  }
  return t_state.self;
}

std::shared_ptr<ThreadObject> ResolveThread(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThread();
  return ReferenceHandleAs<ThreadObject>(handle);
}

// A started thread's id, once the thread has read it.
DWORD WaitForThreadId(ThreadObject& object) {
  std::unique_lock<std::mutex> lock(DispatcherMutex());
  DispatcherCondition().wait(lock, [&] { return object.id != 0; });
  return object.id;
}

}  // namespace

void RegisterOwnedObject(std::weak_ptr<OwnedByThread> object) {
  auto& owned = t_state.owned;
  // Drop entries of objects that are gone, so that the list stays as long as what is owned.
  std::erase_if(owned, [](const std::weak_ptr<OwnedByThread>& weak) { return weak.expired(); });
  owned.push_back(std::move(object));
}

void UnregisterOwnedObject(const OwnedByThread* object) {
  std::erase_if(t_state.owned, [object](const std::weak_ptr<OwnedByThread>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == object;
  });
}

std::shared_ptr<KernelObject> CurrentThreadObject() { return CurrentThread(); }

}  // namespace vnp

HANDLE CreateThread(SECURITY_ATTRIBUTES* /*attributes*/, SIZE_T /*stackSize*/, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  constexpr DWORD kCreateSuspended = 0x00000004;
  if (startAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (creationFlags & kCreateSuspended) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto object = std::make_shared<vnp::ThreadObject>();
  try {
    std::thread([object, startAddress, parameter] {
      vnp::t_state.self = object;
      {
        std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
        object->id = GetCurrentThreadId();
      }
      vnp::WakeWaiters();
      DWORD exitCode = startAddress(parameter);
      vnp::t_state.Finish(exitCode);
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is the new thread's own: only a caller that asks for it waits until the thread
  // has read it, so that starting a thread never waits for the thread to be scheduled.
  if (threadId != nullptr) *threadId = vnp::WaitForThreadId(*object);
  return vnp::InsertHandle(object);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = vnp::ResolveThread(thread);
  if (!object || exitCode == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
  *exitCode = object->exitCode;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = vnp::ResolveThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return vnp::WaitForThreadId(*object);
}

DWORD GetCurrentThreadId() {
  static thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: case THREAD_PRIORITY_LOWEST: case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL: case THREAD_PRIORITY_ABOVE_NORMAL: case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  auto object = vnp::ResolveThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
  object->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = vnp::ResolveThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
  return object->priority;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (vnp::SleepInTestTime(milliseconds)) return;
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SwitchToThread() {
  std::this_thread::yield();
  return TRUE;
}
