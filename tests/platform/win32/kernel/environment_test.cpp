/*
 * Checks how environment variables are set, read, removed and expanded through the Windows calls.
 * The variables belong to the whole process, so each test removes the one it set.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

TEST(Environment, VariablesAreFoundIgnoringCase) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"VnEnvTest", u"value"));
  WCHAR buffer[16];
  // Success returns the length without the terminator, 5 here; a short buffer returns the size
  // needed with it, 6.
  EXPECT_EQ(GetEnvironmentVariableW(u"VNENVTEST", buffer, 16), 5u);
  EXPECT_EQ(std::u16string(buffer), u"value");
  EXPECT_EQ(GetEnvironmentVariableW(u"vnenvtest", buffer, 5), 6u);  // no room for the terminator
  ASSERT_TRUE(SetEnvironmentVariableW(u"VNENVTEST", u"other"));     // the same variable
  EXPECT_EQ(GetEnvironmentVariableW(u"VnEnvTest", buffer, 16), 5u);
  EXPECT_EQ(std::u16string(buffer), u"other");
  ASSERT_TRUE(SetEnvironmentVariableW(u"vnENVtest", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"VnEnvTest", buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // An equals sign cannot be part of a name.
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Environment, ExpansionFollowsWindows) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"VN_ROOT", u"\\srv\\data"));
  struct Case {
    const char16_t* source;
    const char16_t* expanded;
  };
  // An unknown name stays as written, and its closing percent sign may open the next: in the sixth
  // case the second sign starts %VN_ROOT%.
  const Case cases[] = {
      {u"%VN_ROOT%\\x", u"\\srv\\data\\x"},
      {u"%vn_root%%VN_ROOT%", u"\\srv\\data\\srv\\data"},
      {u"%VN_UNDEFINED%\\x", u"%VN_UNDEFINED%\\x"},
      {u"100% sure", u"100% sure"},
      {u"%%VN_ROOT%%", u"%\\srv\\data%"},
      {u"%VN_UNDEFINED%VN_ROOT%", u"%VN_UNDEFINED\\srv\\data"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string expected(c.expanded);
    WCHAR buffer[64];
    DWORD needed = ExpandEnvironmentStringsW(c.source, buffer, 64);
    EXPECT_EQ(needed, expected.size() + 1);
    EXPECT_EQ(std::u16string(buffer), expected);
  }
  WCHAR small[4] = {u'k', u'e', u'p', u't'};
  // Nine characters and the terminator make 10.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%VN_ROOT%", small, 4), 10u);
  EXPECT_EQ(small[0], u'k');  // too small: untouched
  SetEnvironmentVariableW(u"VN_ROOT", nullptr);
}

}  // namespace
