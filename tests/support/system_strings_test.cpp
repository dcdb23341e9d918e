// BString, Utf8Text and the conversions into caller buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ole/bstr.h"
#include "support/system_strings.h"

namespace {

std::u16string TextOf(const BString& s) {
  return s.GetText() ? std::u16string(s.GetText(), SysStringLen(s.GetText())) : u"<none>";
}

struct BStringAssignCase {
  const char* name;
  int (*assign)(BString&);
  int result;
  const char16_t* text;  // nullptr: no text
};

const BStringAssignCase kBStringAssignCases[] = {
    {"Assign", [](BString& s) { return s.Assign(u"abc"); }, 1, u"abc"},
    {"Assign null", [](BString& s) { return s.Assign(nullptr); }, 1, nullptr},
    {"AssignN", [](BString& s) { return s.AssignN(u"abcdef", 4); }, 1, u"abcd"},
    {"AssignN stops at zero", [](BString& s) { return s.AssignN(u"ab\0cd", 5); }, 1, u"ab"},
    {"AssignN negative", [](BString& s) { return s.AssignN(u"abc", -1); }, 0, u"previous"},
    {"AssignAnsi", [](BString& s) { return s.AssignAnsi("\x80 5"); }, 1, u"\u20AC 5"},
    {"AssignAnsi empty", [](BString& s) { return s.AssignAnsi(""); }, 1, u""},
    {"AssignAnsiN", [](BString& s) { return s.AssignAnsiN("abc", 2); }, 1, u"ab"},
    {"AssignAnsiN negative", [](BString& s) { return s.AssignAnsiN("abc", -1); }, 0,
     u"previous"},
    {"AssignUtf8", [](BString& s) { return s.AssignUtf8("\xC3\xA9t\xC3\xA9", -1); }, 1,
     u"\u00E9t\u00E9"},
    {"AssignUtf8 counted", [](BString& s) { return s.AssignUtf8("\xC3\xA9t\xC3\xA9", 3); }, 1,
     u"\u00E9t"},
    {"AssignUtf8 nothing", [](BString& s) { return s.AssignUtf8("abc", 0); }, 1, nullptr},
    {"AssignUtf8 below -1", [](BString& s) { return s.AssignUtf8("abc", -2); }, 0, u"previous"},
    {"AssignUtf8 null", [](BString& s) { return s.AssignUtf8(nullptr, -1); }, 1, nullptr},
};

TEST(BString, AssignmentsTable) {
  for (const BStringAssignCase& c : kBStringAssignCases) {
    SCOPED_TRACE(c.name);
    BString s;
    ASSERT_EQ(1, s.Assign(u"previous"));
    EXPECT_EQ(c.result, c.assign(s));
    EXPECT_EQ(c.text ? std::u16string(c.text) : u"<none>", TextOf(s));
  }
}

TEST(BString, AppendDropsTheAnsiCopy) {
  BString s;
  EXPECT_EQ(S_OK, s.Append(u"ab"));
  EXPECT_STREQ("ab", s.GetAnsi());
  EXPECT_EQ(S_OK, s.Append(u"\u00E9"));
  EXPECT_STREQ("ab\xE9", s.GetAnsi());
  EXPECT_EQ(S_FALSE, s.Append(nullptr));
  EXPECT_EQ(u"ab\u00E9", TextOf(s));
}

TEST(BString, EmptyHolderAnswersAKeptEmptyBstr) {
  BString s;
  EXPECT_STREQ("", s.GetAnsi());
  EXPECT_EQ(nullptr, s.ToAnsiCopy());
  BSTR empty = s.GetBstr();
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  EXPECT_EQ(empty, s.GetBstr());  // kept and freed by the holder
}

TEST(BString, ReceiveTakesOwnershipOfAnOutParameter) {
  BString s;
  s.Assign(u"old");
  s.GetAnsi();
  BSTR* slot = s.Receive();
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(nullptr, *slot);
  *slot = SysAllocString(u"delivered");
  EXPECT_EQ(u"delivered", TextOf(s));
  EXPECT_STREQ("delivered", s.GetAnsi());
  char* copy = s.ToAnsiCopy();
  ASSERT_NE(nullptr, copy);
  EXPECT_STREQ("delivered", copy);
  std::free(copy);
}

TEST(BStringList, OwnsItsElements) {
  BStringList list;
  auto* first = new BString;
  first->Assign(u"one");
  ASSERT_EQ(S_OK, list.Add(first));
  ASSERT_EQ(S_OK, list.Add(new BString));
  EXPECT_EQ(S_OK, list.RemoveAt(0));  // deleted: the sanitizer would report a leak otherwise
  EXPECT_EQ(1, list.GetCount());
}

TEST(Utf8Text, WideCopyIsBuiltOnceAndFreed) {
  Utf8Text text("\xE2\x82\xAC and \xC3\xA9");
  const WCHAR* wide = text.GetWide();
  EXPECT_EQ(u"\u20AC and \u00E9", std::u16string(wide));
  EXPECT_EQ(wide, text.GetWide());
  text.FreeWide();
  Utf8Text none(nullptr);
  EXPECT_EQ(u"", std::u16string(none.GetWide()));
}

TEST(BufferConversions, NeverWritePastTheGivenSize) {
  constexpr WCHAR kGuard = u'#';
  // Explicit sizes: the text is cut to size - 1 and the last character is always zero.
  struct Case {
    const char* text;
    int size;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"abc", 10, u"abc"}, {"abcdef", 4, u"abc"}, {"abc", 1, u""}, {"\xE9", 3, u"\u00E9"},
  };
  for (const Case& c : cases) {
    std::u16string buffer(16, kGuard);
    EXPECT_EQ(buffer.data(), AnsiToWideBuffer(c.text, buffer.data(), c.size));
    EXPECT_EQ(std::u16string(c.expected), std::u16string(buffer.data()));
    EXPECT_EQ(0, buffer[c.size - 1]);
    EXPECT_EQ(std::u16string(16 - c.size, kGuard), buffer.substr(c.size)) << c.text;
  }
  // The converted length: exactly the text and its terminator, nothing beyond.
  std::u16string exact(8, kGuard);
  AnsiToWideBuffer("abc", exact.data(), kConvertedLength);
  EXPECT_EQ(std::u16string(u"abc\0####", 8), exact);
  // No room at all: nothing written.
  std::u16string none(2, kGuard);
  AnsiToWideBuffer("abc", none.data(), 0);
  EXPECT_EQ(u"##", none);

  std::string narrow(8, '#');
  EXPECT_EQ(narrow.data(), WideToAnsiBuffer(u"\u00E9xyz", narrow.data(), 3));
  EXPECT_EQ(std::string("\xE9x\0#####", 8), narrow);
  std::string exactNarrow(6, '#');
  WideToAnsiBuffer(u"ab", exactNarrow.data(), kConvertedLength);
  EXPECT_EQ(std::string("ab\0###", 6), exactNarrow);
}

}  // namespace
