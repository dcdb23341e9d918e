// Several mails dragged into a server collection: the first one's check-in asks once, in the
// "BulkAdd" mode, and leaves a template whose settings the later ones take without a dialog;
// a store that fails ends the drag-and-drop, so that the later items ask for themselves.
#include <memory>
#include <string>
#include <vector>

#include "folders/edit/folder_checkin.h"
#include "platform/testing/ui_responder.h"
#include "state/global_options.h"
#include "state/service_settings.h"
#include "support/registry_keys.h"
#include "tests/messages/commit_fixture.h"
#include "vnclient/item_collection.h"
#include "vnclient/object_creation.h"

namespace vntest {
namespace {

constexpr LONG kDragged = 3;
constexpr ULONG kTemplateMask = 0x1D;
constexpr ULONG kTemplateExpiryBit = 0x40000;

class BulkCheckinTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    // The sample collections have no access lists naming the user.
    VNClientRegistryKey settings(kServiceSettingsSection);
    settings.SetDword(u"CreateMessage.CheckAcl", 0);
    vnclient::sim::ResetObjectCreation();
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ClearFailures();
    folder_ = ServerFolder(u"Collection-13");
  }
  void TearDown() override {
    for (IMessage* message : made_) message->Release();
    made_.clear();
    ReplaceCheckinControl(0, 0);
    vnclient::sim::ClearFailures();
    vnclient::sim::ResetObjectCreation();
    vnp::testing::InstallUiResponder(previousResponder_);
    CommitTest::TearDown();
  }

  // Outlook announces the drop; the user agrees to the check-in its first CreateMessage asks.
  void AnnounceDrop() {
    ReplaceCheckinControl(kCheckinAskDialog, kDragged);
    responder_->AnswerNextBox(IDYES);
  }

  // One dropped mail: made by the folder's CreateMessage, written and saved.
  HRESULT DropMail(const char16_t* subject) {
    IMessage* message = nullptr;
    HRESULT hr = static_cast<IVNMapiFolder*>(folder_)->CreateMessage(nullptr, 0, &message);
    if (FAILED(hr) || !message) return FAILED(hr) ? hr : E_UNEXPECTED;
    made_.push_back(message);
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(subject);
    hr = message->SetProps(2, values, nullptr);
    if (FAILED(hr)) return hr;
    return message->SaveChanges(KEEP_OPEN_READWRITE);
  }

  static std::vector<std::string> DialogModes() {
    std::vector<std::string> modes;
    for (const auto& run : vnclient::sim::CheckinDialogRuns()) modes.push_back(run.operation);
    return modes;
  }

  static size_t Creates() {
    size_t count = 0;
    for (const auto& record : Stores())
      if (record.call == "Create" && record.succeeded) ++count;
    return count;
  }

  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  VNMAPIFolder* folder_ = nullptr;
  std::vector<IMessage*> made_;
};

TEST_F(BulkCheckinTest, ThreeDraggedMailsAskOnceThenTakeTheTemplate) {
  struct Case {
    const char* what;
    double expires;  // what the user entered in the dialog (OLE date; 0 none)
    ULONG mask;
  };
  const Case cases[] = {
      {"no expiry", 0, kTemplateMask},
      {"an expiry passes on", 46000.5, kTemplateMask | kTemplateExpiryBit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetObjectCreation();
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ScriptNewObject(1);
    vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, "", c.expires});
    AnnounceDrop();

    ASSERT_EQ(DropMail(u"First"), S_OK);
    IItemObj* kept = folder_->GetBulkCheckinTemplate();
    ASSERT_NE(kept, nullptr);
    HeldRef<IItemObj> bulkTemplate(kept);
    kept->AddRef();
    EXPECT_EQ(folder_->GetBulkTemplateMask(), c.mask);
    // The template stands for the items still to come, and keeps the attachments' settings.
    OwnedVariant number;
    ASSERT_EQ(bulkTemplate->GetNumberValue(number.Out()), S_OK);
    EXPECT_EQ(V_I4(&number.Get()), kDragged - 1);
    HeldRef<IItemCollection> entries;
    ASSERT_EQ(bulkTemplate->GetChildren(0x20001000, entries.out()), S_OK);
    LONG entryCount = 0;
    entries->GetCount(&entryCount);
    EXPECT_EQ(entryCount, 1);

    ASSERT_EQ(DropMail(u"Second"), S_OK);
    // The template passed on what the mask does not hold back.
    ULONG mask = 0, mask2 = 0;
    bulkTemplate->GetPropertyMask(&mask);
    bulkTemplate->GetPropertyMask2(&mask2);
    EXPECT_EQ(mask, ~c.mask);
    EXPECT_EQ(mask2, ~c.mask);
    ASSERT_EQ(DropMail(u"Third"), S_OK);

    EXPECT_EQ(DialogModes(), std::vector<std::string>{"BulkAdd"});
    EXPECT_EQ(vnclient::sim::NewObjectCalls().size(), 1u);
    EXPECT_EQ(Creates(), 3u);
    // The last item ends the drag-and-drop and lets the template go.
    EXPECT_EQ(folder_->GetExpectedCheckinItems(), 0);
    EXPECT_EQ(folder_->GetBulkCheckinTemplate(), nullptr);
  }
}

TEST_F(BulkCheckinTest, WhatWasNotAcceptedOrNotStoredLeavesNoTemplate) {
  // The first check-in cancelled: nothing stands for the later items, which ask again.
  vnclient::sim::ScriptNewObject(1);
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinCancelled, ""});
  AnnounceDrop();
  EXPECT_EQ(DropMail(u"Cancelled"), MAPI_E_USER_CANCEL);
  EXPECT_EQ(folder_->GetBulkCheckinTemplate(), nullptr);
  EXPECT_EQ(Creates(), 0u);
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
  ASSERT_EQ(DropMail(u"Accepted"), S_OK);
  EXPECT_EQ(DialogModes(), (std::vector<std::string>{"BulkAdd", "BulkAdd"}));
  ASSERT_NE(folder_->GetBulkCheckinTemplate(), nullptr);

  // A store the server refuses ends the drag-and-drop: the next item asks for itself.
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Status(-5));
  EXPECT_TRUE(FAILED(DropMail(u"Refused")));
  EXPECT_EQ(folder_->GetBulkCheckinTemplate(), nullptr);
  EXPECT_EQ(folder_->GetExpectedCheckinItems(), 0);
  vnclient::sim::ClearFailures();
  ASSERT_EQ(DropMail(u"Alone"), S_OK);
  EXPECT_EQ(DialogModes(), (std::vector<std::string>{"BulkAdd", "BulkAdd", "NewObject"}));
}

}  // namespace
}  // namespace vntest
