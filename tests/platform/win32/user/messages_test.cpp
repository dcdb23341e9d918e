/*
 * Covers sending, posting, timers and waits, between threads of this program and towards a foreign
 * window supplied by the test library. PumpingThread owns a window whose messages run on another
 * thread, and AnswerWithThreadId returns the id of the thread it runs on, so a test can see where
 * a send was handled. Message queues belong to threads: posted messages and timers are seen here
 * only when the test itself reads its queue. The timer procedures take no user pointer and report
 * through a global log, which has to be set before the first dispatch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/testing/foreign_window.h"
#include "platform/win32.h"

namespace {

// Numbers from WM_USER up are private to a window class, so DefWindowProcW attaches no meaning to
// them.
constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kAskBack = WM_USER + 2;

// A window on a thread of its own that pumps until told to quit, answering kAsk with the
// thread id it ran on.
class PumpingThread {
 public:
  explicit PumpingThread(WNDPROC procedure) {
    // Started in the constructor body because thread_ is declared first: an initializer would
    // start the lambda before ready_, window_ and threadId_ are set up, and their initial values
    // could then overwrite what it stored.
    thread_ = std::thread([this, procedure] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof(windowClass);
      windowClass.lpfnWndProc = procedure;
      // The object's address serves as a distinct instance handle, so several of these objects can
      // register the same class name with different procedures.
      windowClass.hInstance = reinterpret_cast<HINSTANCE>(this);
      windowClass.lpszClassName = u"VnPumpClass";
      RegisterClassExW(&windowClass);
      // Must run on this thread, since a window belongs to the thread that creates it and its
      // messages are handled there.
      window_ = CreateWindowExW(0, u"VnPumpClass", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                reinterpret_cast<HINSTANCE>(this), nullptr);
      threadId_ = GetCurrentThreadId();
      // Stored last: the atomic write publishes window_ and threadId_, which are plain fields, to
      // the constructor spinning on it.
      ready_ = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    while (!ready_) std::this_thread::yield();
  }
  ~PumpingThread() {
    // WM_QUIT makes GetMessageW return 0 and ends the loop. The join then keeps the object alive
    // until the lambda has stopped using it.
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  DWORD threadId() const { return threadId_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

LRESULT CALLBACK AnswerWithThreadId(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kAsk) return static_cast<LRESULT>(GetCurrentThreadId());
  // wParam carries the window to ask back. The added 1 tells this answer apart from a plain kAsk.
  if (message == kAskBack) {
    // Sends back to the asking thread's window while that thread waits for this answer.
    return SendMessageW(reinterpret_cast<HWND>(wParam), kAsk, 0, 0) + 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The new window belongs to the calling thread. A repeated registration fails without harm to the
// caller, because the class from the first call is still there to create from.
HWND MakeLocalWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = AnswerWithThreadId;
  windowClass.lpszClassName = u"VnLocalClass";
  RegisterClassExW(&windowClass);
  return CreateWindowExW(0, u"VnLocalClass", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

TEST(SendMessage, CrossThreadRunsOnTheOwnerAndWaitsForTheAnswer) {
  PumpingThread other(AnswerWithThreadId);
  LRESULT ranOn = SendMessageW(other.window(), kAsk, 0, 0);
  EXPECT_EQ(static_cast<DWORD>(ranOn), other.threadId());
  EXPECT_NE(static_cast<DWORD>(ranOn), GetCurrentThreadId());

  // While waiting, the sender processes what is sent to it: no deadlock.
  HWND mine = MakeLocalWindow();
  // If this thread's id were 100, the other thread would send kAsk to mine, get 100 from the
  // procedure running here, and answer 101.
  LRESULT answer = SendMessageW(other.window(), kAskBack, reinterpret_cast<WPARAM>(mine), 0);
  EXPECT_EQ(static_cast<DWORD>(answer), GetCurrentThreadId() + 1);
  DestroyWindow(mine);

  // Same thread: a direct call.
  HWND local = MakeLocalWindow();
  EXPECT_EQ(static_cast<DWORD>(SendMessageW(local, kAsk, 0, 0)), GetCurrentThreadId());
  DestroyWindow(local);
}

TEST(SendMessage, TimeoutReturnsFromAThreadThatNoLongerPumps) {
  vnp::testing::ForeignWindow program(u"VnHungProgram", u"hung");
  program.StopPumping();
  // A value that neither outcome produces, so the check for 0 proves that a timeout clears the
  // result.
  DWORD_PTR result = 99;
  EXPECT_EQ(SendMessageTimeoutW(program.Handle(), kAsk, 0, 0, SMTO_NORMAL, 100, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  program.Resume();
  EXPECT_EQ(SendMessageTimeoutW(program.Handle(), kAsk, 0, 0, SMTO_NORMAL, 5000, &result), 1);
  EXPECT_EQ(result, 1u);  // the foreign window answers 1

  // A window whose thread has ended is no window.
  HWND orphan = nullptr;
  // After the join the creating thread is over, so orphan holds a handle value whose window has
  // gone with it.
  std::thread([&] { orphan = MakeLocalWindow(); }).join();
  EXPECT_EQ(SendMessageTimeoutW(orphan, kAsk, 0, 0, SMTO_NORMAL, 100, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // 0 could also be a procedure's real answer; the last error is what marks it as a failure.
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(0x7777), kAsk, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The network-drive program's status notice: 24 zero bytes, caption, 0, text, 0, 8 zeros.
std::vector<BYTE> StatusNotice(std::u16string_view caption, std::u16string_view text) {
  std::vector<BYTE> bytes(24, 0);
  // Copies the UTF-16 units as raw bytes, then adds two zero bytes, which make one UTF-16
  // terminator.
  auto append = [&](std::u16string_view s) {
    const BYTE* raw = reinterpret_cast<const BYTE*>(s.data());
    bytes.insert(bytes.end(), raw, raw + s.size() * sizeof(char16_t));
    bytes.push_back(0);
    bytes.push_back(0);
  };
  append(caption);
  append(text);
  bytes.insert(bytes.end(), 8, 0);
  return bytes;
}

TEST(CopyData, ReachesTheOtherProgramByteForByte) {
  vnp::testing::ForeignWindow drive(u"VantorialDriveUI", u"");
  HWND found = FindWindowW(u"VantorialDriveUI", nullptr);
  ASSERT_EQ(found, drive.Handle());
  std::vector<BYTE> payload = StatusNotice(u"Vantorial Message Store", u"Logging in…");
  // 46 bytes of caption and 22 of text, plus 36 fixed ones: 24 leading zeros, two terminators of 2
  // and 8 trailing zeros. That makes 104.
  ASSERT_EQ(payload.size(), 2 * 23 + 2 * 11 + 36u);
  COPYDATASTRUCT record{3, static_cast<DWORD>(payload.size()), payload.data()};
  EXPECT_EQ(SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
  std::memset(payload.data(), 0xEE, payload.size());  // the sender frees or reuses it at once

  // Read after the overwrite, so a receiver that had kept the pointer instead of the bytes would
  // show 0xEE here.
  std::vector<vnp::testing::ReceivedMessage> received = drive.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, WM_COPYDATA);
  EXPECT_TRUE(received[0].sent);
  EXPECT_EQ(received[0].copyDataKind, 3u);
  EXPECT_EQ(received[0].copyData, StatusNotice(u"Vantorial Message Store", u"Logging in…"));

  // An empty block arrives as an empty block.
  COPYDATASTRUCT empty{7, 0, nullptr};
  EXPECT_EQ(SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 1);
  received = drive.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].copyDataKind, 7u);
  EXPECT_TRUE(received[1].copyData.empty());
}

TEST(CopyData, BadBlocksAreRefusedAndNeverDelivered) {
  vnp::testing::ForeignWindow drive(u"VantorialDriveUI", u"");
  BYTE byte = 0;
  COPYDATASTRUCT noData{3, 16, nullptr};
  // Claims far more than the single byte behind the pointer, so it has to be refused by its size
  // before anything is copied.
  COPYDATASTRUCT huge{3, 0x7FFFFFFF, &byte};
  struct Case {
    const char* what;
    LPARAM lParam;
  } cases[] = {{"null record", 0}, {"size without data", reinterpret_cast<LPARAM>(&noData)},
               {"oversized", reinterpret_cast<LPARAM>(&huge)}};
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageW(drive.Handle(), WM_COPYDATA, 0, c.lParam), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  COPYDATASTRUCT good{3, 1, &byte};
  // The record need only stay valid during a send. A posted message would be read after the call
  // had returned, so posting is refused even for a good block.
  EXPECT_FALSE(PostMessageW(drive.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&good)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
  EXPECT_TRUE(drive.Received().empty());
}

TEST(PostMessage, ThreadMessagesQuitAndRegisteredMessages) {
  PumpingThread other(AnswerWithThreadId);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

  EXPECT_TRUE(PostMessageW(nullptr, WM_APP, 5, 6));  // to this thread
  PostQuitMessage(3);
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));  // posted messages come before the quit
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // The quit is reported once; after it the queue is empty again.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  UINT first = RegisterWindowMessageW(u"VnSomeNotice");
  EXPECT_GE(first, 0xC000u);
  // Names compare without case, so both spellings share one number. Registered numbers start at
  // 0xC000, clear of the WM_USER and WM_APP ranges.
  EXPECT_EQ(RegisterWindowMessageW(u"vnsomenotice"), first);
  EXPECT_NE(RegisterWindowMessageW(u"VnOtherNotice"), first);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}

// Keeps the two delivery routes apart: windowTicks is filled by the window procedure, procTicks by
// the timer procedure.
struct TimerLog {
  std::vector<UINT_PTR> windowTicks;
  std::vector<UINT_PTR> procTicks;
};
TimerLog* g_timerLog = nullptr;

LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    g_timerLog->windowTicks.push_back(wParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK TimerCallback(HWND /*window*/, UINT message, UINT_PTR id, DWORD /*time*/) {
  if (message == WM_TIMER) g_timerLog->procTicks.push_back(id);
}

TEST(Timers, FireOnTheMessageLoopUntilKilled) {
  TimerLog log;
  g_timerLog = &log;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = TimerWindowProc;
  windowClass.lpszClassName = u"VnTimerClass";
  RegisterClassExW(&windowClass);
  // The add-in's shape: a message-only window with a timer procedure, and a plain window timer.
  HWND window = CreateWindowExW(0, u"VnTimerClass", nullptr, WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
  ASSERT_EQ(SetTimer(window, 1, 20, TimerCallback), 1u);
  ASSERT_EQ(SetTimer(window, 2, 30, nullptr), 2u);
  MSG msg;
  // Three ticks of 20 ms and two of 30 ms both fall due near 60 ms, so neither list is expected to
  // run past its goal, which the exact comparisons below depend on.
  while ((log.procTicks.size() < 3 || log.windowTicks.size() < 2) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(log.procTicks, (std::vector<UINT_PTR>{1, 1, 1}));
  EXPECT_EQ(log.windowTicks, (std::vector<UINT_PTR>{2, 2}));

  EXPECT_TRUE(KillTimer(window, 1));
  EXPECT_FALSE(KillTimer(window, 1));
  // Timer 2 now has to go from 2 ticks to 5, about 90 ms. That is over four periods of timer 1,
  // time enough for a tick to show if it were still running.
  size_t before = log.procTicks.size();
  while (log.windowTicks.size() < 5 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(log.procTicks.size(), before);

  // A WM_TIMER posted with a made-up procedure address is not called.
  PostMessageW(window, WM_TIMER, 9, reinterpret_cast<LPARAM>(&TimerCallback));
  // Timer 2 is still running, but posted messages are retrieved ahead of timers falling due, so
  // the message with id 9 comes out first.
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 9u);
  DispatchMessageW(&msg);
  EXPECT_EQ(log.procTicks.size(), before);

  DestroyWindow(window);  // its timers go with it
  EXPECT_FALSE(KillTimer(window, 2));
  // Cleared after the window is gone, because log ends with this test and a later tick would write
  // through a dangling pointer.
  g_timerLog = nullptr;
}

TEST(MsgWait, WakesForInputOrForAnObject) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);

  // Taken here because inside the lambda the same call would give the poster's own id.
  DWORD me = GetCurrentThreadId();
  std::thread poster([me] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostThreadMessageW(me, WM_APP, 0, 0);
  });
  // Waking for input returns WAIT_OBJECT_0 plus the number of handles, here 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  poster.join();
  MSG msg;
  // PM_NOREMOVE leaves WM_APP in the queue but marks it as seen, which is the state the next wait
  // needs.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // Input seen by PeekMessageW is no longer new: the wait now ends by the object.
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  setter.join();

  // A timer falling due is input too; no handles at all is allowed.
  ASSERT_NE(SetTimer(nullptr, 0, 15, nullptr), 0u);
  // With no handles the input result is WAIT_OBJECT_0 + 0, the same value that means the first
  // object when there is one.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x5550);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  CloseHandle(event);
}

}  // namespace
