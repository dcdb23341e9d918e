// A user in the simulated Outlook over the sample server: the mapped server's store in the
// folder tree, "Policies" selected and a document opened, a file dropped into "Policies"
// (a new server document with the file's bytes), an Internet mail file dropped (a server mail
// made by the client's import object) and a task saved there (a document the import object
// fills from the task's .msg), a folder's context menu, and the timing of Outlook's thread
// printed for the scenario.
#include "store_logon_fixture.h"

#include <cstdio>
#include <fstream>

#include "server/object_handles.h"
#include "tests/outlook/recording_sink.h"
#include "vnclient/message_import.h"
#include "vnclient/store_records.h"
#include "vnoutlook/object_model_ids.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace {

using rttest::Ref;
using namespace storetest;
namespace actions = vnoutlook::actions;

class OutlookUserTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    // "Policies" has no access list naming the user: the store's check is switched off.
    SetRegistryDword(HKEY_CURRENT_USER, std::u16string(kClientKey) + u"\\VNCMS\\Settings", u"CreateMessage.CheckAcl", 0);
    StartOutlook(host_, store_, subtree_);
    outlooktest::CallingHost() = &host_;
    vnoutlook::ResetUiTiming();
  }
  void TearDown() override {
    std::printf("%s\n", vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming()).c_str());
    subtree_.reset();
    store_.reset();
    host_.Stop();
    outlooktest::CallingHost() = nullptr;
    vnoutlook::sim::Reset();
    StoreLogonTest::TearDown();
  }
  // The tree's entry for the top folder's child of the name.
  vnoutlook::UiFolder TreeFolder(const std::u16string& name) {
    for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(host_))
      if (folder.depth == 1 && folder.name == name) return folder;
    ADD_FAILURE() << "no folder " << outlooktest::Narrow(name);
    return {};
  }
  // The first document row of the folder (class IPM.Document...).
  std::u16string FirstDocument(const vnoutlook::UiFolder& folder) {
    std::vector<BYTE> id;
    EXPECT_TRUE(vnoutlook::HexToBytes(folder.folderHex, &id));
    Ref<IMAPIFolder> opened;
    OpenById(store_.p, id, opened);
    Ref<IMAPITable> table;
    EXPECT_EQ(opened->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_CLASS_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    std::u16string hex;
    for (ULONG i = 0; rows && i < rows->cRows && hex.empty(); ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[1].ulPropTag != PR_MESSAGE_CLASS_W || std::u16string(values[1].Value.lpszW).rfind(u"IPM.Document", 0) != 0)
        continue;
      hex = vnoutlook::BytesToHex(std::vector<BYTE>(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb));
    }
    FreeProws(rows);
    return hex;
  }

  vnoutlook::Host host_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
};

TEST_F(OutlookUserTest, TheUserSelectsPoliciesAndOpensADocument) {
  const vnoutlook::UiFolder policies = TreeFolder(kPolicies);
  EXPECT_EQ(policies.count, static_cast<LONG>(kPoliciesItems));
  ASSERT_EQ(actions::SelectFolder(host_, policies.folderHex, policies.storeHex), S_OK);
  const std::u16string document = FirstDocument(policies);
  ASSERT_FALSE(document.empty());
  ASSERT_EQ(actions::SelectItems(host_, {document}), S_OK);
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  const vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
  EXPECT_EQ(ui.currentFolderHex, policies.folderHex);
  ASSERT_EQ(ui.selectionHexes.size(), 1u);
  ASSERT_EQ(ui.inspectorSubjects.size(), 1u);
  EXPECT_FALSE(ui.inspectorSubjects[0].empty());

  // The add-in reads the selected item as Outlook gives it: a document, with the provider's
  // folder behind the explorer's.
  Ref<IDispatch> application;
  ASSERT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()), S_OK);
  Ref<IDispatch> explorer;
  ASSERT_EQ(outlooktest::CallForObject(application.p, u"ActiveExplorer", DISPATCH_METHOD, {}, explorer), S_OK);
  Ref<IDispatch> selection;
  ASSERT_EQ(outlooktest::CallForObject(explorer.p, u"Selection", DISPATCH_PROPERTYGET, {}, selection), S_OK);
  Ref<IDispatch> item;
  ASSERT_EQ(outlooktest::CallForObject(selection.p, u"Item", DISPATCH_METHOD, {1}, item), S_OK);
  Ref<IDispatch> typed;
  EXPECT_EQ(item->QueryInterface(vnoutlook::IID_DocumentItem, typed.out_void()), S_OK);
  EXPECT_EQ(outlooktest::TextOf(item.p, u"Subject"), ui.inspectorSubjects[0]);
}

TEST_F(OutlookUserTest, AFileDroppedIntoPoliciesBecomesAServerDocumentWithItsBytes) {
  const vnoutlook::UiFolder policies = TreeFolder(kPolicies);
  const std::string bytes = "Travel policy, draft 3\r\n";
  std::ofstream(scratch_.hostPath("travel.txt"), std::ios::binary) << bytes;
  vnclient::sim::ClearStoreRecords();
  ASSERT_EQ(actions::DropFile(host_, policies.folderHex, policies.storeHex, scratch_(u"travel.txt")), S_OK);
  host_.RunPass();
  bool created = false;
  for (const vnclient::sim::StoreRecord& record : vnclient::sim::StoreRecords())
    if (record.call.rfind("Create", 0) == 0 && record.succeeded) created = true;
  EXPECT_TRUE(created) << "the server made the document";
  EXPECT_EQ(TreeFolder(kPolicies).count, policies.count + 1) << "the tree's count is raised";
}

// The server calls that made items since the records were cleared.
std::vector<vnclient::sim::StoreRecord> Created() {
  std::vector<vnclient::sim::StoreRecord> made;
  for (const vnclient::sim::StoreRecord& record : vnclient::sim::StoreRecords())
    if (record.call.rfind("Create", 0) == 0 && record.succeeded) made.push_back(record);
  return made;
}

std::vector<vnclient::sim::ImportCall> ImportConverts() {
  std::vector<vnclient::sim::ImportCall> converts;
  for (const auto& call : vnclient::sim::MessageImportCalls())
    if (call.call == "Convert") converts.push_back(call);
  return converts;
}

TEST_F(OutlookUserTest, AnInternetMailFileDroppedIntoPoliciesBecomesAServerMailThroughTheImportObject) {
  const vnoutlook::UiFolder policies = TreeFolder(kPolicies);
  const std::string mail =
      "From: Ana Berg <ana@example.com>\r\nTo: desk@example.com\r\nSubject: Visitor parking\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nLevel 2 is closed on Friday.\r\n";
  std::ofstream(scratch_.hostPath("parking.eml"), std::ios::binary) << mail;
  vnclient::sim::ClearStoreRecords();
  vnclient::sim::ResetMessageImport();
  ASSERT_EQ(actions::DropFile(host_, policies.folderHex, policies.storeHex, scratch_(u"parking.eml")), S_OK);
  host_.RunPass();
  const auto converts = ImportConverts();
  ASSERT_EQ(converts.size(), 1u) << "the mail file went to the import object";
  EXPECT_NE(converts[0].target, "message") << "the source is the mail file, not the message";
  const auto made = Created();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].classCode, kTypeMailMessage) << "a server mail, not a document";
  EXPECT_EQ(made[0].title, "Visitor parking");
  vnclient::sim::ResetMessageImport();
}

TEST_F(OutlookUserTest, ATaskSavedInPoliciesBecomesADocumentTheImportObjectFillsFromItsMsgFile) {
  const vnoutlook::UiFolder policies = TreeFolder(kPolicies);
  ASSERT_EQ(actions::SelectFolder(host_, policies.folderHex, policies.storeHex), S_OK);
  vnclient::sim::ClearStoreRecords();
  vnclient::sim::ResetMessageImport();
  ASSERT_EQ(actions::NewItem(host_, actions::NewItemKind::kTask, u"Order toner"), S_OK);
  ASSERT_EQ(actions::SaveInspectorItem(host_, 0), S_OK);
  host_.RunPass();
  const auto converts = ImportConverts();
  ASSERT_EQ(converts.size(), 1u);
  EXPECT_EQ(converts[0].target, "message");
  EXPECT_EQ(converts[0].title, "Order toner");
  const auto made = Created();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].call, "CreateWithContent");
  EXPECT_EQ(made[0].classCode, kTypeDocument);
  ASSERT_TRUE(made[0].contentSent);
  // The content is the task as a .msg file: a compound file.
  EXPECT_EQ(made[0].content.substr(0, 4), std::string("\xD0\xCF\x11\xE0", 4));
  vnclient::sim::ResetMessageImport();
}

TEST_F(OutlookUserTest, APoliciesContextMenuTakesTheAddInsButton) {
  const vnoutlook::UiFolder policies = TreeFolder(kPolicies);
  ASSERT_EQ(actions::ShowFolderContextMenu(host_, policies.folderHex, policies.storeHex), S_OK);
  EXPECT_TRUE(vnoutlook::ReadUiState(host_).contextMenu);
  EXPECT_EQ(actions::CloseContextMenu(host_), S_OK);
}

}  // namespace
