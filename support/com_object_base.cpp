#include "support/com_object_base.h"


#include "platform/win32/kernel/threads.h"
#include "support/core_link.h"
#include "support/lock_order.h"

MyCOMRoot::MyCOMRoot() {
  InitializeCriticalSection(&objectLock_);
  VnsupIncrementObjectCount();
}

void MyCOMRoot::WaitForOtherLockUsers() {
  // A thread that reached the object through a pointer it holds no reference on (a
  // QueryInterface racing the last Release) may still wait for or hold the lock: the lock
  // and the object stay until it has left. The caller's own holds do not count.
  const bool mine = owner_.load(std::memory_order_acquire) == GetCurrentThreadId();
  const LONG own = mine ? lockDepth_ : 0;
  std::unique_lock<std::mutex> hold(usersMutex_);
  usersLeft_.wait(hold, [&] { return users_.load(std::memory_order_acquire) == own; });
}

MyCOMRoot::~MyCOMRoot() {
  WaitForOtherLockUsers();
  // A destructor reached while this thread still holds the lock gives it up first.
  if (owner_.load(std::memory_order_acquire) == GetCurrentThreadId()) {
    while (lockDepth_ > 0) ReleaseObjectLock();
  }
  DeleteCriticalSection(&objectLock_);
  VnsupDecrementObjectCount();
}

LONG MyCOMRoot::AcquireObjectLock() {
  users_.fetch_add(1, std::memory_order_acq_rel);
  NoteLockTaken(LockLevel::kComObject, &objectLock_);
  EnterCriticalSection(&objectLock_);
  owner_.store(GetCurrentThreadId(), std::memory_order_release);
  return ++lockDepth_;
}

BOOL MyCOMRoot::ReleaseObjectLock() {
  // Only the holder may lower the depth: a stray Unlock from another thread must neither
  // count down the holder's depth nor leave the lock held with a depth of 0.
  if (owner_.load(std::memory_order_acquire) != GetCurrentThreadId() || lockDepth_ == 0) return 0;
  if (--lockDepth_ == 0) owner_.store(0, std::memory_order_release);
  LeaveCriticalSection(&objectLock_);
  NoteLockReleased(&objectLock_);
  // Counted down and signalled under the mutex: a destroyer waiting for the count cannot see
  // it fall and delete the object before this thread has let go of the mutex, its last
  // touch of the object.
  std::lock_guard<std::mutex> hold(usersMutex_);
  users_.fetch_sub(1, std::memory_order_acq_rel);
  usersLeft_.notify_all();
  return TRUE;
}

LONG MyCOMRoot::Lock() { return AcquireObjectLock(); }

BOOL MyCOMRoot::Unlock() { return ReleaseObjectLock(); }

HRESULT MyCOMRoot::QueryAcceptedInterface(REFIID riid, void** object) {
  AcquireObjectLock();
  if (refCount_ == 0) {
    ReleaseObjectLock();
    return E_NOINTERFACE;
  }
  if (!IsInterface(riid, object)) {
    ReleaseObjectLock();
    return S_FALSE;
  }
  ++refCount_;
  ReleaseObjectLock();
  return S_OK;
}

ULONG MyCOMRoot::AddReference() {
  AcquireObjectLock();
  // At 0 the object is being destroyed (a thread reached it through a pointer it held no
  // reference on): counting up would revive it for a second destruction.
  const LONG count = refCount_ == 0 ? 0 : ++refCount_;
  ReleaseObjectLock();
  return static_cast<ULONG>(count);
}

ULONG MyCOMRoot::ReleaseReference() {
  AcquireObjectLock();
  const LONG count = --refCount_;
  ReleaseObjectLock();
  if (count == 0) {
    WaitForOtherLockUsers();  // before any part of the object is destroyed
    delete this;
  }
  return static_cast<ULONG>(count);
}
