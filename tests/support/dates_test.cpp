// Date tokens, the text of a held date and time in the machine's English (United States)
// locale, and the range of accepted automation dates.
#include <gtest/gtest.h>

#include <string>

#include "platform/ole/dates.h"
#include "support/datetime_string.h"
#include "support/dates.h"

namespace {

// Checks three date helpers: cutting header text into short tokens, turning a held SYSTEMTIME into
// display text, and limiting automation dates to a span of years. The token tests pass the address
// of a cursor, which a successful call moves past the token and any separator that ended it, so
// repeated calls walk one string. The text tests fill their input through Time, and VariantDate
// converts such a value to a double for the year table.
TEST(NextDateToken, WalksTheDayAndDateOfAHeader) {
  const std::u16string header = u"  Tue, 07";
  const WCHAR* cursor = header.c_str();
  WCHAR token[kDateTokenChars + 1];
  ASSERT_EQ(1, NextDateToken(&cursor, u',', token));
  EXPECT_EQ(std::u16string(u"Tue"), token);
  EXPECT_EQ(header.c_str() + 6, cursor);  // the blank before 07
  ASSERT_EQ(1, NextDateToken(&cursor, u' ', token));
  EXPECT_EQ(std::u16string(u"07"), token);
  EXPECT_EQ(header.c_str() + header.size(), cursor);
  EXPECT_EQ(0, NextDateToken(&cursor, u' ', token));
  EXPECT_EQ(std::u16string(), token);
}

struct TokenCase {
  const char* name;
  const char16_t* text;
  WCHAR separator;
  int result;
  const char16_t* token;
  size_t cursorAfter;  // characters of text consumed
};

// A token holds at most fifteen characters. After fifteen letters the colon at index 15 is still
// found and the cursor lands on 16; after sixteen the call returns 0, empties the token and leaves
// the cursor at 0. Leading blanks stay consumed even on failure, so three blanks give 0 with the
// cursor at 3.
const TokenCase kTokenCases[] = {
    {"separator first", u"  :12", u':', 1, u"", 3},
    {"whole short rest", u"GMT", u' ', 1, u"GMT", 3},
    {"separator at the last reachable place", u"abcdefghijklmno:x", u':', 1, u"abcdefghijklmno", 16},
    {"separator out of reach", u"abcdefghijklmnop:x", u':', 0, u"", 0},
    {"fifteen characters", u"abcdefghijklmno", u':', 1, u"abcdefghijklmno", 15},
    {"sixteen characters", u"abcdefghijklmnop", u':', 0, u"", 0},
    {"twenty characters", u"abcdefghijklmnopqrst", u',', 0, u"", 0},
    {"empty", u"", u',', 0, u"", 0},
    {"blanks only", u"   ", u',', 0, u"", 3},
};

TEST(NextDateToken, CasesTable) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    const WCHAR* cursor = c.text;
    WCHAR token[kDateTokenChars + 1];
    // The marker exposes a refusal that returns 0 without writing the empty token.
    token[0] = u'?';
    EXPECT_EQ(c.result, NextDateToken(&cursor, c.separator, token));
    EXPECT_EQ(std::u16string(c.token), token);
    EXPECT_EQ(c.text + c.cursorAfter, cursor);
  }
}

TEST(NextDateToken, RefusesMissingArguments) {
  WCHAR token[kDateTokenChars + 1];
  EXPECT_EQ(0, NextDateToken(nullptr, u',', token));
  const WCHAR* none = nullptr;
  EXPECT_EQ(0, NextDateToken(&none, u',', token));
  const WCHAR* text = u"a,b";
  EXPECT_EQ(0, NextDateToken(&text, u',', nullptr));
}

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

struct TextCase {
  const char* name;
  SYSTEMTIME time;
  const char16_t* text;
};

TEST(TDateTimeString, TextsTable) {
  // Hour 14 reads as 2 PM and hour 0 as 12 AM; the 59 seconds are dropped, not rounded up.
  const TextCase cases[] = {
      {"afternoon", Time(2024, 3, 9, 14, 5, 59), u"3/9/2024 2:05 PM"},
      {"midnight", Time(1999, 12, 31, 0, 0, 0), u"12/31/1999 12:00 AM"},
      {"unknown year", Time(0, 3, 9, 14, 5, 0), u"(Unknown)"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDateTimeString s;
    s.Time() = c.time;
    EXPECT_EQ(std::u16string(c.text), s.GetText());
  }
}

TEST(TDateTimeString, UnknownYearLeavesTheBufferEmpty) {
  TDateTimeString s;
  s.Time() = Time(2024, 3, 9, 14, 5, 0);
  s.GetText();
  // The first GetText has filled the buffer, so this checks that the old text is cleared. The
  // qualified call below reads the base string itself, past the placeholder.
  s.Time().wYear = 0;
  EXPECT_EQ(std::u16string(u"(Unknown)"), s.GetText());
  ASSERT_NE(nullptr, s.WString::GetText());
  EXPECT_EQ(std::u16string(), s.WString::GetText());
}

TEST(TDateTimeString, UnformattableDateLeavesTheTimeAlone) {
  TDateTimeString s;
  // Month 13 and day 40 cannot be formatted, so only the time part remains: the text starts with
  // the 2 of 2:05 and has no slash.
  s.Time() = Time(2024, 13, 40, 14, 5, 0);
  const std::u16string text = s.GetText();
  EXPECT_EQ(u'2', text.empty() ? u'?' : text[0]) << std::string(text.begin(), text.end());
  EXPECT_EQ(std::u16string::npos, text.find(u'/'));
}

double VariantDate(WORD year, WORD month, WORD day) {
  SYSTEMTIME t = Time(year, month, day, 0, 0, 0);
  double date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&t, &date));
  return date;
}

TEST(IsValidVariantDate, YearRangeTable) {
  // The range is inclusive at both ends: 1970-01-01 and 2036-12-31 pass, while the days just
  // outside fail.
  const struct {
    WORD year;
    WORD month;
    WORD day;
    int valid;
  } cases[] = {
      {1969, 12, 31, 0}, {1969, 1, 1, 0}, {1970, 1, 1, 1}, {2036, 12, 31, 1}, {2037, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(c.valid, IsValidVariantDate(VariantDate(c.year, c.month, c.day)));
  }
}

TEST(IsValidVariantDate, RefusesWhatDoesNotConvert) { EXPECT_EQ(0, IsValidVariantDate(1.0e12)); }

}  // namespace
