// The progress window wrapper over the client's progress window: what it tells the window,
// its waiting and disabled states, its steps and its centring.
#include <algorithm>
#include <string>
#include <vector>

#include "server/progress_ui.h"
#include "server_link_fixture.h"

namespace vntest {
namespace {

class ProgressWindows : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    vnclient::sim::ClearProgressLog();
    vnclient::sim::ScriptProgressCancel(-1);
  }
  static std::vector<std::string> Log() { return vnclient::sim::ProgressLog(); }
  static size_t Count(const std::string& call) {
    const auto log = Log();
    return static_cast<size_t>(std::count(log.begin(), log.end(), call));
  }
};

TEST_F(ProgressWindows, FolderLoadStartsWaitingThenStepsInPercent) {
  VNClientProgressUI progress;
  EXPECT_TRUE(std::u16string(progress.GetName()) == u"Progress");
  ASSERT_EQ(progress.StartFormatted(1, 0, 50, 100, u"Opening '%s'", u"Reports"), S_OK);
  EXPECT_TRUE(progress.IsShown());
  EXPECT_NE(progress.GetProgressWindowHandle(), nullptr);
  const std::vector<std::string> started = Log();
  const std::vector<std::string> expected{"SetOption -1", "SetOwnerWindow", "StartWaiting", "GetWindow",
                                          "SetTitle Opening 'Reports'", "SetFurtherSetting 0", "SetScale 100 100",
                                          "SetRangeStart 0", "SetRangeEnd 50", "SetPosition 0"};
  ASSERT_GE(started.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), started.begin()));
  EXPECT_EQ(progress.StartFormatted(1, 0, 50, 100, u"again"), S_OK);  // closes the first window, shows anew
  EXPECT_EQ(Count("Close"), 1u);

  // The first step switches to the running form; 40 of 100 is position 20 of 0-50.
  vnclient::sim::ClearProgressLog();
  EXPECT_EQ(progress.Step(40, 100), S_OK);
  EXPECT_EQ(Log(), (std::vector<std::string>{"StartRunning", "SetPosition 20"}));
  // The same position again does not touch the window (ranges are read, nothing is set).
  vnclient::sim::ClearProgressLog();
  EXPECT_EQ(progress.Step(41, 100), S_OK);
  EXPECT_EQ(Count("SetPosition 20"), 0u);
  EXPECT_EQ(Count("StartRunning"), 0u);
  // "of" 0 puts the bar at the end.
  EXPECT_EQ(progress.Step(3, 0), S_FALSE);
  EXPECT_EQ(Count("SetPosition 50"), 1u);

  // The second half of the load: the new range, title and position.
  vnclient::sim::ClearProgressLog();
  EXPECT_EQ(progress.RestartFormatted(50, 100, 100, u"Reading %d items", 7), S_OK);
  EXPECT_EQ(Log(), (std::vector<std::string>{"SetTitle Reading 7 items", "SetScale 100 100", "SetRangeStart 50",
                                             "SetRangeEnd 100", "SetPosition 50"}));
  EXPECT_EQ(progress.Close(), S_OK);
  EXPECT_EQ(progress.Close(), S_FALSE);
  EXPECT_EQ(progress.Step(1, 2), S_FALSE);
}

TEST_F(ProgressWindows, ShortRangesShowNothing) {
  VNClientProgressUI progress;
  EXPECT_EQ(progress.StartFormatted(1, 0, 19, 100, u"too short"), S_FALSE);
  EXPECT_FALSE(progress.IsShown());
  EXPECT_TRUE(progress.IsWaitingOrDisabled());
  EXPECT_EQ(progress.Step(5, 10), S_FALSE);
  EXPECT_EQ(progress.RestartFormatted(0, 10, 100, u"still short"), S_FALSE);
  EXPECT_TRUE(Log().empty());
  // A range of 20 or more on restart enables it and starts the window.
  EXPECT_EQ(progress.RestartFormatted(0, 20, 100, u"long enough"), S_OK);
  EXPECT_TRUE(progress.IsShown());
}

TEST_F(ProgressWindows, UploadCountsItemsInTheSecondKind) {
  VNClientProgressUI upload(u"UploadProgress");
  upload.SetSecondKind(true);
  upload.SetPercentSteps(false);
  upload.SetStartWaiting(false);
  EXPECT_EQ(upload.GetProgressClsid(), CLSID_ProgressWindow2);
  ASSERT_EQ(upload.StartUploadProgress(), S_OK);
  EXPECT_EQ(Count("SetTitle Uploading Email/Documents To Vantorial"), 1u);
  EXPECT_EQ(Count("StartRunning"), 1u);
  EXPECT_EQ(Count("ExtraOperation"), 1u);
  EXPECT_EQ(Count("SetScale 100 100"), 1u);  // percent off: the total (100) is the scale
  // Items: 3 of 4 ("of" -1 means the range itself is the count).
  EXPECT_EQ(upload.Step(3, 4), S_OK);
  EXPECT_EQ(Count("SetPosition 75"), 1u);
  EXPECT_EQ(upload.Step(30, -1), S_OK);
  EXPECT_EQ(Count("SetPosition 30"), 1u);
  EXPECT_EQ(upload.Start(u"again", 0, 100, 100, 0), S_FALSE);  // already shown
  SimpleTaskProgressUI plain;
  EXPECT_EQ(plain.GetProgressClsid(), CLSID_ProgressWindow);
}

TEST_F(ProgressWindows, ScriptedCancelReachesTheWindowTheWrapperShows) {
  vnclient::sim::ScriptProgressCancel(3);
  VNClientProgressUI progress;
  ASSERT_EQ(progress.StartFormatted(0, 0, 100, 100, u"Loading"), S_OK);
  // The user pressed Cancel: the window answers so (the loader asks it), the wrapper goes on
  // stepping and closes the window as usual.
  IProgressWindow* window = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ProgressWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressWindow,
                             reinterpret_cast<void**>(&window)),
            S_OK);
  VARIANT_BOOL cancelled = VARIANT_FALSE;
  window->IsCancelled(&cancelled);
  EXPECT_EQ(cancelled, VARIANT_TRUE);
  window->Release();
  EXPECT_EQ(progress.Step(50, 100), S_OK);
  EXPECT_EQ(progress.Close(), S_OK);
}

TEST_F(ProgressWindows, CentredOnOutlookOrOnTheScreen) {
  VNClientProgressUI progress;
  ASSERT_EQ(progress.StartFormatted(0, 0, 100, 100, u"Centred"), S_OK);
  HWND window = progress.GetProgressWindowHandle();
  ASSERT_NE(window, nullptr);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXFULLSCREEN) - width) / 2);
  EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYFULLSCREEN) - height) / 2);

  // With Outlook's main window open, on its centre.
  WNDCLASSEXW outlookClass{};
  outlookClass.cbSize = sizeof outlookClass;
  outlookClass.lpfnWndProc = DefWindowProcW;
  outlookClass.lpszClassName = kOutlookMainWindowClass;
  RegisterClassExW(&outlookClass);
  HWND outlook = CreateWindowExW(0, kOutlookMainWindowClass, u"Inbox", WS_OVERLAPPED, 100, 50, 801, 601, nullptr,
                                 nullptr, nullptr, nullptr);
  ASSERT_NE(outlook, nullptr);
  progress.CenterOnOutlookWindow();
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.left, 100 + (801 - width) / 2);
  EXPECT_EQ(rect.top, 50 + (601 - height) / 2);
  EXPECT_EQ(rect.right - rect.left, width);  // moved, not sized
  DestroyWindow(outlook);
}

}  // namespace
}  // namespace vntest
