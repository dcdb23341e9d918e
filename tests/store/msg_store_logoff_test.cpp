// The store's logoff and the upload queue: Logoff waits for the store's uploads on the
// caller's thread, delivering that thread's messages, and gives up at its limit; StoreLogoff
// gives up the store's cancelled uploads.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/clock.h"
#include "platform/win32/kernel/threads.h"
#include "state/lib_control_data.h"
#include "tests/store/msg_store_fixture.h"
#include "tests/upload/queued_items.h"
#include "upload/messages_in_queue.h"

namespace vntest {
namespace {

constexpr ULONGLONG kClockStart = 1000000;
constexpr UINT kQueueEventMessage = WM_USER + 33;
constexpr WCHAR kQueueWindowClass[] = u"VnTestQueueEvents";

// What the window of the logoff's thread does with kQueueEventMessage, and what it saw.
enum class QueueEvent { kStopQueue, kCancelUploads };
struct QueueEventLog {
  QueueEvent action = QueueEvent::kStopQueue;
  std::atomic<int> deliveries{0};
  std::atomic<DWORD> thread{0};
};
QueueEventLog& EventLog() {
  static QueueEventLog log;
  return log;
}

LRESULT CALLBACK QueueEventProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kQueueEventMessage) return DefWindowProcW(window, message, wParam, lParam);
  QueueEventLog& log = EventLog();
  log.thread = GetCurrentThreadId();
  ++log.deliveries;
  if (log.action == QueueEvent::kStopQueue) {
    // The process shuts the queue down meanwhile (as at process detach).
    GetUploadQueue().Stop(0, nullptr);
  } else {
    SetCheckinControlBits(kCheckinUploadCancelled);
  }
  return 0;
}

class MsgStoreLogoffTest : public LoggedOnStoreTest {
 protected:
  void TearDown() override {
    queue().Stop(0, nullptr);
    LoggedOnStoreTest::TearDown();
  }
  static MessagesInQueue& queue() { return GetUploadQueue(); }
  // A queued create of a new server item for the store. The queue of this program is never
  // started, so its uploads never end on their own.
  static std::unique_ptr<MessageInActiveQueue> Upload(const MAPICacheStore* store, int operation = kQueuedCreate) {
    return NewQueuedUpload(operation, store);
  }
  void QueueUploadsOfStore(int count) {
    EXPECT_EQ(queue().GetStartCount(), 0);
    for (int i = 0; i < count; ++i) ASSERT_EQ(queue().Add(Upload(logged_.Object())), S_OK);
  }
};

TEST_F(MsgStoreLogoffTest, LogoffGivesUpOnUploadsThatNeverEnd) {
  QueueUploadsOfStore(2);
  vnp::testing::ScopedTickClock clock(kClockStart, vnp::testing::TickClockMode::kAdvancedBySleepers);
  ULONG flags = LOGOFF_ORDERLY;
  ASSERT_EQ(logged_.store->StoreLogoff(&flags), S_OK);
  // Nothing was cancelled: StoreLogoff leaves the uploads queued.
  EXPECT_EQ(queue().PendingCount(), 2u);
  EXPECT_EQ(logged_.logon->Logoff(&flags), S_OK);
  // The wait ran to its limit in test time, then the queue was stopped.
  const ULONGLONG waited = GetTickCount64() - kClockStart;
  EXPECT_GE(waited, ULONGLONG{kUploadWaitLimitMs});
  EXPECT_LT(waited, ULONGLONG{kUploadWaitLimitMs} + kUploadWaitStepMs);
  EXPECT_EQ(queue().PendingCount(), 0u);
  EXPECT_TRUE(queue().IsIdle());
}

TEST_F(MsgStoreLogoffTest, LogoffDeliversMessagesAndEndsWhenTheUploadsEnd) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &QueueEventProcedure;
  windowClass.lpszClassName = kQueueWindowClass;
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, kQueueWindowClass, u"queue", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Each case logs the store on afresh.
  LogOff(logged_);

  for (const QueueEvent action : {QueueEvent::kStopQueue, QueueEvent::kCancelUploads}) {
    SCOPED_TRACE(static_cast<int>(action));
    Logged logged;
    Logon(logged);
    ASSERT_EQ(logged.result, S_OK);
    ASSERT_EQ(queue().Add(Upload(logged.Object(), kQueuedUpdate)), S_OK);
    QueueEventLog& log = EventLog();
    log.action = action;
    log.deliveries = 0;
    log.thread = 0;

    vnp::testing::ScopedTickClock clock(kClockStart);
    // Once the logoff sleeps, a message is posted to its thread and one step passes; the
    // message's handler ends the uploads. Should the wait go on regardless, the clock is
    // moved past its limit so that the test cannot hang.
    std::atomic<bool> loggedOff{false};
    std::thread driver([window, &loggedOff] {
      if (!vnp::testing::WaitForTestTimeSleepers(1, 10000)) return;
      PostMessageW(window, kQueueEventMessage, 0, 0);
      vnp::testing::AdvanceTickClock(kUploadWaitStepMs);
      for (int polls = 0; !loggedOff; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (polls >= 500) vnp::testing::AdvanceTickClock(kUploadWaitLimitMs);
      }
    });
    ULONG flags = LOGOFF_ORDERLY;
    EXPECT_EQ(logged.logon->Logoff(&flags), S_OK);
    const ULONGLONG waited = GetTickCount64() - kClockStart;
    loggedOff = true;
    driver.join();

    EXPECT_EQ(log.deliveries, 1);
    EXPECT_EQ(log.thread, GetCurrentThreadId());
    EXPECT_EQ(waited, ULONGLONG{kUploadWaitStepMs});
    EXPECT_EQ(queue().PendingCount(), 0u);
    // The stop clears the upload state, the cancel among it.
    EXPECT_EQ(GlobalOptions.CheckinControl.load() & kCheckinUploadCancelled, 0u);
    flags = LOGOFF_ORDERLY;
    logged.store->StoreLogoff(&flags);
    logged.Reset();
  }
  DestroyWindow(window);
}

TEST_F(MsgStoreLogoffTest, StoreLogoffGivesUpOnlyItsOwnCancelledUploads) {
  QueueUploadsOfStore(2);
  ASSERT_EQ(queue().Add(Upload(nullptr)), S_OK);
  // Without a cancel the uploads stay.
  EXPECT_EQ(queue().RecoverCancelledItems(logged_.Object()), 0u);
  EXPECT_EQ(queue().PendingCount(), 3u);

  SetCheckinControlBits(kCheckinUploadCancelled);
  ULONG flags = LOGOFF_ORDERLY;
  ASSERT_EQ(logged_.store->StoreLogoff(&flags), S_OK);
  EXPECT_EQ(flags, ULONG{LOGOFF_COMPLETE});
  EXPECT_EQ(queue().PendingCount(), 1u);
  EXPECT_FALSE(queue().IsIdle());
  // Null recovers every store's.
  EXPECT_EQ(queue().RecoverCancelledItems(nullptr), 1u);
  EXPECT_TRUE(queue().IsIdle());
  ClearCheckinControlBits(kCheckinUploadCancelled);
}

}  // namespace
}  // namespace vntest
