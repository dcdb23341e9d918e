// Creation by class identifier: the class factory of every creatable class of the client,
// the library's DllGetClassObject, and registration in the process class table and in the
// registry (DllRegisterServer).
#include <mutex>
#include <string>
#include <vector>

#include "com/client_settings.h"
#include "com/com_object.h"
#include "com/html_converter.h"
#include "com/item_collection.h"
#include "com/item_obj.h"
#include "com/message_import.h"
#include "com/mime_mail.h"
#include "com/notification_objects.h"
#include "com/property_control.h"
#include "com/queries.h"
#include "com/requests.h"
#include "com/rtf_html_converter.h"
#include "com/server_object.h"
#include "com/small_objects.h"
#include "com/ui_objects.h"
#include "com/version_checkin.h"
#include "platform/win32.h"
#include "platform/win32/registry/registry_read_batch.h"
#include "vnclient/registration.h"
#include "vnclient/version_checkin.h"

namespace vnclient::com {
namespace {

using Maker = IUnknown* (*)();

// The maker returns a new object with one reference, which ClassFactory::CreateInstance gives up,
// or null when there is none.
struct ClassEntry {
  const CLSID* clsid;
  Maker make;
};


// The look-up by identifier, the registry entries and the process class table all run over this
// table, so one line here makes a class creatable by each route. The two progress windows share a
// type and differ only in the flag passed to New.
const ClassEntry kClasses[] = {
    {&CLSID_ItemObj, [] { return static_cast<IUnknown*>(ItemObj::NewOfClass(0, 0, false)); }},
    {&CLSID_ItemCollection, [] { return static_cast<IUnknown*>(ItemCollection::New()); }},
    {&CLSID_PropertyNameList, [] { return static_cast<IUnknown*>(PropertyNameList::New()); }},
    {&CLSID_ErrorCollector, [] { return static_cast<IUnknown*>(ErrorCollector::New()); }},
    {&CLSID_ServerMapStore, [] { return static_cast<IUnknown*>(ServerMapStore::New(false)); }},
    {&CLSID_PostLoginHelper, [] { return static_cast<IUnknown*>(PostLoginHelper::New()); }},
    {&CLSID_AboutBox, [] { return static_cast<IUnknown*>(AboutBox::New()); }},
    {&CLSID_OnlineTest, [] { return static_cast<IUnknown*>(OnlineTest::New()); }},
    {&CLSID_ClientSettings, [] { return static_cast<IUnknown*>(ClientSettings::New()); }},
    {&CLSID_NotificationObject, [] { return static_cast<IUnknown*>(NotificationObject::New()); }},
    {&CLSID_ServerNotice, [] { return static_cast<IUnknown*>(ServerNotice::New()); }},
    {&CLSID_ProgressWindow, [] { return static_cast<IUnknown*>(ProgressWindow::New(false)); }},
    {&CLSID_ProgressWindow2, [] { return static_cast<IUnknown*>(ProgressWindow::New(true)); }},
    {&CLSID_MarkupConversion, [] { return static_cast<IUnknown*>(MarkupConversion::New()); }},
    {&CLSID_Query, [] { return static_cast<IUnknown*>(Query::New()); }},
    {&CLSID_HtmlConverter, [] { return static_cast<IUnknown*>(HtmlConverter::New()); }},
    {&CLSID_RtfHtmlConverter, [] { return static_cast<IUnknown*>(RtfHtmlConverter::New()); }},
    {&CLSID_Request, [] { return static_cast<IUnknown*>(Request::New()); }},
    {&CLSID_MessageImport, [] { return static_cast<IUnknown*>(MessageImport::New()); }},
    {&CLSID_MimeMail, [] {
       // The pointer stays null if nothing is made, and CreateInstance then reports E_OUTOFMEMORY.
       IMimeMail* mail = nullptr;
       NewMimeMail(&mail);
       return static_cast<IUnknown*>(mail);
     }},
    {&CLSID_VersionCheckinDialog, [] { return NewVersionCheckinDialog(); }},
    {&CLSID_PropertyControl, [] { return static_cast<IUnknown*>(PropertyControl::New()); }},
};

// One factory type serves all classes, since the maker it holds is the only thing that differs
// between them.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IClassFactory;
  explicit ClassFactory(Maker make) : make_(make) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The makers take no outer object, so aggregation is refused before anything is created.
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* created = make_();
    if (!created) return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference, and the Release after it drops the one from
    // creation. If the interface is not supported, that Release drops the only reference this
    // method holds and the caller keeps the null set above.
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  // Locks need no counting because DllCanUnloadNow refuses to unload in any case.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  Maker make_;
};

// Returns a pointer into the static table, valid for the life of the process, or null for an
// unknown class.
const ClassEntry* FindClass(REFCLSID clsid) {
  for (const auto& entry : kClasses)
    if (IsEqualCLSID(*entry.clsid, clsid)) return &entry;
  return nullptr;
}

// Guards the cookies below, whose presence also serves as the mark that the classes are
// registered.
std::mutex registrationMutex;
std::vector<DWORD> registrationCookies;

}  // namespace
}  // namespace vnclient::com

namespace vnclient::com {
namespace {

constexpr const char16_t* kClsidKey = u"CLSID\\";
constexpr const char16_t* kInprocServerKey = u"\\InprocServer32";
constexpr const char16_t* kModuleName = u"vnclient.dll";
constexpr const char16_t* kThreadingModelName = u"ThreadingModel";
constexpr const char16_t* kThreadingModelBoth = u"Both";
// 32 hex digits, four hyphens and two braces make 38 characters, plus the terminating NUL.
constexpr int kGuidTextLength = 39;

// Gives "CLSID\{...}", with the braces that StringFromGUID2 writes; the key is relative to
// HKEY_CLASSES_ROOT.
std::u16string ClassKeyOf(REFCLSID clsid) {
  char16_t text[kGuidTextLength] = {};
  StringFromGUID2(clsid, text, kGuidTextLength);
  return std::u16string(kClsidKey) + text;
}

// The registry wants the size in bytes with the terminator included: "Both" is (4 + 1) * 2 = 10
// bytes. A null name sets the key's default value.
LSTATUS SetText(HKEY key, const char16_t* name, const char16_t* value) {
  const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * sizeof(char16_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

// HKCR\CLSID\{clsid}\InprocServer32 = the client's library, so that CoCreateInstance loads it.
HRESULT RegisterInprocServer(REFCLSID clsid) {
  const std::u16string path = ClassKeyOf(clsid) + kInprocServerKey;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = SetText(key, nullptr, kModuleName);
  // The threading model is written only after the module name succeeded, so status keeps the first
  // error while the key is closed on either path.
  if (status == ERROR_SUCCESS) status = SetText(key, kThreadingModelName, kThreadingModelBoth);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace
}  // namespace vnclient::com

// Registers every class, and the notification service whose key tells the system that the
// client's notifications are installed.
extern "C" HRESULT DllRegisterServer() {
  // Registered again at every start, mostly finding every value in place: the look-ups share
  // one registry transaction.
  vnp::RegistryReadBatch reads;
  // The first failure ends the registration; classes written before it stay in the registry, and a
  // repeated call writes them again.
  for (const auto& entry : vnclient::com::kClasses)
    if (HRESULT hr = vnclient::com::RegisterInprocServer(*entry.clsid); FAILED(hr)) return hr;
  // The notification service has no entry in kClasses, so it is named separately here and in
  // DllUnregisterServer.
  return vnclient::com::RegisterInprocServer(CLSID_NotificationService);
}

extern "C" HRESULT DllUnregisterServer() {
  // Deleting the class key takes its InprocServer32 subkey along. Results are ignored, so a key
  // that is already gone does not stop the rest and unregistering twice succeeds.
  for (const auto& entry : vnclient::com::kClasses)
    RegDeleteTreeW(HKEY_CLASSES_ROOT, vnclient::com::ClassKeyOf(*entry.clsid).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, vnclient::com::ClassKeyOf(CLSID_NotificationService).c_str());
  return S_OK;
}

using vnclient::com::ClassFactory;

// Makes a fresh factory for each request. As in CreateInstance, the reference from creation is
// dropped after QueryInterface, so a failed query leaves no factory behind.
extern "C" HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const auto* entry = vnclient::com::FindClass(clsid);
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = ClassFactory::New(entry->make);
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

// The client keeps its model for the life of the process.
extern "C" HRESULT DllCanUnloadNow() { return S_FALSE; }

namespace vnclient {

// Registers all the classes or none. A second call finds cookies and returns S_OK without
// registering anything twice.
HRESULT RegisterClientClasses() {
  std::lock_guard lock(com::registrationMutex);
  if (!com::registrationCookies.empty()) return S_OK;
  for (const auto& entry : com::kClasses) {
    IClassFactory* factory = ClassFactory::New(entry.make);
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(*entry.clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // The class table holds its own reference once registration succeeds, so this one is dropped
    // whatever the result.
    factory->Release();
    if (FAILED(hr)) {
      // Takes back the classes registered before the failing one. The list must also be emptied,
      // or the next call would take the classes for registered and do nothing.
      for (DWORD c : com::registrationCookies) CoRevokeClassObject(c);
      com::registrationCookies.clear();
      return hr;
    }
    com::registrationCookies.push_back(cookie);
  }
  return S_OK;
}

// Emptying the list lets a later RegisterClientClasses start afresh. With nothing registered the
// loop does nothing and the result is still S_OK.
HRESULT RevokeClientClasses() {
  std::lock_guard lock(com::registrationMutex);
  for (DWORD c : com::registrationCookies) CoRevokeClassObject(c);
  com::registrationCookies.clear();
  return S_OK;
}

}  // namespace vnclient
