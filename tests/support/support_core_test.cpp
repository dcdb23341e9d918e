/*
 * Checks how the support core turns registry values into feature flags, folders and limits. A test
 * plants values, runs Init on a core and reads the results through the getters; running Init again
 * on the same core must replace what the previous run loaded. Init returns 1 only when both the
 * Programs and Data locations are found, but flags and settings are loaded even when it returns 0.
 * The last tests cover the process-wide core behind the link functions and the cache of resource
 * strings.
 */
#include "support/support_core.h"

#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/modules.h"
#include "support/core_link.h"
#include "support_machine_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vntest::kClientKey;
using vntest::SetDwordValue;
using vntest::SetStringValue;

const std::u16string kLocations = kClientKey + u"\\Location\\x64";

// Each test gets a new fixture object and with it a new core, so nothing attached in one test
// reaches the next. The process-wide core stays out of it, except where a test asks for it by
// GetSupportCore.
class SupportCoreTest : public vntest::SupportMachineTest {
 protected:
  // The library entry's attach sequence on a core of the test's own.
  int Attach() { return core.Init(reinterpret_cast<HINSTANCE>(0x1000), "USERLIB", "VNCMS", "Mar  3 2017"); }

  VnsupCore core;
};

TEST_F(SupportCoreTest, StaticDefaultsBeforeAttach) {
  EXPECT_EQ(core.GetRegistryRoot(), HKEY_CURRENT_USER);
  EXPECT_EQ(core.GetMaxFolderItemCount(), 4096u);
  // The budget shrinks with the length of the work folder, which is still empty here; a folder of
  // 7 characters leaves 203.
  EXPECT_EQ(core.GetPathBudget(), 210);
  EXPECT_EQ(std::u16string(core.GetDocumentClassName()), u"File");
  EXPECT_EQ(std::u16string(core.GetIllegalPathChars()), u":\\/*?\"<>|");
  EXPECT_EQ(core.GetFeatureFlags(), 0u);
}

TEST_F(SupportCoreTest, FeatureFlagsFromTheirValues) {
  struct Case {
    HKEY root;
    const char16_t* section;
    const char16_t* name;
    DWORD value;
    DWORD flag;
  };
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, u"", u"NsxAsDrive", 1, VNSUP_FEATURE_NSX_AS_DRIVE},
      {HKEY_CURRENT_USER, u"", u"Pipkit", 1, VNSUP_FEATURE_PIPKIT},
      {HKEY_CURRENT_USER, u"\\VNSUP\\Settings", u"TroubleshootLevel", 1, VNSUP_FEATURE_TROUBLESHOOT_1},
      {HKEY_CURRENT_USER, u"\\VNSUP\\Settings", u"TroubleshootLevel", 2, VNSUP_FEATURE_TROUBLESHOOT_2},
      {HKEY_CURRENT_USER, u"\\VNSUP\\Settings", u"TroubleshootLevel", 3, 0},
      {HKEY_CURRENT_USER, u"\\VNSUP\\Settings", u"UseCryptor", 1, VNSUP_FEATURE_USE_CRYPTOR},
      {HKEY_CURRENT_USER, u"\\VNSUP\\Settings", u"PrivateLogDir", 1, VNSUP_FEATURE_PRIVATE_LOG_DIR},
      {HKEY_CURRENT_USER, u"\\VnNsx\\Settings", u"RemoteFileNameAsLocalFileName", 1, VNSUP_FEATURE_REMOTE_NAME_AS_LOCAL},
      {HKEY_CURRENT_USER, u"\\VnNsx\\Settings", u"PrependHandleToFileName", 1, VNSUP_FEATURE_PREPEND_HANDLE},
      {HKEY_CURRENT_USER, u"\\VnNsx\\Settings", u"PrependHandleToFileName", 0, 0},
  };
  for (const Case& c : cases) {
    // Starts each case with an empty registry; otherwise the flags of earlier cases would add up
    // and the exact comparison below would fail.
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    SetDwordValue(c.root, kClientKey + c.section, c.name, c.value);
    // Returns 0 here because no locations are staged, yet the flags are loaded. The core is shared
    // by all cases, so Init must also drop the flag of the previous one.
    Attach();
    EXPECT_EQ(core.GetFeatureFlags(), VNSUP_FEATURE_ALWAYS | VNSUP_FEATURE_ALWAYS_SET | c.flag)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << "=" << c.value;
  }
}

TEST_F(SupportCoreTest, NoRoamingFallsBackToTheMachineOnlyWhenTheUserValueIsAbsent) {
  SetDwordValue(HKEY_LOCAL_MACHINE, kClientKey, u"NoRoaming", 1);
  Attach();
  EXPECT_TRUE(core.GetFeatureFlags() & VNSUP_FEATURE_NO_ROAMING);
  // A user value of 0 is present and therefore wins over the machine's 1; only a missing or
  // unusable one lets the machine decide.
  SetDwordValue(HKEY_CURRENT_USER, kClientKey, u"NoRoaming", 0);
  Attach();
  EXPECT_FALSE(core.GetFeatureFlags() & VNSUP_FEATURE_NO_ROAMING);
  SetStringValue(HKEY_CURRENT_USER, kClientKey, u"NoRoaming", u"0");  // not a DWORD: the machine decides
  Attach();
  EXPECT_TRUE(core.GetFeatureFlags() & VNSUP_FEATURE_NO_ROAMING);
}

TEST_F(SupportCoreTest, RunAsServiceMovesEverySectionToTheMachine) {
  SetDwordValue(HKEY_LOCAL_MACHINE, kClientKey, u"RunAsService", 1);
  // A decoy in the user's hive: if this section were still read from there, the document class
  // flag would be set.
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\VNSUP\\Settings", u"KestrinDocClassId", 1);
  SetDwordValue(HKEY_LOCAL_MACHINE, kClientKey + u"\\VnNsx\\Settings", u"MaxFolderItemCount", 77);
  SetStringValue(HKEY_LOCAL_MACHINE, kLocations, u"Programs", u"\\p");
  SetStringValue(HKEY_LOCAL_MACHINE, kLocations, u"Data", u"\\d");
  EXPECT_EQ(Attach(), 1);
  EXPECT_EQ(core.GetRegistryRoot(), HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(core.GetFeatureFlags() & VNSUP_FEATURE_RUN_AS_SERVICE);
  EXPECT_FALSE(core.GetFeatureFlags() & VNSUP_FEATURE_DOCUMENT_CLASS);  // the user's value is not read
  EXPECT_EQ(std::u16string(core.GetDocumentClassName()), u"File");
  EXPECT_EQ(core.GetMaxFolderItemCount(), 77u);
  EXPECT_EQ(std::u16string(core.GetDataLocation()), u"\\d");
}

TEST_F(SupportCoreTest, DocumentClassFollowsItsSetting) {
  SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\VNSUP\\Settings", u"KestrinDocClassId", 1);
  Attach();
  EXPECT_EQ(std::u16string(core.GetDocumentClassName()), u"Document");
  EXPECT_TRUE(core.GetFeatureFlags() & VNSUP_FEATURE_DOCUMENT_CLASS);
}

TEST_F(SupportCoreTest, IllegalCharactersFromTheSettingOrTheDefault) {
  Attach();
  EXPECT_EQ(std::u16string(core.GetIllegalPathChars()), u":\\/*?\"<>|");
  SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\VnOrbel\\Settings", u"IllegalPathNameChars", u"<>");
  Attach();
  EXPECT_EQ(std::u16string(core.GetIllegalPathChars()), u"<>");
  // These 26 characters replace a setting that the core had already loaded, so the empty result
  // also shows that `<>` does not survive a failed load, and that the default is not used in its
  // place.
  SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\VnOrbel\\Settings", u"IllegalPathNameChars",
                 u"abcdefghijklmnopqrstuvwxyz");
  Attach();
  // Too long for the field: the value is not available, which is not the same as absent.
  EXPECT_EQ(std::u16string(core.GetIllegalPathChars()), u"");
}

TEST_F(SupportCoreTest, WithoutTheLocationKeyNothingChanges) {
  EXPECT_EQ(Attach(), 0);
  EXPECT_EQ(core.GetWorkLocation()[0], 0);
  // The stored budget keeps its initial 130, because only a successful attach replaces it with the
  // computed one.
  EXPECT_EQ(core.GetStoredPathBudget(), 130u);
}

TEST_F(SupportCoreTest, LocationsLoseTheirTrailingBackslashExceptAtRoots) {
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Programs", u"C:\\Programs");
  // A drive root keeps its backslash, since `D:` alone would mean the current folder of that
  // drive.
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Data", u"D:\\");
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Work", u"C:\\Work\\");
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Cache", u"\\\\srv\\share\\");
  EXPECT_EQ(Attach(), 1);
  EXPECT_EQ(std::u16string(core.GetWorkLocation()), u"C:\\Work");
  // `C:\\Work` has 7 characters once its backslash is gone, and 210 - 7 = 203. Measured before the
  // stripping it would be 202.
  EXPECT_EQ(core.GetPathBudget(), 203);
  EXPECT_EQ(core.GetStoredPathBudget(), 203u);
  EXPECT_EQ(std::u16string(core.GetDataLocation()), u"D:\\");
  EXPECT_EQ(std::u16string(core.GetCacheLocation()), u"\\\\srv\\share");
  // An array and not a literal, because the function edits the text in place.
  WCHAR server[] = u"\\\\srv\\";
  EXPECT_EQ(StripTrailingBackslash(server), 0);
}

TEST_F(SupportCoreTest, ProgramsAndDataAreBothRequired) {
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Programs", u"\\p");
  EXPECT_EQ(Attach(), 0);
}

TEST_F(SupportCoreTest, LanguageDataFolder) {
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Programs", u"\\p");
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Data", u"C:\\Data");
  Attach();
  core.SetLanguageId(0x0409);
  WCHAR buffer[kLocationChars];
  // 7 characters of `C:\\Data`, a separator and 4 hexadecimal digits make 12. The language id is
  // padded with zeros, so 0x0409 becomes `0409`.
  EXPECT_EQ(core.GetLanguageDataFolder(buffer), 12);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Data\\0409");
  VnsupCore empty;
  empty.SetLanguageId(0x0409);
  // Without a data location there is nothing to append to: the result is 0 and the path left in
  // the buffer by the previous call is cleared.
  EXPECT_EQ(empty.GetLanguageDataFolder(buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  WCHAR small[4];
  // The path is cut to fit: 3 characters and the terminator fill the 4 units, and the result
  // counts what was copied, not what was needed.
  EXPECT_EQ(core.GetDataFolder(small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"C:\\");
}

TEST_F(SupportCoreTest, LogsFolderFallsBackToTheDriverThenTheTemporaryFolder) {
  WCHAR buffer[kLocationChars];
  // No Attach comes first: GetLogsFolder looks in the registry on each call, so values planted
  // between the calls take effect at once. The test climbs from the last fallback to the first
  // choice.
  core.GetLogsFolder(buffer, kLocationChars);
  WCHAR temp[kLocationChars];
  GetTempPathW(kLocationChars, temp);
  EXPECT_EQ(std::u16string(buffer), std::u16string(temp));
  SetStringValue(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\HVNMRX\\Parameters", u"LogFolder",
                 u"\\drv");
  core.GetLogsFolder(buffer, kLocationChars);
  EXPECT_EQ(std::u16string(buffer), u"\\drv");
  // The driver's folder is still set, so this shows that the user's location takes precedence over
  // it.
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Logs", u"\\logs");
  EXPECT_EQ(core.GetLogsFolder(buffer, kLocationChars), 5);
  EXPECT_EQ(std::u16string(buffer), u"\\logs");
}

TEST_F(SupportCoreTest, IdentityIsCutAndTheLogPathFixed) {
  SetStringValue(HKEY_CURRENT_USER, kLocations, u"Logs", u"\\logs");
  const std::string longName(60, 'n');
  // The result is not checked: without Programs and Data it is 0, but the names must be recorded
  // all the same. The 60 characters are cut to 39.
  core.Init(nullptr, "USERLIB", longName.c_str(), "Mar  3 2017");
  EXPECT_EQ(std::string(core.GetModuleName()), std::string(39, 'n'));
  EXPECT_EQ(std::string(core.GetBuildDate()), "Mar  3 2017");
  EXPECT_EQ(std::u16string(core.GetPath(core)), u"\\logs\\VnFileCreation.log");
  EXPECT_EQ(core.CreateLock(), 1);
  EXPECT_NE(core.GetLock(), nullptr);
  core.DeleteLock();
  EXPECT_EQ(core.GetLock(), nullptr);
}

TEST_F(SupportCoreTest, CountsOfTheCoreAreTheOnesTheCoreLinkReaches) {
  VnsupCore& process = GetSupportCore();
  // Other tests in the process may have changed the count, so the checks are relative to its
  // present value. The decrement below restores it.
  const LONG before = process.GetObjectCount();
  EXPECT_EQ(VnsupIncrementObjectCount(), before + 1);
  EXPECT_EQ(process.GetObjectCount(), before + 1);
  EXPECT_EQ(VnsupDecrementObjectCount(), before);
  HINSTANCE program = GetModuleHandleW(nullptr);
  VnsupSetResourceModule(program);
  EXPECT_EQ(process.GetResourceModule(), program);
}

TEST(ResourceStringCacheTest, GrowsForLongStringsAndReusesTheLastOne) {
  HINSTANCE program = GetModuleHandleW(nullptr);
  ResourceStringCache cache;
  const WCHAR* text = cache.Load(program, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::char_traits<char16_t>::length(text), 1500u);
  // The text needs 1501 units with its terminator; the buffer grew past that to 2048 instead of
  // being fitted to it.
  EXPECT_EQ(cache.GetCapacity(), 2048u);
  // The same pointer comes back, so a repeated id neither moves nor replaces the buffer.
  EXPECT_EQ(cache.Load(program, 1), text);
  EXPECT_EQ(cache.Load(program, 9999), nullptr);
  WCHAR copy[8];
  EXPECT_EQ(cache.CopyString(program, 2, copy, 8), 5);
  EXPECT_EQ(std::u16string(copy), u"Short");
}

}  // namespace
