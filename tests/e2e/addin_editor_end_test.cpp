// The check-in monitor following an editor of a checked-out document, with the drive's
// reflector and its check-in wizard as windows of another program (the scripted companion
// vne2e_drive_companion) and the editor a process of its own: the monitor's worker runs its
// real 2-second cycles over the desktop client's notification object. The reflector is found
// across processes as the check-out finds it; when the editor ends without a wizard, the
// editor-ended notice and then the item-changed notice are posted; while the reflector's
// wizard (captioned from the installation's form pages) is open, the record waits for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "addin/checkin_monitor.h"
#include "addin/checkin_notices.h"
#include "addin/editor_processes.h"
#include "addin/web_checkout.h"
#include "platform/win32.h"
#include "program_folder.h"
#include "support/client_data_location.h"
#include "tests/addin/posted_notices.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/ids.h"
#include "vnclient/installation.h"
#include "vnclient/notifications.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "win32/kernel/path_names.h"

namespace addin_editor_end_e2e {
namespace {

constexpr DWORD kChildWaitMs = 30000;
// A few worker cycles of 2 s each, with room for a loaded machine.
constexpr ULONGLONG kNoticeWaitMs = 60000;
constexpr DWORD kPollMs = 50;
constexpr ULONG kWatcher = 0x7E5E0001;  // the test's own subscription
constexpr ULONG kFolderHandle = (2u << kNoticeClassShift) | 7;  // class 2: Collection
constexpr ULONG kItemHandle = (3u << kNoticeClassShift) | 5;    // class 3: Document
constexpr const char16_t* kRecordText = u"https://dms.halvik.example/vncgi/vn.py/Get/Document-5|";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

using Seen = addintest::PostedNotice;

// A program started with CreateProcessW, ended by its quit event.
class Companion {
 public:
  Companion(const std::string& arguments, const std::vector<std::u16string>& events) {
    for (const std::u16string& name : events) events_.push_back(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    std::u16string line = u"\"" + vnp::HostToWindowsPath(e2etest::ProgramFolder() + "/vne2e_drive_companion") +
                          u"\" " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_);
  }
  ~Companion() {
    if (info_.hProcess != nullptr) {
      SetEvent(events_.front());  // the quit event comes first
      WaitForSingleObject(info_.hProcess, kChildWaitMs);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    for (HANDLE event : events_) CloseHandle(event);
  }
  bool started() const { return started_; }
  HANDLE event(size_t index) const { return events_.at(index); }
  DWORD processId() const { return info_.dwProcessId; }
  // A handle of the process of its own, for the monitor's record.
  HANDLE OpenProcessHandle() const {
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, info_.dwProcessId);
  }
  DWORD ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  bool WaitForEnd() const { return WaitForSingleObject(info_.hProcess, kChildWaitMs) == WAIT_OBJECT_0; }

 private:
  std::vector<HANDLE> events_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

class AddinEditorEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    // The installation's form pages name the wizard the monitor looks for.
    vnclient::sim::InstallationFolders folders;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(scratch_.host(), &folders, &error)) << error;
    const std::u16string images = vnp::HostToWindowsPath(folders.images);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, kClientDataLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(images.c_str()),
                   static_cast<DWORD>((images.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    ASSERT_EQ(CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                               reinterpret_cast<void**>(&notices_)),
              S_OK);
    notices_->Register(kWatcher, vnclient::kSubscribe, 0, 0);
  }
  void TearDown() override {
    if (notices_ != nullptr) {
      notices_->Register(kWatcher, vnclient::kUnsubscribe, 0, 0);
      notices_->Release();
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientLocationKey);
    CoUninitialize();
  }

  // Every notice posted since the last call, in order.
  std::vector<Seen> Posted() { return addintest::TakePostedNotices(notices_, kWatcher); }
  // The notices posted until `count` of them came or the wait ran out.
  std::vector<Seen> AwaitPosted(size_t count) {
    std::vector<Seen> seen;
    const ULONGLONG deadline = GetTickCount64() + kNoticeWaitMs;
    while (seen.size() < count && GetTickCount64() < deadline) {
      for (Seen& notice : Posted()) seen.push_back(std::move(notice));
      if (seen.size() < count) Sleep(kPollMs);
    }
    return seen;
  }

  vntest::ScratchFolder scratch_{"vnaddineditor"};
  INotificationObject* notices_ = nullptr;
};

TEST_F(AddinEditorEnd, TheEditorsEndIsPostedOnceTheReflectorsWizardIsGone) {
  const std::u16string ended = std::u16string(kRecordText) + u"Collection-7\\Document-5";
  const std::vector<Seen> endNotices = {
      {kNoticeEditorEnded, static_cast<LONG>(kFolderHandle), static_cast<LONG>(kItemHandle), kRecordText},
      {kNoticeItemChanged, kNoticeItemChangedParameter, static_cast<LONG>(kFolderHandle), ended}};
  for (const bool withWizard : {false, true}) {
    SCOPED_TRACE(withWizard ? "the reflector shows its wizard" : "no wizard");
    const std::string tag = std::to_string(getpid()) + (withWizard ? "-wizard" : "-plain");
    const std::u16string quit = Wide("vne2e-reflector-quit-" + tag);
    const std::u16string ready = Wide("vne2e-reflector-ready-" + tag);
    const std::u16string closeWizard = Wide("vne2e-reflector-close-" + tag);
    Companion reflector("reflector " + std::string(ready.begin(), ready.end()) + " " +
                            std::string(closeWizard.begin(), closeWizard.end()) + " " +
                            std::string(quit.begin(), quit.end()) + (withWizard ? " 1" : " 0"),
                        {quit, ready, closeWizard});
    ASSERT_TRUE(reflector.started());
    ASSERT_EQ(WaitForSingleObject(reflector.event(1), kChildWaitMs), WAIT_OBJECT_0) << "the reflector's window is up";

    CheckinMonitor monitor(nullptr);
    ASSERT_EQ(monitor.Start(), S_OK);
    const std::u16string editorQuit = Wide("vne2e-editor-quit-" + tag);
    Companion editor("editor " + std::string(editorQuit.begin(), editorQuit.end()), {editorQuit});
    ASSERT_TRUE(editor.started());
    // The record as the check-out makes it: the reflector found by its window, in its own process.
    auto record = std::make_unique<MonitoredEditorProcess>();
    record->process = editor.OpenProcessHandle();
    ASSERT_NE(record->process, nullptr);
    const HWND window = FindWindowW(kReflectorWindowClass, kReflectorWindowTitle);
    ASSERT_NE(window, nullptr);
    GetWindowThreadProcessId(window, &record->reflectorProcessId);
    EXPECT_EQ(record->reflectorProcessId, reflector.processId());
    record->text = kRecordText;
    record->itemHandle = kItemHandle;
    record->folderHandle = kFolderHandle;
    monitor.AddEditorProcess(std::move(record));

    EXPECT_EQ(AwaitPosted(1), (std::vector<Seen>{{kNoticeEditorRunning, static_cast<LONG>(kFolderHandle),
                                                  static_cast<LONG>(kItemHandle), kRecordText}}));
    SetEvent(editor.event(0));
    ASSERT_TRUE(editor.WaitForEnd());
    if (withWizard) {
      // Cycles after the editor's end that see the wizard open post nothing.
      const LONG seenEnd = monitor.Cycles();
      const ULONGLONG deadline = GetTickCount64() + kNoticeWaitMs;
      while (monitor.Cycles() < seenEnd + 3 && GetTickCount64() < deadline) Sleep(kPollMs);
      ASSERT_GE(monitor.Cycles(), seenEnd + 3);
      EXPECT_TRUE(Posted().empty()) << "the wizard is still open";
      SetEvent(reflector.event(2));
    }
    EXPECT_EQ(AwaitPosted(2), endNotices);
    monitor.Stop();
    EXPECT_EQ(monitor.Status(), kMonitorStopped);
  }
}

}  // namespace
}  // namespace addin_editor_end_e2e
