#include "addin/checkin_monitor.h"

#include "support/registry_keys.h"

namespace {

DWORD WINAPI CheckinMonitorThreadProc(LPVOID parameter) {
  auto* monitor = static_cast<CheckinMonitor*>(parameter);
  const HRESULT coInit = CoInitialize(nullptr);
  const HRESULT result = monitor->Run();
  if (SUCCEEDED(coInit)) CoUninitialize();
  return static_cast<DWORD>(result);
}

void CloseAndClear(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

CheckinMonitor::CheckinMonitor(CCommandExtension* owner) : owner_(owner), creatingThread_(GetCurrentThreadId()) {}

CheckinMonitor::~CheckinMonitor() { Stop(); }

void CheckinMonitor::CloseEvents() {
  CloseAndClear(started_);
  CloseAndClear(exited_);
  CloseAndClear(stop_);
}

HRESULT CheckinMonitor::Start() {
  RegistryKey installer(HKEY_LOCAL_MACHINE, kDriveInstallerKey);
  const DWORD driveVersion = installer.QueryDword(kDriveProductVersionValue, 0);
  serverCount_ = driveVersion <= kLastCountingDriveVersion ? 0 : -1;

  started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  exited_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr || started_ == nullptr || exited_ == nullptr) {
    CloseEvents();
    return E_FAIL;
  }
  DWORD threadId = 0;
  thread_ = CreateThread(nullptr, 0, CheckinMonitorThreadProc, this, 0, &threadId);
  if (thread_ == nullptr) {
    CloseEvents();
    return E_UNEXPECTED;
  }
  SetThreadPriority(thread_, THREAD_PRIORITY_IDLE);

  const HANDLE either[] = {started_, exited_};
  if (WaitForMultipleObjects(2, either, FALSE, kMonitorStartWaitMs) != WAIT_OBJECT_0) {
    // The worker ended first or never said it runs. Its events stay until Stop: a worker
    // that is still on its way would otherwise signal a closed handle.
    status_ = kMonitorNotStarted;
    return 1;
  }
  dispatcher_.SetOwner(owner_);
  dispatcher_.Create();
  status_ = kMonitorRunning;
  return S_OK;
}

HRESULT CheckinMonitor::Run() {
  SetEvent(started_);
  for (;;) {
    if (WaitForSingleObject(stop_, kMonitorCycleMs) == WAIT_OBJECT_0) {
      status_ = kMonitorStopped;
      break;
    }
    // The cycle's steps (editor processes, server count, client notices) come with the
    // monitor's notices.
    ++cycles_;
  }
  SetEvent(exited_);
  return S_OK;
}

void CheckinMonitor::Stop() {
  dispatcher_.Destroy();
  if (thread_ == nullptr) {
    CloseEvents();
    return;
  }
  if (stop_ != nullptr) SetEvent(stop_);
  if (exited_ != nullptr) WaitForSingleObject(exited_, INFINITE);
  CloseEvents();
  DWORD exitCode = STILL_ACTIVE;
  while (GetExitCodeThread(thread_, &exitCode) && exitCode == STILL_ACTIVE) Sleep(kMonitorExitPollMs);
  CloseAndClear(thread_);
}
