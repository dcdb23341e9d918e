/*
 * Runs the worker's life on a thread of its own: COM set-up, the derived worker's steps in a fixed
 * order, then the exited event. The thread gets its share of the worker through a heap-allocated
 * shared_ptr, which passes to the thread only once it has been created.
 */
#include "addin/checkin_worker.h"

#include <new>

#include "platform/ole.h"

namespace {

DWORD WINAPI CheckinMonitorThreadProc(LPVOID parameter) {
  auto* held = static_cast<std::shared_ptr<CheckinWorker>*>(parameter);
  const std::shared_ptr<CheckinWorker> worker = std::move(*held);
  delete held;
  const HRESULT coInit = CoInitialize(nullptr);
  const HRESULT result = worker->Run();
  if (SUCCEEDED(coInit)) CoUninitialize();
  // Signalled last, once COM is closed; the local worker reference keeps the event handle open for
  // this call.
  SetEvent(worker->Exited());
  return static_cast<DWORD>(result);
}

void CloseAndClear(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

CheckinWorker::~CheckinWorker() {
  CloseAndClear(started_);
  CloseAndClear(exited_);
  CloseAndClear(stop_);
}

HRESULT CheckinWorker::MakeEvents() {
  // Events that already exist are kept, so a repeated call makes only those still missing.
  if (started_ == nullptr) started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (exited_ == nullptr) exited_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return started_ != nullptr && exited_ != nullptr && stop_ != nullptr ? S_OK : E_FAIL;
}

HRESULT CheckinWorker::Run() {
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  SetEvent(started_);
  Welcome();
  Subscribe();
  while (SUCCEEDED(hr)) {
    // The wait is both the pause between cycles and the stop check, so the first cycle starts 2 s
    // after subscribing and a stop request cuts the pause short.
    if (WaitForSingleObject(stop_, kMonitorCycleMs) == WAIT_OBJECT_0) {
      status = kMonitorStopped;
      break;
    }
    ++cycles;
    hr = Cycle();
  }
  End();
  return hr;
}

HANDLE StartCheckinWorkerThread(const std::shared_ptr<CheckinWorker>& worker) {
  auto* held = new (std::nothrow) std::shared_ptr<CheckinWorker>(worker);
  if (held == nullptr) return nullptr;
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, CheckinMonitorThreadProc, held, 0, &threadId);
  // Without a thread nobody else would free the holder.
  if (thread == nullptr) delete held;
  return thread;
}
