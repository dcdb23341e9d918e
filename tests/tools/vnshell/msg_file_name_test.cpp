// The .msg file names vnshell makes of subjects: they stay in their folder, fit the 255-byte
// name limit of Linux file systems whatever the script, never name a Windows device, and two
// subjects never share one file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/common/scratch_folder.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/msg_file_name.h"

namespace {

constexpr size_t kLongestNameBytes = 255;

bool HasLoneSurrogate(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

TEST(MsgFileNames, SubjectsBecomeNamesThatStayInTheFolder) {
  struct Case {
    std::u16string subject;
    std::u16string name;
  };
  const Case cases[] = {
      {u"Travel policy", u"Travel policy.msg"},
      {u"Br\u00E4unerhof Memo", u"Br\u00E4unerhof Memo.msg"},
      {u"../../etc/passwd", u"_.._etc_passwd.msg"},
      {u"a\\b:c*?\"<>|", u"a_b_c______.msg"},
      {u"tab\there\r\n", u"tab_here__.msg"},
      {u"esc\x1B[2J\u009B", u"esc_[2J_.msg"},
      {u"Minutes. ", u"Minutes.msg"},
      {u"..", u"message.msg"},
      {u"", u"message.msg"},
      {std::u16string(300, u'x'), std::u16string(vnshell::kLongestFileStemBytes, u'x') + u".msg"},
      // Device names, whatever their case and extension, become plain names.
      {u"CON", u"CON_.msg"},
      {u"nul", u"nul_.msg"},
      {u"LPT9", u"LPT9_.msg"},
      {u"com1.report", u"com1_.report.msg"},
      {u"Aux .txt", u"Aux_ .txt.msg"},
      {u"CONSOLE", u"CONSOLE.msg"},
      {u"LPTX", u"LPTX.msg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vnshell::MsgFileName(c.subject), c.name) << vnshell::Shown(c.subject);
}

TEST(MsgFileNames, LongSubjectsAreCutByBytesBetweenCharacters) {
  const std::u16string cjk(100, u'\u6587');  // three bytes each in UTF-8
  const std::u16string emoji = u"\U0001F35C";
  const struct {
    std::u16string subject;
    size_t stemUnits;  // what is kept of the subject
  } cases[] = {
      {cjk, vnshell::kLongestFileStemBytes / 3},
      // The emoji would end at byte 202: dropped whole, never cut into a lone surrogate.
      {std::u16string(198, u'x') + emoji + u"tail", 198},
      {std::u16string(196, u'x') + emoji + u"tail", 196 + emoji.size()},
  };
  for (const auto& c : cases) {
    const std::u16string name = vnshell::MsgFileName(c.subject);
    const std::string bytes = vnshell::Utf8(name);
    EXPECT_LE(bytes.size(), kLongestNameBytes) << bytes;
    EXPECT_FALSE(HasLoneSurrogate(name)) << bytes;
    EXPECT_EQ(bytes.find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD: " << bytes;
    EXPECT_EQ(name, c.subject.substr(0, c.stemUnits) + u".msg") << bytes;
  }
}

TEST(MsgFileNames, ALongCjkSubjectIsSavedUnderItsName) {
  vntest::ScratchFolder folder("vnname");
  const std::string name = vnshell::Utf8(vnshell::MsgFileName(std::u16string(100, u'\u6587')));
  std::ofstream file(folder.hostPath(name));
  EXPECT_TRUE(file.good()) << name.size() << " bytes";
}

TEST(MsgFileNames, SubjectsDifferingInCaseGetFilesOfTheirOwn) {
  vntest::ScratchFolder folder("vnname");
  std::ofstream(folder.hostPath("Budget Review.msg")) << "first";
  // The platform finds "budget review.msg" as the first subject's file: another name is taken.
  EXPECT_EQ(vnshell::FreeMsgFileName(folder.windows(), u"budget review"), u"budget review (2).msg");
  // The same subject again replaces its own file.
  EXPECT_EQ(vnshell::FreeMsgFileName(folder.windows(), u"Budget Review"), u"Budget Review.msg");
  EXPECT_EQ(vnshell::FreeMsgFileName(folder.windows(), u"Other"), u"Other.msg");
  std::ofstream(folder.hostPath("BUDGET REVIEW (2).msg")) << "second";
  EXPECT_EQ(vnshell::FreeMsgFileName(folder.windows(), u"budget review"), u"budget review (3).msg");
  EXPECT_EQ(vnshell::NameOnDisk(folder(u"budget REVIEW.MSG")), u"Budget Review.msg");
  EXPECT_EQ(vnshell::NameOnDisk(folder(u"none.msg")), u"");
}

}  // namespace
