// A mapped server as Outlook opens it: the "VNCMS" service created and configured as the
// add-in does, then MAPILogonEx and the session's store table, OpenMsgStore, the status row,
// identifiers routed to the store by its UID, its folders and receive folder, a second
// OpenMsgStore, StoreLogoff and Logoff, a restart, and MAPI's fast shutdown; the simulated
// Outlook opening the store at its start, and two Outlook processes of one user sharing the
// per-user store counter. VNCMS32 is loaded by the runtime by its name; the simulated client
// in this process keeps the map.
#include "store_logon_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/testing/mapi_runtime.h"
#include "platform/testing/ui_responder.h"
#include "state/service_registration.h"
#include "store/shared_store_counter.h"
#include "storekit/vncms_interfaces.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/registration.h"
#include "vnclient/item.h"
#include "vnclient/simulation.h"
#include "vnoutlook/host.h"
#include "win32/kernel/path_names.h"

namespace {

using rttest::Ref;
using namespace storetest;

TEST_F(StoreLogonTest, OutlookOpensTheMappedServerAsAStore) {
  Ref<IMAPISession> session;
  Logon(session);
  const std::vector<std::vector<BYTE>> ids = StoreIds(session.p);
  ASSERT_EQ(ids.size(), 1u);
  Ref<IMsgStore> store;
  OpenStore(session.p, ids[0], store);
  const unsigned validations = vnp::testing::IpmSubtreeValidations();

  // The status row: the short name and "available".
  std::u16string name;
  LONG code = -1;
  StatusRow(session.p, &name, &code);
  EXPECT_EQ(name, std::u16string(u"Vantorial - ") + kServerName);
  EXPECT_EQ(code, LONG{STATUS_AVAILABLE});

  // MAPI routes the store's identifiers to it by its UID: the IPM subtree is the server.
  LPSPropValue subtreeId = nullptr;
  ASSERT_EQ(HrGetOneProp(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
  ULONG type = 0;
  Ref<IMAPIFolder> subtree;
  ASSERT_EQ(session->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb), nullptr,
                               0, &type, subtree.out_unknown()),
            S_OK);
  EXPECT_EQ(type, ULONG{MAPI_FOLDER});
  LPSPropValue handle = nullptr;
  ASSERT_EQ(HrGetOneProp(subtree.p, kPropServerHandle, &handle), S_OK);
  EXPECT_STREQ(handle->Value.lpszA, "Server-1");
  MAPIFreeBuffer(handle);
  MAPIFreeBuffer(subtreeId);

  // MAPI's validation made the standard folders; the Inbox receives mail.
  LPSPropValue mask = nullptr;
  ASSERT_EQ(HrGetOneProp(store.p, PR_VALID_FOLDER_MASK, &mask), S_OK);
  EXPECT_EQ(mask->Value.l & (FOLDER_IPM_SUBTREE_VALID | FOLDER_VIEWS_VALID),
            LONG{FOLDER_IPM_SUBTREE_VALID | FOLDER_VIEWS_VALID});
  MAPIFreeBuffer(mask);
  ULONG cb = 0;
  LPENTRYID inboxId = nullptr;
  ASSERT_EQ(store->GetReceiveFolder(nullptr, 0, &cb, &inboxId, nullptr), S_OK);
  Ref<IMAPIFolder> inbox;
  ASSERT_EQ(session->OpenEntry(cb, inboxId, nullptr, 0, &type, inbox.out_unknown()), S_OK);
  LPSPropValue inboxName = nullptr;
  ASSERT_EQ(HrGetOneProp(inbox.p, PR_DISPLAY_NAME_W, &inboxName), S_OK);
  EXPECT_EQ(std::u16string(inboxName->Value.lpszW), u"Inbox");
  MAPIFreeBuffer(inboxName);
  MAPIFreeBuffer(inboxId);
  inbox.reset();
  subtree.reset();

  // A second OpenMsgStore gets the open store again.
  Ref<IMsgStore> again;
  OpenStore(session.p, ids[0], again);
  Ref<IUnknown> first;
  Ref<IUnknown> second;
  store->QueryInterface(IID_IUnknown, first.out_void());
  again->QueryInterface(IID_IUnknown, second.out_void());
  EXPECT_EQ(first.p, second.p);
  again.reset();

  // StoreLogoff completes and the row shows the store gone.
  ULONG flags = LOGOFF_ORDERLY;
  EXPECT_EQ(store->StoreLogoff(&flags), S_OK);
  EXPECT_EQ(flags, ULONG{LOGOFF_COMPLETE});
  StatusRow(session.p, &name, &code);
  EXPECT_EQ(code, 0);
  store.reset();
  EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
  session.reset();

  // After a restart the store has its folders: MAPI validates nothing again.
  Logon(session);
  Ref<IMsgStore> reopened;
  OpenStore(session.p, StoreIds(session.p)[0], reopened);
  EXPECT_EQ(vnp::testing::IpmSubtreeValidations(), validations);
  LPSPropValue reopenedSubtree = nullptr;
  EXPECT_EQ(HrGetOneProp(reopened.p, PR_IPM_SUBTREE_ENTRYID, &reopenedSubtree), S_OK);
  MAPIFreeBuffer(reopenedSubtree);
  reopened.reset();
  session->Logoff(0, 0, 0);
}

TEST_F(StoreLogonTest, TheLogonDoesNotDependOnTheStatusRowOrTheUidClaim) {
  vnp::testing::SetProviderCallResult(vnp::testing::ProviderCall::kModifyStatusRow, MAPI_E_CALL_FAILED);
  vnp::testing::SetProviderCallResult(vnp::testing::ProviderCall::kSetProviderUid, MAPI_E_CALL_FAILED);
  Ref<IMAPISession> session;
  Logon(session);
  Ref<IMsgStore> store;
  OpenStore(session.p, StoreIds(session.p)[0], store);
  vnp::testing::SetProviderCallResult(vnp::testing::ProviderCall::kModifyStatusRow, S_OK);
  vnp::testing::SetProviderCallResult(vnp::testing::ProviderCall::kSetProviderUid, S_OK);
  std::u16string name = u"<no row>";
  LONG code = -1;
  StatusRow(session.p, &name, &code);
  EXPECT_EQ(name, u"<no row>");
  // The store answers its own identifiers; MAPI, without the claim, cannot route them.
  LPSPropValue subtreeId = nullptr;
  ASSERT_EQ(HrGetOneProp(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
  ULONG type = 0;
  Ref<IUnknown> folder;
  EXPECT_EQ(store->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb), nullptr, 0,
                             &type, folder.out()),
            S_OK);
  folder.reset();
  EXPECT_EQ(session->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb), nullptr,
                               0, &type, folder.out()),
            MAPI_E_UNKNOWN_ENTRYID);
  MAPIFreeBuffer(subtreeId);
  store.reset();
  session->Logoff(0, 0, 0);
}

TEST_F(StoreLogonTest, MapiShutsTheStoreDownFast) {
  Ref<IMAPISession> session;
  Logon(session);
  Ref<IMsgStore> store;
  OpenStore(session.p, StoreIds(session.p)[0], store);
  Ref<IMAPIClientShutdown> shutdown;
  ASSERT_EQ(session->QueryInterface(IID_IMAPIClientShutdown, shutdown.out_void()), S_OK);
  // The store keeps its cache in memory (the default), so the provider agrees.
  EXPECT_EQ(shutdown->QueryFastShutdown(), S_OK);
  EXPECT_EQ(shutdown->NotifyProcessShutdown(), S_OK);
  EXPECT_EQ(shutdown->DoFastShutdown(), S_OK);
  // Only the releases remain; the store answers what needs no clean-up.
  LPSPropValue mask = nullptr;
  EXPECT_EQ(HrGetOneProp(store.p, PR_STORE_SUPPORT_MASK, &mask), S_OK);
  MAPIFreeBuffer(mask);
  store.reset();
  shutdown.reset();
}

TEST_F(StoreLogonTest, TheSimulatedOutlookOpensTheMappedServerAtItsStart) {
  vnoutlook::Host host;
  vnoutlook::HostOptions options;
  options.profile = profile_;
  options.registerClasses = false;
  options.idle = vnoutlook::IdleRoutines::kOnRequest;
  ASSERT_EQ(host.Start(options), S_OK);
  std::vector<vnoutlook::StoreView> stores = host.Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_FALSE(stores[0].isDefault) << "a mapped server is no mailbox";
  EXPECT_FALSE(stores[0].displayName.empty());
  EXPECT_NE(stores[0].supportMask, 0u);
  EXPECT_TRUE(stores[0].hasIpmSubtree);
  EXPECT_TRUE(stores[0].advised) << "the store accepts Outlook's advise on its IPM subtree";

  std::u16string name;
  LONG code = -1;
  StatusRow(host.Session(), &name, &code);
  EXPECT_EQ(name, std::u16string(u"Vantorial - ") + kServerName);
  EXPECT_EQ(code, LONG{STATUS_AVAILABLE});
  // The logon made the standard folders.
  Ref<IMsgStore> store;
  OpenStore(host.Session(), stores[0].entryId, store);
  LPSPropValue mask = nullptr;
  ASSERT_EQ(HrGetOneProp(store.p, PR_VALID_FOLDER_MASK, &mask), S_OK);
  EXPECT_EQ(mask->Value.l & FOLDER_IPM_SUBTREE_VALID, LONG{FOLDER_IPM_SUBTREE_VALID});
  MAPIFreeBuffer(mask);
  store.reset();

  host.Stop();
  stores = host.Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_TRUE(stores[0].closed);
  EXPECT_EQ(stores[0].logoffResult, S_OK);
  EXPECT_EQ(stores[0].logoffFlags, ULONG{LOGOFF_COMPLETE});
}

TEST_F(StoreLogonTest, TheSimulatedOutlookStartsWithoutAMappedServerWhoseStoreFails) {
  // The server map cannot be read when the store logs on: Outlook goes on without the store.
  vnclient::sim::FailServerMapStep(vnclient::sim::MapStep::kLoad, E_FAIL, 0);
  vnoutlook::Host host;
  vnoutlook::HostOptions options;
  options.profile = profile_;
  options.registerClasses = false;
  options.idle = vnoutlook::IdleRoutines::kOnRequest;
  ASSERT_EQ(host.Start(options), S_OK);
  for (const vnoutlook::StoreView& store : host.Stores()) EXPECT_TRUE(store.isDefault) << "a failing store was kept";
  host.Stop();
}

typedef LONG (*OpenFolderFunction)(LPCWSTR, LPCWSTR, void*, IVNMapiFolder**, IMAPISession*);
typedef LONG (*RefreshFolderFunction)(LPCWSTR, LPCWSTR, LPCWSTR, ULONG, IMAPISession*);
typedef LONG (*ItemObjFunction)(LPCWSTR, LPCWSTR, LONG, IUnknown**, IMAPISession*);

std::u16string EntryIdHex(IMAPIProp* object) {
  LPSPropValue id = nullptr;
  if (HrGetOneProp(object, PR_ENTRYID, &id) != S_OK) return u"";
  const std::u16string hex = vntest::UpperHex(std::vector<BYTE>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb));
  MAPIFreeBuffer(id);
  return hex;
}

TEST_F(StoreLogonTest, TheExportsOpenAndRefreshFoldersThroughAnOwnSession) {
  Ref<IMAPISession> session;
  Logon(session);
  const std::vector<std::vector<BYTE>> ids = StoreIds(session.p);
  ASSERT_EQ(ids.size(), 1u);
  Ref<IMsgStore> store;
  OpenStore(session.p, ids[0], store);
  const std::u16string storeHex = vntest::UpperHex(ids[0]);
  LPSPropValue subtreeId = nullptr;
  ASSERT_EQ(HrGetOneProp(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
  const std::u16string subtreeHex =
      vntest::UpperHex(std::vector<BYTE>(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb));
  MAPIFreeBuffer(subtreeId);

  auto openFolder = reinterpret_cast<OpenFolderFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_OpenFolder")));
  auto refreshFolder =
      reinterpret_cast<RefreshFolderFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_RefreshFolder")));
  auto itemObj = reinterpret_cast<ItemObjFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_ItemObjFromEntryId")));
  ASSERT_TRUE(openFolder && refreshFolder && itemObj);

  // The IPM subtree by its identifiers: the folder the provider hands out knows itself.
  IVNMapiFolder* subtree = nullptr;
  ASSERT_EQ(openFolder(storeHex.c_str(), subtreeHex.c_str(), nullptr, &subtree, session.p), 0);
  ASSERT_NE(subtree, nullptr);
  BSTR ownHex = nullptr;
  ASSERT_EQ(subtree->GetEntryIdHex(&ownHex, nullptr), S_OK);
  EXPECT_EQ(std::u16string(ownHex), EntryIdHex(subtree));
  SysFreeString(ownHex);
  IVNMapiFolder* none = nullptr;
  EXPECT_NE(openFolder(storeHex.c_str(), u"00FF", nullptr, &none, session.p), 0);
  EXPECT_EQ(none, nullptr);

  // The subtree stands for the server: its item is the server's, which the server opens as
  // its root container (the sample's Workspace-10).
  Ref<IUnknown> item;
  ASSERT_EQ(itemObj(storeHex.c_str(), subtreeHex.c_str(), 1, item.out(), session.p), 0);
  Ref<IItemObj> typed;
  ASSERT_EQ(item->QueryInterface(IID_IItemObj, typed.out_void()), S_OK);
  BSTR handle = nullptr;
  ASSERT_EQ(typed->GetHandle(&handle), S_OK);
  EXPECT_EQ(std::u16string(handle ? handle : u""), u"Workspace-10");
  SysFreeString(handle);
  typed.reset();
  item.reset();

  // A refresh of the subtree through the export; an identifier of nothing is refused.
  EXPECT_EQ(refreshFolder(storeHex.c_str(), subtreeHex.c_str(), nullptr, 6, session.p), 0);
  EXPECT_NE(refreshFolder(storeHex.c_str(), u"0102", nullptr, 6, session.p), 0);
  subtree->Release();
  store.reset();
  session->Logoff(0, 0, 0);
}

TEST_F(StoreLogonTest, AServerFolderFindsItsOutlookFolder) {
  vnoutlook::Host host;
  vnoutlook::HostOptions options;
  options.profile = profile_;
  options.idle = vnoutlook::IdleRoutines::kOnRequest;
  ASSERT_EQ(host.Start(options), S_OK);
  const std::vector<vnoutlook::StoreView> stores = host.Stores();
  ASSERT_FALSE(stores.empty());
  std::vector<BYTE> storeId;
  for (const vnoutlook::StoreView& store : stores)
    if (!store.isDefault) storeId = store.entryId;
  ASSERT_FALSE(storeId.empty());
  // On Outlook's thread, as the add-in asks: the subtree's Outlook folder is the same folder.
  host.RunOnUiThread([&] {
    Ref<IMsgStore> store;
    OpenStore(host.Session(), storeId, store);
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    ULONG type = 0;
    Ref<IVNMapiFolder> subtree;
    ASSERT_EQ(host.Session()->OpenEntry(subtreeId->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtreeId->Value.bin.lpb),
                                        &IID_IVNMapiFolder, 0, &type, subtree.out_unknown()),
              S_OK);
    MAPIFreeBuffer(subtreeId);
    Ref<IDispatch> outlookFolder;
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Outlook.Application", &clsid), S_OK);
    Ref<IDispatch> application;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, application.out_void()), S_OK);
    ASSERT_EQ(subtree->SetOutlookApplication(application.p), S_OK);
    ASSERT_EQ(subtree->GetOutlookFolder(outlookFolder.out()), S_OK);
    ASSERT_NE(outlookFolder.p, nullptr);
    LPOLESTR name = const_cast<LPOLESTR>(u"EntryID");
    DISPID member = 0;
    ASSERT_EQ(outlookFolder->GetIDsOfNames(IID_NULL, &name, 1, 0, &member), S_OK);
    DISPPARAMS none{};
    VARIANT entryId;
    VariantInit(&entryId);
    ASSERT_EQ(outlookFolder->Invoke(member, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &entryId, nullptr, nullptr), S_OK);
    BSTR ownHex = nullptr;
    ASSERT_EQ(subtree->GetEntryIdHex(&ownHex, nullptr), S_OK);
    ASSERT_EQ(entryId.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(entryId.bstrVal), std::u16string(ownHex));
    SysFreeString(ownHex);
    VariantClear(&entryId);
    subtree->SetOutlookApplication(nullptr);
  });
  host.Stop();
}

// The host program beside the test program, in Windows form.
std::u16string HostProgramPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("./x");
  folder.resize(folder.rfind('/'));
  return vnp::HostToWindowsPath(folder + "/OUTLOOK.EXE");
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Outlook started as a program of its own on the data folder; it runs until Quit.
class OutlookProcess {
 public:
  OutlookProcess(const std::string& dataFolder, const std::u16string& profile, const std::string& tag) {
    const std::string unique = std::to_string(getpid()) + "-" + tag;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, (u"vne2e-ready-" + Wide(unique)).c_str());
    quit_ = CreateEventW(nullptr, TRUE, FALSE, (u"vne2e-quit-" + Wide(unique)).c_str());
    std::u16string line = u"\"" + HostProgramPath() + u"\" /datafolder \"" + Wide(dataFolder) + u"\" /profile \"" +
                          profile + u"\" /readyevent vne2e-ready-" + Wide(unique) + u" /quitevent vne2e-quit-" +
                          Wide(unique);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_)) {
      const HANDLE either[] = {ready_, info_.hProcess};
      running_ = WaitForMultipleObjects(2, either, FALSE, kChildWaitMs) == WAIT_OBJECT_0;
    }
  }
  ~OutlookProcess() {
    Quit();
    CloseHandle(ready_);
    CloseHandle(quit_);
  }
  bool Running() const { return running_; }
  // Asks the program to quit; its exit code (0 stopped cleanly).
  DWORD Quit() {
    if (info_.hProcess == nullptr) return exitCode_;
    SetEvent(quit_);
    WaitForSingleObject(info_.hProcess, kChildWaitMs);
    GetExitCodeProcess(info_.hProcess, &exitCode_);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    info_ = {};
    running_ = false;
    return exitCode_;
  }

 private:
  static constexpr DWORD kChildWaitMs = 60000;
  HANDLE ready_ = nullptr;
  HANDLE quit_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool running_ = false;
  DWORD exitCode_ = 0xFFFF;
};

// The user's shared store counter as another process reads it: the stores attached and the
// stores of one server; -1 each while no store of the user is logged on.
struct CounterReading {
  LONG attached = -1;
  LONG serverStores = -1;
};

CounterReading ReadSharedCounter(ULONG serverId) {
  CounterReading reading;
  WCHAR user[kSharedCounterUserChars + 1] = {};
  DWORD size = kSharedCounterUserChars;
  const std::u16string name =
      GetUserNameW(user, &size) ? std::u16string(user) + u"." + kSharedCounterSuffix : kSharedCounterSuffix;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) return reading;
  const auto* block = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kSharedCounterBytes));
  if (block != nullptr) {
    std::memcpy(&reading.attached, block + kSharedCounterTotalOffset, sizeof(LONG));
    reading.serverStores = 0;
    for (int slot = 0; slot < kSharedCounterSlots; ++slot) {
      LONG id = 0;
      std::memcpy(&id, block + kSharedCounterIdsOffset + 4 * slot, sizeof id);
      if (id == static_cast<LONG>(serverId))
        std::memcpy(&reading.serverStores, block + kSharedCounterCountsOffset + 4 * slot, sizeof(LONG));
    }
    UnmapViewOfFile(block);
  }
  CloseHandle(mapping);
  return reading;
}

// The block is one for every process of the user, and other programs of the user log stores
// of the sample server on while this runs, so the Outlook processes map a server of the
// client's further servers that no other test maps.
class TwoOutlooksTest : public StoreLogonTest {
 protected:
  static constexpr ULONG kOwnServerId = 6;  // "Cloud Server"
  TwoOutlooksTest() {
    dataFolder_ = scratch_.hostPath("data");
    std::filesystem::create_directories(dataFolder_);
    serverId_ = kOwnServerId;
    serverName_ = u"Cloud Server";
  }
  // The Outlook processes create the client's classes through the registry.
  void SetUp() override {
    StoreLogonTest::SetUp();
    ASSERT_EQ(DllRegisterServer(), S_OK);
  }
};

TEST_F(TwoOutlooksTest, TwoOutlookProcessesOfTheUserShareTheStoreCounter) {
  const LONG before = ReadSharedCounter(kOwnServerId).serverStores;
  OutlookProcess first(dataFolder_, profile_, "first");
  ASSERT_TRUE(first.Running());
  const CounterReading one = ReadSharedCounter(kOwnServerId);
  EXPECT_EQ(one.serverStores, (before < 0 ? 0 : before) + 1);
  EXPECT_GE(one.attached, 1);
  {
    OutlookProcess second(dataFolder_, profile_, "second");
    ASSERT_TRUE(second.Running());
    const CounterReading two = ReadSharedCounter(kOwnServerId);
    EXPECT_EQ(two.serverStores, one.serverStores + 1) << "the second process counts into the first one's slot";
    EXPECT_GE(two.attached, 2);
    EXPECT_EQ(second.Quit(), 0u);
  }
  EXPECT_EQ(ReadSharedCounter(kOwnServerId).serverStores, one.serverStores) << "the second store counted off";
  EXPECT_EQ(first.Quit(), 0u);
  EXPECT_LT(ReadSharedCounter(kOwnServerId).serverStores, 1) << "no store of the server left, or no block";
}

}  // namespace
