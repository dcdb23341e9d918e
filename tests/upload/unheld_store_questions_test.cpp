// A save's modal questions and boxes wait for the user with the store's lock let go: another
// thread of the store (a search, the upload worker) gets through while the question is open,
// and the save goes on holding it afterwards.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "folders/edit/folder_checkin.h"
#include "folders/folder_store.h"
#include "platform/testing/ui_responder.h"
#include "tests/messages/commit_fixture.h"
#include "tests/upload/backup_files.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// The Outlook-only flag: the one change of a stored mail that asks the user first.
constexpr ULONG kOutlookOnlyFlagTag = 0x850E000B;
// How long another thread may take to get the store while a question is open.
constexpr int kProbeSteps = 500;
constexpr DWORD kProbeStepMs = 10;

// Answers each box as scripted, after another thread tried to take the store's lock while the
// box was open: whether it got it is recorded per box.
class StoreProbingResponder : public vnp::testing::ScriptedUiResponder {
 public:
  explicit StoreProbingResponder(VNFolderStore* store) : store_(store) {}
  ~StoreProbingResponder() override { JoinProbes(); }

  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    VNFolderStore* store = store_;
    probes_.emplace_back([store, entered] {
      store->EnterStoreLock();
      *entered = true;
      store->LeaveStoreLock();
    });
    for (int step = 0; step < kProbeSteps && !*entered; ++step) Sleep(kProbeStepMs);
    gotTheStore_.push_back(entered->load());
    return ScriptedUiResponder::AnswerMessageBox(request);
  }
  // A probe that did not get in waits for the save to let go: joined once the save answered.
  void JoinProbes() {
    for (std::thread& probe : probes_) probe.join();
    probes_.clear();
  }
  const std::vector<bool>& GotTheStore() const { return gotTheStore_; }

 private:
  VNFolderStore* store_;
  std::vector<std::thread> probes_;
  std::vector<bool> gotTheStore_;
};

class UnheldStoreQuestionsTest : public CommitTest {
 protected:
  void TearDown() override {
    if (previousResponder_) vnp::testing::InstallUiResponder(previousResponder_);
    CommitTest::TearDown();
  }
  std::shared_ptr<StoreProbingResponder> Probe(VNMAPIFolder* folder) {
    auto responder = std::make_shared<StoreProbingResponder>(folder->GetFolderStore());
    auto previous = vnp::testing::InstallUiResponder(responder);
    if (!previousResponder_) previousResponder_ = previous;
    return responder;
  }

  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
};

TEST_F(UnheldStoreQuestionsTest, AnotherThreadGetsTheStoreWhileTheSaveAsks) {
  struct Case {
    const char* what;
    bool storedMail;  // the question before an Outlook-only change of a stored mail
    bool movedMail;   // the box after a refused store of a mail of a folder move
  };
  const Case cases[] = {
      {"the question on a stored mail's Outlook-only change", true, false},
      {"the box of a refused mail's recovered backup", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ClearFailures();
    VNMAPIFolder* folder = ServerFolder(c.storedMail ? u"Collection-14" : u"Collection-13");
    auto responder = Probe(folder);
    HRESULT saved = S_OK;
    if (c.storedMail) {
      MessageRef mail{LoadMessage(folder, u"MailMessage-160")};
      mail->Descriptor().SetAccess(1, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE);
      SPropValue flag{};
      flag.ulPropTag = kOutlookOnlyFlagTag;
      flag.Value.b = 1;
      ASSERT_EQ(static_cast<IMessage*>(mail.p)->SetProps(1, &flag, nullptr), S_OK);
      responder->AnswerNextBox(IDYES);
      saved = static_cast<IMessage*>(mail.p)->SaveChanges(KEEP_OPEN_READWRITE);
      EXPECT_EQ(saved, S_OK);
    } else {
      folder->AddFolderFlags(kFolderFlagCheckinMode);
      vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Status(-5));
      MessageRef mail{NewMessage(folder, u"IPM.Note", u"Moved figures", u"Q3")};
      saved = static_cast<IMessage*>(mail.p)->SaveChanges(KEEP_OPEN_READWRITE);
      EXPECT_TRUE(FAILED(saved));
      folder->ClearFolderFlags(kFolderFlagCheckinMode);
      for (const std::u16string& path : UploadBackupFiles()) DeleteFileW(path.c_str());
    }
    responder->JoinProbes();
    ASSERT_EQ(responder->GotTheStore().size(), 1u) << "one question or box";
    EXPECT_TRUE(responder->GotTheStore()[0]) << "the store was held while the user was asked";
  }
}

}  // namespace
}  // namespace vntest
