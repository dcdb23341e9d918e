// The machine the main job and the whole-system tests run on: the desktop client over its
// server model, the installation folders the system finds in the client's registry key, and
// a profile's "VNCMS" service made for a mapped server the way the add-in makes it.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "platform/mapi.h"

namespace vnshell {

inline constexpr const WCHAR* kClientKey = u"Software\\Halvik\\Vantorial Client";

// The client's classes in this process's class table and its server model loaded from the
// sample folder, kept in modelFolder (in memory when empty). False with the reason when the
// model cannot be loaded.
bool StartClient(const std::string& sampleFolder, const std::string& modelFolder, std::string* error);

// A folder of the user's own content (the data folder and those below it), made with its
// missing parents and open to its owner alone (0700) whatever the umask or an earlier run
// left; false with the reason.
bool MakePrivateFolder(const std::string& path, std::error_code* failed);

// The client installation's folders the system works in: "Work", "Cache" and "Logs" made
// private below the host folder root and named under the client key's "Location\x64". The Win32 code.
DWORD WriteInstallFolders(const std::string& root);

// A host path ("/srv/x") in the Windows form the platform's file functions take ("\srv\x").
std::u16string WindowsPath(const std::string& hostPath);

// A server of the client's server map.
struct MappedServer {
  ULONG id = 0;
  std::u16string name;
};
// The first server of the map (the one the sample server model is); MAPI_E_NOT_FOUND when
// the map is empty.
HRESULT FirstMappedServer(MappedServer* server);

// Held while a process sets up the data folder's profile, so that of two first runs at once
// one makes the profile and its service and the other finds them made; vnshell holds it for
// its whole session, as the profile's mailbox is open to one Outlook at a time. A holder that
// was killed leaves it free. Taken again by its holder's thread, it nests. With
// sayWhenWaiting, a wait for another holder is told on standard error first.
class SetUpGuard {
 public:
  explicit SetUpGuard(bool sayWhenWaiting = false);
  ~SetUpGuard();
  SetUpGuard(const SetUpGuard&) = delete;
  SetUpGuard& operator=(const SetUpGuard&) = delete;
  // False (the last error set) when it could not be taken.
  bool held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// A service of a profile and whether its set-up was finished: configured when its store's
// profile section holds what configuration writes (a "VNCMS" service its server's id and name,
// Outlook's mailbox its file).
struct ProfileService {
  MAPIUID uid{};
  std::u16string name;
  ULONG serverId = 0;
  bool configured = false;
};
HRESULT ListProfileServices(IMsgServiceAdmin* admin, std::vector<ProfileService>* services);

// Adds a "VNCMS" service for the server to the profile as the add-in does: "ServiceFlags" bit
// 0x1 set through the loaded VNCMS32's exports while CreateMsgService runs, then the new
// service configured with the server's name and id (SERVICE_UI_ALLOWED), and deleted again
// when that fails. MAPI must be initialised. The service's UID goes to *service.
// Under the SetUpGuard, and idempotent: a configured service for the server is kept (S_FALSE),
// and a "VNCMS" service left unconfigured by a set-up that was stopped is deleted first.
HRESULT AddServiceAsAddin(HMODULE vncms32, const std::u16string& profile, const MappedServer& server,
                          MAPIUID* service = nullptr);

// The add-in as its installer sets it up: VNOLAddin.dll registered by its DllRegisterServer
// and named in Outlook's per-user add-in key with LoadBehavior 3 (loaded at start-up).
inline constexpr const WCHAR* kAddinLibraryName = u"VNOLAddin.dll";
inline constexpr const WCHAR* kAddinProgIdName = u"VNOutlookComAddin.CommandExtension.1";
inline constexpr const WCHAR* kOutlookAddinsKey = u"Software\\Microsoft\\Office\\Outlook\\Addins";
HRESULT RegisterOutlookAddin();

// The web check-out as the drive's and the client's installers leave the machine: the
// drive's "WebCheckoutsFolder" 1 and "ForceEditVerb" (".vsd"), and for each type of the sample
// documents a file type whose "edit" and "open" commands run the editor (vnedit, by its host
// path, with the data folder so that it finds the drive), the user's choice naming it for
// ".txt", and the client's "MonitorCheckin" 1 (the add-in hands the editor to its check-in
// monitor, which re-reads the item once the editor ended). The Win32 code of the first write
// that fails.
inline constexpr const WCHAR* kClientOutlookOptionsKeyPath = u"SOFTWARE\\Halvik\\Vantorial Client\\OutlookClient\\Options";
inline constexpr const WCHAR* kMonitorCheckinValueName = u"MonitorCheckin";
inline constexpr const WCHAR* kDriveParametersKeyPath = u"SYSTEM\\CurrentControlSet\\services\\HVNMRX\\Parameters";
inline constexpr const WCHAR* kDriveWebCheckoutKeyPath = u"SOFTWARE\\Halvik\\VantorialDrive\\CommonSettings\\WebCheckout";
inline constexpr const WCHAR* kForcedEditExtensions = u".vsd";
inline constexpr const WCHAR* kSampleDocumentTypes[] = {u".txt", u".docx", u".xlsx", u".pdf", u".png", u".bmp"};
DWORD RegisterWebCheckout(const std::string& editorHostPath, const std::string& dataFolder);

// The demo's server as its administrator sets it up: the sample user ("User-2") may read and
// file items in "Mail archive" ("Collection-14"), whose access list is otherwise empty, so
// that the provider's access check lets a mail be saved there. The check itself stays on.
// False when the server has no such folder or user (another sample folder), nothing changed.
inline constexpr const char* kFilingFolderHandle = "Collection-14";
inline constexpr const char* kSampleUserHandle = "User-2";
inline constexpr unsigned long kFilingRights = 0x1 | 0x2;  // read, write
bool GrantSampleUserFiling();

}  // namespace vnshell
