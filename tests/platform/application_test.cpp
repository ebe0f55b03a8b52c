// The shared application: events reach the delegate, background tasks
// expire on the clock, URLs go through the opener, notifications are kept.
#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/url_opener.h"

namespace {

// Each callback appends one string to events, so a test can compare the whole sequence, order
// included, in a single check. Launch options are recorded in their dumped form, which is why
// {"k", 1} shows up as launch {"k":1}.
struct Recorder : platform::ApplicationDelegate {
  std::vector<std::string> events;
  bool applicationDidFinishLaunchingWithOptions(const platform::ApplicationOptions& o) override {
    events.push_back("launch " + o.dump());
    return true;
  }
  void applicationDidBecomeActive() override { events.push_back("active"); }
  void applicationWillResignActive() override { events.push_back("resign"); }
  void applicationDidEnterBackground() override { events.push_back("background"); }
  void applicationWillEnterForeground() override { events.push_back("foreground"); }
  bool applicationOpenURL(const std::string& url, const platform::ApplicationOptions&) override {
    events.push_back("open " + url);
    // rfind with start position 0 can match nowhere but at the beginning, so this is a prefix
    // test. The URL is recorded before the answer is given, so a refused one still appears in
    // events.
    return url.rfind("portivo:", 0) == 0;
  }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    // The application is one shared object for the whole process, so state left by an earlier test
    // has to go before the recorder is attached.
    app.resetForTesting();
    app.setDelegate(&rec);
  }
  void TearDown() override {
    app.resetForTesting();
    // The clock is a member of the fixture; the global pointer to it must be dropped before the
    // fixture is destroyed.
    platform::setClock(nullptr);
  }
  platform::ManualClock clock;
  platform::Application& app = platform::Application::shared();
  Recorder rec;
};

TEST_F(ApplicationTest, LifeCycleEventsReachTheDelegateAndSetTheState) {
  EXPECT_TRUE(app.finishLaunching({{"k", 1}}));
  app.becomeActive();
  EXPECT_EQ(app.applicationState(), platform::ApplicationState::Active);
  app.enterBackground();
  EXPECT_EQ(app.applicationState(), platform::ApplicationState::Background);
  app.enterForeground();
  EXPECT_EQ(app.applicationState(), platform::ApplicationState::Inactive);
  EXPECT_TRUE(app.deliverOpenURL("portivo://x"));
  EXPECT_FALSE(app.deliverOpenURL("other://x"));
  // "resign" has no call of its own above: enterBackground on an active application first tells
  // the delegate that it resigns.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"launch {\"k\":1}", "active", "resign", "background", "foreground",
                                                  "open portivo://x", "open other://x"}));
}

TEST_F(ApplicationTest, BackgroundTasksExpireWhenTheirTimeIsUp) {
  int expired = 0;
  auto id = app.beginBackgroundTask([&] { ++expired; });
  // The two handlers add 1 and 100, so the total tells which of them ran: 1 means the open task
  // alone, 101 would mean the ended one as well.
  auto ended = app.beginBackgroundTask([&] { expired += 100; });
  EXPECT_NE(id, platform::Application::kBackgroundTaskInvalid);
  app.endBackgroundTask(ended);
  EXPECT_FALSE(app.backgroundTimeRemainingMs());
  app.enterBackground();
  // One millisecond short of the limit nothing may expire and 1 ms remains; the next step of 1 ms
  // lands exactly on the limit, and that is enough.
  clock.advanceMs(platform::Application::kBackgroundTimeMs - 1);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(app.backgroundTimeRemainingMs(), 1u);
  EXPECT_EQ(expired, 0);
  clock.advanceMs(1);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  // Back in the foreground before the time is up, nothing expires.
  app.enterForeground();
  app.beginBackgroundTask([&] { ++expired; });
  app.enterBackground();
  clock.advanceMs(1000);
  app.enterForeground();
  clock.advanceMs(platform::Application::kBackgroundTimeMs);
  platform::MainLoop::main().runPending();
  // Even a direct call to expire must leave the total at 1, although this second task was never
  // ended.
  app.expireBackgroundTasks();
  EXPECT_EQ(expired, 1);
}

TEST_F(ApplicationTest, OpensUrlsThroughTheOpenerAndKeepsNotifications) {
  auto& opener = platform::UrlOpener::shared();
  opener.clearRefusedURLs();
  std::string got;
  // The handler refers to the local variable got, and the opener is shared, so the scheme is
  // unregistered before the test returns.
  opener.registerScheme("apptest", [&](const std::string& u) {
    got = u;
    return true;
  });
  EXPECT_TRUE(app.openURL("apptest://a"));
  EXPECT_EQ(got, "apptest://a");
  EXPECT_FALSE(app.openURL("https://example.test/"));
  EXPECT_EQ(opener.refusedURLs(), (std::vector<std::string>{"https://example.test/"}));
  opener.unregisterScheme("apptest");

  app.scheduleLocalNotification({"Later", "Open", clock.wallTime() + std::chrono::seconds(5)});
  app.presentLocalNotificationNow({"Now", "", std::nullopt});
  ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
  EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody, "Later");
  ASSERT_EQ(app.presentedLocalNotifications().size(), 1u);
  // Cancelling empties the scheduled list alone; the notification already presented stays.
  app.cancelAllLocalNotifications();
  EXPECT_TRUE(app.scheduledLocalNotifications().empty());
  EXPECT_EQ(app.presentedLocalNotifications().size(), 1u);
}

}  // namespace
