// The documents account a tablet opens after the store list opened a store,
// with the documents switch on: single sign-on through the store's token
// service (the test store's "token-service" with "docs-token") to the
// scripted file-sharing service, told by "DocStoreLoginSuccessful".

#include <gtest/gtest.h>

#include <filesystem>

#include "../../auth/auth_manager_fixture.h"
#include "../one_app_catalogue.h"
#include "app/stores/jx_store_list_view_controller.h"
#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_controller.h"
#include "documents/qz/qz_connection.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/file_share.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

// Empty until the logon fetches it: a store that must be chosen.
class FilledByTheLogon : public OneAppCatalogue {
 public:
  // The assignment is also the return value, so the refresh reports success and from then on
  // fullAppList() answers with the base catalogue instead of an empty list.
  bool updateAppListRequestedInBackground(bool) override { return filled = true; }
  Applications fullAppList() const override { return filled ? OneAppCatalogue::fullAppList() : Applications{}; }
  bool filled = false;
};

// Runs the store list on a tablet against a live file-sharing service. The base fixture must be
// set up first, because the scripted store, its address and the temporary directory used here come
// from it.
class StoreListScreenDocs : public amtest::ManagerFixture {
 protected:
  std::string scenario() const override { return "token-service+docs-token"; }
  void SetUp() override {
    ManagerFixture::SetUp();
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
    platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
    fs::create_directories(tmp / "items");
    testsupport::FileShareOptions o;
    o.settings = {"samlany=1", "configmissing=350", "items=" + (tmp / "items").string()};
    // start() answers with an empty string when the service runs. Other text is a failure that
    // ends SetUp() here, and GoogleTest then skips the test body but still calls TearDown().
    ASSERT_EQ(share.start(o, tmp / "share"), "");
    qz::QZAPIConnection::setControlPlane(share.controlPlane());
    qz::QZAPIFramework::sharedFramework().extraCaFiles = {share.caFile().string()};
    QZCSharedData::sharedInstance().resetForTesting();
    store->stowboxURL = base + "/docs/token";
    amtest::renderFormsSubmitting({{"username", "user"}, {"password", "secret"}});
    auto& links = storeLinks();
    links.checkForDeviceState = [](Store&) { return true; };
    links.storeLogin = [](Store& s) {
      s.setLoggedIn(true);
      return true;
    };
    links.loginWithDeliveryServices = [](Store&, const std::optional<std::string>&) { return true; };
    root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    // The rfind() from position 0 is a starts-with test, so a refused documents logon is recorded
    // as well as a successful one.
    token = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      if (n.name.rfind("DocStoreLogin", 0) == 0) posted.push_back(n.name);
    });
  }
  // The observer captures this and writes to posted, so it is removed before anything else is
  // taken down. The current documents store, the reachability flags and the preference are
  // process-wide and would otherwise outlast the fixture.
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    DocsManager::sharedDocsManager().setCurrentDocsStore(nullptr);
    share.stop();
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    platform::HostPrefs::standard().remove(docs::kDocsFeatureEnabledKey);
    ManagerFixture::TearDown();
  }

  testsupport::FileShareService share;
  // Has to stay above driver, which is built from it: members are initialised in the order of
  // their declaration.
  ui::Window window{{1024, 768}};
  std::shared_ptr<ui::NavigationController> root;
  ui::TestDriver driver{window};
  std::vector<std::string> posted;
  platform::NotificationCenter::Token token = 0;
};

TEST_F(StoreListScreenDocs, ATabletLogsOnToTheDocumentsOfTheStoreItOpened) {
  auto catalogue = std::make_shared<FilledByTheLogon>();
  store->applicationServices = catalogue;
  auto list = std::make_shared<JXStoreListViewController>();
  list->isInTabController = true;
  root->presentViewController(std::make_shared<ui::NavigationController>(list), false);
  driver.advance(600);
  // The catalogue is still empty at this point, so the list forces a choice, and this footer is
  // the sign of it.
  ASSERT_EQ(list->titleForFooter(*list->tableView, 0), platform::localizedString("AccountListFooter"));
  ASSERT_TRUE(driver.tapRow(*list->tableView, {0, 0}));
  settle();
  driver.advance(600);
  EXPECT_TRUE(catalogue->filled);
  EXPECT_EQ(StoreManager::sharedStoreManager().activeStore(), store);
  // Comparing the whole vector also rules out a second logon or an unsuccessful one before the
  // success.
  EXPECT_EQ(posted, std::vector<std::string>{"DocStoreLoginSuccessful"});
  ASSERT_TRUE(list->docsStore);
  EXPECT_TRUE(list->docsStore->usingSSO);
  EXPECT_TRUE(list->docsStore->isLoggedIn());
  // The list and the manager must hold the same documents store object, not two equal ones.
  EXPECT_EQ(DocsManager::sharedDocsManager().currentDocsStore(), list->docsStore);
  // The single sign-on reached the file-sharing service.
  EXPECT_FALSE(list->docsStore->userID.empty());
  EXPECT_FALSE(list->openingStore);
}

}  // namespace
