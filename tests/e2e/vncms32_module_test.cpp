// VNCMS32 as its callers see it: loaded by name, its exports looked up by name, DllMain's
// options, self-registration, the exported functions as the add-in drives them, and the
// opening exports on a MAPI session of their own.
#include "runtime_fixture.h"
#include "tests/common/hex_text.h"

#include <cstring>
#include <string>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/testing/mapi_runtime.h"
#include "provider/export_table.h"
#include "storekit/vncms_interfaces.h"

namespace {

using rttest::Ref;

const std::u16string kTrayClassKey = u"CLSID\\{FE7B933D-D216-4D77-A3FB-2922BF4086F3}";
constexpr CLSID kTrayClass = {0xFE7B933D, 0xD216, 0x4D77, {0xA3, 0xFB, 0x29, 0x22, 0xBF, 0x40, 0x86, 0xF3}};

typedef HRESULT (*ServerFunction)();
typedef LONG (*GetWordFunction)(ULONG*);
typedef LONG (*SetWordFunction)(ULONG);
typedef LONG (*SetParamsFunction)(ULONG, LONG, IUnknown*);
typedef LONG (*TakeRecordFunction)(void*, LONG, BSTR*, BSTR*);
typedef LONG (*NoArgumentFunction)();
typedef LONG (*OpenFolderFunction)(LPCWSTR, LPCWSTR, void*, IVNMapiFolder**, IMAPISession*);
typedef LONG (*ItemObjFunction)(LPCWSTR, LPCWSTR, LONG, IUnknown**, IMAPISession*);
typedef LONG (*RefreshFunction)(LPCWSTR, LPCWSTR, LPCWSTR, ULONG, IMAPISession*);

void SetClassesDefault(const std::u16string& path, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

// The module loaded by name, freed at the end. Each test loads it afresh, so its DllMain
// runs on the test's machine.
class Vncms32 {
 public:
  Vncms32() : wasLoaded_(GetModuleHandleW(u"VNCMS32.dll") != nullptr), module_(LoadLibraryW(u"VNCMS32.dll")) {
    EXPECT_FALSE(wasLoaded_) << "a library of an earlier test is still loaded";
  }
  ~Vncms32() {
    if (module_) FreeLibrary(module_);
  }
  Vncms32(const Vncms32&) = delete;
  Vncms32& operator=(const Vncms32&) = delete;
  HMODULE Module() const { return module_; }
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  bool wasLoaded_;
  HMODULE module_;
};

class Vncms32ModuleTest : public rttest::RuntimeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    rttest::RuntimeTest::SetUp();
  }
  void TearDown() override {
    vnp::testing::SetMapiInitializeResult(S_OK);
    vnp::testing::SetMapiLogonResult(S_OK);
    vnp::testing::RecordMapiEntryCalls(false);
    rttest::RuntimeTest::TearDown();
    vnhost::UseDataFolder(nullptr);
  }
  // A profile with one store of the runtime's test provider, made the default profile.
  void MakeDefaultProfileWithAStore() {
    AddStore(u"Personal store");
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
  }
};

TEST_F(Vncms32ModuleTest, OnlyTheExportsOfTheTableAreVisibleByName) {
  Vncms32 library;
  ASSERT_NE(library.Module(), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"VNCMS32.dll"), library.Module());
  int ordinal = 0;
  for (const ExportedName& entry : kVncms32Exports) {
    EXPECT_EQ(entry.ordinal, ++ordinal) << "ordinals run from 1 without a gap";
    EXPECT_NE(GetProcAddress(library.Module(), entry.name), nullptr) << entry.name;
  }
  EXPECT_EQ(ordinal, 24);
  EXPECT_NE(GetProcAddress(library.Module(), "DllMain"), nullptr);
  // The provider's own functions stay inside the module.
  for (const char* hidden : {"LoadGlobalOptions", "_Z17LoadGlobalOptionsv", "GetLibControlData"}) {
    EXPECT_EQ(GetProcAddress(library.Module(), hidden), nullptr) << hidden;
  }
}

// DllMain reads the options: from Outlook 14 on the folder-record channel is open, so the
// add-in's registration answers 1; an Outlook 12 leaves it closed.
TEST_F(Vncms32ModuleTest, DllMainReadsOutlooksVersion) {
  HWND window = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  for (const auto& [curVer, answer] : {std::pair{u"Outlook.Application.16", 1L}, std::pair{u"Outlook.Application.12", 0L},
                                       std::pair{u"Outlook.Application.14", 1L}}) {
    SetClassesDefault(u"Outlook.Application\\CurVer", curVer);
    Vncms32 library;
    ASSERT_NE(library.Module(), nullptr);
    auto params = library.Get<SetParamsFunction>("VNCMS_SetCheckinControlParams");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params(0x20000, 0, reinterpret_cast<IUnknown*>(window)), answer)
        << std::string(curVer, curVer + std::char_traits<char16_t>::length(curVer));
  }
  DestroyWindow(window);
}

TEST_F(Vncms32ModuleTest, RegistrationNamesTheModuleButNoClassObjectIsServed) {
  Vncms32 library;
  ASSERT_NE(library.Module(), nullptr);
  auto registerServer = library.Get<ServerFunction>("DllRegisterServer");
  auto unregisterServer = library.Get<ServerFunction>("DllUnregisterServer");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  WCHAR path[1024] = {};
  ASSERT_GT(GetModuleFileNameW(library.Module(), path, 1024), 0u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (kTrayClassKey + u"\\InProcServer32").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR registered[1024] = {};
  DWORD size = sizeof(registered) - sizeof(WCHAR);
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(registered), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(registered), std::u16string(path));

  // MAPIInitialize started COM on this thread already.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID(u"VNMessageTransport.SysTrayEventHandler", &byProgId), S_OK);
  EXPECT_TRUE(IsEqualGUID(byProgId, kTrayClass));
  IUnknown* object = nullptr;
  // The class is registered, and COM finds and loads the library, which serves no class object.
  EXPECT_EQ(CoCreateInstance(kTrayClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // COM let the library go again once it could be unloaded.
  CoFreeUnusedLibraries();
  CoUninitialize();

  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kTrayClassKey.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// The add-in's sequence: start with its Application, set and clear a service flag around a
// change of services, register its window for folder records, poll, and end.
TEST_F(Vncms32ModuleTest, ExportsAsTheAddinDrivesThem) {
  SetClassesDefault(u"Outlook.Application\\CurVer", u"Outlook.Application.16");
  Vncms32 library;
  ASSERT_NE(library.Module(), nullptr);
  auto params = library.Get<SetParamsFunction>("VNCMS_SetCheckinControlParams");
  auto getWord = library.Get<GetWordFunction>("VNCMS_GetCheckinControlFlags");
  auto setWord = library.Get<SetWordFunction>("VNCMS_SetCheckinControlFlags");
  auto getFlags = library.Get<GetWordFunction>("VNCMS_GetServiceFlags");
  auto setFlags = library.Get<SetWordFunction>("VNCMS_SetServiceFlags");
  auto take = library.Get<TakeRecordFunction>("VNCMS_GetEntryIdFromVNHandle");
  for (void* function : {reinterpret_cast<void*>(params), reinterpret_cast<void*>(getWord),
                         reinterpret_cast<void*>(setWord), reinterpret_cast<void*>(getFlags),
                         reinterpret_cast<void*>(setFlags), reinterpret_cast<void*>(take)}) {
    ASSERT_NE(function, nullptr);
  }
  EXPECT_EQ(params(0x8, 0, nullptr), 0);
  ULONG word = 0;
  EXPECT_EQ(getWord(&word), 0);
  EXPECT_EQ(word, 0x8u);

  ULONG flags = 99;
  EXPECT_EQ(getFlags(&flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(setFlags(0x1), 0);
  EXPECT_EQ(getFlags(&flags), 0);
  EXPECT_EQ(flags, 0x1u);
  // The flags live in the client key, where the message-service entry reads them.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD stored = 0;
  DWORD size = sizeof(stored);
  ASSERT_EQ(RegQueryValueExW(key, u"ServiceFlags", nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(stored, 0x1u);
  EXPECT_EQ(setFlags(0), 0);

  HWND window = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_EQ(params(0x20000, 0, reinterpret_cast<IUnknown*>(window)), 1);
  EXPECT_EQ(getWord(&word), 0);
  EXPECT_EQ(word, 0x8u) << "the registration form leaves the word alone";
  BSTR folder = nullptr;
  BSTR store = nullptr;
  EXPECT_EQ(take(nullptr, 0, &folder, &store), -222);
  EXPECT_EQ(take(&word, 0, &folder, &store), -502);
  for (const char* name : {"VNCMS_GetVNHandleFromEntryId", "VNCMS_GetStoredMailEntryId", "VNCMS_SaveMailPropsAsMapiMsg",
                           "VNCMS_SetObject", "VNCMS_SetOriginalMailEntryId", "VNCMS_SetReferredMailEntryId"}) {
    auto notImplemented = library.Get<NoArgumentFunction>(name);
    ASSERT_NE(notImplemented, nullptr) << name;
    EXPECT_EQ(notImplemented(), -502) << name;
  }
  EXPECT_EQ(setWord(0x1000000), 0);
  EXPECT_EQ(params(0x80, 0, nullptr), 0);
  EXPECT_EQ(getWord(&word), 0);
  EXPECT_EQ(word, 0x80u);
  DestroyWindow(window);
  EXPECT_EQ(library.Get<ServerFunction>("DllCanUnloadNow")(), S_OK);
}

// The opening exports log on to MAPI themselves when no session is given: each failure of
// MAPIInitialize and MAPILogonEx has its code, and a store of another provider is refused.
TEST_F(Vncms32ModuleTest, OpeningExportsOnASessionOfTheirOwn) {
  MakeDefaultProfileWithAStore();
  Vncms32 library;
  ASSERT_NE(library.Module(), nullptr);
  auto openFolder = library.Get<OpenFolderFunction>("VNCMS_OpenFolder");
  auto itemObj = library.Get<ItemObjFunction>("VNCMS_ItemObjFromEntryId");
  auto refresh = library.Get<RefreshFunction>("VNCMS_RefreshFolder");
  ASSERT_NE(openFolder, nullptr);
  ASSERT_NE(itemObj, nullptr);
  ASSERT_NE(refresh, nullptr);

  Ref<IMAPISession> session;
  Logon(session);
  const std::vector<std::vector<BYTE>> stores = StoreIds(session.p);
  ASSERT_EQ(stores.size(), 1u);
  Ref<IMsgStore> store;
  OpenStore(session.p, stores[0], store);
  Ref<IMAPIFolder> documents;
  OpenFolder(store.p, testprov::kDocumentsNumber, documents);
  LPSPropValue folderId = nullptr;
  ASSERT_EQ(HrGetOneProp(documents.p, PR_ENTRYID, &folderId), S_OK);
  const std::u16string folderHex =
      vntest::UpperHex(std::vector<BYTE>(folderId->Value.bin.lpb, folderId->Value.bin.lpb + folderId->Value.bin.cb));
  MAPIFreeBuffer(folderId);
  const std::u16string storeHex = vntest::UpperHex(stores[0]);

  struct Case {
    HRESULT initialize;
    HRESULT logon;
    LONG code;
  };
  for (const Case& c : {Case{MAPI_E_CALL_FAILED, S_OK, -103}, Case{S_OK, MAPI_E_USER_CANCEL, -1},
                        Case{S_OK, MAPI_E_LOGON_FAILED, -104}, Case{S_OK, MAPI_E_NETWORK_ERROR, -201}}) {
    vnp::testing::SetMapiInitializeResult(c.initialize);
    vnp::testing::SetMapiLogonResult(c.logon);
    IVNMapiFolder* folder = reinterpret_cast<IVNMapiFolder*>(0x1);
    EXPECT_EQ(openFolder(storeHex.c_str(), folderHex.c_str(), nullptr, &folder, nullptr), c.code);
    EXPECT_EQ(folder, nullptr);
    IUnknown* item = nullptr;
    EXPECT_EQ(itemObj(storeHex.c_str(), folderHex.c_str(), 1, &item, nullptr), c.code);
    EXPECT_EQ(refresh(storeHex.c_str(), folderHex.c_str(), nullptr, 4, nullptr), c.code);
  }
  vnp::testing::SetMapiInitializeResult(S_OK);
  vnp::testing::SetMapiLogonResult(S_OK);

  // Another provider's store and folder: the store is opened with the provider's interface
  // asked, and refused.
  vnp::testing::RecordMapiEntryCalls(true);
  IVNMapiFolder* folder = nullptr;
  EXPECT_EQ(openFolder(storeHex.c_str(), folderHex.c_str(), nullptr, &folder, nullptr), -221);
  EXPECT_EQ(folder, nullptr);
  const std::vector<vnp::testing::MapiEntryCall> calls = vnp::testing::MapiEntryCalls();
  vnp::testing::RecordMapiEntryCalls(false);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].entry, vnp::testing::MapiEntry::kInitialize);
  EXPECT_FALSE(calls[0].withOptions);
  EXPECT_EQ(calls[1].entry, vnp::testing::MapiEntry::kLogonEx);
  EXPECT_EQ(calls[1].flags, 0x8041u);
  EXPECT_EQ(calls[1].profile, u"");
  EXPECT_FALSE(calls[1].withPassword);
  EXPECT_EQ(calls[2].entry, vnp::testing::MapiEntry::kOpenMsgStore);
  EXPECT_EQ(calls[2].flags, 0x81u);
  EXPECT_TRUE(IsEqualIID(calls[2].interfaceId, IID_IVNMsgStore));

  // Undecodable texts: -202 before any store is opened; a given session is used as it is.
  EXPECT_EQ(openFolder(u"", folderHex.c_str(), nullptr, &folder, session.p), -202);
  EXPECT_EQ(openFolder(storeHex.c_str(), u"", nullptr, &folder, session.p), -202);
  // An odd last character is ignored: the identifier still names the store.
  EXPECT_EQ(openFolder((storeHex + u"F").c_str(), folderHex.c_str(), nullptr, &folder, session.p), -221);
  EXPECT_EQ(itemObj(storeHex.c_str(), folderHex.c_str(), 0, reinterpret_cast<IUnknown**>(&folder), session.p), -221);
  Ref<IMAPITable> table;
  EXPECT_EQ(session->GetMsgStoresTable(0, table.out()), S_OK) << "the caller's session stays logged on";

  session.reset();
  store.reset();
  documents.reset();
  EXPECT_EQ(library.Get<ServerFunction>("DllCanUnloadNow")(), S_OK);
}

}  // namespace
