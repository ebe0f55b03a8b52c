// The callout shapes, in-out answers, the main-thread waiters counter and
// the handle check of the registered session screen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "engine/core/session_sharing.h"
#include "platform/main_loop.h"
#include "recording_screen.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/zox_sdk_manager.h"

namespace {

// Checks how a call travels from the engine to the session screen: queued on the main loop, run at
// once, or asked with the caller waiting for it. The fixture swaps the source of the app delegate
// and registers screens, and offMain plays the engine thread while the main loop is served or
// deliberately left alone. Later tests cover the counter that tells the engine the main thread is
// waiting on it, which changes the way a question takes. The last one covers the look-up that
// turns a stored handle back into a live screen.
ZoxSdkAppDelegate* noDelegate() { return nullptr; }

class SdkCallout : public ::testing::Test {
 protected:
  void SetUp() override {
    ZoxSdkManager::sharedInstance();
    // Kept both to restore after the test and to give the rows with a delegate the real source.
    saved_ = Sdk_calloutSources();
  }
  void TearDown() override {
    // The order matters: the real source comes back and the screen is taken away before the queue
    // is drained, so a notice left over from the test finds no screen and cannot run in the next
    // test.
    Sdk_calloutSources() = saved_;
    app().setSessionViewController(nullptr);
    platform::MainLoop::main().runPending();
  }
  static ZoxSdkAppDelegate& app() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }
  // Runs on another thread while the main loop serves it (bounded).
  template <typename F>
  // serveMain: the main loop runs while the thread works (an Ask needs it);
  // otherwise what the thread posts stays queued until the test runs it.
  bool offMain(F f, bool serveMain = true) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      f();
      done = true;
    });
    // With serveMain the result is false if f has not finished after 5 seconds. Without it nobody
    // turns the loop, so f must not need the main thread, or the join below would never return.
    bool ok = serveMain ? platform::MainLoop::main().runUntil([&] { return done.load(); }, 5000) : true;
    t.join();
    return ok;
  }
  SdkCalloutSources saved_{};
};

TEST_F(SdkCallout, EveryShapeWithAScreenWithoutOneAndWithoutTheDelegate) {
  // Notify queues even when called on the main thread. NotifyMainAware runs at once there and
  // queues from elsewhere. Ask returns only after the screen has been called.
  enum Shape { Notify, NotifyMainAware, Ask };
  enum Source { WithScreen, NoScreen, NoDelegate };
  struct Case {
    Shape shape;
    bool fromMain;
    Source source;
    // Tells whether a delegate was found, not whether a screen was reached: without a screen the
    // callouts still return true, and only a missing delegate gives false.
    bool returned;
    // The pair separates queued from immediate. Notify from the main thread gives 0 and then 1,
    // Ask gives 1 and 1, and a call that finds no screen gives 0 and 0.
    int ranBeforeLoop, ranAfterLoop;  // sends seen right after the call, and after the loop ran
    bool onMain;
  } cases[] = {
      {Notify, true, WithScreen, true, 0, 1, true},
      {Notify, false, WithScreen, true, 0, 1, true},
      {NotifyMainAware, true, WithScreen, true, 1, 1, true},
      {NotifyMainAware, false, WithScreen, true, 0, 1, true},
      {Ask, true, WithScreen, true, 1, 1, true},
      {Ask, false, WithScreen, true, 1, 1, true},
      {Notify, false, NoScreen, true, 0, 0, false},
      {Ask, false, NoScreen, true, 0, 0, false},
      {Notify, false, NoDelegate, false, 0, 0, false},
      {NotifyMainAware, true, NoDelegate, false, 0, 0, false},
      {Ask, true, NoDelegate, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::string name = "shape " + std::to_string(c.shape) + (c.fromMain ? " on main" : " off main") + " source " +
                       std::to_string(c.source);
    // A new screen for each row, so its call log starts empty.
    RecordingScreen screen;
    app().setSessionViewController(c.source == WithScreen ? &screen : nullptr);
    Sdk_calloutSources().appDelegate = c.source == NoDelegate ? noDelegate : saved_.appDelegate;
    auto send = [](SessionScreen& s) { static_cast<RecordingScreen&>(s).call("sent"); };
    bool returned = false;
    auto run = [&] {
      if (c.shape == Notify) returned = Callout_notify("test", send);
      else if (c.shape == NotifyMainAware) returned = Callout_notifyMainAware("test", send);
      else returned = Callout_ask("test", send);
    };
    if (c.fromMain) run();
    else ASSERT_TRUE(offMain(run, c.shape == Ask)) << name;
    EXPECT_EQ(returned, c.returned) << name;
    // Has to be read before runPending, which would deliver a queued notice and hide the
    // difference between the shapes.
    EXPECT_EQ(int(screen.callLog().size()), c.ranBeforeLoop) << name;
    platform::MainLoop::main().runPending();
    EXPECT_EQ(int(screen.callLog().size()), c.ranAfterLoop) << name;
    // Runs zero times for the rows in which nothing was sent, so their onMain value is not looked
    // at.
    for (bool onMain : screen.callThreads()) EXPECT_EQ(onMain, c.onMain) << name;
    // The screen dies at the end of this round, so the delegate must let go of it first.
    app().setSessionViewController(nullptr);
  }
}

TEST_F(SdkCallout, QueuedNoticeForAScreenThatHasGoneIsDropped) {
  auto screen = std::make_unique<RecordingScreen>();
  app().setSessionViewController(screen.get());
  EXPECT_TRUE(Callout_notify("test", [](SessionScreen& s) { static_cast<RecordingScreen&>(s).call("sent"); }));
  screen.reset();  // closed before the main loop ran the notice (the delegate not yet told)
  // The notice is still taken from the queue and counted, but it must notice that its screen is
  // gone; calling the lambda would touch freed memory.
  EXPECT_EQ(platform::MainLoop::main().runPending(), 1u);
}

TEST_F(SdkCallout, ViewportAnswersAreInOut) {
  RecordingScreen screen;
  // Three of the ten values are answered, each with a different type. The bool becomes 1 in its
  // 32-bit slot, the last of v, and the values not named keep what the caller put in.
  screen.viewportAnswer = {{"xServerViewportRight", int32_t(1920)}, {"zoomFactor", int16_t(-3)},
                           {"yClientViewportBottom", true}};
  app().setSessionViewController(&screen);
  int32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int16_t flags = 9, zoom = 10;
  // Called from another thread while the main loop is served, since here the screen answers on the
  // main thread.
  ASSERT_TRUE(offMain([&] { getViewport(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &flags, &zoom); }));
  EXPECT_EQ(std::vector<int32_t>(v, v + 8), (std::vector<int32_t>{1, 2, 1920, 4, 5, 6, 7, 1}));
  EXPECT_EQ(flags, 9);
  EXPECT_EQ(zoom, -3);
  EXPECT_TRUE(screen.viewportOnMain.load());

  // Without a screen every value stays; without the delegate too.
  app().setSessionViewController(nullptr);
  ASSERT_TRUE(offMain([&] { getViewport(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &flags, &zoom); }));
  EXPECT_EQ(v[2], 1920);
  Sdk_calloutSources().appDelegate = noDelegate;
  getViewport(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &flags, &zoom);
  EXPECT_EQ(zoom, -3);
}

TEST_F(SdkCallout, WhileTheMainThreadWaitsOnTheEngineItsAskAndViewportAreServed) {
  RecordingScreen screen;
  screen.viewportAnswer = {{"fieldFlags", int16_t(5)}};
  app().setSessionViewController(&screen);
  std::atomic<bool> askDone{false}, viewportDone{false};
  // Starts at a value that the counter cannot show, so a block that never ran is not taken for
  // zero waiters.
  int32_t waitersInside = -1;
  int16_t flags = 0;
  auto start = std::chrono::steady_clock::now();
  // The main thread blocks here until the block has finished, so the questions inside can be
  // answered only by a loop nested in this wait or by going round the main thread.
  DispatchSyncOnEngineQueue([&] {
    waitersInside = MainThreadEngineWaiters();
    // The engine asks the interface; each question runs on a helper thread so
    // that a failure shows as a time-out instead of a hang.
    auto bounded = [](std::atomic<bool>& done, std::function<void()> f) {
      std::thread([&done, f] {
        f();
        done = true;
      }).detach();
      // Gives up after 500 steps of 10 ms, about 5 seconds.
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    bounded(askDone, [] { Callout_ask("test", [](SessionScreen& s) { static_cast<RecordingScreen&>(s).call("asked"); }); });
    bounded(viewportDone, [&flags] {
      int32_t v[8] = {};
      getViewport(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &flags, nullptr);
    });
  });
  EXPECT_TRUE(askDone.load());
  EXPECT_TRUE(viewportDone.load());
  // Shorter than one time-out of the helper, so a single question that hung is enough to fail
  // this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(waitersInside, 1);
  EXPECT_EQ(MainThreadEngineWaiters(), 0);
  EXPECT_EQ(flags, 5);
  // The viewport went the direct way, not through the waiting main thread.
  EXPECT_FALSE(screen.viewportOnMain.load());
  std::vector<bool> threads = screen.callThreads();
  // One entry for the Ask and one for the viewport. The Ask comes first because bounded waits for
  // it before the second question starts.
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_TRUE(threads[0]) << "the Ask ran on the main thread's nested loop";
}

TEST_F(SdkCallout, WaitersCounterNeverBelowZeroKeptByADisconnectResetBeforeALoad) {
  ResetMainThreadEngineWaiters();
  // A decrement without a matching increment stops at zero, so later waits are still counted
  // correctly.
  DecrementMainThreadEngineWaiters();
  EXPECT_EQ(MainThreadEngineWaiters(), 0);
  EXPECT_FALSE(IsMainThreadWaitingOnEngine());

  // A shared launch in flight keeps WaitForSeamlessSessionLaunch waiting.
  DllProc procs[8] = {};
  // The only procedure filled in; the request below needs the engine marked as loaded and a link
  // that accepts it.
  procs[kWdSetInformation] = [](void*, void*, void*) -> int32_t { return 0; };
  Eng_state().wdLink.ProcCount = 8;
  Eng_state().wdLink.pProcedures = procs;
  Eng_setFlag(ENG_FLAG_WD_LOADED);
  ASSERT_EQ(SharingRequestHandler("App", ""), 0);
  std::thread waiter([] { WaitForSeamlessSessionLaunch(); });
  // Waits up to about 5 seconds for the other thread to enter its wait, because the counts below
  // build on that 1.
  for (int i = 0; i < 500 && MainThreadEngineWaiters() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(MainThreadEngineWaiters(), 1);
  Eng_clearFlag(ENG_FLAG_WD_LOADED);
  std::memset(&Eng_state().wdLink, 0, sizeof Eng_state().wdLink);
  // From here the count goes 1, 2, 1, 0: the disconnect adds one of its own, the joined launch
  // releases the waiter's, and the reset before a load clears the rest.
  srvRXPEngDisconnect(nullptr);
  EXPECT_EQ(MainThreadEngineWaiters(), 2);
  SeamlessSessionJoined(1);
  waiter.join();
  EXPECT_EQ(MainThreadEngineWaiters(), 1) << "the disconnect keeps the interface out of the engine's waits";
  EXPECT_TRUE(IsMainThreadWaitingOnEngine());
  RXPEng_ResetToInitialState();
  EXPECT_EQ(MainThreadEngineWaiters(), 0);
}

TEST_F(SdkCallout, SessionViewControllerOnlyForALiveScreen) {
  EXPECT_EQ(GetSessionViewController(), nullptr);
  int foreign = 0;
  // The setter takes any address, so the look-up has to recognise that this one does not belong to
  // a screen.
  Engine_setSessionController(&foreign);
  EXPECT_EQ(GetSessionViewController(), nullptr);
  {
    RecordingScreen screen;
    // Cast to the base first, because the address is stored without its type and a base may lie at
    // another address than the whole object.
    Engine_setSessionController(static_cast<SessionScreen*>(&screen));
    EXPECT_EQ(GetSessionViewController(), &screen);
  }
  // The old address is still stored; what has changed is that the screen no longer counts as
  // alive.
  EXPECT_EQ(GetSessionViewController(), nullptr) << "a screen that has gone";
  Engine_setSessionController(nullptr);
}

}  // namespace
