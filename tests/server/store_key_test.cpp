#include "server/store_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StoreKeyTest, BytesInLowerCaseHexadecimalWithoutLeadingZeros) {
  const BYTE uid[kStoreUidBytes] = {0x01, 0x00, 0xAB, 0x0A, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  WCHAR key[kStoreKeyChars];
  EXPECT_EQ(std::u16string(FormatStoreKey(uid, key)), u"{10aba" u"ff" u"0000000000" u"10}");
  const BYTE full[kStoreUidBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::u16string(FormatStoreKey(full, key)).size(), 34u);
}

}  // namespace
