// The web check-out with what it meets on a machine: the simulated network drive (its
// device, check-out folder and reflector), the shell, the check-in monitor and the client's
// notices. The check-out tells the drive three times, opens the checked-out copy with
// "edit" and hands the editor to the monitor; once the editor ended, the reflector's wizard is
// accepted, the edited file becomes the new version, the lock is released and the monitor
// reports the editor ended and the item changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "addin/addin_module.h"
#include "addin/checkin_monitor.h"
#include "addin/checkin_notices.h"
#include "addin/web_checkout.h"
#include "addin/web_checkout_device.h"
#include "notice_reader.h"
#include "platform/host_configuration.h"
#include "platform/testing/ui_responder.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/scoped_launcher.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/network_drive.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace web_checkout_flow_test {

constexpr char16_t kFlowAddinLibrary[] = u"VNOLAddin.dll";
constexpr char16_t kFlowDocument[] = u"Document-105";
constexpr DWORD kNoticeWaitMs = 20000;

void WriteRegistryText(const std::u16string& key, const WCHAR* name, const std::u16string& text) {
  HKEY opened = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr));
  RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(opened);
}

class WebCheckoutFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(ERROR_SUCCESS, vnhost::UseDataFolder(nullptr));
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    module_ = LoadLibraryW(kFlowAddinLibrary);
    ASSERT_NE(nullptr, module_);
    SetAddinInstance(module_);
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder_);
    ASSERT_EQ(ERROR_SUCCESS, vnclient::drive::Start(u'Q', drive_.host()));

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriveParametersKey, 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &key, nullptr));
    const DWORD on = 1;
    RegSetValueExW(key, kWebCheckoutsFolderValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    WriteRegistryText(u"Software\\Classes\\.txt", nullptr, u"VNEdit.txt");
    WriteRegistryText(u"Software\\Classes\\VNEdit.txt\\shell\\edit\\command", nullptr, u"vnedit.exe \"%1\"");
  }
  void TearDown() override {
    if (item_ != nullptr) item_->Release();
    vnclient::drive::Stop();
    vnp::testing::InstallUiResponder(nullptr);
    SetAddinInstance(nullptr);
    if (module_ != nullptr) FreeLibrary(module_);
    CoUninitialize();
  }

  HMODULE module_ = nullptr;
  vntest::ScratchFolder drive_;
  vntest::ScopedLauncher launcher_;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  IItemObj* item_ = nullptr;
};

TEST_F(WebCheckoutFlow, CheckedOutDocumentIsEditedAndCheckedInAsANewVersion) {
  CheckinMonitor monitor(nullptr);
  ASSERT_EQ(S_OK, monitor.Start());
  addintest::NoticeReader reader;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                   reinterpret_cast<void**>(&item_)));
  BSTR handle = SysAllocString(kFlowDocument);
  ASSERT_EQ(S_OK, item_->SetHandle(handle));
  SysFreeString(handle);
  LONG status = 0;
  ASSERT_EQ(S_OK, item_->Fetch(&status));
  LONG classCode = 0;
  ASSERT_EQ(S_OK, item_->GetClassCode(&classCode));

  ASSERT_EQ(S_OK, CheckoutDocument(item_, true, &monitor));
  EXPECT_TRUE(responder_->Boxes().empty());

  // The drive heard the state read, the state written back and the editor.
  const auto requests = vnclient::drive::DeviceRequests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(kDriveReadStateCode, requests[0].code);
  EXPECT_EQ(kDriveWriteStateCode, requests[1].code);
  EXPECT_EQ(kDriveEditorNoticeCode, requests[2].code);
  for (const auto& request : requests) EXPECT_EQ(0u, request.result);

  // The editor runs on the checked-out copy, which the drive filled and locked.
  const auto launched = launcher_->Requests();
  ASSERT_EQ(1u, launched.size());
  EXPECT_EQ(u"edit", launched[0].verb);
  EXPECT_EQ(u"Q:\\(Extracciones de la web)\\Document-105\\Minutes 2024-02-12.txt", launched[0].file);
  const auto checkouts = vnclient::drive::Checkouts();
  ASSERT_EQ(1u, checkouts.size());
  LONG locked = 0;
  ASSERT_EQ(S_OK, item_->Fetch(&status));
  ASSERT_EQ(S_OK, item_->GetLockState(&locked));
  EXPECT_NE(0, locked);
  const auto notices = vnclient::drive::EditorNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(launcher_->Processes()[0]->Id(), notices[0].processId);
  EXPECT_EQ(105u, notices[0].itemId);

  // The monitor watches the editor.
  const LONG itemValue = static_cast<LONG>(static_cast<ULONG>(classCode) << kNoticeClassShift | 105u);
  std::u16string text;
  ASSERT_EQ(itemValue, reader.WaitFor(kNoticeEditorRunning, kNoticeWaitMs, &text));

  // The user edits and closes the editor; the reflector's wizard is accepted.
  {
    std::ofstream(checkouts[0].hostFile, std::ios::app | std::ios::binary) << "\r\nA new line.";
  }
  std::ifstream edited(checkouts[0].hostFile, std::ios::binary);
  const std::string editedContent((std::istreambuf_iterator<char>(edited)), std::istreambuf_iterator<char>());
  edited.close();
  launcher_->Processes()[0]->Exit(0);

  EXPECT_EQ(itemValue, reader.WaitFor(kNoticeEditorEnded, kNoticeWaitMs, &text));
  const auto checkins = vnclient::drive::Checkins();
  ASSERT_EQ(1u, checkins.size()) << "the wizard came before the monitor found the editing over";
  EXPECT_TRUE(checkins[0].accepted);
  EXPECT_TRUE(checkins[0].stored);
  ASSERT_EQ(1u, responder_->Dialogs().size());
  EXPECT_NE(-1, reader.WaitFor(kNoticeItemChanged, kNoticeWaitMs, &text));
  EXPECT_EQ(u"\\Document-105", text.substr(text.size() - 13)) << "the item-changed notice names the item";

  // The server has the edited file as a new version and no lock.
  ASSERT_EQ(S_OK, item_->Fetch(&status));
  ASSERT_EQ(S_OK, item_->GetLockState(&locked));
  EXPECT_EQ(0, locked);
  vntest::ScratchFolder local;
  const std::u16string contentFile = local(u"content.txt");
  BSTR path = SysAllocString(contentFile.c_str());
  ASSERT_EQ(S_OK, item_->SetContentFile(path));
  SysFreeString(path);
  ASSERT_EQ(S_OK, item_->FetchContent(0, &status));
  HANDLE file = CreateFileW(contentFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  std::string content(editedContent.size() + 16, '\0');
  DWORD read = 0;
  ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
  CloseHandle(file);
  content.resize(read);
  EXPECT_EQ(editedContent, content);
  monitor.Stop();
}

}  // namespace web_checkout_flow_test
