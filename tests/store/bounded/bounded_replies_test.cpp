// Replies far longer than any store's (300 MB, announced or chunked) to
// discovery, the resource list, a launch and an icon: each is refused as it
// arrives with the limit of its kind, and the process never holds them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "ds_fixture.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/discovery/server_type.h"
#include "store/discovery/store_verifier.h"
#include "support/peer.h"

namespace {

std::string refusal(size_t limit) { return "the reply is longer than " + std::to_string(limit) + " bytes"; }

class BoundedReplies : public dstest::StoreServicesFixture {
 protected:
  std::string scenario() const override { return "huge-replies+store-services"; }
  std::vector<std::string> settings() const override {
    return {"huge=/Orvane/Store/discovery,/resources/huge,/launch/huge,/icons/",
            "announced=/resources/huge-announced,/launch/huge-announced", "root=1"};
  }
  void SetUp() override {
    StoreServicesFixture::SetUp();
    window.setRootViewController(std::make_shared<platform::ui::ViewController>());
    window.makeKeyAndVisible();
  }

  // Runs fn on a worker while the main loop turns, answering every alert
  // with its first button; the alerts' messages.
  std::vector<std::string> onWorker(const std::function<void()>& fn) {
    std::vector<std::string> alerts;
    std::atomic<bool> done{false};
    auto& loop = platform::MainLoop::main();
    auto timer = loop.addTimer(
        20,
        [&] {
          if (auto* a = driver.visibleAlert()) {
            alerts.push_back(a->message());
            driver.chooseAlertButton(0);
          }
        },
        20);
    std::thread worker([&] {
      fn();
      done = true;
      loop.wake();
    });
    loop.runUntil([&] { return done.load(); }, 300000);
    worker.join();
    loop.runUntil([&] { return loop.pendingTasks() == 0 && !driver.visibleAlert(); }, 2000);
    loop.cancelTimer(timer);
    return alerts;
  }
  void dismissAll() {
    driver.runPending();
    while (driver.visibleAlert()) {
      driver.chooseAlertButton(0);
      driver.runPending();
    }
  }
  std::shared_ptr<MorvathAppResource> app(const std::string& launchPath) {
    auto r = std::make_shared<MorvathAppResource>();
    r->inName = "Desktop";
    r->launchRXPURL = http(launchPath);
    return r;
  }

  platform::ui::Window window{{1024, 768}};
  platform::ui::TestDriver driver{window};
};

TEST_F(BoundedReplies, EachKindIsRefusedWithItsLimitAndNeverHeld) {
  // Discovery: the verifier finds no store behind the web server.
  std::string address = server.httpBase();
  int32_t type = 0;
  onWorker([&] {
    StoreVerifier v(address, *store);
    type = v.validateAddressWithAsyncHttp();
    EXPECT_FALSE(v.discoveryDocument());
  });
  EXPECT_NE(type, kServerTypeDsStore);
  EXPECT_EQ(logged("/Orvane/Store/discovery").size(), 1u);
  dismissAll();

  // The resource list, chunked and announced: the error the list reports.
  for (std::string path : {"/resources/huge", "/resources/huge-announced"}) {
    SCOPED_TRACE(path);
    store->resourcesURL = http(path);
    auto tree = ds->retrieveAppTree(*store, true);
    EXPECT_FALSE(tree && tree->myChildren() && !tree->myChildren()->empty());
    ASSERT_TRUE(ds->error());
    EXPECT_EQ(ds->error()->code, platform::kUrlErrorDataLengthExceedsMaximum);
    EXPECT_EQ(ds->error()->description(), refusal(kReplyLimitDocument));
  }

  // A launch: no launch file; the caller hears why and the user is told.
  for (std::string path : {"/launch/huge", "/launch/huge-announced"}) {
    SCOPED_TRACE(path);
    std::optional<base::Error> error;
    auto file = ds->getRXPFile(app(path), &error, nullptr);
    EXPECT_FALSE(file && !file->empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::kUrlErrorDataLengthExceedsMaximum);
    EXPECT_EQ(error->description(), refusal(kReplyLimitLaunchFile));
    driver.runPending();
    auto* alert = driver.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message().rfind(platform::localizedString("StoreReplyTooLongMessageKey"), 0), 0u) << alert->message();
    dismissAll();
  }

  // An icon: the resource shows without it; the list itself is fine.
  store->resourcesURL = http("/generated/resources?count=1&kind=png&prefix=big");
  auto tree = ds->retrieveAppTree(*store, true);
  ASSERT_TRUE(tree);
  ds->iconQueue().waitUntilAllOperationsAreFinished();
  ASSERT_TRUE(tree->myChildren() && !tree->myChildren()->empty());
  EXPECT_FALSE(tree->myChildren()->at(0)->myAppResource->pngIconData());
  EXPECT_EQ(logged("/icons/").size(), 1u);

  // Allocated memory only: the libraries this program maps (the web engine,
  // GStreamer) grow with the toolkit, not with a reply.
  const uint64_t peak = testsupport::peakAllocatedKb(getpid());
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, 150u * 1024) << "peak resident memory less mapped files " << peak << " kB";
}

}  // namespace
