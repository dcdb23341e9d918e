// What a commit costs in flushes, and what a file holds when the process writing it is
// killed: the last commit that returned, or the one under way, never a torn image.
#include <cstdlib>
#include <string>

#include "storage_test_support.h"
#include "tests/platform/win32/child_program.h"

namespace {

using vntest::Ptr;
using vntest::ReadStream;
using vntest::ScratchFolder;
using vntest::VectorLockBytes;
using vntest::WriteStream;

constexpr DWORD kNewRoot = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReadRoot = STGM_READ | STGM_SHARE_DENY_WRITE;

TEST(CommitFlushes, NewFileIsFlushedOnceByItsFirstCommitAndLaterCommitsFlushAroundTheHeader) {
  VectorLockBytes medium;
  {
    Ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kNewRoot, 0, &root), S_OK);
    EXPECT_EQ(medium.flushes, 0);
    ASSERT_EQ(WriteStream(root.get(), u"body", std::string(9000, 'b')), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"subject", "first"), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(medium.flushes, 1);
    // From now on a torn write could lose a commit: sectors first, then the header.
    ASSERT_EQ(WriteStream(root.get(), u"subject", "second"), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(medium.flushes, 3);
    ASSERT_EQ(WriteStream(root.get(), u"subject", "third"), S_OK);
    ASSERT_EQ(root->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE), S_OK);
    EXPECT_EQ(medium.flushes, 3);
  }
  Ptr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, kReadRoot, nullptr, 0, &reopened), S_OK);
  EXPECT_EQ(ReadStream(reopened.get(), u"subject"), "third");
  EXPECT_EQ(ReadStream(reopened.get(), u"body"), std::string(9000, 'b'));
}

TEST(CommitFlushes, FirstCommitAfterACacheOnlyCommitStillFlushes) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kNewRoot, 0, &root), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"subject", "cached"), S_OK);
  ASSERT_EQ(root->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE), S_OK);
  EXPECT_EQ(medium.flushes, 0);
  ASSERT_EQ(WriteStream(root.get(), u"subject", "durable"), S_OK);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(medium.flushes, 1);
}

// A child commits rounds 1, 2, 3... to a new file and publishes each round once its Commit
// has returned; it is killed at an arbitrary point, most likely inside a commit.
TEST(CommitAfterKill, FileHoldsTheLastReturnedCommitOrTheOneUnderWay) {
  ScratchFolder folder;
  const std::u16string file = folder(u"killed.stg");
  const std::u16string mapping_name = u"vntest-commit-round." + vnp::Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mapping_name.c_str());
  ASSERT_NE(mapping, nullptr);
  auto* committed = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(committed, nullptr);

  PROCESS_INFORMATION child{};
  ASSERT_TRUE(vntest::StartChildProgram(u"commit \"" + file + u"\" " + mapping_name, &child));
  constexpr LONG kRoundsBeforeKill = 5;
  for (int waited = 0; *committed < kRoundsBeforeKill && waited < 60000; waited += 1) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(child.hProcess, &code);
    if (code != STILL_ACTIVE) break;
    Sleep(1);
  }
  ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
  vntest::FinishChildProgram(child);
  const LONG last_returned = *committed;
  UnmapViewOfFile(const_cast<LONG*>(committed));
  CloseHandle(mapping);
  ASSERT_GE(last_returned, kRoundsBeforeKill) << "the child stopped committing";

  Ptr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, kReadRoot, nullptr, 0, &root), S_OK);
  const LONG round = std::atol(ReadStream(root.get(), u"round").c_str());
  EXPECT_TRUE(round == last_returned || round == last_returned + 1) << round << " after " << last_returned;
  EXPECT_EQ(ReadStream(root.get(), u"large"), std::string(3 * 4096 + 17, static_cast<char>('A' + round % 26)));
}

}  // namespace
