// The "AltServerStore" setting reaches every server map store the provider creates.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/win32.h"
#include "state/alt_server_store.h"
#include "support/support_core.h"
#include "vnclient/server.h"

namespace {

// Records the location it is given; nothing else is called.
class RecordingMapStore : public IServerMapStore {
 public:
  // Interface queries fail and the counts are fixed, so no Release can delete the object and it
  // can live on the test's stack.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT SetAlternativeLocation(BSTR location) override {
    // A null BSTR stands for an empty string; building a std::u16string from a null pointer would
    // be undefined.
    locations.emplace_back(location ? location : u"");
    return E_FAIL;  // its answer is not used
  }
  HRESULT Load(LONG*) override { return E_NOTIMPL; }
  HRESULT Save(LONG*) override { return E_NOTIMPL; }
  HRESULT Protect(LONG*) override { return E_NOTIMPL; }
  HRESULT Unprotect() override { return E_NOTIMPL; }
  HRESULT GetCount(LONG*) override { return E_NOTIMPL; }
  HRESULT BeginEnum(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Next(VARIANT_BOOL*, IServerObject**) override { return E_NOTIMPL; }
  HRESULT OpenEntry(VARIANT, LONG, ULONG, IServerObject**) override { return E_NOTIMPL; }
  HRESULT RemoveEntry(VARIANT, LONG*) override { return E_NOTIMPL; }
  HRESULT AddEntry(IItemObj*, ULONG*) override { return E_NOTIMPL; }
  HRESULT Begin(LONG*) override { return E_NOTIMPL; }
  HRESULT Prepare(LONG*) override { return E_NOTIMPL; }
  HRESULT End() override { return E_NOTIMPL; }
  std::vector<std::u16string> locations;
};

// ASSERT_EQ returns from this helper only: if the key cannot be created the test is marked failed,
// but its caller carries on.
void SetAltServerStore(const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating zero, so an empty text is stored as 2 bytes.
  RegSetValueExW(key, u"AltServerStore", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

// Takes the setting through missing, empty and set with one recorder, whose list must stay empty
// until the last step.
TEST(AltServerStoreTest, TheSettingIsHandedToTheMapStoreOnlyWhenSet) {
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  GetSupportCore().ResetSettings();
  WCHAR buffer[kAltServerStoreChars];
  // Seeded with a character so the checks below show that a missing value still leaves an empty
  // string in the buffer.
  buffer[0] = u'x';
  EXPECT_EQ(ReadAltServerStore(buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  RecordingMapStore mapStore;
  EXPECT_EQ(ApplyAltServerStore(&mapStore), S_OK);
  EXPECT_TRUE(mapStore.locations.empty());

  // A value that exists but is empty counts as not set: the read answers 0 again and the map store
  // is not called.
  SetAltServerStore(u"");
  EXPECT_EQ(ReadAltServerStore(buffer), 0);
  EXPECT_EQ(ApplyAltServerStore(&mapStore), S_OK);
  EXPECT_TRUE(mapStore.locations.empty());

  SetAltServerStore(u"\\\\files\\maps");
  EXPECT_EQ(ReadAltServerStore(buffer), 1);
  EXPECT_EQ(std::u16string(buffer), u"\\\\files\\maps");
  // S_OK although the recorder answers E_FAIL, so a map store's refusal does not reach the caller.
  EXPECT_EQ(ApplyAltServerStore(&mapStore), S_OK);
  // ASSERT, because the next line indexes the list and must not run when it is empty.
  ASSERT_EQ(mapStore.locations.size(), 1u);
  EXPECT_EQ(mapStore.locations[0], u"\\\\files\\maps");
  vnhost::UseDataFolder(nullptr);
}

}  // namespace
