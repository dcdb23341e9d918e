// Cancelled uploads recovered into the default mailbox: the items marked for recovery are
// written through the desktop client's message import object into "Cancelled Vantorial
// Items" below the default store's IPM subtree (made once, then reused), and the user is told
// by a status notice; what cannot be moved is named in a message box with the upload backup
// folder. The queue's own recovery hands its marked items to the same run.
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/ui_responder.h"
#include "state/lib_control_data.h"
#include "tests/store/msg_store_fixture.h"
#include "upload/cancelled_items_recovery.h"
#include "upload/messages_in_queue.h"
#include "vnclient/item.h"
#include "vnclient/message_import.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace vntest {
namespace {

using rttest::Ref;

// An export status that is no success.
constexpr long kExportRefused = -5;

class RecoveryTest : public rttest::RuntimeTest {
 protected:
  void SetUp() override {
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    vnclient::sim::ResetMessageImport();
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    rttest::RuntimeTest::SetUp();
    DriveUiRecorder::Messages().clear();
  }
  void TearDown() override {
    mailbox_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    rttest::RuntimeTest::TearDown();
    vnp::testing::InstallUiResponder(previousResponder_);
    vnclient::sim::ResetMessageImport();
    CoUninitialize();
  }
  // The profile made the default one, with a store of the runtime's test provider as its
  // default store.
  void MakeMailbox() {
    AddStore(u"Mailbox");
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
    Logon(session_);
    const std::vector<std::vector<BYTE>> ids = StoreIds(session_.p);
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(session_->SetDefaultStore(1, static_cast<ULONG>(ids[0].size()),
                                        reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(ids[0].data()))),
              S_OK);
    OpenStore(session_.p, ids[0], mailbox_);
  }
  // A queued upload of a new server item with the title, marked for recovery when asked.
  static std::unique_ptr<MessageInActiveQueue> Queued(const char16_t* title, bool marked) {
    IItemObj* item = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                               reinterpret_cast<void**>(&item)),
              S_OK);
    if (item) {
      BSTR name = SysAllocString(title);
      item->SetDisplayName(name);
      SysFreeString(name);
    }
    auto queued = std::make_unique<MessageInActiveQueue>(kQueuedCreate, item, nullptr, kQueuedItemDefaultSize,
                                                         u"Policies", u"");
    if (item) item->Release();
    if (marked) queued->MarkForRecovery();
    return queued;
  }
  static std::vector<MessageInActiveQueue*> Pointers(const std::vector<std::unique_ptr<MessageInActiveQueue>>& items) {
    std::vector<MessageInActiveQueue*> pointers;
    for (const auto& item : items) pointers.push_back(item.get());
    return pointers;
  }
  // The subjects in the mailbox's recovery folder; none when the folder does not exist.
  std::vector<std::u16string> RecoveredSubjects(int* folders = nullptr) {
    std::vector<std::u16string> subjects;
    LPSPropValue subtreeId = nullptr;
    EXPECT_EQ(HrGetOneProp(mailbox_.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    if (!subtreeId) return subjects;
    const std::vector<BYTE> id(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    Ref<IMAPIFolder> subtree;
    ULONG type = 0;
    EXPECT_EQ(mailbox_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                  nullptr, MAPI_BEST_ACCESS, &type, subtree.out_unknown()),
              S_OK);
    Ref<IMAPITable> children;
    EXPECT_EQ(subtree->GetHierarchyTable(0, children.out()), S_OK);
    SizedSPropTagArray(2, folderColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(children.p, reinterpret_cast<LPSPropTagArray>(&folderColumns), nullptr, nullptr, 0, &rows),
              S_OK);
    std::vector<BYTE> recoveryId;
    int found = 0;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* row = rows->aRow[i].lpProps;
      if (std::u16string(row[1].Value.lpszW) != u"Cancelled Vantorial Items") continue;
      ++found;
      recoveryId.assign(row[0].Value.bin.lpb, row[0].Value.bin.lpb + row[0].Value.bin.cb);
    }
    FreeProws(rows);
    if (folders) *folders = found;
    if (recoveryId.empty()) return subjects;
    Ref<IMAPIFolder> recovery;
    EXPECT_EQ(mailbox_->OpenEntry(static_cast<ULONG>(recoveryId.size()), reinterpret_cast<LPENTRYID>(recoveryId.data()),
                                  nullptr, MAPI_BEST_ACCESS, &type, recovery.out_unknown()),
              S_OK);
    Ref<IMAPITable> contents;
    EXPECT_EQ(recovery->GetContentsTable(0, contents.out()), S_OK);
    // The rows name the messages; each is opened for its subject.
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    EXPECT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&idColumn), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SBinary& messageId = rows->aRow[i].lpProps[0].Value.bin;
      Ref<IMessage> message;
      EXPECT_EQ(mailbox_->OpenEntry(messageId.cb, reinterpret_cast<LPENTRYID>(messageId.lpb), nullptr, 0, &type,
                                    message.out_unknown()),
                S_OK);
      LPSPropValue subject = nullptr;
      if (message.p && HrGetOneProp(message.p, PR_SUBJECT_W, &subject) == S_OK) subjects.emplace_back(subject->Value.lpszW);
      MAPIFreeBuffer(subject);
    }
    FreeProws(rows);
    return subjects;
  }
  static std::u16string Formatted(UINT id, int count, const std::u16string& text) {
    WString formatted;
    formatted.FormatResource(id, count, text.c_str());
    return formatted.GetTextOrEmpty();
  }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> mailbox_;
  DriveUiRecorder driveWindow_;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
};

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
