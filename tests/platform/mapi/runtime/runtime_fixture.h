// What the runtime tests share: the test service in the service table, a profile with
// configured stores, references released at scope end, and the test provider's event log.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/mapi.h"
#include "platform/win32.h"
#include "provider/test_provider.h"

namespace rttest {

template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  T** out() {
    reset();
    return &p;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  LPUNKNOWN* out_unknown() { return reinterpret_cast<LPUNKNOWN*>(out()); }
  T* operator->() const { return p; }
};

struct MapiFree {
  void operator()(void* block) const { MAPIFreeBuffer(block); }
};

constexpr char16_t kServiceName[] = u"VNRTTEST";
constexpr char16_t kProviderDll[] = u"VNRTPROV.dll";

// The test service with its one store provider, as RegisterTestService registers it.
inline vnhost::MessageServiceSetup TestServiceSetup(const std::u16string& name = kServiceName,
                                                   const std::u16string& dll = kProviderDll) {
  vnhost::MessageServiceSetup service;
  service.name = name;
  service.displayName = u"Test service";
  service.dllName = dll;
  vnhost::MessageProviderSetup provider;
  provider.name = u"Store";
  provider.displayName = u"Test provider";
  provider.dllName = dll;
  provider.resourceType = MAPI_STORE_PROVIDER;
  provider.mdbProvider = testprov::kMdbProvider;
  service.providers.push_back(provider);
  return service;
}

inline void RegisterTestService(const std::u16string& name = kServiceName,
                                const std::u16string& dll = kProviderDll) {
  ASSERT_EQ(vnhost::RegisterMessageService(TestServiceSetup(name, dll)), static_cast<DWORD>(ERROR_SUCCESS));
}

// How often the runtime has unloaded the test provider's library in this process.
inline DWORD ProviderUnloads() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, testprov::kUnloadsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD unloads = 0, size = sizeof unloads;
  if (RegQueryValueExW(key, testprov::kUnloadsValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&unloads), &size) !=
      ERROR_SUCCESS)
    unloads = 0;
  RegCloseKey(key);
  return unloads;
}

// The events the test provider logged since the last call. The log lives in the library:
// the fixture keeps it loaded, or the log would go each time the runtime lets it go.
inline std::string ProviderEvents() {
  HMODULE module = LoadLibraryW(kProviderDll);
  if (module == nullptr) return "<no provider>";
  using Reader = void (*)(char*, size_t);
  auto reader = reinterpret_cast<Reader>(reinterpret_cast<void*>(GetProcAddress(module, "TestProviderEvents")));
  char buffer[4096] = {};
  if (reader != nullptr) reader(buffer, sizeof buffer);
  FreeLibrary(module);
  return buffer;
}

// Positions of the events in the log, for order checks (npos when absent).
inline size_t EventAt(const std::string& log, const std::string& event) {
  return (";" + log).find(";" + event + ";");
}

inline MAPIUID UidOf(const SPropValue& value) {
  MAPIUID uid{};
  if (value.Value.bin.cb == sizeof uid.ab) std::memcpy(uid.ab, value.Value.bin.lpb, sizeof uid.ab);
  return uid;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    RegisterTestService();
    heldProvider_ = LoadLibraryW(kProviderDll);
    ASSERT_NE(heldProvider_, nullptr);
    profile_ = u"P" + Unique();
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->CreateProfile(Name(), nullptr, 0, 0), S_OK);
    ProviderEvents();
  }
  void TearDown() override {
    Ref<IProfAdmin> admin;
    if (MAPIAdminProfiles(0, admin.out()) == S_OK) admin->DeleteProfile(Name(), 0);
    MAPIUninitialize();
    LetGoOfProvider();
  }

  // For tests of when the runtime unloads the provider: from here on only the runtime holds
  // its library (and the event log is lost with it).
  void LetGoOfProvider() {
    if (heldProvider_ != nullptr) FreeLibrary(heldProvider_);
    heldProvider_ = nullptr;
  }

  LPWSTR Name() { return const_cast<LPWSTR>(profile_.c_str()); }

  static std::u16string Unique() {
    static int counter = 0;
    std::string text = std::to_string(++counter) + "-" +
                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 40);
    return std::u16string(text.begin(), text.end());
  }

  void ServiceAdmin(Ref<IMsgServiceAdmin>& admin) {
    Ref<IProfAdmin> profiles;
    ASSERT_EQ(MAPIAdminProfiles(0, profiles.out()), S_OK);
    ASSERT_EQ(profiles->AdminServices(Name(), nullptr, 0, 0, admin.out()), S_OK);
  }

  // The UIDs of the profile's services, in table order.
  std::vector<MAPIUID> Services(IMsgServiceAdmin* admin) {
    std::vector<MAPIUID> uids;
    Ref<IMAPITable> table;
    EXPECT_EQ(admin->GetMsgServiceTable(0, table.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) uids.push_back(UidOf(rows->aRow[i].lpProps[0]));
    FreeProws(rows);
    return uids;
  }

  // Creates a service of the test provider and configures its store under the name.
  MAPIUID AddStore(const std::u16string& storeName) {
    Ref<IMsgServiceAdmin> admin;
    ServiceAdmin(admin);
    const size_t before = Services(admin.p).size();
    EXPECT_EQ(admin->CreateMsgService(const_cast<LPWSTR>(kServiceName), const_cast<LPWSTR>(u"Test"), 0, 0), S_OK);
    const std::vector<MAPIUID> services = Services(admin.p);
    EXPECT_EQ(services.size(), before + 1);
    if (services.empty()) return MAPIUID{};
    MAPIUID service = services.back();
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = const_cast<LPWSTR>(storeName.c_str());
    EXPECT_EQ(admin->ConfigureMsgService(&service, 0, 0, 1, &name), S_OK);
    return service;
  }

  void Logon(Ref<IMAPISession>& session, ULONG flags = MAPI_EXTENDED | MAPI_NEW_SESSION) {
    ASSERT_EQ(MAPILogonEx(0, Name(), nullptr, flags, session.out()), S_OK);
  }

  // The wrapped entry identifiers of the session's stores, in table order.
  std::vector<std::vector<BYTE>> StoreIds(IMAPISession* session) {
    std::vector<std::vector<BYTE>> ids;
    Ref<IMAPITable> table;
    EXPECT_EQ(session->GetMsgStoresTable(0, table.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
      ids.emplace_back(id.lpb, id.lpb + id.cb);
    }
    FreeProws(rows);
    return ids;
  }

  void OpenStore(IMAPISession* session, const std::vector<BYTE>& id, Ref<IMsgStore>& store) {
    ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                    nullptr, MDB_NO_DIALOG | MDB_WRITE, store.out()),
              S_OK);
  }

  // A folder of the store by number (1 root, 2 IPM subtree, 3 Documents).
  void OpenFolder(IMsgStore* store, ULONG number, Ref<IMAPIFolder>& folder) {
    LPSPropValue subtree = nullptr;
    ASSERT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree), S_OK);
    MAPIUID uid;
    ULONG kind, ignored;
    ASSERT_TRUE(testprov::ParseEntryId(subtree->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtree->Value.bin.lpb), &uid,
                                       &kind, &ignored));
    MAPIFreeBuffer(subtree);
    std::vector<BYTE> id = testprov::MakeEntryId(uid, testprov::kKindFolder, number);
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), &IID_IMAPIFolder,
                               MAPI_MODIFY, &type, folder.out_unknown()),
              S_OK);
    ASSERT_EQ(type, MAPI_FOLDER);
  }

  std::u16string profile_;
  HMODULE heldProvider_ = nullptr;
};

}  // namespace rttest
