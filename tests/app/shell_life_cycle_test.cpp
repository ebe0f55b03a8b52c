// The application's answers around its life cycle on a manual clock: the
// passwords a long absence drops, the quiet time after an unlock, the cover
// while inactive, extension points, a search result's continuation, and
// what the lost background time ends.
#include <gtest/gtest.h>

#include "app/application_delegate.h"
#include "ipc/ipc_server.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/resource_images.h"
#include "sdk/zox_sdk_manager.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using platform::DeviceOrientation;

struct Recorder : AppLaunchDelegate {
  std::vector<std::string> names;
  void lauchAppWithAppName(const std::string& n) override { names.push_back(n); }
};

class ShellLifeCycle : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    saved_ = platform::DeviceEnvironment::current().screenBounds();
  }
  void TearDown() override {
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(platform::UserInterfaceIdiom::Pad);
    env.setScreen(saved_.size, env.screenScale());
    env.setDeviceOrientation(DeviceOrientation::LandscapeLeft);
    app.reset();
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  void start() {
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::Application::shared().becomeActive();
    platform::MainLoop::main().runPending();
    platform::setClock(&clock);
  }
  static std::shared_ptr<Store> addStore(const std::string& name, bool mayKeepPassword) {
    Store s(Store::newUUID());
    s.name = name;
    s.address = "https://" + name + ".example.test/";
    s.allowSavePassword = mayKeepPassword;
    EXPECT_TRUE(StoreManager::sharedStoreManager().addStore(s));
    std::shared_ptr<Store> kept = StoreManager::sharedStoreManager().storeForName(name);
    EXPECT_TRUE(kept);
    if (!kept) return nullptr;
    kept->setUpgradePassword(base::SecretString("typed for " + name));
    kept->kqTunnelOpen = true;
    return kept;
  }
  void away(uint64_t seconds) {
    auto& application = platform::Application::shared();
    application.resignActive();
    application.enterBackground();
    clock.advanceMs(seconds * 1000);
    application.enterForeground();
    application.becomeActive();
  }
  platform::ManualClock clock{2'000'000'000};
  std::unique_ptr<ApplicationDelegate> app;
  platform::ui::Rect saved_;
};

// With no session on screen, an absence of over 120 s drops the passwords
// (and the gateway tunnel) of stores that may not keep them; 120 s does not.
TEST_F(ShellLifeCycle, AnAbsenceOfOver120SecondsDropsPasswordsOfStoresThatMayNotKeepThem) {
  start();
  std::shared_ptr<Store> runOnly = addStore("runonly", false);
  std::shared_ptr<Store> keeps = addStore("keeps", true);
  ASSERT_TRUE(runOnly && keeps);

  away(120);
  ASSERT_TRUE(runOnly->upgradePassword());
  EXPECT_TRUE(runOnly->kqTunnelOpen);

  away(121);
  EXPECT_FALSE(runOnly->upgradePassword());
  EXPECT_FALSE(runOnly->kqTunnelOpen);
  ASSERT_TRUE(keeps->upgradePassword());
  EXPECT_EQ(keeps->upgradePassword()->reveal(), "typed for keeps");
  EXPECT_TRUE(keeps->kqTunnelOpen);
}

TEST_F(ShellLifeCycle, ErrorsWithinTwoSecondsOfAnUnlockAreSuppressed) {
  start();
  EXPECT_FALSE(app->shouldErrorMessagesBeIgnoredAfterSleep());
  app->applicationProtectedDataDidBecomeAvailable();
  EXPECT_TRUE(app->shouldErrorMessagesBeIgnoredAfterSleep());
  clock.advanceMs(1999);
  EXPECT_TRUE(app->shouldErrorMessagesBeIgnoredAfterSleep());
  clock.advanceMs(1);
  EXPECT_FALSE(app->shouldErrorMessagesBeIgnoredAfterSleep());
  // The first query after the deadline cleared it: going back in time does not revive it.
  app->applicationProtectedDataDidBecomeAvailable();
  app->applicationProtectedDataWillBecomeUnavailable();
  EXPECT_FALSE(app->shouldErrorMessagesBeIgnoredAfterSleep());
}

// The display type and its cover, by screen, idiom and orientation; every
// cover named exists among the application's pictures.
TEST_F(ShellLifeCycle, TheCoverFollowsTheScreenAndOrientation) {
  struct Case {
    platform::UserInterfaceIdiom idiom;
    double w, h;
    DeviceOrientation o;
    unsigned type;
    std::string image;
  };
  using I = platform::UserInterfaceIdiom;
  const std::vector<Case> cases = {
      {I::Pad, 768, 1024, DeviceOrientation::Portrait, 8, "splashscreen_portivo_p"},
      {I::Pad, 1024, 768, DeviceOrientation::LandscapeLeft, 8, "splashscreen_portivo_l"},
      {I::Pad, 1024, 768, DeviceOrientation::LandscapeRight, 8, "splashscreen_portivo_l"},
      {I::Pad, 1024, 1600, DeviceOrientation::Portrait, 9, "splashscreen_portivo_p@2x"},
      {I::Phone, 375, 667.0125, DeviceOrientation::Portrait, 6, "LaunchImage-800-667h@2x"},
      {I::Phone, 414, 735.8, DeviceOrientation::LandscapeLeft, 7, "LaunchImage-800-Landscape-736h@3x"},
      {I::Phone, 320, 568, DeviceOrientation::Portrait, 5, "LaunchImage-568h@2x"},
      {I::Phone, 320, 480, DeviceOrientation::Portrait, 4, "LaunchImage@2x"},
  };
  auto& env = platform::DeviceEnvironment::current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    env.setIdiom(c.idiom);
    env.setScreen({std::min(c.w, c.h), std::max(c.w, c.h)}, 2);
    env.setDeviceOrientation(c.o);
    EXPECT_EQ(ApplicationDelegate::getDisplayType(), c.type);
    EXPECT_EQ(ApplicationDelegate::coverImageName(c.type, c.o), c.image);
    EXPECT_TRUE(platform::resourceImage(c.image + ".png"));
  }
  env.setScreen({0, 0}, 2);
  EXPECT_EQ(ApplicationDelegate::getDisplayType(), 0u);
  EXPECT_EQ(ApplicationDelegate::coverImageName(0, DeviceOrientation::Portrait), "LaunchImage@2x");

  // Inactive, the window is covered; active again, uncovered.
  env.setIdiom(I::Pad);
  env.setScreen({768, 1024}, 2);
  env.setDeviceOrientation(DeviceOrientation::Portrait);
  start();
  platform::Application::shared().resignActive();
  ASSERT_TRUE(app->splashView());
  EXPECT_EQ(app->splashView()->superview(), app->window());
  ASSERT_TRUE(app->splashView()->image());
  EXPECT_EQ(app->splashView()->image()->width, 384);
  EXPECT_EQ(app->splashView()->frame().size.width, app->window()->bounds().size.width);
  platform::Application::shared().becomeActive();
  EXPECT_FALSE(app->splashView());
}

// The large phone's cover, and the tablet's on a system before 8, is turned
// to the device's orientation; the tablet's on later systems is not.
TEST_F(ShellLifeCycle, TheCoverIsTurnedToTheDevice) {
  struct Case {
    platform::UserInterfaceIdiom idiom;
    double w, h;
    std::string system;
    DeviceOrientation o;
    int turns;  // quarter turns clockwise of the stored picture
  };
  using I = platform::UserInterfaceIdiom;
  const std::vector<Case> cases = {
      {I::Phone, 414, 735.8, "17.0", DeviceOrientation::LandscapeRight, 3},
      {I::Phone, 414, 735.8, "17.0", DeviceOrientation::LandscapeLeft, 1},
      {I::Phone, 414, 735.8, "17.0", DeviceOrientation::PortraitUpsideDown, 2},
      {I::Phone, 414, 735.8, "17.0", DeviceOrientation::Portrait, 0},
      {I::Pad, 768, 1024, "7.1", DeviceOrientation::LandscapeLeft, 1},
      {I::Pad, 1024, 1600, "7.1", DeviceOrientation::PortraitUpsideDown, 2},
      {I::Pad, 768, 1024, "17.0", DeviceOrientation::LandscapeLeft, 0},
  };
  auto& env = platform::DeviceEnvironment::current();
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " " + c.system + " " + std::to_string(int(c.o)));
    env.setIdiom(c.idiom);
    env.setScreen({std::min(c.w, c.h), std::max(c.w, c.h)}, 2);
    env.setSystemVersion(c.system);
    env.setDeviceOrientation(c.o);
    auto stored = platform::resourceImage(ApplicationDelegate::coverImageName(ApplicationDelegate::getDisplayType(), c.o) + ".png");
    ASSERT_TRUE(stored);
    platform::Application::shared().resignActive();
    ASSERT_TRUE(app->splashView() && app->splashView()->image());
    const platform::Image& shown = *app->splashView()->image();
    const bool across = c.turns % 2 == 1;
    ASSERT_EQ(shown.width, across ? stored->height : stored->width);
    ASSERT_EQ(shown.height, across ? stored->width : stored->height);
    // The stored picture's top left corner lands where the turn takes it.
    const int x = c.turns == 1 || c.turns == 2 ? shown.width - 1 : 0;
    const int y = c.turns == 2 || c.turns == 3 ? shown.height - 1 : 0;
    EXPECT_TRUE(std::equal(stored->pixel(0, 0), stored->pixel(0, 0) + 4, shown.pixel(x, y)));
    platform::Application::shared().becomeActive();
  }
  env.setSystemVersion("17.0");
}

TEST_F(ShellLifeCycle, ExtensionPointsAndSearchResults) {
  start();
  EXPECT_FALSE(app->shouldAllowExtensionPointIdentifier(ApplicationDelegate::kKeyboardExtensionPoint));
  platform::HostPrefs::standard().setBool(ApplicationDelegate::kAllowKeyboardExtensionsKey, true);
  EXPECT_TRUE(app->shouldAllowExtensionPointIdentifier(ApplicationDelegate::kKeyboardExtensionPoint));
  EXPECT_FALSE(app->shouldAllowExtensionPointIdentifier("com.example.other-extension"));

  Recorder recorder;
  app->setappLaunchDelegate(&recorder);
  nlohmann::json result = {{"activityType", kSearchableItemActionType},
                           {"userInfo", {{kSearchableItemActivityIdentifier, "Notepad"}}}};
  EXPECT_TRUE(app->continueUserActivity(result));
  EXPECT_TRUE(app->continueUserActivity({{"activityType", "com.example.browsing"}}));
  EXPECT_TRUE(recorder.names.empty());  // queued, not at once
  platform::MainLoop::main().runPending();
  EXPECT_EQ(recorder.names, std::vector<std::string>{"Notepad"});
  app->setappLaunchDelegate(nullptr);
}

// The lost background time suspends the managed-app server; with no
// session on screen nobody is told that a session ended.
TEST_F(ShellLifeCycle, ExpirySuspendsTheServerAndTellsOfNoSessionThatDidNotRun) {
  uint16_t port = testsupport::reservedLoopbackPort();
  platform::HostPrefs::standard().setInteger(ipc::kServerPortSetting, port);
  start();
  platform::MainLoop::main().runPending();
  ASSERT_TRUE(app->ipcServer());
  platform::Application::shared().cancelAllLocalNotifications();
  platform::Application::shared().resignActive();
  EXPECT_NE(app->backgroundTaskID(), platform::Application::kBackgroundTaskInvalid);
  platform::Application::shared().enterBackground();
  EXPECT_GT(platform::HostPrefs::standard().real(ApplicationDelegate::kDidEnterBackgroundTimeKey, 0), 0);
  clock.advanceMs(platform::Application::kBackgroundTimeMs);
  platform::Application::shared().expireBackgroundTasks();
  EXPECT_FALSE(app->ipcServer()->mamServiceImpl().isServing());
  EXPECT_EQ(app->backgroundTaskID(), platform::Application::kBackgroundTaskInvalid);
  EXPECT_TRUE(platform::Application::shared().scheduledLocalNotifications().empty());
  platform::Application::shared().enterForeground();
  EXPECT_TRUE(app->ipcServer()->mamServiceImpl().isServing());
  // A session's end while away is told.
  app->sendLocalNotificationForSessionTermination();
  ASSERT_EQ(platform::Application::shared().scheduledLocalNotifications().size(), 1u);
  EXPECT_FALSE(platform::Application::shared().scheduledLocalNotifications()[0].alertBody.empty());
  platform::Application::shared().cancelAllLocalNotifications();
  ipc::TSocketServer::closeAllConnections();
}

}  // namespace
