// The service configuration over a real profile of the MAPI runtime: read wide or narrow,
// completed with defaults, given the add-in's properties, checked, filled with an opened
// store's identity and written back; its display names; the profile key; the settings.
#include <cstring>
#include <memory>
#include <string>

#include "state/global_options.h"
#include "state/profile_key.h"
#include "store/service_config.h"
#include "state/service_settings.h"
#include "store/session_profile.h"
#include "server/store_descriptor.h"
#include "tests/provider/service_profile_fixture.h"
#include "tests/server/fake_descriptor_store.h"

namespace vntest {
namespace {

// Follows a configuration over a profile section: Read opens the section and hands out a new
// ServiceConfig, ApplyConfigProps merges the given properties, FillServiceProps adds the identity
// of an opened store, and WriteServiceSection stores the result. Changes reach the profile with
// that last step, so a test that reads twice without it gets two independent objects. The fake
// store behind InitStore supplies the uid that must come back after rereading. The last tests
// cover related state outside the object: the check-in bit, the profile key and the settings.
class ServiceConfigTest : public ServiceProfileTest {
 protected:
  void TearDown() override {
    // The switch belongs to the process, not to the fixture, so it is turned off after each test;
    // left on, it would change the string width that later tests read.
    vnp::testing::SetProfileSectionsKeepStoredStringWidth(false);
    ServiceProfileTest::TearDown();
  }

  // The configuration of the provider section as the message-service entry reads it.
  std::unique_ptr<ServiceConfig> Read(ULONG flags = MAPI_UNICODE) {
    SessionProfile profile(nullptr, support_);
    EXPECT_EQ(profile.OpenProviderSectionOfStore(providerAdmin_), S_OK);
    // ReadConfig hands over a bare pointer that the caller owns. A failure is recorded without
    // ending the test, so the result may then be null.
    ServiceConfig* config = nullptr;
    const HRESULT hr = profile.ReadConfig(&config, flags);
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    return std::unique_ptr<ServiceConfig>(config);
  }

  // A store descriptor as the store's logon makes it.
  void InitStore(VNObjectDescriptorMsgStore& descriptor) {
    StoreDescriptorSetup setup;
    setup.configuredUid = fakeStore_.uid;
    setup.providerDllName = "VNCMS32.dll";
    setup.displayName = u"Vantorial";
    ASSERT_EQ(descriptor.Init(&fakeStore_, setup), S_OK);
  }

  // Handed to descriptors by address, so it lives in the fixture and outlasts those local to a
  // test.
  FakeDescriptorStore fakeStore_;
};

TEST_F(ServiceConfigTest, TheAddInsPropertiesCompletedWithDefaultsAndWrittenBack) {
  auto config = Read();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->IsWide());
  EXPECT_EQ(config->GetServerId(), 0u);  // nothing configured yet
  EXPECT_EQ(std::u16string(config->GetServerName()), u"");
  EXPECT_EQ(config->GetStoreUid(), nullptr);
  config->ResetForCreate();
  // The order given does not decide the place: these three land at 9, 12 and 11. The false passed
  // below means the configuration is being created, which leaves the server id free to set. The id
  // 0x1F is 31 and shows up in the display name as hexadecimal.
  const SPropValue given[] = {BoolValue(kPropServiceFlag660A, true), TextValue(kPropServerName, u"Halvik Research"),
                              LongValue(kPropServerId, 0x1F)};
  ASSERT_EQ(config->ApplyConfigProps(3, given, false), S_OK);

  const SPropValue* props = config->GetProps();
  ASSERT_EQ(config->GetPropCount(), static_cast<ULONG>(kConfigPropCount));
  // Each provider property at its place: given, reset for creation, or a default.
  EXPECT_EQ(props[9].ulPropTag, kPropServiceFlag660A);
  EXPECT_EQ(props[9].Value.b, 1);
  EXPECT_EQ(props[10].ulPropTag, kPropCheckinOption);
  EXPECT_EQ(props[10].Value.b, 0);
  EXPECT_EQ(props[11].Value.l, 0x1F);
  EXPECT_EQ(std::u16string(props[12].Value.lpszW), u"Halvik Research");
  EXPECT_EQ(props[13].ulPropTag, kPropServiceFlag660E);
  for (ULONG index : {6u, 7u, 8u, 14u, 15u}) {
    EXPECT_EQ(PROP_TYPE(props[index].ulPropTag), static_cast<ULONG>(PT_UNICODE)) << index;
    EXPECT_EQ(std::u16string(props[index].Value.lpszW), u"") << index;
  }
  // MAPI's own properties not held yet stay missing.
  EXPECT_EQ(PROP_TYPE(props[kConfigEntryId].ulPropTag), static_cast<ULONG>(PT_ERROR));

  VNObjectDescriptorMsgStore store;
  InitStore(store);
  ASSERT_EQ(config->FillServiceProps(store), S_OK);
  SessionProfile profile(nullptr, support_);
  ASSERT_EQ(profile.OpenProviderSectionOfStore(providerAdmin_), S_OK);
  ASSERT_EQ(profile.WriteServiceSection(providerAdmin_, config.get()), S_OK);

  // The provider section holds the configuration, the service section the short name and
  // the store's identifier; read again, the configuration knows its store.
  EXPECT_EQ(SectionText(PR_SERVICE_NAME_W), u"VNCMS");
  EXPECT_EQ(SectionText(PR_PROVIDER_DISPLAY_W), u"Vantorial Message Store - Halvik Research [ID 1F]");
  EXPECT_EQ(SectionText(PR_DISPLAY_NAME_W, &serviceUid_), u"Vantorial - Halvik Research");
  SPropValue* storeEntryId = SectionValue(PR_STORE_ENTRYID, &serviceUid_);
  SPropValue* entryId = SectionValue(PR_ENTRYID);
  ASSERT_TRUE(storeEntryId && entryId);
  EXPECT_EQ(storeEntryId->Value.bin.cb, entryId->Value.bin.cb);
  EXPECT_EQ(std::memcmp(storeEntryId->Value.bin.lpb, entryId->Value.bin.lpb, entryId->Value.bin.cb), 0);
  MAPIFreeBuffer(storeEntryId);
  MAPIFreeBuffer(entryId);
  // A fresh object built from the section proves that the values were stored, not merely kept in
  // memory; before the store was filled in, GetStoreUid gave null.
  auto again = Read();
  ASSERT_TRUE(again && again->GetStoreUid());
  EXPECT_EQ(std::memcmp(again->GetStoreUid(), fakeStore_.uid, 16), 0);
  EXPECT_EQ(again->GetServerId(), 0x1Fu);
  SPropValue* mdb = SectionValue(PR_MDB_PROVIDER);
  ASSERT_TRUE(mdb);
  EXPECT_EQ(std::memcmp(mdb->Value.bin.lpb, kMdbProviderUid, 16), 0);
  MAPIFreeBuffer(mdb);
}

TEST_F(ServiceConfigTest, ASectionOfNarrowStringsIsReadAndWrittenNarrow) {
  // The strings are stored narrow, while Read still asks with MAPI_UNICODE. The switch below makes
  // the section answer in the stored width, and the configuration has to follow what it received,
  // not what it asked for.
  SetSectionProps({TextA(PR_SERVICE_NAME_A, "VNCMS"), TextA(CHANGE_PROP_TYPE(kPropServerName, PT_STRING8), "Archivo"),
                   LongValue(kPropServerId, 2)});
  vnp::testing::SetProfileSectionsKeepStoredStringWidth(true);
  auto config = Read();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->IsWide());
  EXPECT_EQ(std::u16string(config->GetServerName()), u"Archivo");
  EXPECT_EQ(std::u16string(config->GetShortDisplayName()), u"Vantorial - Archivo");

  VNObjectDescriptorMsgStore store;
  InitStore(store);
  ASSERT_EQ(config->FillServiceProps(store), S_OK);
  // The name accessors answer UTF-16 even here, but the property array keeps narrow tags, so that
  // what is written has the section's width.
  const SPropValue* props = config->GetProps();
  EXPECT_EQ(props[kConfigServiceName].ulPropTag, PR_SERVICE_NAME_A);
  EXPECT_EQ(props[kConfigProviderDisplay].ulPropTag, PR_PROVIDER_DISPLAY_A);
  EXPECT_STREQ(props[kConfigDisplayName].Value.lpszA, "Vantorial - Archivo");
  SessionProfile profile(nullptr, support_);
  ASSERT_EQ(profile.OpenProviderSectionOfStore(providerAdmin_), S_OK);
  ASSERT_EQ(profile.WriteServiceSection(providerAdmin_, config.get()), S_OK);
  SPropValue* name = SectionValue(PR_DISPLAY_NAME_A, &serviceUid_);
  ASSERT_TRUE(name);
  EXPECT_STREQ(name->Value.lpszA, "Vantorial - Archivo");
  MAPIFreeBuffer(name);
}

TEST_F(ServiceConfigTest, DisplayNamesNeedBothServerIdAndName) {
  struct Case {
    LONG id;
    const WCHAR* name;
    std::u16string display;
    std::u16string shortName;
  };
  // Id 0 counts as no server, like the empty name; either one alone brings back the plain names.
  // Only the long name shows the id, 0x1F as 1F.
  const Case cases[] = {
      {0x1F, u"Halvik Research", u"Vantorial Message Store - Halvik Research [ID 1F]", u"Vantorial - Halvik Research"},
      {0, u"Halvik Research", u"Vantorial Message Store", u"Vantorial"},
      {0x1F, u"", u"Vantorial Message Store", u"Vantorial"},
  };
  for (const Case& c : cases) {
    auto config = Read();
    const SPropValue given[] = {LongValue(kPropServerId, c.id), TextValue(kPropServerName, c.name)};
    ASSERT_EQ(config->ApplyConfigProps(2, given, false), S_OK);
    EXPECT_EQ(std::u16string(config->GetDisplayName()), c.display);
    EXPECT_EQ(std::u16string(config->GetShortDisplayName()), c.shortName);
  }
}

TEST_F(ServiceConfigTest, CheckNeedsTheIdentityAServerNameAndAMappedServer) {
  auto config = Read();
  // Id 2 is a mapped server, so the checks down to the empty server name turn on the identity
  // alone.
  const SPropValue named[] = {LongValue(kPropServerId, 2), TextValue(kPropServerName, u"Archive Server")};
  ASSERT_EQ(config->ApplyConfigProps(2, named, false), S_OK);

  // Values that cannot be read count as the unknown identity, which is given.
  EXPECT_EQ(std::u16string(config->EmailName()), u"(UNKNOWN)");
  EXPECT_EQ(config->CheckConfig(), S_OK);
  EXPECT_EQ(config->NeedsConfiguration(), 0);
  SetIdentity();
  EXPECT_EQ(std::u16string(config->EmailName()), u"Ana Ruiz");
  EXPECT_EQ(config->CheckConfig(), S_OK);
  // An empty name is missing: the check says so, yet the service needs no configuration.
  SetSettingText(u"EmailName", u"");
  EXPECT_EQ(config->CheckConfig(), kConfigIdentityMissing);
  EXPECT_EQ(config->NeedsConfiguration(), 0);
  SetIdentity();

  const SPropValue unnamed[] = {TextValue(kPropServerName, u"")};
  ASSERT_EQ(config->ApplyConfigProps(1, unnamed, false), S_OK);
  EXPECT_EQ(config->CheckConfig(), MAPI_E_UNCONFIGURED);
  EXPECT_NE(std::u16string(config->GetCheckReason()).find(u"You must specify a server."), std::u16string::npos);
  EXPECT_EQ(config->NeedsConfiguration(), 1);

  // Id and name are both present here, so what fails is the mapping of server 77. The reason joins
  // a general paragraph with the particular cause.
  const SPropValue unmapped[] = {LongValue(kPropServerId, 77), TextValue(kPropServerName, u"Gone")};
  ASSERT_EQ(config->ApplyConfigProps(2, unmapped, false), S_OK);
  EXPECT_EQ(config->CheckConfig(), MAPI_E_UNCONFIGURED);
  EXPECT_EQ(std::u16string(config->GetCheckReason()),
            u"This information service has not been configured.\r\n\r\nThe server you have specified is not mapped "
            u"correctly or is no longer mapped.");
}

TEST_F(ServiceConfigTest, AConfiguredServerIdCannotChange) {
  SetSectionProps({LongValue(kPropServerId, 5), TextValue(kPropServerName, u"Regional Server")});
  auto config = Read();
  // Passing true means that an existing configuration is changed: repeating id 5 is allowed and
  // the new name is taken, a different id is refused.
  const SPropValue same[] = {LongValue(kPropServerId, 5), TextValue(kPropServerName, u"Renamed")};
  EXPECT_EQ(config->ApplyConfigProps(2, same, true), S_OK);
  const SPropValue other[] = {LongValue(kPropServerId, 6)};
  EXPECT_EQ(config->ApplyConfigProps(1, other, true), E_ACCESSDENIED);
  // While creating, the id may be given anew.
  auto fresh = Read();
  EXPECT_EQ(fresh->ApplyConfigProps(1, other, false), S_OK);
  // Server 5 no longer mapped: the stored configuration itself is broken.
  auto servers = vnclient::sim::DefaultExtraServers();
  servers.erase(servers.begin() + 3);  // id 5
  // The same call that gave E_ACCESSDENIED now reports corrupt data, so the mapping of the stored
  // id 5 is judged before the new id 6. The id and the earlier renaming stay as they were.
  vnclient::sim::SetExtraServers(servers);
  EXPECT_EQ(config->ApplyConfigProps(1, other, true), MAPI_E_CORRUPT_DATA);
  EXPECT_EQ(config->GetServerId(), 5u);
  EXPECT_EQ(std::u16string(config->GetServerName()), u"Renamed");
}

TEST_F(ServiceConfigTest, AnUnknownPropertyChangesNothing) {
  auto config = Read();
  const SPropValue first[] = {LongValue(kPropServerId, 3), TextValue(kPropServerName, u"Legacy Server")};
  ASSERT_EQ(config->ApplyConfigProps(2, first, false), S_OK);
  // The valid id 4 stands before the property that is refused, so the whole array must be checked
  // before anything is applied; otherwise the id would be 4 at the end. In the second array the
  // property is a known one, but its type is wrong.
  const SPropValue mixed[] = {LongValue(kPropServerId, 4), TextValue(PR_DISPLAY_NAME_W, u"Mine")};
  EXPECT_EQ(config->ApplyConfigProps(2, mixed, false), E_INVALIDARG);
  const SPropValue wrongType[] = {LongValue(CHANGE_PROP_TYPE(kPropServiceFlag660A, PT_LONG), 1)};
  EXPECT_EQ(config->ApplyConfigProps(1, wrongType, false), E_INVALIDARG);
  EXPECT_EQ(config->GetServerId(), 3u);
  EXPECT_EQ(std::u16string(config->GetServerName()), u"Legacy Server");
}

TEST_F(ServiceConfigTest, TheCheckinOptionFollowsTheConfiguration) {
  // The control bits live in GlobalOptions and outlast the test, hence this call at both ends.
  ReplaceCheckinControl(0, 0);
  auto config = Read();
  const SPropValue on[] = {BoolValue(kPropCheckinOption, true)};
  ASSERT_EQ(config->ApplyConfigProps(1, on, false), S_OK);
  config->UpdateCheckinControlBit();
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & kCheckinOptionBit, kCheckinOptionBit);
  // A configuration without the property defaults it to off.
  auto plain = Read();
  // The configuration with the option on was never written, so this one comes from a section
  // without it. ApplyDefaults clears the global bit itself; no UpdateCheckinControlBit is needed.
  plain->ApplyDefaults();
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & kCheckinOptionBit, 0u);
  ReplaceCheckinControl(0, 0);
}

TEST_F(ServiceConfigTest, ProfileKeyIsAChecksumOfTheProfileSearchKey) {
  // Byte i has i added and is summed into byte i mod 4 of the result, lowest first: 61+0, 62+1 and
  // 63+2 in hexadecimal give 61, 63 and 65, read as 0x656361.
  EXPECT_EQ(ProfileChecksum(reinterpret_cast<const BYTE*>("abc"), 3), 0x656361u);
  SPropValue searchKey{};
  searchKey.ulPropTag = PR_SEARCH_KEY;
  searchKey.Value.bin.cb = 3;
  searchKey.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>("abc"));
  SetSectionProps({searchKey}, &MUID_PROFILE_INSTANCE);
  char key[kProfileKeyChars];
  ASSERT_EQ(MakeProfileKeyFromProviderAdmin(providerAdmin_, key), S_OK);
  // The checksum follows the prefix in hexadecimal without leading zeros, and both ways to the
  // profile have to agree on the key.
  EXPECT_STREQ(key, "MAPIProfile_656361");
  ASSERT_EQ(MakeProfileKeyFromSupport(support_, key), S_OK);
  EXPECT_STREQ(key, "MAPIProfile_656361");
  // Sums wrap at 8 bits and positions count from 0: five bytes of 0xFF give FF+0+FF+4, 1, 2, 3.
  EXPECT_EQ(ProfileChecksum(reinterpret_cast<const BYTE*>("\xFF\xFF\xFF\xFF\xFF"), 5), 0x02010002u);

  IProfSect* instance = OpenSection(&MUID_PROFILE_INSTANCE);
  SizedSPropTagArray(1, tags) = {1, {PR_SEARCH_KEY}};
  instance->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
  instance->Release();
  // Without a search key the call still succeeds and leaves the bare prefix, so success alone does
  // not mean that the key tells profiles apart.
  EXPECT_TRUE(SUCCEEDED(MakeProfileKeyFromProviderAdmin(providerAdmin_, key)));
  EXPECT_STREQ(key, "MAPIProfile_");
}

TEST_F(ServiceConfigTest, SettingsReadTheirDefaultsAndOnlyBitZeroOfDontConfirmMove) {
  EXPECT_EQ(GetSettingConfirmMove(), 1u);
  EXPECT_EQ(GetSettingCanAskMoveToWasteBasket(), 1u);
  EXPECT_EQ(GetSettingCanAskLock(), 0u);
  EXPECT_EQ(GetSettingCanCopyDeep(), 0u);
  EXPECT_EQ(GetSettingCanQueryVersionComment(), 1u);
  EXPECT_EQ(GetSettingRedirectInboundMail(), 1u);
  EXPECT_EQ(GetSettingCanCleanUp(), 1u);
  // The setting is negated and its lowest bit alone counts: 2 is binary 10, so moves are still
  // confirmed; 3 is binary 11, so they are not.
  SetSetting(u"DontConfirmMove", 2);
  EXPECT_EQ(GetSettingConfirmMove(), 1u);
  SetSetting(u"DontConfirmMove", 3);
  EXPECT_EQ(GetSettingConfirmMove(), 0u);
  SetSetting(u"CanCleanUp", 0);
  EXPECT_EQ(GetSettingCanCleanUp(), 0u);
}

}  // namespace
}  // namespace vntest
