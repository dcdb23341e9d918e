// Drives and shares mapped to host folders: the path rule through them, their limits, and
// another process on the same data folder reaching the same files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/registry_peer_run.h"

namespace {

using vntest::ScratchFolder;

// Every test here maps the one scratch folder served_, which SetUp fills with Sub/File.txt holding
// "served". Getting that word back through a Windows name therefore proves that the name reached
// the host folder.
class MappedFolders : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running. The folder must be made before the
  // file, because ofstream does not create directories. The unnamed stream closes at the end of
  // its statement, so the text is on disk before a test reads it.
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    std::filesystem::create_directories(served_.hostPath("Sub"));
    std::ofstream(served_.hostPath("Sub/File.txt")) << "served";
  }
  // The switch back happens while served_ still exists, since a fixture's members are destroyed
  // after TearDown. A ScratchFolder local to a test body is already destroyed by then.
  void TearDown() override { vnhost::UseDataFolder(nullptr); }

  // The text of a file opened by its Windows name, or "<error N>".
  static std::string Read(const std::u16string& name) {
    // OPEN_EXISTING keeps a read from creating the file, so a name that leads nowhere must come
    // back as an error.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Folding the error into the returned text lets one comparison cover success and failure
    // alike, and a failed test then prints the code.
    if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    char chunk[64];
    // At the end of the file ReadFile succeeds with a count of 0, which ends the loop. A failed
    // read ends it too and leaves the text gathered so far.
    DWORD got = 0;
    std::string text;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return text;
  }

  ScratchFolder served_;
};

TEST_F(MappedFolders, PathsThroughADriveOrShareFollowTheOneRuleAndStayInside) {
  // Mapped as a lower-case letter, read below as both H: and h:, and unmapped as 'H', so the
  // letter's case must not matter at any of the three steps.
  ASSERT_EQ(vnhost::MapDriveFolder(u'h', served_.host().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(vnhost::MapShareFolder(u"HVN@S", u"Vantorial", served_.host().c_str()), ERROR_SUCCESS);
  // The two kinds of root fail differently: a letter that is not mapped, or a missing folder below
  // a mapped one, gives ERROR_PATH_NOT_FOUND, while an unknown server or share gives error 53.
  const std::string missing = "<error " + std::to_string(ERROR_PATH_NOT_FOUND) + ">";
  const std::string badNetPath = "<error 53>";  // ERROR_BAD_NETPATH
  const struct {
    const char16_t* name;
    std::string text;
  } cases[] = {
      {u"H:\\Sub\\File.txt", "served"},
      {u"h:/sub/file.TXT", "served"},                      // either separator, any case
      {u"H:\\..\\..\\Sub\\File.txt", "served"},            // ".." stops at the drive's root
      {u"H:Sub\\File.txt", "served"},                      // no per-drive current folder
      {u"\\\\hvn@s\\VANTORIAL\\Sub\\File.txt", "served"},  // share names ignore case
      {u"\\\\HVN@S\\Vantorial\\..\\..\\Sub\\File.txt", "served"},
      {u"H:\\Missing\\File.txt", missing},
      {u"I:\\Sub\\File.txt", missing},                       // not mapped
      {u"C:\\Sub\\File.txt", missing},
      {u"\\\\HVN@S\\Other\\Sub\\File.txt", badNetPath},      // another share of the server
      {u"\\\\elsewhere\\Vantorial\\Sub\\File.txt", badNetPath},
  };
  for (const auto& c : cases) {
    // The trace adds the path to any failure in this round, since the comparison itself shows only
    // the two texts.
    SCOPED_TRACE(vnp::Utf16ToUtf8(c.name));
    EXPECT_EQ(Read(c.name), c.text);
  }

  // A file created through the drive is the host folder's.
  HANDLE created = CreateFileW(u"H:\\Sub\\New.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW fails on a file that already exists, so a valid handle shows that this call made
  // the file.
  ASSERT_NE(created, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(created);
  EXPECT_TRUE(std::filesystem::exists(served_.hostPath("Sub/New.txt")));
  WIN32_FIND_DATAW found{};
  // New.txt now sits in the same folder, but F* matches only File.txt, so the first result does
  // not depend on directory order.
  HANDLE search = FindFirstFileW(u"\\\\HVN@S\\Vantorial\\Sub\\F*", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(std::u16string(found.cFileName), u"File.txt");
  FindClose(search);

  // Unmapped, the drive is gone again.
  ASSERT_EQ(vnhost::MapDriveFolder(u'H', nullptr), ERROR_SUCCESS);
  // The share points at the same host folder and must still work: removing one mapping leaves the
  // other alone.
  EXPECT_EQ(Read(u"H:\\Sub\\File.txt"), missing);
  EXPECT_EQ(Read(u"\\\\HVN@S\\Vantorial\\Sub\\File.txt"), "served");
}

TEST_F(MappedFolders, OnlyDrivesDToZAndPlainShareNamesOfExistingFoldersMap) {
  const char* folder = served_.host().c_str();
  // 'A' and 'C' lie below the range, and '[' is the character right after 'Z', so it catches an
  // upper bound that is one too high. The digit and the backslash are no letters at all.
  for (WCHAR letter : {u'A', u'C', u'1', u'[', u'\\'}) EXPECT_EQ(vnhost::MapDriveFolder(letter, folder), ERROR_INVALID_PARAMETER);
  // Both ends of the range, one in each case. The 'z' mapping is read back as Z: at the end of the
  // test.
  for (WCHAR letter : {u'D', u'z'}) EXPECT_EQ(vnhost::MapDriveFolder(letter, folder), ERROR_SUCCESS);
  // The target must exist and must be a folder: an absent name and a plain file are refused with
  // the same error.
  EXPECT_EQ(vnhost::MapDriveFolder(u'E', served_.hostPath("absent").c_str()), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(vnhost::MapDriveFolder(u'E', served_.hostPath("Sub/File.txt").c_str()), ERROR_PATH_NOT_FOUND);
  // Each pair has one bad half: empty, holding either separator, "..", or holding a colon.
  const std::pair<std::u16string, std::u16string> badShares[] = {
      {u"", u"share"}, {u"host", u""}, {u"a\\b", u"share"}, {u"host", u"x/y"}, {u"..", u"share"}, {u"host", u"c:"},
  };
  for (const auto& [server, share] : badShares) {
    EXPECT_EQ(vnhost::MapShareFolder(server, share, folder), ERROR_INVALID_PARAMETER) << vnp::Utf16ToUtf8(server + u"|" + share);
  }
  // Both attempts on E: were refused, so no mapping may be left behind from them.
  EXPECT_EQ(Read(u"E:\\Sub\\File.txt"), "<error " + std::to_string(ERROR_PATH_NOT_FOUND) + ">");
  EXPECT_EQ(Read(u"Z:\\Sub\\File.txt"), "served");
}

TEST_F(MappedFolders, AnotherProcessOnTheDataFolderReachesTheSameFiles) {
  ScratchFolder data;
  ASSERT_EQ(vnhost::UseDataFolder(data.host().c_str()), ERROR_SUCCESS);
  // Only W: is mapped. The peer is given nothing but the data folder and a path, so it has to
  // learn of the mapping through that folder.
  ASSERT_EQ(vnhost::MapDriveFolder(u'W', served_.host().c_str()), ERROR_SUCCESS);
  std::string printed;
  EXPECT_EQ(vntest::RunPeer({data.host(), "file", "W:\\Sub\\File.txt"}, &printed), 0);
  EXPECT_EQ(printed, "served");
  // Cleared so that the first run's "served" cannot be taken for output of the second, which asks
  // for the unmapped V:.
  printed.clear();
  EXPECT_NE(vntest::RunPeer({data.host(), "file", "V:\\Sub\\File.txt"}, &printed), 0);
  EXPECT_EQ(printed, "");
}

// A mapping lasts until it is removed or the machine restarts, and is never written to the
// durable registry, so that a session that maps and unmaps its drive leaves nothing to sync.
TEST_F(MappedFolders, AMappingEndsWithItsRemovalOrARestartAndIsNeverWrittenToDisk) {
  ScratchFolder data;
  ASSERT_EQ(vnhost::UseDataFolder(data.host().c_str()), ERROR_SUCCESS);
  const std::filesystem::path log = data.hostPath("registry.db-wal");
  // SQLite adds committed changes to its write-ahead log, so the log's size serves as the sign of
  // a durable write. A log that does not exist yet counts as 0.
  const auto logSize = [&] { return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0; };
  // The first mapping of a data folder may make the durable keys it hangs from.
  ASSERT_EQ(vnhost::MapDriveFolder(u'W', served_.host().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(vnhost::MapDriveFolder(u'W', nullptr), ERROR_SUCCESS);
  // The baseline is taken after one full round of mapping and unmapping, so that one-time writes
  // are not blamed on the later rounds.
  const auto written = logSize();
  std::string printed;
  // Reads go through a new process, so the answer comes from what the data folder holds and not
  // from this process's memory. Both the exit code and the text must be right.
  const auto peerReads = [&](const char* path) {
    printed.clear();
    return vntest::RunPeer({data.host(), "file", path}, &printed) == 0 && printed == "served";
  };

  ASSERT_EQ(vnhost::MapDriveFolder(u'W', served_.host().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(vnhost::MapShareFolder(u"HVN@S", u"Vantorial", served_.host().c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(peerReads("W:\\Sub\\File.txt"));
  EXPECT_TRUE(peerReads("\\\\HVN@S\\Vantorial\\Sub\\File.txt"));
  ASSERT_EQ(vnhost::MapDriveFolder(u'W', nullptr), ERROR_SUCCESS);
  ASSERT_EQ(vnhost::MapShareFolder(u"HVN@S", u"Vantorial", nullptr), ERROR_SUCCESS);
  EXPECT_FALSE(peerReads("W:\\Sub\\File.txt"));
  EXPECT_FALSE(peerReads("\\\\HVN@S\\Vantorial\\Sub\\File.txt"));
  EXPECT_EQ(logSize(), written) << "mapping and unmapping wrote the durable registry";

  // A mapping left behind (its session ended without removing it) is gone after a restart.
  ASSERT_EQ(vnhost::MapDriveFolder(u'W', served_.host().c_str()), ERROR_SUCCESS);
  // This process leaves the data folder before the database is edited by hand, and only the peer
  // looks at the folder afterwards.
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(data.hostPath("registry-volatile.db").c_str(), &db), SQLITE_OK);
  // Changing the stored id imitates a restart while the mapping itself stays in the database. Had
  // sqlite3_open made a new empty file, there would be no boot table and this statement would
  // fail.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE boot SET id = 'an earlier start'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FALSE(peerReads("W:\\Sub\\File.txt"));
}

// A content server that fills in "Served\<name>" on access, as a redirector would.
class FillingServer final : public vnhost::MappedContentServer {
 public:
  explicit FillingServer(std::string hostFolder) : hostFolder_(std::move(hostFolder)) {}
  // The stream is closed before Prepare returns, so the look-up that follows can find the file.
  // The view is copied into a string of its own because seen_ outlives the call, and the
  // comparison is exact, case included.
  void Prepare(std::u16string_view path) override {
    std::lock_guard<std::mutex> guard(lock_);
    seen_.emplace_back(path);
    if (path == u"\\Served\\Made.txt") std::ofstream(hostFolder_ + "/Served/Made.txt") << "made on access";
  }
  // Returns a copy made under the lock, so a caller can compare it while Prepare may still be
  // adding paths.
  std::vector<std::u16string> Seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  std::string hostFolder_;
  std::mutex lock_;
  std::vector<std::u16string> seen_;
};

TEST_F(MappedFolders, ContentServerIsToldOfEachPathOnItsRootBeforeTheLookUp) {
  // The folder exists but Made.txt does not, which is why the read through R: gives file not found
  // and not path not found.
  std::filesystem::create_directories(served_.hostPath("Served"));
  ASSERT_EQ(vnhost::MapDriveFolder(u'Q', served_.host().c_str()), ERROR_SUCCESS);
  ASSERT_EQ(vnhost::MapDriveFolder(u'R', served_.host().c_str()), ERROR_SUCCESS);
  auto server = std::make_shared<FillingServer>(served_.host());
  ASSERT_EQ(vnhost::ServeMappedContent(u"q:", server), ERROR_SUCCESS);

  // R: must be read first. Q: and R: share one host folder, so once a read through Q: has made the
  // file, R: would find it too.
  EXPECT_EQ(Read(u"R:\\Served\\Made.txt"), "<error " + std::to_string(ERROR_FILE_NOT_FOUND) + ">")
      << "another root's paths are not served";
  EXPECT_TRUE(server->Seen().empty());
  EXPECT_EQ(Read(u"Q:\\Served\\Made.txt"), "made on access");
  EXPECT_EQ(Read(u"Q:\\Sub\\..\\Sub\\File.txt"), "served");
  // The server is given the path without its drive and with ".." resolved: Q:\Sub\..\Sub\File.txt
  // arrives as \Sub\File.txt.
  EXPECT_EQ(server->Seen(), (std::vector<std::u16string>{u"\\Served\\Made.txt", u"\\Sub\\File.txt"}))
      << "the path the rule looks up, folded";

  ASSERT_EQ(vnhost::ServeMappedContent(u"Q:", nullptr), ERROR_SUCCESS);
  // The text does not matter here; the read only gives a removed server the chance to be told. The
  // count must stay at the two paths seen before.
  Read(u"Q:\\Sub\\File.txt");
  EXPECT_EQ(2u, server->Seen().size()) << "a removed server is told nothing";

  // A root has to be a drive that can be mapped, with its colon and nothing after it. C: is
  // outside the range, and the others have a path, nothing, or no colon.
  for (const char16_t* root : {u"C:", u"Q:\\x", u"", u"Q"}) {
    EXPECT_EQ(vnhost::ServeMappedContent(root, server), ERROR_INVALID_PARAMETER) << vnp::Utf16ToUtf8(root);
  }
  vnhost::MapDriveFolder(u'Q', nullptr);
  vnhost::MapDriveFolder(u'R', nullptr);
}

}  // namespace
