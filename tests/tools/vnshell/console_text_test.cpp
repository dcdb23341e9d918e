// What vnshell prints of server and user text: nothing a terminal takes as a command gets
// through, and a failure reads as words with its code.
#include <gtest/gtest.h>

#include <string>

#include "platform/storage.h"
#include "tools/vnshell/console_text.h"

namespace {

TEST(ConsoleText, ControlCharactersAreShownEscapedAndTheRestAsUtf8) {
  struct Case {
    std::u16string text;
    std::string shown;
  };
  const Case cases[] = {
      {u"Policies", "Policies"},
      {u"Br\u00E4unerhof \U0001F35C", "Br\xC3\xA4unerhof \xF0\x9F\x8D\x9C"},
      // A title change, a cursor move and a bell: the sequences a folder name could carry.
      {u"\x1B]0;owned\x07Inbox", "\\x1B]0;owned\\x07Inbox"},
      {u"a\x1B[2J\x1B[Hb", "a\\x1B[2J\\x1B[Hb"},
      {u"line\r\nnext\ttab", "line\\x0D\\x0Anext\\x09tab"},
      {u"del\x7F", "del\\x7F"},
      // C1 controls: U+009B is a one-character CSI on some terminals.
      {u"c1\u009B31m", "c1\\u009B31m"},
      // A backslash doubled, so that "\x1B" typed in a name is not shown as an escape.
      {u"a\\x1B", "a\\\\x1B"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vnshell::Shown(c.text), c.shown) << c.shown;
}

TEST(ConsoleText, BytesFromTheCommandLineAreShownEscapedToo) {
  EXPECT_EQ(vnshell::Shown(std::string("Policies/\x1B[31mred")), "Policies/\\x1B[31mred");
  const std::string invalid = "bad\xFF\x1B";
  const std::string shown = vnshell::Shown(invalid);
  EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\xFF'), std::string::npos) << "no byte that is not UTF-8 gets through: " << shown;
}

TEST(ConsoleText, ResultsReadAsWordsWithTheirCode) {
  EXPECT_EQ(vnshell::ResultText(STG_E_PATHNOTFOUND), "the folder does not exist (0x80030003)");
  EXPECT_EQ(vnshell::ResultText(STG_E_MEDIUMFULL), "the disk is full (0x80030070)");
  EXPECT_EQ(vnshell::ResultText(E_ACCESSDENIED), "access is denied (0x80070005)");
  EXPECT_EQ(vnshell::ResultText(static_cast<HRESULT>(0x8123ABCDu)), "it failed (0x8123ABCD)");
}

}  // namespace
