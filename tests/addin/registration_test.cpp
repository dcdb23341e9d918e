// VNOLAddin.dll as an in-process server: its four exports, the keys its registration
// script writes under HKEY_CLASSES_ROOT, its type library, and what unregistration leaves.
#include <gtest/gtest.h>

#include <string>

#include "addin/addin_ids.h"
#include "platform/ole.h"
#include "vnoutlook/office_interfaces.h"

namespace {

constexpr char16_t kAddinLibrary[] = u"VNOLAddin.dll";
constexpr char16_t kClassKey[] = u"CLSID\\{01984EA5-17D9-4B2F-8B9C-92FD62C67BD7}";
constexpr char16_t kClassName[] = u"Vantorial Zadazor Arovav CommandExtension Class";

// The value (REG_SZ) of a HKEY_CLASSES_ROOT key; "<missing>" when it cannot be read.
std::u16string ReadValue(const std::u16string& key, const char16_t* name = nullptr) {
  WCHAR buffer[1024] = {};
  // The size is in bytes and leaves out the last character: 1024 characters of two bytes less one
  // make 2046. The zeroed buffer therefore stays terminated, and a longer value reads as
  // "<missing>".
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  // A null name reads the key's default value. The type filter makes a value of another type fail
  // just as an absent one does.
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return u"<missing>";
  }
  return buffer;
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class AddinRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only S_OK passes. S_FALSE would mean that COM was already initialised on this thread.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    module_ = LoadLibraryW(kAddinLibrary);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the library may not have been
    // loaded.
    if (module_ != nullptr) FreeLibrary(module_);
    // Clears the class key when a test stopped before it reached DllUnregisterServer; after a
    // complete run there is nothing left to delete.
    SHDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
    CoUninitialize();
  }
  HRESULT Call(const char* name) {
    // The exports are looked up by name at run time. A missing one yields E_NOTIMPL, so the test
    // reports a failed comparison instead of calling through a null pointer.
    auto function = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return function != nullptr ? function() : E_NOTIMPL;
  }
  // Gives the full path of the loaded module, which registration must have written as the default
  // value of InprocServer32.
  std::u16string ModulePath() {
    WCHAR path[1024] = {};
    GetModuleFileNameW(module_, path, 1024);
    return path;
  }

  HMODULE module_ = nullptr;
};

TEST_F(AddinRegistrationTest, RegistrationWritesTheClassItsProgIdsAndTypeLibrary) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  const std::u16string classKey = kClassKey;
  struct Expected {
    std::u16string key;
    const char16_t* name;
    std::u16string value;
  };
  // Rows with a null name check a key's default value; ThreadingModel is the one named value. The
  // versioned and the version-independent ProgID must both lead to the same class identifier.
  const Expected expected[] = {
      {u"VNOutlookComAddin.CommandExtension.1", nullptr,
       u"Vantorial Zadazor Arovav CommandExtension Class version 1.0"},
      {u"VNOutlookComAddin.CommandExtension.1\\CLSID", nullptr, u"{01984EA5-17D9-4B2F-8B9C-92FD62C67BD7}"},
      {u"VNOutlookComAddin.CommandExtension", nullptr, kClassName},
      {u"VNOutlookComAddin.CommandExtension\\CLSID", nullptr, u"{01984EA5-17D9-4B2F-8B9C-92FD62C67BD7}"},
      {u"VNOutlookComAddin.CommandExtension\\CurVer", nullptr, u"VNOutlookComAddin.CommandExtension.1"},
      {classKey, nullptr, kClassName},
      {classKey + u"\\ProgID", nullptr, u"VNOutlookComAddin.CommandExtension.1"},
      {classKey + u"\\VersionIndependentProgID", nullptr, u"VNOutlookComAddin.CommandExtension"},
      {classKey + u"\\InprocServer32", nullptr, ModulePath()},
      {classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
      {classKey + u"\\TypeLib", nullptr, u"{28D9FAEB-AC15-484E-A68A-4F66A272A093}"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(ReadValue(e.key, e.name), e.value) << std::string(e.key.begin(), e.key.end());
  }
  EXPECT_TRUE(KeyExists(classKey + u"\\Programmable"));
  EXPECT_TRUE(KeyExists(u"TypeLib\\{28D9FAEB-AC15-484E-A68A-4F66A272A093}\\1.0"));
  EXPECT_EQ(ReadValue(u"TypeLib\\{28D9FAEB-AC15-484E-A68A-4F66A272A093}\\1.0"), u"VNOAddin 1.0 Type Library");

  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  // The type library is checked at its identifier key, above the 1.0 key seen earlier, so removing
  // just the version would not be enough.
  for (const char16_t* gone : {u"VNOutlookComAddin.CommandExtension.1", u"VNOutlookComAddin.CommandExtension",
                               kClassKey, u"TypeLib\\{28D9FAEB-AC15-484E-A68A-4F66A272A093}"}) {
    EXPECT_FALSE(KeyExists(gone)) << std::string(gone, gone + std::char_traits<char16_t>::length(gone));
  }
  EXPECT_TRUE(KeyExists(u"CLSID")) << "the CLSID key itself is never removed";
}

// Registered, the class is made by CoCreateInstance through the module's class object, and
// the library can unload only once the object is gone.
TEST_F(AddinRegistrationTest, TheRegisteredClassIsCreatableAndHoldsTheModule) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  CLSID clsid{};
  // The lookup goes through the ProgID keys in the registry, so it works only after
  // DllRegisterServer has run.
  ASSERT_EQ(CLSIDFromProgID(kAddinProgId, &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CommandExtension));
  // The fixture's own LoadLibraryW does not count here: the answer is S_OK as long as no object
  // from the module is alive.
  EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

  _IDTExtensibility2* addin = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__IDTExtensibility2,
                             reinterpret_cast<void**>(&addin)),
            S_OK);
  EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
  // Three parts; IDispatch is the callback part, with the callbacks' type information.
  struct Case {
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {{IID_IUnknown, S_OK},
                        {IID_IDispatch, S_OK},
                        {IID_ICallbackInterface, S_OK},
                        {IID__IDTExtensibility2, S_OK},
                        {IID_IRibbonExtensibility, S_OK},
                        {IID_IConnectionPoint, E_NOINTERFACE}};
  // Held through the loop so that the pointer returned for IDispatch can be compared with it.
  IUnknown* callbacks = nullptr;
  ASSERT_EQ(addin->QueryInterface(IID_ICallbackInterface, reinterpret_cast<void**>(&callbacks)), S_OK);
  for (const Case& c : cases) {
    IUnknown* part = nullptr;
    EXPECT_EQ(addin->QueryInterface(c.iid, reinterpret_cast<void**>(&part)), c.expected);
    // Equal pointers show that late-bound calls arrive at the callback interface and not at the
    // dispatch side of another part.
    if (part != nullptr && IsEqualIID(c.iid, IID_IDispatch)) {
      EXPECT_EQ(part, callbacks);
    }
    if (part != nullptr) part->Release();
  }
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(addin->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ITypeInfo* typeInfo = nullptr;
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &typeInfo), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(typeInfo->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualIID(attributes->guid, IID_ICallbackInterface));
  // The attributes belong to the type information and must be given back before it is released.
  typeInfo->ReleaseTypeAttr(attributes);
  typeInfo->Release();
  dispatch->Release();
  callbacks->Release();
  // The last reference to the object. If one of the earlier ones were kept, DllCanUnloadNow would
  // go on returning S_FALSE.
  addin->Release();
  // Lets COM drop libraries it no longer needs. The fixture's module_ handle keeps this one
  // loaded, so the exports can still be called below.
  CoFreeUnusedLibraries();
  EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
}

}  // namespace
