/*
 * Maps handle values to shared kernel objects in one table for the whole process, and keeps a last
 * error for each thread. Inserting stores a reference, looking up hands out another, and removing
 * drops the table's own, so an object in use outlives the closing of its handle. CloseHandle and
 * DuplicateHandle are built on these steps. The mutex and condition for waiting are separate from
 * the table's lock.
 */
#include "win32/kernel/kernel_object.h"

#include <unordered_map>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/handles.h"

namespace vnp {
namespace {

// Handle values are multiples of 4 from a base that cannot collide with the pseudo
// handles (-1, -2) or with small integers a caller might mistake for handles.
constexpr uintptr_t kFirstHandleValue = 0x1000;
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
  uintptr_t next = kFirstHandleValue;
};

HandleTable& KernelHandles() {
  static HandleTable* table = new HandleTable;  // lives until exit: handles may be closed late
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = KernelHandles();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The search starts after the last value given out: 0x1000 first, then 0x1004, even if 0x1000
  // has been closed meanwhile. A stale handle is thus not soon taken for a new object.
  uintptr_t value = table.next;
  while (table.entries.count(value) != 0) value += kHandleStep;
  table.next = value + kHandleStep;
  table.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) {
  HandleTable& table = KernelHandles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
  // The reference is copied while the lock is held, so a close on another thread cannot destroy
  // the object first.
  return it == table.entries.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& table = KernelHandles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.entries.end()) return false;
    // Moved out so that the erase does not destroy the object under the table's lock, which is not
    // recursive: a destructor that closed another handle would deadlock.
    object = std::move(it->second);
    table.entries.erase(it);
  }
  // Runs for each handle removed, even while duplicates still name the object.
  object->OnHandleClosed();
  return true;  // the object itself goes when its last reference does, outside the lock
}

std::mutex& DispatcherMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::condition_variable& DispatcherCondition() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}

// All waiters share one condition, so waking a single thread could pick one that waits for
// something else.
void WakeWaiters() { DispatcherCondition().notify_all(); }

}  // namespace vnp

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentProcess() || handle == GetCurrentThread()) return TRUE;  // pseudo handles
  if (!vnp::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

// Both handles end up naming the same object, not a copy, and each must be closed on its own.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD options) {
  if (target == nullptr || sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<vnp::KernelObject> object = vnp::ReferenceHandle(source);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = vnp::InsertHandle(object);
  // Done last, so a failed call leaves the source handle open.
  if (options & DUPLICATE_CLOSE_SOURCE) vnp::RemoveHandle(source);
  return TRUE;
}
