// The "VNCMS" message service administered through the MAPI runtime as the add-in does it:
// the service registered in the machine's service table, created with flag 0x1 set,
// configured with 0x660A, 0x660D and 0x660C, and deleted while the add-in re-creates it or
// while the product is uninstalled. VNCMS32 is loaded by the runtime by its name; the
// simulated client in this process keeps the server map.
#include "runtime_fixture.h"
#include "profile_key.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/testing/ui_responder.h"
#include "state/service_registration.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/machine_setup.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace {

using rttest::Ref;

using vnshell::kClientKey;
// Read below HKEY_CURRENT_USER for ServiceContext, InService and ServiceStatus, which show from
// outside how the service's last call ended.
constexpr const WCHAR* kSettingsKey = u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings";
constexpr ULONG kSampleServerId = 1;
// Stands for a value that could not be read, so that an expected 0 is told apart from a missing
// value.
constexpr DWORD kAbsent = 0xDEADBEEF;
constexpr ULONG kServiceCreating = 0x1;
constexpr ULONG kServiceRecreating = 0x8;
// The low word of a tag carries the type, so PT_BOOLEAN with 0x660A gives 0x660A000B. The type
// also settles which member of the value union is used: b here, l for 0x660C, lpszW for 0x660D.
constexpr ULONG kPropServiceFlag660A = PROP_TAG(PT_BOOLEAN, 0x660A);
constexpr ULONG kPropServerId = PROP_TAG(PT_LONG, 0x660C);
constexpr ULONG kPropServerName = PROP_TAG(PT_UNICODE, 0x660D);

typedef LONG (*SetServiceFlagsFunction)(ULONG);

// RRF_RT_REG_DWORD makes a value of another type fail like a missing one, so both come back as
// kAbsent.
DWORD ReadDword(const WCHAR* path, const WCHAR* name) {
  DWORD value = kAbsent, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return kAbsent;
  return value;
}

// The size is in bytes: 512 characters are 1024 bytes, terminator included. A longer text fails
// the call and reads as "<absent>", which cannot equal a store key, since those begin with "{".
std::u16string ReadText(const std::u16string& path, const WCHAR* name) {
  WCHAR text[512] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return u"<absent>";
  return text;
}

// Creates the key when it is missing. A failed ASSERT leaves just this helper: the failure is
// recorded, but the calling test runs on.
void WriteDword(const WCHAR* path, const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Cuts each UTF-16 unit to one char, which keeps ASCII intact; the store keys passed here are
// braces and hexadecimal digits.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Fixture that gives each test a cleared client key, a started sample server, a registered service
// and a scripted answerer for message boxes. The helpers play the add-in through admin_ and
// setServiceFlags_, then read the outcome back from the profile, the registry and the server map.
class ServiceAdminTest : public rttest::RuntimeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    // Values left by an earlier run would otherwise satisfy the registry checks of the tests.
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKey);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnshell::StartClient(std::string(source) + "/samples/server", "", &error)) << error;
    vnclient::sim::ResetServerSession(kSampleServerId);
    vnclient::sim::ResetServerMapRecords();
    // The client's locations, read by VNCMS32 each time it is loaded.
    ASSERT_EQ(vnshell::WriteInstallFolders(scratch_.host()), static_cast<DWORD>(ERROR_SUCCESS));
    // In place before the service runs, so that a box it shows is recorded and answered by script.
    // The previous responder is kept for TearDown to put back.
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    rttest::RuntimeTest::SetUp();
    ASSERT_EQ(RegisterVncmsService(), static_cast<DWORD>(ERROR_SUCCESS));
    ServiceAdmin(admin_);
    // The add-in holds the library while it changes services.
    module_ = LoadLibraryW(kServiceLibraryName);
    ASSERT_NE(module_, nullptr);
    // The step through void* lets the pointer be cast to another function type without a compiler
    // warning. Nothing checks the signature, so the typedef has to match the export.
    setServiceFlags_ = reinterpret_cast<SetServiceFlagsFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_SetServiceFlags")));
    ASSERT_NE(setServiceFlags_, nullptr);
    serverName_ = ServerName(kSampleServerId);
  }
  // Also runs when an ASSERT in SetUp failed, hence the test of module_. The admin object is
  // released before the runtime is taken down, the library is freed after that, and COM is closed
  // last.
  void TearDown() override {
    admin_.reset();
    rttest::RuntimeTest::TearDown();
    if (module_) FreeLibrary(module_);
    vnp::testing::InstallUiResponder(previousResponder_);
    vnclient::sim::ResetServerMapRecords();
    vnclient::sim::ResetServerSession(kSampleServerId);
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKey);
    vnhost::UseDataFolder(nullptr);
    CoUninitialize();
  }

  // The server's name as the map holds it now, or empty when the entry cannot be opened. Each call
  // creates and loads a map store of its own, so a check after a deletion does not rest on an
  // object loaded before it.
  static std::u16string ServerName(ULONG id) {
    IServerMapStore* maps = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(&maps)),
              S_OK);
    LONG status = 0;
    maps->Load(&status);
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    V_I4(&key) = static_cast<LONG>(id);
    IServerObject* server = nullptr;
    std::u16string name;
    if (SUCCEEDED(maps->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server))) {
      BSTR text = nullptr;
      server->GetName(&text);
      // GetName may leave the text null, and a string must not be built from a null pointer.
      if (text) name = text;
      SysFreeString(text);
      server->Release();
    }
    maps->Release();
    return name;
  }
  // Judged by the name alone, so a server with an empty name would count as unmapped.
  static bool ServerMapped(ULONG id) { return !ServerName(id).empty(); }

  // What the add-in does: flag 0x1 around CreateMsgService, then ConfigureMsgService.
  MAPIUID CreateAsTheAddIn() {
    setServiceFlags_(kServiceCreating);
    EXPECT_EQ(admin_->CreateMsgService(const_cast<LPWSTR>(kServiceName), const_cast<LPWSTR>(u"Vantorial"), 0, 0),
              S_OK);
    setServiceFlags_(0);
    // CreateMsgService does not return the new service's UID, so it is taken from the service
    // table. This needs a profile that had no service before; with two, the count check fails.
    const std::vector<MAPIUID> services = Services(admin_.p);
    EXPECT_EQ(services.size(), 1u);
    return services.empty() ? MAPIUID{} : services.front();
  }
  HRESULT ConfigureAsTheAddIn(MAPIUID& service, ULONG serverId, const std::u16string& name) {
    SPropValue props[3] = {};
    props[0].ulPropTag = kPropServiceFlag660A;
    props[0].Value.b = 1;
    // The property borrows the caller's string, which has to stay alive until ConfigureMsgService
    // returns.
    props[1].ulPropTag = kPropServerName;
    props[1].Value.lpszW = const_cast<LPWSTR>(name.c_str());
    props[2].ulPropTag = kPropServerId;
    props[2].Value.l = static_cast<LONG>(serverId);
    return admin_->ConfigureMsgService(&service, 0, SERVICE_UI_ALLOWED, 3, props);
  }

  // A value of the service's store provider section (the caller frees it), or null.
  SPropValue* ProviderValue(MAPIUID& service, ULONG tag) {
    // Goes from the service to its provider table, takes the provider's UID and reads the property
    // from that provider's profile section.
    Ref<IProviderAdmin> providers;
    if (FAILED(admin_->AdminProviders(&service, 0, providers.out()))) return nullptr;
    Ref<IMAPITable> table;
    providers->GetProviderTable(0, table.out());
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    LPSRowSet rows = nullptr;
    HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    // With no provider or several, there is no single section to read from, and the result is
    // null.
    if (!rows || rows->cRows != 1) {
      FreeProws(rows);
      return nullptr;
    }
    // Copied out of the row before FreeProws releases the memory the property points to.
    MAPIUID provider = rttest::UidOf(rows->aRow[0].lpProps[0]);
    FreeProws(rows);
    Ref<IProfSect> section;
    if (FAILED(providers->OpenProfileSection(&provider, nullptr, 0, section.out()))) return nullptr;
    SPropValue* value = nullptr;
    if (FAILED(HrGetOneProp(section.p, tag, &value))) return nullptr;
    return value;
  }
  std::u16string ServiceDisplayName() {
    Ref<IMAPITable> table;
    admin_->GetMsgServiceTable(0, table.out());
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    std::u16string name = rows && rows->cRows == 1 ? rows->aRow[0].lpProps[0].Value.lpszW : u"<none>";
    FreeProws(rows);
    return name;
  }
  // The store key of a 16-byte UID: "{" and two lower-case digits per byte "}".
  static std::u16string StoreKeyOf(const SPropValue* uid) {
    std::u16string key = u"{";
    const char* digits = "0123456789abcdef";
    for (ULONG i = 0; i < uid->Value.bin.cb; ++i) {
      // High digit first: byte 0x3F gives 3 and then 15, written "3f". Sixteen bytes make 32
      // digits, 34 characters with the braces.
      key.push_back(static_cast<char16_t>(digits[uid->Value.bin.lpb[i] >> 4]));
      key.push_back(static_cast<char16_t>(digits[uid->Value.bin.lpb[i] & 0xF]));
    }
    return key + u"}";
  }
  // The profile's key, as the service wrote it under "VNCXP".
  static std::string ProfileKey() { return e2etest::WrittenProfileKey(); }
  // Eight upper-case hexadecimal digits padded with zeros, so a record key of 0x1A2B would give
  // "00001A2B".
  std::u16string RecordKeyValueName() const {
    char name[16];
    std::snprintf(name, sizeof name, "%08lX", vnclient::sim::ServerRecordKey(kSampleServerId));
    return std::u16string(name, name + std::strlen(name));
  }

  vntest::ScratchFolder scratch_{"vnservices"};
  Ref<IMsgServiceAdmin> admin_;
  // The fixture's own reference to the library; setServiceFlags_ points into it and may be called
  // until TearDown frees it.
  HMODULE module_ = nullptr;
  SetServiceFlagsFunction setServiceFlags_ = nullptr;
  std::u16string serverName_;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
};

TEST_F(ServiceAdminTest, TheAddInCreatesAndConfiguresAServiceForAMappedServer) {
  ASSERT_FALSE(serverName_.empty());
  MAPIUID service = CreateAsTheAddIn();
  // Created without a server: its store has its UID, the service is not configured yet.
  EXPECT_EQ(ReadDword(kSettingsKey, u"ServiceContext"), static_cast<DWORD>(MSG_SERVICE_CREATE));
  EXPECT_EQ(ReadDword(kSettingsKey, u"InService"), 1u);
  EXPECT_EQ(ReadDword(kSettingsKey, u"ServiceStatus"), static_cast<DWORD>(MAPI_E_UNCONFIGURED));
  // Held across the configuration, to be compared with the UID found afterwards.
  std::unique_ptr<SPropValue, rttest::MapiFree> uid(ProviderValue(service, PR_RECORD_KEY));
  ASSERT_TRUE(uid);
  // The comparison below reads 16 bytes from this buffer.
  ASSERT_EQ(uid->Value.bin.cb, 16u);

  ASSERT_EQ(ConfigureAsTheAddIn(service, kSampleServerId, serverName_), S_OK);
  EXPECT_EQ(ReadDword(kSettingsKey, u"ServiceContext"), static_cast<DWORD>(MSG_SERVICE_CONFIGURE));
  EXPECT_EQ(ReadDword(kSettingsKey, u"ServiceStatus"), 0u);
  // The profile shows the store under the server's name, with the same UID.
  EXPECT_EQ(ServiceDisplayName(), u"Vantorial - " + serverName_);
  std::unique_ptr<SPropValue, rttest::MapiFree> display(ProviderValue(service, PR_PROVIDER_DISPLAY_W));
  ASSERT_TRUE(display);
  // The "1" in the brackets is kSampleServerId written out, so the two have to change together.
  EXPECT_EQ(std::u16string(display->Value.lpszW), u"Vantorial Message Store - " + serverName_ + u" [ID 1]");
  std::unique_ptr<SPropValue, rttest::MapiFree> sameUid(ProviderValue(service, PR_RECORD_KEY));
  ASSERT_TRUE(sameUid);
  EXPECT_EQ(std::memcmp(sameUid->Value.bin.lpb, uid->Value.bin.lpb, 16), 0);
  std::unique_ptr<SPropValue, rttest::MapiFree> entryId(ProviderValue(service, PR_ENTRYID));
  ASSERT_TRUE(entryId);
  // The store is recorded by its key for the add-in and the client's programs.
  const std::u16string storeKey = StoreKeyOf(uid.get());
  EXPECT_EQ(ReadText(std::u16string(kClientKey) + u"\\VNCMS\\StoreRecordKeys", RecordKeyValueName().c_str()), storeKey);
  // The server map holds the result with the store key, the client key the watched server.
  const std::string profileKey = ProfileKey();
  // A search from the end limited to position 0 matches just at the start, which makes this a
  // prefix test.
  ASSERT_EQ(profileKey.rfind("MAPIProfile_", 0), 0u);
  const auto items = vnclient::sim::ProfileEntryItems(kSampleServerId, profileKey);
  const auto result = std::find_if(items.begin(), items.end(), [](const auto& item) { return item.name == "ConfigResult"; });
  ASSERT_NE(result, items.end());
  EXPECT_EQ(result->label, "3");
  EXPECT_EQ(result->value, "0");
  EXPECT_EQ(result->path, Narrow(storeKey));
  EXPECT_EQ(result->flags, 16u);
  const std::u16string list = std::u16string(kClientKey) + u"\\VNCXP\\" + std::u16string(profileKey.begin(), profileKey.end()) +
                              u"\\MonitoredURLs";
  EXPECT_EQ(ReadDword(list.c_str(), u"Count"), 1u);
  // The same number that names the value under StoreRecordKeys in hexadecimal, here stored as a
  // DWORD.
  EXPECT_EQ(ReadDword((list + u"\\URL-0").c_str(), u"Handle"), vnclient::sim::ServerRecordKey(kSampleServerId));
  // The configuration allowed a user interface, yet it had nothing to ask.
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST_F(ServiceAdminTest, DeletingWhileTheAddInRecreatesKeepsTheServerMapped) {
  MAPIUID service = CreateAsTheAddIn();
  ASSERT_EQ(ConfigureAsTheAddIn(service, kSampleServerId, serverName_), S_OK);
  // In force for the deletion alone; with it the service leaves the map as it is and shows no box.
  setServiceFlags_(kServiceRecreating);
  EXPECT_EQ(admin_->DeleteMsgService(&service), S_OK);
  setServiceFlags_(0);
  EXPECT_TRUE(Services(admin_.p).empty());
  EXPECT_EQ(ReadDword(kSettingsKey, u"InService"), 0u);
  EXPECT_EQ(ReadDword(kSettingsKey, u"ServiceStatus"), 0u);
  EXPECT_TRUE(ServerMapped(kSampleServerId));
  // A server taken out and put back would pass the check above but leave changes recorded here.
  EXPECT_TRUE(vnclient::sim::ServerMapChanges(kSampleServerId).empty());
  EXPECT_TRUE(responder_->Boxes().empty());
  const std::string profileKey = ProfileKey();
  const std::u16string list = std::u16string(kClientKey) + u"\\VNCXP\\" + std::u16string(profileKey.begin(), profileKey.end()) +
                              u"\\MonitoredURLs";
  // A count of 0, not kAbsent: the list is still there after the deletion, but empty.
  EXPECT_EQ(ReadDword(list.c_str(), u"Count"), 0u);
}

TEST_F(ServiceAdminTest, DeletingWhileUninstallingTakesTheServerOutOfTheMapWithoutAsking) {
  MAPIUID service = CreateAsTheAddIn();
  ASSERT_EQ(ConfigureAsTheAddIn(service, kSampleServerId, serverName_), S_OK);
  // Read before the deletion, because the provider's section goes away with its service.
  std::unique_ptr<SPropValue, rttest::MapiFree> uid(ProviderValue(service, PR_RECORD_KEY));
  ASSERT_TRUE(uid);
  const std::string storeFolder = scratch_.hostPath("Work/MAPI/" + Narrow(StoreKeyOf(uid.get())));
  // The subfolder makes the store's folder non-empty, so it disappears just when the deletion
  // works through its contents.
  std::filesystem::create_directories(storeFolder + "/sub");
  // Set after the service is configured and before it is deleted. It lies below kClientKey, which
  // TearDown deletes, so it does not carry over to the next test.
  WriteDword((std::u16string(kClientKey) + u"\\VNCMS").c_str(), u"Uninstalled", 1);
  EXPECT_EQ(admin_->DeleteMsgService(&service), S_OK);
  EXPECT_TRUE(Services(admin_.p).empty());
  EXPECT_TRUE(responder_->Boxes().empty());
  EXPECT_FALSE(ServerMapped(kSampleServerId));
  // The whole list is compared: exactly one change, the removal.
  EXPECT_EQ(vnclient::sim::ServerMapChanges(kSampleServerId), std::vector<long>{vnclient::kMapChangeRemoved});
  EXPECT_FALSE(std::filesystem::exists(storeFolder));
}

// Neither a service flag nor the Uninstalled value is set here, which leaves the decision to the
// user.
TEST_F(ServiceAdminTest, DeletingAsksTheUserWhetherToKeepTheServerMap) {
  MAPIUID service = CreateAsTheAddIn();
  ASSERT_EQ(ConfigureAsTheAddIn(service, kSampleServerId, serverName_), S_OK);
  // Queued beforehand, since the box comes up inside DeleteMsgService, before that call returns.
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(admin_->DeleteMsgService(&service), S_OK);
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Compared as a whole, so a further style bit, such as another default button, would fail the
  // test.
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_NE(boxes[0].text.find(u"keep the Vantorial server map"), std::u16string::npos);
  EXPECT_TRUE(ServerMapped(kSampleServerId));
}

}  // namespace
