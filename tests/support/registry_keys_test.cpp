/*
 * Checks the registry key wrappers against the registry that the fixture stages afresh for each
 * test. Values are planted through helpers that use the raw API, then read or changed through a
 * wrapper object, and in several tests checked again through a second object or a raw handle, so
 * that the first object's own state can't mask the result. A wrapper opens its key on the first
 * query, write or delete, so a test can construct one and use it at once. Opening a sub-key is
 * different: the parent must have been opened beforehand.
 */
#include "support/registry_keys.h"

#include "platform/win32/kernel/environment.h"
#include "support/support_core.h"
#include "support_machine_fixture.h"

#include <gtest/gtest.h>

namespace {

using vntest::kClientKey;
using vntest::SetDwordValue;
using vntest::SetStringValue;

class RegistryKeyTest : public vntest::SupportMachineTest {};

TEST_F(RegistryKeyTest, BuildPathNamesTheClientKeyTheMakerKeyAndSections) {
  VNClientRegistryKey key(u"..");
  // Plain sections go directly below the client key, yet `..` gives the client key itself and
  // `..\\..` its parent. The dots therefore count from one level below the client key, not from
  // the key.
  EXPECT_EQ(std::u16string(key.BuildPath(u"..")), u"Software\\Halvik\\Vantorial Client");
  EXPECT_EQ(std::u16string(key.BuildPath(u"..\\..")), u"Software\\Halvik");
  EXPECT_EQ(std::u16string(key.BuildPath(u"VNCMS\\Settings")), u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings");
  // The rebuilt path is the one the key now opens.
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\VNCMS\\Settings", u"X", 7);
  EXPECT_EQ(key.QueryDword(u"X", 0), 7u);
}

TEST_F(RegistryKeyTest, QueryDwordFoldsEveryFailureIntoTheDefault) {
  SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\S", u"Text", u"12");
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\S", u"Number", 12);
  VNClientRegistryKey key(u"S");
  // Digits stored as REG_SZ are not converted: the wrong type gives 99, just as a missing value
  // does. A caller can't tell these cases, or a key that doesn't exist, from a stored value equal
  // to the default.
  EXPECT_EQ(key.QueryDword(u"Text", 99), 99u);
  EXPECT_EQ(key.QueryDword(u"Missing", 99), 99u);
  EXPECT_EQ(key.QueryDword(u"Number", 99), 12u);
  VNClientRegistryKey absent(u"NoSuchSection");
  EXPECT_EQ(absent.QueryDword(u"Number", 5), 5u);
}

TEST_F(RegistryKeyTest, QueryStringExpandsOnlyExpandableValues) {
  SetEnvironmentVariableW(u"VNSUPTEST", u"\\tmp\\t");
  SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\S", u"Expand", u"%VNSUPTEST%\\x", REG_EXPAND_SZ);
  SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\S", u"Plain", u"%VNSUPTEST%\\x");
  VNClientRegistryKey key(u"S");
  WCHAR buffer[64];
  ASSERT_EQ(key.QueryString(u"Expand", buffer, 64), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"\\tmp\\t\\x");
  ASSERT_EQ(key.QueryString(u"Plain", buffer, 64), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"%VNSUPTEST%\\x");
  EXPECT_EQ(key.QueryString(u"Missing", buffer, 64), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // The buffer still held the text of `Plain`, so the zero shows that a failed query empties it.
  EXPECT_EQ(buffer[0], 0);
  // A text longer than the buffer never runs past it.
  WCHAR small[4] = {1, 1, 1, 1};
  // The size passed is 3 for an array of 4, which leaves small[3] as a guard unit that must keep
  // its 1.
  key.QueryString(u"Plain", small, 3);
  EXPECT_EQ(small[3], 1);
}

TEST_F(RegistryKeyTest, WriteStringOfNullStoresTheTerminatorAlone) {
  VNClientRegistryKey key(u"W");
  ASSERT_EQ(key.WriteString(u"Empty", nullptr), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(u"N", 3), ERROR_SUCCESS);
  // Still "created" after the second write: SetDword used the handle that WriteString had opened.
  // Another create call would have reported an existing key.
  EXPECT_EQ(key.GetDisposition(), REG_CREATED_NEW_KEY);
  key.Close();
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kClientKey + u"\\W").c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD bytes = 0;
  ASSERT_EQ(RegQueryValueExW(raw, u"Empty", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // One UTF-16 zero takes two bytes; a value written with no data at all would report 0.
  EXPECT_EQ(bytes, 2u);
  RegCloseKey(raw);
}

TEST_F(RegistryKeyTest, CreateOnAnOpenKeyTouchesNothing) {
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\C", u"N", 1);
  VNClientRegistryKey key(u"C");
  EXPECT_EQ(key.QueryDword(u"N", 0), 1u);
  EXPECT_EQ(key.Create(), ERROR_SUCCESS);
  // The query had already opened the key, so Create returned without a registry call and the
  // disposition kept its initial 0 instead of REG_OPENED_EXISTING_KEY.
  EXPECT_EQ(key.GetDisposition(), 0u);
}

TEST_F(RegistryKeyTest, AKeyReadFirstIsReopenedForWritesAndDeletes) {
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\R\\Inner", u"N", 1);
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\R", u"N", 1);
  VNClientRegistryKey key(u"R");
  EXPECT_EQ(key.QueryDword(u"N", 0), 1u);
  // The query opened the key for reading, so this write has to reopen it with more access. The
  // reopening goes through a create call, which is why a disposition is set afterwards. The failed
  // query further down must not cost the object its write access.
  ASSERT_EQ(key.SetDword(u"N", 2), ERROR_SUCCESS);
  EXPECT_EQ(key.GetDisposition(), REG_OPENED_EXISTING_KEY);
  WCHAR text[8];
  EXPECT_EQ(key.QueryString(u"Missing", text, 8), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(key.WriteString(u"S", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryDword(u"N", 0), 2u);  // read through the same object after the writes
  ASSERT_EQ(key.DeleteSubKey(u"Inner"), ERROR_SUCCESS);
  key.Close();
  VNClientRegistryKey fresh(u"R");
  EXPECT_EQ(fresh.QueryDword(u"N", 0), 2u);
  ASSERT_EQ(fresh.QueryString(u"S", text, 8), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"x");
  HKEY raw = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kClientKey + u"\\R\\Inner").c_str(), 0, KEY_READ, &raw),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryKeyTest, DeleteSubKeyRemovesTheWholeTree) {
  // Creating the deep path also creates `Inner` above it. RegDeleteKeyW refuses a key that has
  // sub-keys, so deleting `Inner` works only if `Deep` goes with it.
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\D\\Inner\\Deep", u"N", 1);
  VNClientRegistryKey key(u"D");
  EXPECT_EQ(key.DeleteSubKey(u"Inner"), ERROR_SUCCESS);
  key.Close();
  HKEY raw = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kClientKey + u"\\D\\Inner").c_str(), 0, KEY_READ, &raw),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryKeyTest, VersionReaders) {
  struct Case {
    const char16_t* text;
    DWORD expected;
    HRESULT result;
  };
  // The major number goes into the high word and the minor into the low one: 8.1 gives 0x80001,
  // and 11.0.9600 gives 0xB0000 with the build dropped. A version of zero is stored as 0 but
  // reported as S_FALSE.
  for (const Case& c : {Case{u"11.0.9600", 0xB0000, S_OK}, Case{u"8.1", 0x80001, S_OK}, Case{u"0", 0, S_FALSE}}) {
    SetStringValue(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", u"Version", c.text);
    RegistryKey key(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer");
    DWORD version = 0xFFFF;
    EXPECT_EQ(key.ReadVersionValue(&version), c.result);
    EXPECT_EQ(version, c.expected);
    key.Close();
  }
  struct CurVerCase {
    const char16_t* text;
    DWORD expected;
    HRESULT result;
  };
  // The number after the program id becomes the high word: 16 gives 0x100000, 14 gives 0xE0000.
  // The id is matched without regard to case; a text with no number or with another id is
  // E_UNEXPECTED.
  for (const CurVerCase& c : {CurVerCase{u"outlook.application.16", 0x100000, S_OK},
                              CurVerCase{u"Outlook.Application.14", 0xE0000, S_OK},
                              CurVerCase{u"Outlook.Application", 0, E_UNEXPECTED},
                              CurVerCase{u"Word.Application.16", 0, E_UNEXPECTED}}) {
    SetStringValue(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", nullptr, c.text);
    RegistryKey2 key(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", u"Outlook.Application");
    DWORD version = 0;
    EXPECT_EQ(key.ReadCurVerMajor(&version), c.result) << std::string(c.text, c.text + 5);
    EXPECT_EQ(version, c.expected);
    key.Close();
  }
  RegistryKey missing(HKEY_LOCAL_MACHINE, u"Software\\Nothing");
  DWORD version = 0;
  EXPECT_EQ(missing.ReadVersionValue(&version), E_FAIL);
}

}  // namespace

namespace {

class RegistrySubKeyTest : public vntest::SupportMachineTest {};

TEST_F(RegistrySubKeyTest, SubKeysOpenAndCreateBelowAnOpenKey) {
  std::unique_ptr<RegistryKey> sub;
  VNClientRegistryKey missing(u"NoSuchSection");
  // OpenSubKey does not open its parent on demand as the queries do, so an unopened parent gives
  // an invalid handle. Once the parent is open, an absent child gives ERROR_FILE_NOT_FOUND
  // instead.
  EXPECT_EQ(missing.OpenSubKey(u"Item-0", &sub, KEY_READ), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(sub, nullptr);
  VNClientRegistryKey section(u"Events");
  ASSERT_EQ(section.Create(), ERROR_SUCCESS);
  EXPECT_EQ(section.OpenSubKey(u"Item-0", &sub, KEY_READ), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(section.CreateSubKey(u"Item-0", &sub), ERROR_SUCCESS);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetDisposition(), REG_CREATED_NEW_KEY);
  ASSERT_EQ(sub->WriteString(u"Handle", u"Bulletin-3"), ERROR_SUCCESS);
  sub->Close();
  // Written where the key's path says, and opened again by name.
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\Events\\Item-0", u"Server", 9);
  std::unique_ptr<RegistryKey> again;
  ASSERT_EQ(section.OpenSubKey(u"Item-0", &again, KEY_QUERY_VALUE), ERROR_SUCCESS);
  WCHAR text[32];
  ASSERT_EQ(again->QueryString(u"Handle", text, 32), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Bulletin-3");
  EXPECT_EQ(again->QueryDword(u"Server", 0), 9u);
  std::unique_ptr<RegistryKey> existing;
  ASSERT_EQ(section.CreateSubKey(u"Item-0", &existing), ERROR_SUCCESS);
  EXPECT_EQ(existing->GetDisposition(), REG_OPENED_EXISTING_KEY);
}

}  // namespace
