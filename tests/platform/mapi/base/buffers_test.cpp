// MAPI's chained allocator: blocks allocated "more" live and die with their chain's head.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/mapi.h"

namespace {

TEST(MapiBuffers, ChainIsFreedWithItsHeadWhateverBlockItWasChainedTo) {
  LPVOID head = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(64, &head), S_OK);
  std::memset(head, 0xAB, 64);
  LPVOID more = nullptr;
  ASSERT_EQ(MAPIAllocateMore(100, head, &more), S_OK);
  LPVOID moreOnMore = nullptr;
  ASSERT_EQ(MAPIAllocateMore(7, more, &moreOnMore), S_OK);  // chains to the same head
  std::memset(more, 1, 100);
  std::memset(moreOnMore, 2, 7);
  // Head and chained blocks must both sit on 16-byte boundaries, so whatever the allocator keeps
  // beside a block may not shift the address it hands out.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(head) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(more) % 16, 0u);
  // One free releases all three; LeakSanitizer fails the run otherwise.
  EXPECT_EQ(MAPIFreeBuffer(head), static_cast<ULONG>(S_OK));
}

// A refused free must change nothing: the chained block stays writable, and the head can still be
// freed with its chain intact.
TEST(MapiBuffers, RefusesToFreeAChainedBlockOnItsOwn) {
  LPVOID head = nullptr;
  LPVOID more = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(8, &head), S_OK);
  ASSERT_EQ(MAPIAllocateMore(8, head, &more), S_OK);
  EXPECT_EQ(MAPIFreeBuffer(more), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER));
  std::memset(more, 0, 8);  // still alive
  EXPECT_EQ(MAPIFreeBuffer(head), static_cast<ULONG>(S_OK));
}

TEST(MapiBuffers, ArgumentErrors) {
  // Starts as a non-null value, so the null found after the failed call must have been written by
  // it.
  LPVOID out = reinterpret_cast<LPVOID>(1);
  EXPECT_EQ(MAPIAllocateMore(8, nullptr, &out), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MAPIAllocateBuffer(8, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPIFreeBuffer(nullptr), static_cast<ULONG>(S_OK));
  LPVOID empty = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(0, &empty), S_OK);  // a zero-byte block is a real block
  EXPECT_NE(empty, nullptr);
  // Being a real block, it has to be freed like one of any other size.
  MAPIFreeBuffer(empty);
}

TEST(MapiBuffers, ThreadsMayChainToOneHeadAtOnce) {
  LPVOID head = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &head), S_OK);
  // Four threads add 500 blocks each, 2000 in all, to one chain. The callers take no lock, so the
  // allocator has to guard the chain itself.
  constexpr int kThreads = 4;
  constexpr int kBlocksEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([head, t] {
      for (int i = 0; i < kBlocksEach; ++i) {
        LPVOID block = nullptr;
        ASSERT_EQ(MAPIAllocateMore(32, head, &block), S_OK);
        std::memset(block, t, 32);
      }
    });
  // Freeing the head releases the blocks the threads are writing to, so they must all have
  // finished first.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(MAPIFreeBuffer(head), static_cast<ULONG>(S_OK));
}

TEST(MapiBuffers, TheRoutinesHandedToProvidersAreTheAllocator) {
  // The assignments compile only if the functions match MAPI's pointer types exactly, calling
  // convention included.
  LPALLOCATEBUFFER allocate = MAPIAllocateBuffer;
  LPALLOCATEMORE more = MAPIAllocateMore;
  LPFREEBUFFER release = MAPIFreeBuffer;
  LPVOID head = nullptr, child = nullptr;
  ASSERT_EQ(allocate(4, &head), S_OK);
  ASSERT_EQ(more(4, head, &child), S_OK);
  EXPECT_EQ(release(head), static_cast<ULONG>(S_OK));
}

}  // namespace
