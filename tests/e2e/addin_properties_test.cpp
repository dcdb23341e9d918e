// A server folder's properties in the whole system: vnshell's Outlook with VNOLAddin over the
// sample server's store; ShowFolderProperties on Outlook's folder object shows the client's
// property control in the add-in's dialog, the user edits the name and the summary, applies
// and confirms, and the server item has the new values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/properties_dialog.h"
#include "addin/server_map.h"
#include "store_logon_fixture.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/property_control.h"
#include "vnoutlook/registration.h"
#include "vnoutlook/ui_state.h"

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

TEST(AddinProperties, AServerFoldersPropertiesAreEditedAppliedAndReachTheServer) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddinprops"};
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  std::string error;
  vnshell::ShellSession session;
  ASSERT_TRUE(session.Start(options, &error)) << error;

  std::u16string storeHex, auroraHex;
  session.RunOnUiThread([&] {
    storeHex = EntryHexOf(session.Store());
    rttest::Ref<IMAPIFolder> projects, aurora;
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Projects (Vantorial Workspace)"), projects);
    ASSERT_NE(projects.p, nullptr);
    storetest::OpenById(session.Store(), storetest::ChildId(projects.p, u"Project Aurora"), aurora);
    ASSERT_NE(aurora.p, nullptr);
    auroraHex = EntryHexOf(aurora.p);
  });
  ASSERT_FALSE(auroraHex.empty());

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

}  // namespace
