// Pulling the store's application list down to fetch the catalogue again:
// the header's states, where a release starts a refresh, the logons a
// refresh needs, the icon wait of a store-services store behind the legacy
// gateway, and how each failure ends the refresh.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/settings.h"
#include "app/store_editor/edit_store_services.h"
#include "../launchpad/app_log_lines.h"
#include "app_store_fixture.h"
#include "platform/host_prefs.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/peer.h"

namespace ui = platform::ui;

namespace {

// Sits between the list and its table: hears the drag as the list does and
// notes the header's state after every step.
class DragRecorder : public ui::TableViewDelegate {
 public:
  explicit DragRecorder(JXAppStoreViewController& list) : list_(list) {}
  std::vector<int> states;
  double heightForRow(ui::TableView& t, ui::IndexPath ip) override { return list_.heightForRow(t, ip); }
  void scrollViewDidScroll(ui::ScrollView& s) override {
    list_.scrollViewDidScroll(s);
    note();
  }
  void scrollViewDidEndDragging(ui::ScrollView& s, bool decelerate) override {
    list_.scrollViewDidEndDragging(s, decelerate);
    note();
  }

 private:
  void note() {
    int s = list_.refreshHeaderView->state();
    if (states.empty() || states.back() != s) states.push_back(s);
  }
  JXAppStoreViewController& list_;
};

// A store whose token logon the person cancels.
class CancellingStore : public Store {
 public:
  bool loginWithAuthManagerForResourceURL(const std::string&, Headers&, const Text&,
                                          std::optional<base::Error>* error) override {
    if (error) *error = base::Error("NSURLErrorDomain", kErrorUserCancelledAuthentication, "cancelled");
    return false;
  }
};

// The address check a card refresh starts with.
class ScriptedVerifier : public EditStoreVerifier {
 public:
  explicit ScriptedVerifier(int32_t type) : type_(type) {}
  void setHiddenStoreName(const std::optional<std::string>&) override {}
  int32_t validateAddressWithAsyncHttp() override { return type_; }
  std::optional<std::string> httpUrlString() const override { return std::nullopt; }
  std::optional<std::string> discoveryDocument() const override { return std::nullopt; }
  std::shared_ptr<OrvaneAuthChallenge> challenge() const override { return nullptr; }

 private:
  int32_t type_;
};

class StoreAppListRefresh : public AppListTest {
 protected:
  void SetUp() override {
    AppListTest::SetUp();
    storeLinks().storeLogin = [this](Store&) {
      ++logons;
      return logonSucceeds;
    };
  }
  // A person's pull: the content dragged down until its top is that far
  // below the table's top, then released.
  void pull(double distance) {
    auto& table = *list->storeTableView;
    table.userDrag(0, distance + table.contentOffset().y, 6);
  }
  size_t catalogueFetches(const std::string& query = "") const {
    return countRequests("GET /applist/resources" + query);
  }
  // Runs until the refresh has ended, answering alerts as they come.
  bool refreshEnds() {
    return answerAlertsUntil([this] { return !list->reloading && !list->isUpdatingAppList(); });
  }

  int logons = 0;
  bool logonSucceeds = true;
};

TEST_F(StoreAppListRefresh, AReleaseAtTheThresholdRefreshesAndOneShortDoesNot) {
  start();
  auto& screen = openList();
  ASSERT_TRUE(screen.refreshHeaderView);
  auto& header = *screen.refreshHeaderView;
  EXPECT_EQ(header.frame(), (ui::Rect{0, -120, 680, 120}));
  EXPECT_EQ(header.backgroundColor(), RefreshTableHeaderView::backgroundColour());
  EXPECT_EQ(header.superview(), screen.storeTableView.get());
  DragRecorder recorder(screen);
  screen.storeTableView->setTableDelegate(&recorder);

  pull(74);
  settle(600);
  EXPECT_EQ(recorder.states, std::vector<int>{1});
  EXPECT_FALSE(screen.reloading);
  EXPECT_EQ(logons, 0);
  EXPECT_EQ(catalogueFetches(), 1u);

  auto before = screen.applist;
  auto stamped = header.lastUpdated();
  recorder.states.clear();
  pull(100);
  // Past the threshold the header says "release"; the release loads.
  EXPECT_EQ(recorder.states, (std::vector<int>{1, 0, 2}));
  EXPECT_TRUE(screen.reloading);
  EXPECT_EQ(screen.storeTableView->contentInset().top, 60);
  ASSERT_TRUE(refreshEnds());
  settle(600);
  EXPECT_EQ(logons, 1);
  EXPECT_EQ(catalogueFetches(), 2u);
  EXPECT_EQ(header.state(), RefreshTableHeaderView::kNormal);
  EXPECT_EQ(screen.storeTableView->contentOffset().y, 44);
  EXPECT_EQ(screen.storeTableView->contentInset().top, 0);
  EXPECT_EQ(screen.storeTableView->contentInset().bottom, 80);
  ASSERT_TRUE(header.lastUpdated() && stamped);
  EXPECT_GT(*header.lastUpdated(), *stamped);
  EXPECT_NE(screen.applist, before) << "the list shows the new catalogue";
  ASSERT_EQ(notes("StoreDidAddRecentApplication"), 1u);
  for (auto& p : posted)
    if (p.first == "StoreDidAddRecentApplication") { EXPECT_EQ(p.second, &screen); }
  EXPECT_EQ(notes(stores::kStoreLoggedIn), 0u);
  EXPECT_TRUE(alertsSeen.empty());
  screen.storeTableView->setTableDelegate(&screen);

  // With the reconnect setting on, the refresh also says the store logged on.
  platform::HostPrefs::standard().setBool(Settings::kReconnectRefreshKey, true);
  posted.clear();
  pull(75);
  ASSERT_TRUE(refreshEnds());
  settle(200);
  EXPECT_EQ(catalogueFetches(), 3u);
  EXPECT_EQ(notes(stores::kStoreLoggedIn), 1u);
}

TEST_F(StoreAppListRefresh, BehindTheLegacyGatewayTheListWaitsForTheIconsAndASecondPullIsIgnored) {
  std::string gate = (tmp.path() / "icons-may-come").string();
  start({"gate=" + gate});
  launchpadtest::logEverything();
  store->useDSServiceViaLegacyKQEE = true;
  store->resourcesURL = server.httpBase() + "/applist/resources?icons=gated";
  auto& screen = openList();
  auto before = screen.applist;
  pull(80);
  ASSERT_TRUE(waitFor([&] { return catalogueFetches("?icons=gated") == 1 && !screen.isUpdatingAppList(); }));
  settle(200);
  EXPECT_EQ(logons, 0) << "the legacy-gateway store checks the device state only";
  EXPECT_EQ(screen.applist, before) << "the catalogue came, the icons did not: no reload yet";
  EXPECT_TRUE(screen.reloading);
  EXPECT_EQ(screen.refreshHeaderView->state(), RefreshTableHeaderView::kLoading);

  pull(100);
  settle(200);
  EXPECT_EQ(catalogueFetches("?icons=gated"), 1u) << "a pull during a refresh starts none";

  std::ofstream(gate) << "go";
  ASSERT_TRUE(refreshEnds());
  settle(200);
  EXPECT_NE(screen.applist, before);
  EXPECT_EQ(screen.refreshHeaderView->state(), RefreshTableHeaderView::kNormal);
  EXPECT_EQ(notes("StoreDidAddRecentApplication"), 1u);
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  // The update and the icon wait share the one overlay: it ends once.
  EXPECT_EQ(launchpadtest::logCount("Missing ShowOverlay call for EndOverlay"), 0);
  // The rows show the icons that were waited for.
  auto* notes = screen.storeTableView->cellForRow({0, 0});
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->imageView().image());
}

struct FailureCase {
  const char* what;
  const char* resources;       // the catalogue's path ("" for a closed port)
  bool logonFails = false;     // the store's logon before the update
  bool cancellingStore = false;
  bool deviceLocked = false;   // a legacy-gateway store whose device check refuses
  std::vector<std::string> alerts;  // the titles the person reads
  bool endsOnOk = false;            // the refresh ends only once the failure alert's OK is pressed
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class StoreAppListRefreshFailure : public StoreAppListRefresh, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StoreAppListRefreshFailure, EndsTheRefreshWithTheRightAlert) {
  const FailureCase& c = GetParam();
  start();
  logonSucceeds = !c.logonFails;
  if (c.deviceLocked) {
    // The gateway's device check answers that the device is locked.
    store->useDSServiceViaLegacyKQEE = true;
    store->deviceId = "dev-lock";
    store->defaultGateway = server.httpBase();
  }
  std::string resources = server.httpBase() + c.resources;
  if (!*c.resources) {
    // A port nobody listens on: the connection is refused.
    uint16_t port = 0;
    int fd = testsupport::listenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    ::close(fd);
    resources = "http://127.0.0.1:" + std::to_string(port) + "/applist/resources";
  }
  store->resourcesURL = resources;
  std::shared_ptr<CancellingStore> cancelling;
  if (c.cancellingStore) {
    cancelling = std::make_shared<CancellingStore>();
    cancelling->name = "Work";
    cancelling->address = store->address;
    cancelling->useDSService = true;
    cancelling->resourcesURL = resources;
    cancelling->setLoggedIn(true);
    cancelling->applicationServices = JXApplicationServices::applicationServicesForStore(cancelling.get());
    StoreManager::sharedStoreManager().setActiveStore(cancelling);
  }
  auto& screen = openList();
  pull(90);
  std::vector<std::string> seen;
  bool endedBeforeOk = false;
  ASSERT_TRUE(waitFor([&] {
    if (auto* a = driver->visibleAlert()) {
      seen.push_back(a->title());
      if (a->tag() == stores::kRefreshFailedAlertTag) endedBeforeOk = !screen.reloading;
      driver->chooseAlertButton(0);
    }
    return !screen.reloading && !screen.isUpdatingAppList() && !driver->visibleAlert();
  }));
  settle(400);
  EXPECT_EQ(driver->visibleAlert(), nullptr);
  // Both alerts may be up at once, the later one on top: which is read
  // first is the person's timing, not the list's.
  auto expected = c.alerts;
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  if (c.endsOnOk) { EXPECT_FALSE(endedBeforeOk); }
  EXPECT_EQ(screen.refreshHeaderView->state(), RefreshTableHeaderView::kNormal);
  EXPECT_EQ(screen.storeTableView->contentOffset().y, 44);
  EXPECT_EQ(notes("StoreDidAddRecentApplication"), 0u);
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  if (c.logonFails || c.deviceLocked) { EXPECT_EQ(catalogueFetches(), 1u) << "no update after a failed logon"; }
  StoreManager::sharedStoreManager().setActiveStore(store);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StoreAppListRefreshFailure,
    ::testing::Values(
        // The store's client says what failed; the list adds its own alert
        // only where it has nothing better, and that alert's OK ends it.
        FailureCase{"the server fails", "/applist/status/500", false, false, false,
                    {"Logon Failed", "Unable to Update"}, true},
        FailureCase{"no network", "", false, false, false, {"Error"}},
        FailureCase{"a cancelled logon", "/applist/auth-resources", false, true, false, {"Logon Failed"}},
        FailureCase{"the logon fails", "/applist/resources", true, false, false, {"Unable to Update"}},
        FailureCase{"the device is locked", "/applist/resources", false, false, true, {"Account Locked"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return "Case" + std::to_string(info.index); });

struct CardCase {
  const char* what;
  int32_t serverType;
  bool verifierCancelled = false;
  bool cardFails = false;
  bool refreshed = false;
  std::vector<std::string> alerts = {};
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.what; }

class StoreAppListRefreshCard : public StoreAppListRefresh, public ::testing::WithParamInterface<CardCase> {};

TEST_P(StoreAppListRefreshCard, ACardStoreChecksItsAddressAndLogsOnWithTheCard) {
  const CardCase& c = GetParam();
  start();
  store->useSmartcardAuth = true;
  store->setLoggedIn(false);
  std::atomic<int> verifiers{0}, cardLogons{0};
  std::string verified, cardServer;
  storeEditorServices().makeVerifier = [&](const std::string& url, Store&, std::optional<base::Error>* error) {
    ++verifiers;
    verified = url;
    if (c.verifierCancelled && error)
      *error = base::Error("NSURLErrorDomain", Store::kErrorUserCancelledAuthentication, "cancelled");
    return std::unique_ptr<EditStoreVerifier>(new ScriptedVerifier(c.serverType));
  };
  storeEditorServices().logOnSmartcard = [&](DivaApi::Dictionary* attributes, const std::string& server, bool) {
    ++cardLogons;
    cardServer = server;
    if (c.cardFails) return std::optional<base::Error>(base::Error("com.orvane.diva", 2, "card removed"));
    *attributes = std::make_shared<platform::ArchiveDictionary>();
    return std::optional<base::Error>();
  };
  auto& screen = openList();
  pull(90);
  std::vector<std::string> seen;
  ASSERT_TRUE(waitFor([&] {
    if (auto* a = driver->visibleAlert()) {
      seen.push_back(a->title());
      driver->chooseAlertButton(0);
    }
    return verifiers == 1 && !screen.reloading && !screen.isUpdatingAppList() && !driver->visibleAlert();
  }));
  settle(400);
  EXPECT_EQ(verified, *store->address);
  EXPECT_EQ(cardLogons, c.verifierCancelled || c.serverType == Store::kServerTypeFailed ? 0 : 1);
  if (cardLogons) { EXPECT_EQ(cardServer, *store->address); }
  EXPECT_EQ(seen, c.alerts);
  EXPECT_EQ(catalogueFetches(), c.refreshed ? 2u : 1u);
  EXPECT_EQ(notes("StoreDidAddRecentApplication"), c.refreshed ? 1u : 0u);
  EXPECT_EQ(bool(store->smartcardCertificateInfo), c.refreshed);
  EXPECT_EQ(screen.refreshHeaderView->state(), RefreshTableHeaderView::kNormal);
  EXPECT_EQ(delegate->overlayDepth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Card, StoreAppListRefreshCard,
    ::testing::Values(CardCase{"the check is cancelled: silent", 5, true},
                      CardCase{"the address fails: silent", Store::kServerTypeFailed},
                      CardCase{"the card logs on", 5, false, false, true},
                      CardCase{"the card fails", 5, false, true, false, {"Unable to Update"}}),
    [](const ::testing::TestParamInfo<CardCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
