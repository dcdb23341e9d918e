// Outlook's COM add-ins: the add-in keys (HKCU, then HKLM,
// "Software\Microsoft\Office\Outlook\Addins\<ProgID>" with LoadBehavior, FriendlyName and
// Description), the connection sequence of those with LoadBehavior 3 and their shutdown.
// Runs on the user-interface thread; an add-in that fails or throws is disabled (LoadBehavior
// 2), recorded, and Outlook goes on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ole.h"
#include "vnoutlook/ribbon.h"

namespace vnoutlook {

constexpr DWORD kLoadBehaviorDisabled = 2;
constexpr DWORD kLoadBehaviorAtStartup = 3;

enum class AddinState { kNotLoaded, kConnected, kDisconnected, kDisabled };

struct AddinRecord {
  std::u16string progId;
  std::u16string friendlyName;
  std::u16string description;
  DWORD loadBehavior = 0;       // as read at start-up
  AddinState state = AddinState::kNotLoaded;
  HRESULT failure = S_OK;       // why it was disabled
  std::u16string how;           // the headless UI's line: how it loaded, or why not
  std::u16string ribbonError;   // why its ribbon XML was refused (no tab shown)
};

constexpr char16_t kExplorerRibbonId[] = u"Microsoft.Outlook.Explorer";
constexpr char16_t kMailReadRibbonId[] = u"Microsoft.Outlook.Mail.Read";

// The ribbon id of an inspector showing an item of the message class (a class of no
// window of its own shows the mail reader's).
std::u16string InspectorRibbonId(const std::u16string& messageClass);

class AddinHost {
 public:
  // application: Outlook's Application, handed to every add-in (AddRef'd here).
  explicit AddinHost(IDispatch* application);
  ~AddinHost();  // releases what is still connected, as at shutdown
  AddinHost(const AddinHost&) = delete;
  AddinHost& operator=(const AddinHost&) = delete;

  // Reads the add-in keys and connects those with LoadBehavior 3: CoCreateInstance by
  // ProgID, OnConnection(Application, ext_cm_Startup, COMAddIn, custom), the explorer's
  // ribbon (GetCustomUI, then Ribbon::Load), then OnStartupComplete for each one connected.
  void Startup();
  // Outlook quits: OnBeginShutdown of each, then OnDisconnection(ext_dm_HostShutdown), the
  // final Release, and the libraries freed once they can unload. The host calls it from
  // its Quit event.
  void Quit();
  // The user closes the add-in: OnDisconnection(ext_dm_UserClosed), the final Release and
  // the library freed once it can unload. COMAddIn.Connect = false does the same, except
  // that an add-in may be inside one of its own calls then: its ribbons and library are let
  // go at the host's next call.
  HRESULT Disconnect(const std::u16string& progId);

  // An inspector of ribbonId opens: each connected add-in is asked for its ribbon (an empty
  // answer shows nothing). A ribbon load after start-up.
  void OpenInspector(const std::u16string& ribbonId);
  // The add-in's ribbon for ribbonId, or null (none, refused, or not connected).
  Ribbon* FindRibbon(const std::u16string& progId, const std::u16string& ribbonId) const;

  std::vector<AddinRecord> Addins() const;
  // What the headless UI shows: one line per add-in.
  std::vector<std::u16string> Describe() const;

 private:
  struct Loaded;
  void Connect(Loaded& addin);
  void LoadRibbon(Loaded& addin, const std::u16string& ribbonId);
  void Disable(Loaded& addin, HRESULT failure, const std::u16string& what);
  void Release(Loaded& addin);
  void DisconnectAddin(Loaded& addin);
  // Lets go of the ribbons of disconnected add-ins, then of unused libraries.
  void LetGo();

  IDispatch* application_;
  std::vector<std::unique_ptr<Loaded>> addins_;
  std::vector<std::unique_ptr<Ribbon>> retired_;  // of disconnected add-ins, until LetGo
};

}  // namespace vnoutlook
