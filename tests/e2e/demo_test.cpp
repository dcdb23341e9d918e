// vnshell as a new user runs it, a program of its own on a scratch data folder with the
// embedded sample server: the whole demo (the tree with counts, the messages of "Policies",
// one document saved as a .msg file that outside readers open with the subject and class of
// its row), the commands one at a time on the machine an earlier run set up, and what it
// refuses. The .msg file names it makes from subjects are checked in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_folder.h"
#include "platform/storage.h"
#include "tests/common/scratch_folder.h"
#include "tests/common/outside_readers.h"

namespace {

using Outcome = vntest::CommandOutcome;
using e2etest::ProgramFolder;
using e2etest::Quoted;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Standard error goes to a file beside, so the lines stay whole.
Outcome RunCommandLine(const std::string& line, const std::string& errorFile) {
  return vntest::RunCommand(line, errorFile);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct ListedRow {
  std::string messageClass;
  std::string subject;
};

// The rows of a folder's listing ("<folder>: N messages", the heading, one line per row), by
// the columns of the heading; false when the listing is not in the output.
bool ParseListing(const std::string& output, const std::string& folder, std::vector<ListedRow>* rows,
                  size_t* announced) {
  const std::vector<std::string> lines = Lines(output);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string title = folder + ": ";
    if (lines[i].rfind(title, 0) != 0) continue;
    *announced = std::strtoul(lines[i].c_str() + title.size(), nullptr, 10);
    const std::string& heading = lines[i + 1];
    const size_t classAt = heading.find("Class");
    const size_t subjectAt = heading.find("Subject");
    if (classAt == std::string::npos || subjectAt == std::string::npos) return false;
    // Rows begin with their number, right-aligned.
    for (size_t r = i + 2; r < lines.size() && std::isdigit(static_cast<unsigned char>(Trimmed(lines[r])[0])); ++r) {
      if (lines[r].size() < subjectAt) return false;
      rows->push_back({Trimmed(lines[r].substr(classAt, subjectAt - classAt)), lines[r].substr(subjectAt)});
    }
    return true;
  }
  return false;
}

// What "Saved message N ... as:" reports: the row's number and the path on the next line.
bool ParseSaved(const std::string& output, size_t* number, std::string* path) {
  const std::vector<std::string> lines = Lines(output);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("Saved message ", 0) != 0) continue;
    *number = std::strtoul(lines[i].c_str() + std::strlen("Saved message "), nullptr, 10);
    *path = lines[i + 1];
    return true;
  }
  return false;
}

constexpr const char* kMsgReaderScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const data = new MsgReader(fs.readFileSync(process.argv[3])).getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
console.log('subject=' + data.subject);
console.log('class=' + data.messageClass);
)JS";

constexpr const char* kSubjectOfMailScript =
    "import sys, email, email.policy\n"
    "message = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
    "print('subject=' + str(message['subject']))\n";

// The body of a .msg file (its PR_BODY_W stream, UTF-16), read through the platform's
// compound files; "" when it has none.
std::u16string MsgFileBody(const std::string& hostPath) {
  constexpr const WCHAR* kBodyStream = u"__substg1.0_1000001F";
  IStorage* storage = nullptr;
  if (FAILED(StgOpenStorage(vnp::HostToWindowsPath(hostPath).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                            nullptr, 0, &storage)))
    return u"";
  IStream* stream = nullptr;
  std::u16string body;
  if (SUCCEEDED(storage->OpenStream(kBodyStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
    char16_t chunk[256];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) body.append(chunk, got / sizeof(char16_t));
    stream->Release();
  }
  storage->Release();
  return body;
}

class DemoTest : public ::testing::Test {
 protected:
  Outcome Shell(const std::vector<std::string>& arguments) {
    std::string line = Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data_);
    for (const std::string& argument : arguments) line.append(1, ' ').append(Quoted(argument));
    return RunCommandLine(line, scratch_.hostPath("stderr.txt"));
  }

  // The subject of a .msg file in the mail msgconvert makes of it, decoded by Python's mail parser.
  void ExpectMsgconvertReads(const std::string& file, const ListedRow& row) {
    VN_REQUIRE_OUTSIDE_READER(access("/usr/bin/msgconvert", X_OK) == 0,
                              "msgconvert (libemail-outlook-message-perl) is missing");
    const std::string eml = scratch_.hostPath("saved.eml");
    const Outcome converted = RunCommandLine("/usr/bin/msgconvert --outfile " + Quoted(eml) + " " + Quoted(file),
                                             scratch_.hostPath("msgconvert-stderr.txt"));
    ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
    const Outcome mail = RunCommandLine("/usr/bin/python3 -c " + Quoted(kSubjectOfMailScript) + " " + Quoted(eml),
                                        scratch_.hostPath("python-stderr.txt"));
    ASSERT_EQ(mail.status, 0) << mail.out << mail.err;
    EXPECT_EQ(mail.out, "subject=" + row.subject + "\n") << ReadFile(eml);
  }

  // Subject and class of a .msg file as @kenjiuno/msgreader reads them.
  void ExpectMsgReaderReads(const std::string& file, const ListedRow& row) {
    VN_REQUIRE_OUTSIDE_READER(
        !vntest::NodeModules().empty() && access((vntest::NodeModules() + "/@kenjiuno/msgreader/package.json").c_str(), R_OK) == 0,
        "npm @kenjiuno/msgreader is not installed");
    const std::string script = scratch_.hostPath("read.cjs");
    std::ofstream(script) << kMsgReaderScript;
    const Outcome reading =
        RunCommandLine("/usr/bin/node " + Quoted(script) + " " + Quoted(vntest::NodeModules()) + " " + Quoted(file),
                       scratch_.hostPath("node-stderr.txt"));
    ASSERT_EQ(reading.status, 0) << reading.out << reading.err;
    EXPECT_NE(reading.out.find("subject=" + row.subject + "\n"), std::string::npos) << reading.out;
    EXPECT_NE(reading.out.find("class=" + row.messageClass + "\n"), std::string::npos) << reading.out;
  }

  // The sample server with one more collection whose names carry terminal commands and
  // whose document has a created date only.
  std::string OddSamples() {
    const char* source = std::getenv("VN_SOURCE_DIR");
    if (source == nullptr) return "";
    const std::string samples = scratch_.hostPath("samples");
    std::filesystem::copy(std::string(source) + "/samples/server", samples, std::filesystem::copy_options::recursive);
    std::ofstream(samples + "/objects/99-odd.txt") << kOddObjects;
    return samples;
  }

  Outcome ShellOn(const std::string& samples, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--samples", samples};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return Shell(all);
  }

  static constexpr const char* kOddObjects =
      "[Collection-9001]\n"
      "name = Odd\x1B]0;owned\x07 names\n"
      "parent = Workspace-10\n"
      "owner = User-2\n"
      "created = 2024-01-06T09:00:00Z\n"
      "\n"
      "[Document-9002]\n"
      "name = Created only\x1B[2J\x1B[H\n"
      "parent = Collection-9001\n"
      "owner = User-2\n"
      "created = 2024-05-01T08:30:00Z\n"
      "content = policies/Employee handbook.pdf\n"
      "contentType = application/pdf\n"
      "fileName = Created only.pdf\n"
      "summary = What the document holds, in two lines\n";

  // The services of the data folder's profile as a process of its own lists them.
  std::string ProfileServices() {
    const Outcome listed =
        RunCommandLine(Quoted(ProgramFolder() + "/vnshell_profile_services") + " " + Quoted(data_) + " " +
                           Quoted("Vantorial Demo"),
                       scratch_.hostPath("services-stderr.txt"));
    EXPECT_EQ(listed.status, 0) << listed.err;
    return listed.out;
  }
  // A finished first run's profile: the mailbox and the sample server's service, configured.
  static constexpr const char* kFinishedProfile = "OLMAILBOX configured 0\nVNCMS configured 1\n";

  vntest::ScratchFolder scratch_{"vndemo"};
  const std::string data_ = scratch_.hostPath("data");
};

TEST_F(DemoTest, TheDemoShowsTheTreeAndPoliciesAndSavesADocumentOutsideReadersOpenAsItsRow) {
  const Outcome demo = Shell({});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;

  std::vector<ListedRow> rows;
  size_t announced = 0;
  ASSERT_TRUE(ParseListing(demo.out, "Policies", &rows, &announced)) << demo.out;
  ASSERT_FALSE(rows.empty()) << demo.out;
  EXPECT_EQ(rows.size(), announced);
  for (const ListedRow& row : rows) {
    EXPECT_FALSE(row.subject.empty()) << "every row has its subject";
    EXPECT_EQ(row.messageClass.rfind("IPM.", 0), 0u) << row.subject;
  }
  // The tree counts the folder's messages as its list shows them.
  EXPECT_NE(demo.out.find("\n  Policies (" + std::to_string(rows.size()) + ")\n"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("\n    Project Aurora ("), std::string::npos) << "a collection of a workspace, indented";

  size_t number = 0;
  std::string path;
  ASSERT_TRUE(ParseSaved(demo.out, &number, &path)) << demo.out;
  ASSERT_GE(number, 1u);
  ASSERT_LE(number, rows.size());
  const ListedRow& saved = rows[number - 1];
  EXPECT_EQ(saved.messageClass.rfind("IPM.Document", 0), 0u) << "a document is saved";
  EXPECT_EQ(path.rfind(data_ + "/saved/", 0), 0u) << path;
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;

  ExpectMsgconvertReads(path, saved);
  ExpectMsgReaderReads(path, saved);
}

TEST_F(DemoTest, CommandsRunOneAtATimeOnTheMachineAnEarlierRunSetUp) {
  const Outcome tree = Shell({"tree"});
  ASSERT_EQ(tree.status, 0) << tree.out << tree.err;
  EXPECT_NE(tree.out.find("Profile: \"Vantorial Demo\" with the VNCMS service for "), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find("\n      Design ("), std::string::npos) << "three levels deep: " << tree.out;

  const std::string folder = "Projects (Vantorial Workspace)/Project Aurora";
  const Outcome list = Shell({"list", folder});
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_NE(list.out.find("(kept from an earlier run)"), std::string::npos) << "the profile is made once: " << list.out;
  std::vector<ListedRow> rows;
  size_t announced = 0;
  ASSERT_TRUE(ParseListing(list.out, folder, &rows, &announced)) << list.out;
  ASSERT_GE(rows.size(), 2u);

  const std::string file = scratch_.hostPath("second of Aurora.msg");
  const Outcome save = Shell({"save", folder, "2", file});
  ASSERT_EQ(save.status, 0) << save.out << save.err;
  size_t number = 0;
  std::string path;
  ASSERT_TRUE(ParseSaved(save.out, &number, &path)) << save.out;
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(path, file);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  ExpectMsgReaderReads(file, rows[1]);
}

// A stored mail with a non-ASCII subject; the store's mails do not copy themselves whole
// yet, and the file then holds what the message hands over.
TEST_F(DemoTest, AStoredMailIsSavedWithTheSubjectAndClassOfItsRow) {
  const std::string file = scratch_.hostPath("mail.msg");
  const Outcome save = Shell({"save", "Mail archive", "2", file});
  ASSERT_EQ(save.status, 0) << save.out << save.err;
  std::vector<ListedRow> rows;
  size_t announced = 0;
  ASSERT_TRUE(ParseListing(save.out, "Mail archive", &rows, &announced)) << save.out;
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].messageClass, "IPM.Note");
  EXPECT_NE(rows[1].subject.find("\xC3"), std::string::npos) << "a subject beyond ASCII: " << rows[1].subject;
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  ExpectMsgconvertReads(file, rows[1]);
  ExpectMsgReaderReads(file, rows[1]);
}

TEST_F(DemoTest, RefusesWhatItCannotDoWithItsExitCodeAndReason) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string reason;  // in standard error
  };
  const std::string unmade = scratch_.hostPath("no such folder/x.msg");
  const Case cases[] = {
      {{"frobnicate"}, 2, "usage: vnshell"},
      {{"list"}, 2, "usage: vnshell"},
      {{"save", "Policies", "0"}, 2, "usage: vnshell"},
      {{"save", "Policies", "two"}, 2, "usage: vnshell"},
      // Signs, blanks and numbers beyond any count are no message numbers.
      {{"save", "Policies", "-1"}, 2, "usage: vnshell"},
      {{"save", "Policies", "-18446744073709551615"}, 2, "usage: vnshell"},
      {{"save", "Policies", "+1"}, 2, "usage: vnshell"},
      {{"save", "Policies", " 1"}, 2, "usage: vnshell"},
      {{"save", "Policies", "1 "}, 2, "usage: vnshell"},
      {{"save", "Policies", ""}, 2, "usage: vnshell"},
      {{"save", "Policies", "18446744073709551617"}, 2, "usage: vnshell"},
      {{"save", "Policies", "0x1"}, 2, "usage: vnshell"},
      {{"list", "Nowhere"}, 4, "no folder \"Nowhere\""},
      {{"list", "Policies/Nowhere"}, 4, "no folder \"Policies/Nowhere\""},
      {{"save", "Policies", "9999"}, 4, "\"Policies\" has no message 9999"},
      {{"save", "Policies", "1", unmade}, 4,
       "message 1 cannot be saved as " + unmade + ": the folder does not exist (0x"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " " + argument;
    const Outcome run = Shell(c.arguments);
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << shown << "\n" << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(unmade));
}

TEST_F(DemoTest, NamesFromTheServerCannotCommandTheTerminal) {
  const std::string samples = OddSamples();
  ASSERT_FALSE(samples.empty()) << "VN_SOURCE_DIR is not set";
  const Outcome tree = ShellOn(samples, {"tree"});
  ASSERT_EQ(tree.status, 0) << tree.out << tree.err;
  EXPECT_NE(tree.out.find("  Odd\\x1B]0;owned\\x07 names ("), std::string::npos) << tree.out;
  const Outcome list = ShellOn(samples, {"list", "Odd\x1B]0;owned\x07 names"});
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_NE(list.out.find("Created only\\x1B[2J\\x1B[H"), std::string::npos) << list.out;
  for (const Outcome* run : {&tree, &list}) {
    EXPECT_EQ(run->out.find('\x1B'), std::string::npos) << run->out;
    EXPECT_EQ(run->out.find('\x07'), std::string::npos) << run->out;
  }
  // A user's own argument, echoed in a failure, is escaped as well.
  const Outcome missing = Shell({"list", "No\x1B[31mwhere"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err.find('\x1B'), std::string::npos) << missing.err;
}

TEST_F(DemoTest, ADocumentWithACreatedDateOnlyListsThatDateAndSavesItsSummaryAsBody) {
  const std::string samples = OddSamples();
  ASSERT_FALSE(samples.empty()) << "VN_SOURCE_DIR is not set";
  const std::string file = scratch_.hostPath("created only.msg");
  const Outcome save = ShellOn(samples, {"save", "Odd\x1B]0;owned\x07 names", "1", file});
  ASSERT_EQ(save.status, 0) << save.out << save.err;
  EXPECT_NE(save.out.find("   1  2024-05-01 08:30  "), std::string::npos) << save.out;
  const std::u16string body = MsgFileBody(file);
  EXPECT_NE(body.find(u"What the document holds, in two lines"), std::u16string::npos)
      << std::string(body.begin(), body.end());
}

// The file a save replaces is never lost: the child is killed (SIGKILL, through the platform's
// test stop) before one of its file writes; the last writes of a run are the save's, so the
// run's writes are counted first and then each of the last ones is a kill point in turn.
// After each kill the file is the old one byte for byte or a whole new one, never a mixture
// or nothing, and a later save succeeds.
TEST_F(DemoTest, ASaveKilledAtAnyWriteKeepsTheFileItReplaces) {
  constexpr int kMostWrites = 1024;
  constexpr int kKillPoints = 12;  // the save's own writes and a few before them
  const Outcome first = Shell({"tree"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string file = scratch_.hostPath("kept.msg");
  const Outcome old = Shell({"save", "Policies", "7", file});
  ASSERT_EQ(old.status, 0) << old.out << old.err;
  const std::string oldBytes = ReadFile(file);
  ASSERT_FALSE(oldBytes.empty());
  const Outcome fresh = Shell({"save", "Policies", "1", scratch_.hostPath("fresh.msg")});
  ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  const size_t newSize = ReadFile(scratch_.hostPath("fresh.msg")).size();
  ASSERT_NE(newSize, oldBytes.size());
  // True when the run ended by itself; the file checked and put back either way.
  auto saveStoppedAt = [&](int write) {
    const std::string line = "VN_TEST_STOP_AT_WRITE=" + std::to_string(write) + " " +
                             Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data_) +
                             " save Policies 1 " + Quoted(file);
    const Outcome run = RunCommandLine(line, scratch_.hostPath("stderr.txt"));
    // Two saves of one message differ only in their time stamps: a whole new file has the
    // size of the first.
    const std::string now = ReadFile(file);
    EXPECT_TRUE(now == oldBytes || now.size() == newSize)
        << "killed before write " << write << ": " << now.size() << " bytes, old " << oldBytes.size() << ", new "
        << newSize;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << oldBytes;
    return run.status == 0;
  };
  ASSERT_TRUE(saveStoppedAt(kMostWrites)) << "a save writes fewer than " << kMostWrites << " times";
  int killed = 1;  // the last write of the run, found by halving
  int ended = kMostWrites;
  while (ended - killed > 1) {
    const int middle = (killed + ended) / 2;
    (saveStoppedAt(middle) ? ended : killed) = middle;
  }
  // A run's count of writes varies a little (what its caches hold): a point may be passed.
  for (int write = std::max(1, killed - kKillPoints + 1); write < killed; ++write) saveStoppedAt(write);
  const Outcome last = Shell({"save", "Policies", "1", file});
  ASSERT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_EQ(ReadFile(file).size(), newSize);
}

// A first run stopped dead (SIGKILL, through the platform's test stop before a file write or
// registry commit) is finished by the next run: it shows the server's store, and the profile
// holds the configured mailbox and one configured "VNCMS" service, nothing half-made. The
// points reach the profile's mailbox made but not configured, the server's service made but
// not configured, the store's first opening, and the first writes of the new mailbox file
// (found by halving: the first kill point after which the file is there).
TEST_F(DemoTest, AFirstRunKilledAtAnyPointIsFinishedByTheNextRun) {
  constexpr int kMostWrites = 1024;
  constexpr int kMailboxWrites = 2;
  auto killedAt = [&](int write) {
    std::filesystem::remove_all(data_);
    return RunCommandLine("VN_TEST_STOP_AT_WRITE=" + std::to_string(write) + " " +
                              Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data_) + " tree",
                          scratch_.hostPath("stderr.txt"));
  };
  auto mailboxStarted = [&] {
    return std::filesystem::exists(data_ + "/mailbox.pst") || std::filesystem::exists(data_ + "/mailbox.pst.new");
  };
  int before = 1;  // the first write that leaves the mailbox file, found by halving
  int after = kMostWrites;
  while (after - before > 1) {
    const int middle = (before + after) / 2;
    killedAt(middle);
    (mailboxStarted() ? after : before) = middle;
  }
  std::vector<int> points = {120, 165, 300};
  for (int write = after; write < after + kMailboxWrites; ++write) points.push_back(write);
  for (const int write : points) {
    SCOPED_TRACE("killed before write " + std::to_string(write));
    EXPECT_NE(killedAt(write).status, 0) << "the run ended before the kill point";
    const Outcome next = Shell({"tree"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("Outlook: logged on, store \"Vantorial - Halvik Research\""), std::string::npos) << next.out;
    EXPECT_EQ(ProfileServices(), kFinishedProfile);
  }
}

// Two first runs at once on a fresh data folder: both show the server's store, and the
// profile gets one "VNCMS" service, not two.
TEST_F(DemoTest, TwoFirstRunsAtOnceMakeOneService) {
  const std::string run = Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data_) + " tree";
  std::string line;
  for (const char* name : {"first", "second"}) {
    line += "(" + run + " >" + Quoted(scratch_.hostPath(std::string(name) + ".out")) + " 2>&1; echo $? >" +
            Quoted(scratch_.hostPath(std::string(name) + ".status")) + ") & ";
  }
  line += "wait";
  RunCommandLine(line, scratch_.hostPath("stderr.txt"));
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(scratch_.hostPath(std::string(name) + ".status")), "0\n")
        << ReadFile(scratch_.hostPath(std::string(name) + ".out"));
    EXPECT_NE(ReadFile(scratch_.hostPath(std::string(name) + ".out")).find("Outlook: logged on"), std::string::npos);
  }
  EXPECT_EQ(ProfileServices(), kFinishedProfile);
}

// The data folder and the folders vnshell makes in it hold the user's mail and documents:
// open to the user alone, whatever the umask.
TEST_F(DemoTest, TheUsersFoldersAreOpenToTheUserAlone) {
  const mode_t previous = umask(022);
  const Outcome save = Shell({"save", "Policies", "1"});
  umask(previous);
  ASSERT_EQ(save.status, 0) << save.out << save.err;
  for (const char* folder : {"", "/Work", "/Cache", "/Logs", "/saved"}) {
    struct stat info {};
    ASSERT_EQ(stat((data_ + folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << data_ + folder;
  }
}

}  // namespace
