/*
 * Prepares what Outlook and the client need before a session: private folders, registry entries,
 * the add-in's registration and a configured message service in the MAPI profile. The service is
 * the delicate part, because MAPI creates and configures it in separate steps and a run can stop
 * between them. AddServiceAsAddin therefore holds a SetUpGuard, uses ListProfileServices to find
 * finished and half-made services, and creates a new one only when none fits. Its MappedServer
 * argument can be filled by FirstMappedServer. Functions that write several registry values stop
 * at the first failure and return its code.
 */
#include "tools/vnshell/machine_setup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/win32.h"
#include "platform/win32/kernel/utf.h"
#include "state/service_registration.h"
#include "tools/vnshell/held_interface.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"
#include "vnoutlook/mailbox.h"

namespace vnshell {
namespace {

constexpr const WCHAR* kLocationKey = u"\\Location\\x64";
constexpr const char16_t* kInstallFolders[] = {u"Work", u"Cache", u"Logs"};

// What the add-in names a service before it is configured, and the bit it sets meanwhile.
constexpr const WCHAR* kNewServiceDisplayName = u"Vantorial";
constexpr ULONG kServiceFlagCreating = 0x1;
// The provider's configuration properties the add-in sets.
constexpr ULONG kPropOpenOnConfigure = PROP_TAG(PT_BOOLEAN, 0x660A);
constexpr ULONG kPropServerName = PROP_TAG(PT_UNICODE, 0x660D);
constexpr ULONG kPropServerId = PROP_TAG(PT_LONG, 0x660C);
// One guard per data folder (its registry), named after a hash of the folder's path.
constexpr const WCHAR* kSetUpMutexPrefix = u"VNShell.SetUp.";
constexpr int kHexBase = 16;

typedef LONG (*GetServiceFlagsFunction)(ULONG*);
typedef LONG (*SetServiceFlagsFunction)(ULONG);

// A failed listing gives an empty vector, just like a profile without services, so callers must
// test *hr first.
std::vector<MAPIUID> ServiceUids(IMsgServiceAdmin* admin, HRESULT* hr) {
  std::vector<ProfileService> services;
  std::vector<MAPIUID> uids;
  *hr = ListProfileServices(admin, &services);
  for (const ProfileService& service : services) uids.push_back(service.uid);
  return uids;
}

bool UidOf(const SPropValue& value, MAPIUID* uid) {
  // Another length is refused, because the copy below reads exactly the size of a MAPIUID.
  if (PROP_TYPE(value.ulPropTag) != PT_BINARY || value.Value.bin.cb != sizeof(MAPIUID)) return false;
  std::memcpy(uid->ab, value.Value.bin.lpb, sizeof uid->ab);
  return true;
}

// What the service's configuration wrote into its store provider's section: the value of
// the tag, null when the section does not hold it. Freed with MAPIFreeBuffer.
LPSPropValue ProviderSectionValue(IMsgServiceAdmin* admin, MAPIUID service, ULONG tag) {
  Held<IProviderAdmin> providers;
  Held<IMAPITable> table;
  LPSRowSet rows = nullptr;
  if (FAILED(admin->AdminProviders(&service, 0, providers.out())) || FAILED(providers.p->GetProviderTable(0, table.out())))
    return nullptr;
  SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
  if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return nullptr;
  LPSPropValue found = nullptr;
  // A service can have several providers. The search goes on past sections that cannot be opened
  // or lack the tag, and the first one holding it wins.
  for (ULONG i = 0; i < rows->cRows && found == nullptr; ++i) {
    MAPIUID provider;
    if (!UidOf(rows->aRow[i].lpProps[0], &provider)) continue;
    Held<IProfSect> section;
    if (SUCCEEDED(providers.p->OpenProfileSection(&provider, nullptr, 0, section.out())) &&
        FAILED(HrGetOneProp(section.p, tag, &found)))
      found = nullptr;
  }
  // The found value has a buffer of its own, so it survives the release of the rows.
  FreeProws(rows);
  return found;
}

bool SameUid(const MAPIUID& a, const MAPIUID& b) { return std::memcmp(a.ab, b.ab, sizeof a.ab) == 0; }

// CreateMsgService with the creation bit set, cleared again whatever the creation answered.
HRESULT CreateFlagged(HMODULE vncms32, IMsgServiceAdmin* admin) {
  auto getFlags = reinterpret_cast<GetServiceFlagsFunction>(
      reinterpret_cast<void*>(GetProcAddress(vncms32, "VNCMS_GetServiceFlags")));
  auto setFlags = reinterpret_cast<SetServiceFlagsFunction>(
      reinterpret_cast<void*>(GetProcAddress(vncms32, "VNCMS_SetServiceFlags")));
  // Both exports are required before anything is changed, since a bit that was set without them
  // could not be cleared again.
  if (getFlags == nullptr || setFlags == nullptr) return MAPI_E_NOT_FOUND;
  ULONG flags = 0;
  getFlags(&flags);
  // The bit is added to the flags just read, which leaves the others as they were.
  if (setFlags(flags | kServiceFlagCreating) != ERROR_SUCCESS) return E_FAIL;
  const HRESULT hr =
      admin->CreateMsgService(const_cast<LPWSTR>(kServiceName), const_cast<LPWSTR>(kNewServiceDisplayName), 0, 0);
  // The flags are read again instead of restoring the first reading, so another bit changed during
  // the creation keeps its new state.
  getFlags(&flags);
  setFlags(flags & ~kServiceFlagCreating);
  return hr;
}

}  // namespace

SetUpGuard::SetUpGuard(bool sayWhenWaiting) {
  // The path itself would not do as a mutex name: a backslash there is reserved for the namespace
  // prefix, and the length is limited.
  const std::u16string folder = vnhost::DataFolderPath();
  size_t hash = std::hash<std::u16string>{}(folder);
  std::u16string name = kSetUpMutexPrefix;
  do {
    // The lowest digit comes first, so a hash of 0x1f is written "f1". The order is of no matter
    // as long as it is the same each time, and the do loop gives a zero hash one digit.
    name.push_back(u"0123456789abcdef"[hash % kHexBase]);
    hash /= kHexBase;
  } while (hash != 0);
  // The mutex is asked for without ownership. Whether it was just created or already existed, it
  // is the wait below that takes it.
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex_ == nullptr) return;
  // An abandoned guard is taken: its holder was killed, and what it left is checked anew.
  DWORD waited = WaitForSingleObject(mutex_, 0);
  // The first wait has no timeout to spend and only finds out whether the guard is taken, so the
  // message appears before the wait without limit begins.
  if (waited == WAIT_TIMEOUT) {
    if (sayWhenWaiting) std::fprintf(stderr, "vnshell: waiting for another run on this data folder to end\n");
    waited = WaitForSingleObject(mutex_, INFINITE);
  }
  // A failed wait leaves the guard not held, so users have to ask held() before they go on.
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

SetUpGuard::~SetUpGuard() {
  // Windows lets only the owning thread release a mutex, so a guard must be destroyed on the
  // thread that made it.
  if (held_) ReleaseMutex(mutex_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

// Whether a service is configured is judged by reading back its provider's section, not by its
// presence in the profile. Services with neither of the two known names are listed too, but
// without that check.
HRESULT ListProfileServices(IMsgServiceAdmin* admin, std::vector<ProfileService>* services) {
  services->clear();
  Held<IMAPITable> table;
  HRESULT hr = admin->GetMsgServiceTable(0, table.out());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_SERVICE_NAME_W}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    ProfileService service;
    // A row without a usable identifier is left out, since the service could be neither examined
    // nor deleted by it.
    if (values[0].ulPropTag != PR_SERVICE_UID || !UidOf(values[0], &service.uid)) continue;
    if (values[1].ulPropTag == PR_SERVICE_NAME_W) service.name = values[1].Value.lpszW;
    if (service.name == kServiceName) {
      // The configuration writes its values one by one: a set-up stopped between the server's
      // id and its name left a service that names no server.
      LPSPropValue id = ProviderSectionValue(admin, service.uid, kPropServerId);
      LPSPropValue name = ProviderSectionValue(admin, service.uid, kPropServerName);
      // Zero stands for a missing id, so a section that holds the id 0 counts as not configured.
      service.serverId = id != nullptr ? static_cast<ULONG>(id->Value.l) : 0;
      service.configured = service.serverId != 0 && name != nullptr && name->Value.lpszW[0] != 0;
      MAPIFreeBuffer(id);
      MAPIFreeBuffer(name);
    } else if (service.name == vnoutlook::kMailboxServiceName) {
      LPSPropValue file = ProviderSectionValue(admin, service.uid, vnoutlook::PR_MAILBOX_FILE_W);
      service.configured = file != nullptr && file->Value.lpszW[0] != 0;
      MAPIFreeBuffer(file);
    }
    services->push_back(std::move(service));
  }
  FreeProws(rows);
  return S_OK;
}

std::u16string WindowsPath(const std::string& hostPath) {
  std::u16string path;
  // The first call only measures. As the length is passed in, no terminator is counted, and an
  // empty or failed conversion gives an empty path.
  const int length = MultiByteToWideChar(CP_UTF8, 0, hostPath.data(), static_cast<int>(hostPath.size()), nullptr, 0);
  if (length <= 0) return path;
  path.resize(static_cast<size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, hostPath.data(), static_cast<int>(hostPath.size()), path.data(), length);
  // "/srv/data" becomes "\srv\data"; no drive letter is added.
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

bool MakePrivateFolder(const std::string& path, std::error_code* failed) {
  failed->clear();
  // The return value is false for a folder that already exists, so the error code is what tells a
  // failure.
  std::filesystem::create_directories(path, *failed);
  if (*failed) return false;
  // Replacing the permissions also takes group and other access away from a folder that was there
  // before. Parents created on the way are not changed by this.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               *failed);
  return !*failed;
}

bool StartClient(const std::string& sampleFolder, const std::string& modelFolder, std::string* error) {
  // The classes are registered before the simulation is configured, and a failure here leaves it
  // unconfigured.
  const HRESULT registered = vnclient::RegisterClientClasses();
  if (FAILED(registered)) {
    *error = "the desktop client's classes cannot be registered";
    return false;
  }
  return vnclient::sim::Configure(sampleFolder, modelFolder, error);
}

DWORD WriteInstallFolders(const std::string& root) {
  HKEY key = nullptr;
  DWORD status = RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + kLocationKey).c_str(), 0, nullptr, 0,
                                 KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  for (const char16_t* name : kInstallFolders) {
    // Copying the characters one by one into a narrow string works because the folder names are
    // plain ASCII.
    const std::string folder = root + "/" + std::string(name, name + std::char_traits<char16_t>::length(name));
    std::error_code failed;
    // The folder is made before its value is written, so the registry is not pointed at a folder
    // that could not be created.
    if (!MakePrivateFolder(folder, &failed)) {
      status = ERROR_PATH_NOT_FOUND;
      break;
    }
    const std::u16string path = WindowsPath(folder);
    // A REG_SZ size is in bytes and includes the terminator: the nine characters of "\srv\Work"
    // are stored as 20 bytes.
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                            static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    if (status != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return status;
}

HRESULT FirstMappedServer(MappedServer* server) {
  Held<IServerMapStore> map;
  HRESULT hr =
      CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore, map.out_void());
  if (FAILED(hr)) return hr;
  LONG status = 0;
  if (FAILED(hr = map.p->Load(&status))) return hr;
  // Load reports a second result besides its HRESULT. Anything but 0 is answered like an empty
  // map.
  if (status != 0) return MAPI_E_NOT_FOUND;
  VARIANT_BOOL atEnd = VARIANT_TRUE;
  if (FAILED(hr = map.p->BeginEnum(&atEnd))) return hr;
  if (atEnd) return MAPI_E_NOT_FOUND;
  Held<IServerObject> first;
  // Success without an object is treated as nothing found, so `first` can be used below without
  // another test.
  if (FAILED(hr = map.p->Next(&atEnd, first.out())) || first.p == nullptr) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  BSTR name = nullptr;
  if (FAILED(hr = first.p->GetId(&server->id)) || FAILED(hr = first.p->GetName(&name))) return hr;
  // The name is copied before its BSTR is freed, and a null one becomes an empty string.
  server->name = name != nullptr ? std::u16string(name) : std::u16string();
  SysFreeString(name);
  return S_OK;
}

// Returns S_OK for a service made now and S_FALSE for one that already served this server;
// *service is set in both cases unless the caller passed null.
HRESULT AddServiceAsAddin(HMODULE vncms32, const std::u16string& profile, const MappedServer& server,
                          MAPIUID* service) {
  // The guard is held until the function returns. The new service is recognised by comparing two
  // listings, and one added by another run in between would be taken for it.
  SetUpGuard guard;
  if (!guard.held()) return HRESULT_FROM_WIN32(GetLastError());
  Held<IProfAdmin> profiles;
  Held<IMsgServiceAdmin> admin;
  HRESULT hr = MAPIAdminProfiles(0, profiles.out());
  if (SUCCEEDED(hr)) hr = profiles.p->AdminServices(const_cast<LPWSTR>(profile.c_str()), nullptr, 0, 0, admin.out());
  if (FAILED(hr)) return hr;
  std::vector<ProfileService> present;
  if (FAILED(hr = ListProfileServices(admin.p, &present))) return hr;
  for (ProfileService& old : present) {
    if (old.name != kServiceName) continue;
    // A finished service for this server is reused, a finished one for another server is left
    // alone, and an unfinished one is deleted.
    if (old.configured && old.serverId == server.id) {
      if (service != nullptr) *service = old.uid;
      return S_FALSE;
    }
    // Made by a set-up that was stopped before it configured it: what it began is redone.
    if (!old.configured && FAILED(hr = admin.p->DeleteMsgService(&old.uid))) return hr;
  }
  // CreateMsgService does not return the new identifier, so the profile is listed before and after
  // it. This listing follows the deletions above, so it holds just the services that remain.
  const std::vector<MAPIUID> before = ServiceUids(admin.p, &hr);
  if (FAILED(hr) || FAILED(hr = CreateFlagged(vncms32, admin.p))) return hr;
  // The new service is the one that was not there before.
  const std::vector<MAPIUID> after = ServiceUids(admin.p, &hr);
  if (FAILED(hr)) return hr;
  const MAPIUID* created = nullptr;
  for (const MAPIUID& uid : after) {
    bool known = false;
    // With A and B listed before and A, B and C after, `created` ends up pointing at C inside
    // `after`, which must stay alive until the identifier is copied.
    for (const MAPIUID& old : before) known = known || SameUid(uid, old);
    if (!known) created = &uid;
  }
  if (created == nullptr) return MAPI_E_NOT_FOUND;
  MAPIUID uid = *created;
  SPropValue props[3] = {};
  props[0].ulPropTag = kPropOpenOnConfigure;
  props[0].Value.b = 1;
  props[1].ulPropTag = kPropServerName;
  props[1].Value.lpszW = const_cast<LPWSTR>(server.name.c_str());
  props[2].ulPropTag = kPropServerId;
  props[2].Value.l = static_cast<LONG>(server.id);
  // The name pointer in props refers to the caller's server.name, which therefore has to last
  // through this call.
  hr = admin.p->ConfigureMsgService(&uid, 0, SERVICE_UI_ALLOWED, 3, props);
  if (FAILED(hr)) {
    // The service is taken away again so that the profile is not left with one that names no
    // server. The configuration's error is returned, whatever the deletion answers.
    admin.p->DeleteMsgService(&uid);
    return hr;
  }
  if (service != nullptr) *service = uid;
  return S_OK;
}

namespace {

constexpr DWORD kLoadAtStartup = 3;
constexpr const WCHAR* kAddinFriendlyName = u"Vantorial Outlook Integration";
constexpr const WCHAR* kAddinDescription = u"Shows Vantorial servers in Outlook";

LSTATUS SetText(HKEY key, const WCHAR* name, const WCHAR* text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR)));
}

}  // namespace

// The add-in's own registration runs first, so Outlook is not told to load an add-in whose
// registration failed. The Outlook entries go under the current user's key.
HRESULT RegisterOutlookAddin() {
  HMODULE addin = LoadLibraryW(kAddinLibraryName);
  if (addin == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto registerServer =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(addin, "DllRegisterServer")));
  HRESULT hr = registerServer != nullptr ? registerServer() : E_NOINTERFACE;
  // The function pointer is no longer valid once the library is released, so this has to follow
  // the call.
  FreeLibrary(addin);
  if (FAILED(hr)) return hr;
  const std::u16string path = std::u16string(kOutlookAddinsKey) + u"\\" + kAddinProgIdName;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const DWORD loadBehavior = kLoadAtStartup;
  status = RegSetValueExW(key, u"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&loadBehavior),
                          sizeof loadBehavior);
  if (status == ERROR_SUCCESS) status = SetText(key, u"FriendlyName", kAddinFriendlyName);
  if (status == ERROR_SUCCESS) status = SetText(key, u"Description", kAddinDescription);
  RegCloseKey(key);
  // A status of ERROR_SUCCESS converts to S_OK; otherwise the first failed write is reported,
  // because the later ones were skipped.
  return HRESULT_FROM_WIN32(status);
}

namespace {

constexpr DWORD kWebCheckoutsOn = 1;
constexpr const WCHAR* kUserChoiceKeyPrefix = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
constexpr const WCHAR* kClassesKeyPrefix = u"Software\\Classes\\";
constexpr const WCHAR* kEditorProgIdPrefix = u"VNEdit";

// The key is created when missing and opened otherwise. A null name writes the key's default
// value, which is how the file associations below are stored.
DWORD WriteValue(HKEY root, const std::u16string& path, const WCHAR* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

DWORD WriteText(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& text) {
  return WriteValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// A command-line argument in double quotes (the paths hold no quote of their own).
std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

}  // namespace

DWORD RegisterWebCheckout(const std::string& editorHostPath, const std::string& dataFolder) {
  const DWORD on = kWebCheckoutsOn;
  DWORD error = WriteValue(HKEY_LOCAL_MACHINE, kDriveParametersKeyPath, u"WebCheckoutsFolder", REG_DWORD, &on, sizeof on);
  if (error == ERROR_SUCCESS) {
    error = WriteText(HKEY_LOCAL_MACHINE, kDriveWebCheckoutKeyPath, u"ForceEditVerb", kForcedEditExtensions);
  }
  if (error == ERROR_SUCCESS) {
    error = WriteValue(HKEY_LOCAL_MACHINE, kClientOutlookOptionsKeyPath, kMonitorCheckinValueName, REG_DWORD, &on,
                       sizeof on);
  }
  // A quote inside either path would end its argument early in the command line built next.
  if (editorHostPath.find('"') != std::string::npos || dataFolder.find('"') != std::string::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  // The editor's path gets backslashes while the data folder keeps its slashes: /opt/ed and /srv/d
  // give "\opt\ed" --data "/srv/d" "%1". The shell puts the document's path in place of %1.
  const std::u16string command = Quoted(WindowsPath(editorHostPath)) + u" --data " +
                                 Quoted(vnp::Utf8ToUtf16(dataFolder)) + u" \"%1\"";
  for (const WCHAR* extension : kSampleDocumentTypes) {
    if (error != ERROR_SUCCESS) break;
    // An association takes two steps. The key .txt names the ProgID VNEdit.txt, and that ProgID's
    // edit and open verbs both hold the command.
    const std::u16string progId = kEditorProgIdPrefix + std::u16string(extension);
    const std::u16string classes = kClassesKeyPrefix;
    error = WriteText(HKEY_LOCAL_MACHINE, classes + extension, nullptr, progId);
    if (error == ERROR_SUCCESS) error = WriteText(HKEY_LOCAL_MACHINE, classes + progId + u"\\shell\\edit\\command", nullptr, command);
    if (error == ERROR_SUCCESS) error = WriteText(HKEY_LOCAL_MACHINE, classes + progId + u"\\shell\\open\\command", nullptr, command);
  }
  // Explorer prefers a user's own choice to the class association, so .txt is pointed at the same
  // ProgID there as well.
  if (error == ERROR_SUCCESS) {
    error = WriteText(HKEY_CURRENT_USER, kUserChoiceKeyPrefix + std::u16string(u".txt\\UserChoice"), u"ProgID",
                      kEditorProgIdPrefix + std::u16string(u".txt"));
  }
  return error;
}

bool GrantSampleUserFiling() {
  return vnclient::sim::SetAccessList(kFilingFolderHandle, {{kSampleUserHandle, kFilingRights}});
}

}  // namespace vnshell
