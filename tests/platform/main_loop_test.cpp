#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "platform/serial_queue.h"
#include "platform/thread.h"

namespace platform {
namespace {

TEST(MainLoop, TimersFireInDeadlineThenCreationOrderOnAManualClock) {
  ManualClock clock;
  MainLoop loop(&clock);
  std::vector<std::string> fired;
  loop.addTimer(20, [&] { fired.push_back("b20"); });
  loop.addTimer(10, [&] { fired.push_back("a10"); });
  loop.addTimer(20, [&] { fired.push_back("c20"); });
  auto cancelled = loop.addTimer(15, [&] { fired.push_back("cancelled"); });
  EXPECT_TRUE(loop.cancelTimer(cancelled));
  EXPECT_FALSE(loop.cancelTimer(cancelled));

  EXPECT_EQ(loop.runPending(), 0u);
  clock.advanceMs(10);
  loop.runPending();
  EXPECT_EQ(fired, (std::vector<std::string>{"a10"}));
  clock.advanceMs(10);
  loop.runPending();
  EXPECT_EQ(fired, (std::vector<std::string>{"a10", "b20", "c20"}));
  EXPECT_EQ(loop.activeTimers(), 0u);
}

TEST(MainLoop, RepeatingTimerFiresEachPeriodAndStopsWhenCancelledFromItsCallback) {
  ManualClock clock;
  MainLoop loop(&clock);
  int count = 0;
  MainLoop::TimerId id = 0;
  id = loop.addTimer(
      5,
      [&] {
        if (++count == 3) loop.cancelTimer(id);
      },
      5);
  for (int i = 0; i < 10; ++i) {
    clock.advanceMs(5);
    loop.runPending();
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(loop.activeTimers(), 0u);
}

TEST(MainLoop, PostedTasksRunBeforeTimersInPostOrder) {
  ManualClock clock;
  MainLoop loop(&clock);
  std::vector<int> order;
  loop.addTimer(0, [&] { order.push_back(100); });
  loop.post([&] { order.push_back(1); });
  loop.post([&] { order.push_back(2); });
  loop.runPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 100}));
}

// A task that posts another each time it runs (a busy page's pictures)
// never leaves the queue empty: due timers still run between its turns, and
// what is posted meanwhile waits for the timers due before it.
TEST(MainLoop, DueTimersRunBetweenTasksThatKeepBeingPosted) {
  ManualClock clock;
  MainLoop loop(&clock);
  int posts = 0, fired = 0;
  // Bounded, so that a loop that starves its timers fails rather than hangs.
  std::function<void()> again = [&] {
    if (++posts < 10'000) loop.post(again);
  };
  loop.post(again);
  loop.addTimer(5, [&] { ++fired; }, 5);
  for (int period = 1; period <= 4; ++period) {
    clock.advanceMs(5);
    const int before = posts;
    EXPECT_TRUE(loop.runUntil([&] { return fired == period; }, 1000)) << "period " << period;
    EXPECT_LE(posts - before, 2) << "the timer waited behind the posts";
  }
  std::vector<int> order;
  loop.addTimer(0, [&] { order.push_back(100); });
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(2); });
  });
  loop.runUntil([&] { return order.size() == 3; }, 1000);
  EXPECT_EQ(order, (std::vector<int>{1, 100, 2}));
}

TEST(MainLoop, RunUntilTimesOutOnTheLoopClock) {
  ManualClock clock;
  MainLoop loop(&clock);
  // Another thread moves the manual clock until the wait ends: a fixed number
  // of steps could all pass before runUntil reads its start time, and the
  // deadline would then never come.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      clock.advanceMs(10);
    }
  });
  const uint64_t before = clock.monotonicMs();
  EXPECT_FALSE(loop.runUntil([] { return false; }, 100));
  EXPECT_GE(clock.monotonicMs(), before + 100u);
  done = true;
  mover.join();
}

TEST(MainLoop, NestedRunUntilServesSyncFromAnotherThread) {
  MainLoop loop;  // owned by this thread
  std::atomic<bool> syncRan{false}, dialogAnswered{false};
  int depthSeenBySync = 0;

  loop.post([&] {
    // A blocking "dialog": a nested loop that waits for an answer which only
    // comes after another thread's sync onto this loop has been served.
    std::thread worker([&] {
      loop.sync([&] {
        depthSeenBySync = loop.depth();
        syncRan = true;
      });
      loop.post([&] { dialogAnswered = true; });
    });
    bool answered = loop.runUntil([&] { return dialogAnswered.load(); }, 5000);
    worker.join();
    EXPECT_TRUE(answered);
  });

  EXPECT_TRUE(loop.runUntil([&] { return dialogAnswered.load(); }, 5000));
  EXPECT_TRUE(syncRan.load());
  EXPECT_EQ(depthSeenBySync, 2) << "served by the nested loop";
}

TEST(MainLoop, NestedRunUntilServesTimers) {
  ManualClock clock;
  MainLoop loop(&clock);
  bool outer = false, inner = false;
  loop.addTimer(10, [&] {
    outer = true;
    loop.addTimer(10, [&] { inner = true; });
    std::thread mover([&] {
      for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.advanceMs(1);
      }
    });
    EXPECT_TRUE(loop.runUntil([&] { return inner; }, 1000));
    mover.join();
  });
  clock.advanceMs(10);
  loop.runPending();
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
}

TEST(MainLoop, SyncOnTheLoopThreadRunsAtOnce) {
  MainLoop loop;
  bool ran = false;
  loop.sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainLoop, MainLoopBelongsToTheMainThread) {
  bool fromWorker = true;
  std::thread([&] { fromWorker = MainLoop::main().isLoopThread(); }).join();
  EXPECT_FALSE(fromWorker);
  EXPECT_TRUE(MainLoop::main().isLoopThread());
}

TEST(MainLoop, QuitFromAnotherThreadEndsRun) {
  MainLoop loop;
  std::atomic<bool> served{false};
  std::thread other([&] {
    loop.sync([&] { served = true; });
    loop.quit();
  });
  loop.run();
  other.join();
  EXPECT_TRUE(served.load());
}

TEST(MainLoop, EngineQueueSyncFromNestedMainLoopDoesNotDeadlock) {
  // The main thread waits in a nested loop for the engine queue, whose task
  // itself needs the main thread: the pattern of a blocking logon.
  MainLoop& loop = MainLoop::main();
  SerialQueue engine("engine");
  std::atomic<bool> done{false};
  engine.async([&] {
    loop.sync([] {});
    done = true;
    loop.wake();
  });
  EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, 5000));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(MainLoop, RunUntilOnAManualClockSeesAConditionSetByAnotherThread) {
  ManualClock clock;
  MainLoop loop(&clock);
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag = true;  // no task posted, no wake(): the loop must still notice
  });
  EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, 1000));
  setter.join();
}

// A watch runs on the loop's thread when its descriptor is ready, also
// while posted tasks keep coming, and never after its removal; a post from
// another thread ends a poll that waits on a silent descriptor.
TEST(MainLoop, DescriptorWatchesRunWhenReadyAndNeverAfterRemoval) {
  MainLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<short> seen;
  auto id = loop.addWatch(fds[0], POLLIN, [&](short revents) {
    EXPECT_TRUE(loop.isLoopThread());
    seen.push_back(revents);
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
  });
  EXPECT_EQ(loop.activeWatches(), 1u);

  std::atomic<bool> posted{false};
  std::thread poster([&] {
    loop.post([&] { posted = true; });
  });
  EXPECT_TRUE(loop.runUntil([&] { return posted.load(); }, 60'000));
  poster.join();
  EXPECT_TRUE(seen.empty());

  // A task that reposts itself keeps the loop busy; the descriptor is still served.
  std::function<void()> busy = [&] { loop.post(busy); };
  loop.post(busy);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(loop.runUntil([&] { return !seen.empty(); }, 60'000));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] & POLLIN);
  busy = [] {};

  EXPECT_TRUE(loop.removeWatch(id));
  EXPECT_FALSE(loop.removeWatch(id));
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  loop.runPending();
  EXPECT_EQ(seen.size(), 1u);

  // A closed writer is a hang-up the watch sees without asking for it.
  std::vector<short> hangups;
  MainLoop::WatchId hup = 0;
  hup = loop.addWatch(fds[0], 0, [&](short revents) {
    hangups.push_back(revents);
    loop.removeWatch(hup);
  });
  ::close(fds[1]);
  EXPECT_TRUE(loop.runUntil([&] { return !hangups.empty(); }, 60'000));
  EXPECT_TRUE(hangups[0] & POLLHUP);
  loop.runPending();
  EXPECT_EQ(hangups.size(), 1u);
  ::close(fds[0]);
}

}  // namespace
}  // namespace platform
