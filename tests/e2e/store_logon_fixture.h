// The e2e tests' mapped server as Outlook opens it: the simulated desktop client over the
// sample server, the client's folders, the "VNCMS" service created and configured as the
// add-in does, with VNCMS32 loaded by its name.
#pragma once

#include "runtime_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/testing/mapi_runtime.h"
#include "platform/testing/ui_responder.h"
#include "state/service_registration.h"
#include "tools/vnshell/machine_setup.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "vnclient/installation.h"
#include "vnclient/simulation.h"
#include "vnoutlook/host.h"
#include "vnoutlook/mailbox.h"
#include "vnoutlook/registration.h"

namespace storetest {

using rttest::Ref;

using vnshell::kClientKey;
constexpr ULONG kSampleServerId = 1;
constexpr ULONG kPropServerId = PROP_TAG(PT_LONG, 0x660C);
constexpr ULONG kPropServerName = PROP_TAG(PT_UNICODE, 0x660D);
constexpr ULONG kPropServerHandle = PROP_TAG(PT_STRING8, 0x6612);
constexpr const WCHAR* kServerName = u"Sample Server";
constexpr const WCHAR* kMachineLocationKey = u"SOFTWARE\\Halvik\\Vantorial Client\\Location";

// The sample server's folders as Outlook lists them: names and paths of display names below
// the store's IPM subtree.
constexpr const char16_t* kPolicies = u"Policies";
constexpr size_t kPoliciesItems = 29;  // messages and documents beside its collections
inline const std::vector<std::u16string> kMailArchive = {u"Mail archive"};
inline const std::vector<std::u16string> kContracts = {u"Finance (Vantorial Workspace)", u"Contracts"};
inline const std::vector<std::u16string> kTeamCalendar = {u"Projects (Vantorial Workspace)",
                                                          u"Team calendar (Vantorial Calendar)"};

// VNCMS32's exported function set as its callers know it.
constexpr LONG kExportCannotOpen = -221;
constexpr ULONG kRefreshAll = 6;              // the add-in's refresh: messages and subfolders
constexpr ULONG kAddinStarts = 0x8;           // check-in control: the Application handed over
constexpr ULONG kAskBackgroundUpload = 0x2;   // check-in control: the drop's items go to the queue
constexpr ULONG kDecideDocumentWrite = 0x20;  // check-in control: the next data stream is writable
constexpr ULONG kWriteDocumentData = 0x40;

using Bytes = std::vector<BYTE>;

inline LPENTRYID AsEntryId(const Bytes& id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())); }

// The entry identifier of the row whose display name is the name; empty when none.
inline std::vector<BYTE> ChildId(IMAPIFolder* folder, const std::u16string& name) {
  Ref<IMAPITable> table;
  EXPECT_EQ(folder->GetHierarchyTable(0, table.out()), S_OK);
  if (!table.p) return {};
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  std::vector<BYTE> id;
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[0].ulPropTag != PR_ENTRYID || values[1].ulPropTag != PR_DISPLAY_NAME_W) continue;
    if (std::u16string(values[1].Value.lpszW) != name) continue;
    id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
  }
  FreeProws(rows);
  return id;
}

// The folder of the entry identifier, opened through the store.
// An object's PR_ENTRYID in upper-case hexadecimal; empty when it has none.
inline std::u16string EntryIdHex(IMAPIProp* object) {
  LPSPropValue value = nullptr;
  std::u16string hex;
  if (HrGetOneProp(object, PR_ENTRYID, &value) == S_OK)
    hex = vntest::UpperHex(std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb));
  MAPIFreeBuffer(value);
  return hex;
}

inline void OpenById(IMsgStore* store, const std::vector<BYTE>& id, Ref<IMAPIFolder>& folder) {
  ASSERT_FALSE(id.empty());
  ULONG type = 0;
  ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                             nullptr, MAPI_BEST_ACCESS, &type, folder.out_unknown()),
            S_OK);
  EXPECT_EQ(type, ULONG{MAPI_FOLDER});
}

// The store's IPM subtree, opened by the identifier the store names it by.
inline void OpenIpmSubtree(IMsgStore* store, Ref<IMAPIFolder>& subtree) {
  LPSPropValue subtreeId = nullptr;
  ASSERT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
  const std::vector<BYTE> id(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
  MAPIFreeBuffer(subtreeId);
  OpenById(store, id, subtree);
}

class StoreLogonTest : public rttest::RuntimeTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(dataFolder_.empty() ? nullptr : dataFolder_.c_str()), ERROR_SUCCESS);
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKey);
    // The registry is new now; the library reads the machine's options when it is loaded.
    WriteMachineOptions();
    if (outlookMajorAtLoad_ != 0) {
      ASSERT_EQ(vnoutlook::RegisterOutlookClasses(outlookMajorAtLoad_), static_cast<DWORD>(ERROR_SUCCESS));
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnshell::StartClient(SampleFolder(source), "", &error)) << error;
    vnclient::sim::ResetServerSession(serverId_);
    vnclient::sim::ResetServerMapRecords();
    ASSERT_EQ(vnshell::WriteInstallFolders(scratch_.host()), static_cast<DWORD>(ERROR_SUCCESS));
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    rttest::RuntimeTest::SetUp();
    ASSERT_EQ(RegisterVncmsService(), static_cast<DWORD>(ERROR_SUCCESS));
    // The add-in holds the library and creates the service for the mapped server.
    module_ = LoadLibraryW(kServiceLibraryName);
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(vnshell::AddServiceAsAddin(module_, profile_, {serverId_, serverName_}), S_OK);
  }
  void TearDown() override {
    rttest::RuntimeTest::TearDown();
    if (module_) FreeLibrary(module_);
    vnp::testing::InstallUiResponder(previousResponder_);
    vnclient::sim::ResetServerMapRecords();
    vnclient::sim::ResetServerSession(serverId_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKey);
    if (outlookMajorAtLoad_ != 0) vnoutlook::UnregisterOutlookClasses();
    vnhost::UseDataFolder(nullptr);
    CoUninitialize();
  }
  // The simulated Outlook started on the profile (idle routines on request), with the mapped
  // server's store and its IPM subtree opened as Outlook opens them.
  void StartOutlook(vnoutlook::Host& host, Ref<IMsgStore>& store, Ref<IMAPIFolder>& subtree) {
    vnoutlook::HostOptions options;
    options.profile = profile_;
    options.registerClasses = false;
    options.idle = vnoutlook::IdleRoutines::kOnRequest;
    ASSERT_EQ(host.Start(options), S_OK);
    ASSERT_EQ(host.Stores().size(), 1u);
    OpenStore(host.Session(), host.Stores()[0].entryId, store);
    OpenIpmSubtree(store.p, subtree);
  }
  // Outlook's mailbox service in the profile ("Personal Folders"), kept in a file of the
  // scenario's folder.
  void AddMailbox() {
    ASSERT_EQ(vnoutlook::RegisterMailboxService(), static_cast<DWORD>(ERROR_SUCCESS));
    Ref<IMsgServiceAdmin> admin;
    ServiceAdmin(admin);
    const size_t before = Services(admin.p).size();
    ASSERT_EQ(admin->CreateMsgService(const_cast<LPWSTR>(vnoutlook::kMailboxServiceName),
                                      const_cast<LPWSTR>(u"Personal Folders"), 0, 0),
              S_OK);
    const std::vector<MAPIUID> services = Services(admin.p);
    ASSERT_EQ(services.size(), before + 1);
    MAPIUID service = services.back();
    const std::u16string file = scratch_(u"mailbox.vnmbx");
    SPropValue value{};
    value.ulPropTag = vnoutlook::PR_MAILBOX_FILE_W;
    value.Value.lpszW = const_cast<LPWSTR>(file.c_str());
    ASSERT_EQ(admin->ConfigureMsgService(&service, 0, 0, 1, &value), S_OK);
  }
  // One of VNCMS32's exported functions, null when it has none of the name.
  template <typename F>
  F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  // What the add-in does when the user drops `items` messages onto a server folder: the
  // Application handed over, then a background upload of that many items asked for.
  void AnnounceBackgroundDrop(LONG items) {
    auto params = Export<LONG (*)(ULONG, LONG, IUnknown*)>("VNCMS_SetCheckinControlParams");
    ASSERT_NE(params, nullptr);
    params(kAddinStarts, 0, nullptr);
    params(kAskBackgroundUpload, items, nullptr);
  }
  // The sample folder the simulated client serves.
  virtual std::string SampleFolder(const std::string& sourceDir) { return sourceDir + "/samples/server"; }
  // Machine options ("OutlookClient\Options" under HKEY_LOCAL_MACHINE) a scenario runs with.
  virtual void WriteMachineOptions() {}
  void SetMachineOption(const WCHAR* name, DWORD value) {
    SetRegistryDword(HKEY_LOCAL_MACHINE, std::u16string(kClientKey) + u"\\OutlookClient\\Options", name, value);
  }
  static void SetRegistryDword(HKEY root, const std::u16string& path, const WCHAR* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  static void SetRegistryText(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  // The desktop client's installation in the folder: the summary templates (client
  // "Location" "Data.VNClient") and the images they link (machine-wide "Data.OLClient").
  void InstallClientTemplates(const vntest::ScratchFolder& install) {
    vnclient::sim::InstallationFolders folders;
    std::string error;
    ASSERT_TRUE(vnclient::sim::WriteClientInstallation(install.host(), &folders, &error)) << error;
    SetRegistryText(HKEY_CURRENT_USER, std::u16string(kClientKey) + u"\\Location", u"Data.VNClient",
                    install(u"VNClient"));
    SetRegistryText(HKEY_LOCAL_MACHINE, kMachineLocationKey, u"Data.OLClient", install(u"OLClient"));
  }
  static void ForgetClientTemplates() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineLocationKey); }
  // The session's status-table row of the store: display name and status code.
  static void StatusRow(IMAPISession* session, std::u16string* name, LONG* code) {
    Ref<IMAPITable> table;
    ASSERT_EQ(session->GetStatusTable(0, table.out()), S_OK);
    SizedSPropTagArray(3, columns) = {3, {PR_PROVIDER_DLL_NAME_W, PR_DISPLAY_NAME_W, PR_STATUS_CODE}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (PROP_TYPE(values[0].ulPropTag) != PT_UNICODE || std::u16string(values[0].Value.lpszW) != kServiceLibraryName)
        continue;
      *name = PROP_TYPE(values[1].ulPropTag) == PT_UNICODE ? values[1].Value.lpszW : u"<none>";
      *code = PROP_TYPE(values[2].ulPropTag) == PT_LONG ? values[2].Value.l : -1;
    }
    FreeProws(rows);
  }

  vntest::ScratchFolder scratch_{"vnstorelogon"};
  std::string dataFolder_;  // a host folder other processes share, or none
  ULONG serverId_ = kSampleServerId;  // the mapped server the profile's store shows
  const WCHAR* serverName_ = kServerName;
  // Outlook's major version registered before the library loads and reads its options; 0:
  // none, as when the library is loaded before Outlook registers itself.
  unsigned outlookMajorAtLoad_ = 0;
  HMODULE module_ = nullptr;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
};

}  // namespace storetest
