// VnTestAddin.dll: a COM add-in for the add-in host tests (see README.md).
#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/atl.h"
#include "test_addin_ids.h"
#include "vnoutlook/office_interfaces.h"

namespace {

constexpr WORD kRegistrationScript = 101;
constexpr char16_t kExplorerRibbon[] = u"Microsoft.Outlook.Explorer";

// The module's shared state: each TestAddin ties itself to it through its ModuleLock base, both
// class objects are made with it, and DllCanUnloadNow answers from it.
vnp::atl::ComModule g_module;
HMODULE g_instance = nullptr;

// Reads a string value of the test key. A missing value, one of another type and one too long for
// the buffer all come back as an empty string, so callers can't tell these apart. The size passed
// leaves out the last element of the zeroed buffer, which keeps the text terminated.
std::u16string ReadSetting(const char16_t* name) {
  WCHAR buffer[8192] = {};
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  if (RegGetValueW(HKEY_CURRENT_USER, kTestAddinKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return u"";
  }
  return buffer;
}

// Appends to the record, which outlives the library.
void Record(const std::u16string& event) {
  // The record is one registry string that is read, extended and written back whole. The separator
  // goes in only when something is there already: "OnLoad" and then "OnBeginShutdown" give
  // "OnLoad; OnBeginShutdown".
  std::u16string events = ReadSetting(u"Events");
  events += (events.empty() ? u"" : u"; ") + event;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kTestAddinKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  // REG_SZ data is counted in bytes and includes the terminating zero: "OnLoad" has 6 characters,
  // so (6 + 1) * 2 = 14 bytes are written.
  RegSetValueExW(key, u"Events", 0, REG_SZ, reinterpret_cast<const BYTE*>(events.c_str()),
                 static_cast<DWORD>((events.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// Gives the id of the control the ribbon passes to a callback, or "?" when the pointer is null or
// is no IRibbonControl. The record then still gets its entry instead of the callback failing. The
// BSTR from get_Id belongs to this function and is freed once copied.
std::u16string ControlId(IDispatch* control) {
  IRibbonControl* ribbonControl = nullptr;
  if (control == nullptr ||
      FAILED(control->QueryInterface(IID_IRibbonControl, reinterpret_cast<void**>(&ribbonControl)))) {
    return u"?";
  }
  BSTR id = nullptr;
  ribbonControl->get_Id(&id);
  ribbonControl->Release();
  std::u16string text = id != nullptr ? id : u"";
  SysFreeString(id);
  return text;
}

std::u16string Text(BSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// Asks the add-in instance object for its ProgId by name. Whatever goes wrong shows as "?" in the
// record and does not stop the connection.
std::u16string ReadProgId(IDispatch* addInInst) {
  VARIANT progId;
  VariantInit(&progId);
  if (addInInst == nullptr || FAILED(vnp::InvokeByName(addInInst, u"ProgId", DISPATCH_PROPERTYGET, nullptr, 0, &progId)) ||
      progId.vt != VT_BSTR) {
    return u"?";
  }
  std::u16string text = Text(progId.bstrVal);
  VariantClear(&progId);
  return text;
}

// The order of these methods is the vtable layout that callers of IID_ITestCallbacks and the type
// information describing the interface depend on. Adding, moving or changing a method therefore
// needs the same change in the type library.
struct ITestCallbacks : IDispatch {
  virtual HRESULT ButtonAction(IDispatch* control) = 0;
  virtual HRESULT CheckAction(IDispatch* control, VARIANT_BOOL pressed) = 0;
  virtual HRESULT GetImage(BSTR imageName, IDispatch** picture) = 0;
  virtual HRESULT GetText(IDispatch* control, BSTR* text) = 0;
  virtual HRESULT GetEnabled(IDispatch* control, VARIANT_BOOL* state) = 0;
  virtual HRESULT GetPressed(IDispatch* control, VARIANT_BOOL* state) = 0;
  virtual HRESULT GetVisible(IDispatch* control, VARIANT_BOOL* state) = 0;
  virtual HRESULT OnLoad(IDispatch* ribbonUi) = 0;
};

// The Outlook version and the explorer's current folder, read through the Application the
// add-in was connected with: "16.0.0.1000,<its FullFolderPath>".
std::u16string ReadFolder(IDispatch* application) {
  if (application == nullptr) return u"no application";
  VARIANT version;
  VARIANT explorer;
  VARIANT folder;
  VARIANT path;
  // All four are initialised before the first call, because the VariantClear loop at the end runs
  // over all of them wherever the chain stopped.
  for (VARIANT* v : {&version, &explorer, &folder, &path}) VariantInit(v);
  HRESULT hr = vnp::InvokeByName(application, u"Version", DISPATCH_PROPERTYGET, nullptr, 0, &version);
  if (SUCCEEDED(hr)) hr = vnp::InvokeByName(application, u"ActiveExplorer", DISPATCH_METHOD, nullptr, 0, &explorer);
  // Each step needs an object from the one before. If ActiveExplorer succeeds but yields no
  // explorer, hr stays successful while path stays empty, which is why the result below also
  // checks the variants' types.
  if (SUCCEEDED(hr) && explorer.vt == VT_DISPATCH && explorer.pdispVal != nullptr) {
    hr = vnp::InvokeByName(explorer.pdispVal, u"CurrentFolder", DISPATCH_PROPERTYGET, nullptr, 0, &folder);
  }
  if (SUCCEEDED(hr) && folder.vt == VT_DISPATCH && folder.pdispVal != nullptr) {
    hr = vnp::InvokeByName(folder.pdispVal, u"FullFolderPath", DISPATCH_PROPERTYGET, nullptr, 0, &path);
  }
  const std::u16string text = SUCCEEDED(hr) && version.vt == VT_BSTR && path.vt == VT_BSTR
                                  ? Text(version.bstrVal) + u"," + Text(path.bstrVal)
                                  : u"failed";
  // The text has been copied out by now, so the strings and the objects held by the variants can
  // go.
  for (VARIANT* v : {&version, &explorer, &folder, &path}) VariantClear(v);
  return text;
}

// The longest "StartupMs" honoured.
constexpr DWORD kMaxStartupMs = 5000;

// The add-in object: three interface parts, IDispatch the callbacks' part.
class TestAddin final : public vnp::atl::DualDispatchImpl<ITestCallbacks>,
                        public _IDTExtensibility2,
                        public IRibbonExtensibility,
                        private vnp::atl::ModuleLock {
 public:
  explicit TestAddin(bool failing)
      : DualDispatchImpl(g_instance, IID_ITestCallbacks), ModuleLock(g_module), failing_(failing) {}
  // Lets go of what is still held. OnDisconnection has usually dropped addIn_ already, while
  // application_ and ribbon_ stay until here. The entry written last tells the tests that the
  // final reference to the object is gone, and its prefix tells which of the two classes it was.
  ~TestAddin() {
    if (ribbon_ != nullptr) ribbon_->Release();
    if (application_ != nullptr) application_->Release();
    if (addIn_ != nullptr) addIn_->Release();
    Record(failing_ ? u"failing:Release" : u"Release");
  }

  // The three bases each bring their own IDispatch and IUnknown, so one part has to stand for
  // both. COM demands the same IUnknown pointer on every query, and IDispatch must lead to the
  // part that carries the ribbon callbacks.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ITestCallbacks)) {
      *object = static_cast<ITestCallbacks*>(this);
    } else if (IsEqualIID(riid, IID__IDTExtensibility2)) {
      *object = static_cast<_IDTExtensibility2*>(this);
    } else if (IsEqualIID(riid, IID_IRibbonExtensibility)) {
      *object = static_cast<IRibbonExtensibility*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object, with references_ in it, no longer exists
    // after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // One IDispatch for all three parts: the callbacks' type information.
  HRESULT GetTypeInfoCount(UINT* count) override { return DualDispatchImpl::GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override {
    return DualDispatchImpl::GetTypeInfo(index, locale, typeInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return DualDispatchImpl::GetIDsOfNames(riid, names, count, locale, ids);
  }
  // A call through any of the three parts' IDispatch ends up here, so a callback is found
  // whichever interface pointer the caller holds.
  HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return DualDispatchImpl::Invoke(member, riid, locale, flags, params, result, exception, argumentError);
  }

  // _IDTExtensibility2
  HRESULT OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch* addInInst, SAFEARRAY** custom) override {
    // The element count of the array's first dimension, or -1 without an array. Like the mode it
    // is written below as one character counted from '0', so an empty array reads "custom 0". Only
    // values from 0 to 9 come out as digits.
    const LONG customCount = custom != nullptr && *custom != nullptr ? static_cast<LONG>((*custom)->rgsabound[0].cElements) : -1;
    // The failing class leaves before it takes any pointer, so its destructor has nothing to
    // release. The "Fail" setting is read on each call and picks between an exception and a plain
    // E_FAIL.
    if (failing_) {
      Record(u"failing:OnConnection");
      if (ReadSetting(u"Fail") == u"throw") throw std::runtime_error("the failing add-in throws");
      return E_FAIL;
    }
    Record(u"OnConnection(" + std::u16string(1, static_cast<char16_t>(u'0' + mode)) + u"," + ReadProgId(addInInst) +
           u",custom " + std::u16string(1, static_cast<char16_t>(u'0' + customCount)) + u")");
    // QueryInterface hands out a reference of our own, so both objects outlast this call:
    // application_ until the destructor, addIn_ until OnDisconnection.
    if (application != nullptr) application->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&application_));
    if (addInInst != nullptr) addInInst->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&addIn_));
    return S_OK;
  }
  HRESULT OnDisconnection(ext_DisconnectMode mode, SAFEARRAY**) override {
    Record(u"OnDisconnection(" + std::u16string(1, static_cast<char16_t>(u'0' + mode)) + u")");
    if (addIn_ != nullptr) addIn_->Release();
    // Clearing the pointer keeps the destructor from releasing it a second time and turns a later
    // "CloseMe" into a no-op.
    addIn_ = nullptr;
    return S_OK;
  }
  HRESULT OnAddInsUpdate(SAFEARRAY**) override { return S_OK; }
  HRESULT OnStartupComplete(SAFEARRAY**) override {
    Record(u"OnStartupComplete");
    // "StartupMs": an add-in that keeps Outlook's thread that long, for the timing report.
    const std::u16string keep = ReadSetting(u"StartupMs");
    DWORD milliseconds = 0;
    // Parsing ends at the first character that is no digit, so "250ms" gives 250, and an empty
    // setting gives 0 and no sleep. It also ends once the value is above the limit, so it can't
    // overflow: "99999" stops at 9999 and sleeps 5000 ms.
    for (char16_t digit : keep) {
      if (digit < u'0' || digit > u'9' || milliseconds > kMaxStartupMs) break;
      milliseconds = milliseconds * 10 + static_cast<DWORD>(digit - u'0');
    }
    if (milliseconds > 0) Sleep(std::min<DWORD>(milliseconds, kMaxStartupMs));
    return S_OK;
  }
  HRESULT OnBeginShutdown(SAFEARRAY**) override {
    Record(u"OnBeginShutdown");
    return S_OK;
  }

  // IRibbonExtensibility
  HRESULT GetCustomUI(BSTR ribbonId, BSTR* xml) override {
    if (xml == nullptr) return E_POINTER;
    Record(u"GetCustomUI(" + Text(ribbonId) + u")");
    // The comparison ignores case. Any other ribbon id gets an empty string rather than a null
    // one, so a null result can only mean that the allocation failed.
    const bool explorer = ribbonId != nullptr && lstrcmpiW(ribbonId, kExplorerRibbon) == 0;
    *xml = SysAllocString(explorer ? ReadSetting(u"RibbonXml").c_str() : u"");
    return *xml != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // ITestCallbacks
  // "InvalidateAll" invalidates the ribbon, "Invalidate<id>" the control <id>, "ReadFolder"
  // records the folder the Application finds, "CloseMe" sets its COMAddIn's Connect to false.
  HRESULT ButtonAction(IDispatch* control) override {
    const std::u16string id = ControlId(control);
    Record(u"ButtonAction(" + id + u")");
    const std::u16string prefix = u"Invalidate";
    if (id == u"ReadFolder") Record(u"Folder(" + ReadFolder(application_) + u")");
    if (id == u"CloseMe" && addIn_ != nullptr) {
      // The user closes the add-in from its own button: COMAddIn.Connect = false.
      VARIANT off;
      VariantInit(&off);
      off.vt = VT_BOOL;
      off.boolVal = VARIANT_FALSE;
      // Setting Connect to false can call back into OnDisconnection, which releases and clears
      // addIn_. The reference taken here keeps the COMAddIn alive until its own call has returned,
      // and after that call only locals are used, no members.
      IDispatch* addIn = addIn_;
      addIn->AddRef();
      const HRESULT hr = vnp::InvokeByName(addIn, u"Connect", DISPATCH_PROPERTYPUT, &off, 1, nullptr);
      addIn->Release();
      return hr;
    }
    // This has to come before the prefix test, since "InvalidateAll" also starts with "Invalidate"
    // and would otherwise invalidate a control named "All".
    if (ribbon_ != nullptr && id == u"InvalidateAll") return ribbon_->Invalidate();
    // True only when the id starts with the prefix; the rest names the control, so
    // "InvalidateSave" invalidates "Save". Without a ribbon from OnLoad the click is just
    // recorded.
    if (ribbon_ != nullptr && id.rfind(prefix, 0) == 0) {
      BSTR target = SysAllocString(id.substr(prefix.size()).c_str());
      const HRESULT hr = ribbon_->InvalidateControl(target);
      SysFreeString(target);
      return hr;
    }
    return S_OK;
  }
  HRESULT CheckAction(IDispatch* control, VARIANT_BOOL pressed) override {
    // Remembered so that GetPressed answers with the last state after an invalidation. There is
    // one flag for the whole add-in, not one for each check box.
    pressed_ = pressed != VARIANT_FALSE;
    Record(u"CheckAction(" + ControlId(control) + (pressed_ ? u",on)" : u",off)"));
    return S_OK;
  }
  HRESULT GetImage(BSTR imageName, IDispatch** picture) override {
    Record(u"GetImage(" + Text(imageName) + u")");
    PICTDESC description{};
    description.cbSizeofstruct = sizeof(description);
    // An empty picture needs no bitmap or icon, yet gives the caller a real IPictureDisp object,
    // which it then owns.
    description.picType = PICTYPE_NONE;
    return OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(picture));
  }
  HRESULT GetText(IDispatch* control, BSTR* text) override {
    Record(u"GetText(" + ControlId(control) + u")");
    *text = SysAllocString(u"owner");
    return S_OK;
  }
  HRESULT GetEnabled(IDispatch* control, VARIANT_BOOL* state) override {
    Record(u"GetEnabled(" + ControlId(control) + u")");
    *state = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT GetPressed(IDispatch* control, VARIANT_BOOL* state) override {
    Record(u"GetPressed(" + ControlId(control) + u")");
    *state = pressed_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetVisible(IDispatch* control, VARIANT_BOOL* state) override {
    Record(u"GetVisible(" + ControlId(control) + u")");
    *state = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT OnLoad(IDispatch* ribbonUi) override {
    Record(u"OnLoad");
    // OnLoad may come more than once; the earlier ribbon is released first, so that one reference
    // at most is held.
    if (ribbon_ != nullptr) ribbon_->Release();
    ribbon_ = nullptr;
    if (ribbonUi != nullptr) ribbonUi->QueryInterface(IID_IRibbonUI, reinterpret_cast<void**>(&ribbon_));
    return S_OK;
  }

 private:
  // Starts at one for the creator, which CreateAddin gives up again after its QueryInterface.
  std::atomic<ULONG> references_{1};
  bool failing_;
  bool pressed_ = false;
  IDispatch* application_ = nullptr;
  IDispatch* addIn_ = nullptr;
  // Null until OnLoad, so ButtonAction checks it before each use.
  IRibbonUI* ribbon_ = nullptr;
};

// The flag is a template argument so that each class gets a plain creator function with the same
// signature. The creation reference is dropped after the query: on success the caller holds the
// only one, and on failure the object is deleted right here, which also puts its release in the
// record.
template <bool kFailing>
HRESULT CreateAddin(REFIID riid, void** object) {
  auto* made = new (std::nothrow) TestAddin(kFailing);
  if (made == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // namespace

// C linkage keeps the names undecorated, as they are looked up by name through GetProcAddress.
#define TEST_ADDIN_EXPORT extern "C" __attribute__((visibility("default")))

TEST_ADDIN_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The handle is needed later to construct the add-in objects and to find the registration script
  // and type library in this module's resources.
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

TEST_ADDIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (IsEqualCLSID(clsid, CLSID_FailingAddin)) {
    return vnp::atl::GetClassObject(g_module, CLSID_FailingAddin, CreateAddin<true>, clsid, riid, object);
  }
  return vnp::atl::GetClassObject(g_module, CLSID_RecordingAddin, CreateAddin<false>, clsid, riid, object);
}

TEST_ADDIN_EXPORT HRESULT DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

TEST_ADDIN_EXPORT HRESULT DllRegisterServer() {
  // The type library is registered only once the script has succeeded; otherwise the script's
  // error is returned.
  HRESULT hr = vnp::atl::UpdateRegistryFromResource(g_instance, kRegistrationScript, true);
  return SUCCEEDED(hr) ? vnp::atl::RegisterModuleTypeLib(g_instance) : hr;
}

TEST_ADDIN_EXPORT HRESULT DllUnregisterServer() {
  // This result is dropped on purpose of order: the script's entries are removed even if the type
  // library was not registered, and only the script's result is reported.
  vnp::atl::UnregisterModuleTypeLib(g_instance);
  return vnp::atl::UpdateRegistryFromResource(g_instance, kRegistrationScript, false);
}
