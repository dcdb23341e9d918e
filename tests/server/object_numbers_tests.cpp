// Object numbering under the object-number lock: the store's stored counter, the process
// counter shared by every store, a counter that cannot be read (reported, and still no
// number twice within the store's cache), several threads, and a second process.
#include "server/object_numbers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/entry_ids.h"
#include "tests/server/fake_descriptor_store.h"

namespace {

using vntest::FakeDescriptorStore;
using vntest::PathOf;

TEST(ObjectNumberTest, RootFolderThenNumberedChildrenWrittenBack) {
  FakeDescriptorStore store;
  BYTE id[kEntryIdBytes];
  ULONG number = 77;
  ASSERT_EQ(NewFolderEntryId(&store, nullptr, id, &number), S_OK);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(PathOf(id), kRootFolderPath);
  EXPECT_EQ(store.reads, 0);

  ASSERT_EQ(NewFolderEntryId(&store, "0.fld", id, &number), S_OK);
  EXPECT_EQ(PathOf(id), std::to_string(number) + "-0.fld");
  EXPECT_EQ(store.counter, number);
  ULONG message = 0;
  ASSERT_EQ(NewEntryIdInFolder(&store, PathOf(id).c_str(), ".msg", id, &message), S_OK);
  EXPECT_EQ(message, number + 1);
  EXPECT_EQ(PathOf(id), std::to_string(message) + "-" + std::to_string(number) + "-0.msg");
  EXPECT_EQ(store.counter, message);
}

TEST(ObjectNumberTest, LargerOfStoredAndProcessCounterPlusOne) {
  FakeDescriptorStore busy;
  busy.counter = 56;
  ULONG first = 0;
  ASSERT_EQ(NewObjectNumber(&busy, &first), S_OK);
  ASSERT_GE(first, 57u);
  // A store whose counter is below the process counter continues above the process counter.
  FakeDescriptorStore behind;
  behind.counter = 40;
  ULONG next = 0;
  ASSERT_EQ(NewObjectNumber(&behind, &next), S_OK);
  EXPECT_EQ(next, first + 1);
  EXPECT_EQ(behind.counter, next);
  // A store whose counter is ahead continues from its own counter.
  FakeDescriptorStore ahead;
  ahead.counter = next + 1000;
  ASSERT_EQ(NewObjectNumber(&ahead, &next), S_OK);
  EXPECT_EQ(next, ahead.counter);
  EXPECT_EQ(ahead.counter, first + 1 + 1000 + 1);
}

TEST(ObjectNumberTest, UnreadableCounterIsReportedAndNumbersStayAboveTheCache) {
  FakeDescriptorStore store;
  store.readFailure = MAPI_E_CALL_FAILED;
  store.highestCached = 5000000;
  ULONG number = 0;
  EXPECT_EQ(NewObjectNumber(&store, &number), MAPI_E_CALL_FAILED);
  EXPECT_GT(number, store.highestCached);
  ULONG again = 0;
  EXPECT_EQ(NewObjectNumber(&store, &again), MAPI_E_CALL_FAILED);
  EXPECT_GT(again, number);
  // Identifiers are still made, and the failure reaches their caller.
  BYTE id[kEntryIdBytes];
  ULONG folder = 0;
  EXPECT_EQ(NewFolderEntryId(&store, "0.fld", id, &folder), MAPI_E_CALL_FAILED);
  EXPECT_EQ(PathOf(id), std::to_string(folder) + "-0.fld");
  EXPECT_GT(folder, again);
}

TEST(ObjectNumberTest, MissingCounterStartsAboveTheCacheAndIsPersisted) {
  FakeDescriptorStore store;
  store.hasCounter = false;
  store.highestCached = 9000000;
  ULONG number = 0;
  EXPECT_EQ(NewObjectNumber(&store, &number), S_OK);
  EXPECT_EQ(number, 9000001u);
  EXPECT_TRUE(store.hasCounter);
  EXPECT_EQ(store.counter, number);
  store.writeFailure = MAPI_E_NO_ACCESS;
  ULONG next = 0;
  EXPECT_EQ(NewObjectNumber(&store, &next), MAPI_E_NO_ACCESS);
  EXPECT_EQ(next, number + 1);
}

TEST(ObjectNumberTest, PathTooLongUsesTheNumberUpButHandsNoneOut) {
  FakeDescriptorStore store;
  const std::string deep = std::string(kObjectPathMaxChars - 5, '7') + ".fld";
  BYTE id[kEntryIdBytes];
  ULONG number = 123;
  EXPECT_EQ(NewFolderEntryId(&store, deep.c_str(), id, &number), E_HANDLE);
  EXPECT_EQ(number, 123u);
  EXPECT_EQ(PathOf(id), "");
  const ULONG usedUp = store.counter;
  ASSERT_EQ(NewFolderEntryId(&store, "0.fld", id, &number), S_OK);
  EXPECT_EQ(number, usedUp + 1);
}

TEST(ObjectNumberTest, ThreadsNeverShareANumber) {
  FakeDescriptorStore first, second;
  constexpr int kThreads = 6;
  constexpr int kEach = 300;
  std::vector<std::vector<ULONG>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FakeDescriptorStore& store = t % 2 ? first : second;
      for (int i = 0; i < kEach; ++i) {
        ULONG number = 0;
        // The stand-in's counter is guarded by the object-number lock like the real one.
        NewObjectNumber(&store, &number);
        got[t].push_back(number);
        got[t].push_back(NextUnsavedMessageNumber() | 0x80000000u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<ULONG> all;
  for (const auto& numbers : got) all.insert(numbers.begin(), numbers.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach * 2));
}

// A store counter kept in a file, so that a second process sees what the first stored.
class FileCounterStore : public FakeDescriptorStore {
 public:
  explicit FileCounterStore(std::string file) : file_(std::move(file)) {}
  HRESULT ReadObjectCounter(ULONG* value) override {
    std::ifstream in(file_);
    if (!(in >> *value)) return MAPI_E_NOT_FOUND;
    return S_OK;
  }
  HRESULT WriteObjectCounter(ULONG value) override {
    std::ofstream(file_, std::ios::trunc) << value;
    return S_OK;
  }

 private:
  std::string file_;
};

TEST(ObjectNumberTest, ASecondProcessContinuesAboveTheStoredCounter) {
  std::string folder = (std::filesystem::temp_directory_path() / "vnnumbers-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string counterFile = folder + "/counter";
  const std::string childNumbers = folder + "/child";
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    FileCounterStore store(counterFile);
    std::ofstream out(childNumbers);
    for (int i = 0; i < 50; ++i) {
      ULONG number = 0;
      if (NewObjectNumber(&store, &number) != S_OK) _exit(2);
      out << number << '\n';
    }
    out.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<ULONG> childGot;
  std::ifstream in(childNumbers);
  for (ULONG n = 0; in >> n;) childGot.push_back(n);
  ASSERT_EQ(childGot.size(), 50u);
  FileCounterStore store(counterFile);
  ULONG number = 0;
  ASSERT_EQ(NewObjectNumber(&store, &number), S_OK);
  EXPECT_GT(number, *std::max_element(childGot.begin(), childGot.end()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(ObjectNumberTest, UnsavedMessagesTakeTheirOwnCounter) {
  FakeDescriptorStore store;
  BYTE id[kEntryIdBytes];
  ULONG number = 0;
  ASSERT_EQ(NewMessageEntryId(&store, "5-0.fld", true, id, &number), S_OK);
  EXPECT_EQ(store.reads, 0);
  EXPECT_EQ(PathOf(id), std::to_string(number) + "-5-0.msg");
  ULONG next = 0;
  ASSERT_EQ(NewMessageEntryId(&store, "5-0.fld", true, id, &next), S_OK);
  EXPECT_GT(next, number);
  ASSERT_EQ(NewMessageEntryId(&store, "5-0.fld", false, id, &number), S_OK);
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(store.counter, number);
}

TEST(ObjectNumberTest, AllocatedIdentifiersAndViewDefinitionsWithoutAFile) {
  FakeDescriptorStore store;
  BYTE* id = nullptr;
  ASSERT_EQ(AllocEntryIdForPath(&store, "12-5-0.msg", &id), S_OK);
  BYTE* parent = nullptr;
  ASSERT_EQ(AllocParentEntryId(&store, id, &parent), S_OK);
  EXPECT_EQ(PathOf(parent), "5-0.fld");
  EXPECT_EQ(std::memcmp(parent + kEntryIdUidOffset, store.uid, 16), 0);
  MAPIFreeBuffer(parent);
  BYTE* view = reinterpret_cast<BYTE*>(1);
  // No client data location is configured here: no file, so no identifier.
  EXPECT_EQ(GetViewDefinitionEntryId(&store, "5-0.fld", "col", id, &view), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(view, nullptr);
  MAPIFreeBuffer(id);
}

// A block of numbers reads and writes the store's counter once and stands as that many
// single numbers would: above the stored counter and the cache, the counter written as the
// block's last number, the numbers after it above the block. A block that would pass the
// largest number is cut short there. (Last in the file: it leaves the process counter
// wrapped to 0, as a number past the largest always has.)
TEST(ObjectNumberTest, AReservedBlockCountsOnceAndWhatFollowsGoesAboveIt) {
  struct Case {
    const char* what;
    ULONG counter;  // stored
    ULONG highestCached;
    ULONG wanted;
    HRESULT readFailure;
    HRESULT writeFailure;
    ULONG reserved;  // expected
    HRESULT result;
  };
  constexpr ULONG kMax = 0xFFFFFFFFu;
  const Case cases[] = {
      {"a block above the stored counter", 0x40000000, 0, 64, S_OK, S_OK, 64, S_OK},
      {"a block above the cache", 0x40000000, 0x50000000, 5, S_OK, S_OK, 5, S_OK},
      {"a counter that cannot be read", 0, 0x60000000, 8, MAPI_E_CALL_FAILED, S_OK, 8, MAPI_E_CALL_FAILED},
      {"a counter that cannot be written", 0x70000000, 0, 8, S_OK, MAPI_E_NO_ACCESS, 8, MAPI_E_NO_ACCESS},
      {"a block cut short at the largest number", kMax - 3, 0, 10, S_OK, S_OK, 3, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDescriptorStore store;
    store.counter = c.counter;
    store.highestCached = c.highestCached;
    store.readFailure = c.readFailure;
    store.writeFailure = c.writeFailure;
    ULONG first = 0;
    ULONG reserved = 0;
    EXPECT_EQ(ReserveObjectNumbers(&store, c.wanted, &first, &reserved), c.result);
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(store.writes, FAILED(c.readFailure) ? 0 : 1);
    EXPECT_EQ(reserved, c.reserved);
    EXPECT_GT(first, std::max(c.counter, c.highestCached));
    const ULONG last = first + reserved - 1;
    if (c.result == S_OK) {
      EXPECT_EQ(store.counter, last);
    }
    if (last == kMax) continue;
    store.readFailure = S_OK;
    store.writeFailure = S_OK;
    ULONG next = 0;
    ASSERT_EQ(NewObjectNumber(&store, &next), S_OK);
    EXPECT_EQ(next, last + 1);
  }
  FakeDescriptorStore store;
  ULONG first = 1;
  ULONG reserved = 1;
  EXPECT_EQ(ReserveObjectNumbers(&store, 0, &first, &reserved), E_INVALIDARG);
  EXPECT_EQ(ReserveObjectNumbers(nullptr, 4, &first, &reserved), E_INVALIDARG);
  EXPECT_EQ(store.reads, 0);
  // Past the largest number a single number wraps, as it always has.
  ASSERT_EQ(NewObjectNumber(&store, &first), S_OK);
  EXPECT_EQ(first, 0u);
}

}  // namespace
