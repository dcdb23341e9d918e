// MAPI's idle engine: registered routines, run in passes on the thread that pumps them.
#include "platform/mapi/base/idle.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Waits are given in hundredths of a second: 150 times this is 1500 ms.
constexpr auto kHundredth = std::chrono::milliseconds(10);

// The engine's list and a running pass share ownership, so a routine removed during a pass stays
// readable until that pass lets go of it.
struct Routine {
  PFNIDLE function;
  LPVOID parameter;
  short priority;
  ULONG hundredths;
  USHORT options;
  bool enabled;
  bool removed = false;
  uint64_t order;           // registration order, for equal priorities
  Clock::time_point last;   // last call (registration time before the first)
  // The threads calling the routine now (one entry per call), from the moment a pass took
  // its function and parameter.
  std::vector<std::thread::id> callers = {};
};

struct Engine {
  std::mutex mutex;
  std::condition_variable callEnded;
  // Registration needs a nonzero count; the deinit that brings it back to 0 drops every routine.
  LONG initCount = 0;
  uint64_t nextOrder = 0;
  std::vector<std::shared_ptr<Routine>> routines;
  Clock::time_point lastActivity = Clock::now();
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// The registered routine a handle names, or null (under the engine's mutex).
std::shared_ptr<Routine> Lookup(Engine& engine, FTG ftg) {
  // ftg is compared, not dereferenced, so a handle that is not in the list gives null.
  for (const auto& routine : engine.routines)
    if (routine.get() == ftg) return routine;
  return nullptr;
}

// With 200 hundredths, an interval routine is due 2 s after its last call began; another is due in
// every pass once 2 s have gone by since the last noted activity. Passing all skips the waits but
// not the enabled test.
bool IsDue(const Routine& routine, Clock::time_point now, Clock::time_point lastActivity, bool all) {
  if (!routine.enabled || routine.removed) return false;
  if (all) return true;
  const auto wait = kHundredth * routine.hundredths;
  if ((routine.options & FIROINTERVAL) != 0) return now - routine.last >= wait;
  return now - lastActivity >= wait;
}

}  // namespace

extern "C" LONG MAPIInitIdle(LPVOID /*lpvReserved*/) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  ++engine.initCount;
  return 0;
}

extern "C" void MAPIDeinitIdle() {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  if (engine.initCount == 0) return;
  if (--engine.initCount == 0) {
    // A pass may still hold these in its own list; the flag makes it skip those it has not called
    // yet.
    for (const auto& routine : engine.routines) routine->removed = true;
    engine.routines.clear();
  }
}

extern "C" FTG FtgRegisterIdleRoutine(PFNIDLE lpfnIdle, LPVOID lpvIdleParam, short priIdle, ULONG csecIdle,
                                      USHORT iroIdle) {
  if (lpfnIdle == nullptr) return FTG_NULL;
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  if (engine.initCount == 0) return FTG_NULL;
  // The initialiser is positional, so it must follow Routine's field order; callers is left to its
  // default.
  auto routine = std::make_shared<Routine>(Routine{lpfnIdle, lpvIdleParam, priIdle, csecIdle, iroIdle,
                                                   (iroIdle & FIRODISABLED) == 0, false, engine.nextOrder++,
                                                   Clock::now()});
  engine.routines.push_back(routine);
  return routine.get();
}

extern "C" void DeregisterIdleRoutine(FTG ftg) {
  Engine& engine = TheEngine();
  std::unique_lock<std::mutex> lock(engine.mutex);
  auto found = std::find_if(engine.routines.begin(), engine.routines.end(),
                            [ftg](const std::shared_ptr<Routine>& routine) { return routine.get() == ftg; });
  if (found == engine.routines.end()) return;
  // This copy keeps the routine alive after the erase, because the wait below still reads callers.
  const std::shared_ptr<Routine> routine = *found;
  routine->removed = true;
  engine.routines.erase(found);
  // The routine's parameter may be freed once this returns: a call another thread has begun
  // ends first. A call on this thread (the routine deregistering itself, or something it
  // released) does not count.
  const auto self = std::this_thread::get_id();
  // The wait releases the mutex while it sleeps, which lets RunIdlePass take it to remove its
  // callers entry. With no callers the condition holds at once.
  engine.callEnded.wait(lock, [&] {
    return std::all_of(routine->callers.begin(), routine->callers.end(),
                       [self](std::thread::id caller) { return caller == self; });
  });
}

extern "C" void EnableIdleRoutine(FTG ftg, BOOL fEnable) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  if (auto routine = Lookup(engine, ftg)) routine->enabled = fEnable != FALSE;
}

extern "C" void ChangeIdleRoutine(FTG ftg, PFNIDLE lpfnIdle, LPVOID lpvIdleParam, short priIdle, ULONG csecIdle,
                                  USHORT iroIdle, USHORT ircIdle) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  auto routine = Lookup(engine, ftg);
  if (!routine) return;
  if ((ircIdle & FIRCPFN) != 0 && lpfnIdle != nullptr) routine->function = lpfnIdle;
  if ((ircIdle & FIRCPV) != 0) routine->parameter = lpvIdleParam;
  if ((ircIdle & FIRCPRI) != 0) routine->priority = priIdle;
  if ((ircIdle & FIRCCSEC) != 0) routine->hundredths = csecIdle;
  // New options also recompute enabled, overriding an earlier EnableIdleRoutine: without
  // FIRODISABLED a disabled routine runs again.
  if ((ircIdle & FIRCIRO) != 0) {
    routine->options = iroIdle;
    routine->enabled = (iroIdle & FIRODISABLED) == 0;
  }
}

namespace vnp {

// Collects the due routines under the mutex, sorts them, then calls them one by one. A routine
// registered by one of them is not in this pass's list.
ULONG RunIdlePass(ULONG ulFlags) {
  Engine& engine = TheEngine();
  std::vector<std::shared_ptr<Routine>> due;
  {
    std::lock_guard<std::mutex> lock(engine.mutex);
    const auto now = Clock::now();
    for (const auto& routine : engine.routines)
      if (IsDue(*routine, now, engine.lastActivity, (ulFlags & IDLE_PASS_ALL) != 0)) due.push_back(routine);
  }
  // Higher numbers go first: priorities 1, 0, -1 run in that order.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->priority != b->priority ? a->priority > b->priority : a->order < b->order;
  });
  ULONG called = 0;
  for (const auto& routine : due) {
    PFNIDLE function;
    LPVOID parameter;
    {
      std::lock_guard<std::mutex> lock(engine.mutex);
      // Earlier routines of this pass may have removed or disabled this one.
      if (routine->removed || !routine->enabled) continue;
      function = routine->function;
      parameter = routine->parameter;
      routine->last = Clock::now();
      // Cleared before the call, so a nested pass does not repeat it and the routine can re-enable
      // itself from inside.
      if ((routine->options & FIROONCEONLY) != 0) routine->enabled = false;
      routine->callers.push_back(std::this_thread::get_id());
    }
    // The mutex is not recursive and is free here, so the routine may itself call the engine's
    // functions.
    function(parameter);
    {
      std::lock_guard<std::mutex> lock(engine.mutex);
      auto& callers = routine->callers;
      // Only one entry goes: if the routine ran a nested pass that called it again on this thread,
      // the outer call stays listed.
      callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
    }
    engine.callEnded.notify_all();
    ++called;
  }
  return called;
}

void NoteIdleActivity() {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> lock(engine.mutex);
  // Restarts the wait of the routines without FIROINTERVAL.
  engine.lastActivity = Clock::now();
}

}  // namespace vnp
