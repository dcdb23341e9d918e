// The event and mutex kinds behind SetEvent, ResetEvent and ReleaseMutex. The unnamed
// objects of this process derive from them here (sync.cpp); the named, cross-process ones
// derive from them beside the shared-memory objects, so that one SetEvent or ReleaseMutex
// serves both.
#pragma once

#include "win32/kernel/kernel_object.h"

namespace vnp {

class EventObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // Each returns a Win32 error code (ERROR_SUCCESS when done).
  virtual DWORD Set() = 0;
  virtual DWORD Reset() = 0;
};

class MutexObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // ERROR_NOT_OWNER when threadId does not own the mutex.
  virtual DWORD Release(DWORD threadId) = 0;
};

// Named objects: created or opened by name. Return null with the last error set on
// failure; set ERROR_ALREADY_EXISTS when the object existed, ERROR_SUCCESS otherwise. The
// objects live in shared memory (named_sync.cpp).
HANDLE CreateNamedEvent(LPCWSTR name, bool manualReset, bool initialState);
HANDLE CreateNamedMutex(LPCWSTR name, bool initialOwner);

}  // namespace vnp
