// The process-wide state the exports and workers share: the check-in control word as the
// add-in sets it, the -300 latch, the Outlook Application slot of one thread and the upload
// queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/testing/clock.h"
#include "provider/exported_functions.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "support/support_core.h"
#include "tests/store/test_objects.h"
#include "tests/upload/queued_items.h"
#include "upload/messages_in_queue.h"

namespace {

using FakeApplication = vntest::CountedDispatch;

class ProcessStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    GetSupportCore().ResetSettings();
    ResetGlobalOptions();
  }
  void TearDown() override {
    GetUploadQueue().Stop(0, nullptr);
    StopProcessState();
    DeleteFolderRecords();
    ResetGlobalOptions();
    vnhost::UseDataFolder(nullptr);
  }
};

TEST_F(ProcessStateTest, CheckinParamsTakeTheFirstMatchingForm) {
  MessagesInQueue& queue = GetUploadQueue();
  const LONG starts = queue.GetStartCount();
  FakeApplication application;

  // 8: the queue starts attached, the Application is registered, the word is replaced.
  EXPECT_EQ(vncms::SetCheckinControlParams(0x8, 5, &application), 0);
  EXPECT_EQ(queue.GetStartCount(), starts + 1);
  EXPECT_TRUE(queue.IsAttached());
  ULONG word = 0;
  EXPECT_EQ(vncms::GetCheckinControlFlags(&word), 0);
  EXPECT_EQ(word, 0x8u);
  EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 5);
  IDispatch* registered = nullptr;
  ASSERT_EQ(GetRegisteredApplication(&registered), S_OK);
  EXPECT_EQ(registered, &application);
  registered->Release();

  // 0x88 is the 0x8 form only: nothing is withdrawn.
  EXPECT_EQ(vncms::SetCheckinControlParams(0x88, 0, nullptr), 0);
  EXPECT_EQ(queue.GetStartCount(), starts + 2);
  ASSERT_EQ(GetRegisteredApplication(&registered), S_OK);
  registered->Release();
  vncms::GetCheckinControlFlags(&word);
  EXPECT_EQ(word, 0x88u);

  // 0x80 withdraws the Application (on its own thread) and replaces the word.
  EXPECT_EQ(vncms::SetCheckinControlParams(0x80, 0, nullptr), 0);
  EXPECT_EQ(GetRegisteredApplication(&registered), E_ACCESSDENIED);
  EXPECT_EQ(application.references.load(), 1u);
  vncms::GetCheckinControlFlags(&word);
  EXPECT_EQ(word, 0x80u);

  // Any other word replaces the word whole; SetCheckinControlFlags too.
  EXPECT_EQ(vncms::SetCheckinControlParams(0x1000006, 3, nullptr), 0);
  vncms::GetCheckinControlFlags(&word);
  EXPECT_EQ(word, 0x1000006u);
  EXPECT_EQ(vncms::SetCheckinControlFlags(0x10), 0);
  vncms::GetCheckinControlFlags(&word);
  EXPECT_EQ(word, 0x10u);
}

TEST_F(ProcessStateTest, ApplicationSlotAnswersOnItsRegisteringThreadOnly) {
  FakeApplication application;
  ASSERT_EQ(RegisterApplication(&application), S_OK);
  EXPECT_EQ(application.references.load(), 2u);
  HRESULT elsewhere = S_OK;
  HRESULT clearedElsewhere = S_OK;
  std::thread other([&] {
    IDispatch* got = nullptr;
    elsewhere = GetRegisteredApplication(&got);
    clearedElsewhere = RegisterApplication(nullptr);
    // The add-in's shutdown call on another thread withdraws nothing either.
    vncms::SetCheckinControlParams(0x80, 0, nullptr);
  });
  other.join();
  EXPECT_EQ(elsewhere, E_ACCESSDENIED);
  EXPECT_EQ(clearedElsewhere, 1);
  IDispatch* got = nullptr;
  ASSERT_EQ(GetRegisteredApplication(&got), S_OK);
  got->Release();
  EXPECT_EQ(RegisterApplication(nullptr), S_OK);
  EXPECT_EQ(application.references.load(), 1u);
  EXPECT_EQ(GetRegisteredApplication(&got), E_ACCESSDENIED);
}

// A -300 answer latched at t stops server calls up to t + 60 s; at t + 61 s they proceed.
TEST_F(ProcessStateTest, ServerBusyLatchHoldsForSixtySeconds) {
  SYSTEMTIME start{2026, 3, 0, 2, 10, 0, 0, 0};
  vnp::testing::SetSystemClock(start);
  LONG code = 0;
  EXPECT_EQ(GetLatchedServerError(&code), 1);
  LatchServerError(-300);
  vnp::testing::AdvanceSystemClock(60ULL * 10000000);
  EXPECT_EQ(GetLatchedServerError(&code), 0);
  EXPECT_EQ(code, -300);
  vnp::testing::AdvanceSystemClock(1ULL * 10000000);
  code = 0;
  EXPECT_EQ(GetLatchedServerError(&code), 1);
  EXPECT_EQ(code, 0);
  // Any other code never stops calls.
  LatchServerError(-201);
  EXPECT_EQ(GetLatchedServerError(&code), 1);
  vnp::testing::UseHostClock();
}

TEST(UploadQueueTest, StopDropsItemsAndClearsTheUploadBits) {
  MessagesInQueue queue;
  EXPECT_EQ(queue.GetStartCount(), 0);
  EXPECT_TRUE(queue.IsIdle());
  EXPECT_EQ(queue.Start(FALSE), S_OK);
  EXPECT_FALSE(queue.IsAttached());
  EXPECT_EQ(queue.Start(TRUE), S_OK);
  EXPECT_TRUE(queue.IsAttached());
  EXPECT_EQ(queue.GetStartCount(), 2);
  EXPECT_EQ(queue.Add(nullptr), E_POINTER);
  ASSERT_EQ(queue.Add(vntest::NewQueuedUpload(kQueuedCreate)), S_OK);
  ASSERT_EQ(queue.Add(vntest::NewQueuedUpload(kQueuedUpdate)), S_OK);
  EXPECT_EQ(queue.PendingCount(), 2u);
  EXPECT_FALSE(queue.IsIdle());

  ResetGlobalOptions();
  ReplaceCheckinControl(0x02C00000 | 0x1000010, 0);
  EXPECT_EQ(queue.Stop(0, nullptr), S_OK);
  EXPECT_EQ(queue.PendingCount(), 0u);
  EXPECT_TRUE(queue.IsIdle());
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), 0x1000010u);
  ResetGlobalOptions();
}

}  // namespace
