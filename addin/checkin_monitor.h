// The check-in monitor: the add-in's background worker at idle priority and its hidden
// window on Outlook's thread. Made and started by the add-in object at start-up (Outlook 14
// or later, provider loaded), stopped and deleted at shutdown.
#pragma once

#include <memory>

#include "addin/background_dispatch.h"
#include "addin/checkin_worker.h"
#include "addin/editor_processes.h"
#include "platform/win32.h"

class CCommandExtension;

// How long Start waits for the worker to say it runs.
inline constexpr DWORD kMonitorStartWaitMs = 120000;
// How long Stop waits, pumping Outlook's messages, for the worker to end: a cycle, and the
// longest step within one (an editor's first poll waits 10 s for it to become input-idle).
inline constexpr DWORD kMonitorStopWaitMs = 15000;
// How often Stop looks at the worker's exit code once it said it ended.
inline constexpr DWORD kMonitorExitPollMs = 10;
// The drive installation up to this version reports its server count for the watch.
inline constexpr DWORD kLastCountingDriveVersion = 0x10501;
inline constexpr const WCHAR* kDriveInstallerKey = u"SOFTWARE\\Halvik\\VantorialDrive\\Installer";
inline constexpr const WCHAR* kDriveProductVersionValue = u"ProductVersion";

class CheckinMonitor {
 public:
  explicit CheckinMonitor(CCommandExtension* owner);
  // With the worker given (null: the monitor cannot start).
  CheckinMonitor(CCommandExtension* owner, std::shared_ptr<CheckinWorker> worker);
  ~CheckinMonitor();
  CheckinMonitor(const CheckinMonitor&) = delete;
  CheckinMonitor& operator=(const CheckinMonitor&) = delete;

  // On Outlook's thread: 0 when running; E_FAIL when the events cannot be made; E_UNEXPECTED
  // when the worker's thread cannot be made; 1 (status -202) when the worker neither said it
  // started nor ended within the wait, or ended first. Such a worker keeps its events.
  HRESULT Start(DWORD startWaitMs = kMonitorStartWaitMs);
  // On Outlook's thread: destroys the window, signals the stop event and waits, pumping
  // messages, up to waitMs for the worker to end. A worker that does not end is left to
  // finish alone with its own state. Nothing when not started.
  void Stop(DWORD waitMs = kMonitorStopWaitMs);

  LONG Status() const { return worker_ != nullptr ? worker_->status.load() : kMonitorStopped; }
  // Whether a fetch failure was reported since the last call: read and reset in one step.
  bool TakeFetchFailure();
  LONG ServerCountWatch() const { return worker_ != nullptr ? worker_->serverCount.load() : -1; }
  HWND Window() const { return dispatcher_.Window(); }
  MyBackgroundOlkUiRefresh& Dispatcher() { return dispatcher_; }
  DWORD CreatingThreadId() const { return creatingThread_; }
  // Cycles the worker has run (for the tests of its loop).
  LONG Cycles() const { return worker_ != nullptr ? worker_->cycles.load() : 0; }
  // Hands an editor of a checked-out document to the worker (nothing without a worker).
  void AddEditorProcess(std::unique_ptr<MonitoredEditorProcess> editor);
  // Whether the worker's thread is held (started and not stopped).
  bool HoldsThread() const { return thread_ != nullptr; }

 private:
  MyBackgroundOlkUiRefresh dispatcher_;
  CCommandExtension* owner_;
  DWORD creatingThread_;
  std::shared_ptr<CheckinWorker> worker_;
  EditorProcessList* editors_ = nullptr;  // the worker's, when it follows editors
  HANDLE thread_ = nullptr;
};
