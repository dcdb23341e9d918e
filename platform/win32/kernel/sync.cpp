// Unnamed events and mutexes, and the functions that create and signal events and mutexes
// of every kind.
#include "platform/win32/kernel/sync.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"
#include "win32/kernel/sync_objects.h"
#include "win32/kernel/threads_internal.h"

namespace vnp {
namespace {

class LocalEvent : public EventObject {
 public:
  LocalEvent(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsSignaledFor(DWORD) const override { return signaled_; }
  bool Acquire(DWORD) override {
    if (!manualReset_) signaled_ = false;
    return false;
  }
  DWORD Set() override {
    {
      std::lock_guard<std::mutex> lock(DispatcherMutex());
      signaled_ = true;
    }
    WakeWaiters();
    return ERROR_SUCCESS;
  }
  DWORD Reset() override {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    signaled_ = false;
    return ERROR_SUCCESS;
  }

 private:
  const bool manualReset_;
  bool signaled_;  // under the dispatcher lock
};

// Owned by one thread at a time, recursively. The owner's end abandons it: the next wait
// that acquires it reports WAIT_ABANDONED.
class LocalMutex : public MutexObject, public OwnedByThread, public std::enable_shared_from_this<LocalMutex> {
 public:
  bool IsSignaledFor(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
  bool Acquire(DWORD threadId) override {
    if (owner_ == threadId) {
      ++recursion_;
      return false;
    }
    owner_ = threadId;
    recursion_ = 1;
    RegisterOwnedObject(weak_from_this());
    bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }
  DWORD Release(DWORD threadId) override {
    {
      std::lock_guard<std::mutex> lock(DispatcherMutex());
      if (owner_ != threadId || owner_ == 0) return ERROR_NOT_OWNER;
      if (--recursion_ > 0) return ERROR_SUCCESS;
      owner_ = 0;
    }
    UnregisterOwnedObject(this);  // the releasing thread is the owner: its own list
    WakeWaiters();
    return ERROR_SUCCESS;
  }
  void AbandonBy(DWORD threadId) override {
    if (owner_ != threadId) return;
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
  }

 private:
  // Under the dispatcher lock.
  DWORD owner_ = 0;
  ULONG recursion_ = 0;
  bool abandoned_ = false;
};

}  // namespace

}  // namespace vnp

HANDLE CreateEventW(SECURITY_ATTRIBUTES* /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) return vnp::CreateNamedEvent(name, manualReset != FALSE, initialState != FALSE);
  HANDLE handle = vnp::InsertHandle(std::make_shared<vnp::LocalEvent>(manualReset != FALSE, initialState != FALSE));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* /*attributes*/, BOOL initialOwner, LPCWSTR name) {
  if (name != nullptr) return vnp::CreateNamedMutex(name, initialOwner != FALSE);
  auto mutex = std::make_shared<vnp::LocalMutex>();
  if (initialOwner) {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    mutex->Acquire(GetCurrentThreadId());
  }
  HANDLE handle = vnp::InsertHandle(mutex);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

namespace {

// Runs an operation of an event or a mutex on the object a handle names; FALSE with the
// last error when the handle names no such object or the operation fails.
template <class Kind, class Operation>
BOOL ApplyTo(HANDLE handle, Operation operation) {
  auto object = vnp::ReferenceHandleAs<Kind>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD error = operation(*object);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
  return ApplyTo<vnp::EventObject>(event, [](vnp::EventObject& object) { return object.Set(); });
}

BOOL ResetEvent(HANDLE event) {
  return ApplyTo<vnp::EventObject>(event, [](vnp::EventObject& object) { return object.Reset(); });
}

BOOL ReleaseMutex(HANDLE mutex) {
  return ApplyTo<vnp::MutexObject>(mutex, [](vnp::MutexObject& object) { return object.Release(GetCurrentThreadId()); });
}
