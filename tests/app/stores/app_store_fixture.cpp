/*
 * Runs the application against a local test store on a hand-moved clock and gives tests their
 * actions and readings. start() brings up the server, the application, the driver and the store in
 * that order, and the list and row helpers need it to have run. Time moves in two ways: settle()
 * steps the manual clock, while waitFor() also sleeps, since the test store answers in real time.
 * Observers set in SetUp() append to posted, which notes() counts, and requests() reads the
 * server's log. TearDown() waits for a running update before it drops the objects.
 */
#include "app_store_fixture.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_editor/edit_store_services.h"
#include "app/stores/pop_over_dialog_controller.h"
#include "platform/application.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/url_opener.h"
#include "sdk/zox_sdk_manager.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store_links.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

void AppListTest::SetUp() {
  TempDirTest::SetUp();
  platform::setClock(&clock);
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  ZoxSdkManager::sharedInstance();
  platform::UrlOpener::shared().clearRefusedURLs();
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (const char* name : {"StoreDidAddRecentApplication", "StoreDidRemoveRecentApplication", stores::kToggledFavorite,
                           stores::kWillLaunchApp, stores::kDidChangeConnectionState, stores::kStoreLoggedIn,
                           "JXApplicationWillLaunchAppNotification"})
    tokens_.push_back(nc.addObserver(name, [this](const platform::Notification& n) {
      // The sender is recorded as a bare address, to be compared with and not used.
      posted.emplace_back(n.name, n.sender);
    }));
}

void AppListTest::TearDown() {
  // Without openList() there is no list to wait for. The result is ignored, so an update that
  // never ends delays the teardown but does not fail it.
  if (list) waitFor([this] { return !list->isUpdatingAppList(); });
  settle(400);
  // The observers capture this, so they have to go before the fixture does.
  for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  list.reset();
  driver.reset();
  delegate.reset();
  store.reset();
  resetStoreEditorServices();
  // Runs what the resets above queued while the server is up and the manual clock is set.
  platform::MainLoop::main().runPending();
  server.stop();
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  platform::setClock(nullptr);
  TempDirTest::TearDown();
}

void AppListTest::start(std::vector<std::string> settings, const std::string& resourcesPath, bool fetch) {
  testsupport::TestStoreOptions o;
  o.scenario = "app-list+token-service";
  o.settings = std::move(settings);
  // A failed ASSERT leaves start() but not the calling test.
  ASSERT_EQ(server.start(o, tmp.path()), "");
  delegate = std::make_unique<ApplicationDelegate>();
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  // The driver refers to the delegate's window, so it is made after the launch and reset before
  // the delegate.
  driver = std::make_unique<ui::TestDriver>(*delegate->window(), &clock);
  settle();
  auto& manager = StoreManager::sharedStoreManager();
  Store s(Store::newUUID());
  s.name = "Work";
  s.address = server.httpBase() + "/applist/discovery";
  s.useDSService = true;
  ASSERT_TRUE(manager.addStore(s));
  store = manager.storeForName("Work");
  store->resourcesURL = server.httpBase() + resourcesPath;
  store->applicationServices = JXApplicationServices::applicationServicesForStore(store.get());
  store->setLoggedIn(true);
  manager.setLastUsedStore(store);
  manager.setActiveStore(store);
  if (fetch) fetchCatalogue();
}

void AppListTest::fetchCatalogue() {
  // A flag left set by an earlier fetch would end the wait below at once.
  store->setIconsRefreshed(false);
  ASSERT_TRUE(store->applicationServices->updateAppList());
  ASSERT_TRUE(waitFor([this] { return store->iconsRefreshed(); }));
}

JXAppStoreViewController& AppListTest::openList() {
  list = std::make_shared<JXAppStoreViewController>();
  list->rootStoreView = true;
  delegate->nav()->pushViewController(list, true);
  settle(800);
  return *list;
}

JXAppStoreViewController& AppListTest::top() {
  auto* vc = dynamic_cast<JXAppStoreViewController*>(delegate->nav()->topViewController());
  EXPECT_NE(vc, nullptr);
  return *vc;
}

void AppListTest::settle(uint64_t ms) {
  auto& loop = platform::MainLoop::main();
  loop.runPending();
  // Whole steps of 20 ms: 600 gives 30 of them, and 50 would move the clock by 60.
  for (uint64_t t = 0; t < ms; t += 20) {
    clock.advanceMs(20);
    loop.runPending();
  }
}

bool AppListTest::waitFor(const std::function<bool()>& cond, int steps) {
  auto& loop = platform::MainLoop::main();
  // The default 6000 steps move the clock by up to 30 seconds and take at least 12 seconds of real
  // time.
  for (int i = 0; i < steps; ++i) {
    if (cond()) return true;
    // Real peers answer in real time: give them a moment each step.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock.advanceMs(5);
    loop.runPending();
  }
  // The last step's work may have made the condition true, so it is asked once more.
  return cond();
}

std::vector<std::string> AppListTest::rows(ui::TableView& table) {
  std::vector<std::string> out;
  for (int r = 0; r < table.numberOfRows(0); ++r)
    if (auto* c = table.cellForRow({0, r})) out.push_back(c->textLabel().text());
  return out;
}

int AppListTest::rowOf(ui::TableView& table, const std::string& text) {
  auto all = rows(table);
  // With equal texts the first row wins.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == text) return int(i);
  return -1;
}

ui::Button* AppListTest::favouriteButton(ui::TableView& table, const std::string& text) {
  int r = rowOf(table, text);
  if (r < 0) return nullptr;
  auto* cell = table.cellForRow({0, r});
  return cell ? dynamic_cast<ui::Button*>(cell->accessoryView().get()) : nullptr;
}

std::string AppListTest::favouriteImage(ui::TableView& table, const std::string& text) {
  int r = rowOf(table, text);
  if (r < 0) return "";
  auto* cell = table.cellForRow({0, r});
  auto v = cell ? cell->accessoryView() : nullptr;
  return v ? v->accessibilityIdentifier() : "";
}

bool AppListTest::tapRow(const std::string& text) {
  auto& table = *top().storeTableView;
  int r = rowOf(table, text);
  return r >= 0 && driver->tapRow(table, {0, r});
}

bool AppListTest::answerAlertsUntil(const std::function<bool()>& cond) {
  return waitFor([&] {
    // At most one alert is answered per poll, and before cond is asked, so cond may look at
    // alertsSeen.
    if (auto* a = driver->visibleAlert()) {
      alertsSeen.push_back(a->title());
      driver->chooseAlertButton(0);
    }
    return cond();
  });
}

std::vector<std::string> AppListTest::requests() const {
  std::vector<std::string> out;
  for (auto& line : server.requestLog()) {
    // A missing field reads as an empty string; a line that is not JSON throws.
    auto j = nlohmann::json::parse(line);
    out.push_back(j.value("method", "") + " " + j.value("path", ""));
  }
  return out;
}

size_t AppListTest::countRequests(const std::string& methodAndPath) const {
  size_t n = 0;
  for (auto& r : requests())
    if (r == methodAndPath) ++n;
  return n;
}

size_t AppListTest::notes(const std::string& name) const {
  size_t n = 0;
  // Tests clear posted between cases, so the count runs from the last clear.
  for (auto& p : posted)
    if (p.first == name) ++n;
  return n;
}
