// Volatile keys: seen by every process on the data folder, never written to the durable
// database, gone once the machine has restarted, and only volatile keys below them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/registry_peer_run.h"

namespace {

using vntest::RunPeer;
using vntest::ScratchFolder;

constexpr char kVolatileFile[] = "registry-volatile.db";

class VolatileKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS); }
  void TearDown() override { vnhost::UseDataFolder(nullptr); }

  // The status of creating a key, which is closed again.
  static LSTATUS CreateKey(HKEY root, const std::u16string& path, DWORD options, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, disposition);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
  }
  static HKEY Open(HKEY root, const std::u16string& path, DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  static LSTATUS SetText(HKEY key, const char16_t* name, std::u16string_view text) {
    std::u16string stored(text);
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                          static_cast<DWORD>((stored.size() + 1) * sizeof(WCHAR)));
  }
  static std::u16string Text(HKEY key, const char16_t* subKey, const char16_t* name) {
    WCHAR buffer[256];
    DWORD size = sizeof buffer;
    LSTATUS status = RegGetValueW(key, subKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<error " + vnp::Utf8ToUtf16(std::to_string(status)) + u">";
  }
  // The names of a key's sub-keys, in enumeration order.
  static std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
      WCHAR name[256];
      DWORD length = 256;
      LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
        EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, length);
    }
    return names;
  }
  // A durable key <parent>\Kept and a volatile one <parent>\Live, each with a value "State".
  static void MakeKeptAndLiveKeys(const std::u16string& parent) {
    HKEY kept = Open(HKEY_CURRENT_USER, parent + u"\\Kept");
    ASSERT_EQ(SetText(kept, u"State", u"kept"), ERROR_SUCCESS);
    RegCloseKey(kept);
    HKEY live = Open(HKEY_CURRENT_USER, parent + u"\\Live", REG_OPTION_VOLATILE);
    ASSERT_EQ(SetText(live, u"State", u"mine"), ERROR_SUCCESS);
    RegCloseKey(live);
  }
  // A count from the volatile database file, read beside the registry.
  static int64_t CountInVolatileFile(const std::string& data, const char* sql) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2((data + "/" + kVolatileFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }
};

// What a restart of the machine, or a durable registry started anew, leaves of volatile keys.
TEST_F(VolatileKeys, AreSharedBetweenProcessesAndGoneAfterARestart) {
  enum class Restart { None, BootIdChanged, DurableDatabaseStartedAnew };
  const struct {
    const char* label;
    Restart restart;
    bool volatileKept;
    bool durableKept;
  } cases[] = {
      {"reopened on the same start of the machine", Restart::None, true, true},
      {"the machine restarted", Restart::BootIdChanged, false, true},
      {"the durable registry was started anew", Restart::DurableDatabaseStartedAnew, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder folder;
    const std::string data = folder.hostPath("data");
    ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
    MakeKeptAndLiveKeys(u"Software\\Session");

    // Another process reads this one's volatile key and writes one of its own.
    std::string printed;
    ASSERT_EQ(RunPeer({data, "read", "Software\\Session\\Live", "State"}, &printed), 0);
    EXPECT_EQ(printed, "mine");
    ASSERT_EQ(RunPeer({data, "volatile", "Software\\Session\\Theirs", "State", "theirs"}, &printed), 0);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Session\\Theirs", u"State"), u"theirs");

    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    if (c.restart == Restart::BootIdChanged) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((data + "/" + kVolatileFile).c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "UPDATE boot SET id = 'an earlier start'", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else if (c.restart == Restart::DurableDatabaseStartedAnew) {
      for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
        std::filesystem::remove(data + "/" + name);
      }
    }
    ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
    const std::u16string gone = u"<error 2>";
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Session\\Live", u"State"), c.volatileKept ? u"mine" : gone);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Session\\Theirs", u"State"), c.volatileKept ? u"theirs" : gone);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Session\\Kept", u"State"), c.durableKept ? u"kept" : gone);
    if (!c.volatileKept) {
      EXPECT_EQ(CountInVolatileFile(data, "SELECT count(*) FROM keys"), 0);
      EXPECT_EQ(CountInVolatileFile(data, "SELECT count(*) FROM vals"), 0);
    }
    // A volatile key made after the restart is a new one, under its own name.
    DWORD disposition = 0;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, u"Software\\Session\\Live", REG_OPTION_VOLATILE, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, c.volatileKept ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY);
  }
}

TEST_F(VolatileKeys, KeysBelowAVolatileKeyMustBeVolatile) {
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, u"Software\\Durable", REG_OPTION_NON_VOLATILE), ERROR_SUCCESS);
  ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, u"Software\\Durable\\Live\\Inner", REG_OPTION_VOLATILE), ERROR_SUCCESS);
  const struct {
    const char16_t* path;
    DWORD options;
    LSTATUS status;
    DWORD disposition;
  } cases[] = {
      {u"Software\\Durable\\Live\\Child", REG_OPTION_NON_VOLATILE, ERROR_CHILD_MUST_BE_VOLATILE, 0},
      {u"Software\\Durable\\Live\\Inner\\A\\B", REG_OPTION_NON_VOLATILE, ERROR_CHILD_MUST_BE_VOLATILE, 0},
      {u"Software\\Durable\\Live\\Child", REG_OPTION_VOLATILE, ERROR_SUCCESS, REG_CREATED_NEW_KEY},
      // Options name how new keys are kept: opening a key that is there takes it as it is.
      {u"Software\\Durable\\live\\INNER", REG_OPTION_NON_VOLATILE, ERROR_SUCCESS, REG_OPENED_EXISTING_KEY},
      {u"Software\\Durable", REG_OPTION_VOLATILE, ERROR_SUCCESS, REG_OPENED_EXISTING_KEY},
      {u"Software\\Durable\\Sibling", REG_OPTION_NON_VOLATILE, ERROR_SUCCESS, REG_CREATED_NEW_KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(c.path) + " options " + std::to_string(c.options));
    DWORD disposition = 0;
    EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, c.path, c.options, &disposition), c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(disposition, c.disposition);
    }
  }
  // The refused keys were not made, not even in part.
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Durable\\Live\\Inner\\A", 0, KEY_READ, &opened),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(VolatileKeys, EnumerationAndDeletionSpanVolatileAndDurableKeys) {
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  HKEY root = Open(HKEY_CURRENT_USER, u"Software\\Mixed");
  for (const char16_t* name : {u"b", u"D\\Deep"}) ASSERT_EQ(CreateKey(root, name, REG_OPTION_NON_VOLATILE), ERROR_SUCCESS);
  for (const char16_t* name : {u"A", u"c", u"D\\Live\\Deeper", u"b\\Live"}) {
    ASSERT_EQ(CreateKey(root, name, REG_OPTION_VOLATILE), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubKeys(root), (std::vector<std::u16string>{u"A", u"b", u"c", u"D"}));
  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  // A volatile name is taken for durable keys too, in any case.
  DWORD disposition = 0;
  ASSERT_EQ(CreateKey(root, u"C", REG_OPTION_NON_VOLATILE, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  // Values of a volatile key: set, overwritten, listed in the order they came, deleted.
  HKEY a = Open(root, u"A");
  ASSERT_EQ(SetText(a, u"First", u"1"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(a, u"Second", u"2"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(a, u"FIRST", u"one"), ERROR_SUCCESS);
  WCHAR name[32];
  DWORD length = 32;
  ASSERT_EQ(RegEnumValueW(a, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"First");
  EXPECT_EQ(Text(a, nullptr, u"first"), u"one");
  EXPECT_EQ(RegDeleteValueW(a, u"Second"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(a, u"Second"), ERROR_FILE_NOT_FOUND);

  // A durable key with a volatile child has sub-keys; its tree goes with the volatile keys in it.
  EXPECT_EQ(RegDeleteKeyW(root, u"b"), ERROR_ACCESS_DENIED);
  HKEY deeper = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root, u"D\\Live\\Deeper", 0, KEY_READ, &deeper), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(root, u"D"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(deeper, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(deeper);
  EXPECT_EQ(SubKeys(root), (std::vector<std::u16string>{u"A", u"b", u"c"}));
  EXPECT_EQ(CountInVolatileFile(data, "SELECT count(*) FROM keys"), 3);  // A, c and b\Live
  EXPECT_EQ(RegDeleteKeyW(root, u"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(a, u"First", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(a);
  EXPECT_EQ(RegDeleteTreeW(root, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(root), std::vector<std::u16string>{});
  EXPECT_EQ(CountInVolatileFile(data, "SELECT count(*) FROM keys"), 0);
  EXPECT_EQ(CountInVolatileFile(data, "SELECT count(*) FROM vals"), 0);
  RegCloseKey(root);
}

// A walk through a key's sub-keys that begins again sees the volatile keys another process
// made or deleted since, as it sees durable ones.
TEST_F(VolatileKeys, ANewWalkSeesAnotherProcesssVolatileKeys) {
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  HKEY parent = Open(HKEY_CURRENT_USER, u"Software\\Walked");
  ASSERT_EQ(CreateKey(parent, u"Durable", REG_OPTION_NON_VOLATILE), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(parent), std::vector<std::u16string>{u"Durable"});
  std::string printed;
  ASSERT_EQ(RunPeer({data, "volatile", "Software\\Walked\\Theirs", "State", "theirs"}, &printed), 0);
  EXPECT_EQ(SubKeys(parent), (std::vector<std::u16string>{u"Durable", u"Theirs"}));
  RegCloseKey(parent);
}

// Volatile keys below durable ones change nothing in the durable database: its log stays as
// it was.
TEST_F(VolatileKeys, NeverWriteTheDurableDatabase) {
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  const std::filesystem::path log = std::filesystem::path(data) / "registry.db-wal";
  const auto logSize = [&] { return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0; };
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, u"SYSTEM", REG_OPTION_NON_VOLATILE), ERROR_SUCCESS);
  const auto before = logSize();
  HKEY live = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Live\\Inner", REG_OPTION_VOLATILE);
  ASSERT_EQ(SetText(live, u"Q:", u"\\host\\folder"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(live, u"Q:"), ERROR_SUCCESS);
  RegCloseKey(live);
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Live"), ERROR_SUCCESS);
  EXPECT_EQ(logSize(), before);
  // While a durable change still is written.
  ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\Durable", REG_OPTION_NON_VOLATILE), ERROR_SUCCESS);
  EXPECT_GT(logSize(), before);
}

// A damaged file of volatile keys is started anew; the durable keys are untouched.
TEST_F(VolatileKeys, ADamagedVolatileFileIsStartedAnew) {
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  MakeKeptAndLiveKeys(u"Software");
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  {
    std::ofstream out(data + "/" + kVolatileFile, std::ios::binary | std::ios::trunc);
    out << "not a database" << std::string(4096, 'x');
  }
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Kept", u"State"), u"kept");
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Live", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
  HKEY live = Open(HKEY_CURRENT_USER, u"Software\\Live", REG_OPTION_VOLATILE);
  EXPECT_EQ(SetText(live, u"State", u"anew"), ERROR_SUCCESS);
  EXPECT_EQ(Text(live, nullptr, u"State"), u"anew");
  RegCloseKey(live);
}

}  // namespace
