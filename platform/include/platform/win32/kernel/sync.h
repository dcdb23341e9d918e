// Critical sections, events, mutexes and the wait functions.
//
// Events and mutexes are kernel objects (handles, closed with CloseHandle). A mutex is
// owned by a thread, recursively; when its owner ends without releasing it, the next wait
// that acquires it reports WAIT_ABANDONED(_0 + n). Named events and mutexes are shared
// with the other processes of the user (shared_memory.h).
#pragma once

#include "platform/win32/kernel/handles.h"
#include "platform/win32/kernel/types.h"

// A critical section needs no kernel object: it is a lock word in the structure, so a
// zero-filled one is usable even before InitializeCriticalSection. Re-entrant for its
// owner; LeaveCriticalSection by a thread that does not own it is ignored. The fields
// keep Windows' layout; their meanings are this layer's.
struct CRITICAL_SECTION {
  PVOID DebugInfo;         // unused
  LONG LockCount;          // lock word: 0 free, 1 held, 2 held with waiters
  LONG RecursionCount;     // entries by the owner
  HANDLE OwningThread;     // owner's thread id
  HANDLE LockSemaphore;    // unused
  ULONG_PTR SpinCount;     // kept, not used
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
typedef CRITICAL_SECTION* PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// The creating functions set the last error to ERROR_SUCCESS, or to ERROR_ALREADY_EXISTS
// when a named object existed before.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
// Fails with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WAIT_OBJECT_0 (+ index), WAIT_ABANDONED_0 (+ index), WAIT_TIMEOUT, or WAIT_FAILED with
// the last error (ERROR_INVALID_HANDLE for a handle that names no waitable object,
// ERROR_INVALID_PARAMETER for a count of 0 or above MAXIMUM_WAIT_OBJECTS, a null array, or
// one object twice in a wait for all). A wait for all acquires every object at once or none.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
