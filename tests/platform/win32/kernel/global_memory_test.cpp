#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/win32/kernel/global_free_many.h"

namespace {

TEST(GlobalMemory, FixedBlockIsItsOwnHandle) {
  HGLOBAL block = GlobalAlloc(GPTR, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalHandle(block), block);
  EXPECT_EQ(GlobalSize(block), 16u);
  const char zeros[16] = {};
  EXPECT_EQ(std::memcmp(block, zeros, sizeof(zeros)), 0);  // GMEM_ZEROINIT
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, MoveableBlockCountsLocksAndMovesOnlyWhenUnlocked) {
  HGLOBAL handle = GlobalAlloc(GHND, 4);
  ASSERT_NE(handle, nullptr);
  auto* data = static_cast<char*>(GlobalLock(handle));
  ASSERT_NE(data, nullptr);
  EXPECT_NE(static_cast<void*>(data), handle);
  EXPECT_EQ(GlobalHandle(data), handle);
  std::memcpy(data, "abcd", 4);
  EXPECT_EQ(GlobalLock(handle), data);
  EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 2u);

  // Locked: growing needs GMEM_MOVEABLE.
  EXPECT_EQ(GlobalReAlloc(handle, 1024, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(GlobalUnlock(handle));
  SetLastError(ERROR_MORE_DATA);
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

  // Unlocked: it grows under the same handle, keeps its bytes, zeroes the new ones.
  EXPECT_EQ(GlobalReAlloc(handle, 1024, GMEM_ZEROINIT), handle);
  EXPECT_EQ(GlobalSize(handle), 1024u);
  data = static_cast<char*>(GlobalLock(handle));
  EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
  EXPECT_EQ(data[1023], 0);
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalReAlloc(handle, 2, 0), handle);
  EXPECT_EQ(GlobalSize(handle), 2u);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

// A moveable block grows into memory it reserved: shrinking and growing again with
// GMEM_ZEROINIT must not bring back the bytes that were cut off.
TEST(GlobalMemory, MoveableBlockGrownAgainAfterShrinkingIsZeroFilled) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(handle, nullptr);
  for (SIZE_T size = 1; size <= 4096; ++size) ASSERT_EQ(GlobalReAlloc(handle, size, GMEM_MOVEABLE | GMEM_ZEROINIT), handle);
  auto* data = static_cast<char*>(GlobalLock(handle));
  ASSERT_NE(data, nullptr);
  std::memset(data, 'x', 4096);
  GlobalUnlock(handle);
  ASSERT_EQ(GlobalReAlloc(handle, 10, GMEM_MOVEABLE), handle);
  ASSERT_EQ(GlobalReAlloc(handle, 3000, GMEM_MOVEABLE | GMEM_ZEROINIT), handle);
  EXPECT_EQ(GlobalSize(handle), 3000u);
  data = static_cast<char*>(GlobalLock(handle));
  EXPECT_EQ(std::string(data, 10), std::string(10, 'x'));
  EXPECT_EQ(std::string(data + 10, 2990), std::string(2990, '\0'));
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

// Whether the block grows into what it reserved, moves to a larger allocation or is a fixed
// block that moves, GMEM_ZEROINIT zeroes every byte past the size it had: none of the bytes
// it held before a shrink shows through.
TEST(GlobalMemory, ZeroInitGrowthAfterAShrinkShowsOnlyZeros) {
  constexpr SIZE_T kFilled = 4096, kCut = 10;
  struct Case {
    const char* what;
    UINT allocFlags;
    SIZE_T grownSize;
  } cases[] = {{"moveable, within its reserve", GMEM_MOVEABLE, 3000},
               {"moveable, past its reserve", GMEM_MOVEABLE, 1 << 20},
               {"fixed, moved by growing", GMEM_FIXED, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HGLOBAL handle = GlobalAlloc(c.allocFlags, kFilled);
    ASSERT_NE(handle, nullptr);
    std::memset(GlobalLock(handle), 'x', kFilled);
    GlobalUnlock(handle);
    ASSERT_EQ(GlobalReAlloc(handle, kCut, 0), handle);
    handle = GlobalReAlloc(handle, c.grownSize, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(GlobalSize(handle), c.grownSize);
    const auto* data = static_cast<const char*>(GlobalLock(handle));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, kCut), std::string(kCut, 'x'));
    EXPECT_EQ(std::string(data + kCut, c.grownSize - kCut), std::string(c.grownSize - kCut, '\0'));
    GlobalUnlock(handle);
    EXPECT_EQ(GlobalFree(handle), nullptr);
  }
}

TEST(GlobalMemory, ZeroSizedMoveableBlockIsDiscardedUntilReallocated) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalLock(handle), nullptr);
  EXPECT_EQ(GlobalFlags(handle), GMEM_DISCARDED);
  EXPECT_EQ(GlobalReAlloc(handle, 8, GMEM_MOVEABLE | GMEM_ZEROINIT), handle);
  EXPECT_NE(GlobalLock(handle), nullptr);
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST(GlobalMemory, InvalidHandlesGetDocumentedErrors) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_EQ(GlobalFree(handle), nullptr);
  int notABlock = 0;
  for (HGLOBAL bad : {handle, static_cast<HGLOBAL>(nullptr), static_cast<HGLOBAL>(&notABlock)}) {
    SetLastError(0);
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalFlags(bad), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(bad, 4, 0), nullptr);
    EXPECT_EQ(GlobalFree(bad), bad);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(GlobalAlloc(0x80000000u, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HLOCAL local = LocalAlloc(LPTR, 3);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(LocalFree(local), nullptr);
}

// Many blocks of both kinds, freed in a scattered order while others are made: every live
// handle keeps naming its own block (size and bytes), and none that was freed names any.
TEST(GlobalMemory, ManyBlocksStayFoundWhileOthersComeAndGo) {
  struct Live {
    HGLOBAL handle;
    SIZE_T size;
    unsigned char fill;
    bool moveable;
  };
  std::vector<Live> live;
  std::vector<HGLOBAL> freed;
  unsigned state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
  auto fillOf = [](const Live& block) -> unsigned char* {
    return static_cast<unsigned char*>(block.moveable ? GlobalLock(block.handle) : block.handle);
  };
  constexpr int kRounds = 6000;
  for (int round = 0; round < kRounds; ++round) {
    if (live.empty() || next() % 3 != 0) {
      Live block{nullptr, 1 + next() % 40, static_cast<unsigned char>(round), next() % 4 == 0};
      block.handle = GlobalAlloc(block.moveable ? GHND : GPTR, block.size);
      ASSERT_NE(block.handle, nullptr);
      std::memset(fillOf(block), block.fill, block.size);
      if (block.moveable) GlobalUnlock(block.handle);
      live.push_back(block);
    } else {
      const size_t at = next() % live.size();
      ASSERT_EQ(GlobalFree(live[at].handle), nullptr);
      freed.push_back(live[at].handle);
      live[at] = live.back();
      live.pop_back();
    }
  }
  ASSERT_GT(live.size(), 1000u);
  for (const Live& block : live) {
    ASSERT_EQ(GlobalSize(block.handle), block.size);
    const unsigned char* bytes = fillOf(block);
    ASSERT_NE(bytes, nullptr);
    for (SIZE_T i = 0; i < block.size; ++i) ASSERT_EQ(bytes[i], block.fill);
    if (block.moveable) GlobalUnlock(block.handle);
  }
  // A freed address may have been given out again; one that was not is no block.
  std::vector<HGLOBAL> liveHandles;
  for (const Live& block : live) liveHandles.push_back(block.handle);
  for (HGLOBAL handle : freed) {
    if (std::find(liveHandles.begin(), liveHandles.end(), handle) != liveHandles.end()) continue;
    SetLastError(0);
    EXPECT_EQ(GlobalSize(handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  for (const Live& block : live) EXPECT_EQ(GlobalFree(block.handle), nullptr);
}

// A fixed block that must move to grow gets its new address as its handle; the old one is
// no block any more, and the bytes came along.
TEST(GlobalMemory, FixedBlockMovedByGrowingIsFoundByItsNewAddressOnly) {
  std::vector<HGLOBAL> neighbours;
  for (int i = 0; i < 200; ++i) neighbours.push_back(GlobalAlloc(GPTR, 8));
  HGLOBAL block = GlobalAlloc(GPTR, 8);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdefgh", 8);
  HGLOBAL grown = GlobalReAlloc(block, 1 << 16, GMEM_MOVEABLE);
  ASSERT_NE(grown, nullptr);
  if (grown != block) {
    SetLastError(0);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(GlobalSize(grown), SIZE_T{1} << 16);
  EXPECT_EQ(std::memcmp(grown, "abcdefgh", 8), 0);
  EXPECT_EQ(GlobalFree(grown), nullptr);
  for (HGLOBAL neighbour : neighbours) {
    EXPECT_EQ(GlobalSize(neighbour), 8u);
    EXPECT_EQ(GlobalFree(neighbour), nullptr);
  }
}

// Many blocks freed together, over several of the runs the lock is taken for, fixed and
// moveable mixed, with handles that name no block among them: those are counted and left
// alone, every other block is gone, and the blocks allocated beside them keep their bytes.
TEST(GlobalMemory, ManyBlocksFreedTogetherGoAsEachFreedAlone) {
  std::vector<HGLOBAL> freed;
  std::vector<HGLOBAL> kept;
  for (int i = 0; i < 1000; ++i) {
    HGLOBAL block = GlobalAlloc(i % 3 == 0 ? GHND : GPTR, static_cast<SIZE_T>(16 + i % 40));
    ASSERT_NE(block, nullptr);
    if (i % 5 == 0) {
      auto* data = static_cast<char*>(GlobalLock(block));
      std::memset(data, 'k', 16);
      GlobalUnlock(block);
      kept.push_back(block);
    } else {
      freed.push_back(block);
    }
  }
  int notABlock = 0;
  std::vector<HGLOBAL> batch = freed;
  batch.insert(batch.begin() + 300, &notABlock);
  batch.push_back(nullptr);
  SetLastError(0);
  EXPECT_EQ(vnp::GlobalFreeMany(batch.data(), batch.size()), 2u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HGLOBAL block : freed) EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE);
  EXPECT_EQ(notABlock, 0);
  for (HGLOBAL block : kept) {
    const auto* data = static_cast<const char*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 16), std::string(16, 'k'));
    GlobalUnlock(block);
  }
  EXPECT_EQ(vnp::GlobalFreeMany(kept.data(), kept.size()), 0u);
  for (HGLOBAL block : kept) EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE);
  EXPECT_EQ(vnp::GlobalFreeMany(nullptr, 0), 0u);
}

}  // namespace
