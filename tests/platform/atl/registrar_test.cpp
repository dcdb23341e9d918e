/*
 * Runs registry scripts, from text or from the test program's resources, and reads back the keys
 * they leave. Most work is done by RunScript, whose flag chooses between registering and
 * unregistering the same script. The tests write to the registry the whole program shares, so they
 * remove their own keys, and two of them compare snapshots to show that nothing else changed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/atl.h"
#include "registry_snapshot.h"
#include "win32/kernel/module_resources.h"

namespace {

using atl_test::KeyExists;
using atl_test::ReadString;
using atl_test::RegistrySnapshot;

constexpr WORD kScriptResource = 101;
const char16_t kClassKey[] = u"CLSID\\{7A4C5E10-2B3D-4F60-8A19-5C0D1E2F3A4B}";

// MODULE is the only replacement supplied, so a script that names another one must be refused. The
// 1 is the length of the array and has to follow it.
HRESULT RunScript(const std::string& script, bool registering, const char16_t* module = u"C:\\Servers\\test.dll") {
  const vnp::atl::RegistrarReplacement replacements[] = {{u"MODULE", module}};
  return vnp::atl::RunRegistryScript(script, replacements, 1, registering);
}

TEST(RegistrarTest, RegisteringThenUnregisteringLeavesTheRegistryAsItWas) {
  // A class key of another server and a CLSID key that exist before must survive.
  ASSERT_EQ(RunScript("HKCR { NoRemove CLSID { {11111111-2222-3333-4444-555555555555} = s 'Other' } }", true), S_OK);
  // Taken after the other server's key is written, so that key is part of what must survive.
  const auto before = RegistrySnapshot();

  HMODULE program = vnp::ProgramModule();
  ASSERT_EQ(vnp::atl::UpdateRegistryFromResource(program, kScriptResource, true), S_OK);
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(program, path, MAX_PATH), 0u);
  // The resource script's module path must come out as the path of the module passed in, here the
  // test program itself.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::u16string(kClassKey) + u"\\InprocServer32", nullptr), path);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::u16string(kClassKey) + u"\\InprocServer32", u"ThreadingModel"),
            u"Apartment");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Vantorial.AtlTestClass.1\\CLSID", nullptr),
            u"{7A4C5E10-2B3D-4F60-8A19-5C0D1E2F3A4B}");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(kClassKey) + u"\\Programmable"));

  ASSERT_EQ(vnp::atl::UpdateRegistryFromResource(program, kScriptResource, false), S_OK);
  EXPECT_EQ(RegistrySnapshot(), before);
  // Takes away the key the test planted for the other server, after the comparison that needed it.
  RunScript("HKCR { NoRemove CLSID { {11111111-2222-3333-4444-555555555555} = s 'Other' } }", false);
}

TEST(RegistrarTest, ForceRemoveReplacesTheKeyWholeAndUnregisteringSparesWhatOthersAdded) {
  // Data follows the closing brace of Fresh, so it belongs to 'Vantorial Test', where it is read
  // below. The text after the key's name is the key's default value.
  const std::string script =
      "HKCU { NoRemove Software { 'Vantorial Test' = s 'kept' { ForceRemove Fresh { val Count = d '0x10' } "
      "val Data = b '0aFF' } } }";
  // Puts a sub-key below Fresh that the script does not name, to be removed when ForceRemove
  // replaces Fresh.
  ASSERT_EQ(RunScript("HKCU { NoRemove Software { 'Vantorial Test' { Fresh { Stale = s 'old' } } } }", true), S_OK);
  // Something another program keeps below a key the script names, but not below ForceRemove.
  ASSERT_EQ(RunScript("HKCU { NoRemove Software { 'Vantorial Test' { Foreign = s 'theirs' } } }", true), S_OK);

  ASSERT_EQ(RunScript(script, true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh\\Stale"));
  DWORD count = 0;
  DWORD size = sizeof(count);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh", u"Count", RRF_RT_REG_DWORD, nullptr,
                         &count, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 0x10u);
  BYTE bytes[4] = {};
  size = sizeof(bytes);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Vantorial Test", u"Data", RRF_RT_REG_BINARY, nullptr, bytes,
                         &size),
            ERROR_SUCCESS);
  // Two hexadecimal digits make a byte, in either case: '0aFF' gives 0x0A and 0xFF, so 2 of the 4
  // bytes are used.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[1], 0xFF);

  ASSERT_EQ(RunScript(script, false), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh"));
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Foreign", nullptr), u"theirs");
  // The script's own default value is gone although its key stays, because Foreign still lies
  // below it.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Vantorial Test", nullptr), u"<none>");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software"));
  SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Vantorial Test");
}

// A ForceRemove key that holds exactly what the script writes is left alone (a handle opened
// on it before stays on it); one that differs in any value or sub-key is replaced whole.
TEST(RegistrarTest, ForceRemoveLeavesAKeyThatHoldsExactlyTheScriptsContent) {
  const std::string script =
      "HKCU { NoRemove Software { 'Vantorial Test' { ForceRemove Fresh = s 'top' { val Count = d '0x10' "
      "Sub { val Name = s 'n' } } } } }";
  const struct {
    const char* label;
    const char* disturbance;  // a script run between the two registrations, or none
  } cases[] = {
      {"untouched", nullptr},
      {"a value added", "HKCU { NoRemove Software { 'Vantorial Test' { Fresh { val Extra = s 'x' } } } }"},
      {"a value changed", "HKCU { NoRemove Software { 'Vantorial Test' { Fresh { val Count = d '0x11' } } } }"},
      {"a sub-key added", "HKCU { NoRemove Software { 'Vantorial Test' { Fresh { Other } } } }"},
      {"a sub-key's value changed",
       "HKCU { NoRemove Software { 'Vantorial Test' { Fresh { Sub { val Name = s 'm' } } } } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(RunScript(script, true), S_OK);
    HKEY held = nullptr;
    // The handle tells replaced from left alone: one opened on a key that is then deleted can no
    // longer read it, even when a key of the same name is made again.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh", 0, KEY_READ, &held),
              ERROR_SUCCESS);
    if (c.disturbance) {
      // Registering the disturbance changes Fresh in place, as this script names it without
      // ForceRemove, so the held handle is still good until the next step.
      ASSERT_EQ(RunScript(c.disturbance, true), S_OK);
    }
    ASSERT_EQ(RunScript(script, true), S_OK);
    DWORD type = 0;
    DWORD count = 0;
    DWORD size = sizeof(count);
    const LSTATUS throughHeld = RegQueryValueExW(held, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
    RegCloseKey(held);
    // Both sides are true for the untouched case and false for the others, so a key replaced
    // without need fails as much as a changed one left alone.
    EXPECT_EQ(throughHeld == ERROR_SUCCESS, c.disturbance == nullptr) << "left alone only when untouched";
    // The query through the held handle may have changed the size, so it is set again before the
    // next read.
    size = sizeof(count);
    // Read by path this time: whether the key was kept or replaced, its content must now be
    // exactly the script's.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh", u"Count", RRF_RT_REG_DWORD, nullptr,
                           &count, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 0x10u);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh", u"Extra"), u"<none>");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh\\Other"));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh\\Sub", u"Name"), u"n");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Vantorial Test\\Fresh", nullptr), u"top");
    // The next case must start without the key, or its first registration would meet this one's
    // content.
    SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Vantorial Test");
  }
}

TEST(RegistrarTest, AReplacementIsTextNeverScript) {
  // If the replacement were put in before the script is parsed, this text would close the quote
  // and both braces and open a block under HKLM. It must be stored whole as the value instead.
  const char16_t* hostile = u"x' } } HKLM { Injected = s 'y";
  ASSERT_EQ(RunScript("HKCU { NoRemove Software { VnInjection = s '%MODULE%' } }", true, hostile), S_OK);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\VnInjection", nullptr), hostile);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Injected"));
  ASSERT_EQ(RunScript("HKCU { NoRemove Software { VnInjection = s '%MODULE%' } }", false, hostile), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\VnInjection"));
}

TEST(RegistrarTest, ScriptsOutsideTheGrammarOrItsBoundsWriteNothing) {
  // Twenty keys inside each other with balanced braces, so the depth alone is wrong.
  const std::string deep = [] {
    std::string text = "HKCU { NoRemove Software { ";
    for (int i = 0; i < 20; ++i) text += "K" + std::to_string(i) + " { ";
    for (int i = 0; i < 20; ++i) text += "} ";
    return text + "} }";
  }();
  // Several scripts begin with a correct key, VnBad, ahead of the error; code that wrote while
  // still parsing would leave it behind. 4294967296 is one more than a DWORD holds, and 'abc' has
  // half a byte too many.
  const struct {
    const char* what;
    std::string script;
  } cases[] = {
      {"a path as a key name", "HKCU { VnBad { Made = s 'x' } ForceRemove 'Software\\Other' }"},
      {"a key above the script's root", "HKCU { VnBad { Made = s 'x' } '..\\..' = s 'y' }"},
      {"an unknown replacement", "HKCU { VnBad { Made = s '%SECRET%' } }"},
      {"an unclosed text", "HKCU { VnBad { Made = s 'x } }"},
      {"an unclosed brace", "HKCU { VnBad { Made = s 'x' }"},
      {"an unknown root", "HKEY_USERS { VnBad = s 'x' }"},
      {"an unknown value type", "HKCU { VnBad { val Made = q 'x' } }"},
      {"a value directly below the root", "HKCU { val Made = s 'x' }"},
      {"a number out of range", "HKCU { VnBad { val Made = d '4294967296' } }"},
      {"odd hexadecimal", "HKCU { VnBad { val Made = b 'abc' } }"},
      {"too deep", deep},
  };
  const auto before = RegistrySnapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(RunScript(c.script, true), E_INVALIDARG) << c.what;
  }
  // One comparison after the loop covers the refused scripts together; a failure here does not say
  // which of them wrote.
  EXPECT_EQ(RegistrySnapshot(), before);
}

TEST(RegistrarTest, AModuleWithoutTheScriptAnswersResourceNotFound) {
  EXPECT_EQ(vnp::atl::UpdateRegistryFromResource(vnp::ProgramModule(), 999, true),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
