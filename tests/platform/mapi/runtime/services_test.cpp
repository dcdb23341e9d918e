// Message services of a profile: creation from the service table, the service and provider
// tables, configuration through the provider's ServiceEntry with MAPI's contexts, undo of
// a failed configuration, deletion, and services whose library or entry is missing.
#include "runtime_fixture.h"

namespace rttest {
namespace {

// Drives the message services of a profile through MAPI's administration interfaces and checks the
// results together with the ServiceEntry calls the test provider records. A read of
// ProviderEvents() returns just what was recorded since the previous read, so the tests read it
// after a step and compare it with an exact string. The service UID from the service table is the
// key for configuring, deleting and reaching the provider section. The registration test works on
// the service table in the registry instead and needs no profile entry.
class ServicesTest : public RuntimeTest {
 protected:
  // The provider section of the service, through its provider table.
  void ProviderSection(IMsgServiceAdmin* admin, MAPIUID service, Ref<IProfSect>& section) {
    // Goes from the service UID to its provider table, and from the provider UID found there to
    // the section. The result comes back through a reference because the ASSERT macros can only be
    // used in a function returning void.
    Ref<IProviderAdmin> providers;
    ASSERT_EQ(admin->AdminProviders(&service, 0, providers.out()), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(providers->GetProviderTable(0, table.out()), S_OK);
    // The macro declares a structure with room for exactly two tags, laid out like SPropTagArray,
    // hence the cast below. The order of the tags fixes the indexes: lpProps[0] is the UID,
    // lpProps[1] the name.
    SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_PROVIDER_DISPLAY_A}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, "Test provider");
    // Copied out before FreeProws, which releases the memory the row's binary value points to.
    MAPIUID uid = UidOf(rows->aRow[0].lpProps[0]);
    FreeProws(rows);
    ASSERT_EQ(providers->OpenProfileSection(&uid, nullptr, MAPI_MODIFY, section.out()), S_OK);
  }
};

TEST_F(ServicesTest, CreateConfigureAndDeleteCallTheServiceEntryWithMapisContexts) {
  Ref<IMsgServiceAdmin> admin;
  ServiceAdmin(admin);
  ASSERT_EQ(admin->CreateMsgService(const_cast<LPWSTR>(kServiceName), const_cast<LPWSTR>(u"Mine"), 0, 0), S_OK);
  // The numbers are the context values MAPI passes to ServiceEntry: 1 is install and 2 is create.
  // Install comes first because this is the first service of that name in the profile.
  EXPECT_EQ(ProviderEvents(), "ServiceEntry 1;ServiceEntry 2;");

  Ref<IMAPITable> table;
  ASSERT_EQ(admin->GetMsgServiceTable(0, table.out()), S_OK);
  SPropValue name{};
  name.ulPropTag = PR_SERVICE_NAME_W;
  name.Value.lpszW = const_cast<LPWSTR>(kServiceName);
  // Selects the row by service name. The restriction only points to the name value, so that value
  // has to live until the query is done.
  SRestriction byName{};
  byName.rt = RES_PROPERTY;
  byName.res.resProperty = SPropertyRestriction{RELOP_EQ, PR_SERVICE_NAME_W, &name};
  // The service name is asked for in its 8-bit form although the restriction uses the wide one, so
  // the table has to serve both forms of the property.
  SizedSPropTagArray(3, columns) = {3, {PR_SERVICE_UID, PR_DISPLAY_NAME_W, PR_SERVICE_NAME_A}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), &byName, nullptr, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(std::u16string(rows->aRow[0].lpProps[1].Value.lpszW), u"Mine");
  EXPECT_STREQ(rows->aRow[0].lpProps[2].Value.lpszA, "VNRTTEST");
  MAPIUID service = UidOf(rows->aRow[0].lpProps[0]);
  FreeProws(rows);

  SPropValue config[2] = {};
  config[0].ulPropTag = PR_DISPLAY_NAME_W;
  config[0].Value.lpszW = const_cast<LPWSTR>(u"Store A");
  config[1].ulPropTag = testprov::PR_TESTPROV_SERVER;
  config[1].Value.lpszW = const_cast<LPWSTR>(u"server one");
  // These two values go to the provider with context 3, configure. No create or install context
  // may show up again for a service that exists already.
  ASSERT_EQ(admin->ConfigureMsgService(&service, 0, SERVICE_UI_ALLOWED, 2, config), S_OK);
  EXPECT_EQ(ProviderEvents(), "ServiceEntry 3;");
  Ref<IProfSect> section;
  ProviderSection(admin.p, service, section);
  // HrGetOneProp allocates the value it returns. Each one is freed before the pointer is used for
  // the next property, or the earlier buffer would leak.
  LPSPropValue value = nullptr;
  ASSERT_EQ(HrGetOneProp(section.p, PR_ENTRYID, &value), S_OK);
  EXPECT_EQ(value->Value.bin.cb, testprov::kEntryIdSize);
  MAPIFreeBuffer(value);
  ASSERT_EQ(HrGetOneProp(section.p, PR_PROVIDER_DLL_NAME_A, &value), S_OK);
  EXPECT_STREQ(value->Value.lpszA, "VNRTPROV.dll");
  MAPIFreeBuffer(value);

  ASSERT_EQ(admin->DeleteMsgService(&service), S_OK);
  // Deleting the only service of its name gives both contexts, 4 for delete and then 5 for
  // uninstall.
  EXPECT_EQ(ProviderEvents(), "ServiceEntry 4;ServiceEntry 5;");
  EXPECT_TRUE(Services(admin.p).empty());
  EXPECT_EQ(admin->DeleteMsgService(&service), MAPI_E_NOT_FOUND);
  // The section was opened before the deletion and is still held. It must not go on answering with
  // the values of the deleted service.
  EXPECT_EQ(HrGetOneProp(section.p, PR_ENTRYID, &value), MAPI_E_NOT_FOUND);
}

TEST_F(ServicesTest, InstallAndUninstallOnlyForTheFirstAndLastServiceOfItsName) {
  AddStore(u"One");
  AddStore(u"Two");
  const std::string created = ProviderEvents();
  // Equal positions from the front and from the back mean that context 1 was recorded no more than
  // once for the two creations.
  EXPECT_EQ(created.find("ServiceEntry 1;"), created.rfind("ServiceEntry 1;"));
  Ref<IMsgServiceAdmin> admin;
  ServiceAdmin(admin);
  // Both UIDs are read before anything is deleted, so the second one can still be used after the
  // first service is gone.
  std::vector<MAPIUID> services = Services(admin.p);
  ASSERT_EQ(services.size(), 2u);
  ASSERT_EQ(admin->DeleteMsgService(&services[0]), S_OK);
  // One service of the name remains, so there is no uninstall yet; context 5 follows only with the
  // second deletion.
  EXPECT_EQ(ProviderEvents(), "ServiceEntry 4;");
  ASSERT_EQ(admin->DeleteMsgService(&services[1]), S_OK);
  EXPECT_EQ(ProviderEvents(), "ServiceEntry 4;ServiceEntry 5;");
}

TEST_F(ServicesTest, FailedConfigurationLeavesTheProfileAsItWas) {
  const MAPIUID service = AddStore(u"Store A");
  Ref<IMsgServiceAdmin> admin;
  ServiceAdmin(admin);
  SPropValue fail{};
  // This property makes the test provider fail its configuration with the code in the value. The
  // same code must come back from ConfigureMsgService, not a general error.
  fail.ulPropTag = testprov::PR_TESTPROV_FAIL_CONFIG;
  fail.Value.l = MAPI_E_UNCONFIGURED;
  MAPIUID uid = service;
  EXPECT_EQ(admin->ConfigureMsgService(&uid, 0, 0, 1, &fail), MAPI_E_UNCONFIGURED);
  // The provider wrote a value before failing; the runtime took it back.
  Ref<IProfSect> section;
  // Opened after the failure, so it shows what the profile holds now. The server name was not
  // among the values passed in, so finding it would mean the provider's own write had stayed.
  ProviderSection(admin.p, service, section);
  LPSPropValue value = nullptr;
  EXPECT_EQ(HrGetOneProp(section.p, testprov::PR_TESTPROV_SERVER, &value), MAPI_E_NOT_FOUND);
  ASSERT_EQ(HrGetOneProp(section.p, PR_DISPLAY_NAME_W, &value), S_OK);
  EXPECT_EQ(std::u16string(value->Value.lpszW), u"Store A");
  MAPIFreeBuffer(value);
}

// A registration the service table holds already is left alone (a mark left in the service's
// key stays); one that differs in any value replaces the entry (the mark goes) and reads back.
TEST_F(ServicesTest, RegisteringAgainRewritesTheEntryOnlyWhenItDiffers) {
  const std::u16string serviceKey = u"Software\\Microsoft\\Windows Messaging Subsystem\\Services\\VNRTMARK";
  const std::u16string providerKey = serviceKey + u"\\Providers\\Store";
  const auto setup = [] { return TestServiceSetup(u"VNRTMARK"); };
  // Reads a string value of a key. A missing key, a missing value and a value of another type all
  // give "(none)", since RRF_RT_REG_SZ refuses other types.
  const auto text = [](const std::u16string& key, const char16_t* name) {
    WCHAR buffer[64] = {};
    // The size is counted in bytes, not characters, and RegGetValueW overwrites it with the size
    // it found.
    DWORD size = sizeof buffer;
    return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS
               ? std::u16string(buffer)
               : std::u16string(u"(none)");
  };
  // Each case changes one thing in an otherwise equal setup. The last two columns tell whether the
  // mark must be gone and which display name the first provider must then show.
  const struct {
    const char* label;
    void (*change)(vnhost::MessageServiceSetup&);
    bool rewritten;
    const char16_t* providerDisplay;
  } cases[] = {
      {"the same", [](vnhost::MessageServiceSetup&) {}, false, u"Test provider"},
      {"another provider name",
       [](vnhost::MessageServiceSetup& s) { s.providers[0].displayName = u"Renamed provider"; }, true,
       u"Renamed provider"},
      {"another store uid", [](vnhost::MessageServiceSetup& s) { s.providers[0].mdbProvider.ab[0] ^= 0xFF; }, true,
       u"Test provider"},
      {"another entry", [](vnhost::MessageServiceSetup& s) { s.entryName = "OtherEntry"; }, true,
       u"Test provider"},
      {"a second provider",
       [](vnhost::MessageServiceSetup& s) {
         // The copy differs from the first provider only in its name, so the first one still reads
         // back as "Test provider" while the number of providers has changed.
         s.providers.push_back(s.providers[0]);
         s.providers[1].name = u"Second";
       },
       true, u"Test provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Puts the plain registration back at the start of each round, because the case before may
    // have left a changed one.
    ASSERT_EQ(vnhost::RegisterMessageService(setup()), static_cast<DWORD>(ERROR_SUCCESS));
    const std::u16string mark = u"placed by the test";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, serviceKey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // The byte count includes the terminating null: 18 characters and the null make 19, or 38
    // bytes.
    EXPECT_EQ(RegSetValueExW(key, u"Mark", 0, REG_SZ, reinterpret_cast<const BYTE*>(mark.c_str()),
                             static_cast<DWORD>((mark.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    vnhost::MessageServiceSetup again = setup();
    c.change(again);
    ASSERT_EQ(vnhost::RegisterMessageService(again), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(text(serviceKey, u"Mark"), c.rewritten ? u"(none)" : mark);
    EXPECT_EQ(text(providerKey, u"PR_PROVIDER_DISPLAY"), c.providerDisplay);
  }
  EXPECT_EQ(vnhost::UnregisterMessageService(u"VNRTMARK"), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(ServicesTest, UnknownServicesAndMissingLibrariesAreRefused) {
  RegisterTestService(u"NOLIB", u"VNRTMISSING.dll");
  RegisterTestService(u"NOENTRY", u"libvnplatform.dll");  // a library without ServiceEntry
  Ref<IMsgServiceAdmin> admin;
  ServiceAdmin(admin);
  // In order: a name that was never registered, a library that cannot be found, a library without
  // the entry point, and a name with a path in it. The last must not be resolved as a registry
  // path that leads to another key.
  struct Case {
    const char16_t* name;
    HRESULT expected;
  } cases[] = {
      {u"NOSUCHSERVICE", MAPI_E_NOT_FOUND},
      {u"NOLIB", MAPI_E_NOT_FOUND},
      {u"NOENTRY", MAPI_E_NOT_FOUND},
      {u"..\\VNRTTEST", MAPI_E_NOT_FOUND},
  };
  for (const Case& c : cases)
    EXPECT_EQ(admin->CreateMsgService(const_cast<LPWSTR>(c.name), nullptr, 0, 0), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  // None of the refused creations may leave a half-made service in the profile.
  EXPECT_TRUE(Services(admin.p).empty());
  MAPIUID unknown = {{9}};
  EXPECT_EQ(admin->ConfigureMsgService(&unknown, 0, 0, 0, nullptr), MAPI_E_NOT_FOUND);
  Ref<IProviderAdmin> providers;
  EXPECT_EQ(admin->AdminProviders(&unknown, 0, providers.out()), MAPI_E_NOT_FOUND);
  // The service name is a valid one here, so the refusal comes from the flag alone.
  EXPECT_EQ(admin->CreateMsgService(const_cast<LPWSTR>(kServiceName), nullptr, 0, 0x4000), MAPI_E_UNKNOWN_FLAGS);
  vnhost::UnregisterMessageService(u"NOLIB");
  vnhost::UnregisterMessageService(u"NOENTRY");
}

}  // namespace
}  // namespace rttest
