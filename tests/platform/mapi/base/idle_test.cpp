// The idle engine: one deterministic pass runs the enabled routines by priority; routines
// may change the engine while a pass runs; intervals hold routines back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mapi.h"

namespace {

// Shared by the routines of one test. A handle set here is acted on by the next Record call and
// then cleared.
struct Log {
  std::string calls;
  FTG toDeregister = FTG_NULL;
  FTG toDisable = FTG_NULL;
};

// A routine's registered parameter. The engine keeps only its address, so it must outlive the
// registration.
struct Tagged {
  Log* log;
  char name;
};

// Logs its letter first and then carries out the pending removal or disabling, so the engine is
// changed from inside a running pass.
BOOL STDAPICALLTYPE Record(LPVOID parameter) {
  auto* tagged = static_cast<Tagged*>(parameter);
  tagged->log->calls += tagged->name;
  if (tagged->log->toDeregister) DeregisterIdleRoutine(tagged->log->toDeregister);
  if (tagged->log->toDisable) EnableIdleRoutine(tagged->log->toDisable, FALSE);
  // Cleared so that later routines in the same pass do not repeat the request.
  tagged->log->toDeregister = tagged->log->toDisable = FTG_NULL;
  return FALSE;
}

class IdleFixture : public testing::Test {
 protected:
  // Each test is the engine's one user, so the matching call in TearDown drops the routines it
  // left registered.
  void SetUp() override { ASSERT_EQ(MAPIInitIdle(nullptr), 0); }
  void TearDown() override { MAPIDeinitIdle(); }
  Log log_;
};

TEST_F(IdleFixture, OnePassRunsEnabledRoutinesByPriorityThenRegistrationOrder) {
  Tagged a{&log_, 'a'}, b{&log_, 'b'}, c{&log_, 'c'}, d{&log_, 'd'};
  // IDLE_PASS_ALL does not wait for intervals, so this routine runs in the first pass despite
  // having one.
  FTG low = FtgRegisterIdleRoutine(Record, &a, -1, 50, FIROINTERVAL);
  FTG high = FtgRegisterIdleRoutine(Record, &b, 5, 0, FIRONONE);
  FTG lowToo = FtgRegisterIdleRoutine(Record, &c, -1, 0, FIRONONE);
  FTG disabled = FtgRegisterIdleRoutine(Record, &d, 9, 0, FIRODISABLED);
  ASSERT_NE(low, FTG_NULL);
  ASSERT_NE(disabled, FTG_NULL);
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 3u);
  // Priority 5 comes before the two at -1, which keep their registration order; 'd' has the
  // highest priority but is disabled.
  EXPECT_EQ(log_.calls, "bac");
  EnableIdleRoutine(disabled, TRUE);
  // FIRCPRI limits the change to the priority, so the null routine and parameter are ignored. The
  // order becomes d at 9, c at 7, b at 5, a at -1.
  ChangeIdleRoutine(lowToo, nullptr, nullptr, 7, 0, 0, FIRCPRI);
  log_.calls.clear();
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 4u);
  EXPECT_EQ(log_.calls, "dcba");
  DeregisterIdleRoutine(high);
  DeregisterIdleRoutine(high);  // a second time is harmless
  log_.calls.clear();
  vnp::RunIdlePass(vnp::IDLE_PASS_ALL);
  EXPECT_EQ(log_.calls, "dca");
}

TEST_F(IdleFixture, RoutinesRemovedOrDisabledDuringAPassAreSkipped) {
  Tagged first{&log_, '1'}, second{&log_, '2'}, third{&log_, '3'};
  FtgRegisterIdleRoutine(Record, &first, 3, 0, FIRONONE);
  FTG victim = FtgRegisterIdleRoutine(Record, &second, 2, 0, FIRONONE);
  FTG sleeper = FtgRegisterIdleRoutine(Record, &third, 1, 0, FIRONONE);
  log_.toDeregister = victim;
  log_.toDisable = FTG_NULL;
  // The first routine removes the second before its turn, so two of the three run.
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 2u);
  EXPECT_EQ(log_.calls, "13");
  log_.calls.clear();
  log_.toDisable = sleeper;
  vnp::RunIdlePass(vnp::IDLE_PASS_ALL);
  // The second routine is already gone and the first now disables the third, which leaves one
  // letter.
  EXPECT_EQ(log_.calls, "1");
}

TEST_F(IdleFixture, IntervalsAndOnceOnlyHoldRoutinesBack) {
  Tagged interval{&log_, 'i'}, once{&log_, 'o'};
  FtgRegisterIdleRoutine(Record, &interval, 0, 20, FIROINTERVAL);  // every 200 ms
  FtgRegisterIdleRoutine(Record, &once, 0, 0, FIROONCEONLY);
  vnp::NoteIdleActivity();
  // Without IDLE_PASS_ALL the pass respects intervals.
  EXPECT_EQ(vnp::RunIdlePass(0), 1u);  // the once-only routine; the interval has not passed
  EXPECT_EQ(log_.calls, "o");
  // Longer than the 200 ms interval, so the first routine is due again, while the once-only one
  // has had its turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  log_.calls.clear();
  EXPECT_EQ(vnp::RunIdlePass(0), 1u);
  EXPECT_EQ(log_.calls, "i");
  EXPECT_EQ(vnp::RunIdlePass(0), 0u);  // just ran: not due again yet
}

// A routine that, once called, waits until the test opens the gate.
struct Gate {
  // Guards both flags; the condition variable announces a change to either one.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

BOOL STDAPICALLTYPE WaitAtGate(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  std::unique_lock<std::mutex> hold(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  // Waiting releases the mutex, which lets the test set open. The condition is checked again on
  // each wake, so a stray one does not end the wait.
  gate->changed.wait(hold, [gate] { return gate->open; });
  return FALSE;
}

TEST_F(IdleFixture, DeregisteringWaitsForACallAnotherThreadHasBegunButNotForItsOwn) {
  Gate gate;
  FTG routine = FtgRegisterIdleRoutine(WaitAtGate, &gate, 0, 0, FIRONONE);
  ASSERT_NE(routine, FTG_NULL);
  std::thread pass([] { vnp::RunIdlePass(vnp::IDLE_PASS_ALL); });
  {
    // Makes sure the routine is really running before deregistration starts; otherwise it might be
    // removed before it was called.
    std::unique_lock<std::mutex> hold(gate.mutex);
    gate.changed.wait(hold, [&] { return gate.entered; });
  }
  // The routine's owner frees its parameter once deregistration returns: it must not
  // return while the call runs.
  std::future<void> removed = std::async(std::launch::async, [routine] { DeregisterIdleRoutine(routine); });
  // A timeout is the expected outcome: the removal is still blocked after 200 ms because the gate
  // is shut.
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> hold(gate.mutex);
    // The gate has to open before the join below, since the pass cannot end while its routine
    // waits.
    gate.open = true;
  }
  gate.changed.notify_all();
  pass.join();
  removed.get();
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 0u);

  // A routine that deregisters itself returns from its own call.
  Tagged self{&log_, 's'};
  // Record finds its own handle in the log and removes itself. Waiting for the running call to end
  // would then hang for ever, so the engine must not wait on the calling thread.
  log_.toDeregister = FtgRegisterIdleRoutine(Record, &self, 0, 0, FIRONONE);
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 1u);
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 0u);
}

TEST(MapiIdle, NeedsInitialisationAndForgetsRoutinesWhenTheLastUserLeaves) {
  Log log;
  Tagged a{&log, 'a'};
  // Registration gives no handle before the engine has been initialised.
  EXPECT_EQ(FtgRegisterIdleRoutine(Record, &a, 0, 0, 0), FTG_NULL);
  ASSERT_EQ(MAPIInitIdle(nullptr), 0);
  // Initialisations are counted: after two, the first MAPIDeinitIdle keeps the routine and the
  // second drops it.
  ASSERT_EQ(MAPIInitIdle(nullptr), 0);
  ASSERT_NE(FtgRegisterIdleRoutine(Record, &a, 0, 0, 0), FTG_NULL);
  MAPIDeinitIdle();
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 1u);  // one user is left
  MAPIDeinitIdle();
  EXPECT_EQ(vnp::RunIdlePass(vnp::IDLE_PASS_ALL), 0u);
  EXPECT_EQ(FtgRegisterIdleRoutine(nullptr, &a, 0, 0, 0), FTG_NULL);
}

}  // namespace
