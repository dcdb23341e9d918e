#include "support/file_creation_log.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"
#include "support/data_folders.h"
#include "hostile_tree.h"
#include "support_machine_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <sstream>
#include <atomic>
#include <thread>
#include <vector>

namespace {

class FileCreationLogTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    std::filesystem::create_directories(HostPath("logs"));
    std::filesystem::create_directories(HostPath("cache/MS"));
    log.SetPath(Path(u"logs\\VnFileCreation.log").c_str());
  }

  std::string LogText() const {
    std::ifstream in(HostPath("logs/VnFileCreation.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteLog(const std::string& text) const {
    std::ofstream(HostPath("logs/VnFileCreation.log"), std::ios::binary) << text;
  }
  std::u16string MakeFile(const std::string& relative) const {
    std::ofstream(HostPath(relative)) << "x";
    std::u16string path = Path(vntest::Wide(relative));
    for (WCHAR& c : path) {
      if (c == u'/') c = u'\\';
    }
    return path;
  }
  std::string Entry(const std::u16string& path, const std::string& creator, char mark = '+') const {
    return std::string("<<") + mark + "> <TIME=1/1 0:0:0> <PATH=" + std::string(path.begin(), path.end()) +
           "> <CREATER=" + creator + ">>\r\n";
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(HostPath(relative)); }

  VnsupFileCreationLog log;
};

TEST_F(FileCreationLogTest, AppendWritesTheExactLineForOwnerOnly) {
  const std::u16string path = Path(u"cache\\MS\\a.msg");
  ASSERT_EQ(log.Append(path.c_str(), u"VNCMS", 0), 1);
  const std::string line = LogText();
  int month = 0, day = 0, hour = -1, minute = -1, second = -1, consumed = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "<<+> <TIME=%d/%d %d:%d:%d>%n", &month, &day, &hour, &minute, &second, &consumed),
            5)
      << line;
  EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24) << line;
  EXPECT_EQ(line.substr(static_cast<size_t>(consumed)),
            " <PATH=" + std::string(path.begin(), path.end()) + "> <CREATER=VNCMS>>\r\n");
  EXPECT_EQ(line.find("<TIME=0"), std::string::npos);  // no leading zeros
  struct stat info;
  ASSERT_EQ(stat(HostPath("logs/VnFileCreation.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileCreationLogTest, OnlyNewSkipsExistingFilesButNotFolders) {
  const std::u16string file = MakeFile("cache/MS/b.msg");
  EXPECT_EQ(log.Append(file.c_str(), u"VNCMS", 1), 1);
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(log.Append(Path(u"cache").c_str(), u"VNCMS", 1), 1);
  EXPECT_NE(LogText().find("<PATH=" + HostPath("cache").substr(0, 0)), std::string::npos);
  EXPECT_EQ(log.Contains(Path(u"cache").c_str()), S_OK);
}

// A path reserved again (by the same process or a later one) adds no line while a live entry
// of the same creator lists it; a deleted-marked entry or another creator's does not count.
TEST_F(FileCreationLogTest, AppendUnlistedWritesAReservedPathOnce) {
  const std::u16string path = Path(u"cache\\MS\\dir_1_45.xstrm");
  const std::string host(path.begin(), path.end());
  auto lines = [&] {
    const std::string text = LogText();
    size_t count = 0;
    for (size_t at = text.find("<PATH=" + host + ">"); at != std::string::npos;
         at = text.find("<PATH=" + host + ">", at + 1))
      ++count;
    return count;
  };
  struct Case {
    const char* what;
    std::string before;  // the log's text before the reservation
    const char16_t* reserved;
    const char16_t* creator;
    size_t after;  // lines listing the path afterwards
  };
  std::u16string upper = path;
  for (WCHAR& c : upper) c = static_cast<WCHAR>(towupper(c));
  const Case cases[] = {
      {"no log yet", "", path.c_str(), u"VNCMS", 1},
      {"listed by the same creator", Entry(path, "VNCMS"), path.c_str(), u"VNCMS", 1},
      {"listed in another case", Entry(path, "VNCMS"), upper.c_str(), u"VNCMS", 1},
      {"listed among others", Entry(Path(u"cache\\MS\\x"), "VNCMS") + Entry(path, "VNCMS"), path.c_str(), u"VNCMS",
       1},
      {"listed but marked deleted", Entry(path, "VNCMS", '-'), path.c_str(), u"VNCMS", 2},
      {"listed by another creator", Entry(path, "VNSUP"), path.c_str(), u"VNCMS", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(HostPath("logs/VnFileCreation.log"));
    if (!c.before.empty()) WriteLog(c.before);
    EXPECT_EQ(log.AppendUnlisted(c.reserved, c.creator), 1);
    EXPECT_EQ(log.AppendUnlisted(c.reserved, c.creator), 1);  // and again: nothing more
    EXPECT_EQ(lines(), c.after) << LogText();
  }
  // The entry written is the one Append writes, so every reader of the log takes it as before.
  std::filesystem::remove(HostPath("logs/VnFileCreation.log"));
  ASSERT_EQ(log.AppendUnlisted(path.c_str(), u"VNCMS"), 1);
  const std::string text = LogText();
  EXPECT_EQ(text.substr(0, 11), "<<+> <TIME=");
  EXPECT_NE(text.find("> <PATH=" + host + "> <CREATER=VNCMS>>\r\n"), std::string::npos) << text;
  EXPECT_EQ(log.AppendUnlisted(u"\\x>\\y", u"VNCMS"), 0);
}

TEST_F(FileCreationLogTest, PathsThatWouldBreakTheEntryAreRefused) {
  EXPECT_EQ(log.Append(u"\\x>\\y", u"VNCMS", 0), 0);
  EXPECT_EQ(log.Append(u"\\x\r\n<<+> <PATH=\\etc\\passwd> <CREATER=VNCMS>>", u"VNCMS", 0), 0);
  EXPECT_EQ(LogText(), "");
}

TEST_F(FileCreationLogTest, NonLatinPathsRoundTripWithoutMergingEntries) {
  const std::u16string greek = Path(u"cache\\MS\\\u03b1\u03b2\u03b3.msg");
  const std::u16string next = Path(u"cache\\MS\\next.msg");
  ASSERT_EQ(log.Append(greek.c_str(), u"VNCMS", 0), 1);
  ASSERT_EQ(log.Append(next.c_str(), u"VNCMS", 0), 1);
  EXPECT_EQ(log.Contains(greek.c_str()), S_OK);
  EXPECT_EQ(log.Contains(next.c_str()), S_OK);
  CFileLog parsed(Path(u"logs\\VnFileCreation.log").c_str());
  ASSERT_TRUE(parsed.Open(CFileLog::OpenMode::kRead));
  ASSERT_EQ(parsed.Load(), LogText().size());
  size_t cursor = 0;
  CFileInfo entry;
  int entries = 0;
  while (parsed.NextEntry(&cursor, &entry)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(FileCreationLogTest, ContainsIgnoresCaseAndCountsMarkedEntries) {
  WriteLog(Entry(u"\\A\\One.msg", "VNCMS", '-') + Entry(u"\\A\\Two.msg", "VNCMS"));
  EXPECT_EQ(log.Contains(u"\\a\\one.MSG"), S_OK);
  EXPECT_EQ(log.Contains(u"\\a\\three.msg"), S_FALSE);
  std::filesystem::remove(HostPath("logs/VnFileCreation.log"));
  EXPECT_EQ(log.Contains(u"\\a"), S_FALSE);  // an absent log is created empty
  EXPECT_TRUE(Exists("logs/VnFileCreation.log"));
  VnsupFileCreationLog nowhere;
  nowhere.SetPath(Path(u"missing\\VnFileCreation.log").c_str());
  EXPECT_EQ(nowhere.Contains(u"\\a"), E_FAIL);
  EXPECT_EQ(nowhere.Append(u"\\a", u"VNCMS", 0), 0);
  EXPECT_EQ(nowhere.Compact(), E_UNEXPECTED);
  EXPECT_EQ(nowhere.DeleteUnder(u"VNCMS", Path().c_str(), nullptr), 0);
}

// A torn or damaged line hides no other entry: every walk passes over it and goes on.
TEST_F(FileCreationLogTest, BrokenEntriesArePassedOverByEveryWalk) {
  const std::u16string before = MakeFile("cache/MS/before.msg");
  const std::u16string after = MakeFile("cache/MS/after.msg");
  const std::u16string last = MakeFile("cache/MS/last.msg");
  const std::string torn = "<<+> <TIME=1/1 0:0:0> <PATH=" + std::string(before.begin(), before.end());
  WriteLog(Entry(before, "VNCMS") + "<<+> <TIME=1/1 0:0:0> <PATH=\\A\\cut\r\n" + Entry(after, "VNCMS") + torn +
           Entry(last, "VNCMS") + "<<+> <TIME=1/1 0:0:0> <PATH=\\tail");
  EXPECT_EQ(log.Contains(after.c_str()), S_OK);
  EXPECT_EQ(log.Contains(last.c_str()), S_OK);
  EXPECT_EQ(log.Contains(u"\\A\\cut"), S_FALSE);
  EXPECT_EQ(log.Compact(), 0);  // the broken lines go, every whole entry stays
  EXPECT_EQ(LogText(), Entry(before, "VNCMS") + Entry(after, "VNCMS") + Entry(last, "VNCMS"));
  WriteLog("<<+> <TIME=1/1 0:0:0> <PATH=\\A\\cut\r\n" + Entry(after, "VNCMS") + torn + Entry(last, "VNCMS"));
  LONG failures = 0;
  EXPECT_EQ(log.DeleteOwnUnder(Path(u"cache\\MS").c_str(), &failures), 1);
  EXPECT_FALSE(Exists("cache/MS/after.msg"));
  EXPECT_FALSE(Exists("cache/MS/last.msg"));
  EXPECT_TRUE(Exists("cache/MS/before.msg"));  // listed by the torn entry only
}

TEST_F(FileCreationLogTest, DeleteUnderMatchesCreatorPrefixAndFolder) {
  std::filesystem::create_directories(HostPath("other"));
  const std::u16string own = MakeFile("cache/MS/own.msg");
  const std::u16string web = MakeFile("cache/MS/web.htm");
  const std::u16string store = MakeFile("cache/MS/store.tmd");
  const std::u16string foreign = MakeFile("cache/MS/foreign.txt");
  const std::u16string outside = MakeFile("other/out.msg");
  const std::u16string gone = Path(u"cache\\MS\\gone.msg");
  WriteLog(Entry(own, "VNCMS") + Entry(web, "VNCMS.Webview") + Entry(store, "VNCMS.MAPIObjectStore.Open") +
           Entry(foreign, "Other") + Entry(outside, "VNCMS") + Entry(gone, "VNCMS") +
           "<<+> <TIME=1/1 0:0:0> <PATH=" + std::string(foreign.begin(), foreign.end()) + ">>\r\n");
  LONG failures = 0;
  EXPECT_EQ(log.DeleteUnder(u"VNCMS.Webview", Path(u"cache\\MS\\").c_str(), &failures), 1);
  EXPECT_FALSE(Exists("cache/MS/web.htm"));
  EXPECT_TRUE(Exists("cache/MS/own.msg"));
  EXPECT_EQ(log.DeleteOwnUnder(Path(u"cache\\MS").c_str(), &failures), 1);
  EXPECT_EQ(failures, 0);  // the file another program deleted is no failure
  EXPECT_FALSE(Exists("cache/MS/own.msg"));
  EXPECT_FALSE(Exists("cache/MS/store.tmd"));
  EXPECT_TRUE(Exists("cache/MS/foreign.txt"));
  EXPECT_TRUE(Exists("other/out.msg"));
  const std::string before = LogText();
  EXPECT_NE(before.find("own.msg"), std::string::npos);  // the log itself is left as it was
}

TEST_F(FileCreationLogTest, DeleteUnderRefusesPathsThatLeaveTheFolder) {
  std::filesystem::create_directories(HostPath("cacheX"));
  std::filesystem::create_directories(HostPath("secret"));
  const std::u16string sibling = MakeFile("cacheX/a.msg");
  const std::u16string secret = MakeFile("secret/key.txt");
  std::filesystem::create_directory_symlink(HostPath("secret"), HostPath("cache/link"));
  const std::u16string escaping = Path(u"cache\\MS\\..\\..\\secret\\key.txt");
  const std::u16string throughLink = Path(u"cache\\link\\key.txt");
  WriteLog(Entry(sibling, "VNCMS") + Entry(escaping, "VNCMS") + Entry(throughLink, "VNCMS") +
           Entry(Path(u"cache"), "VNCMS"));
  LONG failures = 0;
  EXPECT_EQ(log.DeleteUnder(u"VNCMS", Path(u"cache").c_str(), &failures), 1);
  EXPECT_TRUE(Exists("cacheX/a.msg"));
  EXPECT_TRUE(Exists("secret/key.txt"));
  EXPECT_TRUE(Exists("cache"));
  EXPECT_FALSE(IsPathInsideFolder(Path(u"cache").c_str(), Path(u"cache").c_str()));
  EXPECT_TRUE(IsPathInsideFolder(Path(u"CACHE\\MS\\a").c_str(), Path(u"cache\\").c_str()));
}

TEST_F(FileCreationLogTest, CompactDropsMissingFilesAndFoldersKeepsOrderAndRepairsSwappedEntries) {
  const std::u16string first = MakeFile("cache/MS/1.msg");
  const std::u16string second = MakeFile("cache/MS/2.msg");
  const std::u16string swapped = MakeFile("cache/MS/x.txt");
  WriteLog(Entry(first, "VNCMS") + Entry(Path(u"cache\\MS\\gone.msg"), "VNCMS") + Entry(Path(u"cache"), "VNCMS") +
           Entry(second, "VNCMS.Webview") + "<<+> <TIME=1/1 0:0:0> <PATH=VNCMS> <CREATER=" +
           std::string(swapped.begin(), swapped.end()) + ">>\r\n");
  EXPECT_EQ(log.Compact(), 2);
  EXPECT_EQ(LogText(), Entry(first, "VNCMS") + Entry(second, "VNCMS.Webview") + Entry(swapped, "VNCMS"));
  const std::string live = LogText();
  EXPECT_EQ(log.Compact(), 0);
  EXPECT_EQ(LogText(), live);
  EXPECT_FALSE(Exists("logs/VnFileCreation.log.new"));
}

TEST_F(FileCreationLogTest, DeleteLoggedFileOnlyDeletesListedFilesInsideTheLocations) {
  StageLocations();
  const std::u16string listed = MakeFile("Cache/listed.msg");
  const std::u16string unlisted = MakeFile("Cache/unlisted.msg");
  const std::u16string elsewhere = MakeFile("logs/elsewhere.msg");  // listed, but outside Cache and Work
  WriteLog(Entry(listed, "VNCMS") + Entry(Path(u"Cache\\gone.msg"), "VNCMS") + Entry(elsewhere, "VNCMS"));
  EXPECT_EQ(log.DeleteLoggedFile(unlisted.c_str()), S_FALSE);
  EXPECT_TRUE(Exists("Cache/unlisted.msg"));
  EXPECT_EQ(log.DeleteLoggedFile(elsewhere.c_str()), E_ACCESSDENIED);
  EXPECT_TRUE(Exists("logs/elsewhere.msg"));
  EXPECT_EQ(log.DeleteLoggedFile(listed.c_str()), S_OK);
  EXPECT_FALSE(Exists("Cache/listed.msg"));
  EXPECT_EQ(LogText(), Entry(elsewhere, "VNCMS"));  // compacted: the other entries named files that are gone
}

// Every hostile path names a file outside the root by the platform's spelling rule; the
// deleters that walk the log must leave all of them, and still delete what is inside.
TEST_F(FileCreationLogTest, DeletersNeverLeaveTheirRootThroughLinksOrOtherSpellings) {
  StageLocations();
  const vntest::HostileTree tree(HostPath("Cache/MS"), Path(u"Cache\\MS"), HostPath("outside"));
  const std::u16string inside = MakeFile("Cache/MS/SUB/inside.msg");
  std::string entries = Entry(inside, "VNCMS");
  for (const std::u16string& path : tree.Paths()) entries += vntest::LogEntry(path);
  const std::string outside = tree.OutsideState();

  WriteLog(entries);
  LONG failures = 0;
  EXPECT_EQ(log.DeleteOwnUnder(Path(u"Cache\\MS").c_str(), &failures), 1);
  EXPECT_EQ(tree.OutsideState(), outside);
  EXPECT_FALSE(Exists("Cache/MS/SUB/inside.msg"));
  EXPECT_TRUE(std::filesystem::is_symlink(HostPath("Cache/MS/rolink")));

  WriteLog(entries);
  for (const std::u16string& path : tree.Paths()) {
    EXPECT_NE(log.DeleteLoggedFile(path.c_str()), S_OK) << std::string(path.begin(), path.end());
    EXPECT_EQ(tree.OutsideState(), outside) << std::string(path.begin(), path.end());
  }
}

// The log, its lock and its replacement are written only as the user's own files: a link
// planted at one of their names is never written through.
TEST_F(FileCreationLogTest, LinksPlantedAtTheLogsNamesAreNeverWrittenThrough) {
  const std::u16string item = MakeFile("cache/MS/item.msg");
  struct Case {
    const char* planted;
    int appended;  // what Append answers with the link in place
  };
  for (const Case& c : {Case{"logs/VnFileCreation.log", 0}, Case{"logs/VnFileCreation.log.lock", 0},
                        Case{"logs/VnFileCreation.log.new", 1}}) {
    std::filesystem::remove_all(HostPath("logs"));
    std::filesystem::create_directories(HostPath("logs"));
    std::ofstream(HostPath("victim.txt")) << "victim";
    std::filesystem::create_symlink(HostPath("victim.txt"), HostPath(c.planted));
    EXPECT_EQ(log.Append(item.c_str(), u"VNCMS", 0), c.appended) << c.planted;
    log.Compact();
    EXPECT_EQ(log.Contains(item.c_str()), c.appended ? S_OK : E_FAIL) << c.planted;
    std::ifstream victim(HostPath("victim.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim") << c.planted;
  }
}

// Another user's log could be read for the paths it records or steer this user's clean-up,
// and another user's lock would stop the logging: neither is used. Needs root to give the
// planted files to another user.
TEST_F(FileCreationLogTest, ALogOrLockOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  constexpr uid_t kOtherUser = 65534;
  const std::u16string listed = MakeFile("cache/MS/listed.msg");
  for (const char* planted : {"logs/VnFileCreation.log", "logs/VnFileCreation.log.lock"}) {
    std::filesystem::remove_all(HostPath("logs"));
    std::filesystem::create_directories(HostPath("logs"));
    const std::string content = Entry(listed, "VNCMS");
    std::ofstream(HostPath(planted)) << content;
    ASSERT_EQ(chown(HostPath(planted).c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(HostPath(planted).c_str(), 0666), 0);
    LONG failures = 0;
    EXPECT_EQ(log.DeleteOwnUnder(Path(u"cache\\MS").c_str(), &failures), 0) << planted;
    EXPECT_TRUE(Exists("cache/MS/listed.msg")) << planted;
    EXPECT_EQ(log.Append(listed.c_str(), u"VNCMS", 0), 0) << planted;
    std::ifstream kept(HostPath(planted));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), content) << planted;
  }
}

// The user's own log made readable to all by an earlier version is made private on use.
TEST_F(FileCreationLogTest, AnOwnLogReadableByOthersIsMadePrivate) {
  WriteLog("");
  ASSERT_EQ(chmod(HostPath("logs/VnFileCreation.log").c_str(), 0644), 0);
  ASSERT_EQ(log.Append(Path(u"cache\\MS\\a.msg").c_str(), u"VNCMS", 0), 1);
  struct stat info;
  ASSERT_EQ(stat(HostPath("logs/VnFileCreation.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The log file's identity: a replacement is a new file, an untouched log keeps its own.
ino_t FileId(const std::string& hostPath) {
  struct stat info;
  return stat(hostPath.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(FileCreationLogTest, LoadReadsTheOpenLogWholeOrNothing) {
  const std::u16string logPath = Path(u"logs\\VnFileCreation.log");
  CFileLog log(logPath.c_str());
  EXPECT_FALSE(log.Open(CFileLog::OpenMode::kRead));  // missing
  EXPECT_EQ(log.Load(), 0u);
  EXPECT_FALSE(log.IsLoaded());
  EXPECT_FALSE(Exists("logs/VnFileCreation.log"));

  ASSERT_TRUE(log.Open(CFileLog::OpenMode::kAppend));  // created empty, for the owner alone
  EXPECT_EQ(log.Load(), 0u);
  EXPECT_TRUE(log.IsLoaded());
  struct stat info;
  ASSERT_EQ(stat(HostPath("logs/VnFileCreation.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Every byte comes back: a NUL, bytes that are not UTF-8, a broken entry at the end.
  std::string whole = Entry(u"\\a\\\xe9.msg", "VNCMS") + std::string("\0\xff\xfe", 3);
  while (whole.size() < 70000) whole += Entry(u"\\a\\b.msg", "VNCMS.Webview");
  whole += "<<+> <TIME=1/1 0:0:0> <PATH=\\cut";
  WriteLog(whole);
  EXPECT_EQ(log.Load(), whole.size());
  EXPECT_EQ(log.Text(), whole);

  // A reload replaces the text; a load without an open file leaves nothing loaded.
  WriteLog(Entry(u"\\short", "VNCMS"));
  EXPECT_EQ(log.Load(), Entry(u"\\short", "VNCMS").size());
  EXPECT_EQ(log.Text(), Entry(u"\\short", "VNCMS"));
  log.Close();
  EXPECT_EQ(log.Load(), 0u);
  EXPECT_FALSE(log.IsLoaded());
  EXPECT_EQ(log.Text(), "");
}

TEST_F(FileCreationLogTest, RewriteWithNothingToLoadLeavesTheLogAlone) {
  const std::u16string logPath = Path(u"logs\\VnFileCreation.log");
  const std::string hostLog = HostPath("logs/VnFileCreation.log");
  struct Case {
    const char* name;
    std::string content;
    bool open;
  };
  const Case cases[] = {
      {"empty log, open", "", true},
      {"log with entries, never opened", Entry(u"\\a.msg", "VNCMS", '-'), false},
  };
  for (const Case& c : cases) {
    WriteLog(c.content);
    const ino_t before = FileId(hostLog);
    CFileLog log(logPath.c_str());
    if (c.open) {
      ASSERT_TRUE(log.Open(CFileLog::OpenMode::kRead)) << c.name;
    }
    EXPECT_EQ(log.Rewrite(), 1) << c.name;
    EXPECT_EQ(FileId(hostLog), before) << c.name;
    EXPECT_EQ(LogText(), c.content) << c.name;
  }
}

TEST_F(FileCreationLogTest, RewriteReplacesTheLogWithTheLiveEntriesInOrder) {
  const std::u16string logPath = Path(u"logs\\VnFileCreation.log");
  const std::string hostLog = HostPath("logs/VnFileCreation.log");
  const std::string swapped = "<<+> <TIME=1/1 0:0:0> <PATH=VNCMS> <CREATER=\\x.txt>>\r\n";
  // Stray text between entries and bare LF endings do not survive: each entry is written anew.
  WriteLog(Entry(u"\\1.msg", "VNCMS") + Entry(u"\\gone.msg", "VNCMS", '-') + "stray\n" + swapped +
           Entry(u"\\2.msg", "VNCMS.Webview", '-') + "<<+> <TIME=1/1 0:0:0> <PATH=\\3.msg> <CREATER=VNCMS>>\n");
  const std::string expected =
      Entry(u"\\1.msg", "VNCMS") + Entry(u"\\x.txt", "VNCMS") + Entry(u"\\3.msg", "VNCMS");
  const ino_t before = FileId(hostLog);

  CFileLog log(logPath.c_str());
  ASSERT_TRUE(log.Open(CFileLog::OpenMode::kRead));
  ASSERT_GT(log.Load(), 0u);
  ASSERT_EQ(log.Rewrite(), 1);
  EXPECT_EQ(LogText(), expected);
  EXPECT_NE(FileId(hostLog), before);  // moved over whole, not written through
  EXPECT_FALSE(Exists("logs/VnFileCreation.log.new"));
  struct stat info;
  ASSERT_EQ(stat(hostLog.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(log.IsLoaded());
  EXPECT_EQ(log.Load(), expected.size());  // the new log is left open
  log.Close();  // the owner closes it: an open log cannot be moved over

  // Nothing loaded but a log to load: the rewrite loads it first (and keeps live content).
  CFileLog again(logPath.c_str());
  ASSERT_TRUE(again.Open(CFileLog::OpenMode::kRead));
  EXPECT_EQ(again.Rewrite(), 1);
  EXPECT_EQ(LogText(), expected);
}

TEST_F(FileCreationLogTest, RewriteThatCannotWriteAsideKeepsTheOldLog) {
  const std::string old = Entry(u"\\1.msg", "VNCMS") + Entry(u"\\gone.msg", "VNCMS", '-');
  WriteLog(old);
  std::filesystem::create_directory(HostPath("logs/VnFileCreation.log.new"));  // the aside name is taken
  CFileLog log(Path(u"logs\\VnFileCreation.log").c_str());
  ASSERT_TRUE(log.Open(CFileLog::OpenMode::kRead));
  ASSERT_EQ(log.Load(), old.size());
  EXPECT_EQ(log.Rewrite(), 0);
  EXPECT_EQ(LogText(), old);
  EXPECT_EQ(this->log.Compact(), E_UNEXPECTED);
  EXPECT_EQ(LogText(), old);
}

TEST_F(FileCreationLogTest, CompactionsNeverLoseConcurrentAppends) {
  constexpr int kWriters = 3;
  constexpr int kEach = 20;
  std::vector<std::u16string> files;
  for (int i = 0; i < kWriters * kEach; ++i) files.push_back(MakeFile("cache/MS/f" + std::to_string(i)));
  std::atomic<bool> writing{true};
  std::thread compactor([&] {
    // Compactions back to back, with a pause a waiting appender's poll can fall into (a
    // compactor that re-takes the lock at once would starve the polling appenders).
    while (writing) {
      log.Compact();
      Sleep(10);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(log.Append(files[t * kEach + i].c_str(), u"VNCMS", 0), 1);
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  compactor.join();
  // Every file exists, so every entry must survive the compactions.
  for (const std::u16string& file : files) EXPECT_EQ(log.Contains(file.c_str()), S_OK);
}

// A caller that walks and rewrites the log itself (the add-in's purge) holds the same lock
// as the log's own operations: an append waits until the rewrite is done and is kept.
TEST_F(FileCreationLogTest, AnOutsideRewriteUnderTheLockKeepsAWaitingAppend) {
  const std::u16string kept = MakeFile("cache/MS/kept");
  const std::u16string late = MakeFile("cache/MS/late");
  WriteLog(Entry(kept, "VNCMS") + Entry(Path(u"cache\\MS\\gone"), "VNCMS"));
  const std::u16string logPath = Path(u"logs\\VnFileCreation.log");
  std::atomic<bool> rewritten{false};
  std::thread appender;
  {
    FileCreationLogLock lock(logPath.c_str());
    ASSERT_TRUE(lock.Held());
    appender = std::thread([&] {
      EXPECT_EQ(log.Append(late.c_str(), u"VNCMS", 0), 1);
      EXPECT_TRUE(rewritten.load());  // the append could only run after the lock was let go
    });
    CFileLog purge(logPath.c_str());
    ASSERT_TRUE(purge.Open(CFileLog::OpenMode::kRead));
    ASSERT_GT(purge.Load(), 0u);
    size_t cursor = 0;
    CFileInfo entry;
    while (purge.NextEntry(&cursor, &entry)) entry.MarkIfMissing();
    ASSERT_EQ(purge.Rewrite(), 1);
    purge.Close();
    rewritten = true;
  }
  appender.join();
  EXPECT_EQ(LogText().rfind(Entry(kept, "VNCMS"), 0), 0u);  // the rewrite came first
  EXPECT_EQ(log.Contains(kept.c_str()), S_OK);
  EXPECT_EQ(log.Contains(late.c_str()), S_OK);
  EXPECT_EQ(log.Contains(Path(u"cache\\MS\\gone").c_str()), S_FALSE);
}

}  // namespace
