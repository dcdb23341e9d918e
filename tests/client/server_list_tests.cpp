// The user's server list in the registry: what mapping a server writes, what reading the list
// keeps and skips, and the server map store taking a server another program listed.
#include <string>
#include <vector>

#include "com_test_support.h"
#include "test_support.h"
#include "vnclient/registration.h"
#include "vnclient/server_list.h"

namespace vnclient::testing {
namespace {

// Checks the per-user server list from three sides: sim::MapServerForUser writes records and a
// count, sim::ListedServers reads them back, and the server map store adds them to the model's own
// server when it loads. All of them meet in the registry tree under sim::kServerListKey, so the
// fixture deletes that tree before and after each test. WriteRecord goes straight to the registry,
// to leave records that the mapping call would not write.
constexpr const char16_t* kClientKey = u"Software\\Halvik\\Vantorial Client";

DWORD ListCount() {
  DWORD value = 0xDEAD;
  DWORD bytes = sizeof value;
  // The flag accepts a DWORD only, so a count of another type ends up like a missing one: as
  // 0xDEAD, which cannot be taken for an empty list of 0.
  if (RegGetValueW(HKEY_CURRENT_USER, sim::kServerListKey, sim::kServerListCountValue, RRF_RT_REG_DWORD, nullptr,
                   &value, &bytes) != ERROR_SUCCESS) {
    return 0xDEAD;
  }
  return value;
}

// A record written by hand, as another program (or a damaged registry) may leave it.
void WriteRecord(const std::u16string& name, const std::u16string& serverName, const std::u16string* url) {
  HKEY record = nullptr;
  // Creates the keys above the record too, so this works even when no list exists yet.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(sim::kServerListKey) + u"\\" + name).c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &record, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: "Kept" takes (4 + 1) * 2 = 10.
  RegSetValueExW(record, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(serverName.c_str()),
                 static_cast<DWORD>((serverName.size() + 1) * 2));
  // A null url leaves the value out altogether, which is a different case from an empty string.
  if (url != nullptr)
    RegSetValueExW(record, u"URL", 0, REG_SZ, reinterpret_cast<const BYTE*>(url->c_str()),
                   static_cast<DWORD>((url->size() + 1) * 2));
  RegCloseKey(record);
}

class ServerList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes what an earlier run may have left behind, as the registry outlives the process.
    RegDeleteTreeW(HKEY_CURRENT_USER, sim::kServerListKey);
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    // Without extra servers, the store can enumerate only the model's own server and those in the
    // list.
    sim::SetExtraServers({});
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, sim::kServerListKey);
    sim::SetExtraServers(sim::DefaultExtraServers());
    CoUninitialize();
  }

  // The ids the server map store enumerates after a load.
  std::vector<ULONG> EnumeratedIds() {
    // Makes a new store on each call, so what carries over from one call to the next is the
    // registry and the sim configuration, not the store object.
    std::vector<ULONG> ids;
    Ref<IServerMapStore> store;
    EXPECT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(store.put())),
              S_OK);
    if (!store) return ids;
    LONG status = -1;
    EXPECT_EQ(store->Load(&status), S_OK);
    // BeginEnum sets this already, so an empty map never enters the loop.
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    EXPECT_EQ(store->BeginEnum(&atEnd), S_OK);
    while (!atEnd) {
      Ref<IServerObject> server;
      // Leaves the loop when Next fails or gives no server; atEnd might otherwise never become
      // true.
      if (store->Next(&atEnd, server.put()) != S_OK || !server) break;
      ULONG id = 0;
      server->GetId(&id);
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(ServerList, MappingListsTheServerAndCountsTheList) {
  EXPECT_EQ(ListCount(), 0xDEADu) << "no list before the first mapping";
  ASSERT_EQ(sim::MapServerForUser({9, "Ninth Server", "https://ninth.example/", 0x60000}), ERROR_SUCCESS);
  ASSERT_EQ(sim::MapServerForUser({7, "Seventh Server", "https://seventh.example/", 0x50000}), ERROR_SUCCESS);
  EXPECT_EQ(ListCount(), 2u);
  // The same id again replaces its record: the count stays.
  ASSERT_EQ(sim::MapServerForUser({9, "Ninth, renamed", "https://ninth.example/", 0x60000}), ERROR_SUCCESS);
  EXPECT_EQ(ListCount(), 2u);
  const std::vector<sim::MappedServer> listed = sim::ListedServers();
  ASSERT_EQ(listed.size(), 2u);
  // Id 7 was mapped after id 9 but is listed first: the list comes back in order of id, not of
  // mapping.
  EXPECT_EQ(listed[0].id, 7u);
  EXPECT_EQ(listed[0].name, "Seventh Server");
  EXPECT_EQ(listed[0].url, "https://seventh.example/");
  EXPECT_EQ(listed[0].version, 0x50000u);
  EXPECT_EQ(listed[1].id, 9u);
  EXPECT_EQ(listed[1].name, "Ninth, renamed");
  // Id 0 is refused, and the count below shows that nothing was written for it.
  EXPECT_EQ(sim::MapServerForUser({0, "No id", "https://none.example/", 0}), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ListCount(), 2u);
}

TEST_F(ServerList, RecordsThatCannotBeReadWholeAreSkipped) {
  const std::u16string url = u"https://ok.example/";
  // One character over the limit, while fullName is exactly at it; together they fix the limit
  // from both sides.
  const std::u16string longName(sim::kListedNameChars + 1, u'n');
  const std::u16string fullName(sim::kListedNameChars, u'f');
  const std::u16string longUrl(sim::kListedUrlChars + 1, u'u');
  struct Case {
    const char16_t* key;
    std::u16string name;
    const std::u16string* url;
  };
  // Only 12 and 15 are to be kept. The key name is the id, so it has to be a number from 1 up to
  // 4294967295; 4294967296 is 2^32, one more than 32 bits hold. An overlong name or URL drops the
  // whole record instead of being cut.
  const Case cases[] = {
      {u"12", u"Kept", &url},
      {u"x3", u"Not an id", &url},
      {u"0", u"Id zero", &url},
      {u"4294967296", u"Beyond 32 bits", &url},
      {u"13", longName, &url},
      {u"14", u"No URL", nullptr},
      {u"15", fullName, &url},
      {u"16", u"URL too long", &longUrl},
  };
  // No count is written along with these records, yet they are found: reading goes by the records
  // present, not by the count value.
  for (const Case& c : cases) WriteRecord(c.key, c.name, c.url);
  // Value names are found whatever their case, as the registry finds them.
  HKEY record = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(sim::kServerListKey) + u"\\17").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &record, nullptr),
            ERROR_SUCCESS);
  const std::u16string otherCase = u"Other case";
  const DWORD version = 0x40000;
  RegSetValueExW(record, u"NAME", 0, REG_SZ, reinterpret_cast<const BYTE*>(otherCase.c_str()),
                 static_cast<DWORD>((otherCase.size() + 1) * 2));
  RegSetValueExW(record, u"url", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                 static_cast<DWORD>((url.size() + 1) * 2));
  RegSetValueExW(record, u"version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof version);
  RegCloseKey(record);
  const std::vector<sim::MappedServer> listed = sim::ListedServers();
  // The records 12 and 15 from the cases, and 17 written above with its value names in another
  // case.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, 12u);
  EXPECT_EQ(listed[0].name, "Kept");
  EXPECT_EQ(listed[1].id, 15u);
  EXPECT_EQ(listed[1].name, std::string(sim::kListedNameChars, 'f'));
  EXPECT_EQ(listed[2].id, 17u);
  EXPECT_EQ(listed[2].name, "Other case");
  EXPECT_EQ(listed[2].url, "https://ok.example/");
  EXPECT_EQ(listed[2].version, 0x40000u);
}

TEST_F(ServerList, TheMapTakesServersAnotherProgramListedWhenItLoads) {
  // at(0) throws if nothing was enumerated, so the test ends here instead of going on with a wrong
  // id.
  const ULONG own = EnumeratedIds().at(0);
  EXPECT_EQ(EnumeratedIds(), std::vector<ULONG>{own});
  ASSERT_EQ(sim::MapServerForUser({8, "Eighth Server", "https://eighth.example/", 0x60000}), ERROR_SUCCESS);
  // The model's own id listed again is no second server.
  ASSERT_EQ(sim::MapServerForUser({own, "Again", "https://again.example/", 0x60000}), ERROR_SUCCESS);
  // The model's server comes first and the listed one after it. The record that repeats the
  // model's id adds nothing, although its name and URL differ.
  EXPECT_EQ(EnumeratedIds(), (std::vector<ULONG>{own, 8}));
  EXPECT_EQ(EnumeratedIds(), (std::vector<ULONG>{own, 8})) << "loaded again: no duplicate";
}

}  // namespace
}  // namespace vnclient::testing
