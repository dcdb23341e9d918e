/*
 * Checks how the provider fills the shared GlobalOptions from registry values and string
 * resources, and how hex text becomes bytes. The fixture puts the support settings and
 * GlobalOptions back to their start before each test, because the readers leave their results
 * there. A test then writes the registry value it needs, calls the reader and compares the
 * outcome. The hex conversion needs none of that state and runs without the fixture.
 */
#include "provider/global_options.h"

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/registry/registry.h"
#include "provider/hex_entry_ids.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/core_link.h"
#include "support/support_core.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::u16string kClientKey = u"Software\\Halvik\\Vantorial Client";

// An ASSERT failure here leaves only this helper, not the calling test. The byte count includes
// the terminating null, as REG_SZ data requires.
void SetString(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

class GlobalOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    GetSupportCore().ResetSettings();
    GlobalOptions = VNGlobalOptions{};
  }
  void TearDown() override { vnhost::UseDataFolder(nullptr); }
};

TEST_F(GlobalOptionsTest, MaxRamDiskFromItsText) {
  ReadMaxRamDisk();
  const LONGLONG total = static_cast<LONGLONG>(GlobalOptions.MemoryStatus.ullTotalPhys);
  ASSERT_GT(total, 0);
  // The expected value goes through float like the one it is compared with. A float holds 24
  // significant bits, so an exact integer quarter of a large memory size could differ.
  const LONGLONG quarter = static_cast<LONGLONG>(static_cast<float>(0.25 * static_cast<double>(total)));
  EXPECT_EQ(GlobalOptions.MaxRamDisk, quarter);  // missing value
  struct Case {
    const char16_t* text;
    LONGLONG bytes;
  };
  // Upper-case units multiply by 1024 steps: 300KB is 300 * 1024 = 307200. Lower-case "mb" is not
  // taken as a unit, so 512 stays 512. "0" falls back to the quarter, and a percentage refers to
  // physical memory whatever text follows it.
  for (const Case& c : {Case{u"512MB", 536870912}, Case{u"300KB", 307200}, Case{u"512mb", 512}, Case{u"0", quarter},
                        Case{u"25%", quarter}, Case{u"1000", 1000}, Case{u"50% of 2MB", static_cast<LONGLONG>(static_cast<float>(0.5 * static_cast<double>(total)))}}) {
    SetString(HKEY_CURRENT_USER, kClientKey + u"\\VNCMS\\Settings", u"MaxRamDisk", c.text);
    ReadMaxRamDisk();
    EXPECT_EQ(GlobalOptions.MaxRamDisk, c.bytes) << std::string(c.text, c.text + 3);
  }
}

TEST_F(GlobalOptionsTest, SubjectPrefixesFromTheStringTableAndTheMachineAlternatives) {
  VnsupSetResourceModule(GetModuleHandleW(nullptr));
  SetString(HKEY_LOCAL_MACHINE, kClientKey + u"\\OutlookClient\\AltPrefixes", u"SubjectPrefix.RE", u"AW:");
  EXPECT_EQ(LoadSubjectPrefixes(), 0);
  EXPECT_EQ(std::u16string(GlobalOptions.SubjectPrefixes.Reply.text), u"RE:");
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.Reply.length, 3u);
  EXPECT_EQ(std::u16string(GlobalOptions.SubjectPrefixes.Forward.text), u"FW:");
  EXPECT_EQ(std::u16string(GlobalOptions.SubjectPrefixes.AltReply.text), u"AW:");
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.AltReply.length, 3u);
  // Only the reply alternative was written, so the forward one stays empty.
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.AltForward.length, 0u);
  EXPECT_EQ(LoadSubjectPrefixes(), 1);
}

TEST_F(GlobalOptionsTest, SubjectPrefixesNeedTheirStrings) {
  VnsupSetResourceModule(GetModuleHandleW(u"vnplatform.dll"));  // a module without the table
  EXPECT_EQ(LoadSubjectPrefixes(), E_FAIL);
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.Reply.text[0], 0);
}

TEST_F(GlobalOptionsTest, DelFlagsDefaultAndSetting) {
  EXPECT_EQ(ReadDelFlags(), 0x8001u);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kClientKey + u"\\VnNsx\\Settings").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD value = 0x1;
  RegSetValueExW(key, u"DelFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
  // The stored DWORD replaces the default 0x8001 as a whole; its bits are not merged in.
  EXPECT_EQ(ReadDelFlags(), 0x1u);
}

TEST(HexToBinaryTest, PairsAreReadUpToTheirFirstNonDigit) {
  struct Case {
    const char16_t* text;
    std::basic_string<BYTE> bytes;
  };
  // An odd last digit is dropped, so "ABC" gives one byte and "A" none.
  for (const Case& c : {Case{u"00AB7f", {0x00, 0xAB, 0x7F}}, Case{u"ABC", {0xAB}}, Case{u"G1", {0x00}},
                        Case{u"1G", {0x01}}, Case{u"A", {}}}) {
    BYTE* bytes = nullptr;
    // Starts at 99 so that the zero size for "A" must have been written by the call.
    ULONG size = 99;
    ASSERT_EQ(HexToBinary(c.text, &bytes, &size), S_OK);
    EXPECT_EQ(std::basic_string<BYTE>(bytes, size), c.bytes);
    // The caller owns the returned buffer.
    GlobalFree(bytes);
  }
  BYTE* bytes = nullptr;
  ULONG size = 0;
  EXPECT_EQ(HexToBinary(u"", &bytes, &size), E_INVALIDARG);
  EXPECT_EQ(HexToBinary(nullptr, &bytes, &size), E_INVALIDARG);
}

}  // namespace
