// Cancelled uploads recovered into the default mailbox: the items marked for recovery are
// written through the desktop client's message import object into "Cancelled Vantorial
// Items" below the default store's IPM subtree (made once, then reused), and the user is told
// by a status notice; what cannot be moved is named in a message box with the upload backup
// folder. The queue's own recovery hands its marked items to the same run.
#include "tests/upload/recovery_fixture.h"

namespace vntest {
namespace {

TEST_F(RecoveryTest, MarkedItemsGoIntoTheRecoveryFolderOnceAndTheUserIsTold) {
  MakeMailbox();
  std::vector<std::unique_ptr<MessageInActiveQueue>> items;
  items.push_back(Queued(u"Visitor badges", true));
  items.push_back(Queued(u"Not given up", false));
  items.push_back(Queued(u"Parking rules", true));
  EXPECT_EQ(RecoverItemsIntoMailbox(Pointers(items)), 2u);

  int folders = 0;
  std::vector<std::u16string> subjects = RecoveredSubjects(&folders);
  EXPECT_EQ(folders, 1);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"Parking rules", u"Visitor badges"}));
  for (const auto& item : items) EXPECT_FALSE(item->IsMarkedForRecovery());
  ASSERT_EQ(DriveUiRecorder::Messages().size(), 1u);
  EXPECT_EQ(DriveUiRecorder::Messages()[0], Formatted(IDS_RECOVERY_DONE, 2, u"Cancelled Vantorial Items"));
  EXPECT_TRUE(responder_->Boxes().empty());
  int exports = 0;
  for (const auto& call : vnclient::sim::MessageImportCalls()) {
    if (call.call != "ExportItem") continue;
    ++exports;
    EXPECT_EQ(call.target, "message");
    EXPECT_EQ(call.flags, 0x21000);
  }
  EXPECT_EQ(exports, 2);

  // Each item is handled once; a new one goes into the same folder.
  EXPECT_EQ(RecoverItemsIntoMailbox(Pointers(items)), 0u);
  items.push_back(Queued(u"Canteen hours", true));
  EXPECT_EQ(RecoverItemsIntoMailbox(Pointers(items)), 1u);
  EXPECT_EQ(RecoveredSubjects(&folders).size(), 3u);
  EXPECT_EQ(folders, 1);
}

TEST_F(RecoveryTest, WhatCannotBeMovedIsNamedInABoxWithTheBackupFolder) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool mailbox;
    ULONG moved;
    UINT text;
  };
  const Case cases[] = {
      {"the import object does not open", [] { vnclient::sim::FailMessageImportOpen(E_ACCESSDENIED); }, true, 0,
       IDS_RECOVERY_FAILED},
      {"one export refused", [] { vnclient::sim::PlanExportStatus(kExportRefused, 1); }, true, 1,
       IDS_RECOVERY_PARTLY_FAILED},
      {"no default mailbox", [] {}, false, 0, IDS_RECOVERY_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.mailbox) MakeMailbox();
    c.arrange();
    std::vector<std::unique_ptr<MessageInActiveQueue>> items;
    items.push_back(Queued(u"Visitor badges", true));
    items.push_back(Queued(u"Parking rules", true));
    EXPECT_EQ(RecoverItemsIntoMailbox(Pointers(items)), c.moved);
    const auto boxes = responder_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    WString expected;
    const std::u16string backups = UploadBackupFolder();
    if (c.text == IDS_RECOVERY_PARTLY_FAILED) {
      expected.FormatResource(c.text, 1, 1, backups.c_str());
    } else {
      expected.FormatResource(c.text, 2, backups.c_str());
    }
    EXPECT_EQ(boxes[0].text, std::u16string(expected.GetTextOrEmpty()));
    EXPECT_EQ(boxes[0].caption, u"Vantorial Client");
    EXPECT_TRUE(boxes[0].type & MB_ICONWARNING);
    EXPECT_TRUE(DriveUiRecorder::Messages().empty());
    if (c.mailbox) {
      EXPECT_EQ(RecoveredSubjects().size(), c.moved);
    }
  }
}

TEST_F(RecoveryTest, TheQueueHandsItsMarkedItemsToTheRecovery) {
  MakeMailbox();
  MessagesInQueue& queue = GetUploadQueue();
  ASSERT_EQ(queue.Add(Queued(u"Visitor badges", false)), S_OK);
  ASSERT_EQ(queue.Add(Queued(u"Parking rules", false)), S_OK);
  // A failed upload marks every item not processed yet and asks for the recovery.
  queue.MarkCancelled();
  EXPECT_EQ(queue.RecoverCancelledItems(nullptr), 2u);
  EXPECT_TRUE(queue.IsIdle());
  std::vector<std::u16string> subjects = RecoveredSubjects();
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"Parking rules", u"Visitor badges"}));
  queue.Stop(0, nullptr);
}

}  // namespace
}  // namespace vntest
