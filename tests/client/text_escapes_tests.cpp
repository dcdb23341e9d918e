// The model's one-line text escapes: reading them back, and the round trip with writing.
#include <gtest/gtest.h>

#include <string>

#include "model/text_escapes.h"

namespace vnclient::testing {
namespace {

using namespace std::string_literals;

// Runs of plain text are copied in one piece between escapes: escapes at either end, next to each
// other, and broken ones must read as they always did.
TEST(TextEscapes, UnescapeReadsEveryFormAndRefusesBrokenOnes) {
  struct Case {
    std::string text;
    bool valid;
    std::string expected;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain text", true, "plain text"},
      {"\\nstart", true, "\nstart"},
      {"end\\t", true, "end\t"},
      {"\\x20both ends\\x20", true, " both ends "},
      {"\\n\\r\\t\\\\\\|", true, "\n\r\t\\|"},
      {"a\\|b\\|c", true, "a|b|c"},
      {"\\\\x41", true, "\\x41"},
      {"a\\x41b\\x7ec\\x7E", true, "aAb~c~"},
      {"\\x00\\xff", true, "\0\xff"s},
      {"\\", false, ""},
      {"trailing\\", false, ""},
      {"\\q", false, ""},
      {"ok\\nthen\\a", false, ""},
      {"\\x", false, ""},
      {"\\x4", false, ""},
      {"\\x4g", false, ""},
      {"\\x0x", false, ""},
      {"\\x+1", false, ""},
      {"\\x-1", false, ""},
      {"\\x 1", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "left from before";
    EXPECT_EQ(model::UnescapeText(c.text, out), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(out, c.expected) << c.text;
    }
  }
}

TEST(TextEscapes, WrittenTextReadsBackTheSame) {
  for (const std::string& text : {""s, " "s, "  lead and trail  "s, "a|b\\c\n\r\td"s, "\\\\||"s, "\\x41"s}) {
    for (const bool escapeBar : {false, true}) {
      std::string back;
      ASSERT_TRUE(model::UnescapeText(model::EscapeText(text, escapeBar), back)) << text;
      EXPECT_EQ(back, text) << escapeBar;
    }
  }
}

}  // namespace
}  // namespace vnclient::testing
