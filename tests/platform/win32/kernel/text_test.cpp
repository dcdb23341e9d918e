/*
 * Runs the C runtime and Win32 text functions on UTF-16 and narrow strings and expects Windows
 * results, whatever the host C library does. Case mapping works one 16-bit unit at a time, so a
 * character without a one-unit counterpart stays as it is. Number parsing uses a 32-bit LONG and
 * ULONG. The larger sets of cases are tables whose row index is printed on failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/win32.h"

namespace {

TEST(WideText, CaseInsensitiveCompareUsesSimpleUpperCasing) {
  struct Case {
    const WCHAR* a;
    const WCHAR* b;
    int sign;
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"Stra\u00dfe", u"STRA\u00dfE", 0},         // sharp s has no one-unit upper case
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},     // Latin-1
      {u"\u03b1\u03b2", u"\u0391\u0392", 0},       // Greek
      {u"\u0434\u043e\u043c", u"\u0414\u041e\u041c", 0},  // Cyrillic
      {u"\u0131", u"I", 1},                        // dotless i does not fold into ASCII
      {u"\u212a", u"k", 1},                        // nor does the Kelvin sign
      {u"a", u"B", -1},
      {u"ab", u"abc", -1},
  };
  for (const Case& c : cases) {
    int result = _wcsicmp(c.a, c.b);
    // Only the sign of _wcsicmp is checked, so its result is reduced to -1, 0 or 1. lstrcmpiW is
    // compared directly and must return exactly these values.
    int sign = (result > 0) - (result < 0);
    EXPECT_EQ(sign, c.sign) << "case " << (&c - cases);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.sign) << "case " << (&c - cases);
  }
  // Three units stop before the X and the y; the fourth makes the strings differ.
  EXPECT_EQ(_wcsnicmp(u"abcX", u"ABCy", 3), 0);
  EXPECT_NE(_wcsnicmp(u"abcX", u"ABCy", 4), 0);
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
  // Null equals null but sorts before an empty string.
  EXPECT_EQ(lstrcmpiW(nullptr, u""), -1);
  EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
  // The C runtime orders by lower case, lstrcmpiW by upper case.
  EXPECT_GT(_stricmp("a", "_"), 0);
  // The underscore (0x5F) lies between 'A' (0x41) and 'a' (0x61), so it sorts below the letter in
  // lower case and above it in upper case.
  EXPECT_GT(_wcsicmp(u"a", u"_"), 0);
  EXPECT_LT(lstrcmpiW(u"a", u"_"), 0);
}

TEST(WideText, CaseMappingInPlaceAndAsSingleCharacter) {
  // A writable array, since both functions change the text in place. U+00FF has its upper case at
  // U+0178, outside Latin-1, so a fixed offset would not do.
  WCHAR text[] = u"Ma\u00f1ana \u00ff \u0101";
  EXPECT_EQ(std::u16string(_wcsupr(text)), u"MA\u00d1ANA \u0178 \u0100");
  EXPECT_EQ(std::u16string(CharLowerW(text)), u"ma\u00f1ana \u00ff \u0101");
  // CharUpperW takes a single character in the low word of the pointer.
  LPWSTR single = CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(u'\u00e4')));
  // The mapped character also comes back in the pointer value, which must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(single), static_cast<uintptr_t>(u'\u00c4'));
  EXPECT_EQ(towlower(u'\u0130'), u'\u0130');  // capital dotted I has no one-unit lower case
  EXPECT_EQ(towupper(u'z'), u'Z');
}

TEST(WideText, SearchAndCopy) {
  const WCHAR* path = u"C:\\dir\\file.tar.gz";
  EXPECT_EQ(wcsrchr(path, u'.'), path + 15);
  EXPECT_EQ(wcschr(path, u'.'), path + 11);
  // The terminator counts as part of the string, so searching for it finds the end and not null.
  EXPECT_EQ(wcschr(path, u'\0'), path + wcslen(path));
  EXPECT_EQ(wcsstr(path, u"file"), path + 7);
  EXPECT_EQ(wcsstr(path, u"filex"), nullptr);
  EXPECT_EQ(wcscspn(path, u"\\"), 2u);
  EXPECT_EQ(wcsspn(u"aab", u"a"), 2u);

  WCHAR buffer[6];
  wcsncpy(buffer, u"ab", 6);
  EXPECT_EQ(buffer[5], 0);  // padded with zeros
  // The 4 includes the terminator, so only three characters are copied.
  EXPECT_EQ(lstrcpynW(buffer, u"abcdefgh", 4), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST(WideText, SecureCopiesNeverOverrun) {
  // Filled without a terminator, so that a zero found later must have been written by the call
  // under test.
  WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(wcscpy_s(buffer, u"abc"), 0);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Four characters and the terminator need five units. The failed copy leaves an empty string,
  // not a partial one.
  EXPECT_EQ(wcscpy_s(buffer, u"abcd"), ERANGE);
  EXPECT_EQ(buffer[0], 0);
  // With _TRUNCATE the copy keeps what fits, three characters and the terminator, and reports the
  // cut through its return value.
  EXPECT_EQ(wcsncpy_s(buffer, 4, u"abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(wcscpy_s(buffer, u"a"), 0);
  EXPECT_EQ(wcscat_s(buffer, u"bc"), 0);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(wcscat_s(buffer, u"d"), ERANGE);
  EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
  char narrow[3];
  EXPECT_EQ(strcpy_s(narrow, "ab"), 0);
  // "ab" and its terminator already fill all three bytes.
  EXPECT_EQ(strcat_s(narrow, 3, "c"), ERANGE);
}

TEST(WideText, NumbersFollowWindowsWidthsAndClamping) {
  struct Case {
    const WCHAR* text;
    int base;
    LONG asLong;
    ULONG asULong;
    // Units the end pointer moves past, including leading white space and sign: "  42xyz" gives 4.
    // It is 0 when no number was found.
    size_t consumed;
  };
  const Case cases[] = {
      {u"  42xyz", 10, 42, 42, 4},
      {u"-17", 10, -17, static_cast<ULONG>(-17), 3},
      {u"+7", 10, 7, 7, 2},
      {u"0x1F", 16, 31, 31, 4},
      {u"0x1F", 0, 31, 31, 4},
      {u"017", 0, 15, 15, 3},
      {u"2147483647", 10, 2147483647, 2147483647u, 10},
      {u"2147483648", 10, 2147483647, 2147483648u, 10},     // LONG clamps, ULONG fits
      {u"-2147483649", 10, -2147483647 - 1, 2147483647u, 11},  // '-' negates mod 2^32
      {u"4294967296", 10, 2147483647, 0xFFFFFFFFu, 10},     // ULONG is 32 bits
      {u"99999999999999999999999", 10, 2147483647, 0xFFFFFFFFu, 23},
      {u"abc", 10, 0, 0, 0},
      {u"", 10, 0, 0, 0},
      {u"\u00a012", 10, 12, 12, 3},                        // no-break space is white space
  };
  for (const Case& c : cases) {
    WCHAR* end = nullptr;
    EXPECT_EQ(wcstol(c.text, &end, c.base), c.asLong) << "case " << (&c - cases);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << "case " << (&c - cases);
    // For "-2147483649" the unsigned result is 4294967296 - 2147483649 = 2147483647.
    EXPECT_EQ(wcstoul(c.text, nullptr, c.base), c.asULong) << "case " << (&c - cases);
  }
  EXPECT_EQ(_wtoi(u"123abc"), 123);
  EXPECT_EQ(_wtol(u"-5"), -5);
  EXPECT_EQ(_wtoi64(u"9223372036854775807"), 9223372036854775807LL);
  EXPECT_EQ(_wtoi64(u"-9223372036854775809"), INT64_MIN);
  EXPECT_EQ(_atoi64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
  // Cleared first because a successful call does not reset errno. The text below is 2^64, one more
  // than the largest value.
  errno = 0;
  EXPECT_EQ(_strtoui64("18446744073709551616", nullptr, 10), UINT64_MAX);
  EXPECT_EQ(errno, ERANGE);

  // Room for 64 binary digits, a sign and the terminator.
  WCHAR digits[72];
  EXPECT_EQ(std::u16string(_itow(-42, digits, 10)), u"-42");
  // In base 16 the bits are shown unsigned, so -1 has eight digits from 32 bits and sixteen from
  // 64.
  EXPECT_EQ(std::u16string(_itow(-1, digits, 16)), u"ffffffff");
  EXPECT_EQ(std::u16string(_i64tow(-1, digits, 16)), u"ffffffffffffffff");
  EXPECT_EQ(std::u16string(_ui64tow(255, digits, 2)), u"11111111");
  char narrow[72];
  EXPECT_STREQ(_ultoa(4294967295u, narrow, 10), "4294967295");
}

}  // namespace
