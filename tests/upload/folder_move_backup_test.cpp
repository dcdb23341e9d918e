// A mail saved into a folder being moved to the server keeps an upload backup while its direct
// commit runs: the conversion writes it, a confirmed store or a user cancel deletes it, and a
// store the server refused has it recovered, the user told where it went.
#include <memory>
#include <string>
#include <vector>

#include "folders/edit/folder_checkin.h"
#include "platform/testing/ui_responder.h"
#include "tests/messages/commit_fixture.h"
#include "tests/upload/backup_files.h"
#include "vnclient/object_creation.h"
#include "upload/cancelled_items_recovery.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kMovedFolder = u"Collection-13";

class FolderMoveBackupTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    for (const std::u16string& path : UploadBackupFiles()) DeleteFileW(path.c_str());
    // The folder a move to the server is running into.
    moved_ = ServerFolder(kMovedFolder);
    moved_->AddFolderFlags(kFolderFlagCheckinMode);
  }
  void TearDown() override {
    for (const std::u16string& path : UploadBackupFiles()) DeleteFileW(path.c_str());
    vnp::testing::InstallUiResponder(previousResponder_);
    CommitTest::TearDown();
  }

  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  VNMAPIFolder* moved_ = nullptr;
};

TEST_F(FolderMoveBackupTest, TheCommitsOutcomeSettlesTheBackup) {
  struct Case {
    const char* what;
    bool refused;    // the server refuses the store
    bool cancelled;  // the user cancels the check-in dialog
    HRESULT saved;
    bool told;       // the user is told where the backup went
  };
  const Case cases[] = {
      {"stored", false, false, S_OK, false},
      {"cancelled by the user: nothing was acknowledged", false, true, MAPI_E_USER_CANCEL, false},
      {"refused by the server: recovered", true, false, E_FAIL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ClearFailures();
    if (c.cancelled) {
      vnclient::sim::ScriptNewObject(1);
      vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinCancelled, ""});
    } else {
      vnclient::sim::ScriptNewObject(0);
    }
    if (c.refused) vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Status(-5));
    const size_t boxesBefore = responder_->Boxes().size();
    MessageRef mail{NewMessage(moved_, u"IPM.Note", u"Moved report", u"Figures")};
    const HRESULT saved = static_cast<IMessage*>(mail.p)->SaveChanges(KEEP_OPEN_READWRITE);
    EXPECT_EQ(FAILED(saved), FAILED(c.saved)) << std::hex << saved;
    if (c.saved == MAPI_E_USER_CANCEL) {
      EXPECT_EQ(saved, MAPI_E_USER_CANCEL);
    }
    const auto boxes = responder_->Boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + (c.told ? 1 : 0));
    if (c.told) {
      // Recovered into a folder, or kept where it is: either way the message names the item
      // and the file is not lost.
      EXPECT_NE(boxes.back().text.find(u"Item: Moved report"), std::u16string::npos);
      const bool kept = boxes.back().text.find(UploadBackupFolder()) != std::u16string::npos;
      EXPECT_EQ(UploadBackupFiles().size(), kept ? 1u : 0u);
    } else {
      EXPECT_TRUE(UploadBackupFiles().empty());
    }
    for (const std::u16string& path : UploadBackupFiles()) DeleteFileW(path.c_str());
  }
}

}  // namespace
}  // namespace vntest
