// A MAPI profile with one message service (the runtime tests' service, whose library is
// VNRTPROV.dll), its provider administration and a configuration support object of the
// runtime, the sample server mapped in the simulated client, and an empty "VNCMS" section
// of the client key: what the service configuration and the message-service entry work on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mapi/runtime/runtime_internal.h"
#include "platform/mapi.h"
#include "platform/win32.h"
#include "runtime_fixture.h"
#include "support/core_link.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "tests/common/scratch_folder.h"
#include "tests/storekit/table_test_rows.h"  // LongValue, BoolValue, TextValue
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace vntest {

// This key lies under kClientKeyRoot, so deleting the root's tree in SetUp and TearDown removes
// every section and value that tests leave here.
inline constexpr const WCHAR* kVncmsKeyPath = u"Software\\Halvik\\Vantorial Client\\VNCMS";
inline constexpr const WCHAR* kClientKeyRoot = u"Software\\Halvik\\Vantorial Client";

// Each test gets a fresh profile. SetUp first prepares the registry, COM and the simulated server,
// then lets the base class start the runtime, and last builds the service, provider administration
// and support object on the base's profile_. The section helpers go through providerAdmin_, so
// they work only after SetUp has succeeded.
class ServiceProfileTest : public rttest::RuntimeTest {
 protected:
  void SetUp() override {
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeyRoot);
    // SUCCEEDED also lets S_FALSE through, which means COM was already initialised on this thread;
    // that call too needs the CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    vnclient::sim::SetExtraServers(vnclient::sim::DefaultExtraServers());
    for (unsigned long id = 1; id <= 6; ++id) vnclient::sim::ResetServerSession(id);
    vnclient::sim::ResetServerMapRecords();

    rttest::RuntimeTest::SetUp();
    rttest::Ref<IMsgServiceAdmin> admin;
    ServiceAdmin(admin);
    ASSERT_EQ(admin->CreateMsgService(const_cast<LPWSTR>(rttest::kServiceName), nullptr, 0, 0), S_OK);
    const std::vector<MAPIUID> services = Services(admin.p);
    ASSERT_EQ(services.size(), 1u);
    serviceUid_ = services.front();
    ASSERT_EQ(admin->AdminProviders(&serviceUid_, 0, reinterpret_cast<LPPROVIDERADMIN*>(&providerAdmin_)), S_OK);
    IMAPITable* table = nullptr;
    ASSERT_EQ(providerAdmin_->GetProviderTable(0, &table), S_OK);
    // Restricting the table to this one column makes lpProps[0] below the provider's uid; with the
    // default columns, index 0 could be another property.
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    SRowSet* rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    table->Release();
    ASSERT_EQ(rows->cRows, 1u);
    // The uid must be taken into the member before FreeProws, because the row memory is gone
    // afterwards.
    providerUid_ = rttest::UidOf(rows->aRow[0].lpProps[0]);
    FreeProws(rows);
    vn::mapirt::SupportContext context;
    context.profile = profile_;
    context.serviceUid = serviceUid_;
    context.providerUid = providerUid_;
    ASSERT_EQ(vn::mapirt::CreateSupport(context, &support_), S_OK);
  }

  void TearDown() override {
    // These references were obtained after the base SetUp, so they are given back before the base
    // TearDown. The null checks matter because googletest runs TearDown even when an ASSERT has
    // ended SetUp early.
    if (support_) support_->Release();
    if (providerAdmin_) providerAdmin_->Release();
    rttest::RuntimeTest::TearDown();
    vnclient::sim::ResetServerMapRecords();
    for (unsigned long id = 1; id <= 6; ++id) vnclient::sim::ResetServerSession(id);
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeyRoot);
    if (stagedLocations_) GetSupportCore().ResetSettings();
    CoUninitialize();
  }

  // The client's Work, Cache and Logs locations in the scratch folder.
  void StageLocations() {
    // For "Work" this creates the host folder and writes a value named Work that holds the same
    // folder's path as scratch_ gives it. Copying char by char into UTF-16 is enough because the
    // names are ASCII.
    for (const char* name : {"Work", "Cache", "Logs"}) {
      std::filesystem::create_directories(scratch_.hostPath(name));
      VNClientRegistryKey key(u"Location\\x64");
      key.Create();
      const std::u16string wide(name, name + std::strlen(name));
      key.WriteString(wide.c_str(), scratch_(wide).c_str());
    }
    // Reset and Init come after the registry writes, so location values they read are those of the
    // scratch folder. The resource module is set again last, whatever Init left there.
    GetSupportCore().ResetSettings();
    GetSupportCore().Init(nullptr, "USERLIB", "VNCMS", __DATE__);
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    stagedLocations_ = true;
  }

  // A section of the profile: the provider's (the default), the service's or the instance's.
  IProfSect* OpenSection(const MAPIUID* uid = nullptr) {
    // Failure is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; callers must therefore check for null. They also own the returned reference and
    // release it.
    IProfSect* section = nullptr;
    EXPECT_EQ(providerAdmin_->OpenProfileSection(const_cast<LPMAPIUID>(uid ? uid : &providerUid_), nullptr,
                                                 MAPI_MODIFY, &section),
              S_OK);
    return section;
  }
  // The values are taken by copy because SetProps wants a non-const array. A failing ASSERT leaves
  // only this helper, and the calling test runs on.
  void SetSectionProps(std::vector<SPropValue> values, const MAPIUID* uid = nullptr) {
    IProfSect* section = OpenSection(uid);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), S_OK);
    section->SaveChanges(0);
    section->Release();
  }
  // One value of a section, null when absent (the caller frees it).
  SPropValue* SectionValue(ULONG tag, const MAPIUID* uid = nullptr) {
    IProfSect* section = OpenSection(uid);
    SPropValue* value = nullptr;
    // HrGetOneProp allocates the value on its own, so it outlives the section released below and
    // is freed with MAPIFreeBuffer.
    if (section && FAILED(HrGetOneProp(section, tag, &value))) value = nullptr;
    if (section) section->Release();
    return value;
  }
  // An absent value, an empty string and a tag of any non-string type all give an empty result.
  std::u16string SectionText(ULONG tag, const MAPIUID* uid = nullptr) {
    SPropValue* value = SectionValue(tag, uid);
    std::u16string text;
    if (value && PROP_TYPE(tag) == PT_UNICODE && value->Value.lpszW) text = value->Value.lpszW;
    // The cast to unsigned char keeps high bytes from being sign-extended: 0xE9 becomes U+00E9,
    // not U+FFE9.
    if (value && PROP_TYPE(tag) == PT_STRING8 && value->Value.lpszA)
      for (const char* c = value->Value.lpszA; *c; ++c) text.push_back(static_cast<unsigned char>(*c));
    MAPIFreeBuffer(value);
    return text;
  }

  static void SetSetting(const WCHAR* name, DWORD value, const WCHAR* section = u"VNCMS\\Settings") {
    VNClientRegistryKey key(section);
    ASSERT_EQ(key.SetDword(name, value), ERROR_SUCCESS);
  }
  static void SetSettingText(const WCHAR* name, const WCHAR* text) {
    VNClientRegistryKey key(u"VNCMS\\Settings");
    ASSERT_EQ(key.WriteString(name, text), ERROR_SUCCESS);
  }
  static DWORD Setting(const WCHAR* name, DWORD fallback, const WCHAR* section = u"VNCMS\\Settings") {
    VNClientRegistryKey key(section);
    return key.QueryDword(name, fallback);
  }
  // The e-mail identity the configuration check asks for.
  static void SetIdentity() {
    SetSettingText(u"EmailName", u"Ana Ruiz");
    SetSettingText(u"EmailAddress", u"ana@halvik.example");
    SetSettingText(u"EmailAddressType", u"SMTP");
  }

  // The property only borrows the text, which must outlive it, and the tag should be of type
  // PT_STRING8 because lpszA is the member filled.
  static SPropValue TextA(ULONG tag, const char* text) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(text);
    return v;
  }

  ScratchFolder scratch_{"vnservice"};
  // Set by StageLocations alone, so that TearDown resets the support core's settings only for
  // tests that changed them.
  bool stagedLocations_ = false;
  MAPIUID serviceUid_{};
  MAPIUID providerUid_{};
  IProviderAdmin* providerAdmin_ = nullptr;
  IMAPISupport* support_ = nullptr;
};

}  // namespace vntest
