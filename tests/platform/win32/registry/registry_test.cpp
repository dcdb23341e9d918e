/*
 * Exercises the Windows registry calls against a store kept in SQLite, first in memory and then in
 * a scratch data folder on disk. The database in use is one setting of the whole process:
 * UseDataFolder switches it, a null folder means memory, and handles opened before a successful
 * switch stop working. The fixture makes that switch around each test, and its small helpers
 * create keys, set values and turn a read into comparable text. Later tests run a second program
 * on the same folder to check what one process sees of another's commits, and look at the
 * database's files to check what was written. Within a test the order matters, since many reads
 * are there only to fill a list or a resolved path that the following change must outdate.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/registry_peer_run.h"
#include "platform/host_configuration.h"
#include "platform/win32/registry/registry_read_batch.h"
#include "platform/win32/registry/registry_stamp.h"
#include "win32/registry/registry_store.h"

namespace {

using vntest::PeerProgram;
using vntest::RunPeer;
using vntest::ScratchFolder;

// Each test works in a fresh in-memory registry and leaves one behind.
class Registry : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the test framework skip the test body, so no test runs against a
  // database left over from elsewhere.
  void SetUp() override { ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS); }
  // Runs even when a test body left early on a failed ASSERT, so a data folder chosen by one test
  // is let go before the next begins.
  void TearDown() override { vnhost::UseDataFolder(nullptr); }

  // Uses EXPECT because ASSERT cannot return from a function that yields a value. A failure is
  // recorded and the caller gets the null handle. The caller owns the handle and closes it.
  static HKEY Create(HKEY root, const std::u16string& path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                              disposition),
              ERROR_SUCCESS);
    return key;
  }
  // The text is copied first because a string_view need not end in a null character, while the
  // bytes stored here include one. The size is in bytes: "hello" gives (5 + 1) * 2 = 12.
  static LSTATUS SetText(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
    std::u16string stored(text);
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(stored.c_str()),
                          static_cast<DWORD>((stored.size() + 1) * sizeof(WCHAR)));
  }
  static LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // Returns the failure as text so one comparison covers both outcomes: a missing key or value,
  // ERROR_FILE_NOT_FOUND, reads as "<error 2>". Text of more than 511 characters does not fit the
  // buffer and would come back as an error too. The buffer can be read up to its null because
  // RegGetValueW terminates strings.
  static std::u16string Text(HKEY key, const char16_t* subKey, const char16_t* name, DWORD flags = RRF_RT_REG_SZ) {
    WCHAR buffer[512];
    DWORD size = sizeof buffer;
    LSTATUS status = RegGetValueW(key, subKey, name, flags, nullptr, buffer, &size);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<error " + vnp::Utf8ToUtf16(std::to_string(status)) + u">";
  }
};

// The same path is walked in three spellings, to show that one key answers to all of them.
TEST_F(Registry, KeysAreCreatedOnceAndFoundIgnoringCase) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings", KEY_ALL_ACCESS,
                    &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // Differs from the first path in case and by a trailing backslash; both must lead to the
  // existing key, not to a second one or to an empty last name.
  key = Create(HKEY_CURRENT_USER, u"software\\HALVIK\\vantorial client\\vncms\\settings\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(SetDword(key, u"MaxRamDisk", 7), ERROR_SUCCESS);
  RegCloseKey(key);
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Halvik\\Vantorial Client\\VNCMS\\Settings", 0, KEY_READ, &opened),
            ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  // The value was set as MaxRamDisk through a handle now closed, so this checks both that value
  // names ignore case and that the data outlives the handle.
  EXPECT_EQ(RegQueryValueExW(opened, u"maxramdisk", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 7u);
  RegCloseKey(opened);
  // The hives are apart, and the created name keeps its case.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvik", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
  // The variable still held the handle closed above, so null here shows that a failed open clears
  // the caller's result.
  EXPECT_EQ(opened, nullptr);
  HKEY software = Create(HKEY_CURRENT_USER, u"software");
  WCHAR name[64];
  // On entry the length counts the characters the buffer holds, terminator included; on return it
  // counts the name without it, which is why the string is built from name and length.
  DWORD length = 64;
  ASSERT_EQ(RegEnumKeyExW(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // This level was later asked for as HALVIK, so the spelling that comes back is the one used at
  // creation.
  EXPECT_EQ(std::u16string(name, length), u"Halvik");
  RegCloseKey(software);
}

// Stores one value of each listed type, then reads each back three ways: size alone, a buffer one
// byte short, and a buffer with room to spare. All values are set before any is read, so one
// overwriting another would show.
TEST_F(Registry, ValuesRoundTripWithWindowsSizeRules) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Values");
  const BYTE binary[] = {0, 1, 2, 0xFF};
  const ULONGLONG qword = 0x1122334455667788ull;
  // The literal's own terminator supplies the empty string that ends a multi-string: "one", null,
  // "two", null, null is 9 characters, so sizeof gives 18 bytes.
  const char16_t multi[] = u"one\0two\0";
  struct Case {
    const char16_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  };
  // Sizes are bytes with the terminator: "%TEMP%\x" is 8 characters plus one, so 18. The null name
  // is the key's default value, and the Empty entry has a null pointer with size 0.
  const Case cases[] = {
      {u"Text", REG_SZ, u"hello", 12},
      {u"Expand", REG_EXPAND_SZ, u"%TEMP%\\x", 18},
      {u"Multi", REG_MULTI_SZ, multi, sizeof multi},
      {u"Number", REG_DWORD, "\x2A\0\0\0", 4},
      {u"Big", REG_QWORD, &qword, 8},
      {u"Bytes", REG_BINARY, binary, sizeof binary},
      {u"Empty", REG_BINARY, nullptr, 0},
      {nullptr, REG_SZ, u"default", 16},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? vnp::Utf16ToUtf8(c.name) : "(default)");
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);  // size query
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    // Eight spare bytes of a fill pattern keep the buffer from being empty even for the
    // zero-length value; a null data pointer would turn the read into a size query.
    std::vector<BYTE> data(c.size + 8, 0xCC);
    if (c.size > 0) {
      // One byte short. The call must fail with the needed size in place of the offered one, and
      // the last byte, the first one not offered, must keep its 0xCC. For "hello" 11 bytes are
      // offered and byte 11 is checked.
      DWORD small = c.size - 1;
      EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data.data(), &small), ERROR_MORE_DATA);
      EXPECT_EQ(small, c.size);
      EXPECT_EQ(data[c.size - 1], 0xCC);  // nothing written past what the caller offered
    }
    // The size goes in as the room available, 8 more than needed, and must come out as the exact
    // stored size.
    size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.size);
    // The Empty case has no source bytes, and memcmp must not be given a null pointer.
    if (c.size > 0) {
      EXPECT_EQ(memcmp(data.data(), c.data, c.size), 0);
    }
  }
  EXPECT_EQ(RegQueryValueExW(key, u"nothing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // Deleting under another case removes the value stored as Number, so the second delete and the
  // read both find nothing.
  EXPECT_EQ(RegDeleteValueW(key, u"NUMBER"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Number"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// Covers what RegGetValueW adds to a plain query: expanding variables, limiting the types accepted
// and ending strings with a null.
TEST_F(Registry, GetValueExpandsChecksTypesAndTerminates) {
  // Set in upper case while the stored text names it in lower case, so expansion has to find the
  // variable ignoring case.
  ASSERT_TRUE(SetEnvironmentVariableW(u"VN_REG_TEST", u"\\srv\\tmp"));
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\GetValue");
  SetText(key, u"Expand", u"%vn_reg_test%\\x", REG_EXPAND_SZ);
  SetText(key, u"Plain", u"%VN_REG_TEST%\\x");
  SetDword(key, u"Number", 5);
  // "ab" in UTF-16 with no terminator, 4 bytes in all, as a careless program may store it.
  const BYTE unterminated[] = {'a', 0, 'b', 0};
  RegSetValueExW(key, u"Bare", 0, REG_SZ, unterminated, sizeof unterminated);
  // A REG_EXPAND_SZ value passes the filter for REG_SZ because its expanded form is a plain
  // string.
  EXPECT_EQ(Text(key, nullptr, u"Expand"), u"\\srv\\tmp\\x");
  // With RRF_NOEXPAND the type asked for is the stored one, and the variable's name comes back as
  // written.
  EXPECT_EQ(Text(key, nullptr, u"Expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND), u"%vn_reg_test%\\x");
  // The same kind of text stored as REG_SZ stays as it is: the type decides on expansion, not the
  // percent signs.
  EXPECT_EQ(Text(key, nullptr, u"Plain"), u"%VN_REG_TEST%\\x");
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"software\\getvalue", u"Bare"), u"ab");
  DWORD size = 0, type = 0;
  EXPECT_EQ(RegGetValueW(key, nullptr, u"Bare", RRF_RT_REG_SZ, &type, nullptr, &size), ERROR_SUCCESS);
  // 4 stored bytes plus 2 for the added null, so a caller that allocates by this answer has room
  // for the terminated string.
  EXPECT_EQ(size, 6u);  // the terminator the stored data lacked
  EXPECT_EQ(RegGetValueW(key, nullptr, u"Number", RRF_RT_REG_SZ, nullptr, nullptr, &size), ERROR_UNSUPPORTED_TYPE);
  DWORD number = 0;
  size = sizeof number;
  // RRF_RT_DWORD admits a 32-bit number, where the string filter just above refused the same
  // value.
  EXPECT_EQ(RegGetValueW(key, nullptr, u"Number", RRF_RT_DWORD, &type, &number, &size), ERROR_SUCCESS);
  EXPECT_EQ(number, 5u);
  // Filled with letters beforehand so that a zero in the first place can only come from the call.
  // The buffer is 4 bytes, while the text has 15 characters and needs (15 + 1) * 2 = 32.
  WCHAR tiny[2] = {u'x', u'y'};
  size = sizeof tiny;
  EXPECT_EQ(RegGetValueW(key, nullptr, u"Plain", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, tiny, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(tiny[0], 0);
  EXPECT_EQ(size, 32u);
  // Asking for the expandable type while leaving expansion on contradicts itself, and is refused
  // as a bad parameter although the value exists.
  EXPECT_EQ(RegGetValueW(key, nullptr, u"Expand", RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegGetValueW(key, u"missing", u"x", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // A null value removes the variable, which belongs to the process and would otherwise reach the
  // tests that run after this one.
  SetEnvironmentVariableW(u"VN_REG_TEST", nullptr);
}

// Four handles on one key with different rights. Access is judged by the handle a call is given,
// not by the key, so the same operation passes through one and is refused through another.
TEST_F(Registry, RightsOfAHandleAreChecked) {
  HKEY writable = Create(HKEY_CURRENT_USER, u"Software\\Rights");
  SetDword(writable, u"Kept", 1);
  HKEY reader = nullptr, writer = nullptr, querier = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_WRITE, &writer), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_QUERY_VALUE, &querier), ERROR_SUCCESS);
  // KEY_READ holds no right to set values, so neither the write nor the delete may touch the
  // stored 1.
  EXPECT_EQ(SetDword(reader, u"Kept", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, u"Kept"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(reader, u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_ACCESS_DENIED);
  // KEY_WRITE does not include reading, so even a query that asks for no data is refused.
  EXPECT_EQ(RegQueryValueExW(writer, u"Kept", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(writer, u"Kept", 3), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD length = 16;
  // KEY_QUERY_VALUE covers values alone; listing sub-keys is a right of its own.
  EXPECT_EQ(RegEnumKeyExW(querier, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(reader, nullptr), ERROR_ACCESS_DENIED);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(querier, u"Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  // 3 is what the writer set. A 2 would mean the refused write went through, and a missing value
  // that a refused delete did.
  EXPECT_EQ(value, 3u);
  for (HKEY key : {writable, reader, writer, querier}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Closing a handle ends it for good: a second close and any later use report an invalid handle,
  // not a lack of rights.
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(reader, u"Kept", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// Sub-keys come back sorted ignoring case, values in the order they were first set. Both sets are
// created out of alphabetical order so the two rules can be told apart.
TEST_F(Registry, EnumerationOrderAndSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma-long-name"}) RegCloseKey(Create(key, name));
  for (const char16_t* name : {u"zulu", u"alpha", u"Mike"}) SetDword(key, name, 1);
  // Replaces the first value under another case. The entry must keep both its place and its first
  // spelling, zulu, rather than move to the end as ZULU.
  SetText(key, u"ZULU", u"replaced keeps its place");
  std::vector<std::u16string> keys, values;
  WCHAR name[64];
  DWORD length;
  // Only ERROR_NO_MORE_ITEMS ends the loop quietly. Any other failure stops the test, so a broken
  // entry is not mistaken for a shorter list.
  for (DWORD i = 0;; ++i) {
    // Each call overwrites the length with that of the name found, so the buffer's capacity is put
    // back before the next one.
    length = 64;
    LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    keys.emplace_back(name, length);
  }
  for (DWORD i = 0;; ++i) {
    length = 64;
    LSTATUS status = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    values.emplace_back(name, length);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma-long-name"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zulu", u"alpha", u"Mike"}));
  length = 5;  // "gamma-long-name" does not fit
  // Index 2 is the last name in sorted order, 15 characters long, which 5 places cannot hold.
  EXPECT_EQ(RegEnumKeyExW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  DWORD type = 0, size = 4;
  BYTE data[4];
  length = 64;
  // Here the name fits and the data does not: 4 bytes are offered for 24 characters and a
  // terminator, (24 + 1) * 2 = 50. The call fails, yet still reports the type and the needed size.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 50u);  // the replaced text with its terminator
  EXPECT_EQ(type, REG_SZ);
  DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Name lengths are in characters without the terminator, 15 for gamma-long-name and 5 for alpha.
  // The longest data is in bytes with it, 50 against the 4 of each number.
  EXPECT_EQ(maxSubKey, 15u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxValueName, 5u);
  EXPECT_EQ(maxValue, 50u);
  RegCloseKey(key);
}

// Names of a key's sub-keys and of its values, read entry by entry through one handle.
std::vector<std::u16string> SubKeyNames(HKEY key) {
  // Any failure ends the list, not only the end of the entries. The length is reset after each
  // name because the call leaves the found name's length in it, and a longer name next would not
  // fit.
  std::vector<std::u16string> names;
  WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
  DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
  for (DWORD i = 0; RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    names.emplace_back(name, length);
    length = REG_MAX_KEY_NAME_LENGTH + 1;
  }
  return names;
}

// "name=data" for each value holding a DWORD, the name alone for the others.
std::vector<std::u16string> ValueEntries(HKEY key) {
  std::vector<std::u16string> entries;
  WCHAR name[REG_MAX_VALUE_NAME_LENGTH + 1];
  for (DWORD i = 0;; ++i) {
    DWORD length = REG_MAX_VALUE_NAME_LENGTH + 1, type = 0;
    // Cleared so that copying four bytes into the number below reads defined memory even when a
    // value is shorter than that or holds no data.
    BYTE data[64] = {};
    DWORD size = sizeof data;
    // A value with more than 64 bytes of data fails with ERROR_MORE_DATA and would end the list
    // early, so tests that use this helper keep their values small.
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::u16string entry(name, length);
    DWORD number = 0;
    std::memcpy(&number, data, sizeof number);
    if (type == REG_DWORD) entry += u"=" + vnp::Utf8ToUtf16(std::to_string(number));
    entries.push_back(entry);
  }
  return entries;
}

// An enumeration that has begun reads its key's lists once; any change made afterwards,
// through this handle or another, shows in its next calls.
TEST_F(Registry, AnEnumerationSeesChangesMadeBetweenItsCalls) {
  // Each case names one change and the lists expected after it. The change is a plain function
  // pointer, so its lambda captures nothing and gets the enumerating handle as an argument.
  struct Case {
    const char* what;
    void (*change)(HKEY key);
    std::vector<std::u16string> keys;
    std::vector<std::u16string> values;
  };
  const Case cases[] = {
      {"nothing", [](HKEY) {}, {u"k1", u"k2"}, {u"a=1", u"b=2"}},
      {"a value added through another handle",
       [](HKEY) {
         // A second handle on the same key: the list kept for the first handle must still be
         // noticed as outdated.
         HKEY other = Create(HKEY_CURRENT_USER, u"Software\\Listed");
         SetDword(other, u"c", 3);
         RegCloseKey(other);
       },
       {u"k1", u"k2"},
       {u"a=1", u"b=2", u"c=3"}},
      {"a value rewritten", [](HKEY key) { SetDword(key, u"a", 7); }, {u"k1", u"k2"}, {u"a=7", u"b=2"}},
      {"a value deleted", [](HKEY key) { RegDeleteValueW(key, u"a"); }, {u"k1", u"k2"}, {u"b=2"}},
      {"a sub-key added", [](HKEY key) { RegCloseKey(Create(key, u"k0")); }, {u"k0", u"k1", u"k2"}, {u"a=1", u"b=2"}},
      {"a sub-key deleted", [](HKEY key) { RegDeleteTreeW(key, u"k1"); }, {u"k2"}, {u"a=1", u"b=2"}},
      {"everything below deleted", [](HKEY key) { RegDeleteTreeW(key, nullptr); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the key itself with what the previous case left in it. In the first round there is
    // nothing to delete, and the status is ignored for that reason.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Listed");
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Listed");
    RegCloseKey(Create(key, u"k1"));
    RegCloseKey(Create(key, u"k2"));
    SetDword(key, u"a", 1);
    SetDword(key, u"b", 2);
    // Both enumerations begun (and one of them ended) before the change.
    EXPECT_EQ(SubKeyNames(key), (std::vector<std::u16string>{u"k1", u"k2"}));
    EXPECT_EQ(ValueEntries(key), (std::vector<std::u16string>{u"a=1", u"b=2"}));
    // The handle stays open across the change, so the lists read next come through the same handle
    // that has already enumerated. A new handle would have no earlier list and would prove
    // nothing.
    c.change(key);
    EXPECT_EQ(SubKeyNames(key), c.keys);
    EXPECT_EQ(ValueEntries(key), c.values);
    RegCloseKey(key);
  }
}

// Two enumerations through two handles, one inside the other, each keep their own list.
TEST_F(Registry, NestedEnumerationsOfTwoKeysKeepTheirOwnEntries) {
  // The children are created as one, two, three but are listed sorted, so the expected result runs
  // one, three, two.
  HKEY outer = Create(HKEY_CURRENT_USER, u"Software\\Outer");
  for (const char16_t* name : {u"one", u"two", u"three"}) {
    HKEY child = Create(outer, name);
    // The text value carries its key's own name, so an entry that slipped from one child's list
    // into another's would show as, for example, "two/one".
    SetText(child, name, name);
    SetDword(child, u"n", 1);
    RegCloseKey(child);
  }
  std::vector<std::u16string> seen;
  WCHAR name[64];
  DWORD length = 64;
  for (DWORD i = 0; RegEnumKeyExW(outer, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    HKEY child = nullptr;
    // The inner handle is opened, walked and closed between two calls of the outer walk, which
    // must then go on at its next index as if nothing had happened.
    ASSERT_EQ(RegOpenKeyExW(outer, name, 0, KEY_READ, &child), ERROR_SUCCESS);
    for (const std::u16string& entry : ValueEntries(child)) seen.push_back(std::u16string(name) + u"/" + entry);
    RegCloseKey(child);
    length = 64;
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"one/one", u"one/n=1", u"three/three", u"three/n=1", u"two/two",
                                               u"two/n=1"}));
  RegCloseKey(outer);
}

// Goes from deleting one key to deleting whole trees, and checks at each step what happens to
// handles still open on the deleted keys.
TEST_F(Registry, DeletingKeysAndTrees) {
  HKEY root = Create(HKEY_CURRENT_USER, u"Software\\Delete");
  // One call creates all three levels; the missing parents are made on the way.
  RegCloseKey(Create(root, u"Tree\\Branch\\Leaf"));
  HKEY leaf = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root, u"tree\\branch\\leaf", 0, KEY_READ, &leaf), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(root, u"Tree"), ERROR_ACCESS_DENIED);  // has sub-keys
  EXPECT_EQ(RegDeleteKeyW(root, u"Tree\\Branch\\Leaf"), ERROR_SUCCESS);
  // The handle is still a valid one, but its key is gone. That has its own error, apart from that
  // of a closed or unknown handle.
  EXPECT_EQ(RegQueryValueExW(leaf, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // A handle to a deleted key is still owned by the caller and has to be closed.
  RegCloseKey(leaf);
  // Puts back the deepest level, so the next call has a real tree to take down where RegDeleteKeyW
  // refused to.
  RegCloseKey(Create(root, u"Tree\\Branch\\Leaf"));
  EXPECT_EQ(SHDeleteKeyW(root, u"TREE"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(root, u"Tree", 0, KEY_READ, &leaf), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHDeleteKeyW(root, u"Tree"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(Create(root, u"A\\B"));
  SetDword(root, u"V", 1);
  EXPECT_EQ(RegDeleteTreeW(root, nullptr), ERROR_SUCCESS);  // empties the key, keeps it
  // Start at 9 so that the zeros checked below must have been written by the call.
  DWORD subKeys = 9, values = 9;
  EXPECT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  // Still succeeds through the old handle: with no sub-key named, the key itself was spared and
  // can take new values.
  EXPECT_EQ(SetDword(root, u"after", 1), ERROR_SUCCESS);
  RegCloseKey(root);
}

TEST_F(Registry, BadNamesAndHandles) {
  HKEY key = nullptr;
  // Two backslashes in a row leave an empty name in the middle of the path, unlike the single
  // trailing one that is accepted elsewhere.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_BAD_PATHNAME);
  // A single key name may have 255 characters, so 256 is the shortest that has to be refused.
  std::u16string tooLong(256, u'k');
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // A handle value that no call returned must be looked up and rejected, not used as a pointer.
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);  // a hive stays
  // The predefined roots are not opened by the caller, so closing one succeeds and has no effect.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// HKEY_CLASSES_ROOT is a view over the Software\Classes keys of the user and of the machine. The
// test fills both sides and then reads and writes through the view.
TEST_F(Registry, ClassesRootMergesUserOverMachine) {
  HKEY emptyView = nullptr;  // the view's root opens even before anything is registered
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &emptyView), ERROR_SUCCESS);
  WCHAR none[8];
  DWORD noneLength = 8;
  EXPECT_EQ(RegEnumKeyExW(emptyView, 0, none, &noneLength, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(emptyView);
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.vnt");
  SetText(machine, nullptr, u"machine");
  RegCloseKey(Create(machine, u"ShellNew"));
  // The user's key is spelled .VNT and the machine's .vnt, so the view has to match them ignoring
  // case to see them as one class.
  HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Classes\\.VNT");
  SetText(user, nullptr, u"user");
  RegCloseKey(Create(user, u"OpenWithList"));
  HKEY machineOnly = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{1}\\InprocServer32");
  SetText(machineOnly, nullptr, u"VNCMS32.dll");
  // Both sides have a default value here and the user's wins. The CLSID path exists on the
  // machine's side alone and is found there.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u".vnt", nullptr), u"user");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"clsid\\{1}\\InprocServer32", nullptr), u"VNCMS32.dll");

  HKEY merged = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".vnt", 0, KEY_READ, &merged), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  WCHAR name[64];
  DWORD length = 64;
  for (DWORD i = 0; RegEnumKeyExW(merged, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    names.emplace_back(name, length);
    length = 64;
  }
  // OpenWithList comes from the user's key and ShellNew from the machine's. A view that simply
  // picked one side would list just one of them.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"OpenWithList", u"ShellNew"}));
  RegCloseKey(merged);

  // Writes go where the key is: the user's side when it has the key, else the machine's;
  // a new key at the root of the view goes to the machine's side.
  HKEY viaClasses = nullptr;
  // Only the machine has this key, made as a parent of InprocServer32, so the write must land
  // there without creating a copy for the user.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{1}", 0, KEY_ALL_ACCESS, &viaClasses), ERROR_SUCCESS);
  EXPECT_EQ(SetText(viaClasses, u"Name", u"written"), ERROR_SUCCESS);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{1}", u"Name"), u"written");
  RegCloseKey(viaClasses);
  // This key exists on both sides, so the same kind of write now has to land on the user's.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".vnt", 0, KEY_ALL_ACCESS, &viaClasses), ERROR_SUCCESS);
  EXPECT_EQ(SetText(viaClasses, u"Kind", u"mine"), ERROR_SUCCESS);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Classes\\.vnt", u"Kind"), u"mine");
  RegCloseKey(viaClasses);
  HKEY created = Create(HKEY_CLASSES_ROOT, u"Vantorial.Item\\CurVer");
  SetText(created, nullptr, u"Vantorial.Item.1");
  RegCloseKey(created);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Vantorial.Item\\CurVer", nullptr), u"Vantorial.Item.1");
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"NoSuchClass", 0, KEY_READ, &merged), ERROR_FILE_NOT_FOUND);
  for (HKEY key : {machine, user, machineOnly}) RegCloseKey(key);
}

// A classes-view path once resolved is kept while the registry stays as it was; whatever
// changes which key it names is seen at the next call, through a new opening and through a
// handle that stayed open.
TEST_F(Registry, AClassesPathReadBeforeSeesEveryChangeOfTheKeysItNames) {
  // "before" sets the scene, "first" is what the view then reads, "change" alters the keys beneath
  // it and "then" is the new answer. A missing key is expected as the text "<error 2>".
  struct Case {
    const char* what;
    const char16_t* name;  // below Software\Classes
    std::function<void()> before;
    std::u16string first;
    std::function<void()> change;
    std::u16string then;
  };
  // Both helpers write the default value of a class key, one on the machine's side and one on the
  // user's. They go to the real hives, not through the view, so the view has to notice the change
  // by itself.
  auto machine = [](const std::u16string& name, const char16_t* text) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + name);
    SetText(key, nullptr, text);
    RegCloseKey(key);
  };
  auto user = [](const std::u16string& name, const char16_t* text, DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + name).c_str(), 0, nullptr, options,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetText(key, nullptr, text);
    RegCloseKey(key);
  };
  const Case cases[] = {
      {"the user's key made over the machine's", u".vna", [&] { machine(u".vna", u"machine"); }, u"machine",
       [&] { user(u".vna", u"user"); }, u"user"},
      {"the user's key deleted", u".vnb",
       [&] {
         // With both sides present the user's key hides the machine's; deleting it must bring the
         // machine's text back, not report a missing key.
         machine(u".vnb", u"machine");
         user(u".vnb", u"user");
       },
       u"user", [] { RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Classes\\.vnb"); }, u"machine"},
      {"a key made where none was", u".vnc", [] {}, u"<error 2>", [&] { machine(u".vnc", u"made"); }, u"made"},
      {"the key deleted", u".vnd", [&] { machine(u".vnd", u"there"); }, u"there",
       [] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.vnd"); }, u"<error 2>"},
      {"the key made again under a parent made again", u"Vantorial.E\\CurVer",
       [&] { machine(u"Vantorial.E\\CurVer", u"old"); }, u"old",
       [&] {
         // The path afterwards is the same but the keys are new ones. A result remembered as the
         // old key would lead to something deleted, even though the name exists.
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Vantorial.E");
         machine(u"Vantorial.E\\CurVer", u"new");
       },
       u"new"},
      {"a volatile key of the user's", u".vnf", [&] { machine(u".vnf", u"machine"); }, u"machine",
       [&] { user(u".vnf", u"volatile", REG_OPTION_VOLATILE); }, u"volatile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    // This first read makes the view resolve the path before the change; without it there would be
    // no kept answer to go stale.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, c.name, nullptr), c.first);
    HKEY held = nullptr;
    const bool opened = RegOpenKeyExW(HKEY_CLASSES_ROOT, c.name, 0, KEY_READ, &held) == ERROR_SUCCESS;
    // The open has to agree with the read: it fails exactly in the case where the key is not there
    // yet.
    EXPECT_EQ(opened, c.first != u"<error 2>");
    c.change();
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, c.name, nullptr), c.then) << "a new opening";
    // The open handle is compared only where the key exists both before and after the change.
    // Where it was deleted outright, the handle has no key left to read.
    if (opened && c.then != u"<error 2>") {
      EXPECT_EQ(Text(held, nullptr, nullptr), c.then) << "the handle held open";
    }
    if (opened) RegCloseKey(held);
  }
}

// ---- persistence ----

// A value set again to the type and bytes it holds is not written: the database's log does
// not grow. Another type with the same bytes, or other bytes, is a change and is written.
TEST_F(Registry, SettingAValueToWhatItHoldsWritesNothing) {
  // The size of the write-ahead log serves as the measure of writing: SQLite appends whole pages
  // to it at a commit, so even a change of one byte makes it grow while no checkpoint lets the log
  // start over.
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  const std::filesystem::path log = std::filesystem::path(data) / "registry.db-wal";
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Halvik\\Bench\\Unchanged");
  ASSERT_EQ(SetText(key, u"Name", u"VNCMS32"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"Flags", 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(log));
  // Taken after the first writes, so creating the database, the key and the values is not counted.
  const auto written = std::filesystem::file_size(log);
  ASSERT_EQ(SetText(key, u"Name", u"VNCMS32"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, u"NAME", u"VNCMS32"), ERROR_SUCCESS);  // the name's case is not the value's
  ASSERT_EQ(SetDword(key, u"Flags", 3), ERROR_SUCCESS);
  // No bytes at all over no bytes is also unchanged; an empty value must not be taken for a
  // missing one and stored again.
  ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(log), written) << "unchanged values were written again";

  // The steps build on each other. Flags goes from number 3 to binary 3, where only the type
  // differs, then to binary 4, where only the data does. Empty goes from zero bytes to four zero
  // bytes.
  const struct {
    const char16_t* name;
    DWORD type;
    DWORD value;
  } changes[] = {
      {u"Flags", REG_BINARY, 3},  // the same bytes under another type
      {u"Flags", REG_BINARY, 4},
      {u"Empty", REG_DWORD, 0},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(change.name) + " " + std::to_string(change.type));
    // Measured again for each step, so growth caused by an earlier change cannot pass for this
    // one's.
    const auto before = std::filesystem::file_size(log);
    ASSERT_EQ(RegSetValueExW(key, change.name, 0, change.type, reinterpret_cast<const BYTE*>(&change.value),
                             sizeof change.value),
              ERROR_SUCCESS);
    EXPECT_GT(std::filesystem::file_size(log), before);
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(key, change.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, change.type);
    EXPECT_EQ(value, change.value);
  }
  // The repeated writes and the changes to its neighbours left this value as it was.
  EXPECT_EQ(Text(key, nullptr, u"name"), u"VNCMS32");
  RegCloseKey(key);
}

// Opening a registry that is there writes nothing: its log stays empty until a change.
TEST_F(Registry, OpeningAnExistingRegistryWritesNothing) {
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  const std::filesystem::path log = std::filesystem::path(data) / "registry.db-wal";
  // A missing log counts as size 0, since SQLite removes the file when the last connection closes
  // cleanly.
  const auto logSize = [&] { return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0; };
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Halvik\\Bench\\Opened");
  ASSERT_EQ(SetDword(key, u"Runs", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  // Switching to memory closes the database on disk, which moves the log's contents into the main
  // file. Without this the log would still hold the first run's writes and could not show whether
  // opening adds any.
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  ASSERT_EQ(logSize(), 0u) << "the log was not folded into the database at close";

  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(logSize(), 0u);
  DWORD runs = 0, size = sizeof runs;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Halvik\\Bench\\Opened", u"Runs", RRF_RT_REG_DWORD, nullptr,
                         &runs, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(logSize(), 0u) << "a read wrote";
  // The key is already there, so what the log shows afterwards comes from the value going from 1
  // to 2.
  key = Create(HKEY_CURRENT_USER, u"Software\\Halvik\\Bench\\Opened");
  ASSERT_EQ(SetDword(key, u"Runs", 2), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_GT(logSize(), 0u) << "a change is written";
}

TEST_F(Registry, TwoProcessesOnOneDataFolderSeeEachOthersCommits) {
  ScratchFolder folder;
  std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\ExecResult");
  ASSERT_EQ(SetText(key, u"Request", u"from the test"), ERROR_SUCCESS);
  std::string printed;
  // The peer asks for "request" while the value was stored as Request, so the match ignoring case
  // is checked across processes too. Its database is still open here, so the commit must be
  // readable without a close.
  ASSERT_EQ(RunPeer({data, "read", "Software\\Halvik\\Vantorial Client\\VNCMS\\ExecResult", "request"}, &printed), 0);
  EXPECT_EQ(printed, "from the test");
  // Read here before the peer writes: a read leaves nothing open that hides the peer's commit.
  EXPECT_EQ(Text(key, nullptr, u"Answer"), u"<error 2>");
  ASSERT_EQ(RunPeer({data, "write", "Software\\Halvik\\Vantorial Client\\VNCMS\\ExecResult", "Answer", "from the peer"},
                    &printed),
            0);
  // The open handle of this process sees the other process's commit at once.
  EXPECT_EQ(Text(key, nullptr, u"Answer"), u"from the peer");
  RegCloseKey(key);
  // And both survive the process letting go of the database.
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  // The in-memory registry knows nothing of the folder's keys, which shows that the switch really
  // took place before the folder is opened again.
  EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\ExecResult", u"Answer"),
            u"<error 2>");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\ExecResult", u"Answer"),
            u"from the peer");
}

// The calls of a read batch read one snapshot: another process's commit made during the
// batch shows through every kind of read once the batch ends (never later), and the batch's
// own writes show at once.
TEST_F(Registry, AReadBatchSeesAnotherProcesssCommitOnceItEndsAndItsOwnWritesAtOnce) {
  // Three kinds of read go through the same steps: read, open a batch, let the peer commit, read
  // again inside the batch, then once more after it.
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  const std::string path = "Software\\Halvik\\Batch";
  HKEY key = Create(HKEY_CURRENT_USER, vnp::Utf8ToUtf16(path));
  ASSERT_EQ(SetText(key, u"Value", u"before"), ERROR_SUCCESS);
  const auto listed = [&] {
    std::u16string names;
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
      DWORD length = 64;
      if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names += std::u16string(name, length) + u";";
    }
    return names;
  };
  // The stamp stands for the state of the whole registry. It is turned into text so that it fits
  // the same table as the other two reads.
  const auto stamp = [] {
    vnp::RegistryStamp present;
    EXPECT_TRUE(vnp::ReadRegistryStamp(&present));
    return vnp::Utf8ToUtf16(std::to_string(present.dataVersion));
  };
  // Each write changes what its own read returns: Value gets other text, Listed adds a name to the
  // enumeration, and Stamped merely has to move the stamp.
  const struct {
    const char* read;
    std::function<std::u16string()> now;
    const char* written;  // the value the peer writes
  } cases[] = {
      {"value", [&] { return Text(key, nullptr, u"Value"); }, "Value"},
      {"enumeration", listed, "Listed"},
      {"stamp", stamp, "Stamped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    const std::u16string before = c.now();
    {
      // The batch lasts as long as this object, so the inner braces decide when it ends.
      vnp::RegistryReadBatch batch;
      // This read comes before the peer's write, so the batch's snapshot is certainly older than
      // the commit that follows.
      EXPECT_EQ(c.now(), before);
      std::string printed;
      // The peer stores the case's label as the data, so the first round leaves the text "value"
      // in Value, which is checked after the loop.
      ASSERT_EQ(RunPeer({data, "write", path, c.written, c.read}, &printed), 0);
      EXPECT_EQ(c.now(), before) << "a batch reads one snapshot";
    }
    EXPECT_NE(c.now(), before) << "the peer's commit is seen once the batch ends";
  }
  EXPECT_EQ(Text(key, nullptr, u"Value"), u"value");
  {
    vnp::RegistryReadBatch batch;
    // A batch opened within another must not get in the way: a write made under both succeeds and
    // is read back at once.
    vnp::RegistryReadBatch nested;
    ASSERT_EQ(SetText(key, u"Own", u"written in the batch"), ERROR_SUCCESS);
    EXPECT_EQ(Text(key, nullptr, u"Own"), u"written in the batch");
  }
  RegCloseKey(key);
}

// Another process's commit of a user's class key, durable or volatile, is seen through a
// classes-view path read before it.
TEST_F(Registry, AClassesPathReadBeforeSeesAnotherProcesssCommit) {
  ScratchFolder folder;
  std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  // The word is both the peer's command and part of the class name, so the durable and the
  // volatile round work on keys of their own.
  for (const char* how : {"write", "volatile"}) {
    SCOPED_TRACE(how);
    const std::string name = std::string(".vnpeer") + how;
    const std::u16string wideName = vnp::Utf8ToUtf16(name);
    HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + wideName);
    ASSERT_EQ(SetText(machine, u"Kind", u"machine"), ERROR_SUCCESS);
    RegCloseKey(machine);
    // Resolves the class to the machine's key while the user has none. The peer then creates the
    // user's key, which must take over for the same path.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, wideName.c_str(), u"Kind"), u"machine");
    std::string printed;
    ASSERT_EQ(RunPeer({data, how, "Software\\Classes\\" + name, "Kind", "peer"}, &printed), 0);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, wideName.c_str(), u"Kind"), u"peer");
  }
}

// An enumeration through an open handle sees a value another process committed after its
// first call.
TEST_F(Registry, AnEnumerationSeesAnotherProcesssCommitBetweenItsCalls) {
  ScratchFolder folder;
  std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Shared");
  ASSERT_EQ(SetText(key, u"Mine", u"here"), ERROR_SUCCESS);
  // Fills the list held for this handle with the one value. The peer's commit has to outdate it
  // although nothing in this process has changed.
  EXPECT_EQ(ValueEntries(key), (std::vector<std::u16string>{u"Mine"}));
  std::string printed;
  ASSERT_EQ(RunPeer({data, "write", "Software\\Shared", "Theirs", "there"}, &printed), 0);
  EXPECT_EQ(ValueEntries(key), (std::vector<std::u16string>{u"Mine", u"Theirs"}));
  RegCloseKey(key);
}

// Names from `first` on, read through one handle entry by entry; values by a size query
// alone when `sizeOnly`.
std::vector<std::u16string> SubKeyNamesFrom(HKEY key, DWORD first) {
  std::vector<std::u16string> names;
  WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
  for (DWORD i = first;; ++i) {
    DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}
// Without a data buffer the call returns just the size, which may take another way through the
// store, so both forms are tested. With the buffer, a value over 64 bytes would end the list.
std::vector<std::u16string> ValueNamesFrom(HKEY key, DWORD first, bool sizeOnly) {
  std::vector<std::u16string> names;
  WCHAR name[REG_MAX_VALUE_NAME_LENGTH + 1];
  for (DWORD i = first;; ++i) {
    DWORD length = REG_MAX_VALUE_NAME_LENGTH + 1;
    BYTE data[64];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, sizeOnly ? nullptr : data, &size) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// A walk through a key's entries reads the database once; however the next walk begins (from
// the start, at the entry the last one stopped at, at the end again, by a size query), it sees
// what another process committed after the last one, for sub-keys and values alike.
TEST_F(Registry, EveryNewWalkSeesAnotherProcesssCommit) {
  ScratchFolder folder;
  std::string data = folder.hostPath("data");
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  // The earlier walk and the next one are described by index alone, so the cases cover each way in
  // which a second walk could be taken for a continuation of the first.
  struct Case {
    const char* what;
    DWORD earlierLast;  // the earlier walk asked indexes 0 to this (1: the end)
    bool sizeOnly;      // values asked by a size query alone, in both walks
    DWORD next;         // where the next walk begins
    std::vector<std::u16string> keys;    // what it reads from there
    std::vector<std::u16string> values;
  };
  const Case cases[] = {
      {"stopped at its first entry, begun there again", 0, false, 0, {u"A sub-key of theirs", u"MineToo"},
       {u"Mine", u"Theirs"}},
      {"size queries, stopped at the first entry, begun there again", 0, true, 0,
       {u"A sub-key of theirs", u"MineToo"}, {u"Mine", u"Theirs"}},
      {"reached the end, begun from the start", 1, false, 0, {u"A sub-key of theirs", u"MineToo"},
       {u"Mine", u"Theirs"}},
      {"reached the end, asked the end again", 1, false, 1, {u"MineToo"}, {u"Theirs"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round has its own key, Walked0, Walked1 and so on, so the peer's entries from one round
    // cannot answer for the next.
    const std::string path = "Software\\Walked" + std::to_string(round++);
    HKEY key = Create(HKEY_CURRENT_USER, vnp::Utf8ToUtf16(path));
    ASSERT_EQ(SetText(key, u"Mine", u"here"), ERROR_SUCCESS);
    RegCloseKey(Create(key, u"MineToo"));
    WCHAR name[64];
    for (DWORD i = 0; i <= c.earlierLast; ++i) {
      // The key holds one value and one sub-key at this point, so index 0 succeeds and index 1 is
      // already the end.
      const LSTATUS expected = i == 0 ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
      DWORD length = 64;
      ASSERT_EQ(RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr), expected);
      BYTE bytes[64];
      DWORD size = sizeof bytes;
      length = 64;
      ASSERT_EQ(RegEnumValueW(key, i, name, &length, nullptr, nullptr, c.sizeOnly ? nullptr : bytes, &size), expected);
    }
    // A value (added last) and a sub-key (sorted first) of the other process's.
    std::string printed;
    ASSERT_EQ(RunPeer({data, "write", path, "Theirs", "there"}, &printed), 0);
    // The new sub-key sorts before MineToo and the new value goes after Mine. Read from index 1,
    // the sub-keys therefore give MineToo and the values give Theirs, while an outdated list would
    // give nothing.
    ASSERT_EQ(RunPeer({data, "write", path + "\\A sub-key of theirs", "Theirs", "there"}, &printed), 0);
    EXPECT_EQ(SubKeyNamesFrom(key, c.next), c.keys);
    EXPECT_EQ(ValueNamesFrom(key, c.next, c.sizeOnly), c.values);
    RegCloseKey(key);
  }
}

// Starts the peer with arguments, its error output going to a file; returns its process id.
pid_t StartPeer(const std::vector<std::string>& arguments, const std::string& errors) {
  std::string program = PeerProgram();
  // execv wants pointers to writable characters, so the arguments are copied. The pointers lead
  // into these strings, which must not be changed or destroyed before the call.
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv{program.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // All memory is prepared before the fork, so the child has only a few system calls to make
  // before it becomes the other program.
  pid_t child = fork();
  if (child == 0) {
    int fd = open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // If the file could not be opened, the peer keeps this process's error output and still runs.
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves without the exit handlers and buffered output
    // copied from the test process, and 127 is the shell's usual code for a command that could not
    // be run.
    _exit(127);
  }
  return child;
}

// Returns the exit code, or -1 when the fork failed, the wait failed or a signal ended the peer.
// The test for child <= 0 comes first because waitpid reads such values as "any child" or a whole
// process group.
int WaitPeer(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two first runs at once on a fresh data folder, both creating the same keys and values:
// each looks a key up and inserts it in one write transaction, so neither fails (a taken
// name used to come back as a damaged database) and every key exists once.
TEST_F(Registry, TwoProcessesCreatingTheSameKeysAtOnceBothSucceed) {
  // Whether the two processes collide depends on timing, so the race is run several times, each on
  // a fresh folder with many keys.
  constexpr int kRounds = 6;
  constexpr int kKeys = 150;
  const std::string parent = "Software\\Halvik\\Vantorial Client\\Services";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchFolder folder;
    std::string data = folder.hostPath("data");
    std::string errors[2] = {folder.hostPath("first.err"), folder.hostPath("second.err")};
    pid_t peers[2];
    // Both are started before either is waited for; waiting in this loop would run them one after
    // the other and there would be no race.
    for (int i = 0; i < 2; ++i) peers[i] = StartPeer({data, "create", parent, std::to_string(kKeys)}, errors[i]);
    for (int i = 0; i < 2; ++i) {
      std::ifstream file(errors[i]);
      EXPECT_EQ(WaitPeer(peers[i]), 0) << "peer " << i << ": " << std::string(std::istreambuf_iterator<char>(file), {});
    }
    // Opened here only after both peers have ended, so this process takes no part in creating the
    // database.
    ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
    HKEY services = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, vnp::Utf8ToUtf16(parent).c_str(), 0, KEY_READ, &services),
              ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(services, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Both peers made the same 150 keys: a count of 300 would mean duplicates, and fewer would
    // mean lost ones.
    EXPECT_EQ(subKeys, static_cast<DWORD>(kKeys));
    // Looks each key up by its number and checks that it holds its own index, since the right
    // count alone would not show mixed-up data.
    for (int i = 0; i < kKeys; ++i) {
      DWORD index = 0;
      DWORD size = sizeof index;
      ASSERT_EQ(RegGetValueW(services, vnp::Utf8ToUtf16(std::to_string(i)).c_str(), u"Index", RRF_RT_REG_DWORD,
                             nullptr, &index, &size),
                ERROR_SUCCESS);
      EXPECT_EQ(index, static_cast<DWORD>(i));
    }
    RegCloseKey(services);
    // Lets go of this round's database before its scratch folder goes out of scope and the next
    // round starts on another.
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  }
}

// A constraint SQLite reports (a unique name taken) says nothing about damage.
TEST_F(Registry, ATakenNameIsNotReportedAsADamagedDatabase) {
  // The last two are extended codes that carry SQLITE_CONSTRAINT, 19, in their low byte: 2067 is 8
  // * 256 + 19 and 1555 is 6 * 256 + 19. The mapping has to treat them like the plain code.
  for (int result : {SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, SQLITE_CONSTRAINT_PRIMARYKEY}) {
    SCOPED_TRACE(result);
    EXPECT_EQ(vnp::RegistryStore::ErrorOf(result), ERROR_ALREADY_EXISTS);
  }
  // The counterpart: these two do mean damage, and must keep the error that says so.
  for (int result : {SQLITE_CORRUPT, SQLITE_NOTADB}) EXPECT_EQ(vnp::RegistryStore::ErrorOf(result), ERROR_REGISTRY_CORRUPT);
}

// The registry holds the user's settings and profiles: under the usual umask its folder,
// database, journal files and lock are the user's alone.
TEST_F(Registry, TheDatabaseAndItsFilesArePrivate) {
  ScratchFolder folder;
  const std::string data = folder.hostPath("data");
  // Under 022 a folder would usually come out as 0755 and a file as 0644, so the stricter modes
  // checked below can only come from the store itself.
  const mode_t saved = umask(022);
  ASSERT_EQ(vnhost::UseDataFolder(data.c_str()), ERROR_SUCCESS);
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\Private");
  // The status is kept and asserted after the umask is put back, because a failing ASSERT leaves
  // the test at once and the umask applies to the whole process.
  const LONG written = SetText(key, u"Secret", u"mail");
  RegCloseKey(key);
  umask(saved);
  ASSERT_EQ(written, ERROR_SUCCESS);
  struct stat info;
  ASSERT_EQ(stat(data.c_str(), &info), 0);
  // The mask drops the bits for the file type and leaves the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    names.push_back(entry.path().filename().string());
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << names.back();
  }
  // The log and the shared-memory file exist while the database is open, so the folder is listed
  // before the switch back to memory at the end.
  for (const char* expected : {"registry.db", "registry.db-wal", "registry.db-shm", "registry.db.lock"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
}

// The database in memory is made at its first use after a switch, whichever call that is:
// each first call finds the fresh, empty registry, never the data folder's keys or those of
// an earlier database in memory.
TEST_F(Registry, EveryFirstCallAfterASwitchToMemoryFindsAFreshRegistry) {
  ScratchFolder folder;
  const std::u16string path = u"Software\\Halvik\\Switched";
  // Each case supplies a different call as the very first use of the new database, since that call
  // has to bring it into being.
  const struct {
    const char* call;
    std::function<LSTATUS()> first;
    LSTATUS expected;
  } cases[] = {
      {"open", [&] {
         HKEY key = nullptr;
         LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
         if (key != nullptr) RegCloseKey(key);
         return status;
       }, ERROR_FILE_NOT_FOUND},
      {"read", [&] {
         DWORD value = 0, size = sizeof value;
         return RegGetValueW(HKEY_CURRENT_USER, path.c_str(), u"Runs", RRF_RT_REG_DWORD, nullptr, &value, &size);
       }, ERROR_FILE_NOT_FOUND},
      {"enumerate", [&] {
         // Asks the hive itself for its first sub-key. The end at index 0 shows that the whole
         // hive is empty, not just that one path is missing.
         WCHAR name[64];
         DWORD chars = 64;
         return RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
       }, ERROR_NO_MORE_ITEMS},
      {"create", [&] {
         DWORD disposition = 0;
         HKEY key = Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, &disposition);
         if (key != nullptr) RegCloseKey(key);
         // Turns the disposition into a status so the case fits the table: opening an existing key
         // would mean that an older database was still in use.
         return disposition == REG_CREATED_NEW_KEY ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
       }, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(vnhost::UseDataFolder(folder.host().c_str()), ERROR_SUCCESS);
    // Leaves the path present in the data folder with Runs at 1, so a switch that did not take
    // effect would be noticed by the call that follows.
    HKEY key = Create(HKEY_CURRENT_USER, path);
    ASSERT_EQ(SetDword(key, u"Runs", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    EXPECT_EQ(c.first(), c.expected);
    // A database in memory that was used is left for a fresh one at the next switch too.
    key = Create(HKEY_CURRENT_USER, path);
    ASSERT_EQ(SetDword(key, u"Runs", 2), ERROR_SUCCESS);
    RegCloseKey(key);
    // A switch from memory to memory. It must still discard the used database, or the key with
    // Runs at 2 would be found.
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    EXPECT_EQ(c.first(), c.expected);
  }
  // The data folder kept its own key throughout.
  ASSERT_EQ(vnhost::UseDataFolder(folder.host().c_str()), ERROR_SUCCESS);
  DWORD runs = 0, size = sizeof runs;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), u"Runs", RRF_RT_REG_DWORD, nullptr, &runs, &size),
            ERROR_SUCCESS);
  // 1 is the data folder's number and 2 was written in memory only, so a 2 here would mean a write
  // had reached the wrong database.
  EXPECT_EQ(runs, 1u);
}

TEST_F(Registry, SwitchingTheDatabaseInvalidatesOldHandles) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Old");
  ScratchFolder folder;
  ASSERT_EQ(vnhost::UseDataFolder(folder.host().c_str()), ERROR_SUCCESS);
  // The handle belongs to the database that was left. It must be refused rather than write to
  // whichever key has its place in the new one.
  EXPECT_EQ(SetDword(key, u"x", 1), ERROR_INVALID_HANDLE);
  // Closing such a handle still succeeds, so code that kept it across the switch can clean up
  // normally. A handle closed twice, by contrast, is an error.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A file that is not a database stands where the registry belongs. It has to be renamed and kept,
// the caller told, and a new registry started in its place.
TEST_F(Registry, DamagedDatabaseIsReportedAndSetAsideNeverEmptied) {
  ScratchFolder folder;
  const std::string garbage = "this is not a database, but somebody's data all the same";
  {
    // The braces close the stream, so the content is on disk before the registry looks at it. The
    // padding makes the file larger than the text alone.
    std::ofstream out(folder.hostPath("registry.db"), std::ios::binary);
    out << garbage << std::string(4096, 'x');
  }
  EXPECT_EQ(vnhost::UseDataFolder(folder.host().c_str()), ERROR_REGISTRY_CORRUPT);
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(folder.host())) {
    std::string name = entry.path().filename().string();
    // rfind with position 0 is a test for the prefix; what follows it in the name is left open.
    if (name.rfind("registry.db.damaged-", 0) == 0) aside = entry.path().string();
  }
  ASSERT_FALSE(aside.empty());
  std::ifstream kept(aside, std::ios::binary);
  std::string start(garbage.size(), 0);
  kept.read(start.data(), static_cast<std::streamsize>(start.size()));
  // The beginning of the renamed file is compared with what was written, so a file that was
  // emptied or replaced under that name would fail.
  EXPECT_EQ(start, garbage);
  // The fresh registry works, and opening it again is no longer a complaint.
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Fresh");
  // The switch took effect although it returned an error: the folder is in use, with an empty
  // registry that accepts writes.
  EXPECT_EQ(SetDword(key, u"x", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(vnhost::UseDataFolder(folder.host().c_str()), ERROR_SUCCESS);
}

TEST_F(Registry, AFolderThatCannotBeUsedKeepsThePreviousRegistry) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kept");
  ScratchFolder folder;
  // A regular file cannot have a folder below it, so "file/sub" can be neither created nor opened.
  // The temporary stream closes at the end of the statement.
  std::ofstream(folder.hostPath("file")) << "x";
  EXPECT_NE(vnhost::UseDataFolder(folder.hostPath("file/sub").c_str()), ERROR_SUCCESS);
  // A handle from before the attempt goes on working. Only a switch that takes effect ends the old
  // handles, so the new folder has to be proven usable before the old database is dropped.
  EXPECT_EQ(SetDword(key, u"still", 1), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
