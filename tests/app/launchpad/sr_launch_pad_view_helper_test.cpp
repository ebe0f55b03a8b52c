// The launch pad's service-record helper: the logon of an imported store
// and its timing, the overlay around the gateway step, and reachability.
#include "app/launchpad/sr_launch_pad_view_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "store/discovery/service_record_manager.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

namespace {

struct Recorder : SRLaunchPadViewHelperDelegate {
  platform::ManualClock* clock = nullptr;
  std::vector<std::string> events;
  void note(const std::string& what) { events.push_back(what + "@" + std::to_string(clock->monotonicNs() / 1000000)); }
  void storeNotified(SRLaunchPadViewHelper&, const std::shared_ptr<Store>& s, bool welcome) override {
    EXPECT_FALSE(welcome);
    note("notified " + s->name.value_or(""));
  }
  void loginToStore(SRLaunchPadViewHelper&, const std::shared_ptr<Store>& s) override {
    note("login " + s->name.value_or(""));
  }
  void initBladeForStoreDisplay(SRLaunchPadViewHelper&) override { note("display"); }
  platform::ui::ViewController* activeViewController(SRLaunchPadViewHelper&) override { return nullptr; }
};

class SRLaunchPadViewHelperTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock);
    recorder.clock = &clock;
    helper = std::make_unique<SRLaunchPadViewHelper>();
    helper->setDelegate(&recorder);
    helper->showOverlay = [this](const std::string& key) { overlay.push_back("show " + key); };
    helper->hideOverlay = [this] { overlay.push_back("hide"); };
    helper->networkReachabilityChangedToStatus = [this](int s) { statuses.push_back(s); };
  }
  void TearDown() override {
    helper.reset();
    platform::MainLoop::main().runPending();
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  void runFor(uint64_t ms) {
    auto& loop = platform::MainLoop::main();
    loop.runPending();
    for (uint64_t t = 0; t < ms; t += 50) {
      clock.advanceMs(50);
      loop.runPending();
    }
  }
  void post(const char* name, const void* sender = nullptr) {
    platform::NotificationCenter::defaultCenter().post(name, sender);
  }

  platform::ManualClock clock;
  Recorder recorder;
  std::unique_ptr<SRLaunchPadViewHelper> helper;
  std::vector<std::string> overlay;
  std::vector<int> statuses;
};

TEST_F(SRLaunchPadViewHelperTest, AnImportIsShownAfterHalfASecondAndLoggedOnAfterOne) {
  auto store = std::make_shared<Store>();
  store->name = "Imported";
  store->address = "https://store.example.test";
  ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(*store));
  auto listed = StoreManager::sharedStoreManager().storeForUUID(store->storeUUID);
  ASSERT_TRUE(listed);

  post(kServiceRecordImportCompleteNotification, listed.get());
  runFor(3000);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"notified Imported@0", "display@500", "login Imported@1000"}));

  // A store the list does not hold is not logged on.
  recorder.events.clear();
  Store stray;
  post(kServiceRecordImportCompleteNotification, &stray);
  runFor(2000);
  EXPECT_TRUE(recorder.events.empty());
  StoreManager::sharedStoreManager().removeStore(*listed);
}

TEST_F(SRLaunchPadViewHelperTest, EachArmingShowsTheOverlayOnceAndEndsItOnce) {
  post("SREndOverlay");
  post("SRStartOverlay");
  EXPECT_TRUE(overlay.empty());  // nothing armed yet

  auto store = std::make_shared<Store>();
  helper->addSRLoginNotification(store);
  post("SREndOverlay");  // before the start: nothing
  post("SRStartOverlay");
  post("SRStartOverlay");  // one start per arming
  post("SREndOverlay");
  post("SREndOverlay");
  EXPECT_EQ(overlay, (std::vector<std::string>{"show EditStoreLoadingStoreKey", "hide"}));

  // A logon that posted no start leaves the helper armed for the next one.
  overlay.clear();
  helper->addSRLoginNotification(store);
  helper->addSRLoginNotification(store);
  post("SRStartOverlay");
  post("SRStartOverlay");
  post("SREndOverlay");
  EXPECT_EQ(overlay, (std::vector<std::string>{"show EditStoreLoadingStoreKey", "hide"}));
}

TEST_F(SRLaunchPadViewHelperTest, OnlyAChangedStatusOfAMonitorReachesTheSession) {
  int notAMonitor = 0;
  post(platform::kZoxSdkNetworkReachabilityChangedNotification, &notAMonitor);
  post(platform::kZoxSdkNetworkReachabilityChangedNotification, nullptr);
  EXPECT_TRUE(statuses.empty());

  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
  auto monitor = platform::Reachability::forHostName("127.0.0.1");
  ASSERT_TRUE(monitor);
  int reachable = int(monitor->currentReachabilityStatus());
  helper->setWifiStatus(reachable);
  post(platform::kZoxSdkNetworkReachabilityChangedNotification, monitor.get());
  EXPECT_TRUE(statuses.empty());  // unchanged

  helper->setWifiStatus(int(platform::NetworkStatus::NotReachable));
  post(platform::kZoxSdkNetworkReachabilityChangedNotification, monitor.get());
  EXPECT_EQ(statuses, std::vector<int>{reachable});
  EXPECT_EQ(helper->wifiStatus(), reachable);

  // A monitor that has gone is no monitor.
  const void* gone = monitor.get();
  monitor.reset();
  helper->setWifiStatus(int(platform::NetworkStatus::NotReachable));
  post(platform::kZoxSdkNetworkReachabilityChangedNotification, gone);
  EXPECT_EQ(statuses.size(), 1u);
}

}  // namespace
