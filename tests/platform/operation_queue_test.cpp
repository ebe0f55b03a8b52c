/*
 * Fills operation queues with work that blocks on a Gate, so that the tests can stop at a known
 * point and look at what is running. They cover the limit on parallel work, dependencies,
 * cancelling and waiting. A Gate's counters change under its mutex, and every queue is drained
 * before the locals that its work refers to go away.
 */
#include "platform/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

using platform::Operation;
using platform::OperationQueue;

// Work that holds until released, counting how many hold at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // The gate is never closed again, so work that arrives after release() passes straight through.
  bool open = false;
  // Those holding now, the peak of that number, and all who ever came. With six threads held and
  // four more following later, entered ends at 10 while most stays 6.
  int inside = 0, most = 0, entered = 0;
  void pass() {
    std::unique_lock lk(mu);
    ++entered;
    most = std::max(most, ++inside);
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
    --inside;
  }
  // Gives up after ten seconds and returns false, so a queue that starts too little work fails the
  // test rather than hanging it.
  bool waitEntered(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(OperationQueue, AtMostNAtOnceOnNamedThreadsAndTheDependantLast) {
  OperationQueue q("dsmanager_icon_download_queue", 6);
  Gate gate;
  std::mutex mu;
  std::vector<std::string> names;
  std::atomic<int> done{0};
  // The value -1 means that the completion has not run; 10 means that it ran after all its
  // dependencies.
  std::atomic<int> seenAtCompletion{-1};
  // Suspending first lets all ten dependencies be set up before any work can start.
  q.setSuspended(true);
  auto completion = std::make_shared<Operation>([&] { seenAtCompletion = done.load(); });
  for (int i = 0; i < 10; ++i) {
    auto op = std::make_shared<Operation>([&] {
      {
        std::lock_guard lk(mu);
        names.push_back(platform::currentThreadName());
      }
      gate.pass();
      ++done;
    });
    completion->addDependency(op);
    q.addOperation(op);
  }
  q.addOperation(completion);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate.entered, 0);  // suspended: nothing starts
  q.setSuspended(false);
  ASSERT_TRUE(gate.waitEntered(6));
  // Leaves time for a seventh operation to slip in if the limit were not kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate.entered, 6);
  EXPECT_EQ(seenAtCompletion.load(), -1);
  gate.release();
  ASSERT_TRUE(q.waitUntilAllOperationsAreFinished());
  EXPECT_EQ(gate.most, 6);
  EXPECT_EQ(seenAtCompletion.load(), 10);
  EXPECT_TRUE(completion->isFinished());
  // The queue's name has 29 characters, of which the thread name keeps the first 15.
  for (auto& n : names) EXPECT_EQ(n, "dsmanager_icon_");
}

TEST(OperationQueue, CancelDropsWhatHasNotStartedAndWaitsForRunningWork) {
  OperationQueue q("cancel-test", 2);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) q.addOperation([&] {
      gate.pass();
      ++ran;
    });
  auto dependant = std::make_shared<Operation>([&] { ran += 100; });
  q.addOperation(dependant);
  ASSERT_TRUE(gate.waitEntered(2));
  q.cancelAllOperations();
  // Two of the six operations were running; three more gated ones and the last were still queued
  // and are dropped.
  EXPECT_EQ(q.operationCount(), 2u);  // the two running ones
  EXPECT_TRUE(dependant->isCancelled());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.release();
  });
  ASSERT_TRUE(q.waitUntilAllOperationsAreFinished());
  opener.join();
  // Work that had wrongly started would show in the sum: the last operation alone would add 100.
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(q.operationCount(), 0u);
  // The queue goes on serving after a cancel.
  q.addOperation([&] { ran += 10; });
  q.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 12);
}

TEST(OperationQueue, ACancelledDependencyStillLetsItsDependantRun) {
  OperationQueue q("dep-test", 3);
  std::atomic<int> ran{0};
  q.setSuspended(true);
  auto first = std::make_shared<Operation>([&] { ran += 1; });
  auto second = std::make_shared<Operation>([&] { ran += 10; });
  second->addDependency(first);
  q.addOperation(second);
  q.addOperation(first);
  // The queue is still suspended, so the first operation cannot have begun. It counts as done for
  // its dependant without running: the sum is 10, not 11.
  first->cancel();
  q.setSuspended(false);
  q.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 10);
}

TEST(OperationQueue, WaitingFromItsOwnThreadIsRefused) {
  OperationQueue q("self-wait", 1);
  std::atomic<int> answer{-1};
  // The operation would wait for its own end, so the call must return false, which gives 0.
  q.addOperation([&] { answer = q.waitUntilAllOperationsAreFinished() ? 1 : 0; });
  q.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(answer.load(), 0);
}

}  // namespace
