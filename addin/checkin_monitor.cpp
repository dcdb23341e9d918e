#include "addin/checkin_monitor.h"

#include <new>
#include <utility>

#include "addin/checkin_notices.h"
#include "addin/command_extension.h"
#include "addin/service_sync.h"
#include "addin/welcome_message.h"
#include "support/registry_keys.h"

namespace {

// Waits for handle up to waitMs, dispatching the calling thread's messages meanwhile (a
// worker may be sending to a window of this thread): whether it was signalled.
bool WaitPumping(HANDLE handle, DWORD waitMs) {
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) return true;
    if (woken != WAIT_OBJECT_0 + 1) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// The passes over the add-in's own MAPI session; the worker drops them when the monitor
// detaches it, so that they never outlive the add-in object.
class SessionPasses final : public ServiceSyncPasses {
 public:
  explicit SessionPasses(CCommandExtension* owner) : owner_(owner) {}
  HRESULT Remove() override { return VnMsgStoresRemove(owner_->Session()).Run(); }
  HRESULT Add() override { return VnMsgStoresAdd(owner_->Session()).Run(); }
  HRESULT DeliverWelcome() override { return DeliverWelcomeMessage(owner_->Session().Session()); }

 private:
  CCommandExtension* owner_;
};

std::shared_ptr<CheckinWorker> NewWorker(CCommandExtension* owner, MyBackgroundOlkUiRefresh* dispatcher) {
  ServiceSyncPasses* passes = nullptr;
  if (owner != nullptr) {
    passes = new (std::nothrow) SessionPasses(owner);
    if (passes == nullptr) return nullptr;
  }
  CheckinWorker* worker = new (std::nothrow) NoticeWorker(dispatcher, passes);
  if (worker == nullptr) {
    delete passes;
    return nullptr;
  }
  try {
    return std::shared_ptr<CheckinWorker>(worker);
  } catch (...) {  // the holder could not be made; the worker was deleted
    return nullptr;
  }
}

}  // namespace

CheckinMonitor::CheckinMonitor(CCommandExtension* owner)
    : owner_(owner), creatingThread_(GetCurrentThreadId()), worker_(NewWorker(owner, &dispatcher_)) {
  if (worker_ != nullptr) editors_ = &static_cast<NoticeWorker*>(worker_.get())->Editors();
}

void CheckinMonitor::AddEditorProcess(std::unique_ptr<MonitoredEditorProcess> editor) {
  if (editors_ != nullptr) editors_->Add(std::move(editor));
}

CheckinMonitor::CheckinMonitor(CCommandExtension* owner, std::shared_ptr<CheckinWorker> worker)
    : owner_(owner), creatingThread_(GetCurrentThreadId()), worker_(std::move(worker)) {}

CheckinMonitor::~CheckinMonitor() { Stop(); }

HRESULT CheckinMonitor::Start(DWORD startWaitMs) {
  if (worker_ == nullptr) return E_FAIL;
  RegistryKey installer(HKEY_LOCAL_MACHINE, kDriveInstallerKey);
  const DWORD driveVersion = installer.QueryDword(kDriveProductVersionValue, 0);
  worker_->serverCount = driveVersion <= kLastCountingDriveVersion ? 0 : -1;

  if (FAILED(worker_->MakeEvents())) return E_FAIL;
  thread_ = StartCheckinWorkerThread(worker_);
  if (thread_ == nullptr) return E_UNEXPECTED;
  SetThreadPriority(thread_, THREAD_PRIORITY_IDLE);

  const HANDLE either[] = {worker_->Started(), worker_->Exited()};
  if (WaitForMultipleObjects(2, either, FALSE, startWaitMs) != WAIT_OBJECT_0) {
    // The worker ended first or never said it runs; it keeps its events for as long as it runs.
    worker_->status = kMonitorNotStarted;
    return 1;
  }
  dispatcher_.SetOwner(owner_);
  dispatcher_.Create();
  worker_->status = kMonitorRunning;
  return S_OK;
}

bool CheckinMonitor::TakeFetchFailure() {
  if (worker_ == nullptr) return false;
  LONG expected = kMonitorFetchFailed;
  return worker_->status.compare_exchange_strong(expected, kMonitorStopped);
}

void CheckinMonitor::Stop(DWORD waitMs) {
  dispatcher_.Destroy();
  if (worker_ != nullptr) worker_->Detach();
  if (thread_ == nullptr) return;
  SetEvent(worker_->StopEvent());
  if (WaitPumping(worker_->Exited(), waitMs)) {
    // The exited event comes just before the thread's end.
    DWORD exitCode = STILL_ACTIVE;
    for (DWORD waited = 0; waited < waitMs && GetExitCodeThread(thread_, &exitCode) && exitCode == STILL_ACTIVE;
         waited += kMonitorExitPollMs) {
      Sleep(kMonitorExitPollMs);
    }
  }
  CloseHandle(thread_);
  thread_ = nullptr;
}
