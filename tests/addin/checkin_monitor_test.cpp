// The check-in monitor's start and stop: its worker, its message-only window on the
// starting thread, and the server-count watch the drive's version decides.
#include <gtest/gtest.h>

#include "addin/checkin_monitor.h"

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

TEST(CheckinMonitor, StartRunsTheWorkerAndTheWindowAndStopEndsBoth) {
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

TEST(CheckinMonitor, TheServerCountWatchRunsForOldDrivesOnly) {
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
