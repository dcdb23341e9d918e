/*
 * Checks a stream that holds a file's content in memory. Open loads the file, Create starts empty,
 * and reads, writes and seeks then touch memory alone. Commit only marks the content for writing;
 * the file is rewritten when Close or the last Release follows, so disk errors surface there. The
 * tests go round the stream to read and write the real file, and so can compare disk with memory
 * at each step.
 */
#include "storekit/cache/stream_on_file.h"

#include "platform/win32/kernel/errors.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/global_memory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Gives each test a directory and a stream of its own. The fixture owns one reference to the
// stream; a test that releases it early must set the pointer to null, or TearDown would release it
// twice.
class StreamOnFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // afterwards it holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "vnsof-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    host_ = pattern;
    stream = new CStreamOnFile;
  }
  void TearDown() override {
    // Comes before the directory is removed, because a last release can still write a committed
    // file into it.
    if (stream) stream->Release();
    // With an error code the removal does not throw, so a failed clean-up cannot hide the result
    // of the test.
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  // Turns a host path into the Windows form that the stream takes, so /tmp/x/a.txt becomes
  // \tmp\x\a.txt. Each byte is widened on its own, which is right for ASCII names only.
  std::u16string Path(const std::string& name) const {
    std::string host = host_ + "/" + name;
    std::u16string path(host.begin(), host.end());
    for (WCHAR& c : path) {
      if (c == u'/') c = u'\\';
    }
    return path;
  }
  void WriteHost(const std::string& name, const std::string& bytes) const {
    std::ofstream(host_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string ReadHost(const std::string& name) const {
    std::ifstream in(host_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(host_ + "/" + name); }
  HRESULT WriteText(const std::string& text) {
    ULONG written = 0;
    return stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  }
  // Goes back to the start first and leaves the position behind what it read. It returns at most
  // 256 bytes, and an empty string if the read delivers nothing.
  std::string ReadAll() {
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[256];
    ULONG read = 0;
    stream->Read(buffer, sizeof(buffer), &read);
    return std::string(buffer, read);
  }

  std::string host_;
  CStreamOnFile* stream = nullptr;
};

TEST_F(StreamOnFileTest, OpenReadsTheWholeFileOrReportsWhyNot) {
  WriteHost("a.txt", "hello");
  ASSERT_EQ(stream->Open(Path("a.txt").c_str(), 0), S_OK);
  EXPECT_EQ(ReadAll(), "hello");
  WriteHost("empty.txt", "");
  // The same stream object is opened again without a Close; the new content has to replace the
  // "hello" still in memory.
  ASSERT_EQ(stream->Open(Path("empty.txt").c_str(), 0), S_OK);
  EXPECT_EQ(ReadAll(), "");
  EXPECT_EQ(stream->Open(Path("missing.txt").c_str(), 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(StreamOnFileTest, ReadOnlyStreamsRefuseWritesAndCommits) {
  WriteHost("a.txt", "hello");
  // Flags of 0 mean reading only. The two refusals differ: a write gets an access error, a commit
  // an invalid argument.
  ASSERT_EQ(stream->Open(Path("a.txt").c_str(), 0), S_OK);
  EXPECT_EQ(WriteText("x"), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), E_INVALIDARG);
}

TEST_F(StreamOnFileTest, OnlyACommittedStreamRewritesTheFile) {
  WriteHost("a.txt", "a long old content");
  ASSERT_EQ(stream->Open(Path("a.txt").c_str(), STREAM_ON_FILE_READ | STREAM_ON_FILE_WRITE), S_OK);
  ASSERT_EQ(WriteText("new"), S_OK);
  EXPECT_EQ(stream->Close(), S_OK);
  EXPECT_EQ(ReadHost("a.txt"), "a long old content");  // written but never committed

  ASSERT_EQ(stream->Open(Path("a.txt").c_str(), STREAM_ON_FILE_READ | STREAM_ON_FILE_WRITE), S_OK);
  ULARGE_INTEGER size{};
  // Empties the memory first. Without it the three bytes would only cover the start of the old
  // text and leave "newong old content".
  ASSERT_EQ(stream->SetSize(size), S_OK);
  ASSERT_EQ(WriteText("new"), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  // Dropping the last reference does the work of Close, so the committed content reaches the file
  // without an explicit call.
  stream->Release();
  stream = nullptr;
  EXPECT_EQ(ReadHost("a.txt"), "new");  // exactly the memory content
  EXPECT_FALSE(Exists("a.txt.vnsave"));
}

TEST_F(StreamOnFileTest, ACommitOfWhatTheFileHoldsLeavesItAsItIs) {
  const std::string host = host_ + "/same.txt";
  // The inode shows whether the file was replaced by another one, the modification time whether it
  // was written in place. Either change counts as a rewrite.
  const auto identity = [&] {
    struct stat info {};
    EXPECT_EQ(stat(host.c_str(), &info), 0);
    return std::make_pair(info.st_ino, info.st_mtim.tv_sec);
  };
  struct Case {
    const char* name;
    std::string content;
    bool written;
  };
  // The lengths around the original matter: one case differs in its last byte only, the others by
  // a single byte more or less, so neither a comparison of sizes nor one of a common prefix would
  // be enough.
  const Case cases[] = {{"the same bytes", "kept content", false},
                        {"a byte changed", "kept contenT", true},
                        {"one byte longer", "kept content!", true},
                        {"one byte shorter", "kept conten", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHost("same.txt", "kept content");
    // Set back to an old time, so that a write within the same clock tick still shows.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old, 0), 0);
    const auto before = identity();
    ASSERT_EQ(stream->Create(Path("same.txt").c_str(), 0), S_OK);
    ASSERT_EQ(WriteText(c.content), S_OK);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(stream->Close(), S_OK);
    EXPECT_EQ(ReadHost("same.txt"), c.content);
    EXPECT_EQ(identity() != before, c.written);
    EXPECT_FALSE(Exists("same.txt.vnsave"));
  }
}

TEST_F(StreamOnFileTest, CreateKeepsTheOldFileUntilTheNewContentIsWritten) {
  WriteHost("b.txt", "old");
  ASSERT_EQ(stream->Create(Path("b.txt").c_str(), 0), S_OK);
  EXPECT_EQ(ReadHost("b.txt"), "old");
  EXPECT_EQ(stream->Close(), S_OK);  // nothing committed: the old file stays
  EXPECT_EQ(ReadHost("b.txt"), "old");
  ASSERT_EQ(stream->Create(Path("c.txt").c_str(), 0), S_OK);
  ASSERT_EQ(WriteText("fresh"), S_OK);
  ASSERT_EQ(stream->Commit(STGC_OVERWRITE), S_OK);
  EXPECT_EQ(stream->Close(), S_OK);
  EXPECT_EQ(ReadHost("c.txt"), "fresh");
}

TEST_F(StreamOnFileTest, CloseReportsAFailedWriteAndKeepsTheOldFile) {
  // The directory "gone" does not exist, yet Create, the write and the commit succeed, since none
  // of them touches the disk. Close is the first call that can report the missing path.
  ASSERT_EQ(stream->Create(Path("gone/d.txt").c_str(), 0), S_OK);
  ASSERT_EQ(WriteText("data"), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Close(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(StreamOnFileTest, ALinkPlantedAtTheAsideNameIsNeverWrittenThrough) {
  WriteHost("victim.txt", "victim");
  // New content is first written under the name with ".vnsave" added. A link already there makes
  // Close fail: the file it points to keeps its bytes, and e.txt is not created.
  std::filesystem::create_symlink(host_ + "/victim.txt", host_ + "/e.txt.vnsave");
  ASSERT_EQ(stream->Create(Path("e.txt").c_str(), 0), S_OK);
  ASSERT_EQ(WriteText("data"), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Close(), HRESULT_FROM_WIN32(ERROR_CANT_ACCESS_FILE));
  EXPECT_EQ(ReadHost("victim.txt"), "victim");
  EXPECT_FALSE(Exists("e.txt"));
}

TEST_F(StreamOnFileTest, ArgumentChecks) {
  ASSERT_EQ(stream->Create(Path("e.txt").c_str(), 0), S_OK);
  LARGE_INTEGER back{};
  // The content is still empty, so one byte back from its end lies before the start.
  back.QuadPart = -1;
  EXPECT_EQ(stream->Seek(back, STREAM_SEEK_END, nullptr), E_INVALIDARG);
  EXPECT_EQ(stream->Commit(2), E_INVALIDARG);
  ULARGE_INTEGER huge{};
  // One more than 0xFFFFFFFF, the largest count that a copy accepts.
  huge.QuadPart = 1ull << 32;
  EXPECT_EQ(stream->CopyTo(nullptr, huge, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(StreamOnFileTest, ASecondOpenDiscardsUnwrittenChanges) {
  WriteHost("f.txt", "keep");
  ASSERT_EQ(stream->Open(Path("f.txt").c_str(), STREAM_ON_FILE_READ | STREAM_ON_FILE_WRITE), S_OK);
  ASSERT_EQ(WriteText("XX"), S_OK);
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  // Even a committed change is lost here, because the commit only scheduled a rewrite for Close
  // and this Open discards the content it belonged to.
  ASSERT_EQ(stream->Open(Path("f.txt").c_str(), 0), S_OK);
  EXPECT_EQ(ReadAll(), "keep");
  EXPECT_EQ(ReadHost("f.txt"), "keep");
}

TEST_F(StreamOnFileTest, InterfacesAndContentAsGlobal) {
  WriteHost("g.txt", "content");
  ASSERT_EQ(stream->Open(Path("g.txt").c_str(), 0), S_OK);
  void* self = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_StreamOnFile, &self), S_OK);
  EXPECT_EQ(self, static_cast<IStream*>(stream));
  // Each successful QueryInterface adds a reference, which has to be given back here for TearDown
  // to hold the last one.
  static_cast<IStream*>(self)->Release();
  ASSERT_EQ(stream->QueryInterface(IID_IStream, &self), S_OK);
  EXPECT_EQ(self, static_cast<IStream*>(stream));
  static_cast<IStream*>(self)->Release();
  IStream* inner = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_InnerStream, reinterpret_cast<void**>(&inner)), S_OK);
  // The inner stream is a separate object over the memory, not another view of the outer
  // interface.
  EXPECT_NE(static_cast<void*>(inner), static_cast<void*>(stream));
  inner->Release();
  HGLOBAL block = nullptr;
  ASSERT_EQ(stream->GetContentAsGlobal(&block), S_OK);
  // The block's size equals the length of the content, so no end mark is needed. The pointer is
  // valid only until the unlock, and the block belongs to the caller, who frees it.
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(block)), GlobalSize(block)), "content");
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(StreamOnFileTest, SeeksLandingWithinTheContentAreAllowedFromEveryOrigin) {
  WriteHost("h.txt", "0123456789");
  ASSERT_EQ(stream->Open(Path("h.txt").c_str(), 0), S_OK);
  // The cases run in order on ten bytes, each starting where the last one ended. After 4, a move
  // of -3 lands on 1; a further -2 would reach -1 and is refused, leaving 1. From the end, -1
  // gives 9 and -10 gives 0.
  struct Case {
    DWORD origin;
    LONGLONG move;
    HRESULT result;
    ULONGLONG position;  // after the seek (unchanged when refused)
  } cases[] = {
      {STREAM_SEEK_SET, 4, S_OK, 4},
      {STREAM_SEEK_CUR, -3, S_OK, 1},
      {STREAM_SEEK_CUR, -2, E_INVALIDARG, 1},  // would land before the start
      {STREAM_SEEK_END, -1, S_OK, 9},
      {STREAM_SEEK_END, -10, S_OK, 0},
      {STREAM_SEEK_END, -11, E_INVALIDARG, 0},
      {STREAM_SEEK_END, 5, S_OK, 15},  // past the end, as streams allow
      {STREAM_SEEK_SET, 0xFFFFFFFFll, S_OK, 0xFFFFFFFFull},
      {STREAM_SEEK_SET, 1ll << 32, E_INVALIDARG, 0xFFFFFFFFull},  // beyond 32-bit sizes
      {STREAM_SEEK_CUR, 1, E_INVALIDARG, 0xFFFFFFFFull},
      {STREAM_SEEK_SET, -(1ll << 62), E_INVALIDARG, 0xFFFFFFFFull},
      {STREAM_SEEK_SET, 2, S_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin << " move " << c.move);
    LARGE_INTEGER move{};
    move.QuadPart = c.move;
    EXPECT_EQ(stream->Seek(move, c.origin, nullptr), c.result);
    ULARGE_INTEGER position{};
    // A move of zero from the current position reports where the stream stands without changing
    // it, even after a refused seek.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, c.position);
  }
  char byte = 0;
  ULONG read = 0;
  // The byte at offset 2 is '2', so the last seek moved the real read position and not just the
  // number reported.
  ASSERT_EQ(stream->Read(&byte, 1, &read), S_OK);
  EXPECT_EQ(byte, '2');
}

TEST_F(StreamOnFileTest, CommitFlagsAndEmptyWrites) {
  WriteHost("i.txt", "abc");
  ASSERT_EQ(stream->Open(Path("i.txt").c_str(), STREAM_ON_FILE_READ | STREAM_ON_FILE_WRITE), S_OK);
  // Only the default and the overwrite flag are accepted; an accepted flag joined with a refused
  // one is refused as a whole.
  struct Case {
    DWORD flags;
    HRESULT result;
  } cases[] = {{STGC_DEFAULT, S_OK}, {STGC_OVERWRITE, S_OK}, {STGC_ONLYIFCURRENT, E_INVALIDARG},
               {STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE, E_INVALIDARG}, {STGC_OVERWRITE | STGC_ONLYIFCURRENT, E_INVALIDARG}};
  for (const Case& c : cases) EXPECT_EQ(stream->Commit(c.flags), c.result) << c.flags;
  // An empty write changes nothing; only the commits above make Close rewrite the file.
  EXPECT_EQ(WriteText(""), S_OK);
  EXPECT_EQ(stream->Close(), S_OK);
  EXPECT_EQ(ReadHost("i.txt"), "abc");
  ASSERT_EQ(stream->Open(Path("i.txt").c_str(), 0), S_OK);
  EXPECT_EQ(WriteText(""), STG_E_ACCESSDENIED);  // read mode refuses even an empty write
}

TEST_F(StreamOnFileTest, CreateReleasedWithoutCommitLeavesNoFile) {
  ASSERT_EQ(stream->Create(Path("j.txt").c_str(), 0), S_OK);
  ASSERT_EQ(WriteText("never committed"), S_OK);
  // The last reference goes here with nothing committed, so neither the file nor its temporary
  // neighbour may appear.
  stream->Release();
  stream = nullptr;
  EXPECT_FALSE(Exists("j.txt"));
  EXPECT_FALSE(Exists("j.txt.vnsave"));
}

TEST_F(StreamOnFileTest, CopyToAndContentAsGlobalCommitDirtyDataFirst) {
  ASSERT_EQ(stream->Create(Path("k.txt").c_str(), 0), S_OK);
  HGLOBAL block = nullptr;
  // Right after Create this succeeds with a block of size 0 rather than failing, and the block
  // still has to be freed.
  ASSERT_EQ(stream->GetContentAsGlobal(&block), S_OK);
  EXPECT_EQ(GlobalSize(block), 0u);  // no content: an empty block
  GlobalFree(block);
  ASSERT_EQ(WriteText("dirty"), S_OK);
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->GetContentAsGlobal(&block), S_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(block)), GlobalSize(block)), "dirty");
  GlobalUnlock(block);
  GlobalFree(block);
  EXPECT_EQ(stream->Close(), S_OK);  // the commit made on the way schedules the rewrite
  EXPECT_EQ(ReadHost("k.txt"), "dirty");

  ASSERT_EQ(stream->Create(Path("l.txt").c_str(), 0), S_OK);
  ASSERT_EQ(WriteText("copied"), S_OK);
  // The write left the position at 6, the end of the content. Without going back, the copy would
  // find nothing to take.
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  IStream* target = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  ULARGE_INTEGER all{};
  all.QuadPart = 0xFFFFFFFFull;  // the largest count allowed
  ULARGE_INTEGER read{}, written{};
  ASSERT_EQ(stream->CopyTo(target, all, &read, &written), S_OK);
  EXPECT_EQ(written.QuadPart, 6u);
  target->Release();
  // No commit was called for this file; CopyTo made one before copying, which is why Close writes
  // it.
  EXPECT_EQ(stream->Close(), S_OK);
  EXPECT_EQ(ReadHost("l.txt"), "copied");
}

// A copy takes the content from the position, at most the count, and moves the position by
// what it took; into another stream or into a clone of the memory inside this one.
TEST_F(StreamOnFileTest, CopyToTakesFromThePositionUpToTheCount) {
  WriteHost("m.txt", "0123456789");
  ASSERT_EQ(stream->Open(Path("m.txt").c_str(), 0), S_OK);
  // The content has ten bytes. From 3 with the largest count the copy takes the seven that remain
  // and stops at 10; from 2 with a count of 4 it stops at 6. A start at 12 copies nothing and
  // stays at 12. The clone case comes last because it lengthens the shared memory to 13 bytes.
  struct Case {
    const char* what;
    LONGLONG from;
    ULONGLONG count;
    bool intoClone;
    std::string copied;
    ULONGLONG positionAfter;
  } cases[] = {
      {"the rest", 3, 0xFFFFFFFFull, false, "3456789", 10},
      {"less than the rest", 2, 4, false, "2345", 6},
      {"nothing left", 10, 5, false, "", 10},
      {"past the end", 12, 5, false, "", 12},
      {"a clone of the memory", 7, 3, true, "789", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LARGE_INTEGER from{};
    from.QuadPart = c.from;
    ASSERT_EQ(stream->Seek(from, STREAM_SEEK_SET, nullptr), S_OK);
    IStream* target = nullptr;
    if (c.intoClone) {
      IStream* inner = nullptr;
      ASSERT_EQ(stream->QueryInterface(IID_InnerStream, reinterpret_cast<void**>(&inner)), S_OK);
      // A clone has its own position but shares the bytes, so moving it does not disturb the
      // stream that is being copied from.
      ASSERT_EQ(inner->Clone(&target), S_OK);
      inner->Release();
      // The clone writes behind the content, so the copy lands there.
      LARGE_INTEGER end{};
      ASSERT_EQ(target->Seek(end, STREAM_SEEK_END, nullptr), S_OK);
    } else {
      ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    }
    ULARGE_INTEGER count{}, read{}, written{};
    count.QuadPart = c.count;
    EXPECT_EQ(stream->CopyTo(target, count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, c.copied.size());
    EXPECT_EQ(written.QuadPart, c.copied.size());
    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, c.positionAfter);
    LARGE_INTEGER start{};
    // The clone also shows the ten original bytes, so the copied "789" begins at offset 10; a
    // fresh target holds the copy alone and is read from 0.
    start.QuadPart = c.intoClone ? 10 : 0;
    ASSERT_EQ(target->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    char bytes[32] = {};
    ULONG got = 0;
    target->Read(bytes, sizeof bytes, &got);
    EXPECT_EQ(std::string(bytes, got), c.copied);
    target->Release();
  }
}

TEST_F(StreamOnFileTest, AFileOfFourGibibytesOrMoreIsRefused) {
  {
    std::ofstream sparse(host_ + "/big.bin", std::ios::binary);
  }
  std::error_code error;
  // One byte over 4 GiB is a telling size: cut down to 32 bits it would read as 1, and a wrong
  // open would seem to succeed with a single byte.
  std::filesystem::resize_file(host_ + "/big.bin", (1ull << 32) + 1, error);  // sparse: no blocks written
  if (error) GTEST_SKIP() << "the file system cannot hold a sparse 4 GiB file: " << error.message();
  EXPECT_EQ(stream->Open(Path("big.bin").c_str(), 0), STG_E_MEDIUMFULL);
  LARGE_INTEGER zero{};
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), E_UNEXPECTED);  // nothing was loaded
}

}  // namespace
