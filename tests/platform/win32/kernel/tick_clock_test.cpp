// GetTickCount, GetTickCount64 and Sleep in test time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/clock.h"
#include "platform/win32.h"

namespace {

using vnp::testing::ScopedTickClock;
using vnp::testing::TickClockMode;

constexpr DWORD kWaitForSleeperMs = 10000;  // host time a test waits for a thread to fall asleep

// GetTickCount64 is compared with this once the test clock is gone, so the two must count from the
// same starting point.
ULONGLONG HostMilliseconds() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

TEST(TickClock, TickCountsFollowTheTestClockAndTheShortFormWraps) {
  {
    // Starts 0x10 ms before the 32-bit count wraps. Advancing by 0x20 gives 0x100000010, whose low
    // 32 bits are 0x10.
    ScopedTickClock clock(0xFFFFFFF0ULL);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFFF0ULL);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    const DWORD start = GetTickCount();
    vnp::testing::AdvanceTickClock(0x20);
    EXPECT_EQ(GetTickCount64(), 0x100000010ULL);
    EXPECT_EQ(GetTickCount(), 0x10u);
    // What a purge measures across the wrap.
    EXPECT_EQ(static_cast<DWORD>(GetTickCount() - start), 0x20u);
  }
  // The scoped clock has ended, so the tick count comes from the host again and must lie between
  // two host readings.
  const ULONGLONG before = HostMilliseconds();
  const ULONGLONG hostTicks = GetTickCount64();
  EXPECT_GE(hostTicks, before);
  EXPECT_LE(hostTicks, HostMilliseconds());
}

TEST(TickClock, SleepersWakeWhenTheClockReachesTheirDeadline) {
  // From 5000 the two sleepers get the deadlines 6000 and 125000.
  ScopedTickClock clock(5000);
  Sleep(0);  // yields only: never waits for the test clock
  std::atomic<ULONGLONG> shortWoke{0};
  std::atomic<ULONGLONG> longWoke{0};
  std::thread shortSleeper([&] {
    Sleep(1000);
    shortWoke = GetTickCount64();
  });
  std::thread longSleeper([&] {
    Sleep(120000);
    longWoke = GetTickCount64();
  });
  // Both threads must be asleep before the clock moves, or a late one would count its deadline
  // from the advanced time.
  ASSERT_TRUE(vnp::testing::WaitForTestTimeSleepers(2, kWaitForSleeperMs));

  // The clock now stands at 5999, one short of the first deadline.
  vnp::testing::AdvanceTickClock(999);
  EXPECT_EQ(vnp::testing::TestTimeSleepers(), 2u) << "no deadline was reached";
  vnp::testing::AdvanceTickClock(1);
  shortSleeper.join();
  EXPECT_EQ(shortWoke.load(), 6000u);
  EXPECT_EQ(vnp::testing::TestTimeSleepers(), 1u);
  EXPECT_EQ(longWoke.load(), 0u);

  vnp::testing::AdvanceTickClock(200000);
  longSleeper.join();
  // The clock jumps from 6000 to 206000, and the sleeper reads that time, not its deadline of
  // 125000.
  EXPECT_EQ(longWoke.load(), 206000u);
  EXPECT_EQ(vnp::testing::TestTimeSleepers(), 0u);
}

TEST(TickClock, SleepersOfTheCallingThreadAdvanceTheClockThemselves) {
  ScopedTickClock clock(100, TickClockMode::kAdvancedBySleepers);
  // Ten retries a second apart, as a busy server is retried, run at once.
  for (int retry = 0; retry < 10; ++retry) Sleep(1000);
  // 100 + 10 * 1000 = 10100, reached without any other thread advancing the clock.
  EXPECT_EQ(GetTickCount64(), 10100u);

  // Another thread's sleep ends when a sleeper moves the clock past its deadline.
  std::atomic<bool> woke{false};
  std::thread infinite([&] {
    Sleep(INFINITE);
    woke = true;
  });
  ASSERT_TRUE(vnp::testing::WaitForTestTimeSleepers(1, kWaitForSleeperMs));
  Sleep(60000);
  // 10100 + 60000 = 70100.
  EXPECT_EQ(GetTickCount64(), 70100u);
  EXPECT_FALSE(woke.load()) << "INFINITE has no deadline";
  // Must come before the join: no advance of the test clock can end an INFINITE sleep.
  vnp::testing::UseHostTickClock();
  infinite.join();
  EXPECT_TRUE(woke.load());
}

TEST(TickClock, GoingBackToTheHostClockEndsEverySleepInTestTime) {
  // Set without ScopedTickClock because the return to the host clock is itself under test.
  vnp::testing::SetTickClock(0);
  std::thread sleepers[] = {std::thread([] { Sleep(3600000); }), std::thread([] { Sleep(INFINITE); })};
  ASSERT_TRUE(vnp::testing::WaitForTestTimeSleepers(2, kWaitForSleeperMs));
  vnp::testing::UseHostTickClock();
  for (std::thread& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(vnp::testing::TestTimeSleepers(), 0u);
  // With no sleepers left and no host time to wait, the call gives up at once.
  EXPECT_FALSE(vnp::testing::WaitForTestTimeSleepers(1, 0));
}

}  // namespace
