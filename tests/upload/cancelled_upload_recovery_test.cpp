// Cancelled uploads recovered into the default mailbox: the items marked for recovery are
// written through the desktop client's message import object into "Cancelled Vantorial
// Items" below the default store's IPM subtree (made once, then reused), and the user is told
// by a status notice; what cannot be moved is named in a message box with the upload backup
// folder. The queue's own recovery hands its marked items to the same run.
#include "platform/testing/launcher.h"
#include "tests/common/scratch_folder.h"
#include "tests/upload/recovery_fixture.h"
#include "upload/cancelled_item_files.h"

namespace vntest {
namespace {

// Runs the recovery three times over a growing list. The mark on an item decides whether it is
// exported, and the return value counts what was moved in that run, not in total.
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
  // Sorted so that the check does not depend on the order in which the folder lists its items.
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"Parking rules", u"Visitor badges"}));
  // The recovery takes the mark off what it has moved; this is why the second run below returns 0
  // for the same list.
  for (const auto& item : items) EXPECT_FALSE(item->IsMarkedForRecovery());
  ASSERT_EQ(DriveUiRecorder::Messages().size(), 1u);
  EXPECT_EQ(DriveUiRecorder::Messages()[0], Formatted(IDS_RECOVERY_DONE, 2, u"Cancelled Vantorial Items"));
  EXPECT_TRUE(responder_->Boxes().empty());
  int exports = 0;
  for (const auto& call : vnclient::sim::MessageImportCalls()) {
    // Other calls on the import object are recorded too; just the exports are counted, one for
    // each of the two marked items.
    if (call.call != "ExportItem") continue;
    ++exports;
    EXPECT_EQ(call.target, "message");
    EXPECT_EQ(call.flags, 0x21000);
  }
  EXPECT_EQ(exports, 2);

  // Each item is handled once; a new one goes into the same folder.
  EXPECT_EQ(RecoverItemsIntoMailbox(Pointers(items)), 0u);
  // The list now holds four items but one mark, so the run moves 1 and the folder ends with 2 + 1
  // = 3 messages.
  items.push_back(Queued(u"Canteen hours", true));
  EXPECT_EQ(RecoverItemsIntoMailbox(Pointers(items)), 1u);
  EXPECT_EQ(RecoveredSubjects(&folders).size(), 3u);
  EXPECT_EQ(folders, 1);
}

// Two marked items go into each case. A failure before any export leaves both behind (moved 0),
// while a single refused export leaves one behind and still moves the other (moved 1), which
// selects the partly failed text.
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
    // The framework has already called SetUp once and will call TearDown at the end, so tearing
    // down first keeps the calls paired and gives each case its own mailbox, responder and
    // recorded messages.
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
    // The two texts take different arguments: the partial one has two counts, one item moved and
    // one not, before the backup folder, the other just the count of the 2 items that failed.
    if (c.text == IDS_RECOVERY_PARTLY_FAILED) {
      expected.FormatResource(c.text, 1, 1, backups.c_str());
    } else {
      expected.FormatResource(c.text, 2, backups.c_str());
    }
    EXPECT_EQ(boxes[0].text, std::u16string(expected.GetTextOrEmpty()));
    EXPECT_EQ(boxes[0].caption, u"Vantorial Client");
    EXPECT_TRUE(boxes[0].type & MB_ICONWARNING);
    // The box replaces the status notice, even when one of the items was moved.
    EXPECT_TRUE(DriveUiRecorder::Messages().empty());
    // Without a mailbox there is no recovery folder to read back.
    if (c.mailbox) {
      EXPECT_EQ(RecoveredSubjects().size(), c.moved);
    }
  }
}

// The items enter the queue unmarked and are handed over to it, so the test checks the result
// through the count and the mailbox instead of through the items.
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

namespace vntest {
namespace {

// The .msg file fallback of a live item, in a temporary folder of the test's own.
class CancelledItemFilesTest : public RecoveryTest {
 protected:
  // TMP has to point at the scratch folder before a recovery path is made, because the fallback
  // folder is created below the temporary folder.
  void SetUp() override {
    RecoveryTest::SetUp();
    ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", temp_.windows().c_str()));
    launcher_ = std::make_shared<vnp::testing::RecordingLauncher>();
    previousLauncher_ = vnp::testing::InstallLauncher(launcher_);
    // The shown folder is remembered beyond a single recovery run, so a folder remembered from an
    // earlier test would keep this one from seeing the shell open it.
    ShownRecoveryFolder().Forget();
    // Folders open in the file manager.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Folder\\shell\\open\\command", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string command = u"C:\\Windows\\explorer.exe \"%1\"";
    // REG_SZ data is sized in bytes and includes the terminating null, hence the + 1.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  // Undoes SetUp before the base class tears down; the null value deletes TMP from the
  // environment.
  void TearDown() override {
    vnp::testing::InstallLauncher(previousLauncher_);
    SetEnvironmentVariableW(u"TMP", nullptr);
    ShownRecoveryFolder().Forget();
    RecoveryTest::TearDown();
  }
  std::u16string Folder() const { return temp_(u"Cancelled Vantorial Items"); }
  static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  std::vector<std::u16string> ShellOpened() const {
    std::vector<std::u16string> opened;
    for (const auto& request : launcher_->Requests())
      if (request.verb == u"open") opened.push_back(request.file);
    return opened;
  }

  // As a member it exists before SetUp points TMP at it and until after TearDown has removed TMP.
  ScratchFolder temp_{"vncancelled"};
  std::shared_ptr<vnp::testing::RecordingLauncher> launcher_;
  std::shared_ptr<vnp::testing::ProcessLauncher> previousLauncher_;
};

// The name is cleaned character by character, not rejected: a device name loses its first letter
// to an underscore, trailing dots and blanks become one underscore each, and so do separators,
// while leading dots stay. A long title is cut to 79 characters plus a tilde, 80 before the
// extension.
TEST_F(CancelledItemFilesTest, TitlesBecomeSafeFileNamesOfTheRecoveryFolder) {
  struct Case {
    const char* what;
    std::u16string title;
    std::u16string name;
  };
  const Case cases[] = {
      {"plain", u"Visitor badges", u"Visitor badges.msg"},
      {"a device name", u"CON", u"_ON.msg"},
      {"trailing dots and blanks", u"Minutes. ", u"Minutes__.msg"},
      {"separators", u"..\\..\\up/out", u".._.._up_out.msg"},
      {"100 characters: 79 and a tilde", std::u16string(100, u'x'), std::u16string(79, u'x') + u"~.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string path;
    ASSERT_TRUE(MakeCancelledItemFilePath(0, c.title, &path));
    EXPECT_EQ(path, Folder() + u"\\" + c.name);
  }
  // Taken names are numbered from 2; after 256 there is none.
  std::u16string path;
  ASSERT_TRUE(MakeCancelledItemFilePath(0, u"Full", &path));
  for (int n = 1; n <= 256; ++n) {
    const std::string number = std::to_string(n);
    // The first name has no number and the next is "Full (2).msg", so "(1)" does not occur and the
    // last one is "Full (256).msg".
    const std::u16string taken =
        Folder() + u"\\Full" + (n == 1 ? u"" : u" (" + std::u16string(number.begin(), number.end()) + u")") + u".msg";
    // With just "Full.msg" on disk, the path maker must now offer the second name.
    if (n == 2) {
      ASSERT_TRUE(MakeCancelledItemFilePath(0, u"Full", &path));
      EXPECT_EQ(path, taken);
    }
    // CREATE_NEW fails on an existing file, so this also shows that asking for a path does not
    // create the file. CreateFileW makes no folders either, so the recovery folder must exist by
    // now.
    HANDLE file = CreateFileW(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  EXPECT_FALSE(MakeCancelledItemFilePath(0, u"Full", &path));
}

// The statuses -213 and -211 send a live item to a .msg file, and it still counts as recovered.
// Both items share a title, so the second file gets the number 2.
TEST_F(CancelledItemFilesTest, ALiveItemTheMailboxRefusesIsSavedAsAFileAndTheFolderShownOnce) {
  MakeMailbox();
  std::vector<std::unique_ptr<MessageInActiveQueue>> items;
  items.push_back(Queued(u"Visitor badges", true));
  items.push_back(Queued(u"Visitor badges", true));
  // The mailbox refuses both exports; each goes into a file of its own.
  vnclient::sim::PlanExportStatus(-213, 1);
  EXPECT_EQ(RecoverItemsIntoMailbox({items[0].get()}), 1u);
  vnclient::sim::PlanExportStatus(-211, 1);
  EXPECT_EQ(RecoverItemsIntoMailbox({items[1].get()}), 1u);
  EXPECT_TRUE(Exists(Folder() + u"\\Visitor badges.msg"));
  EXPECT_TRUE(Exists(Folder() + u"\\Visitor badges (2).msg"));
  // Two runs each wrote a file, but the folder was opened once.
  EXPECT_EQ(ShellOpened(), std::vector<std::u16string>{Folder()});
  ASSERT_FALSE(DriveUiRecorder::Messages().empty());
  // The latest notice counts its own run, so it says 1 although two files exist by now.
  EXPECT_EQ(DriveUiRecorder::Messages().back(),
            u"1 cancelled items have been recovered and moved to the folder,\r\n\r\n" + Folder());
  EXPECT_TRUE(RecoveredSubjects().empty());
  // Another status is a failure, not a file.
  items.push_back(Queued(u"Parking rules", true));
  vnclient::sim::PlanExportStatus(-5, 1);
  EXPECT_EQ(RecoverItemsIntoMailbox({items[2].get()}), 0u);
  EXPECT_FALSE(Exists(Folder() + u"\\Parking rules.msg"));
}

// Uses an object of its own, so nothing counts as shown at the start. A text that is no path fails
// with E_FAIL, and a path outside the recovery folder is denied, even one below the same temporary
// folder.
TEST_F(CancelledItemFilesTest, TheShellOpensOnlyTheRecoveryFolder) {
  RecoveryFolderShown shown;
  EXPECT_EQ(shown.Show(u"no folder"), E_FAIL);
  EXPECT_EQ(shown.Show(temp_(u"elsewhere\\x.msg")), E_ACCESSDENIED);
  EXPECT_EQ(shown.Show(u"C:\\Windows\\System32\\calc.exe"), E_ACCESSDENIED);
  EXPECT_TRUE(ShellOpened().empty());
  std::u16string path;
  ASSERT_TRUE(MakeCancelledItemFilePath(0, u"Shown", &path));
  EXPECT_EQ(shown.Show(path), S_OK);
  // The repeated call answers 1, which is S_FALSE: a success code saying that nothing was opened
  // this time.
  EXPECT_EQ(shown.Show(path), 1);
  EXPECT_EQ(ShellOpened().size(), 1u);
}

}  // namespace
}  // namespace vntest
