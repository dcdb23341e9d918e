// The message-service entry over a real profile of the MAPI runtime and the simulated
// client's server map, with a stand-in store that the entry opens through its opener seam:
// the contexts, when UI is allowed or forced, the records of a configured service, the
// failures and their MAPIERROR, the removal with and without prompting, and the clean-up
// of the store's local folder.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/ui_responder.h"
#include "provider/exported_functions.h"
#include "state/global_options.h"
#include "provider/monitored_urls.h"
#include "state/profile_key.h"
#include "store/service_config.h"
#include "provider/service_entry.h"
#include "provider/service_map_records.h"
#include "provider/service_removal.h"
#include "provider/service_store_opening.h"
#include "store/session_profile.h"
#include "provider/store_folder_cleanup.h"
#include "server/store_descriptor.h"
#include "server/store_server_link.h"
#include "service_profile_fixture.h"
#include "tests/server/fake_descriptor_store.h"
#include "vnclient/server.h"

namespace vntest {
namespace {

// What the stand-in store is told to answer, and what it saw.
struct StorePlan {
  // The first three fields are set by a test before the call: the opener obeys initResult and
  // createResult, and Logon returns logonResult. The remaining fields are filled in during the
  // call for the test to inspect.
  HRESULT initResult = S_OK;
  HRESULT createResult = S_OK;
  HRESULT logonResult = S_OK;
  int opened = 0;
  ULONG storeFlags = 0;
  ULONG logonContext = 0;
  ULONG logonFlags = 0;
  bool sessionReleased = false;
};
// Global because the opener is a plain function without a context argument. Tests assign a fresh
// StorePlan wherever earlier calls must not count.
StorePlan g_plan;

// Owns the ServiceConfig it is given and offers a real descriptor built over a fake store, so the
// UID of that fake store is what ends up in the profile and the server map.
class StandInStore : public ServiceStoreHandle {
 public:
  explicit StandInStore(ServiceConfig* config) : config_(config) {
    StoreDescriptorSetup setup;
    setup.configuredUid = store_.uid;
    setup.providerDllName = "VNCMS32.dll";
    setup.displayName = u"Vantorial";
    descriptor_.Init(&store_, setup);
  }
  ~StandInStore() override { delete config_; }
  HRESULT Logon(SessionProfile*, ULONG context, ULONG flags) override {
    g_plan.logonContext = context;
    g_plan.logonFlags = flags;
    return g_plan.logonResult;
  }
  VNObjectDescriptorMsgStore& GetDescriptor() override { return descriptor_; }
  // Only leaves a mark, which lets a test see that the entry gave the session back after the store
  // had been opened.
  void ReleaseSession() override { g_plan.sessionReleased = true; }

 private:
  // Declared before the descriptor, which was initialised with its address. Members are destroyed
  // in reverse order, so the store outlives the descriptor.
  FakeDescriptorStore store_;
  VNObjectDescriptorMsgStore descriptor_;
  ServiceConfig* config_;
};

// Mirrors the ownership contract of an opener. While configTaken is false the caller still owns
// the config; once it is true the opener or the store must delete it. On failure the store pointer
// stays null and failedStep names the stage that failed.
HRESULT OpenStandInStore(const ServiceStoreRequest& request, ServiceConfig* config, ServiceStoreHandle** store,
                         bool* configTaken, ServiceStoreStep* failedStep) {
  // Counted before any failure, so "opened" means attempts to open, including those that fail.
  ++g_plan.opened;
  g_plan.storeFlags = request.storeFlags;
  *store = nullptr;
  *configTaken = false;
  // Fails before the config is taken, so it must not be deleted here.
  if (FAILED(g_plan.initResult)) {
    *failedStep = ServiceStoreStep::kProviderInit;
    return g_plan.initResult;
  }
  *configTaken = true;
  if (FAILED(g_plan.createResult)) {
    // The config was already marked as taken and no store exists to own it, so it has to be freed
    // on this path.
    delete config;
    *failedStep = ServiceStoreStep::kCreate;
    return g_plan.createResult;
  }
  *store = new StandInStore(config);
  return S_OK;
}

// The stand-in store's key: its UID A0 ... AF.
const std::u16string kStoreKey = u"{a0a1a2a3a4a5a6a7a8a9aaabacadaeaf}";
// Placed in a value before a call to tell "not written" from 0, which is a real status (S_OK).
constexpr DWORD kUnwritten = 0xDEADBEEF;

// Runs the service entry on the profile supplied by the base fixture, with the store opener and
// the message boxes replaced. Calls go through Call, and the helpers below read back what was left
// in the registry and the server map.
class ServiceEntryTest : public ServiceProfileTest {
 protected:
  // The base set-up comes first because the profile key is made from its provider admin. The
  // previous opener and responder are kept so that TearDown can put them back.
  void SetUp() override {
    ServiceProfileTest::SetUp();
    g_plan = StorePlan();
    previousOpener_ = SetServiceStoreOpener(&OpenStandInStore);
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    SetSetting(kServiceStatusValue, kUnwritten);
    char key[kProfileKeyChars];
    ASSERT_TRUE(SUCCEEDED(MakeProfileKeyFromProviderAdmin(providerAdmin_, key)));
    profileKey_ = key;
  }
  void TearDown() override {
    vnp::testing::InstallUiResponder(previousResponder_);
    SetServiceStoreOpener(previousOpener_);
    ServiceProfileTest::TearDown();
  }

  // An empty property list is passed as a null pointer with count 0, the form of a call in which
  // MAPI supplies no properties.
  HRESULT Call(ULONG context, ULONG flags = 0, std::vector<SPropValue> props = {}, MAPIERROR** error = nullptr) {
    return vncms::ServiceEntry(GetModuleHandleW(nullptr), nullptr, support_, 0, flags, context,
                        static_cast<ULONG>(props.size()), props.empty() ? nullptr : props.data(), providerAdmin_, error);
  }
  // What the add-in gives a new service for the server.
  static std::vector<SPropValue> AddInProps(LONG serverId, const WCHAR* name) {
    return {BoolValue(kPropServiceFlag660A, true), TextValue(kPropServerName, name), LongValue(kPropServerId, serverId)};
  }
  // The service configured for a server, as the add-in leaves it.
  void Configure(LONG serverId = 2, const WCHAR* name = u"Archive Server") {
    // Allows UI, but a complete set of properties means that none is needed. The plan is then
    // cleared so that a test counts only the store openings of its own calls.
    ASSERT_EQ(Call(MSG_SERVICE_CONFIGURE, SERVICE_UI_ALLOWED, AddInProps(serverId, name)), S_OK);
    g_plan = StorePlan();
  }

  // The returned pointer refers into items_, which the next call replaces. Use a result before
  // asking for another item, and expect null when the name is not there.
  const vnclient::sim::ProfileItem* Item(unsigned long serverId, const std::string& name) {
    items_ = vnclient::sim::ProfileEntryItems(serverId, profileKey_);
    for (const auto& item : items_)
      if (item.name == name) return &item;
    return nullptr;
  }
  std::u16string ListPath() const { return u"VNCXP\\" + std::u16string(profileKey_.begin(), profileKey_.end()) + u"\\MonitoredURLs"; }
  DWORD ListCount() { return Setting(u"Count", kUnwritten, ListPath().c_str()); }
  // Builds the digit from the number directly, so it works for entries 0 to 9 only.
  DWORD ListHandle(DWORD number) {
    return Setting(u"Handle", kUnwritten, (ListPath() + u"\\URL-" + std::u16string(1, u'0' + number)).c_str());
  }
  // Being able to open the server by its ID is taken as proof that it is mapped. The opened object
  // is released at once, so the check holds no reference.
  bool ServerMapped(ULONG id) {
    IServerObject* server = nullptr;
    const HRESULT hr = OpenServerObjectById(id, &server);
    if (server) server->Release();
    return SUCCEEDED(hr);
  }

  std::string profileKey_;
  std::vector<vnclient::sim::ProfileItem> items_;
  ServiceStoreOpener previousOpener_ = nullptr;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
};

TEST_F(ServiceEntryTest, EachContextLeavesItsContextAndStatus) {
  struct Case {
    ULONG context;
    HRESULT result;
    DWORD status;
    DWORD inService;
  };
  // The status is the call's own HRESULT stored as a DWORD. Only two contexts touch the in-service
  // value: create sets it to 1, even when the result is unconfigured, and delete sets it to 0. The
  // others must leave the marker in place.
  const Case cases[] = {
      {MSG_SERVICE_INSTALL, S_OK, 0, kUnwritten},
      {MSG_SERVICE_CREATE, MAPI_E_UNCONFIGURED, static_cast<DWORD>(MAPI_E_UNCONFIGURED), 1},
      {MSG_SERVICE_CONFIGURE, MAPI_E_UNCONFIGURED, static_cast<DWORD>(MAPI_E_UNCONFIGURED), kUnwritten},
      {MSG_SERVICE_DELETE, S_OK, 0, 0},
      {MSG_SERVICE_UNINSTALL, S_OK, 0, kUnwritten},
      {MSG_SERVICE_PROVIDER_CREATE, MAPI_E_NO_SUPPORT, 0x80040102, kUnwritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // Both values are marked again in each round; otherwise the result of the previous context
    // could satisfy the check.
    SetSetting(kServiceStatusValue, kUnwritten);
    VNClientRegistryKey settings(u"VNCMS\\Settings");
    settings.SetDword(kInServiceValue, kUnwritten);
    EXPECT_EQ(Call(c.context), c.result);
    EXPECT_EQ(Setting(kServiceContextValue, kUnwritten), c.context);
    EXPECT_EQ(Setting(kServiceStatusValue, kUnwritten), c.status);
    EXPECT_EQ(Setting(kInServiceValue, kUnwritten), c.inService);
  }
  // The unconfigured service was created without a dialog, so its store was opened once.
  EXPECT_EQ(g_plan.opened, 1);
}

TEST_F(ServiceEntryTest, UiAllowedOrForcedDecidesWhetherTheStoreOpens) {
  struct Case {
    const char* what;
    ULONG context;
    ULONG flags;
    DWORD serviceFlags;
    bool configured;
    HRESULT result;
    bool opened;
    bool statusWritten;
    ULONG logonFlags;
  };
  // When UI is needed the entry returns MAPI_E_UNCONFIGURED without opening the store or writing a
  // status. SERVICE_UI_ALWAYS does this even for a configured service, SERVICE_UI_ALLOWED only for
  // an unconfigured one. Without UI the logon gets MDB_NO_DIALOG, except when kServiceCreating is
  // set. An unconfigured configure call without UI opens nothing but still records its status.
  const Case cases[] = {
      {"forced", MSG_SERVICE_CONFIGURE, SERVICE_UI_ALWAYS, 0, true, MAPI_E_UNCONFIGURED, false, false, 0},
      {"allowed, configured", MSG_SERVICE_CONFIGURE, SERVICE_UI_ALLOWED, 0, true, S_OK, true, true, 0},
      {"allowed, unconfigured", MSG_SERVICE_CONFIGURE, SERVICE_UI_ALLOWED, 0, false, MAPI_E_UNCONFIGURED, false, false, 0},
      {"create asks UI by 0x2", MSG_SERVICE_CREATE, 0, kServiceConfigUi, false, MAPI_E_UNCONFIGURED, false,
       false, 0},
      {"create without UI", MSG_SERVICE_CREATE, 0, 0, false, MAPI_E_UNCONFIGURED, true, true, MDB_NO_DIALOG},
      {"configure without UI", MSG_SERVICE_CONFIGURE, 0, 0, false, MAPI_E_UNCONFIGURED, false, true, 0},
      {"the add-in creating", MSG_SERVICE_CONFIGURE, 0, kServiceCreating, false, MAPI_E_UNCONFIGURED, true,
       true, 0},
      {"configured without UI", MSG_SERVICE_CONFIGURE, 0, 0, true, S_OK, true, true, MDB_NO_DIALOG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_plan = StorePlan();
    SetSetting(kServiceStatusValue, kUnwritten);
    // Written even when 0, so that flags from the previous case do not carry over.
    SetSetting(u"ServiceFlags", c.serviceFlags);
    // An empty server name makes the service unconfigured although its ID is given, even after an
    // earlier case configured the same profile.
    const auto props = c.configured ? AddInProps(2, u"Archive Server") : AddInProps(2, u"");
    EXPECT_EQ(Call(c.context, c.flags, props), c.result);
    EXPECT_EQ(g_plan.opened, c.opened ? 1 : 0);
    EXPECT_EQ(Setting(kServiceStatusValue, kUnwritten) != kUnwritten, c.statusWritten);
    // The logon fields hold something only if the store was opened; in the other cases they are
    // still the zeros of the fresh plan.
    if (c.opened) {
      EXPECT_EQ(g_plan.logonFlags, c.logonFlags);
      EXPECT_EQ(g_plan.logonContext, c.context);
      EXPECT_TRUE(g_plan.sessionReleased);
    }
  }
}

TEST_F(ServiceEntryTest, AConfiguredServiceRecordsItsStore) {
  // Set before the call, since the inbox item checked below is expected to carry the redirected
  // flag.
  SetSetting(u"RedirectInboundMail", 1);
  ASSERT_EQ(Call(MSG_SERVICE_CONFIGURE, SERVICE_UI_ALLOWED, AddInProps(2, u"Archive Server")), S_OK);
  EXPECT_EQ(Setting(kServiceStatusValue, kUnwritten), 0u);

  // The profile: the provider section knows its store, the service section shows its name.
  EXPECT_EQ(SectionText(PR_SERVICE_NAME_W), u"VNCMS");
  EXPECT_EQ(SectionText(PR_PROVIDER_DISPLAY_W), u"Vantorial Message Store - Archive Server [ID 2]");
  EXPECT_EQ(SectionText(PR_DISPLAY_NAME_W, &serviceUid_), u"Vantorial - Archive Server");
  SPropValue* uid = SectionValue(PR_RECORD_KEY);
  ASSERT_TRUE(uid);
  EXPECT_EQ(uid->Value.bin.lpb[0], 0xA0);
  MAPIFreeBuffer(uid);

  // The server map: the result with the store key, the inbox and the address-book flag.
  const auto* result = Item(2, "ConfigResult");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->label, "3");
  EXPECT_EQ(result->value, "0");
  EXPECT_EQ(result->path, std::string(kStoreKey.begin(), kStoreKey.end()));
  EXPECT_EQ(result->flags, kConfigResultConfigured);
  const auto* inbox = Item(2, "Inbox");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->label, "Inbox");
  EXPECT_EQ(inbox->value, "VNCMS_2");
  EXPECT_EQ(inbox->flags, kInboxRedirected);
  const auto* addressBook = Item(2, "AddressbookQuery");
  ASSERT_TRUE(addressBook);
  EXPECT_EQ(addressBook->value, "1");

  // The client key: the store key by record key, and the server among the watched URLs.
  WCHAR recordName[16];
  // Values in this section are named by the server's record key as eight upper-case hex digits,
  // padded with zeros.
  swprintf(recordName, 16, u"%08X", static_cast<unsigned>(vnclient::sim::ServerRecordKey(2)));
  VNClientRegistryKey records(kStoreRecordKeysSection);
  WCHAR storeKey[kStoreKeyTextChars] = {};
  ASSERT_EQ(records.QueryString(recordName, storeKey, kStoreKeyTextChars), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(storeKey), kStoreKey);
  EXPECT_EQ(ListCount(), 1u);
  EXPECT_EQ(ListHandle(0), vnclient::sim::ServerRecordKey(2));
  VNClientRegistryKey first((ListPath() + u"\\URL-0").c_str());
  WCHAR url[256] = {};
  // The URL is the default value of the entry's key, hence the null name.
  first.QueryString(nullptr, url, 256);
  EXPECT_EQ(std::u16string(url), u"https://archive.halvik.example/vncgi/vn.py/");
}

TEST_F(ServiceEntryTest, ChangingTheServerOfAConfiguredServiceFailsAndIsRecorded) {
  Configure(2);
  EXPECT_EQ(Call(MSG_SERVICE_CONFIGURE, SERVICE_UI_ALLOWED, AddInProps(3, u"Legacy Server")), E_ACCESSDENIED);
  // The change is refused before the store is touched.
  EXPECT_EQ(g_plan.opened, 0);
  EXPECT_EQ(Setting(kServiceStatusValue, kUnwritten), static_cast<DWORD>(E_ACCESSDENIED));
  // The failure is recorded under server 2, the one the profile already belongs to, and not under
  // server 3, which was asked for.
  const auto* result = Item(2, "ConfigResult");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->label, "3");
  // The map holds the result as decimal text of the unsigned code: E_ACCESSDENIED, 0x80070005,
  // becomes "2147942405".
  EXPECT_EQ(result->value, std::to_string(static_cast<ULONG>(E_ACCESSDENIED)));
  EXPECT_EQ(result->flags, kConfigResultConfigured);  // from the call that succeeded
  EXPECT_EQ(SectionText(PR_PROVIDER_DISPLAY_W), u"Vantorial Message Store - Archive Server [ID 2]");
}

TEST_F(ServiceEntryTest, FailuresToOpenTheStoreNameTheirStep) {
  struct Case {
    const char* what;
    HRESULT init;
    HRESULT logon;
    const WCHAR* step;
    ULONG flags;
  };
  // The first case fails inside the opener, the other two in Logon, and each must report the step
  // it belongs to. The last one leaves out MAPI_UNICODE to get narrow texts.
  const Case cases[] = {
      {"provider", MAPI_E_VERSION, S_OK, kErrorStepProviderInit, SERVICE_UI_ALLOWED | MAPI_UNICODE},
      {"logon", S_OK, MAPI_E_FAILONEPROVIDER, kErrorStepStoreInit, SERVICE_UI_ALLOWED | MAPI_UNICODE},
      {"logon, narrow", S_OK, E_FAIL, kErrorStepStoreInit, SERVICE_UI_ALLOWED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_plan = StorePlan();
    g_plan.initResult = c.init;
    g_plan.logonResult = c.logon;
    // A provider failure wins, because the logon is then never reached.
    const HRESULT expected = FAILED(c.init) ? c.init : c.logon;
    MAPIERROR* error = nullptr;
    EXPECT_EQ(Call(MSG_SERVICE_CONFIGURE, c.flags, AddInProps(2, u"Archive Server"), &error), expected);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ulLowLevelError, static_cast<ULONG>(expected));
    EXPECT_EQ(error->ulContext, kMapiErrorContext);
    // MAPIERROR has the same pointer fields for both widths; only the flag given in the call tells
    // which kind of text they point to. Reading them with the wrong width would give garbage.
    if (c.flags & MAPI_UNICODE) {
      EXPECT_EQ(std::u16string(error->lpszError), std::u16string(c.step));
      EXPECT_EQ(std::u16string(error->lpszComponent), u"CONFIG");
    } else {
      EXPECT_STREQ(reinterpret_cast<const char*>(error->lpszError), "CONFIG_STORE_INIT");
      EXPECT_STREQ(reinterpret_cast<const char*>(error->lpszComponent), "CONFIG");
    }
    // The error belongs to the caller. By MAPI convention its texts are linked to the same
    // allocation, so one call frees them all.
    MAPIFreeBuffer(error);
    const auto* result = Item(2, "ConfigResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, std::to_string(static_cast<ULONG>(expected)));
    EXPECT_EQ(Setting(kServiceStatusValue, kUnwritten), static_cast<DWORD>(expected));
  }
}

TEST_F(ServiceEntryTest, AMissingOrEmptyEmailNameStillOpensTheStoreOnCreate) {
  // Unreadable: "(UNKNOWN)" counts as given.
  EXPECT_EQ(Call(MSG_SERVICE_CREATE, 0, AddInProps(2, u"Archive Server")), S_OK);
  EXPECT_EQ(g_plan.opened, 1);
  // Empty: missing, so the created service is reported unconfigured though its store opened.
  SetIdentity();
  SetSettingText(u"EmailName", u"");
  g_plan = StorePlan();
  // The return value and the recorded result differ here: the caller hears that the service is
  // unconfigured, while ConfigResult describes only the opening of the store.
  EXPECT_EQ(Call(MSG_SERVICE_CREATE, 0, AddInProps(2, u"Archive Server")), MAPI_E_UNCONFIGURED);
  EXPECT_EQ(g_plan.opened, 1);
  EXPECT_EQ(Item(2, "ConfigResult")->value, "0");  // the store's own opening succeeded
}

TEST_F(ServiceEntryTest, AServerIsListedOnceAndItsFirstListingRemoved) {
  // Configuring the same server twice must find the existing entry and leave Count at 1.
  Configure(2);
  Configure(2);
  EXPECT_EQ(ListCount(), 1u);
  // Other programs listed a second server and then this one again.
  auto list = [&](DWORD number, ULONG serverId) {
    VNClientRegistryKey entry((ListPath() + u"\\URL-" + std::u16string(1, u'0' + number)).c_str());
    entry.WriteString(nullptr, u"https://elsewhere.example/");
    // The entry is tied to a server by this handle, not by its URL: the URL written here is the
    // same for both servers.
    entry.SetDword(u"Handle", vnclient::sim::ServerRecordKey(serverId));
  };
  list(1, 3);
  list(2, 2);
  // Count has to be raised by hand, since the entries were added behind the provider's back. The
  // list now holds servers 2, 3 and 2.
  SetSetting(u"Count", 3, ListPath().c_str());
  SetSetting(u"ServiceFlags", kServiceRecreating);  // keeps the server mapped
  ASSERT_EQ(Call(MSG_SERVICE_DELETE), S_OK);
  // Only the first entry for server 2 goes, and the rest move down one place: 2, 3, 2 becomes 3,
  // 2. The later duplicate survives, and the key left over at the end is removed.
  EXPECT_EQ(ListCount(), 2u);
  EXPECT_EQ(ListHandle(0), vnclient::sim::ServerRecordKey(3));
  EXPECT_EQ(ListHandle(1), vnclient::sim::ServerRecordKey(2));
  EXPECT_EQ(ListHandle(2), kUnwritten);  // no entry beyond Count
  EXPECT_EQ(Item(2, "Inbox")->flags & kInboxRedirected, 0u);
}

TEST_F(ServiceEntryTest, DeleteWhileRecreatingKeepsTheServerMapped) {
  Configure(2);
  vnclient::sim::ResetServerMapRecords();
  Configure(2);
  SetSetting(u"ServiceFlags", kServiceRecreating);
  // Marks the end of the log after the configure calls, so the loop below looks only at what the
  // delete itself did.
  const size_t mapCallsBefore = vnclient::sim::ServerMapLog().size();
  EXPECT_EQ(Call(MSG_SERVICE_DELETE), S_OK);
  EXPECT_EQ(Setting(kServiceStatusValue, kUnwritten), 0u);
  EXPECT_EQ(Setting(kInServiceValue, kUnwritten), 0u);
  EXPECT_TRUE(ServerMapped(2));
  // The server is about to be used again, so the user is not asked about it either.
  EXPECT_TRUE(responder_->Boxes().empty());
  // Only the lookups of the server entry reached the map: no protect, remove or save.
  for (size_t i = mapCallsBefore; i < vnclient::sim::ServerMapLog().size(); ++i)
    EXPECT_EQ(vnclient::sim::ServerMapLog()[i], "Load");
  EXPECT_TRUE(vnclient::sim::ServerMapChanges(2).empty());
  // The service's own records are undone.
  EXPECT_EQ(ListCount(), 0u);
  // The item is not removed on delete; it stays in the map and is rewritten to say that the
  // service was deleted.
  const auto* result = Item(2, "ConfigResult");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->label, "4");
  EXPECT_EQ(result->flags, kConfigResultDeleted);
  EXPECT_EQ(Item(2, "AddressbookQuery")->value, "0");
}

TEST_F(ServiceEntryTest, DeleteAsksToKeepTheMapUnlessUninstalling) {
  Configure(2);
  // The user keeps the server map.
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(Call(MSG_SERVICE_DELETE), S_OK);
  const auto question = responder_->Boxes();
  ASSERT_EQ(question.size(), 1u);
  EXPECT_EQ(question[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(question[0].caption, u"Vantorial Message Store");
  EXPECT_TRUE(ServerMapped(2));

  // The user lets it go, and the save fails: the error is shown with one button.
  Configure(2);
  // The answer is queued before the call because the box is answered while the entry is still
  // running.
  responder_->AnswerNextBox(IDNO);
  // Fails by HRESULT with status 0, so the box must show 0x80004005 (E_FAIL) next to "Status code:
  // 0". A failed save is reported under the same operation name as a failed removal.
  vnclient::sim::FailServerMapStep(vnclient::sim::MapStep::kSave, E_FAIL, 0);
  EXPECT_EQ(Call(MSG_SERVICE_DELETE), S_OK);
  const auto boxes = responder_->Boxes();
  // The responder keeps its boxes across calls: the first question, the second question and then
  // the error.
  ASSERT_EQ(boxes.size(), 3u);
  const auto& error = boxes[2];
  EXPECT_EQ(error.type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
  EXPECT_NE(error.text.find(u"Result code: 0x80004005\nStatus code: 0 (SERVER_STORE_REMOVE)"), std::u16string::npos);
  EXPECT_TRUE(vnclient::sim::ServerMapChanges(2).empty());  // not told: the maps were not saved
  vnclient::sim::ResetServerSession(2);

  // Uninstalling: no question, no error box, and the server leaves the map.
  Configure(2);
  SetSetting(kUninstalledValue, 1, u"VNCMS");
  EXPECT_EQ(Call(MSG_SERVICE_DELETE), S_OK);
  // Copied before ServerMapped is called, because that lookup would add its own "Load" to the end
  // and shift the tail checked below.
  const auto log = vnclient::sim::ServerMapLog();
  EXPECT_EQ(responder_->Boxes().size(), boxes.size());
  EXPECT_FALSE(ServerMapped(2));
  EXPECT_EQ(vnclient::sim::ServerMapChanges(2), std::vector<long>{vnclient::kMapChangeRemoved});
  // The last four steps show the required order: the entry is removed and saved while the map is
  // protected, and the protection is lifted last.
  const std::vector<std::string> tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Protect", "RemoveEntry 2", "Save", "Unprotect"}));
}

TEST_F(ServiceEntryTest, AMapThatCannotBeChangedIsReported) {
  struct Case {
    vnclient::sim::MapStep step;
    long status;
    const char16_t* operation;
  };
  // The statuses come with an S_OK result, so a non-zero status alone has to count as a failure.
  const Case cases[] = {
      {vnclient::sim::MapStep::kProtect, 4, u"Status code: 4 (SERVER_STORE_PROTECT)"},
      {vnclient::sim::MapStep::kRemove, 2, u"Status code: 2 (SERVER_STORE_REMOVE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Configure(2);
    responder_->AnswerNextBox(IDNO);
    vnclient::sim::FailServerMapStep(c.step, S_OK, c.status);
    const size_t before = responder_->Boxes().size();
    EXPECT_EQ(Call(MSG_SERVICE_DELETE), S_OK);  // MAPI hears S_OK whatever happened
    // Taken before ServerMapped, whose lookup would become the last entry.
    const std::string lastCall = vnclient::sim::ServerMapLog().back();
    const auto boxes = responder_->Boxes();
    // Two new boxes per round: the question, then the error. Comparing with the earlier count is
    // needed because boxes from previous rounds stay in the list.
    ASSERT_EQ(boxes.size(), before + 2);
    EXPECT_NE(boxes.back().text.find(c.operation), std::u16string::npos);
    EXPECT_TRUE(ServerMapped(2));
    // If protecting fails there is nothing to undo and the work stops there. If removing fails,
    // the protection already in place must still be lifted.
    EXPECT_EQ(lastCall, c.step == vnclient::sim::MapStep::kProtect ? "Protect" : "Unprotect");
  }
}

TEST_F(ServiceEntryTest, OnlyAStoreKeyDirectlyInTheMapiFolderIsCleaned) {
  StageLocations();
  const std::string mapi = scratch_.hostPath("Work/MAPI");
  // Puts one file at the top and one in a sub-folder, so that a partial deletion as well as a
  // complete one would be noticed.
  auto fill = [](const std::string& folder) {
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/a.dat") << "x";
    std::ofstream(folder + "/sub/b.dat") << "y";
  };
  // The two folders that must survive: one sits beside the store folders under MAPI, the other
  // lies outside MAPI and is reached by "..\\outside".
  fill(mapi + "/victim");
  fill(scratch_.hostPath("Work/outside"));
  Configure(2);
  IServerObject* server = nullptr;
  ASSERT_EQ(OpenServerObjectById(2, &server), S_OK);
  // Overwrites the path in ConfigResult, which is where the clean-up finds the name of the folder
  // to delete. The change is committed so that the clean-up can read it through an entry of its
  // own.
  auto recordKey = [&](const std::u16string& key) {
    IServerProfileEntry* entry = nullptr;
    ASSERT_EQ(OpenPreparedProfileEntry(server, profileKey_.c_str(), &entry), S_OK);
    IServerProfileItem* item = nullptr;
    ASSERT_EQ(FindOrAddProfileItem(entry, kConfigResultItem, &item), S_OK);
    BSTR text = SysAllocString(key.c_str());
    item->SetPath(text);
    SysFreeString(text);
    entry->Commit();
    item->Release();
    entry->Release();
  };
  // Each name strays from the form of the good key {a0a1} used below: no braces, a step to the
  // parent folder, a path behind or inside the braces, upper-case digits, or nothing between them.
  for (const std::u16string bad : {u"victim", u"..", u"{..}", u"{a0}\\..\\victim", u"..\\outside", u"{A0}", u"{}",
                                   u"{a0/b}"}) {
    recordKey(bad);
    // Passes false, the form that also removes the folder itself, so a wrongly accepted name would
    // do the greatest damage and show up in the checks.
    CleanStoreFolder(providerAdmin_, server, false);
    EXPECT_TRUE(std::filesystem::exists(mapi + "/victim/sub/b.dat"));
    EXPECT_TRUE(std::filesystem::exists(scratch_.hostPath("Work/outside/a.dat")));
  }
  fill(mapi + "/{a0a1}");
  recordKey(u"{a0a1}");
  CleanStoreFolder(providerAdmin_, server, true);  // emptied, kept
  EXPECT_TRUE(std::filesystem::exists(mapi + "/{a0a1}"));
  EXPECT_TRUE(std::filesystem::is_empty(mapi + "/{a0a1}"));
  // The same key with false now removes the emptied folder too.
  CleanStoreFolder(providerAdmin_, server, false);
  EXPECT_FALSE(std::filesystem::exists(mapi + "/{a0a1}"));
  EXPECT_TRUE(std::filesystem::exists(mapi + "/victim/a.dat"));
  // Without bit 0x1 of "DelFlags" nothing is removed.
  fill(mapi + "/{a0a1}");
  // 0x8000 has bit 0x1 clear. The calls above could delete because the default, 0x8001, has it
  // set.
  SetSetting(u"DelFlags", 0x8000, u"VnNsx\\Settings");
  CleanStoreFolder(providerAdmin_, server, false);
  EXPECT_TRUE(std::filesystem::exists(mapi + "/{a0a1}/a.dat"));
  server->Release();
}

}  // namespace
}  // namespace vntest
