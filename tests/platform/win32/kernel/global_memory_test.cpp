#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"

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

}  // namespace
