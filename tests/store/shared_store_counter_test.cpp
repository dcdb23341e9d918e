// The per-user store counter: the block's layout, stores of one server in two attachments,
// the 41st server without a slot, what another process may have written, and a count that
// is unknown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "store/shared_store_counter.h"

namespace {

class SharedStoreCounterTest : public ::testing::Test {
 protected:
  // A block of this test alone: other test programs of the user use their own.
  static std::u16string BlockName() {
    const std::string pid = std::to_string(GetCurrentProcessId());
    return u"test-" + std::u16string(pid.begin(), pid.end()) + u"-" + kSharedCounterSuffix;
  }
  std::u16string name_ = BlockName();

  // The block's value at a byte offset, read through a mapping of its own.
  LONG At(size_t offset) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name_.c_str());
    if (!mapping) return -12345;
    const BYTE* view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kSharedCounterBytes));
    LONG value = 0;
    std::memcpy(&value, view + offset, sizeof value);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return value;
  }
  void Put(size_t offset, LONG value) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name_.c_str());
    ASSERT_NE(mapping, nullptr);
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSharedCounterBytes));
    std::memcpy(view + offset, &value, sizeof value);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
  }
};

TEST_F(SharedStoreCounterTest, CountsStoresPerServerAtTheirOffsets) {
  SharedStoreCounter first(7, name_);
  ASSERT_EQ(first.Open(), 0);  // made here
  EXPECT_EQ(first.Open(), E_HANDLE);
  EXPECT_EQ(first.AddToServer(1), 1);
  SharedStoreCounter second(7, name_);
  ASSERT_EQ(second.Open(), 1);  // existed
  EXPECT_EQ(second.AddToServer(1), 2);
  SharedStoreCounter other(9, name_);
  ASSERT_EQ(other.Open(), 1);
  EXPECT_EQ(other.AddToServer(1), 1);

  EXPECT_EQ(At(kSharedCounterTotalOffset), 3);
  EXPECT_EQ(At(4), 7);
  EXPECT_EQ(At(8), 9);
  EXPECT_EQ(At(164), 2);
  EXPECT_EQ(At(168), 1);

  // The first logoff of server 7 leaves one store of it and keeps the block.
  EXPECT_EQ(first.AddToServer(-1), 1);
  EXPECT_EQ(first.Detach(), 1);
  EXPECT_EQ(other.AddToServer(-1), 0);
  EXPECT_EQ(other.Detach(), 1);
  // A server whose count fell to 0 keeps its slot.
  EXPECT_EQ(At(8), 9);
  EXPECT_EQ(second.AddToServer(-1), 0);
  EXPECT_EQ(second.Detach(), 0);  // the last store of the user
  EXPECT_FALSE(second.IsOpen());
}

TEST_F(SharedStoreCounterTest, TheFortyFirstServerGetsNoSlot) {
  std::vector<std::unique_ptr<SharedStoreCounter>> counters;
  for (ULONG id = 1; id <= kSharedCounterSlots; ++id) {
    counters.push_back(std::make_unique<SharedStoreCounter>(id, name_));
    ASSERT_GE(counters.back()->Open(), 0);
    ASSERT_EQ(counters.back()->AddToServer(1), 1) << id;
  }
  SharedStoreCounter extra(41, name_);
  ASSERT_EQ(extra.Open(), 1);
  EXPECT_EQ(extra.AddToServer(1), -1);
  EXPECT_EQ(extra.AddToServer(-1), -1);
  // A server id 0 never takes a free slot.
  SharedStoreCounter none(0, name_);
  ASSERT_EQ(none.Open(), 1);
  EXPECT_EQ(none.AddToServer(1), -1);
}

TEST_F(SharedStoreCounterTest, ValuesOfAnotherProcessAreCheckedAndUnknownCountsSaySo) {
  SharedStoreCounter counter(3, name_);
  ASSERT_EQ(counter.Open(), 0);
  ASSERT_EQ(counter.AddToServer(1), 1);
  // Broken counts read as none and never go below 0.
  Put(kSharedCounterCountsOffset, -50);
  EXPECT_EQ(counter.AddToServer(-1), 0);
  EXPECT_EQ(At(kSharedCounterCountsOffset), 0);
  Put(kSharedCounterTotalOffset, -7);
  EXPECT_EQ(counter.Detach(), 0);

  // Never opened: the count is unknown, not "none left".
  SharedStoreCounter unopened(3, name_);
  EXPECT_EQ(unopened.AddToServer(1), -1);
  EXPECT_EQ(unopened.Detach(), -1);
}

TEST(SharedStoreCounterName, IsTheUserNameAndTheLibrary) {
  WCHAR user[300] = {};
  DWORD size = 300;
  ASSERT_TRUE(GetUserNameW(user, &size));
  EXPECT_EQ(SharedStoreCounterName(), std::u16string(user) + u".VNCMS32.DLL");
}

}  // namespace
