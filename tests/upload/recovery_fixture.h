// The fixture of the upload queue's and the recovery's tests: a runtime with the desktop
// client registered over the sample server, scripted message boxes, and a default mailbox
// made on demand whose "Cancelled Vantorial Items" can be read back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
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

using rttest::Ref;

// The collection queued items go to.
constexpr const char16_t* kQueuedParent = u"Collection-13";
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
    // A mailbox has its standard folders, Deleted Items among them.
    ULONG count = 0;
    LPSPropValue values = nullptr;
    LPMAPIERROR error = nullptr;
    ASSERT_EQ(HrValidateIPMSubtree(mailbox_.p, MAPI_FULL_IPM_TREE, &count, &values, &error), S_OK);
    MAPIFreeBuffer(values);
    MAPIFreeBuffer(error);
  }
  // A new server item with the title, in the collection queued items go to; the caller's.
  static IItemObj* NewServerItem(const char16_t* title) {
    IItemObj* item = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                               reinterpret_cast<void**>(&item)),
              S_OK);
    if (!item) return nullptr;
    BSTR name = SysAllocString(title);
    item->SetDisplayName(name);
    SysFreeString(name);
    BSTR parent = SysAllocString(kQueuedParent);
    item->SetParentHandle(parent);
    SysFreeString(parent);
    return item;
  }
  // A queued upload of a new server item with the title, marked for recovery when asked.
  static std::unique_ptr<MessageInActiveQueue> Queued(const char16_t* title, bool marked) {
    IItemObj* item = NewServerItem(title);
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
  // The folder below the mailbox's IPM subtree of that name; empty when there is none.
  std::vector<BYTE> SubtreeFolderId(const std::u16string& name, int* folders = nullptr) {
    std::vector<BYTE> found;
    const std::vector<BYTE> subtreeId = MailboxFolderId(PR_IPM_SUBTREE_ENTRYID);
    if (subtreeId.empty()) return found;
    Ref<IMAPIFolder> subtree;
    ULONG type = 0;
    EXPECT_EQ(mailbox_->OpenEntry(static_cast<ULONG>(subtreeId.size()),
                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(subtreeId.data())), nullptr,
                                  MAPI_BEST_ACCESS, &type, subtree.out_unknown()),
              S_OK);
    Ref<IMAPITable> children;
    EXPECT_EQ(subtree->GetHierarchyTable(0, children.out()), S_OK);
    SizedSPropTagArray(2, folderColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(children.p, reinterpret_cast<LPSPropTagArray>(&folderColumns), nullptr, nullptr, 0, &rows),
              S_OK);
    int count = 0;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* row = rows->aRow[i].lpProps;
      if (std::u16string(row[1].Value.lpszW) != name) continue;
      ++count;
      found.assign(row[0].Value.bin.lpb, row[0].Value.bin.lpb + row[0].Value.bin.cb);
    }
    FreeProws(rows);
    if (folders) *folders = count;
    return found;
  }
  // The entry identifier a property of the mailbox names (IPM subtree, Deleted Items).
  std::vector<BYTE> MailboxFolderId(ULONG tag) {
    LPSPropValue value = nullptr;
    EXPECT_EQ(HrGetOneProp(mailbox_.p, tag, &value), S_OK);
    if (!value) return {};
    std::vector<BYTE> id(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return id;
  }
  // The subjects of the messages of a mailbox folder.
  std::vector<std::u16string> SubjectsIn(std::vector<BYTE> folderId) {
    std::vector<std::u16string> subjects;
    if (folderId.empty()) return subjects;
    ULONG type = 0;
    Ref<IMAPIFolder> folder;
    EXPECT_EQ(mailbox_->OpenEntry(static_cast<ULONG>(folderId.size()), reinterpret_cast<LPENTRYID>(folderId.data()),
                                  nullptr, MAPI_BEST_ACCESS, &type, folder.out_unknown()),
              S_OK);
    Ref<IMAPITable> contents;
    EXPECT_EQ(folder->GetContentsTable(0, contents.out()), S_OK);
    // The rows name the messages; each is opened for its subject.
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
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
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }
  // The subjects in the mailbox's recovery folder, sorted; none when the folder does not exist.
  std::vector<std::u16string> RecoveredSubjects(int* folders = nullptr) {
    return SubjectsIn(SubtreeFolderId(u"Cancelled Vantorial Items", folders));
  }
  std::vector<std::u16string> DeletedItemsSubjects() { return SubjectsIn(MailboxFolderId(PR_IPM_WASTEBASKET_ENTRYID)); }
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

}  // namespace vntest
