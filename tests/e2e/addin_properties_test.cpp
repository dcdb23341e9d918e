// Properties in the whole system: vnshell's Outlook with VNOLAddin over the sample server's
// store. ShowFolderProperties on Outlook's folder object shows the client's property control
// in the add-in's dialog, the user edits the name and the summary, applies and confirms, and
// the server item has the new values; the ribbon's button does the same for the selected
// document, and a server folder's context menu opens the folder's dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/properties_dialog.h"
#include "addin/server_map.h"
#include "ribbon_selection.h"
#include "store_logon_fixture.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/property_control.h"
#include "vnoutlook/registration.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace {

using vnp::testing::DialogStep;

std::u16string EntryHexOf(IMAPIProp* object) {
  LPSPropValue value = nullptr;
  std::u16string hex;
  if (HrGetOneProp(object, PR_ENTRYID, &value) == S_OK)
    hex = vntest::UpperHex(std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb));
  MAPIFreeBuffer(value);
  return hex;
}

// The text with the value of its line "name: ..." replaced.
std::u16string WithLine(const std::u16string& text, const std::u16string& name, const std::u16string& value) {
  const size_t start = text.find(name + u": ");
  if (start == std::u16string::npos) return text;
  const size_t valueStart = start + name.size() + 2;
  const size_t end = text.find(u"\r\n", start);
  return text.substr(0, valueStart) + value + (end == std::u16string::npos ? u"" : text.substr(end));
}

// Outlook's folder object of a folder, through its object model.
HRESULT OutlookFolder(const std::u16string& folderHex, const std::u16string& storeHex, IDispatch** folder) {
  *folder = nullptr;
  rttest::Ref<IDispatch> application;
  HRESULT hr = GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown());
  if (FAILED(hr)) return hr;
  VARIANT kind;
  VariantInit(&kind);
  kind.vt = VT_BSTR;
  kind.bstrVal = SysAllocString(u"MAPI");
  VARIANT result;
  VariantInit(&result);
  hr = vnp::InvokeByName(application.p, u"GetNamespace", DISPATCH_METHOD, &kind, 1, &result);
  VariantClear(&kind);
  if (FAILED(hr) || result.vt != VT_DISPATCH) return FAILED(hr) ? hr : E_NOINTERFACE;
  rttest::Ref<IDispatch> nameSpace;
  nameSpace.p = result.pdispVal;
  VARIANT ids[2];
  for (VARIANT& id : ids) {
    VariantInit(&id);
    id.vt = VT_BSTR;
  }
  ids[0].bstrVal = SysAllocString(folderHex.c_str());
  ids[1].bstrVal = SysAllocString(storeHex.c_str());
  VariantInit(&result);
  hr = vnp::InvokeByName(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, ids, 2, &result);
  for (VARIANT& id : ids) VariantClear(&id);
  if (SUCCEEDED(hr) && result.vt == VT_DISPATCH) {
    *folder = result.pdispVal;
    return S_OK;
  }
  VariantClear(&result);
  return FAILED(hr) ? hr : E_NOINTERFACE;
}

// The sample server's item now, fetched anew.
std::u16string ServerText(const WCHAR* handle, HRESULT (STDMETHODCALLTYPE IItemObj::*getter)(BSTR*)) {
  IServerObject* server = nullptr;
  if (FindServerById(1, &server, nullptr) != S_OK) return u"(no server)";
  IItemObj* item = nullptr;
  BSTR name = SysAllocString(handle);
  server->OpenItem(name, &item);
  SysFreeString(name);
  server->Release();
  if (item == nullptr) return u"(no item)";
  LONG status = 0;
  item->Fetch(&status);
  BSTR text = nullptr;
  (item->*getter)(&text);
  std::u16string out = text != nullptr ? text : u"";
  SysFreeString(text);
  item->Release();
  return out;
}

// vnshell's session over the sample server with the folders and the document the tests show
// the properties of.
class AddinPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const vnshell::ShellOptions options{scratch_.hostPath("data"), std::string(source) + "/samples/server"};
    std::string error;
    ASSERT_TRUE(session_.Start(options, &error)) << error;
    session_.RunOnUiThread([&] {
      storeHex_ = EntryHexOf(session_.Store());
      rttest::Ref<IMAPIFolder> projects, aurora, policies;
      storetest::OpenById(session_.Store(), storetest::ChildId(session_.Subtree(), u"Projects (Vantorial Workspace)"),
                          projects);
      ASSERT_NE(projects.p, nullptr);
      storetest::OpenById(session_.Store(), storetest::ChildId(projects.p, u"Project Aurora"), aurora);
      ASSERT_NE(aurora.p, nullptr);
      auroraHex_ = EntryHexOf(aurora.p);
      storetest::OpenById(session_.Store(), storetest::ChildId(session_.Subtree(), u"Policies"), policies);
      ASSERT_NE(policies.p, nullptr);
      policiesHex_ = EntryHexOf(policies.p);
      handbookHex_ = e2etest::FirstItemWith(policies.p, PR_SUBJECT_W, u"Employee handbook");
    });
    ASSERT_FALSE(auroraHex_.empty());
    ASSERT_FALSE(handbookHex_.empty());
  }

  // The user's answers, recorded for the UI state while they are installed.
  void Install(std::shared_ptr<vnp::testing::ScriptedUiResponder> user) {
    previous_ = vnp::testing::InstallUiResponder(vnoutlook::RecordingUiResponder(std::move(user)));
  }
  void TearDown() override {
    if (previous_) vnp::testing::InstallUiResponder(previous_);
  }

  vntest::ScratchFolder scratch_{"vnaddinprops"};
  vnshell::ShellSession session_;
  std::u16string storeHex_, auroraHex_, policiesHex_, handbookHex_;
  std::shared_ptr<vnp::testing::UiResponder> previous_;
};

TEST_F(AddinPropertiesTest, AServerFoldersPropertiesAreEditedAppliedAndReachTheServer) {
  vnshell::ShellSession& session = session_;
  const std::u16string& storeHex = storeHex_;
  const std::u16string& auroraHex = auroraHex_;

  // The user renames the collection and applies, then gives it a summary and presses OK.
  auto user = std::make_shared<vnp::testing::ScriptedUiResponder>();
  user->DriveNextDialogSteps({
      DialogStep::Edit(vnclient::kPropertyControlWindowClass,
                       [](const std::u16string& shown) { return WithLine(shown, u"displayname", u"Project Aurora II"); }),
      DialogStep::Press(kApplyButtonId),
      DialogStep::Edit(vnclient::kPropertyControlWindowClass,
                       [](const std::u16string& shown) { return WithLine(shown, u"summary", u"Second phase"); }),
      DialogStep::Press(IDOK),
  });
  std::shared_ptr<vnp::testing::UiResponder> previous =
      vnp::testing::InstallUiResponder(vnoutlook::RecordingUiResponder(user));

  HRESULT shown = E_FAIL;
  session.RunOnUiThread([&] {
    // The add-in's dialog template and texts are those of the module Outlook loaded.
    const HINSTANCE ownInstance = AddinInstance();
    SetAddinInstance(GetModuleHandleW(u"VNOLAddin.dll"));
    rttest::Ref<IDispatch> folder;
    shown = OutlookFolder(auroraHex, storeHex, &folder.p);
    if (SUCCEEDED(shown)) shown = ShowFolderProperties(folder.p);
    SetAddinInstance(ownInstance);
  });
  const vnoutlook::UiState state = vnoutlook::ReadUiState(session.Outlook());
  vnp::testing::InstallUiResponder(previous);

  ASSERT_EQ(S_OK, shown);
  EXPECT_TRUE(state.boxes.empty());
  ASSERT_EQ(1u, state.dialogs.size());
  const vnoutlook::UiDialog& dialog = state.dialogs[0];
  EXPECT_EQ(kPropertiesDialogId, dialog.templateId);
  EXPECT_EQ(u"Propiedades de objeto de Vantorial", dialog.caption);
  for (const char16_t* line : {u"handle: Collection-15", u"displayname: Project Aurora", u"Aceptar", u"Aplicar"}) {
    EXPECT_NE(std::find(dialog.lines.begin(), dialog.lines.end(), line), dialog.lines.end())
        << "a line is missing";
  }
  EXPECT_EQ(u"Project Aurora II", ServerText(u"Collection-15", &IItemObj::GetDisplayName));
  EXPECT_EQ(u"Second phase", ServerText(u"Collection-15", &IItemObj::GetSummary)) << "OK applied the second edit";
}

// The ribbon's properties button on the selected document: the user changes its summary and
// applies it, then closes with OK; the server's document has the new summary.
TEST_F(AddinPropertiesTest, ASelectedDocumentsPropertiesAreChangedAppliedAndReachTheServer) {
  ASSERT_EQ(vnoutlook::actions::SelectFolder(session_.Outlook(), policiesHex_, storeHex_), S_OK);
  ASSERT_EQ(vnoutlook::actions::SelectItems(session_.Outlook(), {handbookHex_}), S_OK);
  ASSERT_NE(u"Revised rules", ServerText(u"Document-100", &IItemObj::GetSummary));
  auto user = std::make_shared<vnp::testing::ScriptedUiResponder>();
  user->DriveNextDialogSteps({
      DialogStep::Edit(vnclient::kPropertyControlWindowClass,
                       [](const std::u16string& shown) { return WithLine(shown, u"summary", u"Revised rules"); }),
      DialogStep::Press(kApplyButtonId),
      DialogStep::Press(IDOK),
  });
  Install(user);

  std::vector<std::u16string> lines;
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session_, {"press", "ButtonProperties"}, &lines));
  const vnoutlook::UiState state = vnoutlook::ReadUiState(session_.Outlook());
  EXPECT_TRUE(state.boxes.empty());
  ASSERT_EQ(1u, state.dialogs.size());
  EXPECT_EQ(kPropertiesDialogId, state.dialogs[0].templateId);
  const std::vector<std::u16string>& shown = state.dialogs[0].lines;
  EXPECT_NE(std::find(shown.begin(), shown.end(), u"handle: Document-100"), shown.end()) << "the document's lines";
  EXPECT_EQ(u"Revised rules", ServerText(u"Document-100", &IItemObj::GetSummary)) << "the change was applied";
}

// A server folder's context menu gets the add-in's button; clicking it shows the folder's
// properties, which the user cancels: the server keeps the folder as it was.
TEST_F(AddinPropertiesTest, AServerFoldersContextMenuOpensItsProperties) {
  auto user = std::make_shared<vnp::testing::ScriptedUiResponder>();
  user->DriveNextDialogSteps({
      DialogStep::Edit(vnclient::kPropertyControlWindowClass,
                       [](const std::u16string& shown) { return WithLine(shown, u"displayname", u"Not kept"); }),
      DialogStep::Press(IDCANCEL),
  });
  Install(user);
  ASSERT_EQ(S_OK, vnoutlook::actions::ShowFolderContextMenu(session_.Outlook(), auroraHex_, storeHex_));
  const vnoutlook::UiState menu = vnoutlook::ReadUiState(session_.Outlook());
  ASSERT_TRUE(menu.contextMenu);
  const auto button = std::find_if(menu.contextMenuButtons.begin(), menu.contextMenuButtons.end(),
                                   [](const vnoutlook::UiMenuButton& b) { return b.caption == u"Ver propiedades de Vantorial..."; });
  ASSERT_NE(button, menu.contextMenuButtons.end());
  EXPECT_TRUE(button->enabled);
  EXPECT_TRUE(button->beginGroup);

  // The add-in's button cancels Outlook's own action for the click; the menu then closes.
  ASSERT_EQ(S_FALSE, vnoutlook::actions::ClickContextMenuButton(
                         session_.Outlook(), static_cast<size_t>(button - menu.contextMenuButtons.begin())));
  const vnoutlook::UiState state = vnoutlook::ReadUiState(session_.Outlook());
  EXPECT_FALSE(state.contextMenu);
  EXPECT_TRUE(state.boxes.empty());
  ASSERT_EQ(1u, state.dialogs.size());
  EXPECT_EQ(kPropertiesDialogId, state.dialogs[0].templateId);
  const std::vector<std::u16string>& shown = state.dialogs[0].lines;
  EXPECT_NE(std::find(shown.begin(), shown.end(), u"handle: Collection-15"), shown.end()) << "the folder's lines";
  EXPECT_EQ(u"Project Aurora", ServerText(u"Collection-15", &IItemObj::GetDisplayName)) << "Cancel kept nothing";
}

}  // namespace
