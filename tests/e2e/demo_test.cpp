// vnshell as a new user runs it, a program of its own on a scratch data folder with the
// embedded sample server: the whole demo, each step checked by its outcome (the tree with
// counts and the add-in's icons; a document opened and saved as a .msg file that outside
// readers open with the subject and class of its row; a mail opened; a mail saved and found
// on the server; a document checked out, edited and checked in, its new version and released
// lock read from the server afterwards; its properties; Outlook's thread timing), the Outlook
// view's document commands, the commands one at a time on the machine an earlier run set up,
// and what it refuses. The .msg file names it makes from subjects are checked in this process.
#include <gtest/gtest.h>
#include <fcntl.h>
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
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "program_folder.h"
#include "server_item.h"
#include "platform/storage.h"
#include "tests/common/scratch_folder.h"
#include "tests/common/outside_readers.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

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

// The demo's steps: "== <n>. <title> ==" each, then what it showed, then "-> <outcome>".
constexpr int kDemoSteps = 7;

// The text of the demo's step, from its heading to the next one's; "" when it is missing.
std::string StepText(const std::string& output, int step) {
  const size_t start = output.find("\n== " + std::to_string(step) + ". ");
  if (start == std::string::npos) return "";
  const size_t end = output.find("\n== " + std::to_string(step + 1) + ". ", start);
  return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// The step's outcome line, without its arrow; "" when it has none.
std::string OutcomeOf(const std::string& stepText) {
  for (const std::string& line : Lines(stepText))
    if (line.rfind("-> ", 0) == 0) return line.substr(3);
  return "";
}

// The text after the prefix on the first line that starts with it (after blanks); "" when none.
std::string LineAfter(const std::string& text, const std::string& prefix) {
  for (const std::string& line : Lines(text)) {
    const std::string trimmed = Trimmed(line);
    if (trimmed.rfind(prefix, 0) == 0) return trimmed.substr(prefix.size());
  }
  return "";
}

// "<handle> \"<name>\": <n> version(s), <size> bytes, not locked|locked by <owner>".
struct ShownDocument {
  std::string handle;
  long versions = -1;
  long size = -1;
  bool locked = true;
};
ShownDocument ParseShownDocument(const std::string& text) {
  ShownDocument shown;
  shown.handle = text.substr(0, text.find(' '));
  const size_t counts = text.find("\": ");
  if (counts == std::string::npos) return shown;
  char state[16] = {};
  if (std::sscanf(text.c_str() + counts + 3, "%ld version%*[s,] %ld bytes, %15s", &shown.versions, &shown.size,
                  state) == 3)
    shown.locked = std::string(state) != "not";
  return shown;
}


// An ASCII text of the client (names the demo made).
std::string AsciiText(BSTR text) {
  std::string narrow;
  for (const char16_t* c = text; c != nullptr && *c != 0; ++c) narrow.push_back(static_cast<char>(*c));
  return narrow;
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

TEST_F(DemoTest, TheWholeDemoRunsEachStepToItsOutcome) {
  const Outcome demo = Shell({});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  std::string steps[kDemoSteps + 1];
  for (int step = 1; step <= kDemoSteps; ++step) {
    steps[step] = StepText(demo.out, step);
    ASSERT_FALSE(steps[step].empty()) << "step " << step << " is missing:\n" << demo.out;
    EXPECT_FALSE(OutcomeOf(steps[step]).empty()) << "step " << step << " has no outcome:\n" << steps[step];
  }

  // 1 and 2: the tree counts "Policies" as its list shows it, with the add-in's icon; a
  // document of it is opened and saved as a .msg file outside readers open as its row.
  std::vector<ListedRow> rows;
  size_t announced = 0;
  ASSERT_TRUE(ParseListing(steps[2], "Policies", &rows, &announced)) << steps[2];
  ASSERT_FALSE(rows.empty()) << steps[2];
  EXPECT_EQ(rows.size(), announced);
  for (const ListedRow& row : rows) {
    EXPECT_FALSE(row.subject.empty()) << "every row has its subject";
    EXPECT_EQ(row.messageClass.rfind("IPM.", 0), 0u) << row.subject;
  }
  EXPECT_NE(steps[1].find("\n  Policies (" + std::to_string(rows.size()) + ") [icon]\n"), std::string::npos)
      << steps[1];
  EXPECT_NE(steps[1].find("\n    Project Aurora ("), std::string::npos) << "a collection of a workspace, indented";
  size_t number = 0;
  std::string path;
  ASSERT_TRUE(ParseSaved(steps[2], &number, &path)) << steps[2];
  ASSERT_GE(number, 1u);
  ASSERT_LE(number, rows.size());
  const ListedRow& saved = rows[number - 1];
  EXPECT_EQ(saved.messageClass.rfind("IPM.Document", 0), 0u) << "a document is saved";
  EXPECT_EQ(LineAfter(steps[2], "Subject: "), saved.subject) << "the document opened is the one saved";
  EXPECT_EQ(LineAfter(steps[2], "Class: "), saved.messageClass);
  EXPECT_EQ(path.rfind(data_ + "/saved/", 0), 0u) << path;
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
  ExpectMsgconvertReads(path, saved);
  ExpectMsgReaderReads(path, saved);

  // 3: a stored mail, with its sender and recipients.
  EXPECT_EQ(LineAfter(steps[3], "Class: "), "IPM.Note") << steps[3];
  EXPECT_FALSE(LineAfter(steps[3], "From: ").empty()) << steps[3];
  EXPECT_FALSE(LineAfter(steps[3], "To: ").empty()) << steps[3];

  // 4: the progress window showed the upload, and the server lists the new mail.
  const std::string saveLine = LineAfter(steps[4], "A new mail \"");
  const std::string subject = saveLine.substr(0, saveLine.find('"'));
  ASSERT_EQ(subject.rfind("Notes from the demo ", 0), 0u) << steps[4];
  // The queue's window counted the one item, named it and filled its bar.
  EXPECT_NE(steps[4].find("  title: Uploading Email/Documents To Vantorial (1/1)\n"), std::string::npos) << steps[4];
  EXPECT_NE(steps[4].find("  line 1: Uploading '" + subject + "'\n"), std::string::npos) << steps[4];
  EXPECT_NE(steps[4].find("  bar: 100%\n"), std::string::npos) << steps[4];
  const std::string listedAs = LineAfter(steps[4], "\"Mail archive\" (");
  const std::string archiveHandle = listedAs.substr(0, listedAs.find(')'));
  ASSERT_FALSE(archiveHandle.empty()) << steps[4];

  // 5: the document on the server before the check-in (locked by its check-out) and after.
  const std::string beforeText = LineAfter(steps[5], "On the server now: ");
  const ShownDocument before = ParseShownDocument(beforeText);
  ASSERT_GE(before.versions, 1) << beforeText;
  EXPECT_TRUE(before.locked) << "the check-out locked it: " << beforeText;
  EXPECT_NE(steps[5].find("wizard accepted, new version stored"), std::string::npos) << steps[5];

  // 6: the properties dialog names the document.
  EXPECT_NE(steps[6].find("\n  handle: " + before.handle + "\n"), std::string::npos) << steps[6];

  // 7: the timing line parses, and the outcome agrees with it.
  const std::string timing = LineAfter(steps[7], "UI thread: ");
  size_t calls = 0, over = 0;
  double total = 0, longest = 0;
  char what[256] = {};
  ASSERT_EQ(std::sscanf(timing.c_str(), "%zu calls, %lf ms; longest %lf ms: %255[^;]; %zu over 100 ms", &calls, &total,
                        &longest, what, &over),
            5)
      << timing;
  EXPECT_GT(calls, 0u);
  EXPECT_LE(longest, total);
  EXPECT_EQ(over == 0, OutcomeOf(steps[7]).rfind("goal met", 0) == 0) << timing << "\n" << OutcomeOf(steps[7]);

  // What the server has now, read through the client's model the run left in the data folder.
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start({data_, std::string(source) + "/samples/server"}, &error)) << error;
  IItemObj* document = e2etest::FetchServerItem(vnshell::Utf16(before.handle));
  ASSERT_NE(document, nullptr) << before.handle;
  LONG locked = -1;
  EXPECT_EQ(document->GetLockState(&locked), S_OK);
  EXPECT_EQ(locked, 0) << "the check-in released the lock";
  IItemCollection* versions = nullptr;
  LONG versionCount = 0;
  ASSERT_EQ(document->GetCollection(vnclient::kCollectionVersions, &versions), S_OK);
  versions->GetCount(&versionCount);
  versions->Release();
  EXPECT_EQ(versionCount, before.versions + 1) << "the check-in stored a new version";
  const std::string content = scratch_.hostPath("checked-in.bin");
  BSTR contentPath = SysAllocString(vnp::HostToWindowsPath(content).c_str());
  LONG status = 0;
  EXPECT_EQ(document->SetContentFile(contentPath), S_OK);
  EXPECT_EQ(document->FetchContent(0, &status), S_OK);
  SysFreeString(contentPath);
  document->Release();
  const std::string edited = ReadFile(content);
  constexpr const char* kEditorLine = "\r\nEdited with vnedit.\r\n";
  ASSERT_GE(edited.size(), std::strlen(kEditorLine));
  EXPECT_EQ(edited.substr(edited.size() - std::strlen(kEditorLine)), kEditorLine) << "the new version is vnedit's";

  IItemObj* archive = e2etest::FetchServerItem(vnshell::Utf16(archiveHandle));
  ASSERT_NE(archive, nullptr) << archiveHandle;
  IItemCollection* children = nullptr;
  ASSERT_EQ(archive->FetchChildren(vnclient::kFetchChildrenProps, &status), S_OK);
  ASSERT_EQ(archive->GetChildren(vnclient::kChildrenContents, &children), S_OK);
  std::vector<std::string> names;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  children->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    IItemObj* child = nullptr;
    if (children->Next(&atEnd, &child) != S_OK || child == nullptr) break;
    BSTR name = nullptr;
    child->GetDisplayName(&name);
    names.push_back(AsciiText(name));
    SysFreeString(name);
    child->Release();
  }
  children->Release();
  archive->Release();
  EXPECT_NE(std::find(names.begin(), names.end(), subject), names.end()) << "the uploaded mail is on the server";
}

// The Outlook view's document commands as a user types them: a check-out of a document of
// the list, its check-in awaited, its properties; and what they refuse before a list or a
// check-out. The help lists them.
TEST_F(DemoTest, TheOutlookViewChecksADocumentOutAndInAndShowsItsProperties) {
  const Outcome list = Shell({"list", "Policies"});
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  std::vector<ListedRow> rows;
  size_t announced = 0;
  ASSERT_TRUE(ParseListing(list.out, "Policies", &rows, &announced)) << list.out;
  size_t document = 0;
  for (size_t i = 0; i < rows.size() && document == 0; ++i)
    if (rows[i].messageClass.rfind("IPM.Document", 0) == 0) document = i + 1;
  ASSERT_NE(document, 0u) << list.out;
  const std::string n = std::to_string(document);
  const std::string input = scratch_.hostPath("commands.txt");
  std::ofstream(input) << "help\ncheckin\ncheckout 1\nproperties 1\ncd Policies\nlist\ncheckout " << n
                       << "\ncheckin\nproperties " << n << "\ncheckin\nquit\n";
  Outcome shell = RunCommandLine(Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data_) + " shell < " +
                                     Quoted(input),
                                 scratch_.hostPath("stderr.txt"));
  ASSERT_EQ(shell.status, 0) << shell.out << shell.err;
  // The input is not echoed: each answer follows its prompt on the line.
  for (size_t at = 0; (at = shell.out.find("outlook> ", at)) != std::string::npos;) shell.out.erase(at, 9);
  for (const char* command : {"checkout <n>", "checkin", "properties <n>"})
    EXPECT_NE(shell.out.find("\n  " + std::string(command) + " "), std::string::npos) << "help lists " << command;
  // Before a list and a check-out there is nothing to act on.
  EXPECT_NE(shell.out.find("nothing checked out; \"checkout <n>\" first"), std::string::npos) << shell.out;
  EXPECT_NE(shell.out.find("no item 1 in the list; \"list\" first"), std::string::npos) << shell.out;

  const std::string checkedOut = LineAfter(shell.out, "checked out ");
  const std::string handle = checkedOut.substr(0, checkedOut.find(';'));
  ASSERT_EQ(handle.rfind("Document-", 0), 0u) << shell.out;
  EXPECT_NE(shell.out.find("checked in " + handle + ": wizard accepted, new version stored\n"), std::string::npos)
      << shell.out;
  // The server's state after the check-out, then after the check-in.
  std::vector<ShownDocument> states;
  for (const std::string& line : Lines(shell.out))
    if (line.rfind("on the server: ", 0) == 0) states.push_back(ParseShownDocument(line.substr(15)));
  ASSERT_EQ(states.size(), 2u) << shell.out;
  EXPECT_EQ(states[0].handle, handle);
  EXPECT_TRUE(states[0].locked) << shell.out;
  EXPECT_FALSE(states[1].locked) << shell.out;
  EXPECT_EQ(states[1].versions, states[0].versions + 1) << shell.out;
  EXPECT_NE(shell.out.find("\n  handle: " + handle + "\n"), std::string::npos) << "the dialog names it: " << shell.out;
  // A second check-in without a new check-out has nothing to wait for.
  const size_t second = shell.out.find("nothing checked out", shell.out.find("checked in " + handle));
  EXPECT_NE(second, std::string::npos) << shell.out;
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

// A file of the data folder as a run leaves it: its bytes, and the inode and modification
// time that any write (in place or by a file moved over it) changes.
struct StoreFile {
  std::string bytes;
  ino_t inode = 0;
  timespec modified{};
  bool Untouched(const StoreFile& before) const {
    return bytes == before.bytes && inode == before.inode && modified.tv_sec == before.modified.tv_sec &&
           modified.tv_nsec == before.modified.tv_nsec;
  }
};

// Every file under the data folder, by its path there, but those a run writes by design: the
// registry's (the drive's mapping is made and taken back among its volatile keys), SQLite's
// shared-memory indexes and the file-creation log.
std::map<std::string, StoreFile> DataFilesKeptByAWarmRun(const std::string& data) {
  std::map<std::string, StoreFile> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(data)) {
    if (!item.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(item.path(), data).string();
    const bool registry = name.starts_with("registry.db") || name.starts_with("registry-volatile.db");
    if (registry || name.ends_with("-shm") || name.starts_with("Logs/")) continue;
    StoreFile file;
    file.bytes = ReadFile(item.path().string());
    struct stat info {};
    if (stat(item.path().c_str(), &info) == 0) {
      file.inode = info.st_ino;
      file.modified = info.st_mtim;
    }
    files[name] = file;
  }
  return files;
}

// A warm run's logon makes the memory-mode store's standard folders again: the files they
// leave hold the same bytes, and a file that holds them already is not written (nor synced)
// again; the IPM subtree's list of subfolders ("dir_2_3.xstrm"), which the logon leaves with
// the standard folders alone, waits for the tree to add the server's folders, and so is not
// written either. A file lost or changed between runs is written again. Nothing else the
// data folder holds is written again (the client's programs, its database, the mailbox), and
// the file-creation log gains no line: the files made again were reserved by an earlier run.
TEST_F(DemoTest, AWarmRunWritesOnlyTheStoreFilesThatChanged) {
  for (int run = 0; run < 2; ++run) {
    const Outcome warm = Shell({"tree"});
    ASSERT_EQ(warm.status, 0) << warm.out << warm.err;
  }
  struct Case {
    const char* name;
    const char* file;  // lost or cut short between the runs; none: nothing happens
    bool cut;
  };
  const Case cases[] = {{"nothing", nullptr, false},
                        {"the receive folders lost", "recfldr.stg", false},
                        {"a folder's file lost", "dir_2_3.xstg", false},
                        {"a directory's mirror cut short", "dir_2_3.xstrm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set back to an old time, so that a write within the same clock tick still shows.
    for (const auto& [name, file] : DataFilesKeptByAWarmRun(data_)) {
      const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (data_ + "/" + name).c_str(), old, 0), 0);
    }
    const std::map<std::string, StoreFile> before = DataFilesKeptByAWarmRun(data_);
    ASSERT_TRUE(before.contains("Client/Programs/PstToVN.exe"));
    const std::string logBefore = ReadFile(data_ + "/Logs/VnFileCreation.log");
    ASSERT_FALSE(logBefore.empty());
    std::string touched;
    for (const auto& [name, file] : before) {
      if (!c.file || !name.starts_with("Work/MAPI/") || std::filesystem::path(name).filename() != c.file) continue;
      touched = name;
      const std::string path = data_ + "/" + name;
      if (c.cut) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4, '\0');
      } else {
        std::filesystem::remove(path);
      }
    }
    ASSERT_EQ(touched.empty(), c.file == nullptr);
    const Outcome next = Shell({"tree"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    const std::map<std::string, StoreFile> after = DataFilesKeptByAWarmRun(data_);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, file] : before) {
      SCOPED_TRACE(name);
      ASSERT_EQ(after.count(name), 1u);
      if (name == touched) {
        EXPECT_NE(after.at(name).modified.tv_sec, file.modified.tv_sec);
      } else {
        EXPECT_TRUE(after.at(name).Untouched(file));
      }
    }
    // Every file the run makes again was reserved by an earlier run: the log lists it already.
    EXPECT_EQ(ReadFile(data_ + "/Logs/VnFileCreation.log"), logBefore);
    // The receive folders come back as the logon sets them.
    for (const auto& [name, file] : before) {
      if (name.find("recfldr.stg") != std::string::npos) {
        EXPECT_EQ(after.at(name).bytes, file.bytes);
      }
    }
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
