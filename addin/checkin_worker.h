// The check-in monitor's worker: what its thread uses, owned jointly by the monitor and the
// thread, so that a worker the monitor had to leave behind never finds its events or state
// closed under it. The steps of a cycle are the derived worker's.
#pragma once

#include <atomic>
#include <memory>

#include "platform/win32.h"

// Monitor status.
inline constexpr LONG kMonitorStopped = 0;
inline constexpr LONG kMonitorRunning = 1;
inline constexpr LONG kMonitorNoNotifications = -30;
inline constexpr LONG kMonitorFetchFailed = -201;
inline constexpr LONG kMonitorNotStarted = -202;

// One cycle of the worker.
inline constexpr DWORD kMonitorCycleMs = 2000;

class CheckinWorker {
 public:
  CheckinWorker() = default;
  virtual ~CheckinWorker();  // closes the events: only once the monitor and the thread let go
  CheckinWorker(const CheckinWorker&) = delete;
  CheckinWorker& operator=(const CheckinWorker&) = delete;

  // The started, exited and stop events (manual reset, unsignalled): E_FAIL when one cannot
  // be made.
  HRESULT MakeEvents();
  // The thread's body (COM initialised by the caller): Begin, the started event, Welcome, Subscribe,
  // a cycle every 2 s until the stop event or a failing cycle, End. Begin's failure ends it
  // at once without the started event.
  HRESULT Run();
  // The monitor lets go of what it lent the worker (its window's dispatcher): nothing of the
  // monitor is used after this returns.
  virtual void Detach() {}

  HANDLE Started() const { return started_; }
  HANDLE Exited() const { return exited_; }
  HANDLE StopEvent() const { return stop_; }

  std::atomic<LONG> status{kMonitorStopped};
  std::atomic<LONG> cycles{0};
  // The last server count seen; -1 while the watch is off.
  std::atomic<LONG> serverCount{-1};

 protected:
  virtual HRESULT Begin() { return S_OK; }
  virtual void Welcome() {}
  virtual void Subscribe() {}
  // One cycle's steps; a failure ends the loop.
  virtual HRESULT Cycle() { return S_OK; }
  virtual void End() {}

 private:
  HANDLE started_ = nullptr;
  HANDLE exited_ = nullptr;
  HANDLE stop_ = nullptr;
};

// Starts the thread that runs the worker and signals its exited event at the end; the thread
// holds its own reference. Null when the thread cannot be made.
HANDLE StartCheckinWorkerThread(const std::shared_ptr<CheckinWorker>& worker);
