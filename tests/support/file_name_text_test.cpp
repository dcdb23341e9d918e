// File-name texts: sanitising, extensions, separator appending on fixed buffers.
#include <gtest/gtest.h>

#include <string>

#include "support/file_name_text.h"
#include "support/system_strings.h"

namespace {

// Runs the file-name helpers over tables of inputs and expected texts. Sanitising and separator
// appending change the caller's buffer in place, so those tests check the buffer itself. Extension
// lookup is checked through the free functions and through a holder that may refuse what the
// lookup finds. Prefix stripping runs on both string holders, and on text moved to the BSTR
// backing. Table loops build fresh buffers and holders for each row, so no row depends on an
// earlier one.
TEST(SanitizeFileName, ReplacesTheFixedSetAndAFinalDot) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"a:b.", u"a_b_"},
      {u"\t", u"_"},
      {u"", u""},
      {u"x\\y/z*?\"<>|", u"x_y_z______"},
      {u"a b.txt", u"a_b.txt"},
      {u"\u00E9t\u00E9..", u"\u00E9t\u00E9._"},
  };
  for (const Case& c : cases) {
    std::u16string text = c.in;
    // Each bad character is swapped for one '_', so the length stays: "a:b." becomes "a_b_", four
    // units both times. Comparing whole strings would also expose a text cut short by an early
    // terminator.
    SanitizeFileName(text.data());
    EXPECT_EQ(std::u16string(c.out), text);
  }
  SanitizeFileName(nullptr);  // no text: nothing to do
}

TEST(SanitizeFileName, NarrowFormKeepsHighBytes) {
  // Where char is signed, 0xE9 is negative, so a signed "below blank" test would wrongly replace
  // it. The colon, the 0x01 and the final dot give the three underscores.
  char text[] = "r\xE9sum\xE9:\x01.";
  SanitizeFileNameA(text);
  EXPECT_STREQ("r\xE9sum\xE9___", text);
}

TEST(MAPIFilenameString, SanitisesWhileTheFlagIsSet) {
  MAPIFilenameString sanitised;
  EXPECT_EQ(1, sanitised.Assign(u"re: a/b."));
  EXPECT_EQ(u"re__a_b_", std::u16string(sanitised.GetWide()));  // blanks too
  EXPECT_EQ(1, sanitised.AssignUtf8("caf\xC3\xA9?"));
  EXPECT_EQ(u"caf\u00E9_", std::u16string(sanitised.GetWide()));
  // A null text counts as a successful assignment and clears the name left by the previous call.
  EXPECT_EQ(1, sanitised.Assign(nullptr));
  EXPECT_EQ(1, sanitised.IsEmpty());

  MAPIFilenameString kept(0);
  EXPECT_EQ(1, kept.Assign(u"a:b"));
  EXPECT_EQ(u"a:b", std::u16string(kept.GetWide()));
}

TEST(FileExtensions, LastComponentRules) {
  struct Case {
    const char16_t* path;
    const char16_t* found;      // FindFileExtension, nullptr: none
    const char16_t* assigned;   // AssignFromPath, nullptr: refused
  };
  // Only a dot in the last path component counts, and the last such dot wins. Nothing after the
  // dot, or a blank after it, means no extension. The length limit applies to AssignFromPath
  // alone, so the row with 15 characters is found but refused.
  const Case cases[] = {
      {u"report.PDF", u".PDF", u".PDF"},
      {u"a.docx", u".docx", u".docx"},
      {u"C:\\dir.x\\file", nullptr, nullptr},
      {u"file.tar gz", nullptr, nullptr},
      {u"file.", nullptr, nullptr},
      {u"noext", nullptr, nullptr},
      {u"C:\\a.b\\c.tar.gz", u".gz", u".gz"},
      {u"x.12345678901234", u".12345678901234", u".12345678901234"},       // 14 after the dot
      {u"x.123456789012345", u".123456789012345", nullptr},                // 15 after the dot
      {u"v1. final", nullptr, nullptr},
      {u"Quarte~3.docx", u".docx", u".docx"},
      {u"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    const WCHAR* found = FindFileExtension(c.path);
    EXPECT_EQ(GetFileExtension(c.path), c.found ? std::u16string(c.found) : std::u16string());
    if (c.found) {
      // Must stop the test on null, because the next line builds a string from the pointer.
      ASSERT_NE(nullptr, found);
      EXPECT_EQ(std::u16string(c.found), std::u16string(found));
    } else {
      EXPECT_EQ(nullptr, found);
    }
    MAPIFileExtensionString extension;
    // Preloads a text so that a refusal can be seen to drop the old extension instead of keeping
    // it.
    extension.Assign(u".old");
    const int result = extension.AssignFromPath(c.path);
    if (c.assigned) {
      EXPECT_EQ(1, result);
      EXPECT_EQ(std::u16string(c.assigned), std::u16string(extension.GetWide()));
    } else {
      EXPECT_EQ(0, result);
      EXPECT_EQ(nullptr, extension.GetText());  // freed
    }
  }
  EXPECT_EQ(nullptr, FindFileExtension(static_cast<const WCHAR*>(nullptr)));
}

TEST(PathBuffer, AppendsTheSeparatorOnlyWhereItFits) {
  struct Case {
    size_t filled;
    WCHAR last;
    int result;
    size_t lengthAfter;
  };
  constexpr size_t kCapacity = 260;
  const Case cases[] = {
      {259, u'a', 0, 259},   // no room for separator and terminator
      {258, u'a', 1, 259},   // exactly fits
      {259, u'\\', 1, 259},  // already ends with it
      {0, 0, 1, 1},          // an empty text receives the separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filled);
    // With 258 letters the separator goes to index 258 and the terminator to 259, the last slot.
    // With 259 letters the terminator would land on index 260, the first guard character.
    std::u16string buffer(kCapacity + 4, u'#');  // guard characters past the capacity
    for (size_t i = 0; i < c.filled; ++i) buffer[i] = u'a';
    // Skipped for an empty text, where the unsigned index 0 - 1 would wrap to a huge value.
    if (c.filled) buffer[c.filled - 1] = c.last;
    buffer[c.filled] = 0;
    EXPECT_EQ(c.result, AppendBackslash(buffer.data(), kCapacity));
    EXPECT_EQ(c.lengthAfter, std::char_traits<char16_t>::length(buffer.data()));
    EXPECT_EQ(u"####", buffer.substr(kCapacity));
  }
}

TEST(PathBuffer, UsesItsOwnSeparatorAndRefusesUnterminatedBuffers) {
  WCHAR buffer[4] = {u'a', 0, 0, 0};
  PathBuffer slash(buffer, 4, u'/');
  EXPECT_EQ(1, slash.AppendSeparator());
  EXPECT_EQ(u"a/", std::u16string(buffer));
  // The search for the end has to stop at the capacity; with no terminator found, the call returns
  // 0 and leaves the letters alone.
  WCHAR full[3] = {u'a', u'b', u'c'};  // no terminator inside the capacity
  EXPECT_EQ(0, AppendBackslash(full, 3));
  EXPECT_EQ(u'c', full[2]);
}

// Both holders strip the server's "Attach-<number>_" storage prefix the same way.
TEST(StripAttachPrefix, BothHoldersKeepOnlyTheNameAfterThePrefix) {
  struct Case {
    const char16_t* in;  // null: a holder without text
    std::u16string out;
  };
  // The prefix must stand at the very start and runs through the first '_'. Digits are not
  // required between the dash and the underscore, as "Attach-_x" shows.
  const Case cases[] = {
      {u"Attach-3_report.pdf", u"report.pdf"},
      {u"Attach-12_my_file.txt", u"my_file.txt"},  // only up to the first '_'
      {u"Attach-_x", u"x"},
      {u"Attach-3_", u""},
      {u"Attach-3report.pdf", u"Attach-3report.pdf"},  // no '_': kept
      {u"attach-3_x", u"attach-3_x"},                  // the prefix is case-sensitive
      {u"my Attach-3_x", u"my Attach-3_x"},
      {u"", u""},
      {nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in ? std::string(c.in, c.in + std::char_traits<char16_t>::length(c.in)) : "(no text)");
    BString system;
    ASSERT_EQ(1, system.Assign(c.in));
    EXPECT_EQ(c.out, system.StripAttachPrefix());
    // A holder without text can return null here, which is compared as an empty text.
    EXPECT_EQ(c.out, system.GetText() ? system.GetText() : u"");

    WStringB heap;
    ASSERT_EQ(1, heap.Assign(c.in));
    EXPECT_EQ(c.out, heap.StripAttachPrefix());
    EXPECT_EQ(c.out, heap.GetWide());

    // A text living in the BSTR backing is stripped too.
    WStringB backed;
    ASSERT_EQ(1, backed.Assign(c.in));
    backed.SwitchToBstr();
    EXPECT_EQ(c.out, backed.StripAttachPrefix());
  }
}

TEST(StripAttachPrefix, CachedAnsiCopiesFollowTheNewText) {
  BString system;
  system.Assign(u"Attach-1_a.txt");
  // Fetching the narrow text before stripping matters: it gives the holder a copy that could go
  // stale. Without this call the check after the strip would prove nothing about caching.
  EXPECT_STREQ("Attach-1_a.txt", system.GetAnsi());
  system.StripAttachPrefix();
  EXPECT_STREQ("a.txt", system.GetAnsi());

  WStringB wide;
  wide.Assign(u"Attach-1_b.txt");
  EXPECT_STREQ("Attach-1_b.txt", wide.GetAnsi());
  wide.StripAttachPrefix();
  EXPECT_STREQ("b.txt", wide.GetAnsi());
}

}  // namespace
