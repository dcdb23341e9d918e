// vnshell's Outlook view as a new user drives it: a program of its own on a scratch data
// folder with the embedded sample server, its commands typed one a line on standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "program_folder.h"
#include "tests/common/command_line.h"
#include "tests/common/scratch_folder.h"

namespace {

using e2etest::ProgramFolder;
using e2etest::Quoted;

class ShellViewTest : public ::testing::Test {
 protected:
  // vnshell's view with the lines typed; what it printed.
  vntest::CommandOutcome Type(const std::string& lines) {
    const std::string script = scratch_.hostPath("typed.txt");
    std::ofstream(script, std::ios::binary) << lines;
    const std::string line =
        Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data_) + " shell < " + Quoted(script);
    return vntest::RunCommand(line, scratch_.hostPath("stderr.txt"));
  }

  vntest::ScratchFolder scratch_{"vnshellview"};
  const std::string data_ = scratch_.hostPath("data");
};

// (The sample server's folders refuse new items to the sample user; the mailbox takes them.)
TEST_F(ShellViewTest, TheUserShowsPoliciesOpensADocumentAndDropsAFileIntoTheInbox) {
  const std::string file = scratch_.hostPath("travel.txt");
  std::ofstream(file, std::ios::binary) << "Travel policy, draft 3\r\n";
  const vntest::CommandOutcome run =
      Type("tree\ncd Policies\nlist\nopen 2\nui\ncd Inbox\ndrop \"" + file + "\"\ntree\nfrobnicate\nquit\nlist\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("\n  Policies (29)"), std::string::npos) << out;
  EXPECT_NE(out.find("cd: done"), std::string::npos) << out;
  EXPECT_NE(out.find("Policies: 29 messages"), std::string::npos) << out;
  EXPECT_NE(out.find("open: done"), std::string::npos) << out;
  EXPECT_NE(out.find("window 1: "), std::string::npos) << out;
  EXPECT_NE(out.find("drop: done"), std::string::npos) << out;
  // Into the mailbox's Inbox, the first store's.
  EXPECT_NE(out.find("Personal Folders\n  Inbox (1)"), std::string::npos) << "the dropped file is counted: " << out;
  EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
  // The view ends at "quit", with the timing of Outlook's thread.
  EXPECT_NE(out.find("UI thread: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Policies: 29 messages", out.find("UI thread: ")), std::string::npos) << out;
}

}  // namespace
