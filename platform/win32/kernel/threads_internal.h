// What the thread topic shares with the other kernel objects of the layer.
#pragma once

#include <memory>

#include "win32/kernel/kernel_object.h"

namespace vnp {

// Mutexes register with their owning thread, so that the thread's end can abandon them.
class OwnedByThread {
 public:
  virtual ~OwnedByThread() = default;
  // Called with the dispatcher lock held when the owning thread ends.
  virtual void AbandonBy(DWORD threadId) = 0;
};
void RegisterOwnedObject(std::weak_ptr<OwnedByThread> object);
// Called by the owning thread when it gives an object up, so that a long-lived mutex taken
// and released many times does not grow the thread's list.
void UnregisterOwnedObject(const OwnedByThread* object);

// The calling thread's own kernel object (what GetCurrentThread stands for).
std::shared_ptr<KernelObject> CurrentThreadObject();

}  // namespace vnp
