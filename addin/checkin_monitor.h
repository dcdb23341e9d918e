// The check-in monitor: the add-in's background worker at idle priority and its hidden
// window on Outlook's thread. Made and started by the add-in object at start-up (Outlook 14
// or later, provider loaded), stopped and deleted at shutdown.
#pragma once

#include <atomic>

#include "addin/background_dispatch.h"
#include "platform/win32.h"

class CCommandExtension;

// Monitor status.
inline constexpr LONG kMonitorStopped = 0;
inline constexpr LONG kMonitorRunning = 1;
inline constexpr LONG kMonitorNoNotifications = -30;
inline constexpr LONG kMonitorFetchFailed = -201;
inline constexpr LONG kMonitorNotStarted = -202;

// How long Start waits for the worker to say it runs.
inline constexpr DWORD kMonitorStartWaitMs = 120000;
// One cycle of the worker.
inline constexpr DWORD kMonitorCycleMs = 2000;
// How often Stop looks at the worker's exit code once it said it ended.
inline constexpr DWORD kMonitorExitPollMs = 10;
// The drive installation up to this version reports its server count for the watch.
inline constexpr DWORD kLastCountingDriveVersion = 0x10501;
inline constexpr const WCHAR* kDriveInstallerKey = u"SOFTWARE\\Halvik\\VantorialDrive\\Installer";
inline constexpr const WCHAR* kDriveProductVersionValue = u"ProductVersion";

class CheckinMonitor {
 public:
  explicit CheckinMonitor(CCommandExtension* owner);
  ~CheckinMonitor();
  CheckinMonitor(const CheckinMonitor&) = delete;
  CheckinMonitor& operator=(const CheckinMonitor&) = delete;

  // On Outlook's thread: 0 when running; E_FAIL when the stop event cannot be made;
  // E_UNEXPECTED when the worker cannot be made; 1 (status -202) when the worker neither
  // said it started nor ended within 120 s, or ended first.
  HRESULT Start();
  // On Outlook's thread: destroys the window, signals the stop event, waits for the worker
  // to end and closes the handles. Nothing when not started.
  void Stop();

  LONG Status() const { return status_.load(); }
  LONG ServerCountWatch() const { return serverCount_; }
  HWND Window() const { return dispatcher_.Window(); }
  MyBackgroundOlkUiRefresh& Dispatcher() { return dispatcher_; }
  DWORD CreatingThreadId() const { return creatingThread_; }
  // Cycles the worker has run (for the tests of its loop).
  LONG Cycles() const { return cycles_.load(); }

  // The worker's body: the loop until the stop event; its result.
  HRESULT Run();

 private:
  void CloseEvents();

  LONG serverCount_ = -1;
  std::atomic<LONG> status_{kMonitorStopped};
  MyBackgroundOlkUiRefresh dispatcher_;
  CCommandExtension* owner_;
  DWORD creatingThread_;
  HANDLE thread_ = nullptr;
  HANDLE started_ = nullptr;
  HANDLE exited_ = nullptr;
  HANDLE stop_ = nullptr;
  std::atomic<LONG> cycles_{0};
};
