#include "platform/serial_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {
namespace {

TEST(SerialQueue, KeepsFifoOrderForEachProducerAcrossThreads) {
  SerialQueue queue("fifo-test");
  constexpr int kThreads = 4, kPerThread = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) queue.async([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& p : producers) p.join();
  queue.sync([] {});
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "producer " << t;
  }
}

TEST(SerialQueue, RunsTasksOneAtATimeOnItsNamedThread) {
  SerialQueue queue("a-rather-long-queue-name");
  std::atomic<int> inside{0}, maxInside{0};
  std::string threadName;
  for (int i = 0; i < 200; ++i) {
    queue.async([&] {
      int now = ++inside;
      maxInside = std::max(maxInside.load(), now);
      --inside;
    });
  }
  queue.sync([&] { threadName = currentThreadName(); });
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_EQ(threadName, "a-rather-long-q");
  EXPECT_EQ(threadName.size(), 15u);
}

// The hook follows every task, queued or synchronous, on the queue's thread,
// after the task has finished.
TEST(SerialQueue, AfterEachHookFollowsEveryTaskOnItsThread) {
  std::vector<int> log;
  std::atomic<bool> offThread{false};
  {
    std::atomic<SerialQueue*> self{nullptr};
    SerialQueue queue("hook-test", [&] {
      if (SerialQueue::current() != self.load()) offThread = true;
      log.push_back(-1);
    });
    self = &queue;
    for (int i = 0; i < 3; ++i) queue.async([&log, i] { log.push_back(i); });
    queue.sync([&log] { log.push_back(3); });
  }  // joined: every hook has run
  EXPECT_FALSE(offThread.load());
  EXPECT_EQ(log, (std::vector<int>{0, -1, 1, -1, 2, -1, 3, -1}));
}

TEST(SerialQueue, SyncFromMainThreadIsCountedWhileItWaits) {
  ASSERT_TRUE(isMainThread());
  SerialQueue queue("count-test");
  std::atomic<uint32_t> seenInside{0};
  ASSERT_TRUE(queue.sync([&] { seenInside = queue.mainThreadWaiters(); }));
  EXPECT_EQ(seenInside.load(), 1u);
  EXPECT_EQ(queue.mainThreadWaiters(), 0u) << "released after the sync";

  // A sync from another thread is not a main-thread waiter.
  std::thread other([&] { queue.sync([&] { seenInside = queue.mainThreadWaiters(); }); });
  other.join();
  EXPECT_EQ(seenInside.load(), 0u);
}

TEST(SerialQueue, SyncOntoItselfIsRefusedNotDeadlocked) {
  SerialQueue queue("self-sync");
  std::atomic<bool> innerRan{false};
  bool accepted = true;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    accepted = queue.sync([&] { innerRan = true; });
  });
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(innerRan.load());
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncPassesExceptionsBackToTheCaller) {
  SerialQueue queue("throws");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(queue.sync([] {})) << "queue still serves after a throwing task";
}

TEST(SerialQueue, DelayedTasksRunInDeadlineOrderOnAManualClock) {
  ManualClock clock;
  SerialQueue queue("after-test", &clock);
  std::vector<int> order;
  std::mutex mu;
  auto record = [&](int v) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(v);
  };
  queue.after(30, [&] { record(30); });
  queue.after(10, [&] { record(10); });
  queue.after(20, [&] { record(20); });
  queue.sync([] {});
  EXPECT_TRUE(order.empty()) << "nothing is due before the clock moves";

  clock.advanceMs(15);
  for (int i = 0; i < 200 && order.size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  clock.advanceMs(100);
  for (int i = 0; i < 200 && order.size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

TEST(SerialQueue, CurrentNamesTheRunningQueue) {
  SerialQueue queue("current");
  SerialQueue* seen = nullptr;
  queue.sync([&] { seen = SerialQueue::current(); });
  EXPECT_EQ(seen, &queue);
  EXPECT_EQ(SerialQueue::current(), nullptr);
}


// A watched descriptor is served on the queue's thread between tasks; one
// that stays readable without being taken is looked at again only after the
// next task; tasks still run while the thread waits on it; after the watch
// ends its callback is never called again, even with the descriptor readable.
TEST(SerialQueue, WatchedDescriptorIsServedBetweenTasksAndNeverSpins) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  SerialQueue queue("watch-test");
  std::atomic<int> calls{0};
  std::atomic<bool> offThread{false}, taskRan{false}, spunWithoutTask{false};
  std::atomic<int> takeNext{1};  // how many bytes the next call takes
  std::vector<char> taken;       // on the queue's thread only
  queue.watchReadable(fds[0], [&] {
    if (SerialQueue::current() != &queue) offThread = true;
    // Counted on the way out: the test moves on once a call has finished.
    struct Count {
      std::atomic<int>& calls;
      ~Count() { ++calls; }
    } count{calls};
    if (calls.load() > 0 && !taskRan.exchange(false)) spunWithoutTask = true;
    if (takeNext.load() == 0) return false;
    char c;
    if (::read(fds[0], &c, 1) != 1) return false;
    taken.push_back(c);
    return true;
  });
  // Tasks posted while the thread waits on the descriptor wake it.
  ASSERT_TRUE(queue.sync([&] { taskRan = true; }));

  ASSERT_EQ(::write(fds[1], "a", 1), 1);
  while (calls.load() < 1) std::this_thread::yield();
  // Readable but not taken: the next look comes only after a task.
  takeNext = 0;
  taskRan = true;  // the call above was due to data, not a spin
  ASSERT_EQ(::write(fds[1], "b", 1), 1);
  while (calls.load() < 2) std::this_thread::yield();
  queue.async([&] { taskRan = true; });
  while (calls.load() < 3) std::this_thread::yield();
  EXPECT_FALSE(spunWithoutTask.load()) << "called again with no task in between";

  // Ended from another thread: no call once it returns, data or not.
  std::thread other([&] { queue.watchReadable(-1, nullptr); });
  other.join();
  const int before = calls.load();
  ASSERT_EQ(::write(fds[1], "c", 1), 1);
  std::vector<char> seen;
  ASSERT_TRUE(queue.sync([&] { seen = taken; }));
  ASSERT_TRUE(queue.sync([] {}));
  EXPECT_EQ(calls.load(), before);
  EXPECT_EQ(seen, (std::vector<char>{'a'}));
  EXPECT_FALSE(offThread.load());
  ::close(fds[0]);
  ::close(fds[1]);
}

// The wake-up of a thread waiting on its watch is never read back: each of
// thousands of tasks posted while it waits must still wake it.
TEST(SerialQueue, EveryTaskPostedWhileTheThreadWaitsOnItsWatchWakesIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  SerialQueue queue("kick-test");
  queue.watchReadable(fds[0], [] { return false; });
  int ran = 0;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(queue.sync([&] { ++ran; }));
  queue.watchReadable(-1, nullptr);
  EXPECT_EQ(ran, 5000);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform

namespace {

// A queue waits on a test's manual clock for a delayed task, and the test
// ends with its clock: the wait lets go of it instead of reading it freed.
TEST(SerialQueue, AManualClockThatGoesWhileADelayedTaskWaitsIsLetGo) {
  auto manual = std::make_unique<platform::ManualClock>(1'000'000);
  platform::setClock(manual.get());
  platform::SerialQueue q("test.clock-goes");
  q.after(60'000, [] {});
  q.sync([] {});
  // Gives the queue's thread the moment it takes to reach its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  manual.reset();  // uninstalls itself, then waits until nothing waits on it
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ran = false;
  q.sync([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(platform::clock().isManual());
}

}  // namespace
