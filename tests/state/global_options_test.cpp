/*
 * Checks how the process-wide options are built from registry values, published to readers and
 * changed from several threads. LoadGlobalOptions computes a new option set, and CurrentOptions
 * hands it out as a shared pointer to const, so a reader's copy stays as it was through later
 * loads and updates. The check-in word and the registered message live outside that set in
 * GlobalOptions and survive a reload. Registry values have to be written before the load that
 * should see them. Because this state is shared by the whole process, it is reset around the tests
 * that change it.
 */
#include "state/global_options.h"

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/registry/registry.h"
#include "support/hex_entry_ids.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/core_link.h"
#include "support/support_core.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::u16string kClientKey = u"Software\\Halvik\\Vantorial Client";

// Creates the key if needed and opens it otherwise, so a test can call this again to overwrite a
// value. A null name writes the key's default value, which is where CurVer keeps its text.
void SetString(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The size is in bytes with the terminating zero: "AW:" is 4 characters, so 8 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

// Resets on the way out as well as in, because tests without this fixture run in the same process.
class GlobalOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    GetSupportCore().ResetSettings();
    ResetGlobalOptions();
  }
  void TearDown() override {
    ResetGlobalOptions();
    vnhost::UseDataFolder(nullptr);
  }
};

// Writing replaces the value's type too, so a test can store one name first as a string and then
// as a DWORD, or the other way round.
void SetDword(HKEY root, const std::u16string& path, const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// Built from kClientKey during static initialization, which follows the order of definition within
// a file, so it must stay below that constant.
const std::u16string kMachineOptions = kClientKey + u"\\OutlookClient\\Options";

TEST_F(GlobalOptionsTest, LoadStartsFromTheInitialWordsAndReadsOutlooksVersion) {
  LoadGlobalOptions();
  // Held across the reload further down, to show that the old snapshot keeps its version 0.
  std::shared_ptr<const VNOptionSet> options = CurrentOptions();
  EXPECT_EQ(options->OptionWord2, 0x1C1142C4u);
  EXPECT_EQ(options->OptionWord3, 0x08270000u);  // the test program is not Word
  EXPECT_EQ(options->OptionWord4, 0u);
  EXPECT_EQ(options->ProgressShowThreshold, 100);
  EXPECT_EQ(options->OutlookVersion, 0u);  // no Outlook registered
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0u);
  EXPECT_EQ(options->WindowsVersion, GetVersion());
  EXPECT_GT(options->MaxRamDisk, 0);

  SetString(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", nullptr, u"Outlook.Application.15");
  LoadGlobalOptions();
  // The major version sits in the high word: 15 is 0xF, giving 0x000F0000.
  EXPECT_EQ(CurrentOptions()->OutlookVersion, 0x000F0000u);
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0x31u);
  EXPECT_EQ(options->OutlookVersion, 0u) << "a reader's snapshot never changes under it";

  // A value that names no version keeps what was read before.
  SetString(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", nullptr, u"Outlook.Other.16");
  // The text ends in 16, so reading the trailing number without checking the name before it would
  // give 0x00100000.
  LoadGlobalOptions();
  EXPECT_EQ(CurrentOptions()->OutlookVersion, 0x000F0000u);
  // Case does not matter when the exact spelling is not found.
  SetString(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", nullptr, u"outlook.application.12");
  LoadGlobalOptions();
  EXPECT_EQ(CurrentOptions()->OutlookVersion, 0x000C0000u);
}

TEST_F(GlobalOptionsTest, ChannelStaysClosedBeforeOutlook14) {
  SetString(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", nullptr, u"Outlook.Application.12");
  LoadGlobalOptions();
  EXPECT_EQ(CurrentOptions()->OutlookMajor(), 12u);
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0u);
}

TEST_F(GlobalOptionsTest, MachineOptionsSetTheirBitsOnlyAsNonZeroDwords) {
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"ExtendClassScope", 1);
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"CanModifyWebObjects", 7);
  // The spelling is part of the value's name; written differently, one of the three OptionWord4
  // bits expected below would be missing.
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"CanModifyDicussions", 1);
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"CanModifyCalendars", 0);
  SetString(HKEY_LOCAL_MACHINE, kMachineOptions, u"PcShowsWorkspace", u"1");
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"LegacyDirQuery", 1);
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"ProgressShowThreshold", 25);
  LoadGlobalOptions();
  std::shared_ptr<const VNOptionSet> options = CurrentOptions();
  // Four names hold non-zero DWORDs and four bits appear: one here, from ExtendClassScope, and
  // three in OptionWord4. The DWORD 0 and the string "1" add none.
  EXPECT_EQ(options->OptionWord3, 0x08270000u | 0x80000000u);
  EXPECT_EQ(options->OptionWord4, 0x8000u | 0x4000u | 0x8000000u);
  EXPECT_EQ(options->ProgressShowThreshold, 25);
  EXPECT_EQ(options->OptionWord2, 0x1C1142C4u) << "generated home pages stay off by default";

  // A reload recomputes the words from scratch.
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"ExtendClassScope", 0);
  SetString(HKEY_LOCAL_MACHINE, kMachineOptions, u"ProgressShowThreshold", u"5");
  SetDword(HKEY_LOCAL_MACHINE, kMachineOptions, u"GenerateHomePages", 1);
  LoadGlobalOptions();
  EXPECT_EQ(CurrentOptions()->OptionWord3, 0x08270000u);
  // The threshold is now a string, which is not accepted; it returns to 100 and does not keep the
  // 25 of the previous load.
  EXPECT_EQ(CurrentOptions()->ProgressShowThreshold, 100);
  EXPECT_EQ(CurrentOptions()->OptionWord2, 0x1C1142C4u & ~0x100000u) << "the one option that clears a bit";
  SetString(HKEY_LOCAL_MACHINE, kMachineOptions, u"GenerateHomePages", u"1");
  LoadGlobalOptions();
  EXPECT_EQ(CurrentOptions()->OptionWord2, 0x1C1142C4u) << "only a non-zero DWORD turns generation on";
}

TEST_F(GlobalOptionsTest, UpdatesPublishAChangedCopy) {
  std::shared_ptr<const VNOptionSet> before = CurrentOptions();
  // The callback edits a copy that then replaces the published set, so `before` still shows the
  // old word.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord3 |= 0x1000000; });
  EXPECT_EQ(CurrentOptions()->OptionWord3, 0x08270000u | 0x1000000u);
  EXPECT_EQ(before->OptionWord3, 0x08270000u);
  EXPECT_EQ(CurrentOptions()->OptionWord2, before->OptionWord2);
  // Updates of different bits on several threads are all kept.
  std::vector<std::thread> threads;
  for (ULONG bit : {0x1u, 0x2u, 0x8u, 0x20u}) {
    threads.emplace_back([bit] {
      // The 200 toggles cancel out and only keep the threads competing. The OR after them decides
      // the result: if another thread published a stale copy over it, that bit would be missing.
      for (int i = 0; i < 200; ++i) UpdateOptions([bit](VNOptionSet& options) { options.OptionWord4 ^= bit; });
      UpdateOptions([bit](VNOptionSet& options) { options.OptionWord4 |= bit; });
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 0x1 + 0x2 + 0x8 + 0x20 = 0x2B.
  EXPECT_EQ(CurrentOptions()->OptionWord4, 0x2Bu);
}

TEST_F(GlobalOptionsTest, ReloadKeepsTheCheckinWordAndTheRegistration) {
  ReplaceCheckinControl(0x1000000, 3);
  GlobalOptions.FolderRecordMessage = 0x401;
  // Must follow the writes above: finding them unchanged shows that the load leaves these fields
  // alone.
  LoadGlobalOptions();
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), 0x1000000u);
  EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 3);
  EXPECT_EQ(GlobalOptions.FolderRecordMessage.load(), 0x401u);
}

TEST(HostExecutableTest, OnlyWordSetsItsBit) {
  struct Case {
    const char16_t* path;
    bool word;
  };
  // The match takes the name after the last backslash and is case-sensitive: "winword.exe" does
  // not count, nor does a folder called WINWORD.EXE.
  for (const Case& c : {Case{u"C:\\Office\\WINWORD.EXE", true}, Case{u"WINWORD.EXE", true},
                        Case{u"C:\\Office\\OUTLOOK.EXE", false}, Case{u"C:\\Office\\winword.exe", false},
                        Case{u"C:\\WINWORD.EXE\\other.exe", false}}) {
    // A fresh set for each case, so a bit set by one cannot carry over to the next.
    VNOptionSet options;
    ApplyHostExecutable(c.path, options);
    EXPECT_EQ((options.OptionWord3 & 0x10000000u) != 0, c.word) << std::string(c.path, c.path + 8);
    EXPECT_EQ(options.OptionWord3 & ~0x10000000u, 0x08270000u);
  }
}

// Outlook's thread and the upload worker change bits of the word at the same time; none of
// their changes may be lost.
TEST(CheckinControlTest, BitsChangedOnSeveralThreadsAreNotLost) {
  // There is no fixture here, so the test resets the shared word itself, before and after.
  ResetGlobalOptions();
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (ULONG bit : {0x10u, 0x20u, 0x40u, 0x400000u}) {
    threads.emplace_back([bit] {
      for (int i = 0; i < kRounds; ++i) {
        SetCheckinControlBits(bit);
        ClearCheckinControlBits(bit);
      }
      // Each thread ends with its bit set, so the word must be 0x10 + 0x20 + 0x40 + 0x400000 =
      // 0x400070; a lost change would leave a bit out.
      SetCheckinControlBits(bit);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), 0x400070u);
  // The answer is the word before the change. Of the bits in 0x02C00000 only 0x400000 was set, so
  // 0x70 remains.
  EXPECT_EQ(ClearCheckinControlBits(0x02C00000), 0x400070u);
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), 0x70u);
  EXPECT_EQ(ReplaceCheckinControl(8, 2), 0x70u);
  ResetGlobalOptions();
}

TEST_F(GlobalOptionsTest, MaxRamDiskFromItsText) {
  VNOptionSet options;
  ReadMaxRamDisk(options);
  const LONGLONG total = static_cast<LONGLONG>(options.MemoryStatus.ullTotalPhys);
  ASSERT_GT(total, 0);
  // Converted through float like the expected results below; a float keeps 24 significant bits, so
  // an integer division by 4 could differ.
  const LONGLONG quarter = static_cast<LONGLONG>(static_cast<float>(0.25 * static_cast<double>(total)));
  EXPECT_EQ(options.MaxRamDisk, quarter);  // missing value
  struct Case {
    const char16_t* text;
    LONGLONG bytes;
  };
  // Units are case-sensitive: 512MB is 512 * 1048576 = 536870912 and 300KB is 300 * 1024 = 307200,
  // but "512mb" is 512 bytes. Zero falls back to the quarter. In "50% of 2MB" the percent sign
  // decides, giving half of the physical memory.
  for (const Case& c : {Case{u"512MB", 536870912}, Case{u"300KB", 307200}, Case{u"512mb", 512}, Case{u"0", quarter},
                        Case{u"25%", quarter}, Case{u"1000", 1000}, Case{u"50% of 2MB", static_cast<LONGLONG>(static_cast<float>(0.5 * static_cast<double>(total)))}}) {
    SetString(HKEY_CURRENT_USER, kClientKey + u"\\VNCMS\\Settings", u"MaxRamDisk", c.text);
    ReadMaxRamDisk(options);
    EXPECT_EQ(options.MaxRamDisk, c.bytes) << std::string(c.text, c.text + 3);
  }
}

TEST_F(GlobalOptionsTest, SubjectPrefixesFromTheStringTableAndTheMachineAlternatives) {
  // The string table is taken from the test program itself, which must therefore contain "RE:" and
  // "FW:".
  VnsupSetResourceModule(GetModuleHandleW(nullptr));
  SetString(HKEY_LOCAL_MACHINE, kClientKey + u"\\OutlookClient\\AltPrefixes", u"SubjectPrefix.RE", u"AW:");
  EXPECT_EQ(LoadSubjectPrefixes(), 0);
  EXPECT_EQ(std::u16string(GlobalOptions.SubjectPrefixes.Reply.text), u"RE:");
  // Lengths count characters without the terminating zero.
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.Reply.length, 3u);
  EXPECT_EQ(std::u16string(GlobalOptions.SubjectPrefixes.Forward.text), u"FW:");
  EXPECT_EQ(std::u16string(GlobalOptions.SubjectPrefixes.AltReply.text), u"AW:");
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.AltReply.length, 3u);
  // Only the reply alternative was written, so this one stays empty.
  EXPECT_EQ(GlobalOptions.SubjectPrefixes.AltForward.length, 0u);
  // A repeated call after a successful load answers 1 instead of 0.
  EXPECT_EQ(LoadSubjectPrefixes(), 1);
}

TEST_F(GlobalOptionsTest, SubjectPrefixesNeedTheirStrings) {
  VnsupSetResourceModule(GetModuleHandleW(u"vnplatform.dll"));  // a module without the table
  // Depends on the fixture's reset: with prefixes still loaded from another test the call would
  // answer 1.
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
  // The stored value replaces the default as a whole; its 0x8000 bit is not merged in.
  EXPECT_EQ(ReadDelFlags(), 0x1u);
}

TEST(HexToBinaryTest, PairsAreReadUpToTheirFirstNonDigit) {
  struct Case {
    const char16_t* text;
    std::basic_string<BYTE> bytes;
  };
  // Only whole pairs give bytes: "ABC" drops its last digit and "A" succeeds with no bytes. A pair
  // keeps the digits before its first bad character, so "1G" is 0x01 and "G1" is 0x00.
  for (const Case& c : {Case{u"00AB7f", {0x00, 0xAB, 0x7F}}, Case{u"ABC", {0xAB}}, Case{u"G1", {0x00}},
                        Case{u"1G", {0x01}}, Case{u"A", {}}}) {
    BYTE* bytes = nullptr;
    // Starts at 99 so that the "A" case proves the size is written even when it is 0.
    ULONG size = 99;
    ASSERT_EQ(HexToBinary(c.text, &bytes, &size), S_OK);
    EXPECT_EQ(std::basic_string<BYTE>(bytes, size), c.bytes);
    // The caller owns the buffer and frees it with GlobalFree.
    GlobalFree(bytes);
  }
  BYTE* bytes = nullptr;
  ULONG size = 0;
  // Empty text is an error, unlike "A", which has a digit but no whole pair.
  EXPECT_EQ(HexToBinary(u"", &bytes, &size), E_INVALIDARG);
  EXPECT_EQ(HexToBinary(nullptr, &bytes, &size), E_INVALIDARG);
}

}  // namespace
