/*
 * Ties the add-in's lifetime to Outlook's: connection stores the host's objects, completed
 * start-up hooks the event sinks and, from Outlook 14 on, starts the MAPI session, the provider
 * library and the check-in monitor. Each of these later parts starts only when the one before it
 * succeeded. Shutdown and the destructor overlap, and the held pointers are cleared as they are
 * let go, so that whichever runs second finds nothing left to release. The provider is unloaded
 * last, in the destructor, after the monitor has been stopped.
 */
#include "addin/command_extension.h"

#include <new>
#include <string>

#include "addin/addin_ids.h"
#include "addin/addin_module.h"
#include "addin/folder_icons.h"
#include "addin/provider_exports.h"
#include "addin/service_sync.h"
#include "addin/web_checkout.h"
#include "support/registry_keys.h"

namespace {

constexpr size_t kModulePathChars = 1024;

// "<folder of the add-in module>\VNCMS32.dll" (the program's folder when the add-in is
// linked into a program).
std::u16string ProviderLibraryPath() {
  WCHAR path[kModulePathChars] = {};
  const DWORD length = GetModuleFileNameW(AddinInstance(), path, kModulePathChars);
  // A path that does not fit is cut and reported with the full buffer size, so a length of 1024
  // means an unusable path.
  if (length == 0 || length >= kModulePathChars) return u"";
  std::u16string text(path, length);
  const size_t slash = text.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return u"";
  // The slash is kept: "C:\A\x.dll" has its last one at index 4, so five characters remain before
  // the library's name.
  return text.substr(0, slash + 1) + kProviderLibraryName;
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
template <class T>
void ReleaseHeld(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Unadvise, then the creator's reference.
template <class Sink>
void DropSink(Sink*& sink) {
  if (sink == nullptr) return;
  // The field is cleared before Unadvise, so code that runs during the calls below already finds
  // no sink there.
  Sink* held = sink;
  sink = nullptr;
  held->Unadvise();
  held->Release();
}

HRESULT GetDispatchProperty(IDispatch* target, const WCHAR* name, WORD flags, VARIANT* result) {
  VariantInit(result);
  return vnp::InvokeByName(target, name, flags, nullptr, 0, result);
}

}  // namespace

// "16.0" goes 1, 16 and stops at the dot. Null gives 0, and "1234567" stops at 123456.
LONG MajorVersionOf(const WCHAR* version) {
  LONG major = 0;
  for (const WCHAR* at = version; at != nullptr && *at >= u'0' && *at <= u'9'; ++at) {
    if (major > 100000) break;  // no version is that long: stop before it overflows
    major = major * 10 + (*at - u'0');
  }
  return major;
}

VNCMSLib::VNCMSLib() : ExternalLibrary(ProviderLibraryPath().c_str()) {}

CCommandExtension::CCommandExtension()
    : DualDispatchImpl(AddinInstance(), IID_ICallbackInterface), ModuleLock(AddinModule()) {}

CCommandExtension::~CCommandExtension() {
  ReleaseHeld(addInInstance_);
  ReleaseHeld(application_);
  iconCache_.Free();
  replySinks_.ReleaseAll();
  session_.Logoff();
  ReleaseHeld(selectedItem_);
  // Sinks the host never let us shut down still point at this object.
  DropSink(inspectorsSink_);
  DropSink(itemSink_);
  DropSink(explorerSink_);
  DropSink(applicationSink_);
  for (CommandBarButtonEventHandler*& button : contextButtons_) DropSink(button);
  // Stopped before it is deleted, and before the provider is unloaded below. monitor_ is cleared
  // first, so nothing called during the stop can pick it up.
  if (monitor_ != nullptr) {
    CheckinMonitor* monitor = monitor_;
    monitor_ = nullptr;
    monitor->Stop();
    delete monitor;
  }
  ReleaseHeld(ribbon_);
  provider_.Unload();
}

HRESULT CCommandExtension::Create(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The object starts with one reference of its own. QueryInterface adds the caller's, and the
  // Release below then leaves one, or destroys the object when the interface is not supported.
  auto* made = new (std::nothrow) CCommandExtension();
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

// IUnknown and IDispatch are answered with the same base pointer as the callback interface, since
// COM compares IUnknown pointers to tell whether two interfaces belong to one object.
HRESULT CCommandExtension::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID__IDTExtensibility2)) {
    *object = static_cast<_IDTExtensibility2*>(this);
  } else if (IsEqualIID(riid, IID_IRibbonExtensibility)) {
    *object = static_cast<IRibbonExtensibility*>(this);
  } else if (IsEqualIID(riid, IID_ICallbackInterface) || IsEqualIID(riid, IID_IDispatch) ||
             IsEqualIID(riid, IID_IUnknown)) {
    *object = static_cast<ICallbackInterface*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CCommandExtension::AddRef() { return ++references_; }

ULONG CCommandExtension::Release() {
  // The count is kept in a local, because the member is gone once the object has deleted itself.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT CCommandExtension::OnConnection(IDispatch* application, ext_ConnectMode, IDispatch* addInInst, SAFEARRAY**) {
  // Lets go of objects from an earlier connection, so connecting again does not leak them. Without
  // an application OnStartupComplete answers E_UNEXPECTED.
  ReleaseHeld(application_);
  ReleaseHeld(addInInstance_);
  if (application != nullptr) application->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&application_));
  if (addInInst != nullptr) addInInst->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&addInInstance_));
  return S_OK;
}

HRESULT CCommandExtension::OnAddInsUpdate(SAFEARRAY**) { return S_OK; }
HRESULT CCommandExtension::OnBeginShutdown(SAFEARRAY**) { return S_OK; }

// Filled by the check-out.
HRESULT CCommandExtension::CheckoutDocument(IDispatch*) {
  // The leading :: picks the free function; without it the name would find this method.
  return ::CheckoutDocument(selectedItem_, EditorWatch(), monitor_);
}

LONG CCommandExtension::SetCheckinControlParams(ULONG flags, LONG value, IUnknown* object) {
  auto call = ProviderExport<SetCheckinControlParamsFunction>(provider_.GetModule(), kSetCheckinControlParamsExport);
  return call != nullptr ? call(flags, value, object) : -1;
}

HRESULT CCommandExtension::OnStartupComplete(SAFEARRAY**) {
  if (application_ == nullptr) return E_UNEXPECTED;
  VARIANT version;
  HRESULT hr = GetDispatchProperty(application_, u"Version", DISPATCH_PROPERTYGET, &version);
  if (FAILED(hr)) return hr;
  // A version that is not text counts as 0, which is below kFirstFullOutlookVersion and so leaves
  // the provider parts unstarted.
  outlookVersion_ = version.vt == VT_BSTR ? MajorVersionOf(version.bstrVal) : 0;
  VariantClear(&version);

  if (applicationSink_ == nullptr) {
    applicationSink_ = ApplicationEventHandler::Create(this);
    if (applicationSink_ != nullptr) applicationSink_->Advise(application_);
  }

  VARIANT explorer;
  hr = GetDispatchProperty(application_, u"ActiveExplorer", DISPATCH_METHOD, &explorer);
  // Stops the start-up before the provider parts and the settings; the application sink made above
  // stays connected.
  if (FAILED(hr)) return hr;
  // The null checks on both sinks keep a repeated start-up from advising twice.
  if (explorerSink_ == nullptr) {
    explorerSink_ = ExplorerEventHandler::Create(this);
    if (explorerSink_ != nullptr && explorer.vt == VT_DISPATCH) explorerSink_->Advise(explorer.pdispVal);
  }

  if (outlookVersion_ >= kFirstFullOutlookVersion) StartProviderParts();
  VariantClear(&explorer);
  ReadSettings();
  return S_OK;
}

void CCommandExtension::StartProviderParts() {
  if (session_.Logon() != kLogonDone) return;
  SyncVnServices(session_);
  if (!provider_.Load()) return;
  SetCheckinControlParams(kCheckinAddinStarts, 0, application_);
  monitor_ = new (std::nothrow) CheckinMonitor(this);
  // A monitor that fails to start stays in monitor_; Shutdown or the destructor stops and deletes
  // it.
  if (monitor_ == nullptr || monitor_->Start() != S_OK) return;
  // The window handle travels as a plain value in the object parameter and is no COM object, so it
  // must not be given AddRef or Release. An answer of 0 or below, including the -1 for a missing
  // export, leaves the custom icons off and UpdateFolderIcons at E_NOTIMPL.
  if (SetCheckinControlParams(kCheckinRegisterFolderRecords, 0, reinterpret_cast<IUnknown*>(monitor_->Window())) > 0) {
    customIcons_ = 1;
    iconCache_.Allocate(FolderIconCache::kAddinEntries);
  }
}

void CCommandExtension::ReadSettings() {
  VNClientRegistryKey settings(kClientSettingsSection);
  modeFlags_ = settings.QueryDword(kModeFlagsValue, 0);
  RegistryKey options(HKEY_LOCAL_MACHINE, kOutlookClientOptionsKey);
  editorWatch_ = options.QueryDword(kMonitorCheckinValue, 0) != 0 ? 1 : 0;
}

void CCommandExtension::Shutdown() {
  // Goes over the capacity because slots may be empty. The sinks are unadvised before the
  // collection drops its references.
  for (int i = 0; i < replySinks_.GetCapacity(); ++i) {
    auto* sink = static_cast<EventSinkBase*>(replySinks_.GetAt(i));
    if (sink != nullptr) sink->Unadvise();
  }
  replySinks_.ReleaseAll();
  DropSink(inspectorsSink_);
  DropSink(itemSink_);
  ReleaseHeld(selectedItem_);
  if (monitor_ != nullptr) {
    CheckinMonitor* monitor = monitor_;
    monitor_ = nullptr;
    monitor->Stop();
    delete monitor;
  }
  // Sent after the monitor has stopped, and only when the library was loaded.
  if (provider_.GetModule() != nullptr) SetCheckinControlParams(kCheckinAddinEnds, 0, nullptr);
  ReleaseHeld(ribbon_);
}

HRESULT CCommandExtension::OnDisconnection(ext_DisconnectMode, SAFEARRAY**) {
  // The host may release this object from the calls below: hold it to the end.
  AddRef();
  Shutdown();
  // application_ is null after the first disconnection, so a second one does not log off again.
  if (application_ != nullptr) {
    session_.Logoff();
    DropSink(explorerSink_);
    DropSink(applicationSink_);
    ReleaseHeld(application_);
    ReleaseHeld(addInInstance_);
  }
  // May be the last reference, so no member is used after it.
  Release();
  return S_OK;
}


HRESULT CCommandExtension::UpdateFolderIcons(IDispatch* folder) {
  if (customIcons_ == 0) return E_NOTIMPL;
  return UpdateFolderIconsOf(folder, iconCache_);
}

void CCommandExtension::RefreshPostedFolder(const WCHAR* folderHex, const WCHAR* storeHex) {
  IDispatch* folder = nullptr;
  // A lookup that succeeds without a folder is ignored as well.
  if (SUCCEEDED(GetFolderFromId(application_, storeHex, folderHex, &folder)) && folder != nullptr) {
    UpdateFolderIcons(folder);
  }
  ReleaseHeld(folder);
}
