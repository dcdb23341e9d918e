// The folder table cache: calendar rows parked and taken back by folder key, and used from
// several threads under the process-wide lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "storekit/tables/folder_table_cache.h"
#include "state/lib_control_data.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/store/test_objects.h"

namespace {

using vntest::TestCacheStore;
using vntest::TestObject;

// A calendar folder with a contents row cache of its own.
class CalendarFolder : public FolderWithRowCache {
 public:
  CalendarFolder(MAPICacheStore* store, ULONG objectId) : object_(new TestObject(objectId, "5-0.fld", objectId, 5)) {
    object_->store = store;
  }
  ~CalendarFolder() { object_->Release(); }
  VNMAPICommon& FolderObject() override { return *object_; }
  MAPITableRowCache* GetContentsRowCache() override { return &rows_; }
  HRESULT ResetContentsRowCache() override {
    if (failReset) return E_OUTOFMEMORY;
    rows_.FreeRows(false);
    return S_OK;
  }
  // Gives the folder `count` rows.
  void Fill(ULONG count) { ASSERT_EQ(rows_.AllocateFor(count, nullptr), S_OK); }
  int Rows() const { return rows_.Capacity(); }
  bool failReset = false;

 private:
  TestObject* object_;
  MAPITableRowCache rows_;
};

int Entries() {
  LibControlLock lock;
  return ParkedFolderRowSetCount();
}

class FolderTableCacheTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ClearFolderTableCache();
    EXPECT_EQ(Entries(), 0);
  }
  TestCacheStore storeA_{1, u"{a}"};
  TestCacheStore storeB_{2, u"{b}"};
};

TEST_F(FolderTableCacheTest, RowsComeBackToTheFolderOfTheSameKeyOnly) {
  CalendarFolder calendar(&storeA_, 40);
  CalendarFolder sameInOtherStore(&storeB_, 40);
  CalendarFolder otherCalendar(&storeA_, 41);
  calendar.Fill(3);
  ASSERT_EQ(SaveFolderRows(calendar), 1);
  EXPECT_EQ(calendar.Rows(), 0) << "the rows moved into the cache";
  EXPECT_EQ(RestoreFolderRows(sameInOtherStore), 0);
  EXPECT_EQ(RestoreFolderRows(otherCalendar), 0);
  // A second save of the same folder replaces the parked rows.
  calendar.Fill(5);
  ASSERT_EQ(SaveFolderRows(calendar), 1);
  EXPECT_EQ(Entries(), 1);
  calendar.failReset = true;
  EXPECT_EQ(RestoreFolderRows(calendar), 0) << "a folder that cannot start a fresh row cache gets nothing";
  calendar.failReset = false;
  ASSERT_EQ(RestoreFolderRows(calendar), 1);
  EXPECT_EQ(calendar.Rows(), 5);
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(RestoreFolderRows(calendar), 0);

  otherCalendar.Fill(2);
  ASSERT_EQ(SaveFolderRows(otherCalendar), 1);
  EXPECT_EQ(RemoveFolderRows(otherCalendar), 1);
  EXPECT_EQ(RemoveFolderRows(otherCalendar), 0);
  CalendarFolder storeless(nullptr, 42);
  storeless.Fill(1);
  EXPECT_EQ(SaveFolderRows(storeless), 0);
  EXPECT_EQ(storeless.Rows(), 1);
}

// Folders are released on worker threads too: parking and taking back from several threads
// at once keeps every row set whole.
TEST_F(FolderTableCacheTest, SeveralThreadsParkAndTakeBackRows) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::atomic<int> restored{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &restored] {
      CalendarFolder calendar(&storeA_, 100 + t % 2);  // two threads share each key
      for (int round = 0; round < kRounds; ++round) {
        calendar.Fill(4);
        SaveFolderRows(calendar);
        if (RestoreFolderRows(calendar)) {
          EXPECT_EQ(calendar.Rows(), 4);
          ++restored;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(restored.load(), 0);
  EXPECT_LE(Entries(), 2);
}

}  // namespace
