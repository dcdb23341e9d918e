// A store as the server link sees it, with open folders that record what change notices do
// to them; the client's classes registered; the client's shared state in a scratch file of
// the test program (so that test programs running at once do not share it); VNCMS32's
// string table; option words as the library sets them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storekit/properties/last_error.h"
#include "platform/mapi/base/errors.h"
#include "platform/testing/ui_responder.h"
#include "platform/win32.h"
#include "state/global_options.h"
#include "server/client_settings_link.h"
#include "server/server_event_channel.h"
#include "server/server_link_store.h"
#include "server/status_notices.h"
#include "server/store_server_link.h"
#include "support/core_link.h"
#include "support/narrow_strings.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/child_program.h"
#include "vnclient/client_settings.h"
#include "vnclient/progress_window.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace vntest {

// What a change notice did to an open folder.
struct FolderLog {
  // A value other than 1 adds " ?" to the note, so a test that compares whole strings checks the
  // value as well.
  std::vector<std::string> notes;  // "<kind> <child handle>"
  int subfolderDelta = 0;
  bool deleted = false;
  std::vector<ULONG> broadcasts;
};

class FakeFolder : public ServerChangeFolder {
 public:
  // The parent is a plain pointer without a reference, so the parent folder must outlive this one.
  FakeFolder(std::string handle, FakeFolder* parent) : handle_(std::move(handle)), parent_(parent) {}
  ULONG AddRef() override { return ++references_; }
  // Release counts down and deletes nothing, because the store's map owns the folder. The count
  // starts at 1, so a test can read References() after the code under test has run and expect 1
  // again if each AddRef was paired.
  ULONG Release() override { return --references_; }
  HRESULT GetParentFolder(ServerChangeFolder** parent) override {
    // A folder without a parent ends a walk up the tree with this result, and the caller's pointer
    // is not written.
    if (parent_ == nullptr) return MAPI_E_NOT_FOUND;
    // The caller receives a reference of its own and has to release it, as it does with a folder
    // from FindFolderByHandle.
    parent_->AddRef();
    *parent = parent_;
    return S_OK;
  }
  HRESULT AddRefreshedFolderNote(const char* childHandle, ULONG value, int kind) override {
    // With kind 3 and handle "Collection-15", value 1 records "3 Collection-15" and value 0
    // records "3 Collection-15 ?".
    log.notes.push_back(std::to_string(kind) + " " + childHandle + (value == 1 ? "" : " ?"));
    return S_OK;
  }
  // The comma expression records first and then yields S_OK. Deltas add up, so +1 followed by -1
  // reads as 0.
  HRESULT AdjustSubfolderCount(int delta) override { return log.subfolderDelta += delta, S_OK; }
  HRESULT DeleteCachedObject() override { return log.deleted = true, S_OK; }
  HRESULT BroadcastChange(ULONG flags) override { return log.broadcasts.push_back(flags), S_OK; }

  const std::string& Handle() const { return handle_; }
  ULONG References() const { return references_; }
  FolderLog log;

 private:
  std::string handle_;
  FakeFolder* parent_;
  ULONG references_ = 1;
};

class FakeStore : public ServerLinkStore {
 public:
  // The settings link and the event channel know their store from here on. The server link does
  // not: a test sets serverId first and then calls link.Attach itself.
  FakeStore() {
    settingsLink.SetStore(this);
    channel.SetStore(this);
  }
  // The links hold a pointer to this store, so they are shut down in the destructor's body, while
  // the folders, the notifier and the virtual methods they could still reach exist. Member
  // destruction starts after the body.
  ~FakeStore() {
    channel.Close();
    link.Detach();
    settingsLink.ReleaseCached();
  }

  ULONG GetConfiguredServerId() override { return serverId; }
  HWND GetConfiguredWindow() override { return window; }
  ULONG GetStoreFlags() override { return flags; }
  void SetStoreFlags(ULONG value) override { flags = value; }
  DWORD GetOwnerThreadId() override { return ownerThread; }
  MAPILastError& GetLastErrorRecord() override { return lastError; }
  StatusNotifier& GetStatusNotifier() override { return notifier; }
  StoreServerLink& GetServerLink() override { return link; }
  ClientSettingsLink& GetClientSettingsLink() override { return settingsLink; }
  HRESULT FindFolderByHandle(const char* handle, ServerChangeFolder** folder) override {
    // Null and empty handles are turned away before they are logged, so lookups holds real
    // handles, including those that were not found.
    if (handle == nullptr || *handle == 0) return E_INVALIDARG;
    lookups.push_back(handle);
    auto it = folders.find(handle);
    // A folder whose cached object was deleted is no longer among the open objects.
    if (it == folders.end() || it->second->log.deleted) return MAPI_E_NOT_FOUND;
    // The reference goes to the caller. If the code under test forgets to release it, References()
    // stays above 1.
    it->second->AddRef();
    *folder = it->second.get();
    return S_OK;
  }
  // The handle is both input and output. rfind with position 0 is a prefix test: "Bulletin-7"
  // becomes boardOfBulletins, while "BulletinBoard-22" lacks the hyphen after "Bulletin" and stays
  // as it is, as do other handles.
  HRESULT ResolveTopicUpdateContainer(AString& handle) override {
    // A bulletin is shown in its board.
    if (std::string(handle.GetTextOrEmpty()).rfind("Bulletin-", 0) == 0) handle.Assign(boardOfBulletins.c_str());
    return S_OK;
  }

  // Opening a handle a second time destroys the earlier folder together with its log, so pointers
  // to it, also those kept by its child folders, must not be used afterwards.
  FakeFolder* Open(const std::string& handle, FakeFolder* parent = nullptr) {
    auto& slot = folders[handle];
    slot = std::make_unique<FakeFolder>(handle, parent);
    return slot.get();
  }

  ULONG serverId = 1;
  HWND window = nullptr;
  ULONG flags = 0;
  // The thread that creates the store counts as its owner unless a test sets another id.
  DWORD ownerThread = GetCurrentThreadId();
  std::string boardOfBulletins = "BulletinBoard-22";
  // The folders are held by pointer, so the addresses that Open hands out stay the same while
  // further folders are added.
  std::map<std::string, std::unique_ptr<FakeFolder>> folders;
  std::vector<std::string> lookups;
  MAPILastError lastError;
  StatusNotifier notifier;
  StoreServerLink link;
  ClientSettingsLink settingsLink;
  ServerEventChannel channel;
};

// Starts server_test_peer (beside the test program); false when it could not start.
inline bool StartPeer(const std::u16string& arguments, PROCESS_INFORMATION* info) {
  std::u16string path = ChildProgramPath();
  // The last occurrence is replaced, so a directory of the same name earlier in the path stays as
  // it is, and an extension behind the name is kept. The path has to contain the name, because
  // replace throws for the position npos.
  path.replace(path.rfind(u"vn_test_child"), std::u16string(u"vn_test_child").size(), u"server_test_peer");
  std::u16string line(1, u'"');  // appended piece by piece, as in StartChildProgram
  // The quotes keep a path with spaces together as the first argument.
  line += path;
  line += u"\" ";
  line += arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  *info = PROCESS_INFORMATION{};
  // CreateProcessW may write into the command line, which is why it gets the string's own buffer
  // and not a constant. On success the caller owns the process and thread handles in info.
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info) != FALSE;
}

// Runs server_test_peer to its end: its exit code.
inline DWORD RunPeer(const std::u16string& arguments) {
  PROCESS_INFORMATION info{};
  // 0xFFFF reports a peer that did not start, so a test expecting another exit code fails here and
  // does not wait on empty handles.
  if (!StartPeer(arguments, &info)) return 0xFFFF;
  return FinishChildProgram(info);
}

// The common set-up of the server link tests.
class ServerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM has to be initialized before ResetSharedState below, which creates its settings object
    // with CoCreateInstance.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    // The option words outlive a test, and tests change them without putting them back. Setting
    // them here gives each test the same start.
    UpdateOptions([](VNOptionSet& options) {
      options.OptionWord2 = kDefaultOptions2;
      options.OptionWord3 = kDefaultOptions3;
    });
    // Settings left in the registry by an earlier test or an aborted run would change results, so
    // the key goes both here and in TearDown.
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeyPath);
    vnclient::sim::ClearFailures();
    vnclient::sim::SetExtraServers(vnclient::sim::DefaultExtraServers());
    // Servers 1 to 6 are the ones the tests attach to. A session still logged in would make the
    // next Login answer S_FALSE.
    for (unsigned long id = 1; id <= 6; ++id) vnclient::sim::ResetServerSession(id);
    // This works through the registered classes, so it has to come after RegisterClientClasses.
    // Without them NewSettings gives null and the old state would silently remain.
    ResetSharedState();
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previous_ = vnp::testing::InstallUiResponder(responder_);
  }
  void TearDown() override {
    GetSupportCore().ResetSettings();
    vnp::testing::InstallUiResponder(previous_);
    vnclient::sim::ClearFailures();
    ResetSharedState();
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeyPath);
  }

  // The caller owns the returned reference. A failed creation shows as null, which is why the
  // result code is not looked at.
  static IClientSettings* NewSettings() {
    IClientSettings* settings = nullptr;
    CoCreateInstance(CLSID_ClientSettings, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSettings,
                     reinterpret_cast<void**>(&settings));
    return settings;
  }
  // The flags and the settings lie in state shared between objects, so zeros written through this
  // short-lived object are what later ones read.
  static void ResetSharedState() {
    if (IClientSettings* settings = NewSettings()) {
      settings->SetOptionFlags(0);
      for (ULONG number = 0; number < vnclient::kSettingCount; ++number) settings->SetSetting(number, 0);
      settings->Release();
    }
  }
  static ULONG SharedFlags() {
    ULONG flags = 0;
    if (IClientSettings* settings = NewSettings()) {
      settings->GetOptionFlags(&flags);
      settings->Release();
    }
    return flags;
  }
  // The client's Cache and Work locations in a scratch folder (temporary files go there).
  void StageLocations() {
    // Each folder is made under its host path, while the registry gets the path as the Windows
    // side names it. The names are widened character by character, which suits plain ASCII.
    for (const char* name : {"Work", "Cache", "Logs"}) {
      std::filesystem::create_directories(scratch_.hostPath(name));
      VNClientRegistryKey key(u"Location\\x64");
      key.Create();
      const std::u16string path = scratch_(std::u16string(name, name + std::strlen(name)));
      key.WriteString(std::u16string(name, name + std::strlen(name)).c_str(), path.c_str());
    }
    // The support core is reset and initialized again after the registry values are written, so
    // that it works with the new locations.
    GetSupportCore().ResetSettings();
    GetSupportCore().Init(nullptr, "USERLIB", "VNCMS", __DATE__);
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
  }
  // Files below the Cache location.
  size_t CacheFileCount() const {
    size_t count = 0;
    std::error_code ignored;
    // With an error code passed in, a Cache folder that does not exist gives the end iterator and
    // a count of 0 instead of an exception.
    for (auto it = std::filesystem::recursive_directory_iterator(scratch_.hostPath("Cache"), ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++count;
    return count;
  }

  static void SetDword(const WCHAR* section, const WCHAR* name, DWORD value) {
    VNClientRegistryKey key(section);
    key.Create();
    key.SetDword(name, value);
  }

  ScratchFolder scratch_{"vnserverlink"};
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previous_;
};

}  // namespace vntest
