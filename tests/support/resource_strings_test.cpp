// Strings loaded from the string table: LoadString of texts of every length and the resource
// forms of the three formatters. The program carries a small string table of its own.
#include <gtest/gtest.h>

#include <string>

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/resource_registration.h"
#include "support/narrow_strings.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"

namespace {

constexpr WORD kStringType = 6;  // RT_STRING
constexpr UINT kStringsPerBlock = 16;
constexpr UINT kFormatId = 100;
constexpr UINT kFirstTryFillerId = 101;  // 1023 characters: fills the first buffer minus one
constexpr UINT kLongId = 102;            // longer than the 8192-character buffers of old
constexpr UINT kMissingId = 105;
constexpr size_t kFirstTryFillerChars = 1023;
constexpr size_t kLongChars = 9000;

// The block of ids 96 to 111: each string is a length unit and its UTF-16 units.
std::u16string BuildBlock() {
  std::u16string block;
  const UINT first = kFormatId / kStringsPerBlock * kStringsPerBlock;
  for (UINT id = first; id < first + kStringsPerBlock; ++id) {
    std::u16string text;
    if (id == kFormatId) text = u"Hello %s, %d";
    if (id == kFirstTryFillerId) text.assign(kFirstTryFillerChars, u'x');
    if (id == kLongId) text.assign(kLongChars, u'y');
    block.push_back(static_cast<char16_t>(text.size()));
    block += text;
  }
  return block;
}

struct ProgramStrings {
  ProgramStrings()
      : block(BuildBlock()),
        entry{kStringType, static_cast<WORD>(kFormatId / kStringsPerBlock + 1), block.data(),
              static_cast<DWORD>(block.size() * sizeof(char16_t))},
        registration(&entry, 1) {}
  std::u16string block;
  VnResourceEntry entry;
  vnp::ModuleResourceRegistration registration;
};

ProgramStrings g_programStrings;

TEST(LoadString, WideTextsLoadWholeAndFitted) {
  WString s;
  ASSERT_EQ(1, s.LoadString(nullptr, kFormatId));
  EXPECT_EQ(u"Hello %s, %d", std::u16string(s.GetText()));
  EXPECT_EQ(13u, s.GetCapacity());
  EXPECT_EQ(26u, s.GetSize());

  ASSERT_EQ(1, s.LoadString(nullptr, kFirstTryFillerId));
  EXPECT_EQ(kFirstTryFillerChars, s.GetLength());
  EXPECT_EQ(1024u, s.GetCapacity());
  EXPECT_EQ(2048u, s.GetSize());

  ASSERT_EQ(1, s.LoadString(nullptr, kLongId));
  EXPECT_EQ(std::u16string(kLongChars, u'y'), std::u16string(s.GetText()));
  EXPECT_EQ(kLongChars + 1, s.GetCapacity());

  ASSERT_EQ(1, s.LoadString(nullptr, kMissingId));
  ASSERT_NE(nullptr, s.GetText());
  EXPECT_EQ(1, s.IsEmpty());
}

TEST(LoadString, NarrowStringTakesTheAnsiConversion) {
  AString s;
  ASSERT_EQ(1, s.LoadString(nullptr, kFirstTryFillerId));
  EXPECT_EQ(kFirstTryFillerChars, s.GetLength());
  ASSERT_EQ(1, s.LoadString(nullptr, kLongId));
  EXPECT_EQ(std::string(kLongChars, 'y'), std::string(s.GetText()));
  ASSERT_EQ(1, s.LoadString(nullptr, kFormatId));
  EXPECT_STREQ("Hello %s, %d", s.GetText());
}

TEST(FormatResource, TheThreeFormattersUseTheResourceModule) {
  WString w;
  ASSERT_EQ(1, w.FormatResource(kFormatId, u"you", 5));
  EXPECT_EQ(u"Hello you, 5", std::u16string(w.GetText()));
  AString a;
  ASSERT_EQ(1, a.FormatResource(kFormatId, "you", 6));
  EXPECT_STREQ("Hello you, 6", a.GetText());
  ASSERT_EQ(1, a.FormatResourceFrom(nullptr, kFormatId, "me", 7));
  EXPECT_STREQ("Hello me, 7", a.GetText());
  BString b;
  ASSERT_EQ(1, b.FormatResource(kFormatId, u"us", 8));
  EXPECT_EQ(u"Hello us, 8", std::u16string(b.GetText(), SysStringLen(b.GetText())));

  // A long format is used whole; a resource without text formats as an empty format.
  ASSERT_EQ(1, w.FormatResource(kLongId));
  EXPECT_EQ(kLongChars, w.GetLength());
  ASSERT_EQ(1, b.FormatResource(kLongId));
  EXPECT_EQ(kLongChars, SysStringLen(b.GetText()));
  ASSERT_EQ(1, w.FormatResource(kMissingId));
  EXPECT_EQ(1, w.IsEmpty());
  ASSERT_EQ(1, b.FormatResource(kMissingId));
  EXPECT_EQ(0u, SysStringLen(b.GetText()));
  // A null argument still fails, with the text kept.
  a.Assign("kept");
  EXPECT_EQ(0, a.FormatResource(kFormatId, static_cast<const char*>(nullptr), 1));
  EXPECT_STREQ("kept", a.GetText());
}

}  // namespace
