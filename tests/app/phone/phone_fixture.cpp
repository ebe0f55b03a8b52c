/*
 * Starts the application as a phone on a manual clock and undoes every shared setting the tests
 * change. SetUp saves the store links and switches the device idiom before startPhone builds the
 * delegate, because the idiom decides whether launching yields a tab bar or a launch pad. The
 * other helpers then drive that running application, so they need startPhone first, except
 * scriptLogons, which only fills in the shared links.
 */
#include "phone_fixture.h"

#include <chrono>
#include <thread>

#include "platform/device_environment.h"
#include "platform/main_loop_idle.h"
#include "platform/ui/alert.h"

namespace ui = platform::ui;

void PhoneTest::SetUp() {
  LaunchPadTest::SetUp();
  savedLinks_ = storeLinks();
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
}

void PhoneTest::TearDown() {
  // The hook captures this fixture and stays set while no alert has come up, so it must not
  // outlive the test.
  platform::MainLoop_setBeforeWait(nullptr);
  LaunchPadTest::TearDown();
  storeLinks() = savedLinks_;
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
}

void PhoneTest::startPhone() {
  delegate = std::make_unique<ApplicationDelegate>();
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  ASSERT_TRUE(delegate->tabBarController());
  ASSERT_FALSE(delegate->launchPad());
  driver = std::make_unique<ui::TestDriver>(*delegate->window(), &clock);
  settle();
}

std::vector<std::string> PhoneTest::rowNames() {
  std::vector<std::string> out;
  auto& table = *list().storeTableView;
  for (int r = 0; r < table.numberOfRows(0); ++r)
    if (auto* c = table.cellForRow({0, r})) out.push_back(c->textLabel().text());
  return out;
}

void PhoneTest::dismissWelcome() {
  auto nav = delegate->nav();
  if (nav && nav->presentedViewController()) nav->dismissViewController(false);
  settle(100);
}

void PhoneTest::answerAlertWhenShown(const std::string& button) {
  // A blocking alert's nested loop idles while it waits for the answer.
  platform::MainLoop_setBeforeWait([this, button] {
    auto* a = driver->visibleAlert();
    if (!a) return;
    alertsSeen.push_back(a->title());
    EXPECT_TRUE(driver->chooseAlertButton(button)) << button;
    // One call answers one alert; a second alert needs another call.
    platform::MainLoop_setBeforeWait(nullptr);
  });
}

bool PhoneTest::waitFor(const std::function<bool()>& cond, int steps) {
  auto& loop = platform::MainLoop::main();
  for (int i = 0; i < steps; ++i) {
    if (cond()) return true;
    // The real sleep gives other threads time to work, while the manual clock makes timers due.
    // The default 4000 steps come to at least 8 s real and 20 s manual.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock.advanceMs(5);
    loop.runPending();
  }
  return cond();
}

void PhoneTest::scriptLogons() {
  auto& l = storeLinks();
  l.checkForDeviceState = [](Store&) { return true; };
  l.storeLogin = [this](Store& s) {
    if (refuseLogons) return false;
    s.setLoggedIn(true);
    return true;
  };
  l.loginWithDeliveryServices = [this](Store&, const std::optional<std::string>&) { return !refuseLogons; };
  l.logoffForStore = [](Store&) {};
}
