// The printf dialect through the three string formatters and FormatToBuffer: results that
// the old fixed allowances undercounted, the refusal rules, and bounded buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/ole/bstr.h"
#include "support/narrow_strings.h"
#include "support/string_formatting.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"

namespace {

// Compares the formatters' results with the C library where both share a dialect, and with literal
// texts where they differ. ExpectAllThree takes snprintf's output as the reference, and Widen
// lifts it to UTF-16 for the wide and BSTR results. Widen converts char by char without decoding,
// so it suits ASCII only. Refusals are checked against preloaded texts, and FormatToBuffer against
// guard characters behind its capacity.
std::u16string Widen(const std::string& narrow) { return std::u16string(narrow.begin(), narrow.end()); }

std::u16string BstrText(const BString& s) {
  return s.GetText() ? std::u16string(s.GetText(), SysStringLen(s.GetText())) : u"<none>";
}

// Formats the same numeric conversions with the three formatters and compares each with the
// C library's narrow result.
template <typename... Args>
void ExpectAllThree(const char16_t* wideFormat, const char* narrowFormat, Args... args) {
  // Large enough for the longest reference used here: 1e300 with "%f" takes 301 digits, a point
  // and 6 decimals, 308 characters.
  char expected[4096];
  std::snprintf(expected, sizeof expected, narrowFormat, args...);
  WString w;
  // A failed ASSERT leaves only this helper, so the caller's remaining formats still run.
  ASSERT_EQ(1, w.Format(wideFormat, args...)) << narrowFormat;
  EXPECT_EQ(Widen(expected), std::u16string(w.GetText())) << narrowFormat;
  AString a;
  ASSERT_EQ(1, a.Format(narrowFormat, args...)) << narrowFormat;
  EXPECT_STREQ(expected, a.GetText()) << narrowFormat;
  BString b;
  ASSERT_EQ(1, b.Format(wideFormat, args...)) << narrowFormat;
  EXPECT_EQ(Widen(expected), BstrText(b)) << narrowFormat;
}

TEST(Formatting, NumbersThroughTheThreeFormatters) {
  ExpectAllThree(u"%d-%u", "%d-%u", -42, 42u);
  ExpectAllThree(u"%08X", "%08X", 0xBEEFu);
  ExpectAllThree(u"%.3f", "%.3f", 3.14159);
  ExpectAllThree(u"%10.3f|", "%10.3f|", 2.5);
  ExpectAllThree(u"%f", "%f", 1e300);  // 301 digits before the point
  ExpectAllThree(u"%500d|", "%500d|", 7);
  // The star takes 12 as the width and the dash aligns left: "5", eleven blanks, then the bar.
  ExpectAllThree(u"%-*d|", "%-*d|", 12, 5);
  ExpectAllThree(u"%.*f", "%.*f", 20, 1.0 / 3);
  ExpectAllThree(u"%e %g", "%e %g", 12345.678, 0.0001);
  // Both arguments are 32 bits wide, so the wide formatters must read "l" as 32 bits, as Windows
  // does. The narrow format leaves it out because snprintf's long may have 64 bits.
  ExpectAllThree(u"%ld %lx", "%d %x", 2147483647, 0xFFFFFFFFu);
  ExpectAllThree(u"100%% %c", "100%% %c", 'x');
}

TEST(Formatting, SixtyFourBitIntegersUseTheI64Prefix) {
  WString w;
  ASSERT_EQ(1, w.Format(u"%I64x %I64d", 0x123456789ABCDEFull, -9000000000000000000ll));
  EXPECT_EQ(u"123456789abcdef -9000000000000000000", std::u16string(w.GetText()));
  AString a;
  ASSERT_EQ(1, a.Format("%I64u", 18446744073709551615ull));
  EXPECT_STREQ("18446744073709551615", a.GetText());
}

TEST(Formatting, StringConversionsFollowEachFormattersWidth) {
  const std::string longNarrow(3000, 'n');
  const std::u16string longWide(3000, u'w');
  WString w;
  // In a wide format "%s" takes wide text, while "%S" and "%hs" take narrow text. The byte 0xE9
  // becomes U+00E9, and "%5s" pads "ab" with three blanks.
  ASSERT_EQ(1, w.Format(u"%s|%S|%hs|%5s", longWide.c_str(), "\xE9", longNarrow.c_str(), u"ab"));
  EXPECT_EQ(longWide + u"|\u00E9|" + Widen(longNarrow) + u"|   ab", std::u16string(w.GetText()));

  AString a;
  // The narrow formatter swaps the meanings: "%s" is narrow here and "%S" is wide.
  ASSERT_EQ(1, a.Format("%s|%S", longNarrow.c_str(), u"\u00E9"));
  EXPECT_EQ(longNarrow + "|\xE9", std::string(a.GetText()));

  BString b;
  // BString accepts "%ls" for wide text, which WString refuses.
  ASSERT_EQ(1, b.Format(u"%s-%ls-%S", u"x", u"y", "z"));
  EXPECT_EQ(u"x-y-z", BstrText(b));
}

TEST(Formatting, RefusalsLeaveTheTextUnchanged) {
  WString w;
  w.Assign(u"keep");
  AString a;
  a.Assign("keep");
  BString b;
  b.Assign(u"keep");
  const WCHAR* nullWide = nullptr;
  const char* nullNarrow = nullptr;

  // A null string argument fails in all three, wherever it sits.
  EXPECT_EQ(0, w.Format(u"%d %s", 1, nullWide));
  EXPECT_EQ(0, w.Format(u"%S", nullNarrow));
  EXPECT_EQ(0, a.Format("%f %s", 1.5, nullNarrow));
  EXPECT_EQ(0, b.Format(u"%s", nullWide));
  // The star uses up 3 and "%d" uses up 4, so the null is the third argument. A scan that ignored
  // the star would take 4 for the string pointer.
  EXPECT_EQ(0, b.Format(u"%*d%S", 3, 4, nullNarrow));
  // "l" before anything but an integer letter fails in WString and AString.
  EXPECT_EQ(0, w.Format(u"%ls", u"x"));
  EXPECT_EQ(0, a.Format("%lf", 1.0));
  // A null format fails.
  EXPECT_EQ(0, w.Format(nullptr));
  EXPECT_EQ(0, a.Format(nullptr));
  EXPECT_EQ(0, b.Format(nullptr));

  EXPECT_EQ(u"keep", std::u16string(w.GetText()));
  EXPECT_STREQ("keep", a.GetText());
  EXPECT_EQ(u"keep", BstrText(b));
}

TEST(Formatting, EmptyFormatGivesAnEmptyText) {
  WString w;
  ASSERT_EQ(1, w.Format(u""));
  ASSERT_NE(nullptr, w.GetText());
  EXPECT_EQ(1, w.IsEmpty());
  BString b;
  ASSERT_EQ(1, b.Format(u""));
  EXPECT_EQ(u"", BstrText(b));
}

TEST(FormatToBuffer, StaysInsideTheCallersBuffer) {
  constexpr size_t kCapacity = 8;
  std::u16string buffer(kCapacity + 4, u'#');
  // The result counts characters without the terminator: "ab-123" gives 6.
  EXPECT_EQ(6, FormatToBuffer(buffer.data(), kCapacity, u"%s-%d", u"ab", 123));
  EXPECT_EQ(u"ab-123", std::u16string(buffer.data()));

  buffer.assign(kCapacity + 4, u'#');
  // The full text needs 308 characters; the call reports -1 but leaves the first 7 and a
  // terminator in the 8 slots.
  EXPECT_EQ(-1, FormatToBuffer(buffer.data(), kCapacity, u"%f", 1e300));
  EXPECT_EQ(kCapacity - 1, std::char_traits<char16_t>::length(buffer.data()));
  EXPECT_EQ(u"####", buffer.substr(kCapacity));

  buffer.assign(kCapacity + 4, u'#');
  // With capacity 0 there is no room even for a terminator, so nothing may be written.
  EXPECT_EQ(-1, FormatToBuffer(buffer.data(), 0, u"x"));
  EXPECT_EQ(u'#', buffer[0]);

  WCHAR key[64];
  // The fixed part has 39 characters and "Mail" adds 4.
  EXPECT_EQ(43, FormatToBuffer(key, 64, u"VNCMS\\Settings\\CreationTypeAssignments\\%s", u"Mail"));
  EXPECT_EQ(u"VNCMS\\Settings\\CreationTypeAssignments\\Mail", std::u16string(key));
}

}  // namespace
