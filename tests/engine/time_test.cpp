#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/core/ncs.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "runtime/activity.h"
#include "runtime/thread.h"
#include "runtime/time.h"

namespace {

class ManualTime : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&clock_); }
  void TearDown() override { platform::setClock(nullptr); }
  platform::ManualClock clock_{5'000'000'000};
};

TEST_F(ManualTime, ClocksStartAtZeroAndMillisecondsSaturate) {
  EXPECT_EQ(Time_getMilliseconds(), 0u);
  EXPECT_EQ(Time_getMicroseconds(), 0u);
  EXPECT_EQ(Time_getSeconds(), 0.0);
  clock_.advanceMs(1500);
  EXPECT_EQ(Time_getMilliseconds(), 1500u);
  EXPECT_EQ(Time_getMicroseconds(), 1'500'000u);
  EXPECT_DOUBLE_EQ(Time_getSeconds(), 1.5);
  EXPECT_EQ(Host_getTickCount(), 1500u);
  clock_.advanceMs(uint64_t(UINT32_MAX) + 10);
  EXPECT_EQ(Time_getMilliseconds(), UINT32_MAX);
  EXPECT_EQ(Time_addSaturating(UINT32_MAX - 5, 10), UINT32_MAX);
  EXPECT_EQ(Time_addSaturating(5, 10), 15u);
}

// A clock installed once the counts have started (another test's, a clock
// put back) may read earlier than where they started: they start again from
// it instead of running backwards to their ceiling and staying there.
TEST_F(ManualTime, ACountStartsAgainOnAClockThatReadsEarlier) {
  Time_getMilliseconds();
  Time_getMicroseconds();
  Time_getSeconds();
  clock_.advanceMs(2000);
  EXPECT_EQ(Time_getMilliseconds(), 2000u);
  platform::ManualClock earlier{1'000'000'000};
  platform::setClock(&earlier);
  EXPECT_EQ(Time_getMilliseconds(), 0u);
  EXPECT_EQ(Time_getMicroseconds(), 0u);
  EXPECT_EQ(Time_getSeconds(), 0.0);
  earlier.advanceMs(5);
  EXPECT_EQ(Time_getMilliseconds(), 5u);
  EXPECT_EQ(Host_getTickCount(), 5u);
  EXPECT_EQ(Time_getMicroseconds(), 5000u);
  // A clock that reads later goes on from the same start.
  platform::setClock(&clock_);
  EXPECT_EQ(Time_getMilliseconds(), 6000u);
  platform::setClock(&earlier);
  EXPECT_EQ(Time_getMilliseconds(), 5u);
}

TEST_F(ManualTime, SleepWaitsForMoreThanN) {
  Time_getMilliseconds();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> elapsed{0};
  std::thread t([&] {
    elapsed = Time_sleepMilliseconds(0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());  // the manual clock has not moved
  // Step one millisecond at a time until the sleeper notices.
  int steps = 0;
  while (!done.load() && steps < 10000) {
    clock_.advanceMs(1);
    ++steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  t.join();
  // The sleeper polls the clock, so on a loaded machine it may wake a step late.
  EXPECT_GE(elapsed.load(), 1u);
  EXPECT_LE(elapsed.load(), uint32_t(steps));
}

// The millisecond count stops at its end; a sleep begun just before still
// ends once its time has passed.
TEST_F(ManualTime, ASleepAcrossTheEndOfTheMillisecondCountEnds) {
  Time_getMilliseconds();
  clock_.advanceMs(uint64_t(UINT32_MAX) - 3);
  struct State {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> elapsed{0};
  };
  auto state = std::make_shared<State>();
  std::thread t([state] {
    state->elapsed = Time_sleepMilliseconds(10);
    state->done = true;
  });
  int steps = 0;
  while (!state->done.load() && steps < 1000) {
    clock_.advanceMs(1);
    ++steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!state->done.load()) {
    // Left behind, it would never end; the state outlives the test.
    t.detach();
    FAIL() << "the sleep did not end " << steps << " ms after it began";
  }
  t.join();
  EXPECT_GE(state->elapsed.load(), 11u);
  EXPECT_LE(state->elapsed.load(), uint32_t(steps));
}

TEST_F(ManualTime, LinkActivityMeter) {
  EXPECT_EQ(IsNetworkInputIdle(), 1);
  Eng_noteLinkActivity(100, 100);
  EXPECT_EQ(PAL_activityLevel(), 3);
  Eng_noteLinkActivity(10000, 4000);
  EXPECT_EQ(PAL_activityLevel(), 3);
  Eng_noteLinkActivity(100, 50);
  EXPECT_EQ(PAL_activityLevel(), 2);
  Eng_noteLinkActivity(100, 100);
  for (int i = 0; i < 4; ++i) Eng_noteLinkActivity(100, i % 2 ? 0 : -1);
  EXPECT_EQ(PAL_activityLevel(), 0);
  Eng_noteLinkActivity(100, 0);
  EXPECT_EQ(PAL_activityLevel(), 0);
  Eng_noteLinkActivity(100, 50);
  Eng_noteLinkActivity(100, 0);
  EXPECT_EQ(PAL_activityLevel(), 1);
  EXPECT_EQ(IsNetworkInputIdle(), 1);  // no drive burst
  PAL_noteDriveActivity();
  EXPECT_EQ(IsNetworkInputIdle(), 0);
}

// The idle timer is the main loop's: a drive burst seen on the engine's
// receive thread switches its period there, not on the receiving thread
// (where it freed the timer under a nudge queued on the loop), and a switch
// that comes after the timer's end makes none.
TEST_F(ManualTime, ADriveBurstOffTheMainThreadSwitchesTheIdleTimerOnTheMainLoop) {
  ASSERT_EQ(PlatAppMainStart(), 0);
  TAbstractTimer* const& idle = NCS_state().idleTimer;
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->repeatMs, 17u);
  std::thread([] { PAL_noteDriveActivity(); }).join();
  EXPECT_EQ(idle->repeatMs, 17u);
  platform::MainLoop::main().runPending();
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->repeatMs, 4u);
  PlatAppMainExit();
  std::thread([] { Mac_startRepeatingTimer(0.017); }).join();
  platform::MainLoop::main().runPending();
  EXPECT_EQ(idle, nullptr);
}

TEST_F(ManualTime, YieldPacingAndHoldOff) {
  Time_getSeconds();
  NCS_setPollThreadRunning(1);
  Eng_noteLinkActivity(100, 100);  // level 3
  clock_.advanceMs(1000);
  uint64_t y0 = PAL_yieldCount();
  PAL_yieldIfDue(nullptr);
  clock_.advanceMs(50);
  PAL_yieldIfDue(nullptr);
  EXPECT_EQ(PAL_yieldCount() - y0, 1u);
  clock_.advanceMs(200);
  PAL_yieldIfDue(nullptr);
  clock_.advanceMs(200);
  PAL_yieldIfDue(nullptr);
  EXPECT_EQ(PAL_yieldCount() - y0, 3u);

  EXPECT_EQ(PAL_setYieldHoldOff(2.0), 0);
  int marker = 1;
  clock_.advanceMs(1000);
  PAL_yieldIfDue(&marker);
  EXPECT_EQ(PAL_yieldCount() - y0, 3u);
  clock_.advanceMs(1000);
  PAL_yieldIfDue(&marker);  // two seconds have passed
  EXPECT_EQ(PAL_yieldCount() - y0, 4u);
  PAL_setYieldHoldOff(5.0);
  EXPECT_EQ(PAL_setYieldHoldOff(0), 1);
  PAL_yieldIfDue(&marker);
  EXPECT_EQ(PAL_yieldCount() - y0, 5u);
  NCS_setPollThreadRunning(0);
}

TEST_F(ManualTime, MainLoopTimers) {
  auto& loop = platform::MainLoop::main();
  int once = 0, repeat = 0;
  auto bump = [](TAbstractTimer*, void* p) { ++*static_cast<int*>(p); };
  TAbstractTimer* a = Mac_createTimer(0.5, 0, bump, &once);
  TAbstractTimer* b = Mac_createTimer(5.0, 0.1, bump, &repeat);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  clock_.advanceMs(100);
  loop.runPending();
  EXPECT_EQ(once, 0);
  EXPECT_EQ(repeat, 1);  // the first delay is ignored when there is a period
  clock_.advanceMs(400);
  loop.runPending();
  EXPECT_EQ(once, 1);
  clock_.advanceMs(1000);
  loop.runPending();
  EXPECT_EQ(once, 1);
  EXPECT_GE(repeat, 2);
  Mac_destroyTimer(&b);
  EXPECT_EQ(b, nullptr);
  int before = repeat;
  clock_.advanceMs(1000);
  loop.runPending();
  EXPECT_EQ(repeat, before);
  Mac_destroyTimer(&a);
  Mac_destroyTimer(&a);
}

TEST(Threads, NewThreadRunsTheProcedureAndMainIsRecordedOnce) {
  static std::atomic<int> ran{0};
  static int seven = 7;
  pthread_t t = Mac_Threads_NewThread(
      [](void* arg) -> void* {
        ran = *static_cast<int*>(arg);
        return nullptr;
      },
      &seven);
  EXPECT_NE(t, pthread_t{});
  for (int i = 0; i < 2000 && ran == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), 7);
  EXPECT_EQ(Mac_ThreadsGetMainThreadID(), pthread_t{});
  Mac_ThreadsSaveMainThreadID(pthread_self());
  EXPECT_EQ(Mac_ThreadsGetMainThreadID(), pthread_self());
  EXPECT_DEATH(Mac_ThreadsSaveMainThreadID(pthread_self()), "");
}

TEST(Dates, LocalDateAndTime) {
  HostDate d{};
  HostTime t{};
  Host_getLocalDate(&d);
  Host_getLocalTime(&t);
  EXPECT_GE(d.year, 2020);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_LT(t.hour, 24);
  EXPECT_EQ(t.hundredths, 0);
  EXPECT_GT(Time_getEpochMilliseconds(), 1'600'000'000'000ull);
}

}  // namespace
