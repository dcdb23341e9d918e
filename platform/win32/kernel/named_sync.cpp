// Named events and mutexes shared between the processes of the user. Their state lives in
// a named object file (named_objects.h) guarded by a robust process-shared lock, so that a
// process that dies inside it cannot wedge the others. A mutex whose owning thread ended,
// in this process or another, is abandoned: the next wait that takes it reports so.
//
// The wait engine checks an object (IsSignaledFor) and then takes it (Acquire) under this
// process's dispatcher lock, but another process may act between the two. So a check that
// finds the object free takes it at once (a claim) and Acquire confirms the claim; a claim
// that a failed wait-for-all left behind is given back at the next check.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/shared_memory.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"
#include "win32/kernel/named_objects.h"
#include "win32/kernel/sync_objects.h"

namespace vnp {
namespace {

constexpr uint32_t kMutexMagic = 0x584D4E56;  // "VNMX"
constexpr uint32_t kEventMagic = 0x56454E56;  // "VNEV"
constexpr int kStartTimeField = 22;           // of /proc/<pid>/stat

struct SharedMutexState {
  uint32_t magic;
  pthread_mutex_t guard;
  uint32_t ownerProcess;
  uint32_t ownerThread;
  uint64_t ownerStartTime;  // tells a reused process id from the owner
  uint32_t recursion;       // 0 with an owner: claimed, not yet acquired
  uint32_t abandoned;
};

struct SharedEventState {
  uint32_t magic;
  pthread_mutex_t guard;
  uint32_t manualReset;
  uint32_t signaled;
};

uint64_t ProcessStartTime(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int index = 3; index <= kStartTimeField && fields >> field; ++index) {
    if (index == kStartTimeField) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool ThreadAlive(uint32_t pid, uint32_t tid, uint64_t startTime) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  if (ProcessStartTime(pid) != startTime) return false;
  return access(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

uint64_t OwnStartTime() {
  static const uint64_t startTime = ProcessStartTime(static_cast<uint32_t>(getpid()));
  return startTime;
}

bool InitializeGuard(pthread_mutex_t* guard) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(guard, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

class GuardLock {
 public:
  explicit GuardLock(pthread_mutex_t* guard) : guard_(guard) {
    // A holder that died inside leaves simple fields, each written whole: carry on.
    if (pthread_mutex_lock(guard_) == EOWNERDEAD) pthread_mutex_consistent(guard_);
  }
  ~GuardLock() { pthread_mutex_unlock(guard_); }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  pthread_mutex_t* guard_;
};

template <class State>
State* MapState(int fd) {
  void* address = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return address == MAP_FAILED ? nullptr : static_cast<State*>(address);
}

// Creates or opens the state of a named object; null with the last error set.
template <class State, class Initialize>
State* OpenState(NamedObjectFile& file, NamedKind kind, LPCWSTR name, bool create, bool* created, uint32_t magic,
                 Initialize initialize) {
  DWORD error;
  if (create) {
    error = file.Create(kind, name, sizeof(State), created, [&](int fd) {
      State* state = MapState<State>(fd);
      if (state == nullptr) return false;
      bool ok = InitializeGuard(&state->guard);
      initialize(*state);
      state->magic = magic;
      munmap(state, sizeof(State));
      return ok;
    });
  } else {
    error = file.Open(kind, name);
  }
  if (error == ERROR_SUCCESS && file.Size() < sizeof(State)) error = ERROR_INVALID_HANDLE;
  State* state = error == ERROR_SUCCESS ? MapState<State>(file.Descriptor()) : nullptr;
  if (error == ERROR_SUCCESS && (state == nullptr || state->magic != magic)) error = ERROR_INVALID_HANDLE;
  if (error != ERROR_SUCCESS) {
    if (state != nullptr) munmap(state, sizeof(State));
    SetLastError(error);
    return nullptr;
  }
  return state;
}

class NamedMutex : public MutexObject {
 public:
  ~NamedMutex() override {
    if (state_ != nullptr) munmap(state_, sizeof(SharedMutexState));
  }
  bool Open(LPCWSTR name, bool create, bool* created) {
    state_ = OpenState<SharedMutexState>(file_, NamedKind::kMutex, name, create, created, kMutexMagic,
                                         [](SharedMutexState&) {});
    return state_ != nullptr;
  }

  // Takes ownership for the creator (CreateMutexW with initial owner of a new mutex).
  void OwnNow(DWORD threadId) {
    GuardLock lock(&state_->guard);
    SetOwner(threadId, 1);
  }

  bool NeedsPolling() const override { return true; }

  bool IsSignaledFor(DWORD threadId) const override {
    GuardLock lock(&state_->guard);
    GiveBackLeftoverClaim();
    uint32_t self = static_cast<uint32_t>(getpid());
    if (state_->ownerProcess == self && state_->ownerThread == threadId) {
      if (state_->recursion == 0) claimThread_ = threadId;
      return true;
    }
    if (state_->ownerProcess != 0 &&
        ThreadAlive(state_->ownerProcess, state_->ownerThread, state_->ownerStartTime)) {
      return false;
    }
    if (state_->ownerProcess != 0) state_->abandoned = 1;  // its owner ended holding it
    SetOwner(threadId, 0);
    claimThread_ = threadId;
    return true;
  }

  bool Acquire(DWORD threadId) override {
    GuardLock lock(&state_->guard);
    claimThread_ = 0;
    ++state_->recursion;
    (void)threadId;
    bool abandoned = state_->abandoned != 0;
    state_->abandoned = 0;
    return abandoned;
  }

  DWORD Release(DWORD threadId) override {
    {
      GuardLock lock(&state_->guard);
      if (state_->ownerProcess != static_cast<uint32_t>(getpid()) || state_->ownerThread != threadId ||
          state_->recursion == 0) {
        return ERROR_NOT_OWNER;
      }
      if (--state_->recursion == 0) SetOwner(0, 0);
    }
    WakeWaiters();
    return ERROR_SUCCESS;
  }

 private:
  void SetOwner(DWORD threadId, uint32_t recursion) const {
    state_->ownerProcess = threadId != 0 ? static_cast<uint32_t>(getpid()) : 0;
    state_->ownerThread = threadId;
    state_->ownerStartTime = threadId != 0 ? OwnStartTime() : 0;
    state_->recursion = recursion;
  }

  // A claim still here at the next check was never acquired (the dispatcher lock is held
  // from a check to its acquire): give it back. Under the guard.
  void GiveBackLeftoverClaim() const {
    if (claimThread_ == 0) return;
    if (state_->ownerProcess == static_cast<uint32_t>(getpid()) && state_->ownerThread == claimThread_ &&
        state_->recursion == 0) {
      SetOwner(0, 0);
    }
    claimThread_ = 0;
  }

  NamedObjectFile file_;
  SharedMutexState* state_ = nullptr;
  mutable DWORD claimThread_ = 0;  // under the dispatcher lock
};

class NamedEvent : public EventObject {
 public:
  ~NamedEvent() override {
    if (state_ != nullptr) munmap(state_, sizeof(SharedEventState));
  }
  bool Open(LPCWSTR name, bool create, bool manualReset, bool initialState, bool* created) {
    state_ = OpenState<SharedEventState>(file_, NamedKind::kEvent, name, create, created, kEventMagic,
                                         [&](SharedEventState& state) {
                                           state.manualReset = manualReset ? 1 : 0;
                                           state.signaled = initialState ? 1 : 0;
                                         });
    return state_ != nullptr;
  }

  bool NeedsPolling() const override { return true; }

  bool IsSignaledFor(DWORD /*threadId*/) const override {
    GuardLock lock(&state_->guard);
    if (claimed_) {
      state_->signaled = 1;  // a leftover claim: the signal goes back
      claimed_ = false;
    }
    if (state_->signaled == 0) return false;
    if (state_->manualReset == 0) {
      state_->signaled = 0;  // an auto-reset event wakes one waiter of all processes
      claimed_ = true;
    }
    return true;
  }

  bool Acquire(DWORD /*threadId*/) override {
    claimed_ = false;
    return false;
  }

  DWORD Set() override {
    {
      GuardLock lock(&state_->guard);
      state_->signaled = 1;
    }
    WakeWaiters();
    return ERROR_SUCCESS;
  }

  DWORD Reset() override {
    GuardLock lock(&state_->guard);
    state_->signaled = 0;
    return ERROR_SUCCESS;
  }

 private:
  NamedObjectFile file_;
  SharedEventState* state_ = nullptr;
  mutable bool claimed_ = false;  // under the dispatcher lock
};

HANDLE Finish(std::shared_ptr<KernelObject> object, bool created) {
  HANDLE handle = InsertHandle(std::move(object));
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

}  // namespace

HANDLE CreateNamedMutex(LPCWSTR name, bool initialOwner) {
  auto mutex = std::make_shared<NamedMutex>();
  bool created = false;
  if (!mutex->Open(name, true, &created)) return nullptr;
  // An existing mutex is opened as it is: the initial owner applies to a new one only.
  if (created && initialOwner) mutex->OwnNow(GetCurrentThreadId());
  return Finish(std::move(mutex), created);
}

HANDLE CreateNamedEvent(LPCWSTR name, bool manualReset, bool initialState) {
  auto event = std::make_shared<NamedEvent>();
  bool created = false;
  if (!event->Open(name, true, manualReset, initialState, &created)) return nullptr;
  return Finish(std::move(event), created);
}

}  // namespace vnp

HANDLE OpenMutexW(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto mutex = std::make_shared<vnp::NamedMutex>();
  bool created = false;
  if (!mutex->Open(name, false, &created)) return nullptr;
  return vnp::Finish(std::move(mutex), true);
}

HANDLE OpenEventW(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_shared<vnp::NamedEvent>();
  bool created = false;
  if (!event->Open(name, false, false, false, &created)) return nullptr;
  return vnp::Finish(std::move(event), true);
}
