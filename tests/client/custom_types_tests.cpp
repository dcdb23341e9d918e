// The server's custom classes registered under the client's settings key when the maps
// load, the codes items of custom classes answer before and after, and the identity of the
// objects mapped into the server map (shortcuts).
#include "com/client_runtime.h"
#include "com_test_support.h"
#include "platform/testing/clock.h"
#include "test_support.h"
#include "vnclient/item.h"
#include "vnclient/mapped_object.h"
#include "vnclient/registration.h"

namespace vnclient::testing {
namespace {

// Checks what loading the server maps leaves in the current user's registry, and what items and
// mapped objects answer as a result. The fixture removes the CustomTypes tree before and after
// each test and creates the map store without loading it, so a test can look at the state before
// registration. LoadMaps then loads the store and opens entry 1 as server_, through which CodesOf
// opens items by handle. The write tests compare keys' last-write times under a clock they move
// themselves.
constexpr const char16_t* kCustomTypes = u"Software\\Halvik\\Vantorial Client\\VNSUP\\CustomTypes";

class CustomTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before CoCreateInstance below; TearDown balances it with CoUninitialize.
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    // The key outlives the process, so a run that broke off could leave registrations behind. The
    // result is ignored because a missing tree is just as good.
    RegDeleteTreeW(HKEY_CURRENT_USER, kCustomTypes);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(store_.put())),
              S_OK);
  }
  void TearDown() override {
    // Both references are let go before CoUninitialize. As members they would otherwise be
    // released after TearDown, when COM is already closed.
    server_ = Ref<IServerObject>();
    store_ = Ref<IServerMapStore>();
    RegDeleteTreeW(HKEY_CURRENT_USER, kCustomTypes);
    CoUninitialize();
  }
  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void LoadMaps() {
    LONG status = -1;
    ASSERT_EQ(store_->Load(&status), S_OK);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(store_->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server_.put()), S_OK);
  }
  // Returns the class code first and the base class code second. Both start at 0, which is what a
  // getter that writes nothing would leave.
  std::pair<LONG, LONG> CodesOf(const char* handle) {
    Ref<IItemObj> item;
    EXPECT_EQ(server_->OpenItem(Bstr(handle), item.put()), S_OK);
    LONG code = 0, base = 0;
    item->GetClassCode(&code);
    item->GetBaseClassCode(&base);
    return {code, base};
  }

  Ref<IServerMapStore> store_;
  Ref<IServerObject> server_;
};

TEST_F(CustomTypes, LoadingTheMapsRegistersEveryCustomClass) {
  HKEY key = nullptr;
  // Proves the tree is absent at the start, so the values found below come from LoadMaps.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kCustomTypes, 0, KEY_READ, &key), ERROR_SUCCESS);
  LoadMaps();
  struct Case {
    const char16_t* escaped;
    const char16_t* name;
    DWORD number;
    const char16_t* base;
  };
  // "Contract" and "WeblogEntry", each UTF-16 unit as four hexadecimal digits.
  const Case cases[] = {
      {u"0043006F006E00740072006100630074", u"Contract", 2, u"Document"},
      {u"005700650062006C006F00670045006E007400720079", u"WeblogEntry", 1, u"Document"},
  };
  for (const Case& c : cases) {
    DWORD number = 0, size = sizeof number, type = 0;
    // RRF_RT_ANY accepts a value of whatever type, which leaves the check for REG_DWORD to the
    // next expectation.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, (std::u16string(kCustomTypes) + u"\\Maps").c_str(), c.escaped,
                           RRF_RT_ANY, &type, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, c.number);
    WCHAR base[40] = {};
    // The size is both input and output: the call above left it at 4, too small for "Document",
    // which takes 18 bytes with its terminating zero.
    size = sizeof base;
    // Registry paths split at backslashes only, so the server's address with its slashes is a
    // single key name.
    const std::u16string classKey =
        std::u16string(kCustomTypes) + u"\\Classes\\https://dms.halvik.example/\\" + c.name;
    // A null value name reads the key's default value, which holds the base class.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, classKey.c_str(), nullptr, RRF_RT_REG_SZ, &type, base, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(base), c.base);
  }
}

// A key that cannot be opened fails the test and gives a zero time.
FILETIME LastWriteOf(const std::u16string& path) {
  FILETIME written{};
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << com::Utf8(path.c_str());
  if (key == nullptr) return written;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &written),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return written;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

TEST_F(CustomTypes, LoadingAgainWritesOnlyWhatIsMissingOrChanged) {
  const std::u16string maps = std::u16string(kCustomTypes) + u"\\Maps";
  const std::u16string server = std::u16string(kCustomTypes) + u"\\Classes\\https://dms.halvik.example/";
  const std::u16string contract = server + u"\\Contract";
  const std::u16string weblog = server + u"\\WeblogEntry";
  const char16_t* contractName = u"0043006F006E00740072006100630074";
  // Frozen, so that a key written again would show a later time.
  struct FrozenClock {
    FrozenClock() { vnp::testing::SetSystemClock(FILETIME{0, 0x01DB0000}); }
    // Runs also when an ASSERT returns early, so the frozen clock does not reach later tests.
    ~FrozenClock() { vnp::testing::UseHostClock(); }
  } clock;
  LoadMaps();
  const std::u16string keys[] = {maps, server, contract, weblog};
  std::vector<FILETIME> before;
  for (const auto& path : keys) before.push_back(LastWriteOf(path));

  // With every registration in place a later load writes nothing: no key's last-write time moves.
  vnp::testing::AdvanceSystemClock(36'000'000'000ULL);  // an hour
  LoadMaps();
  // The clock has moved by an hour since the first load, so a key written again would differ;
  // without that step it would carry the same frozen time and pass unnoticed.
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_TRUE(SameTime(LastWriteOf(keys[i]), before[i])) << com::Utf8(keys[i].c_str());

  // A changed number and a removed class key (another program's doing) are written again,
  // and nothing else is.
  const DWORD wrong = 7;
  HKEY mapsKey = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, maps.c_str(), 0, KEY_SET_VALUE, &mapsKey), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(mapsKey, contractName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wrong), sizeof wrong),
            ERROR_SUCCESS);
  RegCloseKey(mapsKey);
  // RegDeleteKeyW removes only a key without subkeys, which a class key is.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, weblog.c_str()), ERROR_SUCCESS);
  // Taken before the clock moves again. Contract is the key left untouched, while the Maps key and
  // the WeblogEntry key have to be written.
  const FILETIME contractWritten = LastWriteOf(contract);
  vnp::testing::AdvanceSystemClock(36'000'000'000ULL);
  LoadMaps();
  DWORD number = 0, size = sizeof number, type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, maps.c_str(), contractName, RRF_RT_REG_DWORD, &type, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 2u);
  WCHAR base[40] = {};
  size = sizeof base;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, weblog.c_str(), nullptr, RRF_RT_REG_SZ, &type, base, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(base), u"Document");
  EXPECT_TRUE(SameTime(LastWriteOf(contract), contractWritten));
}

TEST_F(CustomTypes, ItemsOfCustomClassesAnswerTheirCodeOnceRegistered) {
  // Before the maps load, an item of a custom class is of no known class.
  ASSERT_EQ(store_->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server_.put()), S_OK);
  EXPECT_EQ(CodesOf("Contract-117"), std::make_pair(LONG{16}, LONG{34}));
  server_ = Ref<IServerObject>();
  LoadMaps();
  // The codes fit 32 plus the number stored under Maps: Contract has 2 and answers 34, WeblogEntry
  // has 1 and answers 33. Both give 3 as their base, the code of Document. The 34 in the pair
  // before loading stood in the base position, not in that of the class.
  EXPECT_EQ(CodesOf("Contract-117"), std::make_pair(LONG{34}, LONG{3}));
  EXPECT_EQ(CodesOf("WeblogEntry-130"), std::make_pair(LONG{33}, LONG{3}));
  EXPECT_EQ(CodesOf("Document-100"), std::make_pair(LONG{3}, LONG{3}));
  // A new configuration forgets the registration.
  std::string error;
  // server_ stays the same object across this call, so the changed answer comes from the new
  // configuration and not from reopening the server.
  ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
  EXPECT_EQ(CodesOf("Contract-117"), std::make_pair(LONG{16}, LONG{34}));
}

TEST_F(CustomTypes, MappedObjectsAnswerTheirIdentity) {
  LoadMaps();
  Ref<IServerMapStore> objectMap;
  // The object map is a map store of its own and is loaded separately from store_.
  ASSERT_EQ(server_->GetObjectMap(objectMap.put()), S_OK);
  LONG status = -1;
  objectMap->Load(&status);
  // The number serves twice: as the key passed to OpenEntry and as the answer expected from
  // GetMapNumber. Entry 2, for example, must answer code 20, id 12 and the title "Finance".
  struct Case {
    LONG number;
    LONG code;
    ULONG id;
    const char* title;
  };
  for (const Case& c : {Case{1, 2, 15, "Project Aurora"}, Case{2, 20, 12, "Finance"}}) {
    Ref<IServerObject> entry;
    ASSERT_EQ(objectMap->OpenEntry(Long(c.number), kEntryKindServer, kOpenEntryDefault, entry.put()), S_OK);
    Ref<IMappedObject> mapped;
    ASSERT_EQ(entry->QueryInterface(IID_IMappedObject, reinterpret_cast<void**>(mapped.put())), S_OK);
    ULONG number = 0, id = 0;
    LONG code = 0;
    BSTR title = nullptr;
    EXPECT_EQ(mapped->GetMapNumber(&number), S_OK);
    EXPECT_EQ(mapped->GetClassCode(&code), S_OK);
    EXPECT_EQ(mapped->GetObjectId(&id), S_OK);
    EXPECT_EQ(mapped->GetTitle(&title), S_OK);
    EXPECT_EQ(number, static_cast<ULONG>(c.number));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(Take(title), c.title);
    // It is also its shortcut's item.
    Ref<IItemObj> item;
    // Asked of the same entry as IMappedObject, so the two interfaces have to agree on the object
    // id.
    ASSERT_EQ(entry->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(item.put())), S_OK);
    ULONG itemId = 0;
    EXPECT_EQ(item->GetObjectId(&itemId), S_OK);
    EXPECT_EQ(itemId, c.id);
  }
  // The server itself shows no mapped object and is no item.
  Ref<IMappedObject> server;
  // The query succeeds on the server too, and only the getter's E_FAIL tells that nothing is
  // mapped. IItemObj, by contrast, is refused at the query itself.
  ASSERT_EQ(server_->QueryInterface(IID_IMappedObject, reinterpret_cast<void**>(server.put())), S_OK);
  LONG code = 0;
  EXPECT_EQ(server->GetClassCode(&code), E_FAIL);
  Ref<IItemObj> serverItem;
  EXPECT_EQ(server_->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(serverItem.put())), E_NOINTERFACE);
}

}  // namespace
}  // namespace vnclient::testing
