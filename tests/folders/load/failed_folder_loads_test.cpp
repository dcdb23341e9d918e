// The process-wide list of folders whose last load failed.
#include "folders/load/failed_folder_loads.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class FailedFolderLoadListTest : public ::testing::Test {
 protected:
  // The list belongs to the whole process, so it is emptied before a test, against records left by
  // earlier ones, and after it, so that none reach the next.
  void SetUp() override { list.Clear(); }
  void TearDown() override { list.Clear(); }
  FailedFolderLoadList& list = FailedFolderLoadList::Process();
};

TEST_F(FailedFolderLoadListTest, AFolderIsListedOnceAndRemovedWhole) {
  const FailedFolderLoad a{1, 2, 13}, b{1, 2, 14}, otherServer{2, 2, 13};
  list.Add(a);
  list.Add(b);
  list.Add(a);
  EXPECT_EQ(list.Count(), 2u) << "a second failure of the same folder adds no record";
  EXPECT_EQ(list.Capacity(), FailedFolderLoadList::kGrowBy);
  // Contains answers 0 for a listed folder and 1 for one that is not, the reverse of a bool.
  EXPECT_EQ(list.Contains(a), 0);
  EXPECT_EQ(list.Contains(otherServer), 1) << "folders of another server are other folders";

  list.Remove(a);
  EXPECT_EQ(list.Contains(a), 1);
  EXPECT_EQ(list.Contains(b), 0);
  EXPECT_EQ(list.Count(), 1u);
  // A freed record is all ones: it names no folder, not even a zero one.
  EXPECT_EQ(list.Contains(FailedFolderLoad{}), 1);
  list.Remove(b);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(FailedFolderLoadListTest, LoadsOnManyThreadsLoseNoRecord) {
  constexpr int kThreads = 8, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The third number is t * 50 + i, from 0 to 399 without repeats, so a thread only removes
        // a record it added itself.
        const FailedFolderLoad folder{1, 2, static_cast<ULONG>(t * kPerThread + i)};
        list.Add(folder);
        if (i % 2) list.Remove(folder);
      }
    });
  for (auto& thread : threads) thread.join();
  // The 25 odd values of i are removed by each thread and the 25 even ones stay: 8 * 50 / 2 = 200
  // records.
  EXPECT_EQ(list.Count(), static_cast<size_t>(kThreads * kPerThread / 2));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i)
      EXPECT_EQ(list.Contains(FailedFolderLoad{1, 2, static_cast<ULONG>(t * kPerThread + i)}), i % 2 ? 1 : 0);
}

}  // namespace
