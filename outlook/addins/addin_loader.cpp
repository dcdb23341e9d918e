// The add-in loader: the add-in keys, the connection sequence and the shutdown sequence.
// Every call into an add-in goes through GuardedAddinCall, so that an add-in that throws ends at
// this boundary like one that fails.
#include <algorithm>
#include <map>
#include <string>

#include "addins/addin_calls.h"
#include "addins/com_addin.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/office_interfaces.h"

namespace vnoutlook {
namespace {

constexpr char16_t kAddinsKey[] = u"Software\\Microsoft\\Office\\Outlook\\Addins";
// The cast to unsigned makes the shift bring in zeros. Eight digits are written from the highest
// down, so E_NOINTERFACE gives "0x80004002".
std::u16string HexCode(HRESULT hr) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text = u"0x";
  for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kDigits[(static_cast<ULONG>(hr) >> shift) & 0xF]);
  return text;
}

std::u16string ReadText(HKEY key, const char16_t* name) {
  WCHAR buffer[1024] = {};
  // The size is in bytes and holds back one character of the zeroed buffer, so the text is always
  // terminated. A value that does not fit fails the read and comes back empty, not cut.
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return u"";
  return buffer;
}

struct KeyEntry {
  HKEY hive;
  AddinRecord record;
};

// Per-user entries hide the machine's of the same ProgID.
std::vector<KeyEntry> ReadAddinKeys() {
  std::map<std::u16string, KeyEntry> found;
  // The order matters: the user hive is read second, so its entry overwrites the machine's in the
  // map. The hive stored with the entry is the one Disable later writes to.
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY addins = nullptr;
    if (RegOpenKeyExW(hive, kAddinsKey, 0, KEY_READ, &addins) != ERROR_SUCCESS) continue;
    for (DWORD i = 0;; ++i) {
      WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
      // Set again on each round, because RegEnumKeyExW replaces it with the length of the name it
      // returned.
      DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
      if (RegEnumKeyExW(addins, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY key = nullptr;
      if (RegOpenKeyExW(addins, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      KeyEntry entry{hive, {}};
      entry.record.progId = name;
      DWORD behavior = 0;
      DWORD size = sizeof(behavior);
      if (RegGetValueW(key, nullptr, u"LoadBehavior", RRF_RT_REG_DWORD, nullptr, &behavior, &size) == ERROR_SUCCESS) {
        entry.record.loadBehavior = behavior;
      }
      entry.record.friendlyName = ReadText(key, u"FriendlyName");
      entry.record.description = ReadText(key, u"Description");
      RegCloseKey(key);
      found[entry.record.progId] = std::move(entry);
    }
    RegCloseKey(addins);
  }
  std::vector<KeyEntry> entries;
  // The map hands its entries out sorted by ProgID, which fixes the order in which Startup
  // connects the add-ins.
  for (auto& [progId, entry] : found) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace

// What the host keeps for one add-in. The two interface pointers are references it owns, null when
// not held, and Release gives them back. The record outlives them, so a disabled or disconnected
// add-in can still be described.
struct AddinHost::Loaded {
  HKEY hive = nullptr;
  AddinRecord record;
  CLSID clsid = CLSID_NULL;
  _IDTExtensibility2* extensibility = nullptr;
  ComAddInObject* comAddIn = nullptr;
  std::map<std::u16string, std::unique_ptr<Ribbon>> ribbons;  // by ribbon id
};

AddinHost::AddinHost(IDispatch* application) : application_(application) {
  if (application_ != nullptr) application_->AddRef();
}

AddinHost::~AddinHost() {
  Quit();
  if (application_ != nullptr) application_->Release();
}

// Works in three passes: every key gets a record, then the add-ins marked for start-up are
// connected, and only when all of them have been tried do the connected ones hear
// OnStartupComplete. An add-in can therefore count on the others being present by then.
void AddinHost::Startup() {
  LetGo();
  for (KeyEntry& entry : ReadAddinKeys()) {
    auto addin = std::make_unique<Loaded>();
    addin->hive = entry.hive;
    addin->record = std::move(entry.record);
    const std::string behavior = std::to_string(addin->record.loadBehavior);
    // This text stays for an add-in that is not tried: a LoadBehavior of 2 reads "not loaded
    // (LoadBehavior 2)". Connect or Disable replaces it for the rest.
    addin->record.how = u"not loaded (LoadBehavior " + std::u16string(behavior.begin(), behavior.end()) + u")";
    addins_.push_back(std::move(addin));
  }
  for (auto& addin : addins_) {
    if (addin->record.loadBehavior == kLoadBehaviorAtStartup) Connect(*addin);
  }
  SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  for (auto& addin : addins_) {
    // The state decides, not LoadBehavior: an add-in that failed to connect, or was disconnected
    // during another's call, has no interface left to call.
    if (addin->record.state != AddinState::kConnected) continue;
    const HRESULT hr = GuardedAddinCall([&] { return addin->extensibility->OnStartupComplete(&custom); },
                                        u"add-in OnStartupComplete");
    if (FAILED(hr)) Disable(*addin, hr, u"OnStartupComplete");
  }
  if (custom != nullptr) SafeArrayDestroy(custom);
}

// Creates the add-in object, asks it for _IDTExtensibility2, makes its COMAddIn and calls
// OnConnection. A failure at any of these steps ends in Disable, which releases whatever was
// obtained so far, so the early returns need no clean-up of their own.
void AddinHost::Connect(Loaded& addin) {
  HRESULT hr = CLSIDFromProgID(addin.record.progId.c_str(), &addin.clsid);
  IUnknown* object = nullptr;
  if (SUCCEEDED(hr)) {
    hr = GuardedAddinCall([&] {
      return CoCreateInstance(addin.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&object));
    });
  }
  if (FAILED(hr)) return Disable(addin, hr, u"CoCreateInstance");
  hr = GuardedAddinCall([&] {
    return object->QueryInterface(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin.extensibility));
  });
  // The creation reference is dropped whether or not the query worked; from here the extensibility
  // pointer alone keeps the object. Release answers a count, cast only to fit the guard, and the
  // result is ignored.
  GuardedAddinCall([&] { return static_cast<HRESULT>(object->Release()); });
  if (FAILED(hr) || addin.extensibility == nullptr) {
    // Cleared so that Release, called by Disable, does not call through a pointer left by a failed
    // query.
    addin.extensibility = nullptr;
    return Disable(addin, FAILED(hr) ? hr : E_NOINTERFACE, u"QueryInterface(_IDTExtensibility2)");
  }
  // The pointer stays good in the callback because each Loaded is its own heap object, which does
  // not move when addins_ grows.
  Loaded* self = &addin;
  // Made before OnConnection because it is an argument of that call. Its callback uses
  // DisconnectAddin and not Disconnect: the add-in may be setting Connect from inside one of its
  // own ribbon calls, and Disconnect would destroy the retired ribbons at once.
  addin.comAddIn = NewComAddIn(addin.record.progId, addin.record.description, addin.clsid,
                               [this, self] {
                                 DisconnectAddin(*self);
                                 return S_OK;
                               });
  if (addin.comAddIn == nullptr) return Disable(addin, E_OUTOFMEMORY, u"COMAddIn");
  SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  hr = GuardedAddinCall([&] {
    return addin.extensibility->OnConnection(application_, ext_cm_Startup, ComAddInDispatch(addin.comAddIn), &custom);
  }, u"add-in OnConnection");
  if (custom != nullptr) SafeArrayDestroy(custom);
  if (FAILED(hr)) return Disable(addin, hr, u"OnConnection");
  // Set only after OnConnection succeeded. Until then the COMAddIn reports itself as not
  // connected, and Connect = false from inside OnConnection does nothing.
  addin.record.state = AddinState::kConnected;
  SetComAddInConnected(addin.comAddIn, true);
  addin.record.how = u"connected at start-up";
  // Only the explorer ribbon is loaded here; those of inspectors wait for OpenInspector. A ribbon
  // that fails is noted in the record and leaves the add-in connected.
  LoadRibbon(addin, kExplorerRibbonId);
}

void AddinHost::LoadRibbon(Loaded& addin, const std::u16string& ribbonId) {
  IRibbonExtensibility* extensibility = nullptr;
  HRESULT hr = GuardedAddinCall([&] {
    return addin.extensibility->QueryInterface(IID_IRibbonExtensibility, reinterpret_cast<void**>(&extensibility));
  });
  if (FAILED(hr) || extensibility == nullptr) return;  // an add-in without a ribbon
  BSTR id = SysAllocString(ribbonId.c_str());
  BSTR xml = nullptr;
  hr = GuardedAddinCall([&] { return extensibility->GetCustomUI(id, &xml); }, u"add-in GetCustomUI");
  SysFreeString(id);
  // The length comes from the BSTR itself, not from a search for a terminator. Empty text is no
  // error: the add-in has nothing for this ribbon id, and OpenInspector will ask it again next
  // time.
  const std::u16string text = SUCCEEDED(hr) && xml != nullptr ? std::u16string(xml, SysStringLen(xml)) : u"";
  SysFreeString(xml);
  if (FAILED(hr)) {
    addin.record.ribbonError = u"GetCustomUI(" + ribbonId + u") failed " + HexCode(hr);
  } else if (!text.empty()) {
    std::unique_ptr<Ribbon> ribbon;
    std::u16string error;
    if (SUCCEEDED(Ribbon::Load(addin.extensibility, text, &ribbon, &error))) {
      addin.ribbons[ribbonId] = std::move(ribbon);
    } else {
      addin.record.ribbonError = ribbonId + u": " + error;
    }
  }
  GuardedAddinCall([&] { return static_cast<HRESULT>(extensibility->Release()); });
}

// Maps a message class to the ribbon id of its inspector. "IPM.Post.Reply" has a dot after the
// eight characters of "IPM.Post" and gets the post ribbon; "IPM.Postcard" has a "c" there, matches
// no entry and gets the mail ribbon.
std::u16string InspectorRibbonId(const std::u16string& messageClass) {
  struct ClassRibbon {
    const char16_t* classPrefix;
    const char16_t* ribbonId;
  };
  static const ClassRibbon kInspectorRibbons[] = {
      {u"IPM.Post", u"Microsoft.Outlook.Post.Read"},
      {u"IPM.Appointment", u"Microsoft.Outlook.Appointment"},
      {u"IPM.Task", u"Microsoft.Outlook.Task"},
  };
  for (const ClassRibbon& entry : kInspectorRibbons) {
    const size_t length = std::char_traits<char16_t>::length(entry.classPrefix);
    // The class itself or one derived from it ("IPM.Post.Reply"), without case.
    if (messageClass.size() < length || (messageClass.size() > length && messageClass[length] != u'.')) continue;
    if (lstrcmpiW(messageClass.substr(0, length).c_str(), entry.classPrefix) == 0) {
      return entry.ribbonId;
    }
  }
  return kMailReadRibbonId;
}

void AddinHost::OpenInspector(const std::u16string& ribbonId) {
  LetGo();
  for (auto& addin : addins_) {
    // A ribbon already loaded for this id is kept, so a second inspector of the same kind does not
    // ask the add-in again.
    if (addin->record.state == AddinState::kConnected && addin->ribbons.count(ribbonId) == 0) {
      LoadRibbon(*addin, ribbonId);
    }
  }
}

// Null means either an unknown add-in or one without this ribbon. The host still owns the result:
// once the add-in is released, the pointer lasts only until the next LetGo.
Ribbon* AddinHost::FindRibbon(const std::u16string& progId, const std::u16string& ribbonId) const {
  for (const auto& addin : addins_) {
    if (lstrcmpiW(addin->record.progId.c_str(), progId.c_str()) != 0) continue;
    auto it = addin->ribbons.find(ribbonId);
    return it != addin->ribbons.end() ? it->second.get() : nullptr;
  }
  return nullptr;
}

// Outlook disables an add-in that failed: LoadBehavior 2 in the key it came from.
void AddinHost::Disable(Loaded& addin, HRESULT failure, const std::u16string& what) {
  Release(addin);
  addin.record.state = AddinState::kDisabled;
  addin.record.failure = failure;
  // Gives for example "disabled: OnConnection failed 0x80004005", or "disabled: OnConnection
  // threw" for kAddinThrew.
  addin.record.how = u"disabled: " + what + (failure == kAddinThrew ? u" threw" : u" failed " + HexCode(failure));
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kAddinsKey) + u"\\" + addin.record.progId;
  // When the key cannot be opened for writing, the add-in is disabled for this run only, and the
  // next start-up reads its old LoadBehavior.
  if (RegOpenKeyExW(addin.hive, path.c_str(), 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
    const DWORD disabled = kLoadBehaviorDisabled;
    RegSetValueExW(key, u"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&disabled), sizeof(disabled));
    RegCloseKey(key);
  }
  LetGo();
}

// The ribbons hold the add-in's IDispatch and may be inside a call of theirs: retired, not
// destroyed, until LetGo.
void AddinHost::Release(Loaded& addin) {
  for (auto& [id, ribbon] : addin.ribbons) retired_.push_back(std::move(ribbon));
  addin.ribbons.clear();
  if (addin.comAddIn != nullptr) {
    // The add-in may still hold its COMAddIn after this. It then reads Connect as false, and
    // Detach removes the callback that points at this Loaded.
    SetComAddInConnected(addin.comAddIn, false);
    DetachComAddIn(addin.comAddIn);
    ComAddInDispatch(addin.comAddIn)->Release();
    addin.comAddIn = nullptr;
  }
  if (addin.extensibility != nullptr) {
    _IDTExtensibility2* extensibility = addin.extensibility;
    // Cleared before the call, so that a nested Release finds null and does not give the same
    // reference back twice.
    addin.extensibility = nullptr;
    GuardedAddinCall([&] { return static_cast<HRESULT>(extensibility->Release()); });
  }
}

// Every connected add-in hears OnBeginShutdown before the first one is disconnected. The second
// loop tests the state again, since an add-in may have disconnected itself in between. A repeated
// call, as from the destructor, finds none connected and only lets go of what was retired.
void AddinHost::Quit() {
  SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  for (auto& addin : addins_) {
    if (addin->record.state != AddinState::kConnected) continue;
    GuardedAddinCall([&] { return addin->extensibility->OnBeginShutdown(&custom); }, u"add-in OnBeginShutdown");
  }
  for (auto& addin : addins_) {
    if (addin->record.state != AddinState::kConnected) continue;
    GuardedAddinCall([&] { return addin->extensibility->OnDisconnection(ext_dm_HostShutdown, &custom); },
                     u"add-in OnDisconnection");
    Release(*addin);
    addin->record.state = AddinState::kDisconnected;
    addin->record.how = u"disconnected at shutdown";
  }
  if (custom != nullptr) SafeArrayDestroy(custom);
  LetGo();
}

// The ribbons go first because they hold references into the add-ins, and COM unloads only
// libraries without live objects. Not to be called while a ribbon call is still running, since
// that ribbon could be destroyed under it.
void AddinHost::LetGo() {
  retired_.clear();
  CoFreeUnusedLibraries();
}

HRESULT AddinHost::Disconnect(const std::u16string& progId) {
  auto it = std::find_if(addins_.begin(), addins_.end(), [&](const auto& addin) {
    return lstrcmpiW(addin->record.progId.c_str(), progId.c_str()) == 0;
  });
  // Only an unknown ProgID is an error; an add-in that is known but not connected answers S_OK.
  if (it == addins_.end()) return E_INVALIDARG;
  DisconnectAddin(**it);
  LetGo();
  return S_OK;
}

void AddinHost::DisconnectAddin(Loaded& addin) {
  // A disabled add-in keeps its state and failure text. LoadBehavior is not written on this path,
  // so the add-in connects again at the next start-up.
  if (addin.record.state != AddinState::kConnected) return;
  // Marked first: a second Connect = false from inside OnDisconnection finds it done.
  addin.record.state = AddinState::kDisconnected;
  addin.record.how = u"disconnected by the user";
  SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  GuardedAddinCall([&] { return addin.extensibility->OnDisconnection(ext_dm_UserClosed, &custom); },
                   u"add-in OnDisconnection");
  if (custom != nullptr) SafeArrayDestroy(custom);
  // Comes after OnDisconnection, which still needs the extensibility pointer that this gives back.
  Release(addin);
}

std::vector<AddinRecord> AddinHost::Addins() const {
  std::vector<AddinRecord> records;
  for (const auto& addin : addins_) records.push_back(addin->record);
  return records;
}

// One line for each add-in, such as "Name (Prog.Id): connected at start-up", with the ProgID
// standing in for an empty friendly name, and a second line when its ribbon was refused.
std::vector<std::u16string> AddinHost::Describe() const {
  std::vector<std::u16string> lines;
  for (const auto& addin : addins_) {
    const std::u16string& name = addin->record.friendlyName.empty() ? addin->record.progId : addin->record.friendlyName;
    lines.push_back(name + u" (" + addin->record.progId + u"): " + addin->record.how);
    if (!addin->record.ribbonError.empty()) lines.push_back(u"  ribbon refused: " + addin->record.ribbonError);
  }
  return lines;
}

}  // namespace vnoutlook
