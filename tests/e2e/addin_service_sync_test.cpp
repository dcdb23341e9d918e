// The add-in keeping the profile's "VNCMS" services in step with the servers the desktop
// client maps, through its own MAPI session: which services each pass keeps, deletes and
// makes, the narrow-named service table, the service flags around each change, the server
// map that cannot be read, the "ServerMaps" sizes the re-creation checks, and the store
// folder a deletion purges.
#include "store_logon_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "addin/command_extension.h"
#include "addin/service_sync.h"
#include "addin/store_folder_purge.h"
#include "storekit/vncms_interfaces.h"
#include "support/data_folders.h"
#include "support/support_core.h"
#include "tests/addin/fake_outlook.h"
#include "tests/common/hex_text.h"
#include "tests/common/shortcut_object.h"
#include "tests/common/mail_message_file.h"
#include "vnclient/message_import.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/ui_timing.h"

namespace {

using rttest::Ref;
using namespace storetest;

// A service section's list of its providers' UIDs.
constexpr ULONG kStoreProviders = PROP_TAG(PT_BINARY, 0x3D00);

class ServiceSyncTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    if (HasFatalFailure()) return;
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
    ASSERT_EQ(session_.Logon(), kLogonDone);
    ServiceAdmin(admin_);
    const std::vector<MAPIUID> services = Services(admin_.p);
    ASSERT_EQ(services.size(), 1u);
    original_ = services[0];
  }
  void TearDown() override {
    vnp::testing::SetServiceTableNarrowNamesOnly(false);
    vnp::testing::SetServiceAdminCallResult(vnp::testing::ServiceAdminCall::kDeleteMsgService, S_OK);
    vnclient::sim::SetExtraServers({});
    admin_.reset();
    session_.Logoff();
    StoreLogonTest::TearDown();
  }

  // The UID of the service's one (store) provider.
  void StoreProviderOf(const MAPIUID& service, MAPIUID* provider) {
    Ref<IProviderAdmin> providers;
    ASSERT_EQ(admin_->AdminProviders(const_cast<MAPIUID*>(&service), 0, providers.out()), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(providers->GetProviderTable(0, table.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    const bool one = rows->cRows == 1;
    if (one) *provider = rttest::UidOf(rows->aRow[0].lpProps[0]);
    FreeProws(rows);
    ASSERT_TRUE(one);
  }
  // Rewrites the provider display name of the service's store, as the pass reads it.
  void SetStoreDisplayName(const MAPIUID& service, const std::u16string& name) {
    MAPIUID provider{};
    ASSERT_NO_FATAL_FAILURE(StoreProviderOf(service, &provider));
    Ref<IProfSect> section;
    ASSERT_EQ(admin_->OpenProfileSection(&provider, nullptr, MAPI_MODIFY, section.out()), S_OK);
    SPropValue value{};
    value.ulPropTag = PR_PROVIDER_DISPLAY_W;
    value.Value.lpszW = const_cast<LPWSTR>(name.c_str());
    ASSERT_EQ(section->SetProps(1, &value, nullptr), S_OK);
  }
  // A copy of a service and its store provider, written into new sections of the profile
  // (the copy's number makes their UIDs and orders it after the others), its store showing
  // `displayName`.
  void CopyService(const MAPIUID& service, ULONG copy, const std::u16string& displayName) {
    MAPIUID provider{};
    ASSERT_NO_FATAL_FAILURE(StoreProviderOf(service, &provider));
    MAPIUID newService{}, newProvider{};
    newService.ab[0] = newProvider.ab[0] = 0xC0;
    std::memcpy(newService.ab + 1, &copy, sizeof copy);
    std::memcpy(newProvider.ab + 1, &copy, sizeof copy);
    newProvider.ab[sizeof newProvider.ab - 1] = 1;
    const ULONG ordinal = 2 * copy + 1;  // the original and its provider hold 1 and 2
    for (const bool ofProvider : {false, true}) {
      Ref<IProfSect> from, to;
      ASSERT_EQ(admin_->OpenProfileSection(const_cast<MAPIUID*>(ofProvider ? &provider : &service), nullptr, 0,
                                           from.out()),
                S_OK);
      ASSERT_EQ(admin_->OpenProfileSection(ofProvider ? &newProvider : &newService, nullptr, MAPI_MODIFY, to.out()),
                S_OK);
      ULONG count = 0;
      LPSPropValue values = nullptr;
      ASSERT_TRUE(SUCCEEDED(from->GetProps(nullptr, 0, &count, &values)));
      std::vector<SPropValue> copied;
      for (ULONG i = 0; i < count; ++i) {
        SPropValue value = values[i];
        if (PROP_TYPE(value.ulPropTag) == PT_ERROR) continue;
        switch (value.ulPropTag) {
          case PR_SERVICE_UID:
            value.Value.bin = SBinary{sizeof newService, newService.ab};
            break;
          case PR_PROVIDER_UID:
          case kStoreProviders:
            value.Value.bin = SBinary{sizeof newProvider, newProvider.ab};
            break;
          case PR_PROVIDER_ORDINAL:
            value.Value.ul = ordinal + (ofProvider ? 1 : 0);
            break;
          case PR_PROVIDER_DISPLAY_W:
            if (ofProvider) value.Value.lpszW = const_cast<LPWSTR>(displayName.c_str());
            break;
          default:
            break;
        }
        copied.push_back(value);
      }
      EXPECT_EQ(to->SetProps(static_cast<ULONG>(copied.size()), copied.data(), nullptr), S_OK);
      MAPIFreeBuffer(values);
    }
  }
  std::u16string StoreDisplayName(const MAPIUID& service) {
    Ref<IProviderAdmin> providers;
    if (admin_->AdminProviders(const_cast<MAPIUID*>(&service), 0, providers.out()) != S_OK) return u"<none>";
    Ref<IMAPITable> table;
    providers->GetProviderTable(0, table.out());
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_DISPLAY_W}};
    LPSRowSet rows = nullptr;
    HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    std::u16string name = rows != nullptr && rows->cRows == 1 ? rows->aRow[0].lpProps[0].Value.lpszW : u"<none>";
    FreeProws(rows);
    return name;
  }
  bool HasService(const MAPIUID& uid) {
    for (const MAPIUID& service : Services(admin_.p)) {
      if (IsEqualMAPIUID(&service, &uid)) return true;
    }
    return false;
  }
  ULONG ServiceFlags() {
    typedef LONG (*GetFlags)(ULONG*);
    auto get = reinterpret_cast<GetFlags>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_GetServiceFlags")));
    ULONG flags = 0xFFFFFFFF;
    if (get != nullptr) get(&flags);
    return flags;
  }
  static void WriteServerMapValue(ULONG serverId, const std::vector<BYTE>& bytes) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kClientKey) + u"\\" + kServerMapsSection;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string name(1, static_cast<char16_t>(u'0' + serverId));
    RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
  }

  MapiLogonSession session_;
  Ref<IMsgServiceAdmin> admin_;
  MAPIUID original_{};
};

// A service whose server the pass cannot find is deleted in removal mode, which also takes
// its server out of the client's map (the provider's deletion does that), so no service is
// made for it again; a known service is kept, and a mapped server without one gets one.
TEST_F(ServiceSyncTest, ADisplayNameDecidesWhetherAServiceIsKeptOrDeleted) {
  struct Case {
    std::u16string displayName;
    bool extraServer1A;  // the map also has server 0x1A
    bool kept;           // the original service survives
    size_t services;     // "VNCMS" services afterwards
  };
  const Case cases[] = {
      {u"Vantorial - Sample Server [ID 1]", false, true, 1},  // known: kept, no second service
      {u"Vantorial - Sample Server", false, false, 0},        // the name only: never known
      {u"Vantorial", false, false, 0},                         // no '-': id 0
      {u"Vantorial - Other [ID 1A]", false, false, 0},         // an id the map does not have
      {u"Vantorial - Other [ID 1A]", true, true, 2},           // 0x1A mapped: kept; server 1 gets one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.displayName.begin(), c.displayName.end()));
    // One configured service of server 1, its server mapped.
    vnclient::sim::ResetServerMapRecords();
    vnclient::sim::ResetServerSession(serverId_);
    for (const MAPIUID& uid : Services(admin_.p)) admin_->DeleteMsgService(const_cast<MAPIUID*>(&uid));
    MAPIUID service{};
    ASSERT_EQ(vnshell::AddServiceAsAddin(module_, profile_, {serverId_, serverName_}, &service), S_OK);
    vnclient::sim::SetExtraServers(c.extraServer1A ? std::vector<vnclient::sim::MappedServer>{{0x1A, "Other", "", 0}}
                                                   : std::vector<vnclient::sim::MappedServer>{});
    SetStoreDisplayName(service, c.displayName);
    EXPECT_EQ(SyncVnServices(session_), S_OK);
    EXPECT_EQ(Services(admin_.p).size(), c.services);
    EXPECT_EQ(HasService(service), c.kept);
    EXPECT_EQ(ServiceFlags(), 0u) << "every flag is cleared after its change";
  }
}

// A pass reads at most 128 "VNCMS" services: with 129, each of its server mapped, the Add
// pass lists the first 128 servers only, so the 129th server, whose service it did not
// read, gets a second one.
TEST_F(ServiceSyncTest, APassReadsTheFirst128ServicesOnly) {
  constexpr ULONG kFirstExtraId = 0x100;
  std::vector<vnclient::sim::MappedServer> extra;
  // A profile that grew over many runs: 128 further services, copies of the configured one.
  for (ULONG i = 0; i < kMaxPassServices; ++i) {
    const std::string name = "Extra" + std::to_string(i);
    extra.push_back({kFirstExtraId + i, name, "", 0});
    char display[64];
    std::snprintf(display, sizeof display, "Vantorial Message Store - %s [ID %lX]", name.c_str(),
                  static_cast<unsigned long>(kFirstExtraId + i));
    ASSERT_NO_FATAL_FAILURE(CopyService(original_, i + 1, std::u16string(display, display + std::strlen(display))));
  }
  vnclient::sim::SetExtraServers(extra);
  const std::vector<MAPIUID> before = Services(admin_.p);
  ASSERT_EQ(before.size(), kMaxPassServices + 1);
  const std::u16string lastName = u"Vantorial Message Store - Extra127 [ID 17F]";
  ASSERT_EQ(StoreDisplayName(before.back()), lastName);
  EXPECT_EQ(VnMsgStoresAdd(session_).Run(), S_OK);
  const std::vector<MAPIUID> after = Services(admin_.p);
  ASSERT_EQ(after.size(), kMaxPassServices + 2);
  EXPECT_EQ(StoreDisplayName(after.back()), lastName);
  EXPECT_EQ(ServiceFlags(), 0u);
}

// A profile whose service table names services in the narrow form only is searched again
// by that name: the stale service is still found and replaced.
TEST_F(ServiceSyncTest, ANarrowNamedServiceTableIsSearchedByTheNarrowName) {
  SetStoreDisplayName(original_, u"Vantorial");
  vnp::testing::SetServiceTableNarrowNamesOnly(true);
  VnMsgStoresRemove(session_).Run();
  vnp::testing::SetServiceTableNarrowNamesOnly(false);
  EXPECT_FALSE(HasService(original_));
}

// A deletion that fails leaves the service and clears the flag it set.
TEST_F(ServiceSyncTest, AFailedDeletionKeepsTheServiceAndClearsItsFlag) {
  SetStoreDisplayName(original_, u"Vantorial");
  vnp::testing::SetServiceAdminCallResult(vnp::testing::ServiceAdminCall::kDeleteMsgService, MAPI_E_CALL_FAILED);
  VnMsgStoresRemove remove(session_);
  EXPECT_EQ(remove.Run(), MAPI_E_CALL_FAILED);
  EXPECT_TRUE(HasService(original_));
  EXPECT_EQ(ServiceFlags(), 0u);
}

// A server map that cannot be loaded lists no server: that is no reason to delete services.
TEST_F(ServiceSyncTest, AnUnreadableServerMapDeletesNothing) {
  SetStoreDisplayName(original_, u"Vantorial - Sample Server");
  struct Case {
    HRESULT result;
    LONG status;
  };
  for (const Case& c : {Case{E_FAIL, 0}, Case{S_OK, 1}}) {
    vnclient::sim::FailServerMapStep(vnclient::sim::MapStep::kLoad, c.result, c.status);
    VnMsgStoresRemove unchecked(session_);
    EXPECT_TRUE(HasService(original_));
    EXPECT_EQ(SyncVnServices(session_), S_OK);
    EXPECT_TRUE(HasService(original_));
  }
}

// The re-creation pass rebuilds a service whose "ServerMaps" value holds at least the size
// its first word declares, and leaves one whose value is shorter or missing.
TEST_F(ServiceSyncTest, TheServerMapValueSizeDecidesARebuild) {
  struct Case {
    std::vector<BYTE> value;  // empty: none written
    bool rebuilt;
  };
  const Case cases[] = {
      {{4, 0, 1, 2, 3, 4}, true},   // declares 4, holds 4 after the word
      {{5, 0, 1, 2, 3, 4}, false},  // declares more than it holds
      {{}, false},
  };
  for (const Case& c : cases) {
    const std::vector<MAPIUID> before = Services(admin_.p);
    ASSERT_EQ(before.size(), 1u);
    // Server 7 is not mapped: the service is unknown, and its re-creation cannot be
    // configured, so a rebuilt service is gone afterwards.
    SetStoreDisplayName(before[0], u"Vantorial - Gone [ID 7]");
    if (!c.value.empty()) WriteServerMapValue(7, c.value);
    VnMsgStoresUpgrade(session_).Run();
    EXPECT_EQ(HasService(before[0]), !c.rebuilt);
    if (c.rebuilt) {
      MAPIUID made{};
      VnMsgStores(session_).CreateService(kSampleServerId, &made);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\" + kServerMapsSection).c_str());
  }
}

// The store folder a deletion purges: only a plain folder name below "<Work>\MAPI" names it;
// only the files the log lists there as the store's go, and nothing outside it.
TEST_F(ServiceSyncTest, AStoreKeyNeverReachesOutsideTheStoresFolder) {
  VnsupCore& core = GetSupportCore();
  core.LoadLocations();
  WCHAR mapi[kPathChars] = {};
  ASSERT_EQ(GetWorkMapiFolder(nullptr, mapi, 1), static_cast<DWORD>(ERROR_SUCCESS));
  const std::u16string root = mapi;
  const std::u16string store = root + u"\\store1";
  const std::u16string sibling = root + u"\\store10";
  ASSERT_TRUE(CreateDirectoryW(store.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((store + u"\\sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(sibling.c_str(), nullptr));
  const std::u16string files[] = {store + u"\\a.msg", store + u"\\sub\\b.msg", sibling + u"\\c.msg",
                                  root + u"\\d.msg", store + u"\\unlisted.msg"};
  for (const std::u16string& file : files) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    if (file.find(u"unlisted") == std::u16string::npos) {
      ASSERT_TRUE(core.Append(file.c_str(), kFileLogCreator, 0));
    }
  }
  const auto exists = [](const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };

  for (const WCHAR* hostile : {u"..", u".", u"..\\store10", u"store1\\..\\store10", u"\\", u"C:", u"*", u""}) {
    LONG failures = 0;
    EXPECT_EQ(PurgeStoreFolder(hostile, &failures), 0) << std::string(hostile, hostile + lstrlenW(hostile));
  }
  for (const std::u16string& file : files) EXPECT_TRUE(exists(file));

  LONG failures = 0;
  EXPECT_EQ(PurgeStoreFolder(u"store1", &failures), 1);
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(exists(files[0]));
  EXPECT_FALSE(exists(files[1]));
  EXPECT_FALSE(exists(store + u"\\sub")) << "emptied sub-folders go";
  EXPECT_TRUE(exists(files[2])) << "a sibling whose name begins with the store's stays";
  EXPECT_TRUE(exists(files[3]));
  EXPECT_TRUE(exists(files[4])) << "a file the log does not list stays";
  EXPECT_TRUE(exists(store));
}

}  // namespace

namespace {

using addintest::FakeApplication;

// The references the object holds now.
ULONG References(IDispatch* object) {
  object->AddRef();
  return object->Release();
}

// Outlook 16 and 14 with a profile to log on to: the add-in logs on, keeps the services in
// step, loads the provider from its own folder, registers and starts its monitor; Quit
// stops the monitor and lets the provider drop the Application, and disconnection after it
// logs off once.
TEST_F(ServiceSyncTest, OutlookFromFourteenOnGetsTheWholeStartup) {
  for (const char16_t* version : {u"16.0.0.1000", u"14.0.7268.5000"}) {
    SCOPED_TRACE(std::string(version, version + 2));
    // A service of a server that is gone, for the synchronisation to remove.
    SetStoreDisplayName(original_, u"Vantorial");
    auto* application = new FakeApplication(version);
    _IDTExtensibility2* addin = nullptr;
    ASSERT_EQ(CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin)), S_OK);
    auto* extension = static_cast<CCommandExtension*>(addin);
    ASSERT_EQ(addin->OnConnection(static_cast<IDispatch*>(application), ext_cm_Startup, nullptr, nullptr), S_OK);
    ASSERT_EQ(addin->OnStartupComplete(nullptr), S_OK);

    EXPECT_TRUE(extension->Session().LoggedOn());
    EXPECT_FALSE(HasService(original_)) << "the services were synchronised";
    EXPECT_NE(extension->ProviderModule(), nullptr);
    ASSERT_NE(extension->Monitor(), nullptr);
    EXPECT_EQ(extension->Monitor()->Status(), kMonitorRunning);
    // This provider answers 0 to the window's registration: no custom icons, no cache.
    EXPECT_FALSE(extension->CustomIcons());
    EXPECT_EQ(extension->IconCache().Capacity(), 0);

    // The provider holds the Application from flag 8 until the add-in's 0x80.
    const ULONG heldAtStart = References(static_cast<IDispatch*>(application));
    const unsigned uninitializedBefore = vnp::testing::MapiUninitializations();
    EXPECT_EQ(application->Fire(0xF007), S_OK);  // Quit
    EXPECT_EQ(extension->Monitor(), nullptr);
    EXPECT_EQ(References(static_cast<IDispatch*>(application)), heldAtStart - 1) << "Quit's 0x80 let the provider drop the Application";
    EXPECT_TRUE(extension->Session().LoggedOn()) << "Quit does not log off";
    EXPECT_EQ(vnp::testing::MapiUninitializations(), uninitializedBefore);
    EXPECT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
    EXPECT_FALSE(extension->Session().LoggedOn());
    EXPECT_EQ(application->Sinks(), 0u);
    addin->Release();
    EXPECT_EQ(vnp::testing::MapiUninitializations(), uninitializedBefore + 1) << "one logoff in all";
    EXPECT_EQ(References(static_cast<IDispatch*>(application)), 1u) << "nothing holds the Application but its maker";
    application->Release();

    // The next round starts from one configured service again.
    vnclient::sim::ResetServerSession(serverId_);
    for (const MAPIUID& uid : Services(admin_.p)) admin_->DeleteMsgService(const_cast<MAPIUID*>(&uid));
    ASSERT_EQ(vnshell::AddServiceAsAddin(module_, profile_, {serverId_, serverName_}, &original_), S_OK);
  }
}

// Outlook 16 registered before the provider loads: reading its options at load, the provider
// opens its folder-record channel, answers the add-in's window registration 1 (the add-in
// then keeps custom folder icons), and holds the record of the folder a shortcut folder is
// added to for the add-in to take, once.
class OutlookRegisteredAtLoadTest : public ServiceSyncTest {
 protected:
  OutlookRegisteredAtLoadTest() { outlookMajorAtLoad_ = 16; }
};

// VNCMS_GetEntryIdFromVNHandle's answers.
constexpr LONG kRecordTaken = 0;
constexpr LONG kNoFolderRecord = -222;

TEST_F(OutlookRegisteredAtLoadTest, TheProviderTakesTheAddinsWindowAndHoldsFolderRecordsForIt) {
  auto* application = new FakeApplication(u"16.0.0.1000");
  _IDTExtensibility2* addin = nullptr;
  ASSERT_EQ(CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin)), S_OK);
  auto* extension = static_cast<CCommandExtension*>(addin);
  ASSERT_EQ(addin->OnConnection(static_cast<IDispatch*>(application), ext_cm_Startup, nullptr, nullptr), S_OK);
  ASSERT_EQ(addin->OnStartupComplete(nullptr), S_OK);
  ASSERT_NE(extension->Monitor(), nullptr);
  EXPECT_TRUE(extension->CustomIcons()) << "the provider answered 1 to the window's registration";
  EXPECT_EQ(extension->IconCache().Capacity(), FolderIconCache::kAddinEntries);

  // The server's first mapped object added as a shortcut folder of the IPM subtree.
  Ref<IMAPISession> session;
  Logon(session);
  // The synchronisation made a store for each mapped server: the sample server's is taken.
  Ref<IMsgStore> store;
  for (const std::vector<BYTE>& id : StoreIds(session.p)) {
    Ref<IMsgStore> candidate;
    OpenStore(session.p, id, candidate);
    LPSPropValue name = nullptr;
    const bool sample = candidate.p != nullptr && HrGetOneProp(candidate.p, PR_DISPLAY_NAME_W, &name) == S_OK &&
                        std::u16string(name->Value.lpszW).find(serverName_) != std::u16string::npos;
    MAPIFreeBuffer(name);
    if (sample) std::swap(store.p, candidate.p);
  }
  ASSERT_NE(store.p, nullptr);
  Ref<IMAPIFolder> subtree;
  OpenIpmSubtree(store.p, subtree);
  Ref<IServerMapStore> machineMap;
  ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                             machineMap.out_void()),
            S_OK);
  LONG status = -1;
  ASSERT_EQ(machineMap->Load(&status), S_OK);
  VARIANT key;
  VariantInit(&key);
  key.vt = VT_I4;
  key.lVal = static_cast<LONG>(serverId_);
  Ref<IServerObject> server;
  ASSERT_EQ(machineMap->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, server.out()), S_OK);
  Ref<IServerMapStore> objectMap;
  ASSERT_EQ(server->GetObjectMap(objectMap.out()), S_OK);
  ASSERT_EQ(objectMap->Load(&status), S_OK);
  key.lVal = 1;
  Ref<IServerObject> mapped;
  ASSERT_EQ(objectMap->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, mapped.out()), S_OK);
  Ref<IItemObj> item;
  ASSERT_EQ(mapped->QueryInterface(IID_IItemObj, item.out_void()), S_OK);
  vntest::ShortcutObject object(mapped.p, item.p);
  Ref<IVNMapiFolder> vnSubtree;
  ASSERT_EQ(subtree->QueryInterface(IID_IVNMapiFolder, vnSubtree.out_void()), S_OK);
  Ref<IVNMapiFolder> added;
  ASSERT_EQ(vnSubtree->AddShortcutFolder(&object, nullptr, 0, added.out()), S_OK);
  // The record names the folder that gained the subfolder.
  LPSPropValue subtreeId = nullptr;
  ASSERT_EQ(HrGetOneProp(subtree.p, PR_ENTRYID, &subtreeId), S_OK);
  const std::vector<BYTE> folderId(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
  MAPIFreeBuffer(subtreeId);

  auto take = Export<LONG (*)(void*, LONG, BSTR*, BSTR*)>("VNCMS_GetEntryIdFromVNHandle");
  ASSERT_NE(take, nullptr);
  BSTR folderHex = nullptr;
  BSTR storeHex = nullptr;
  EXPECT_EQ(take(nullptr, 0, &folderHex, &storeHex), kRecordTaken);
  EXPECT_EQ(std::u16string(folderHex != nullptr ? folderHex : u""), vntest::UpperHex(folderId));
  EXPECT_NE(storeHex, nullptr);
  SysFreeString(folderHex);
  SysFreeString(storeHex);
  folderHex = nullptr;
  storeHex = nullptr;
  EXPECT_EQ(take(nullptr, 0, &folderHex, &storeHex), kNoFolderRecord) << "a record is taken once";
  EXPECT_EQ(folderHex, nullptr);

  added.reset();
  vnSubtree.reset();
  subtree.reset();
  store.reset();
  session->Logoff(0, 0, 0);
  session.reset();
  EXPECT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  addin->Release();
  application->Release();
}

}  // namespace

namespace {

// Outlook finds VNOLAddin by its add-in key and loads it: on Outlook 16 the add-in removes
// the service of a server that is gone and makes one for a mapped server without one; on
// Outlook 12 it runs with its sinks only and leaves the profile alone. Quit lets it go.
TEST_F(ServiceSyncTest, OutlookLoadsTheAddinByItsKey) {
  ASSERT_EQ(vnshell::RegisterOutlookAddin(), S_OK);
  struct Case {
    unsigned major;
    bool synchronised;
  };
  for (const Case& c : {Case{12, false}, Case{16, true}}) {
    SCOPED_TRACE(c.major);
    vnclient::sim::SetExtraServers({{2, "Second Server", "https://second.example/", 0x60000}});
    const std::vector<MAPIUID> before = Services(admin_.p);
    ASSERT_EQ(before.size(), 1u);
    SetStoreDisplayName(before[0], u"Vantorial - Gone [ID 7]");
    {
      vnoutlook::Host host;
      vnoutlook::HostOptions options;
      options.profile = profile_;
      options.major = c.major;
      options.idle = vnoutlook::IdleRoutines::kOnRequest;
      vnoutlook::ResetUiTiming();
      ASSERT_EQ(host.Start(options), S_OK);
      // Outlook's thread through the add-in's start-up, one service made: for the record.
      const std::string timing = vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming());
      RecordProperty("ui_timing", timing);
      std::printf("Outlook %u: %s\n", c.major, timing.c_str());
      std::vector<vnoutlook::AddinRecord> addins;
      host.RunOnUiThread([&] { addins = host.Addins()->Addins(); });
      ASSERT_EQ(addins.size(), 1u);
      EXPECT_EQ(addins[0].progId, vnshell::kAddinProgIdName);
      EXPECT_EQ(addins[0].state, vnoutlook::AddinState::kConnected);
      EXPECT_EQ(addins[0].failure, S_OK);
      EXPECT_NE(GetModuleHandleW(vnshell::kAddinLibraryName), nullptr);
      host.Stop();
    }
    EXPECT_EQ(GetModuleHandleW(vnshell::kAddinLibraryName), nullptr) << "Quit let the add-in go";
    const std::vector<MAPIUID> after = Services(admin_.p);
    EXPECT_EQ(HasService(before[0]), !c.synchronised);
    if (c.synchronised) {
      ASSERT_EQ(after.size(), 1u);
      EXPECT_NE(StoreDisplayName(after[0]).find(u"[ID 2]"), std::u16string::npos) << "the mapped server got its store";
    } else {
      EXPECT_EQ(after.size(), 1u);
    }
  }
}

}  // namespace

namespace {

using addintest::FakeApplication;

// SetDefaultStore's flag making the store the profile's default.
constexpr ULONG kMakeDefaultStore = 1;

// The add-in's start-up arms the provider's upload queue with recovery: a backup an earlier
// run left is imported into the default mailbox once, and its file goes.
TEST_F(ServiceSyncTest, TheStartupRecoversAnEarlierRunsUploadBackup) {
  // A mailbox of the runtime's test provider as the profile's default store.
  AddStore(u"Mailbox");
  Ref<IMAPISession> session;
  Logon(session);
  for (const std::vector<BYTE>& id : StoreIds(session.p)) {
    Ref<IMsgStore> store;
    OpenStore(session.p, id, store);
    if (store.p == nullptr) continue;
    LPSPropValue name = nullptr;
    const bool mailbox = HrGetOneProp(store.p, PR_DISPLAY_NAME_W, &name) == S_OK &&
                         std::u16string(name->Value.lpszW) == u"Mailbox";
    MAPIFreeBuffer(name);
    if (!mailbox) continue;
    ASSERT_EQ(session->SetDefaultStore(kMakeDefaultStore, static_cast<ULONG>(id.size()),
                                       reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data()))),
              S_OK);
    ULONG count = 0;
    LPSPropValue problems = nullptr;
    LPMAPIERROR error = nullptr;
    ASSERT_EQ(HrValidateIPMSubtree(store.p, MAPI_FULL_IPM_TREE, &count, &problems, &error), S_OK);
    MAPIFreeBuffer(problems);
    MAPIFreeBuffer(error);
  }

  GetSupportCore().LoadLocations();
  WCHAR path[kPathChars] = {};
  ASSERT_EQ(MakeItemFilePath(u"Left by the last run", u".msg", path, 0, 1, ITEM_FILE_MODE_BACKUP), S_OK);
  const std::u16string backup = path;
  testfiles::WriteMailMessageFile(backup, u"Left by the last run");
  ASSERT_NE(GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES);
  vnclient::sim::ResetMessageImport();

  auto* application = new FakeApplication(u"16.0.0.1000");
  _IDTExtensibility2* addin = nullptr;
  ASSERT_EQ(CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin)), S_OK);
  ASSERT_EQ(addin->OnConnection(static_cast<IDispatch*>(application), ext_cm_Startup, nullptr, nullptr), S_OK);
  ASSERT_EQ(addin->OnStartupComplete(nullptr), S_OK);
  EXPECT_NE(static_cast<CCommandExtension*>(addin)->ProviderModule(), nullptr);

  const std::string backupUtf8(backup.begin(), backup.end());
  int imports = 0;
  for (const vnclient::sim::ImportCall& call : vnclient::sim::MessageImportCalls()) {
    if (call.call != "ImportMessageFile") continue;
    ++imports;
    EXPECT_EQ(call.title, backupUtf8);
    EXPECT_EQ(call.target, "folder");
    EXPECT_EQ(call.result, S_OK);
  }
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "a recovered backup goes";

  EXPECT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  addin->Release();
  application->Release();
  DeleteFileW(backup.c_str());
}

}  // namespace
