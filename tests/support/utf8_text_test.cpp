/*
 * Checks UTF-16 to UTF-8 conversion through a buffer the caller frees and through a holder object;
 * both report sizes that include the terminating zero.
 */
#include "support/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8TextTest, WideToUtf8NewCountsTheTerminator) {
  char* bytes = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(WideToUtf8New(nullptr, &bytes), 0u);
  EXPECT_EQ(bytes, reinterpret_cast<char*>(0x1));
  // One, two and three bytes for the characters, plus the terminator: 7.
  ASSERT_EQ(WideToUtf8New(u"a\u00e9\u20ac", &bytes), 7u);
  EXPECT_EQ(std::string(bytes), "a\xC3\xA9\xE2\x82\xAC");
  delete[] bytes;
  WideTextUtf8 ascii(u"plain");
  EXPECT_EQ(ascii.HasNonAscii(), 0);
  EXPECT_STREQ(ascii.GetUtf8(), "plain");
  WideTextUtf8 accented(u"caf\u00e9");
  EXPECT_EQ(accented.HasNonAscii(), 1);
  EXPECT_EQ(accented.GetUtf8Size(), 6u);
}

}  // namespace
