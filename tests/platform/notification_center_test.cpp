/*
 * Registers observers by name, sender and loop, posts to them from one or more threads and counts
 * the calls. An observer without a loop runs inside post() on the posting thread; one with a loop
 * is queued there and runs when that loop is served. Removal has to hold in each of these
 * situations: before a queued delivery, during the observer's own call, and during a call on
 * another thread.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/main_loop.h"

namespace platform {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderWithUserInfo) {
  NotificationCenter center;
  int a = 0, any = 0, fromSender = 0;
  std::string user;
  // Only the address of this variable matters, as the identity of a sender.
  int sender = 0;
  center.addObserver("A", [&](const Notification& n) {
    ++a;
    if (auto it = n.userInfo.find("user"); it != n.userInfo.end()) user = std::any_cast<std::string>(it->second);
  });
  center.addObserver("", [&](const Notification&) { ++any; });
  center.addObserver("A", [&](const Notification&) { ++fromSender; }, &sender);

  // The payload is built as std::string because the any_cast above needs that exact type and
  // throws for a const char*. The third post has no user info, so "kim" stays.
  center.post("A", nullptr, {{"user", std::string("kim")}});
  center.post("B");
  center.post("A", &sender);
  // An empty name observes all three posts, "A" the first and third, and the observer bound to a
  // sender only the third.
  EXPECT_EQ(a, 2);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(fromSender, 1);
  EXPECT_EQ(user, "kim");
}

TEST(NotificationCenter, RemovedObserverReceivesNothing) {
  NotificationCenter center;
  int kept = 0, removed = 0;
  center.addObserver("N", [&](const Notification&) { ++kept; });
  auto token = center.addObserver("N", [&](const Notification&) { ++removed; });
  center.post("N");
  center.removeObserver(token);
  center.removeObserver(token);  // twice is harmless
  center.post("N");
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, ObserverRemovedBeforeQueuedDeliveryRunsGetsNothing) {
  NotificationCenter center;
  MainLoop loop;
  int received = 0;
  auto token = center.addObserver("N", [&](const Notification&) { ++received; }, nullptr, &loop);
  std::thread([&] { center.post("N"); }).join();  // queued on the loop
  center.removeObserver(token);
  loop.runPending();
  EXPECT_EQ(received, 0);
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhileBeingCalled) {
  NotificationCenter center;
  int calls = 0;
  // The callback captures the variable, not its value, because the token is known only once
  // addObserver has returned. Removal from inside the call must not wait for that call, or it
  // would wait for itself.
  NotificationCenter::Token token = 0;
  token = center.addObserver("N", [&](const Notification&) {
    ++calls;
    center.removeObserver(token);
  });
  center.post("N");
  center.post("N");
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
  // The owner of an observer frees what the observer uses once removal
  // returns (an HTTP exchange cancelled by a notification while its worker
  // destroys it).
  NotificationCenter center;
  std::atomic<bool> entered{false}, release{false}, finished{false};
  auto token = center.addObserver("N", [&](const Notification&) {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread poster([&] { center.post("N"); });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    center.removeObserver(token);
    removed = true;
  });
  // The remover gets time to enter removeObserver while the callback still spins. Once it is
  // joined, finished must already be true.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed);
  release = true;
  remover.join();
  EXPECT_TRUE(finished);
  poster.join();
  center.post("N");  // nothing runs any more
}

TEST(NotificationCenter, PostOnMainDeliversOnTheMainLoop) {
  auto& center = NotificationCenter::defaultCenter();
  std::atomic<bool> onMain{false};
  auto token = center.addObserver("M", [&](const Notification&) { onMain = MainLoop::main().isLoopThread(); });
  std::thread([&] { center.postOnMain("M"); }).join();
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return onMain.load(); }, 5000));
  // The default center outlives this test, and the callback refers to the local onMain, so it has
  // to go before the test returns.
  center.removeObserver(token);
}

}  // namespace
}  // namespace platform
