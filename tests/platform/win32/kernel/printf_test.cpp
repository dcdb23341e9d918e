/*
 * Checks the Windows printf dialect by formatting known values and comparing the text, the
 * returned count and the memory just past the buffer. Wide and Narrow turn a variable argument
 * list into a string through vnp::AppendFormatV, and the conversion tests are tables built on
 * them. The last two tests cover refused formats and the bounded functions, whose results differ
 * when the text does not fit.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/win32.h"

namespace {

// A refused format is reported here, yet the text gathered is still returned, so the caller's
// comparison runs as well.
std::u16string Wide(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out;
  EXPECT_TRUE(vnp::AppendFormatV(out, format, args)) << "format refused";
  va_end(args);
  return out;
}

// The type of out selects the narrow form of AppendFormatV.
std::string Narrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  EXPECT_TRUE(vnp::AppendFormatV(out, format, args)) << "format refused";
  va_end(args);
  return out;
}

TEST(PrintfDialect, WideConversions) {
  // LONG has 32 bits, while a plain long has 64 on a 64-bit Linux host, so %ld must not read the
  // wider size.
  const LONG negative = -42;
  const ULONGLONG big = 0x123456789ABCDEF0ULL;
  struct Case {
    std::u16string got;
    std::u16string expected;
  };
  // The short sizes cut the value down: 70000 - 65536 = 4464 for %hd, and 300 - 256 = 44 for %hhd.
  // A '*' takes its width or precision from the arguments, before the value itself.
  const Case cases[] = {
      {Wide(u"%s-%u", u"Server", 7u), u"Server-7"},
      {Wide(u"%S|%hs|%ls|%ws", "n\xE9", "h", u"l", u"w"), u"n\u00e9|h|l|w"},  // %S narrow, via code page 1252
      {Wide(u"%c%C%lc%hc", u'\u20ac', 'a', u'b', 'c'), u"\u20acabc"},
      {Wide(u"%ld %li", negative, negative), u"-42 -42"},  // 'l' reads 32 bits
      {Wide(u"%I64d %I64u %I64x %I64X", static_cast<LONGLONG>(-5), big, big, big),
       u"-5 1311768467463790320 123456789abcdef0 123456789ABCDEF0"},
      {Wide(u"%lld %llu", static_cast<LONGLONG>(-1), static_cast<ULONGLONG>(-1)), u"-1 18446744073709551615"},
      {Wide(u"%08X|%02X|%x", 0xBEEFu, 0x5u, 0u), u"0000BEEF|05|0"},
      {Wide(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 42, 42), u"[   42][42   ][-0042][+42][ 42]"},
      {Wide(u"[%*d][%-*d][%.*s]", 4, 7, 3, 7, 2, u"abc"), u"[   7][7  ][ab]"},
      {Wide(u"[%*d]", -4, 7), u"[7   ]"},  // a negative '*' width left-justifies
      {Wide(u"%.3d|%.0d|%#x|%#o|%#X", 7, 0, 255u, 8u, 0u), u"007||0xff|010|0"},
      {Wide(u"%hd %hu %hhd", 70000, 70000u, 300), u"4464 4464 44"},
      {Wide(u"%.3f|%10.2f|%-8.1e|%g|%E", 3.14159, 2.5, 12345.0, 0.0001, 1.5), u"3.142|      2.50|1.2e+04 |0.0001|1.500000E+00"},
      {Wide(u"%p", reinterpret_cast<void*>(0xABCDEF)), u"0000000000ABCDEF"},
      {Wide(u"%s|%S", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)"},
      {Wide(u"100%% %5s|%-5s|", u"ab", u"cd"), u"100%    ab|cd   |"},
      {Wide(u"%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", 2024, 3, 9, 7, 5, 0), u"2024-03-09T07:05:00Z"},
      {Wide(u"%Iu %zu", static_cast<size_t>(1) << 40, static_cast<size_t>(3)), u"1099511627776 3"},
  };
  // The pointer difference gives the row's index, which identifies the failing case.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << "case " << (&c - cases);
}

TEST(PrintfDialect, NarrowConversionsSwapTheTextKinds) {
  // In a narrow format %s takes narrow text and %S wide text, the reverse of the wide format.
  // U+00E9 becomes the single byte E9, and U+4E2D, which code page 1252 lacks, becomes '?'.
  EXPECT_EQ(Narrow("%s|%S|%ls|%hs", "a", u"\u00e9\u4e2d", u"w", "h"), "a|\xE9?|w|h");
  EXPECT_EQ(Narrow("%c%C", 'x', u'\u00fc'), "x\xFC");
  EXPECT_EQ(Narrow("%I64u %lu", 18446744073709551615ULL, 4294967295u), "18446744073709551615 4294967295");
  EXPECT_EQ(Narrow("<%08X>", 0x1234u), "<00001234>");
}

TEST(PrintfDialect, BadFormatsAreRefused) {
  std::u16string out = u"kept";
  int n = 0;
  EXPECT_FALSE(vnp::AppendFormat(out, u"%n", &n));
  EXPECT_FALSE(vnp::AppendFormat(out, u"%k", 1));
  EXPECT_FALSE(vnp::AppendFormat(out, u"trailing %"));
  // Even the ordinary text before the stray '%' must not be added: a refused format leaves the
  // output as it was.
  EXPECT_EQ(out, u"kept");
  EXPECT_EQ(_scwprintf(u"%y"), -1);
  // The count leaves out the terminator: "abc-12" is 6.
  EXPECT_EQ(_scwprintf(u"%s-%d", u"abc", 12), 6);
  EXPECT_EQ(_scprintf("%05d", 1), 5);
}

TEST(PrintfDialect, BoundedOutputNeverOverruns) {
  struct Case {
    size_t count;
    int result;
    std::u16string text;
  };
  // "abcdef" into buffers of several sizes; the guard after the buffer stays untouched.
  const Case cases[] = {
      {10, 6, u"abcdef"},
      {7, 6, u"abcdef"},
      {6, -1, u"abcde"},  // no room for the terminator: truncated, terminated, reported
      {3, -1, u"ab"},
      {1, -1, u""},
  };
  for (const Case& c : cases) {
    // Larger than the largest count, 10, so the guard at buffer[c.count] always lies inside the
    // array.
    WCHAR buffer[12];
    for (WCHAR& w : buffer) w = u'#';
    EXPECT_EQ(_snwprintf(buffer, c.count, u"%s", u"abcdef"), c.result) << c.count;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.count;
    EXPECT_EQ(buffer[c.count], u'#') << c.count;
    // Filled again because the first call has overwritten the marks the second check relies on.
    for (WCHAR& w : buffer) w = u'#';
    EXPECT_EQ(swprintf(buffer, c.count, u"%s", u"abcdef"), c.result) << c.count;
    EXPECT_EQ(buffer[c.count], u'#') << c.count;
  }
  char narrow[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(_snprintf(narrow, 3, "%d", 12345), -1);
  EXPECT_STREQ(narrow, "12");

  WCHAR secure[4];
  EXPECT_EQ(swprintf_s(secure, u"%d", 123), 3);
  EXPECT_EQ(std::u16string(secure), u"123");
  // Cleared first, so that the ERANGE below can only come from the call that overflows.
  errno = 0;
  // "1234" and its terminator need five characters and the array has four. Here an overflow
  // empties the buffer and does not keep the part that fits.
  EXPECT_EQ(swprintf_s(secure, u"%d", 1234), -1);
  EXPECT_EQ(secure[0], 0);
  EXPECT_EQ(errno, ERANGE);
  // _TRUNCATE asks for as much as fits, three characters and the terminator. With a count of 2 the
  // count is the tighter limit and "ab" remains.
  EXPECT_EQ(_snwprintf_s(secure, 4, _TRUNCATE, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(secure), u"abc");
  EXPECT_EQ(_snwprintf_s(secure, 4, 2, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(secure), u"ab");
  char secureNarrow[3];
  EXPECT_EQ(sprintf_s(secureNarrow, "%s", "abc"), -1);
  EXPECT_EQ(secureNarrow[0], 0);

  // wsprintfW stops at its documented 1024 characters.
  std::u16string longText(2000, u'x');
  // The eight spare characters beyond the limit hold the guard, and the 2000-character text is
  // certain to reach the limit.
  std::u16string big(WSPRINTF_BUFFER_CHARS + 8, u'#');
  EXPECT_EQ(wsprintfW(big.data(), u"%s", longText.c_str()), WSPRINTF_BUFFER_CHARS - 1);
  EXPECT_EQ(big[WSPRINTF_BUFFER_CHARS - 1], 0);
  EXPECT_EQ(big[WSPRINTF_BUFFER_CHARS], u'#');
}

}  // namespace
