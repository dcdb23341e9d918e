/*
 * Checks the memory layout and edge cases of the BSTR functions: the byte count before the text,
 * the terminator after it, and what null, empty, odd and oversized requests give. PrefixOf reads
 * the stored count directly, so it can be compared with what the length functions report. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ole.h"

namespace {

// Reads the four bytes just before the first character; nine characters give 18.
UINT PrefixOf(BSTR text) {
  UINT length;
  std::memcpy(&length, reinterpret_cast<BYTE*>(text) - sizeof(UINT), sizeof(length));
  return length;
}

TEST(Bstr, LengthPrefixCountsBytesAndTextIsTerminated) {
  BSTR text = SysAllocString(u"Vantorial");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(PrefixOf(text), 18u);
  EXPECT_EQ(SysStringLen(text), 9u);
  EXPECT_EQ(SysStringByteLen(text), 18u);
  EXPECT_EQ(text[9], u'\0');
  EXPECT_EQ(std::u16string(text), u"Vantorial");
  SysFreeString(text);
}

TEST(Bstr, EmbeddedZerosAndEmptyStringsKeepTheirLength) {
  const OLECHAR withZero[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(text[2], u'b');
  SysFreeString(text);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);  // an empty BSTR is not null
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, NullSourceGivesZeroedCharactersOfTheAskedLength) {
  BSTR text = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 4u);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(text[i], 0) << i;
  SysFreeString(text);
}

TEST(Bstr, ByteLengthStringsMayBeOddAndStillEndInAZeroCharacter) {
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // Three bytes hold one whole character, as 3 / 2 rounds down to 1.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
  const BYTE* raw = reinterpret_cast<const BYTE*>(bytes);
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(raw[4], 0);
  SysFreeString(bytes);
}

TEST(Bstr, ReallocationMayReadFromTheStringItReplaces) {
  BSTR text = SysAllocString(u"hello world");
  // The source lies inside the old string, so it must be copied before that string is freed.
  ASSERT_TRUE(SysReAllocString(&text, text + 6));
  EXPECT_EQ(std::u16string(text), u"world");
  EXPECT_EQ(SysStringLen(text), 5u);
  ASSERT_TRUE(SysReAllocStringLen(&text, u"abcdef", 2));
  EXPECT_EQ(std::u16string(text), u"ab");
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(text);
}

TEST(Bstr, ImpossibleLengthsFailInsteadOfWrapping) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFF0u), nullptr);
  // In 32 bits, adding a 4-byte prefix and a 2-byte terminator would wrap to 5.
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
