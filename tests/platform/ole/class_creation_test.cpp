/*
 * Creates COM objects from registry entries and watches the server library load and unload. The
 * fixture writes class and ProgID keys under HKEY_CLASSES_ROOT before each test and removes them
 * afterwards. The tests then go through CoCreateInstance, CoGetClassObject or the ProgID
 * functions, and ServerLoaded shows what CoFreeUnusedLibraries did. Objects have to be released
 * before that call can unload their library.
 */
#include <gtest/gtest.h>

#include <string>

#include "com_test_objects.h"
#include "platform/ole.h"
#include "test_server_ids.h"
#include "variant_values.h"

namespace {

// The text form of the identifier includes its braces, so the result can be used directly as a key
// path and extended with a subkey.
std::u16string ClsidKey(REFCLSID clsid) {
  OLECHAR text[CHARS_IN_GUID];
  StringFromGUID2(clsid, text, CHARS_IN_GUID);
  return std::u16string(u"CLSID\\") + text;
}

// Writes the key's default value, creating missing parent keys on the way. The size is in bytes
// and includes the terminator: "VnTestComServer.dll" has 19 characters and takes 40. A failed
// ASSERT leaves only this helper, not the calling test.
void SetClassesString(const std::u16string& keyPath, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The result is ignored, so a tree that is already gone is no error.
void DeleteClassesTree(const std::u16string& keyPath) { RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath.c_str()); }

bool ServerLoaded() { return GetModuleHandleW(u"VnTestComServer.dll") != nullptr; }

class ClassCreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wants S_OK exactly: S_FALSE would mean that COM was already initialized on this thread.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    SetClassesString(ClsidKey(CLSID_TestWidget) + u"\\InprocServer32", u"VnTestComServer.dll");
    SetClassesString(ClsidKey(CLSID_TestWidget) + u"\\ProgID", u"Vantorial.TestWidget.1");
    // Spells out the identifier of CLSID_TestWidget, so the two must be changed together.
    SetClassesString(u"Vantorial.TestWidget.1\\CLSID", u"{5A1E1001-7C3D-4B8E-9F21-630A1B2C3D4E}");
    // The name without a version has no CLSID key of its own, so a lookup has to go on through
    // CurVer.
    SetClassesString(u"Vantorial.TestWidget\\CurVer", u"Vantorial.TestWidget.1");
    // Names a library that loads but does not offer this class, and has no ProgID; both failures
    // are tested below.
    SetClassesString(ClsidKey(CLSID_TestMissing) + u"\\InprocServer32", u"VnTestComServer.dll");
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    for (const std::u16string& key : {ClsidKey(CLSID_TestWidget), ClsidKey(CLSID_TestMissing),
                                      std::u16string(u"Vantorial.TestWidget.1"), std::u16string(u"Vantorial.TestWidget")}) {
      DeleteClassesTree(key);
    }
    CoUninitialize();
  }
};

TEST_F(ClassCreationTest, CreatesThroughTheRegistryAndUnloadsTheLibraryWhenUnused) {
  IDispatch* widget = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&widget)),
            S_OK);
  EXPECT_TRUE(ServerLoaded());
  VARIANT argument = ole_test::Long(21);
  VARIANT result;
  ASSERT_EQ(vnp::InvokeByName(widget, u"Twice", DISPATCH_METHOD, &argument, 1, &result), S_OK);
  EXPECT_EQ(result.lVal, 42);

  CoFreeUnusedLibraries();  // the widget still lives in it
  EXPECT_TRUE(ServerLoaded());
  widget->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());

  // Loaded again on demand.
  IUnknown* again = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&again)),
            S_OK);
  again->Release();
}

TEST_F(ClassCreationTest, ClassObjectsAreHeldWhileTheServerIsLocked) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The factory is released next and no widget exists, so this lock is the only thing that keeps
  // the library loaded.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // Unlocks through a newly fetched pointer, which shows that the lock belongs to the server and
  // not to the reference that set it.
  factory->LockServer(FALSE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ClassCreationTest, DocumentedFailures) {
  constexpr CLSID kUnregistered = {0x5A1E3001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
  // A non-null dummy, so the null check below proves that a failed creation clears the pointer.
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_TestMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CLASS_E_CLASSNOTAVAILABLE);
  auto* outer = new ole_test::TestObject<IUnknown>(IID_IUnknown);
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  outer->Release();
  // The class can be created here; it is only the requested interface that it lacks.
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IStream,
                             reinterpret_cast<void**>(&object)),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

  SetClassesString(ClsidKey(kUnregistered) + u"\\InprocServer32", u"NoSuchServer.dll");
  // The class is registered this time, so the loader's own error comes back instead of
  // REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // TearDown does not list this key, so the test has to remove it itself.
  DeleteClassesTree(ClsidKey(kUnregistered));
}

TEST_F(ClassCreationTest, LocalServersAreServedInProcessFromTheirLibrary) {
  // Removes the InprocServer32 entry written by SetUp, so that LocalServer32 is the only way left
  // to find the class.
  DeleteClassesTree(ClsidKey(CLSID_TestWidget));
  SetClassesString(ClsidKey(CLSID_TestWidget) + u"\\LocalServer32", u"\"VnTestComServer.exe\" /Automation");
  IDispatch* widget = nullptr;
  // A LocalServer32 entry does not count when only an in-process server is asked for.
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&widget)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&widget)),
            S_OK);
  VARIANT greeting;
  ASSERT_EQ(vnp::InvokeByName(widget, u"Greeting", DISPATCH_PROPERTYGET, nullptr, 0, &greeting), S_OK);
  EXPECT_EQ(std::u16string(greeting.bstrVal), u"hello from the widget");
  VariantClear(&greeting);
  widget->Release();
}

TEST_F(ClassCreationTest, ProgIdsFollowCurVerAndMapBack) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Vantorial.TestWidget", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestWidget);
  // The lower-case spelling shows that the lookup ignores case.
  ASSERT_EQ(CLSIDFromProgID(u"vantorial.testwidget.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestWidget);
  EXPECT_EQ(CLSIDFromProgID(u"Vantorial.Nothing", &clsid), CO_E_CLASSSTRING);
  // The identifier from the lookup before was still in clsid, so this shows that a failure clears
  // it.
  EXPECT_EQ(clsid, CLSID_NULL);

  // CLSIDFromString takes a ProgID as well as the braced form, whose hex digits may be in either
  // case.
  ASSERT_EQ(CLSIDFromString(u"Vantorial.TestWidget", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestWidget);
  ASSERT_EQ(CLSIDFromString(u"{5a1e1001-7c3d-4b8e-9f21-630a1b2c3d4e}", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestWidget);
  EXPECT_EQ(CLSIDFromString(u"{5A1E1001-7C3D}", &clsid), CO_E_CLASSSTRING);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestWidget, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Vantorial.TestWidget.1");
  // The string was allocated for the caller, who frees it with the COM task allocator.
  CoTaskMemFree(progId);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_TestMissing, &progId), REGDB_E_CLASSNOTREG);
}

}  // namespace
