// Four mails of the mailbox's Inbox dragged onto "Policies" while the add-in has announced a
// background upload: each save is acknowledged at once and the queue Outlook's idle pass
// pumps uploads them one by one. The second is refused by the server (404) while two others
// still wait, and the user is asked whether to skip it. OK: it goes into "Cancelled Vantorial
// Items" of the default mailbox and the rest is uploaded. Cancel: the first stays on the
// server, the other three are recovered and the drive program's window is told so. Either
// way no backup file stays behind.
#include "outlook_user_fixture.h"

#include "message_save_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/testing/foreign_window.h"
#include "vnclient/message_import.h"
#include "server/status_notices.h"

namespace {

using namespace outlookuser;

typedef LONG (*SetCheckinControlFlagsFunction)(ULONG);

constexpr int kHttpNotFound = 404;
// Time a scenario's idle passes may take before it counts as stuck: generous, since a pass is
// many times slower in the sanitizer build on a busy machine than alone.
constexpr std::chrono::seconds kSettleLimit{60};

class OutlookUserQueuedDragTest : public OutlookUserMailboxTest {
 protected:
  void SetUp() override {
    OutlookUserMailboxTest::SetUp();
    // The recovery logs on to the default profile for the default mailbox.
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
    vnclient::sim::ClearFailures();
    vnclient::sim::ResetMessageImport();
    // Outlook's folder tree keeps the server store's top hierarchy advised: its idle pass
    // steps the upload queue.
    HRESULT advised = E_FAIL;
    host_.RunOnUiThread([&] {
      Ref<IMsgStore> store;
      OpenStore(host_.Session(), ServerStoreId(), store);
      if (!store.p) return;
      Ref<IMAPIFolder> subtree;
      OpenIpmSubtree(store.p, subtree);
      if (!subtree.p || FAILED(subtree->GetHierarchyTable(MAPI_UNICODE, hierarchy_.out()))) return;
      advised = hierarchy_->Advise(fnevTableModified, &hierarchyEvents_, &connection_);
    });
    ASSERT_EQ(advised, S_OK);
  }
  void TearDown() override {
    host_.RunOnUiThread([&] {
      if (hierarchy_.p) hierarchy_->Unadvise(connection_);
      hierarchy_.reset();
    });
    vnclient::sim::ClearFailures();
    if (auto flags = Export<SetCheckinControlFlagsFunction>("VNCMS_SetCheckinControlFlags")) flags(0);
    OutlookUserMailboxTest::TearDown();
  }
  Bytes ServerStoreId() {
    Bytes id;
    EXPECT_TRUE(actions::EntryIdBytes(TreeFolder(u"Vantorial", kPolicies).storeHex, &id));
    return id;
  }
  // The upload backup files ("VNX_*.msg", and any still being written) of the Work folder.
  std::vector<std::string> BackupFiles() const {
    std::vector<std::string> names;
    const std::filesystem::path folder = std::filesystem::path(scratch_.host()) / "Work" / "MAPI" / "Backup";
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed))
      if (entry.path().filename().string().rfind("VNX_", 0) == 0) names.push_back(entry.path().filename().string());
    return names;
  }
  // The subjects of the default mailbox's folder of that name below its top folder.
  std::vector<std::u16string> SubjectsIn(const std::u16string& name) {
    std::vector<std::u16string> subjects;
    Ref<IMAPITable> contents;
    FolderContents(TreeFolder(kMailboxName, name), contents);
    if (!contents.p) return subjects;
    SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i)
      if (rows->aRow[i].lpProps[0].ulPropTag == PR_SUBJECT_W) subjects.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
    FreeProws(rows);
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }
  // The message texts of the status notices the drive program's window received.
  static std::vector<std::u16string> Notices(const vnp::testing::ForeignWindow& drive) {
    std::vector<std::u16string> notices;
    for (const vnp::testing::ReceivedMessage& received : drive.Received()) {
      if (received.message != WM_COPYDATA || received.copyData.size() <= kStatusNoticeLeadBytes) continue;
      const auto* caption = reinterpret_cast<const char16_t*>(received.copyData.data() + kStatusNoticeLeadBytes);
      notices.emplace_back(caption + std::char_traits<char16_t>::length(caption) + 1);
    }
    return notices;
  }

  void DragFourRefusingTheSecond(int answer, const std::function<bool()>& settled);

  const std::vector<std::u16string> kSubjects = {u"Queued mail 1", u"Queued mail 2", u"Queued mail 3",
                                                 u"Queued mail 4"};
  Ref<IMAPITable> hierarchy_;
  savetest::TableEvents hierarchyEvents_;
  ULONG connection_ = 0;
};

// The four mails saved in the Inbox and dragged onto "Policies" in a background drop; the
// server refuses the second create (404) and the user gives `answer` to the skip question;
// idle passes run until `settled` holds.
void OutlookUserQueuedDragTest::DragFourRefusingTheSecond(int answer, const std::function<bool()>& settled) {
  const vnoutlook::UiFolder inbox = TreeFolder(kMailboxName, u"Inbox");
  const vnoutlook::UiFolder policies = TreeFolder(u"Vantorial", kPolicies);
  ASSERT_FALSE(inbox.folderHex.empty());
  ASSERT_FALSE(policies.folderHex.empty());
  std::vector<std::u16string> dragged;
  for (const std::u16string& subject : kSubjects) {
    SaveMail(inbox, subject, u"Body of " + subject);
    const Bytes id = ItemId(inbox, subject);
    ASSERT_FALSE(id.empty());
    dragged.push_back(actions::EntryIdHex(id));
  }

  // The queue may upload several items in one pass: the refusal is planned before the drop,
  // for the create after the first.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate,
                               vnclient::sim::Failure::Http(kHttpNotFound).After(1));
  AnnounceBackgroundDrop(static_cast<LONG>(dragged.size()));
  responder_->AnswerNextBox(answer);
  ASSERT_EQ(actions::DragItems(host_, {inbox.folderHex, inbox.storeHex}, dragged, {policies.folderHex, policies.storeHex},
                               /*copy=*/true),
            S_OK);
  EXPECT_TRUE(CreatedTitles().empty()) << "each save was queued, none uploaded";
  EXPECT_EQ(BackupFiles().size(), kSubjects.size()) << "each acknowledged save has its backup";

  // The first goes through; the server refuses the next create.
  const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    host_.RunPass();
    Sleep(1);
  }
  ASSERT_EQ(responder_->Boxes().size(), 1u) << "one question: the skip of the refused item, with two others waiting";
  const std::u16string question = responder_->Boxes()[0].text;
  EXPECT_NE(question.find(u"will be moved to the Cancelled Vantorial Items folder"), std::u16string::npos)
      << "the item has a backup: it is said to be recovered";
  EXPECT_NE(question.find(u"Item: Queued mail 2"), std::u16string::npos);
  EXPECT_EQ(SubjectsIn(u"Inbox"), kSubjects) << "a copy leaves the mails in the Inbox";
}

TEST_F(OutlookUserQueuedDragTest, ARefusedItemSkippedWithOkIsRecoveredAndTheRestUploaded) {
  const std::vector<std::string> uploaded = {"Queued mail 1", "Queued mail 3", "Queued mail 4"};
  DragFourRefusingTheSecond(IDOK, [&] { return CreatedTitles().size() == uploaded.size() && BackupFiles().empty(); });
  EXPECT_EQ(CreatedTitles(), uploaded);
  EXPECT_EQ(SubjectsIn(u"Cancelled Vantorial Items"), std::vector<std::u16string>{u"Queued mail 2"});
  EXPECT_TRUE(BackupFiles().empty()) << "every backup went with its item: on the server or recovered";
}

TEST_F(OutlookUserQueuedDragTest, ARefusedItemAnsweredCancelStopsTheQueueRecoversTheRestAndTellsTheDriveProgram) {
  vnp::testing::ForeignWindow drive(kDriveUiWindowClass, u"Vantorial Drive");
  DragFourRefusingTheSecond(IDCANCEL, [&] { return !Notices(drive).empty(); });
  EXPECT_EQ(CreatedTitles(), std::vector<std::string>{"Queued mail 1"}) << "nothing uploaded after the Cancel";
  EXPECT_EQ(Notices(drive), std::vector<std::u16string>{u"3 cancelled items have been recovered and moved to "
                                                         u"'Cancelled Vantorial Items' in your default mailbox."});
  EXPECT_EQ(SubjectsIn(u"Cancelled Vantorial Items"),
            (std::vector<std::u16string>{u"Queued mail 2", u"Queued mail 3", u"Queued mail 4"}));
  EXPECT_TRUE(BackupFiles().empty()) << "every backup went with its item: on the server or recovered";
}

}  // namespace
