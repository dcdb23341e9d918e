// The check-in monitor's start and stop: its worker, its message-only window on the
// starting thread, and the server-count watch the drive's version decides.
#include <gtest/gtest.h>

#include "addin/checkin_monitor.h"
#include "vnclient/registration.h"

#include <atomic>
#include <memory>

namespace {

HWND FindHelperWindow() { return FindWindowExW(HWND_MESSAGE, nullptr, u"Message", kBackgroundWindowName); }

void SetDriveVersion(const DWORD* version) {
  if (version == nullptr) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDriveInstallerKey);
    return;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriveInstallerKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, kDriveProductVersionValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(version), sizeof(DWORD));
  RegCloseKey(key);
}

// The monitor's own worker subscribes to the desktop client's notification object.
class CheckinMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(CheckinMonitorTest, StartRunsTheWorkerAndTheWindowAndStopEndsBoth) {
  CheckinMonitor monitor(nullptr);
  EXPECT_EQ(monitor.Status(), kMonitorStopped);
  EXPECT_EQ(monitor.Window(), nullptr);
  EXPECT_EQ(monitor.CreatingThreadId(), GetCurrentThreadId());

  ASSERT_EQ(monitor.Start(), S_OK);
  EXPECT_EQ(monitor.Status(), kMonitorRunning);
  ASSERT_NE(monitor.Window(), nullptr);
  EXPECT_EQ(FindHelperWindow(), monitor.Window());
  EXPECT_EQ(GetWindowThreadProcessId(monitor.Window(), nullptr), GetCurrentThreadId())
      << "the window lives on the thread that started the monitor";
  EXPECT_EQ(GetPropW(monitor.Window(), kBackgroundWindowProperty), &monitor.Dispatcher());

  monitor.Stop();
  EXPECT_EQ(monitor.Status(), kMonitorStopped) << "the worker saw the stop event";
  EXPECT_EQ(monitor.Window(), nullptr);
  EXPECT_EQ(FindHelperWindow(), nullptr);
  monitor.Stop();  // a second stop finds nothing to do
}

TEST_F(CheckinMonitorTest, TheServerCountWatchRunsForOldDrivesOnly) {
  const DWORD oldDrive = kLastCountingDriveVersion;
  const DWORD newDrive = kLastCountingDriveVersion + 1;
  struct Case {
    const DWORD* version;
    LONG watch;
  };
  const Case cases[] = {{nullptr, 0}, {&oldDrive, 0}, {&newDrive, -1}};
  for (const Case& c : cases) {
    SetDriveVersion(c.version);
    CheckinMonitor monitor(nullptr);
    ASSERT_EQ(monitor.Start(), S_OK);
    EXPECT_EQ(monitor.ServerCountWatch(), c.watch);
    monitor.Stop();
  }
  SetDriveVersion(nullptr);
}

}  // namespace

// --- the worker's lifetime against the monitor's ---

namespace {

constexpr DWORD kGateWaitMs = 30000;  // a test that fails midway still lets its worker go
constexpr UINT kWorkerEndedMessage = WM_APP + 7;

// A worker that waits at a gate the test opens, in Begin or in Subscribe (after it said it started), and that can
// send a message to a window of the test's thread as it ends.
class GatedWorker final : public CheckinWorker {
 public:
  enum class Gate { kNone, kBegin, kSubscribe };
  explicit GatedWorker(Gate where) : where_(where) {}
  ~GatedWorker() override { CloseHandle(gate_); }
  void Open() { SetEvent(gate_); }
  HWND notify = nullptr;

 protected:
  HRESULT Begin() override {
    if (where_ == Gate::kBegin) WaitForSingleObject(gate_, kGateWaitMs);
    return S_OK;
  }
  void Subscribe() override {
    if (where_ == Gate::kSubscribe) WaitForSingleObject(gate_, kGateWaitMs);
  }
  void End() override {
    if (notify != nullptr) SendMessageW(notify, kWorkerEndedMessage, 0, 0);
  }

 private:
  Gate where_;
  HANDLE gate_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

bool Signalled(HANDLE event, DWORD waitMs = 0) { return WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0; }

TEST(CheckinMonitorWorker, WorkerThatOutlivesTheStopKeepsItsOwnEventsAndEndsOnThem) {
  auto worker = std::make_shared<GatedWorker>(GatedWorker::Gate::kSubscribe);
  {
    CheckinMonitor monitor(nullptr, worker);
    ASSERT_EQ(S_OK, monitor.Start());
    ASSERT_TRUE(Signalled(worker->Started()));
    // The worker is held before its loop: the stop gives up after its bound.
    const ULONGLONG before = GetTickCount64();
    monitor.Stop(300);
    EXPECT_LT(GetTickCount64() - before, 5000u) << "the stop is bounded";
    EXPECT_FALSE(monitor.HoldsThread());
    EXPECT_FALSE(Signalled(worker->Exited()));
  }
  // The monitor is gone; the worker goes on with its own events and sees the stop it was given.
  worker->Open();
  EXPECT_TRUE(Signalled(worker->Exited(), kGateWaitMs));
  EXPECT_EQ(kMonitorStopped, worker->status.load());
}

TEST(CheckinMonitorWorker, WorkerThatNeverSaidItStartedKeepsItsEventsAndIsStoppedLater) {
  auto worker = std::make_shared<GatedWorker>(GatedWorker::Gate::kBegin);
  CheckinMonitor monitor(nullptr, worker);
  EXPECT_EQ(1, monitor.Start(200));
  EXPECT_EQ(kMonitorNotStarted, monitor.Status());
  EXPECT_EQ(nullptr, monitor.Window());
  worker->Open();
  EXPECT_TRUE(Signalled(worker->Started(), kGateWaitMs)) << "its events are still its own";
  monitor.Stop();
  EXPECT_TRUE(Signalled(worker->Exited()));
  EXPECT_EQ(kMonitorStopped, worker->status.load());
}

std::atomic<int> g_endedMessages{0};

LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWorkerEndedMessage) {
    ++g_endedMessages;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(CheckinMonitorWorker, StopLetsAWorkerSendingToOutlooksThreadThrough) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = CountingWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = u"VnTestWorkerEnded";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, window);
  g_endedMessages = 0;
  auto worker = std::make_shared<GatedWorker>(GatedWorker::Gate::kNone);
  worker->notify = window;
  CheckinMonitor monitor(nullptr, worker);
  ASSERT_EQ(S_OK, monitor.Start());
  monitor.Stop();
  EXPECT_TRUE(Signalled(worker->Exited())) << "the worker's send was answered while Stop waited";
  EXPECT_EQ(1, g_endedMessages.load());
  DestroyWindow(window);
}

TEST(CheckinMonitorWorker, FetchFailureIsTakenOnceAndOtherStatusesAreLeft) {
  const LONG statuses[] = {kMonitorFetchFailed, kMonitorRunning, kMonitorNoNotifications, kMonitorNotStarted};
  for (LONG status : statuses) {
    auto worker = std::make_shared<GatedWorker>(GatedWorker::Gate::kNone);
    CheckinMonitor monitor(nullptr, worker);
    worker->status = status;
    const bool failed = status == kMonitorFetchFailed;
    EXPECT_EQ(failed, monitor.TakeFetchFailure()) << status;
    EXPECT_EQ(failed ? kMonitorStopped : status, monitor.Status());
    EXPECT_FALSE(monitor.TakeFetchFailure());
  }
}

}  // namespace
