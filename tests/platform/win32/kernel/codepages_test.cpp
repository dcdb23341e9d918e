/*
 * Checks the two Win32 text conversions in both directions, for the ANSI page, UTF-8, UTF-7 and
 * numbered pages. Two helpers make the usual pair of calls, one to size the output and one to fill
 * it, so tables can compare whole strings. The tests of counts, flags and errors call the
 * functions directly, because there the return value and the last error are what matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// The explicit length keeps the terminator out of the result. A refused conversion gives a count
// of 0 and so an empty string, which then fails the caller's comparison.
std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  int needed = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(needed), u'\0');
  if (needed > 0) {
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), needed),
              needed);
  }
  return out;
}

// usedDefault goes to both calls and holds the answer of the last one. The UTF-8 and UTF-7 callers
// leave it null, as Windows requires for those pages.
std::string ToBytes(UINT codePage, const std::u16string& text, BOOL* usedDefault = nullptr) {
  int needed = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   usedDefault);
  std::string out(static_cast<size_t>(needed), '\0');
  if (needed > 0) {
    EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), needed,
                                  nullptr, usedDefault),
              needed);
  }
  return out;
}

TEST(CodePages, ConversionTable) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {CP_ACP, "caf\xE9 \x80 \x9F", u"caf\u00e9 \u20ac \u0178"},
      {CP_ACP, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008d\u008f\u0090\u009d"},  // Windows' undefined five
      {CP_UTF8, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"caf\u00e9 \u20ac \U0001F600"},
      {CP_UTF7, "Hi Mom -+Jjo--!", u"Hi Mom -\u263a-!"},                  // RFC 2152's examples
      {CP_UTF7, "A+ImIDkQ.", u"A\u2262\u0391."},
      {CP_UTF7, "+ZeVnLIqe-", u"\u65e5\u672c\u8a9e"},
      {CP_UTF7, "1 +- 1", u"1 + 1"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041f\u0440\u0438\u0432\u0435\u0442"},  // through iconv
      {932, "\x82\xA0", u"\u3042"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text) << "case " << (&c - cases);
    // Rows 3 and 4 are checked in the decoding direction only. The bound is a table position, so a
    // row inserted before row 5 must move it.
    if (c.codePage != CP_UTF7 || (&c - cases) >= 5) {  // the first two UTF-7 forms are not the shortest
      EXPECT_EQ(ToBytes(c.codePage, c.text), c.bytes) << "case " << (&c - cases);
    }
  }
  // UTF-7 written here decodes back to what went in, characters outside ASCII included.
  const std::u16string mixed = u"a+b \u00e9\u20ac-x\U0001F600!";
  // The hyphen directly after the encoded run is the hard part: a decoder swallows one hyphen as
  // the end of the run, so the encoder has to write a second. The emoji adds a surrogate pair.
  EXPECT_EQ(ToWide(CP_UTF7, ToBytes(CP_UTF7, mixed)), mixed);
}

TEST(CodePages, WindowsCountingRules) {
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ac", -1, nullptr, 0, nullptr, nullptr), 4);

  // The x filler makes units the call did not write visible in the comparisons below.
  WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  // A count without the terminator writes no terminator, in UTF-8 as in the ANSI page.
  WCHAR exact[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, exact, 3), 3);
  EXPECT_EQ(std::u16string(exact, 4), u"abcx");
  // Too small: what fits is written, the call fails, nothing beyond the buffer is touched.
  WCHAR small[3] = {u'x', u'x', u'x'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[2], u'x');
  char bytes[2];
  // U+00E9 takes two bytes in UTF-8, one more than the buffer has.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", 1, bytes, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePages, InvalidInputAndArguments) {
  struct Utf8Case {
    std::string bytes;
    std::u16string text;
  };
  // One U+FFFD per maximal ill-formed subsequence.
  const Utf8Case utf8[] = {
      {"a\xFF" "b", u"a\ufffd" u"b"},
      {"\xC3", u"\ufffd"},
      {"\xC0\xAF", u"\ufffd\ufffd"},               // overlong lead is never valid
      {"\xE0\x80\x80", u"\ufffd\ufffd\ufffd"},     // overlong three-byte form
      {"\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},     // encoded surrogate
      {"\xE2\x82" "a", u"\ufffd" u"a"},            // truncated sequence is one subpart
      {"\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
  };
  // Without flags bad bytes are replaced; with MB_ERR_INVALID_CHARS even the sizing call fails. E2
  // 82 is a valid beginning and counts once, while in E0 80 80 the second byte cannot follow E0,
  // so the three bytes are replaced one by one.
  for (const Utf8Case& c : utf8) {
    EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.text) << "case " << (&c - utf8);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                  nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
  // The literal is split because a hex escape would otherwise take the b as another digit.
  EXPECT_EQ(ToBytes(CP_UTF8, u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  // Characters the ANSI code page lacks become the default character.
  BOOL usedDefault = FALSE;
  EXPECT_EQ(ToBytes(CP_ACP, u"a\u4e2d", &usedDefault), "a?");
  EXPECT_TRUE(usedDefault);
  // The euro sign exists in the ANSI page, so the call must also reset the flag left TRUE above.
  EXPECT_EQ(ToBytes(CP_ACP, u"\u20ac", &usedDefault), "\x80");
  EXPECT_FALSE(usedDefault);
  char out[4] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4e2d", 1, out, 4, "#", &usedDefault), 1);
  EXPECT_EQ(out[0], '#');

  struct Bad {
    UINT codePage;
    DWORD flags;
    const char* input;
    int count;
    DWORD error;
  };
  const Bad bad[] = {
      {CP_ACP, 0, nullptr, 3, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "abc", 0, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "abc", -2, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "abc", 3, ERROR_INVALID_FLAGS},
      {CP_UTF7, MB_ERR_INVALID_CHARS, "abc", 3, ERROR_INVALID_FLAGS},
      {CP_ACP, MB_PRECOMPOSED | MB_COMPOSITE, "abc", 3, ERROR_INVALID_FLAGS},
      {1200, 0, "abc", 3, ERROR_INVALID_PARAMETER},
      {4242, 0, "abc", 3, ERROR_INVALID_PARAMETER},
  };
  for (const Bad& b : bad) {
    // Clearing the error first keeps a row from passing on the code its predecessor left.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.codePage, b.flags, b.input, b.count, nullptr, 0), 0) << (&b - bad);
    EXPECT_EQ(GetLastError(), b.error) << (&b - bad);
  }
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 4, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null buffer is accepted only with size 0, the request for a count.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The CP_ACP rows in these tests hold only while the ANSI page is 1252.
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_TRUE(IsValidCodePage(1251));
  EXPECT_FALSE(IsValidCodePage(4242));
}

}  // namespace
