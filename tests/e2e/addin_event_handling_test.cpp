// The add-in's answers to what happens around the selected server document, in the whole
// system: vnshell's Outlook with VNOLAddin over the sample server, the handbook of "Policies"
// selected. Another client program's editor notice refreshes the lock controls on a later
// tick of the add-in's timer; a preview of a type the settings do not list is refused and
// told to the drive's window; a failed notice fetch ends the running monitor and is told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addin/attachment_preview.h"
#include "addin/command_extension.h"
#include "ribbon_selection.h"
#include "server_item.h"
#include "wait_until.h"
#include "runtime_fixture.h"
#include "store_logon_fixture.h"
#include "support/registry_keys.h"
#include "tests/common/other_program_window.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/notifications.h"
#include "vnclient/simulation.h"
#include "vnoutlook/user_actions.h"

namespace addin_event_handling_test {

using e2etest::ControlLine;
using e2etest::EntryIdHex;
using e2etest::FetchServerItem;
using e2etest::WaitUntil;

constexpr char16_t kHandbook[] = u"Document-100";
// The notices of an editor that started on a checked-out document.
constexpr LONG kEditorRunningNotice = 0x10000;
// How often the user selects the document again after the failure was told.
constexpr int kLaterSelections = 3;


// The server's item of a handle, fetched; null when it cannot be had.

// An object's numeric handle as notices carry it: the class code above the id's 24 bits.
LONG NoticeValue(IItemObj* item) {
  LONG classCode = 0;
  ULONG id = 0;
  if (item->GetClassCode(&classCode) != S_OK || item->GetObjectId(&id) != S_OK) return 0;
  return static_cast<LONG>((static_cast<ULONG>(classCode) << vnclient::kNoticeValueClassShift) |
                           (id & vnclient::kNoticeValueIdMask));
}

class AddinEventHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(session_.Start({scratch_.hostPath("data"), std::string(source) + "/samples/server"}, &error)) << error;
    std::u16string storeHex, policiesHex;
    session_.RunOnUiThread([&] {
      storeHex = EntryIdHex(session_.Store());
      rttest::Ref<IMAPIFolder> policies;
      storetest::OpenById(session_.Store(), storetest::ChildId(session_.Subtree(), u"Policies"), policies);
      ASSERT_NE(policies.p, nullptr);
      policiesHex = EntryIdHex(policies.p);
      handbookHex_ = e2etest::FirstItemWith(policies.p, PR_SUBJECT_W, u"Employee handbook");
    });
    ASSERT_FALSE(handbookHex_.empty());
    ASSERT_EQ(vnoutlook::actions::SelectFolder(session_.Outlook(), policiesHex, storeHex), S_OK);
    ASSERT_EQ(vnoutlook::actions::SelectItems(session_.Outlook(), {handbookHex_}), S_OK);
    previous_ = vnp::testing::InstallUiResponder(user_);
  }
  void TearDown() override {
    vnp::testing::InstallUiResponder(previous_);
    vnclient::sim::ClearFailures();
  }

  // The boxes shown so far whose text holds the part.
  size_t BoxesWith(const std::u16string& part) const {
    const auto boxes = user_->Boxes();
    return static_cast<size_t>(std::count_if(boxes.begin(), boxes.end(), [&](const vnp::testing::MessageBoxRequest& box) {
      return box.text.find(part) != std::u16string::npos;
    }));
  }

  vntest::ScratchFolder scratch_{"vnaddinevents"};
  vnshell::ShellSession session_;
  std::u16string handbookHex_;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> user_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
  std::shared_ptr<vnp::testing::UiResponder> previous_;
};

// Another program locks the document behind Outlook's back: the ribbon keeps the state it
// read at the selection until an editor notice about the document reaches the monitor,
// whose request a later tick of the add-in's timer carries out.
TEST_F(AddinEventHandlingTest, AnEditorNoticeRefreshesTheLockControlsOnALaterTick) {
  ASSERT_NE(ControlLine(session_, u"btnTmpVnLockState").find(u"[ ]"), std::u16string::npos)
      << vnshell::Utf8(ControlLine(session_, u"btnTmpVnLockState"));
  IItemObj* handbook = FetchServerItem(kHandbook);
  ASSERT_NE(handbook, nullptr);
  LONG status = -1;
  ASSERT_EQ(handbook->SetLock(1, &status), S_OK);
  ASSERT_EQ(status, 0);
  const LONG value = NoticeValue(handbook);
  handbook->Release();
  ASSERT_NE(value, 0);
  EXPECT_NE(ControlLine(session_, u"btnTmpVnLockState").find(u"[ ]"), std::u16string::npos)
      << "the lock alone changes nothing Outlook shows";

  INotificationObject* notices = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                             reinterpret_cast<void**>(&notices)),
            S_OK);
  BSTR text = SysAllocString(u"https://dms.halvik.example/vncgi/vn.py/");
  EXPECT_EQ(notices->Post(kEditorRunningNotice, 0, value, 0, text), S_OK);
  SysFreeString(text);
  notices->Release();

  EXPECT_TRUE(WaitUntil([&] {
    return ControlLine(session_, u"btnTmpVnLockState").find(u"[x]") != std::u16string::npos;
  })) << vnshell::Utf8(ControlLine(session_, u"btnTmpVnLockState"));
  const std::u16string owner = ControlLine(session_, u"editTmpVnLockOwner");
  EXPECT_EQ(owner.find(u"text=\"\""), std::u16string::npos) << "the owner is shown: " << vnshell::Utf8(owner);
}

// The settings list only text files: previewing the handbook (a PDF) is cancelled, and the
// drive's window, not a message box, tells why.
TEST_F(AddinEventHandlingTest, ARefusedPreviewIsToldInTheDrivesWindow) {
  VNClientRegistryKey settings(kClientSettingsSection);
  ASSERT_EQ(settings.WriteString(kPreviewExtensionsValue, u".txt"), ERROR_SUCCESS);
  vntest::OtherProgramWindow drive(u"VantorialDriveUI", "pump");
  ASSERT_TRUE(drive.Started());

  EXPECT_EQ(vnoutlook::actions::UseAttachment(session_.Outlook(), 0, vnoutlook::actions::AttachmentUse::kPreview),
            S_FALSE)
      << "the preview is cancelled";
  RegDeleteValueW(settings.GetOpenKey(), kPreviewExtensionsValue);

  std::vector<std::u16string> told;
  for (const auto& received : drive.Received()) {
    std::u16string units(received.bytes.size() / 2, u'\0');
    std::memcpy(units.data(), received.bytes.data(), units.size() * 2);
    if (units.find(u"Vantorial Drive ha detenido") != std::u16string::npos) told.push_back(units);
  }
  ASSERT_EQ(told.size(), 1u) << "one notice";
  EXPECT_NE(told[0].find(u"Vantorial Drive ha detenido la recuperación del contenido"), std::u16string::npos);
  EXPECT_NE(told[0].find(u"Razón: Tipo de archivo desconocido o restringido"), std::u16string::npos)
      << vnshell::Utf8(told[0]);
  EXPECT_NE(told[0].find(u".pdf"), std::u16string::npos) << "the file is named: " << vnshell::Utf8(told[0]);
  EXPECT_TRUE(user_->Boxes().empty()) << "no message box";
}

// The client's notification object fails the monitor's fetch: the worker ends, and the next
// selection tells the user once; later selections tell nothing more.
TEST_F(AddinEventHandlingTest, AFailedNoticeFetchIsToldOnceAtTheNextSelection) {
  constexpr char16_t kFailureText[] = u"error de proceso interno";
  EXPECT_EQ(BoxesWith(kFailureText), 0u);
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kNoticeFetch, vnclient::sim::Failure::Status(-1, -1));
  EXPECT_TRUE(WaitUntil([&] {
    vnoutlook::actions::SelectItems(session_.Outlook(), {handbookHex_});
    return BoxesWith(kFailureText) > 0;
  })) << "the failure is told";
  vnclient::sim::ClearFailures();
  for (int i = 0; i < kLaterSelections; ++i)
    ASSERT_EQ(vnoutlook::actions::SelectItems(session_.Outlook(), {handbookHex_}), S_OK);
  EXPECT_EQ(BoxesWith(kFailureText), 1u) << "told once";
  const auto boxes = user_->Boxes();
  const auto told = std::find_if(boxes.begin(), boxes.end(), [&](const vnp::testing::MessageBoxRequest& box) {
    return box.text.find(kFailureText) != std::u16string::npos;
  });
  ASSERT_NE(told, boxes.end());
  EXPECT_EQ(told->type & (MB_TOPMOST | MB_ICONWARNING), static_cast<UINT>(MB_TOPMOST | MB_ICONWARNING));
}

}  // namespace addin_event_handling_test
