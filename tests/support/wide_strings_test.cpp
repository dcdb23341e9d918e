// WString and its kinds: the two empty states, assignment results and sizes, conversions,
// appending, trimming, the BSTR backing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/kernel/codepages.h"
#include "support/wide_strings.h"

namespace {

// Gives missing text a visible form, so that comparisons tell it from empty text and no string is
// built from a null pointer.
std::u16string TextOf(const WString& s) { return s.GetText() ? s.GetText() : u"<none>"; }

TEST(WString, NoTextAndEmptyTextAreDistinctButBothEmpty) {
  WString none;
  EXPECT_EQ(nullptr, none.GetText());
  EXPECT_EQ(1, none.IsEmpty());
  EXPECT_EQ(0u, none.GetLength());
  // The ANSI form is an empty text even when the wide text is null.
  EXPECT_STREQ("", none.GetAnsi());

  WString empty;
  ASSERT_EQ(1, empty.Assign(u""));
  ASSERT_NE(nullptr, empty.GetText());
  EXPECT_EQ(1, empty.IsEmpty());
  EXPECT_EQ(1u, empty.GetCapacity());
  EXPECT_EQ(2u, empty.GetSize());

  // A null source clears and succeeds.
  ASSERT_EQ(1, empty.Assign(nullptr));
  EXPECT_EQ(nullptr, empty.GetText());
  EXPECT_STREQ("", empty.GetAnsi());
}

// The lambdas in the table capture nothing, so they convert to the plain function pointer held
// here.
struct WStringAssignCase {
  const char* name;
  int (*assign)(WString&);
  int result;
  const char16_t* text;  // nullptr: no text
  // In characters, with the terminator counted: "abc" gives 4.
  uint64_t capacity;
  // In bytes. Assign counts the terminator, so "abc" gives 8; the other calls leave it out, so
  // AssignN of two characters gives 4.
  uint64_t size;
};

// AssignCodePage counts source bytes, and -1 means up to the terminator: 3 bytes of "\xC3\xA9tude"
// are two characters, hence capacity 3 and size 4. A zero count leaves no text there, whereas
// AssignN and AssignAnsiN make an empty text of it.
const WStringAssignCase kWStringAssignCases[] = {
    {"Assign", [](WString& s) { return s.Assign(u"abc"); }, 1, u"abc", 4, 8},
    {"AssignN", [](WString& s) { return s.AssignN(u"abcdef", 2); }, 1, u"ab", 3, 4},
    {"AssignN zero", [](WString& s) { return s.AssignN(u"abc", 0); }, 1, u"", 1, 0},
    {"AssignN null", [](WString& s) { return s.AssignN(nullptr, 3); }, 1, nullptr, 0, 0},
    {"AssignAnsi", [](WString& s) { return s.AssignAnsi("caf\xE9"); }, 1, u"caf\u00E9", 5, 8},
    {"AssignAnsi euro", [](WString& s) { return s.AssignAnsi("\x80"); }, 1, u"\u20AC", 2, 2},
    {"AssignAnsi empty", [](WString& s) { return s.AssignAnsi(""); }, 1, u"", 1, 0},
    {"AssignAnsiN", [](WString& s) { return s.AssignAnsiN("abcdef", 3); }, 1, u"abc", 4, 6},
    {"AssignAnsiN zero", [](WString& s) { return s.AssignAnsiN("abc", 0); }, 1, u"", 1, 0},
    {"AssignCodePage utf8",
     [](WString& s) { return s.AssignCodePage(CP_UTF8, "\xE2\x82\xAC x", -1); }, 1, u"\u20AC x",
     4, 6},
    {"AssignCodePage counted",
     [](WString& s) { return s.AssignCodePage(CP_UTF8, "\xC3\xA9tude", 3); }, 1, u"\u00E9t", 3,
     4},
    {"AssignCodePage nothing", [](WString& s) { return s.AssignCodePage(CP_UTF8, "abc", 0); }, 1,
     nullptr, 0, 0},
    {"AssignCodePage empty", [](WString& s) { return s.AssignCodePage(CP_UTF8, "", -1); }, 1, u"",
     1, 0},
    {"AssignCodePage null", [](WString& s) { return s.AssignCodePage(CP_UTF8, nullptr, -1); }, 1,
     nullptr, 0, 0},
};

TEST(WString, AssignmentsTable) {
  for (const WStringAssignCase& c : kWStringAssignCases) {
    SCOPED_TRACE(c.name);
    WString s;
    // Starts from existing text, so the cases expecting no text fail if the call does nothing.
    s.Assign(u"previous");
    EXPECT_EQ(c.result, c.assign(s));
    EXPECT_EQ(c.text ? std::u16string(c.text) : u"<none>", TextOf(s));
    EXPECT_EQ(c.capacity, s.GetCapacity());
    EXPECT_EQ(c.size, s.GetSize());
  }
}

// AssignCodePage is tried with -2 because -1 is its valid "up to the terminator" count; for
// AssignN -1 is already an error.
TEST(WString, NegativeCountsAreRefusedBeforeTouchingTheString) {
  WString s;
  ASSERT_EQ(1, s.Assign(u"keep"));
  EXPECT_EQ(0, s.AssignN(u"x", -1));
  EXPECT_EQ(0, s.AssignAnsiN("x", -5));
  EXPECT_EQ(0, s.AssignCodePage(CP_UTF8, "x", -2));
  EXPECT_EQ(u"keep", TextOf(s));
}

TEST(WString, AppendBuildsOneBufferAndKeepsStates) {
  WString s;
  EXPECT_EQ(1, s.Append(nullptr));
  EXPECT_EQ(nullptr, s.GetText());  // null: unchanged
  EXPECT_EQ(1, s.Append(u""));
  ASSERT_NE(nullptr, s.GetText());  // empty appended to no text: an empty text
  EXPECT_EQ(1, s.Append(u"ab"));
  EXPECT_EQ(1, s.AppendAnsi("c\xE9"));
  EXPECT_EQ(1, s.AppendAnsi(nullptr));
  EXPECT_EQ(u"abc\u00E9", TextOf(s));
  // Four characters plus the terminator, while the size of 8 bytes leaves the terminator out.
  EXPECT_EQ(5u, s.GetCapacity());
  EXPECT_EQ(8u, s.GetSize());
}

// GetAnsi is read after each change because it serves a stored copy; one left over from "one"
// would show up after the Append. UpdateAnsi answers 0 while there is text and 1 once Free has
// dropped it.
TEST(WString, AnsiCopyIsDroppedOnEveryReplacement) {
  WString s;
  s.Assign(u"one");
  EXPECT_STREQ("one", s.GetAnsi());
  s.Append(u"+two");
  EXPECT_STREQ("one+two", s.GetAnsi());
  s.Assign(u"\u00E9\u20AC");
  EXPECT_STREQ("\xE9\x80", s.GetAnsi());
  EXPECT_EQ(0, s.UpdateAnsi());
  s.Free();
  EXPECT_EQ(1, s.UpdateAnsi());
  EXPECT_STREQ("", s.GetAnsi());
}

// Only spaces are trimmed; tabs stay. Text made of spaces alone becomes empty text, not missing
// text, and a string without text stays without.
TEST(WString, TrimmingTable) {
  struct Case {
    const char16_t* in;
    const char16_t* left;
    const char16_t* right;
  };
  const Case cases[] = {
      {u"   ", u"", u""},          {u"a b ", u"a b ", u"a b"}, {u"  a b", u"a b", u"  a b"},
      {u"\tx\t", u"\tx\t", u"\tx\t"}, {u"", u"", u""},            {u" x ", u"x ", u" x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in, c.in + std::char_traits<char16_t>::length(c.in)));
    // Each direction gets its own string, because trimming changes the string in place.
    WString left;
    left.Assign(c.in);
    left.TrimLeft();
    EXPECT_EQ(c.left, TextOf(left));
    WString right;
    right.Assign(c.in);
    right.TrimRight();
    EXPECT_EQ(c.right, TextOf(right));
    // TrimRight also brings the capacity down: "a b " ends with length 3 and capacity 4.
    EXPECT_EQ(right.GetLength() + 1, right.GetCapacity());
  }
  WString none;
  none.TrimLeft();
  none.TrimRight();
  EXPECT_EQ(nullptr, none.GetText());
}

TEST(WString, AllocateHandsOutAZeroedTerminatedBuffer) {
  WString s;
  s.Assign(u"old");
  // The capacity here is the 4 characters asked for, without the terminator that Assign counts.
  // The loop fills all 4, so GetLength can stop at 4 only if a zero follows them.
  WCHAR* buffer = s.Allocate(4);
  ASSERT_NE(nullptr, buffer);
  EXPECT_EQ(4u, s.GetCapacity());
  for (int i = 0; i < 4; ++i) buffer[i] = u'x';
  EXPECT_EQ(4u, s.GetLength());  // a full buffer still ends in a zero
}

// The text lives either in the heap buffer or in a BSTR, and switching moves it. With no text,
// both switches answer S_FALSE. GetText does not bring the text back from the BSTR, but GetLength
// does, even through the base class, so the order of the calls below matters.
TEST(WStringB, SwitchingKeepsTextAndAnsiCopy) {
  MAPIString s;
  EXPECT_EQ(S_FALSE, s.SwitchToBstr());
  EXPECT_EQ(S_FALSE, s.SwitchToHeap());
  ASSERT_EQ(1, s.Assign(u"h\u00E9llo"));
  EXPECT_STREQ("h\xE9llo", s.GetAnsi());

  EXPECT_EQ(S_OK, s.SwitchToBstr());
  EXPECT_EQ(nullptr, s.GetText());  // the heap buffer is gone
  EXPECT_EQ(0u, s.GetCapacity());
  BSTR bstr = s.GetBstr();
  ASSERT_NE(nullptr, bstr);
  EXPECT_EQ(5u, SysStringLen(bstr));
  EXPECT_STREQ("h\xE9llo", s.GetAnsi());  // read through a WString& too
  WString& base = s;
  EXPECT_EQ(5u, base.GetLength());  // moves the text back
  EXPECT_EQ(u"h\u00E9llo", TextOf(s));
  // After the move back, capacity and size cover the 5 characters alone; Assign would have given 6
  // and 12.
  EXPECT_EQ(5u, s.GetCapacity());
  EXPECT_EQ(10u, s.GetSize());

  // Puts the text into the BSTR again, so that GetWide has to find it there.
  s.GetBstr();
  EXPECT_EQ(u"h\u00E9llo", std::u16string(s.GetWide()));
  EXPECT_EQ(0, s.IsEmpty());
  s.GetBstr();
  EXPECT_EQ(1, s.Append(u"!"));  // appending reaches the text in the backing
  EXPECT_EQ(u"h\u00E9llo!", TextOf(s));
  s.Free();
  EXPECT_EQ(nullptr, s.GetBstr());
  EXPECT_EQ(u"", std::u16string(s.GetWide()));
}

// This kind's GetLength gives bytes, 3 * 2 = 6. An Append that took that as its position would
// write "d" three characters too far.
TEST(WStringB, BinaryKindCountsBytes) {
  MAPIBinString s;
  s.Assign(u"abc");
  EXPECT_EQ(6u, s.GetLength());
  EXPECT_EQ(1, s.Append(u"d"));  // appending counts characters, not bytes
  EXPECT_EQ(u"abcd", TextOf(s));
}

// Follows WString's rule: no text reads as null, and assigning null succeeds and drops the copy.
TEST(GMemTString, HoldsACopyOnGlobalMemory) {
  GMemTString s;
  EXPECT_EQ(nullptr, s.GetText());
  ASSERT_EQ(1, s.Assign(u"Software\\Halvik"));
  EXPECT_EQ(u"Software\\Halvik", std::u16string(s.GetText()));
  EXPECT_EQ(1, s.Assign(nullptr));
  EXPECT_EQ(nullptr, s.GetText());
}

}  // namespace
