// The upload progress window: the title wrapped for its first line, the time left from the
// running estimate, the title "(n/total)" and the bar of ten steps per item while the queue
// uploads, its Cancel (the check-in control word's bit first), and its place over Outlook's
// main window.
#include <string>

#include "platform/win32/user/windows.h"
#include "server/progress_ui.h"
#include "state/global_options.h"
#include "tests/upload/recovery_fixture.h"
#include "tests/upload/work_folder.h"
#include "upload/upload_progress.h"

namespace vntest {
namespace {

TEST(UploadProgressTexts, TitlesAreWrappedIntoTwoSegmentsOfFortyCharacters) {
  const std::u16string forty(40, u'x');
  struct Case {
    const char* what;
    std::u16string title;
    std::u16string shown;
  };
  const Case cases[] = {
      {"short, whole", std::u16string(30, u'a'), std::u16string(30, u'a')},
      {"long without blanks", std::u16string(100, u'x'), forty + u" " + forty + u" ..."},
      {"only blank far back: a blank added after the 40th",
       std::u16string(45, u'y') + u" " + std::u16string(4, u'z'),
       std::u16string(40, u'y') + u" " + std::u16string(5, u'y') + u" " + std::u16string(4, u'z')},
      {"blank in the last 12: broken there", std::u16string(35, u'a') + u" " + std::u16string(20, u'b'),
       std::u16string(35, u'a') + u" " + std::u16string(20, u'b')},
      {"blank too early: cut at 40", std::u16string(5, u'a') + u" " + std::u16string(90, u'c'),
       std::u16string(5, u'a') + u" " + std::u16string(34, u'c') + u" " + std::u16string(40, u'c') + u" ..."},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string title = c.title;
    EXPECT_EQ(WrapTitle(title), c.shown.size());
    EXPECT_EQ(title, c.shown);
  }
}

TEST(UploadProgressTexts, TimeLeftIsShownOnceFourItemsWereTimedUntilTheLast) {
  VnsupSetResourceModule(GetModuleHandleW(nullptr));
  // Two items left, 10 seconds each beside their bytes at a byte a second.
  auto statistics = [](ULONG timed, ULONG total, double bytesLeft) {
    UploadStatistics s;
    s.timed = timed;
    s.total = total;
    s.bytesDone = 1000;
    s.bytesQueued = 1000 + bytesLeft;
    s.rate = 1;
    s.overhead = 10;
    return s;
  };
  struct Case {
    const char* what;
    UploadStatistics statistics;
    std::u16string shown;
  };
  const Case cases[] = {
      {"87 seconds show 85", statistics(4, 6, 67), u"  85 seconds remaining."},
      {"90 seconds show 2 minutes", statistics(4, 6, 70), u"  2 minutes remaining."},
      {"three timed items: none", statistics(3, 6, 67), u""},
      {"the last item: none", statistics(5, 6, 67), u""},
      {"nothing left: none", statistics(4, 6, 0), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TimeLeftText(UploadSecondsLeft(c.statistics)), c.shown);
  }
}

TEST(UploadProgressTexts, TheEstimateIsTheLineThroughTheItemAndTheMean) {
  UploadStatistics s;
  TrackItemEnd(s, 1000, 2);
  EXPECT_EQ(s.rate, 0);  // one item fixes no line
  TrackItemEnd(s, 3000, 4);
  EXPECT_DOUBLE_EQ(s.rate, 1000);
  EXPECT_DOUBLE_EQ(s.overhead, 1);
  // An item that took no measurable time keeps the estimate.
  TrackItemEnd(s, 500, 0);
  EXPECT_DOUBLE_EQ(s.rate, 1000);
  EXPECT_EQ(s.timed, 3u);
}

class UploadProgressTest : public RecoveryTest {
 protected:
  void SetUp() override {
    RecoveryTest::SetUp();
    EnsureWorkFolder();
    GetUploadQueue().Stop(0, nullptr);
    vnclient::sim::ClearProgressLog();
    vnclient::sim::ScriptProgressCancel(-1);
  }
  void TearDown() override {
    GetUploadQueue().Stop(0, nullptr);
    vnclient::sim::ScriptProgressCancel(-1);
    ClearCheckinControlBits(kCheckinUploadCancelled);
    RecoveryTest::TearDown();
  }
  static std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& call : vnclient::sim::ProgressLog())
      if (call.rfind(prefix, 0) == 0) found.push_back(call.substr(prefix.size()));
    return found;
  }
};

TEST_F(UploadProgressTest, ThreeItemsShowTheirNumberAndTenStepsEachOfTheBar) {
  MessagesInQueue& queue = GetUploadQueue();
  queue.Start(FALSE);
  for (const char16_t* title : {u"Visitor badges", u"Parking rules", u"Canteen hours"})
    ASSERT_EQ(queue.Add(Queued(title, false)), S_OK);
  for (int step = 0; step < 4000 && queue.PendingCount() != 0; ++step) {
    queue.Pump();
    Sleep(1);
  }
  ASSERT_EQ(queue.PendingCount(), 0u);
  const std::string base = "Uploading Email/Documents To Vantorial";
  std::vector<std::string> numbered;
  for (const std::string& title : Calls("SetTitle "))
    if (title != base && (numbered.empty() || numbered.back() != title)) numbered.push_back(title);
  EXPECT_EQ(numbered, (std::vector<std::string>{base + " (1/3)", base + " (2/3)", base + " (3/3)"}));
  // Each item starts at its tenth of 30 steps and ends at the next (a range of 0 to 100).
  EXPECT_EQ(Calls("SetPosition "), (std::vector<std::string>{"0", "33", "66", "100"}));
  const auto first = Calls("SetLine1 ");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "Uploading 'Visitor badges'");
  EXPECT_EQ(Calls("SetLine2 ")[0], "to Collection-13, 'Policies.'");
  // The run is over: the window is closed and the counters start again.
  EXPECT_FALSE(queue.Progress().IsOpen());
  EXPECT_EQ(queue.Progress().Statistics().total, 0u);
}

TEST_F(UploadProgressTest, TheCheckinControlBitIsACancelBeforeTheWindowIsAsked) {
  UploadProgress progress;
  EXPECT_FALSE(progress.IsCancelled());  // no window, no bit
  SetCheckinControlBits(kCheckinUploadCancelled);
  EXPECT_TRUE(progress.IsCancelled());
  ClearCheckinControlBits(kCheckinUploadCancelled);
  ASSERT_EQ(progress.Open(), S_OK);
  EXPECT_EQ(progress.Open(), 1);
  vnclient::sim::ClearProgressLog();
  SetCheckinControlBits(kCheckinUploadCancelled);
  EXPECT_TRUE(progress.IsCancelled());
  EXPECT_TRUE(Calls("IsCancelled").empty());  // the bit answered; the window was not asked
  ClearCheckinControlBits(kCheckinUploadCancelled);
  EXPECT_FALSE(progress.IsCancelled());
  // Once the user pressed Cancel it stays pressed until the window closes.
  vnclient::sim::ScriptProgressCancel(0);
  EXPECT_TRUE(progress.IsCancelled());
  vnclient::sim::ScriptProgressCancel(-1);
  EXPECT_TRUE(progress.IsCancelled());
  progress.Close();
  EXPECT_FALSE(progress.IsCancelled());
}

TEST_F(UploadProgressTest, TheWindowIsCentredOnOutlooksMainWindow) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = kOutlookMainWindowClass;
  RegisterClassExW(&windowClass);
  HWND outlook = FindWindowW(kOutlookMainWindowClass, nullptr);
  HWND made = nullptr;
  if (!outlook) {
    made = CreateWindowExW(0, kOutlookMainWindowClass, u"Outlook", WS_OVERLAPPEDWINDOW, 200, 100, 1000, 700, nullptr,
                           nullptr, nullptr, nullptr);
    outlook = made;
  }
  ASSERT_NE(outlook, nullptr);
  RECT main{};
  ASSERT_TRUE(GetWindowRect(outlook, &main));
  UploadProgress progress;
  ASSERT_EQ(progress.Open(), S_OK);
  HWND shown = progress.WindowHandle();
  ASSERT_NE(shown, nullptr);
  RECT own{};
  ASSERT_TRUE(GetWindowRect(shown, &own));
  EXPECT_EQ(own.left - main.left, main.right - own.right);
  EXPECT_EQ(own.top - main.top, main.bottom - own.bottom);
  progress.Close();
  if (made) DestroyWindow(made);
}

}  // namespace
}  // namespace vntest
