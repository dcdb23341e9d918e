/*
 * Checks how the 16 bytes of a store's UID become the text key in braces that names the store's
 * local folder. The legacy form drops a byte's leading zero and can give two UIDs one key; the
 * newer form writes two digits per byte. ChooseStoreKey picks between them by looking at the disk,
 * so the folder tests run on staged locations and the order matters: what it answers changes once
 * a folder exists under the legacy key.
 */
#include "server/store_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/data_folders.h"
#include "tests/support/support_machine_fixture.h"

namespace {

TEST(StoreKeyTest, LegacyKeysWriteBytesWithoutLeadingZeros) {
  const BYTE uid[kStoreUidBytes] = {0x01, 0x00, 0xAB, 0x0A, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  WCHAR key[kStoreKeyChars];
  // The bytes 01 00 AB 0A FF give "1", "0", "ab", "a" and "ff". The ten zero bytes give one digit
  // each, and the last byte gives "10".
  EXPECT_EQ(std::u16string(FormatLegacyStoreKey(uid, key)), u"{10aba" u"ff" u"0000000000" u"10}");
  const BYTE full[kStoreUidBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // This is the longest legacy key: 32 digits and two braces. The buffer needs room for a
  // terminator on top.
  EXPECT_EQ(std::u16string(FormatLegacyStoreKey(full, key)).size(), 34u);
}

TEST(StoreKeyTest, TwoDigitsPerByteTellApartWhatTheLegacyFormMixesUp) {
  const BYTE a[kStoreUidBytes] = {0x01, 0x0A, 0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const BYTE b[kStoreUidBytes] = {0x1A, 0x01, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  WCHAR keyA[kStoreKeyChars], keyB[kStoreKeyChars];
  // 01 0A 1B is written as "1", "a", "1b" and 1A 01 0B as "1a", "1", "b". Both read "1a1b", so the
  // two stores would share a folder.
  EXPECT_EQ(std::u16string(FormatLegacyStoreKey(a, keyA)), std::u16string(FormatLegacyStoreKey(b, keyB)));
  // Three bytes take six digits, and the other 13 zero bytes take 26.
  EXPECT_EQ(std::u16string(FormatStoreKey(a, keyA)), u"{010a1b" + std::u16string(26, u'0') + u"}");
  EXPECT_NE(std::u16string(FormatStoreKey(a, keyA)), std::u16string(FormatStoreKey(b, keyB)));
  const BYTE full[kStoreUidBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::u16string(FormatStoreKey(full, keyA)).size(), 34u);
}

class StoreKeyFolderTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    // The locations are staged after the base set-up, so that GetStoreLocalFolder creates its
    // folders there.
    StageLocations();
  }
  void TearDown() override {
    // The path is cleared before the base class takes its set-up down.
    GetSupportCore().ClearPath();
    vntest::SupportMachineTest::TearDown();
  }
};

TEST_F(StoreKeyFolderTest, OldStoresKeepTheFolderTheirLegacyKeyNames) {
  const BYTE old[kStoreUidBytes] = {0x01, 0x0A, 0x1B, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  WCHAR legacy[kStoreKeyChars], fresh[kStoreKeyChars], chosen[kStoreKeyChars];
  FormatLegacyStoreKey(old, legacy);
  FormatStoreKey(old, fresh);
  // No folder yet: a store made now uses the two-digit key.
  EXPECT_EQ(std::u16string(ChooseStoreKey(old, chosen)), std::u16string(fresh));
  // A folder the store made before under its legacy key stays its folder.
  WCHAR folder[kPathChars];
  // This call creates the folder, and nothing else changes between the two ChooseStoreKey calls.
  // The folder alone turns the answer from the new key to the legacy one.
  ASSERT_EQ(GetStoreLocalFolder(legacy, folder, 1), 0u);
  EXPECT_EQ(std::u16string(ChooseStoreKey(old, chosen)), std::u16string(legacy));
  // A UID whose bytes all have two digits has one key in both forms.
  const BYTE wide[kStoreUidBytes] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                                     0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xFF};
  // No byte here is below 0x10, so there is no leading zero to drop and the choice makes no
  // difference.
  EXPECT_EQ(std::u16string(ChooseStoreKey(wide, chosen)), std::u16string(FormatStoreKey(wide, fresh)));
}

}  // namespace
