// AString and AStringW: assignments, appending, searching, trimming and the three forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/kernel/codepages.h"
#include "support/narrow_strings.h"

namespace {

std::string TextOf(const AString& s) { return s.GetText() ? s.GetText() : "<none>"; }

// One assignment made on a string that already holds "previous". A result of 0 with text
// "previous" and length 8 therefore means that a failed call left the old value alone. A null text
// means the string ends up with no text at all, which differs from "".
struct AStringAssignCase {
  const char* name;
  int (*assign)(AString&);
  int result;
  const char* text;
  uint64_t length;
};

// A count past the end is cut to the text, so AssignN("abc", 10) stores 3, while a negative count
// is refused. The wide rows expect the Windows-1252 bytes, where the euro sign is 0x80, and a
// character without a mapping becomes "?". In UTF-8 the same euro sign takes three bytes.
const AStringAssignCase kAStringAssignCases[] = {
    {"Assign", [](AString& s) { return s.Assign("abc"); }, 1, "abc", 3},
    {"Assign null", [](AString& s) { return s.Assign(nullptr); }, 1, nullptr, 0},
    {"AssignN past the text", [](AString& s) { return s.AssignN("abc", 10); }, 1, "abc", 3},
    {"AssignN cut", [](AString& s) { return s.AssignN("abcdef", 2); }, 1, "ab", 2},
    {"AssignN negative", [](AString& s) { return s.AssignN("abc", -1); }, 0, "previous", 8},
    {"AssignWide", [](AString& s) { return s.AssignWide(u"\u00E9\u20AC"); }, 1, "\xE9\x80", 2},
    {"AssignWide unmapped", [](AString& s) { return s.AssignWide(u"\u4E2D"); }, 1, "?", 1},
    {"SetFromWide", [](AString& s) { return s.SetFromWide(u"caf\u00E9"); }, 1, "caf\xE9", 4},
    {"AssignWideN", [](AString& s) { return s.AssignWideN(u"abcdef", 3); }, 1, "abc", 3},
    {"AssignWideN zero", [](AString& s) { return s.AssignWideN(u"abc", 0); }, 1, "", 0},
    {"AssignWideN negative", [](AString& s) { return s.AssignWideN(u"abc", -3); }, 0,
     "previous", 8},
    {"AssignWideCodePage utf8",
     [](AString& s) { return s.AssignWideCodePage(CP_UTF8, u"\u20AC"); }, 1, "\xE2\x82\xAC", 3},
    {"AssignWideCodePage empty",
     [](AString& s) { return s.AssignWideCodePage(CP_UTF8, u""); }, 1, "", 0},
    {"AssignWideCodePage of a code page that cannot convert",
     [](AString& s) { return s.AssignWideCodePage(12345, u"abc"); }, 0, "previous", 8},
};

TEST(AString, AssignmentsTable) {
  for (const AStringAssignCase& c : kAStringAssignCases) {
    SCOPED_TRACE(c.name);
    AString s;
    // A fresh string per row keeps the rows independent, and the old value shows whether a call
    // replaced it.
    s.Assign("previous");
    EXPECT_EQ(c.result, c.assign(s));
    EXPECT_EQ(c.text ? std::string(c.text) : "<none>", TextOf(s));
    EXPECT_EQ(c.length, s.GetStoredLength());
    // Capacity counts the terminating zero: "abc" needs 4, and the untouched "previous" has 9.
    // With null text there is no buffer to measure.
    if (c.text) {
      EXPECT_EQ(c.length + 1, s.GetCapacity());
    }
  }
}

TEST(AString, AppendAndPrepend) {
  AString s;
  // Appending null succeeds but allocates nothing, so the text stays null instead of becoming "".
  EXPECT_EQ(1, s.Append(nullptr));
  EXPECT_EQ(nullptr, s.GetText());
  EXPECT_EQ(1, s.Append("ab"));
  EXPECT_EQ(1, s.Append("c\0d", 3));  // an explicit count copies past a zero
  EXPECT_EQ(5u, s.GetStoredLength());
  // The lengths are given explicitly because a std::string built from a pointer alone would stop
  // at the zero after "abc" and miss the "d".
  EXPECT_EQ(0, std::string(s.GetText(), 5).compare(std::string("abc\0d", 5)));
  EXPECT_EQ(0, s.Append("x", -2));

  AString t;
  t.Assign("world");
  EXPECT_EQ(1, t.Prepend("hello "));
  EXPECT_EQ(1, t.AppendWide(u"\u00E9"));
  EXPECT_EQ(1, t.AppendWide(nullptr));
  EXPECT_EQ("hello world\xE9", TextOf(t));
  // The prefix has 6 characters, "world" 5 and the accented letter 1, which makes 12. The null
  // AppendWide adds nothing.
  EXPECT_EQ(12u, t.GetStoredLength());
}

// Bytes past a zero that an explicit count brought in are part of the text for every later
// append and prepend; a buffer the caller filled after Allocate counts up to its zero.
TEST(AString, AppendsKeepBytesPastAZero) {
  // The stored length, not the first zero, marks where the next append goes: 3 bytes, then "c" at
  // index 3 for 4, then ">" in front for 5. Measuring up to the zero would overwrite the "b".
  AString binary;
  ASSERT_EQ(1, binary.Append("a\0b", 3));
  ASSERT_EQ(1, binary.Append("c"));
  EXPECT_EQ(std::string("a\0bc", 4), std::string(binary.GetText(), binary.GetStoredLength()));
  ASSERT_EQ(1, binary.Prepend(">"));
  EXPECT_EQ(std::string(">a\0bc", 5), std::string(binary.GetText(), binary.GetStoredLength()));

  AString filled;
  char* buffer = filled.Allocate(8);
  // Only three bytes are copied, without a terminator, so the test relies on the fresh buffer
  // holding a zero at index 3. Append must count up to that zero and place "d" there, not after
  // the 8 allocated characters.
  std::memcpy(buffer, "abc", 3);
  ASSERT_EQ(1, filled.Append("d"));
  EXPECT_EQ("abcd", TextOf(filled));
  EXPECT_EQ(4u, filled.GetStoredLength());
}

TEST(AString, FindLastTable) {
  struct Case {
    const char* text;
    const char* searched;
    int64_t offset;
  };
  // The offset is that of the last match, and matches may overlap: "aa" in "aaa" is found at 1. An
  // empty search text matches at the end, so "abcab" gives 5, and a search text longer than the
  // text gives -1.
  const Case cases[] = {
      {"abcab", "ab", 3}, {"abcab", "x", -1}, {"abcab", "", 5},
      {"ab", "abc", -1},  {"aaa", "aa", 1},   {"abcab", "abcab", 0},
  };
  for (const Case& c : cases) {
    AString s;
    s.Assign(c.text);
    EXPECT_EQ(c.offset, s.FindLast(c.searched)) << c.text << " / " << c.searched;
  }
  AString none;
  EXPECT_EQ(-1, none.FindLast("a"));

  // FindLast first resets length and capacity to the text.
  AString allocated;
  // Allocate(10) leaves room for far more than is written. After the search, the length is 1 and
  // the capacity 2, one character plus its zero.
  char* buffer = allocated.Allocate(10);
  buffer[0] = 'x';
  EXPECT_EQ(0, allocated.FindLast("x"));
  EXPECT_EQ(1u, allocated.GetStoredLength());
  EXPECT_EQ(2u, allocated.GetCapacity());
}

TEST(AString, TrimmingTable) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
  };
  const Case cases[] = {{"   ", "", ""}, {"a b ", "a b ", "a b"}, {" x ", "x ", " x"}, {"", "", ""}};
  // Each side is trimmed on its own copy, so a trim that also touched the other end would show, as
  // with " x ".
  for (const Case& c : cases) {
    AString left;
    left.Assign(c.in);
    left.TrimLeft();
    EXPECT_EQ(c.left, TextOf(left)) << c.in;
    AString right;
    right.Assign(c.in);
    right.TrimRight();
    EXPECT_EQ(c.right, TextOf(right)) << c.in;
    // The stored length must follow the cut; a stale one would make a later append start behind
    // the new end.
    EXPECT_EQ(right.GetLength(), right.GetStoredLength());
  }
}

TEST(AStringW, FormsAreBuiltOnRequestAndTakenBack) {
  AStringW s;
  // With nothing stored, the updates and takes return S_FALSE, while GetWide and GetAnsi still
  // give an empty string that can be read without a null check.
  EXPECT_EQ(S_FALSE, s.UpdateWide());
  EXPECT_EQ(S_FALSE, s.UpdateBstr());
  EXPECT_EQ(S_FALSE, s.TakeWide());
  EXPECT_EQ(S_FALSE, s.TakeBstr());
  EXPECT_EQ(u"", std::u16string(s.GetWide()));
  EXPECT_STREQ("", s.GetAnsi());

  ASSERT_EQ(1, s.Assign("caf\xE9"));
  BSTR bstr = s.GetBstr();
  ASSERT_NE(nullptr, bstr);
  EXPECT_EQ(u"caf\u00E9", std::u16string(bstr, SysStringLen(bstr)));
  EXPECT_STREQ("caf\xE9", s.GetText());  // the narrow text stays
  EXPECT_EQ(bstr, s.GetBstr());            // kept, not rebuilt
  EXPECT_EQ(u"caf\u00E9", std::u16string(s.GetWide()));

}

// Drops the narrow text alone, as a kind's code may, to reach the rebuild paths.
struct NarrowDropper : AStringW {
  // The qualified call frees the narrow text only, so wide and BSTR copies made earlier remain as
  // sources for the rebuild.
  void DropNarrow() { AString::Free(); }
};

TEST(AStringW, MissingNarrowTextIsRebuiltFromTheOtherForms) {
  NarrowDropper wideOnly;
  wideOnly.Assign("wide\xE9");
  wideOnly.GetWide();
  wideOnly.DropNarrow();
  // GetText does not rebuild; it returns null until another call does. GetLength triggers the
  // rebuild, so the order of these three checks matters.
  EXPECT_EQ(nullptr, wideOnly.GetText());
  EXPECT_EQ(5u, wideOnly.GetLength());
  EXPECT_STREQ("wide\xE9", wideOnly.GetText());

  NarrowDropper bstrOnly;
  bstrOnly.Assign("bstr");
  bstrOnly.GetBstr();
  bstrOnly.DropNarrow();
  // IsEmpty must look beyond the narrow text, since the BSTR alone still holds a value.
  EXPECT_EQ(0, bstrOnly.IsEmpty());
  EXPECT_STREQ("bstr", bstrOnly.GetAnsi());

  NarrowDropper nothing;
  nothing.Assign("x");
  nothing.DropNarrow();
  // No other form was built before the drop, so nothing is left to rebuild from.
  EXPECT_EQ(1, nothing.IsEmpty());
}

TEST(AStringW, TakeWideAndTakeBstrReplaceTheNarrowText) {
  AStringW s;
  s.Assign("abc");
  s.GetWide();
  s.GetBstr();  // moves the wide copy into the BSTR form
  EXPECT_EQ(S_OK, s.TakeBstr());
  EXPECT_STREQ("abc", s.GetText());
  EXPECT_EQ(3u, s.GetStoredLength());
  // TakeBstr has just made "abc" the narrow text again, and GetWide builds a new wide copy from it
  // for TakeWide to take.
  s.GetWide();
  EXPECT_EQ(S_OK, s.TakeWide());
  EXPECT_STREQ("abc", s.GetAnsi());
  EXPECT_EQ(0, s.IsEmpty());
}

}  // namespace
