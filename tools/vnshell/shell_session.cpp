#include "tools/vnshell/shell_session.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/testing/ui_responder.h"
#include "platform/win32.h"
#include "state/service_registration.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/client_programs.h"
#include "tools/vnshell/checkout_drive.h"
#include "tools/vnshell/machine_setup.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "vnoutlook/mailbox.h"
#include "vnoutlook/registration.h"

namespace vnshell {
namespace {

constexpr const WCHAR* kProfileName = u"Vantorial Demo";
constexpr const char* kModelFolder = "client";
constexpr const char* kMailboxFile = "mailbox.pst";
constexpr unsigned kOutlookMajor = 16;

typedef HRESULT (*RegisterServerFunction)();

bool Fail(std::string* error, const std::string& what, HRESULT hr) {
  *error = what + ": " + ResultText(hr);
  return false;
}

// Whether the profile exists and, if so, whether it has a "VNCMS" service.
// Whether the profile exists, and whether a first run finished its mailbox (configured in
// its own step, before the server's service is added).
HRESULT FindProfile(const std::u16string& name, bool* exists, bool* mailboxMade) {
  *exists = *mailboxMade = false;
  LPPROFADMIN profiles = nullptr;
  HRESULT hr = MAPIAdminProfiles(0, &profiles);
  if (FAILED(hr)) return hr;
  LPMAPITABLE table = nullptr;
  LPSRowSet rows = nullptr;
  SizedSPropTagArray(1, names) = {1, {PR_DISPLAY_NAME_W}};
  if (SUCCEEDED(hr = profiles->GetProfileTable(0, &table)) &&
      SUCCEEDED(hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&names), nullptr, nullptr, 0, &rows))) {
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue& value = rows->aRow[i].lpProps[0];
      *exists = *exists || (value.ulPropTag == PR_DISPLAY_NAME_W && name == value.Value.lpszW);
    }
    FreeProws(rows);
  }
  if (table != nullptr) table->Release();
  LPSERVICEADMIN admin = nullptr;
  if (SUCCEEDED(hr) && *exists &&
      SUCCEEDED(hr = profiles->AdminServices(const_cast<LPWSTR>(name.c_str()), nullptr, 0, 0, &admin))) {
    std::vector<ProfileService> services;
    if (SUCCEEDED(hr = ListProfileServices(admin, &services)))
      for (const ProfileService& service : services)
        *mailboxMade = *mailboxMade || (service.name == vnoutlook::kMailboxServiceName && service.configured);
    admin->Release();
  }
  profiles->Release();
  return hr;
}

bool IsServerStore(IMsgStore* store) {
  LPSPropValue provider = nullptr;
  if (FAILED(HrGetOneProp(store, PR_MDB_PROVIDER, &provider))) return false;
  const bool ours = provider->Value.bin.cb == sizeof kMdbProviderUid &&
                    std::memcmp(provider->Value.bin.lpb, kMdbProviderUid, sizeof kMdbProviderUid) == 0;
  MAPIFreeBuffer(provider);
  return ours;
}

}  // namespace

struct ShellSession::State {
  // Released last, when everything of the session is shut.
  std::unique_ptr<SetUpGuard> folderTurn;
  vnoutlook::Host outlook;
  bool dataFolderUsed = false;
  bool comInitialized = false;
  bool mapiInitialized = false;
  HMODULE vncms32 = nullptr;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder;
  bool responderInstalled = false;
  bool driveStarted = false;
  IMsgStore* store = nullptr;
  IMAPIFolder* subtree = nullptr;
  std::vector<std::unique_ptr<ContentsView>> views;

  bool SetUpMachine(const ShellOptions& options, std::string* error);
  bool MakeProfile(std::string* error);
  bool OpenServerStore(std::string* error);
};

bool ShellSession::State::SetUpMachine(const ShellOptions& options, std::string* error) {
  std::error_code failed;
  if (!MakePrivateFolder(options.dataFolder, &failed)) return *error = "the data folder " + options.dataFolder + " cannot be made: " + failed.message(), false;
  const DWORD used = vnhost::UseDataFolder(options.dataFolder.c_str());
  if (used != ERROR_SUCCESS && used != ERROR_REGISTRY_CORRUPT)
    return Fail(error, "the registry in " + options.dataFolder + " cannot be used", HRESULT_FROM_WIN32(used));
  dataFolderUsed = true;
  // Runs on one data folder take turns: its profile's mailbox is open to one Outlook at a time.
  folderTurn = std::make_unique<SetUpGuard>(true);
  if (!folderTurn->held())
    return Fail(error, "the data folder " + options.dataFolder + " cannot be had alone",
                HRESULT_FROM_WIN32(GetLastError()));
  previousResponder = vnp::testing::InstallUiResponder(std::make_shared<vnp::testing::PrintingUiResponder>());
  responderInstalled = true;
  HRESULT hr = CoInitializeEx(nullptr, 0);
  if (FAILED(hr)) return Fail(error, "COM cannot start", hr);
  comInitialized = true;

  if (!StartClient(options.sampleFolder, options.dataFolder + "/" + kModelFolder, error)) return false;
  // The demo user maps the sample server alone: the add-in keeps one "VNCMS" service per mapped
  // server, so the profile holds the one service made below.
  vnclient::sim::SetExtraServers({});
  if (FAILED(hr = DllRegisterServer())) return Fail(error, "the desktop client cannot be registered", hr);
  DWORD status = WriteInstallFolders(options.dataFolder);
  if (status != ERROR_SUCCESS) return Fail(error, "the client's folders cannot be made", HRESULT_FROM_WIN32(status));
  if (!InstallCompanionTools(options.dataFolder, error)) return false;
  if (!StartCheckoutDrive(options.dataFolder, &driveStarted, error)) return false;
  if ((status = RegisterVncmsService()) != ERROR_SUCCESS)
    return Fail(error, "the VNCMS service cannot be described", HRESULT_FROM_WIN32(status));
  // Outlook is installed before the provider loads: VNCMS32 reads its version at load, and
  // opens the add-in's folder records only for an Outlook that shows custom folder icons.
  if ((status = vnoutlook::RegisterOutlookClasses(kOutlookMajor)) != ERROR_SUCCESS)
    return Fail(error, "Outlook cannot be registered", HRESULT_FROM_WIN32(status));
  // Held for the session, as the add-in holds it.
  vncms32 = LoadLibraryW(kServiceLibraryName);
  if (vncms32 == nullptr) return Fail(error, "VNCMS32 cannot be loaded", HRESULT_FROM_WIN32(GetLastError()));
  auto registerServer =
      reinterpret_cast<RegisterServerFunction>(reinterpret_cast<void*>(GetProcAddress(vncms32, "DllRegisterServer")));
  if (registerServer == nullptr || FAILED(hr = registerServer()))
    return Fail(error, "VNCMS32 cannot be registered", registerServer == nullptr ? E_NOINTERFACE : hr);
  if (FAILED(hr = RegisterOutlookAddin())) return Fail(error, "the Outlook add-in cannot be registered", hr);
  std::printf("Machine: %s (registry, desktop client, VNCMS32, the add-in and the VNCMS service registered)\n",
              options.dataFolder.c_str());
  return true;
}

bool ShellSession::State::MakeProfile(std::string* error) {
  HRESULT hr = MAPIInitialize(nullptr);
  if (FAILED(hr)) return Fail(error, "MAPI cannot start", hr);
  mapiInitialized = true;
  // A first run at once in another process makes the profile or finds it made, not both.
  SetUpGuard guard;
  if (!guard.held())
    return Fail(error, "the profile cannot be set up alone", HRESULT_FROM_WIN32(GetLastError()));
  bool exists = false;
  bool mailboxMade = false;
  if (FAILED(hr = FindProfile(kProfileName, &exists, &mailboxMade)))
    return Fail(error, "the profiles cannot be read", hr);
  // A profile whose first run was stopped before its mailbox was made is made again.
  if (exists && !mailboxMade) {
    Held<IProfAdmin> profiles;
    if (FAILED(hr = MAPIAdminProfiles(0, profiles.out())) ||
        FAILED(hr = profiles.p->DeleteProfile(const_cast<LPWSTR>(kProfileName), 0)))
      return Fail(error, "the unfinished profile cannot be removed", hr);
    exists = false;
  }
  // Named relative to the data folder, so a moved or copied folder keeps writing its own.
  if (!exists && FAILED(hr = vnoutlook::MakeProfile(kProfileName, WindowsPath(kMailboxFile))))
    return Fail(error, "the profile cannot be made", hr);
  if (exists) {
    // A later run: the service table lists the mailbox only once Outlook's service is known.
    const DWORD registered = vnoutlook::RegisterMailboxService();
    if (registered != ERROR_SUCCESS)
      return Fail(error, "the mailbox service cannot be described", HRESULT_FROM_WIN32(registered));
  }
  // The machine's one profile is its default, as on an installed machine: the add-in's own
  // MAPI logon takes the default profile.
  {
    Held<IProfAdmin> profiles;
    if (FAILED(hr = MAPIAdminProfiles(0, profiles.out())) ||
        FAILED(hr = profiles.p->SetDefaultProfile(const_cast<LPWSTR>(kProfileName), 0)))
      return Fail(error, "the profile cannot be made the default", hr);
  }
  MappedServer server;
  if (FAILED(hr = FirstMappedServer(&server))) return Fail(error, "the client maps no server", hr);
  // Kept when an earlier run configured it; one it began and did not finish is made again.
  if (FAILED(hr = AddServiceAsAddin(vncms32, kProfileName, server)))
    return Fail(error, "the VNCMS service cannot be made for " + Shown(server.name), hr);
  if (hr == S_FALSE) {
    std::printf("Profile: \"%s\" (kept from an earlier run)\n", Utf8(kProfileName).c_str());
    return true;
  }
  std::printf("Profile: \"%s\" with the VNCMS service for %s (server %lu)\n", Utf8(kProfileName).c_str(),
              Shown(server.name).c_str(), static_cast<unsigned long>(server.id));
  return true;
}

bool ShellSession::State::OpenServerStore(std::string* error) {
  HRESULT hr = MAPI_E_NOT_FOUND;
  std::u16string name;
  outlook.RunOnUiThread([&] {
    for (const vnoutlook::StoreView& view : outlook.Stores()) {
      if (view.isDefault || store != nullptr) continue;
      IMsgStore* candidate = nullptr;
      if (FAILED(outlook.Session()->OpenMsgStore(0, static_cast<ULONG>(view.entryId.size()),
                                                 reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(view.entryId.data())),
                                                 nullptr, MDB_NO_DIALOG | MDB_WRITE | MDB_NO_MAIL, &candidate)))
        continue;
      if (IsServerStore(candidate)) {
        store = candidate;
        name = view.displayName;
      } else {
        candidate->Release();
      }
    }
    if (store == nullptr) return;
    LPSPropValue subtreeId = nullptr;
    if (FAILED(hr = HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtreeId))) return;
    ULONG type = 0;
    hr = store->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb), nullptr,
                          MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&subtree));
    MAPIFreeBuffer(subtreeId);
    if (SUCCEEDED(hr) && type != MAPI_FOLDER) hr = MAPI_E_INVALID_OBJECT;
  });
  if (FAILED(hr)) return Fail(error, "Outlook shows no store of the server", hr);
  std::printf("Outlook: logged on, store \"%s\"\n", Shown(name).c_str());
  return true;
}

ShellSession::ShellSession() : state_(std::make_unique<State>()) {}

ShellSession::~ShellSession() {
  State& state = *state_;
  if (state.outlook.Running()) {
    state.outlook.RunOnUiThread([&] {
      state.views.clear();
      if (state.subtree != nullptr) state.subtree->Release();
      if (state.store != nullptr) state.store->Release();
    });
    state.outlook.Stop();
  }
  if (state.driveStarted) StopCheckoutDrive();
  if (state.mapiInitialized) MAPIUninitialize();
  if (state.vncms32 != nullptr) FreeLibrary(state.vncms32);
  if (state.comInitialized) CoUninitialize();
  if (state.responderInstalled) vnp::testing::InstallUiResponder(state.previousResponder);
  if (state.dataFolderUsed) vnhost::UseDataFolder(nullptr);
}

bool ShellSession::Start(const ShellOptions& options, std::string* error) {
  State& state = *state_;
  if (!state.SetUpMachine(options, error) || !state.MakeProfile(error)) return false;
  vnoutlook::HostOptions host;
  host.profile = kProfileName;
  host.major = kOutlookMajor;
  const HRESULT hr = state.outlook.Start(host);
  if (FAILED(hr)) return Fail(error, "Outlook cannot log on to the profile", hr);
  return state.OpenServerStore(error);
}

IMsgStore* ShellSession::Store() const { return state_->store; }

IMAPIFolder* ShellSession::Subtree() const { return state_->subtree; }

vnoutlook::Host& ShellSession::Outlook() { return state_->outlook; }

std::vector<std::unique_ptr<ContentsView>>& ShellSession::Views() { return state_->views; }

void ShellSession::RunOnUiThread(const std::function<void()>& work) { state_->outlook.RunOnUiThread(work); }

}  // namespace vnshell
