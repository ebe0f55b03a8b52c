// Making a store active with a scripted catalogue, logon and store-services
// logon: the way by store type, the failure clean-up, loginToStore's one
// block and the type-6 icon wait, and the saved cookies.
#include <gtest/gtest.h>

#include <thread>

#include "platform/notification_center.h"
#include "platform/url_loading.h"
#include "sso_fixture.h"

namespace {

using namespace storetest;

// Replaces the manager's outward calls with hooks that append to one list, steps, so a test can
// compare the order across device check, logon, store services and overlays in a single vector.
// The answer flags decide how each hook replies.
class StoreActivation : public SingleSignOnTest {
 protected:
  void SetUp() override {
    SingleSignOnTest::SetUp();
    auto& l = storeLinks();
    l.checkForDeviceState = [this](Store& s) {
      steps.push_back("device " + s.name.value_or(""));
      return deviceAnswer;
    };
    l.storeLogin = [this](Store& s) {
      steps.push_back("login " + s.name.value_or(""));
      // Runs before this logon has set its flags or answered, so a test can start a second
      // activation in the middle of the first.
      if (onLogin) onLogin(s);
      s.setLogonStoppedBeforeCredentials(loginStoppedEarly);
      s.setLoggedIn(loginAnswer);
      return loginAnswer;
    };
    l.loginWithDeliveryServices = [this](Store& s, const std::optional<std::string>& appId) {
      // Notes which store is active at the moment of the call. A step such as "ds S6 as active S6
      // for app.1" therefore proves that the store was made active before its store services
      // logon, not after it.
      auto active = manager().activeStore();
      steps.push_back("ds " + s.name.value_or("") + " as active " + (active ? active->name.value_or("") : "none") +
                      (appId ? " for " + *appId : ""));
      // Kept from inside the call, because the URL that matters is the one the store services
      // logon would use.
      configDuringDS = s.getConfigURL();
      return dsAnswer;
    };
    l.showOverlay = [this](const std::string& key) { steps.push_back("show " + key); };
    l.endOverlay = [this] { steps.push_back("end overlay"); };
    l.removeAllTemporaryStoreInfo = [this] { steps.push_back("temporary info emptied"); };
    l.isCancelAsyncInProgress = [this] { return cancelling; };
    // The token is kept for TearDown: the centre is shared and the observer captures this fixture,
    // so it must be removed before the fixture goes.
    endOverlays = platform::NotificationCenter::defaultCenter().addObserver(
        "SREndOverlay", [this](const platform::Notification&) { steps.push_back("SREndOverlay"); });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(endOverlays);
    SingleSignOnTest::TearDown();
  }

  // Sets the flags from which storeType() is worked out, then checks the result. The legacy
  // gateway type needs both store services flags, and kStoreTypeAgentService is what remains when
  // none is set.
  std::shared_ptr<ScriptedStore> listOfType(const std::string& name, uint32_t type) {
    auto s = listScripted(name);
    s->useDSServiceViaLegacyKQEE = type == kStoreTypeStoreServicesViaLegacyGateway;
    s->useDSService = type == kStoreTypeStoreServices || type == kStoreTypeStoreServicesViaLegacyGateway;
    s->useGateway = type == kStoreTypeClassicGateway;
    s->useQuorDesktop = type == kStoreTypeDesktopServer;
    s->useWebInterface = type == kStoreTypeWebInterface;
    EXPECT_EQ(s->storeType(), type);
    return s;
  }
  static std::shared_ptr<ScriptedCatalogue> catalogueOf(const Store& s) {
    return std::dynamic_pointer_cast<ScriptedCatalogue>(s.applicationServices);
  }
  // A store whose password sits in the keychain.
  void keepPassword(Store& s) {
    // Both permissions are set before the password, and the assertion confirms that it reached the
    // keychain. Otherwise a later check that it was removed would prove nothing. A failed ASSERT
    // leaves only this helper, not the calling test.
    s.allowSavePassword = true;
    s.allowSavePasswordUser = true;
    s.setPassword(base::SecretString("secret"));
    ASSERT_EQ(keychainPassword(s.storeUUID), "secret");
  }
  std::string lastUsed() { return manager().lastUsedStoreName(); }
  // The steps without the busy overlay (the single-sign-on write shows one
  // of its own).
  std::vector<std::string> flow() const {
    // Use this where only the order of the real work matters, and steps itself where the overlays
    // must be counted or shown to be absent.
    std::vector<std::string> out;
    for (auto& s : steps)
      if (s != "show StoreItemPleaseWait" && s != "end overlay") out.push_back(s);
    return out;
  }

  std::vector<std::string> steps;
  // By default everything succeeds, so a test changes only the answer it is about.
  bool deviceAnswer = true, loginAnswer = true, dsAnswer = true, loginStoppedEarly = false, cancelling = false;
  std::function<void(Store&)> onLogin;
  Store::Text configDuringDS;
  platform::NotificationCenter::Token endOverlays = 0;
};

TEST_F(StoreActivation, WebInterfaceBecomesLastUsedAlone) {
  auto& m = manager();
  auto active = listOfType("Active", kStoreTypeAgentService);
  auto web = listOfType("Web", kStoreTypeWebInterface);
  // Another store is active beforehand, so the test can tell that a web interface store becomes
  // the last used and the one in progress without taking over as active.
  m.setActiveStore(active);
  EXPECT_TRUE(m.loadAndSetActiveStore(web));
  EXPECT_EQ(lastUsed(), "Web");
  EXPECT_EQ(m.activeStore(), active);
  EXPECT_EQ(m.inProgressStore(), web);
  EXPECT_TRUE(steps.empty());  // no device check, logon or refresh
  EXPECT_TRUE(saved.empty());  // nor single-sign-on data
  EXPECT_TRUE(catalogueOf(*web)->refreshes.empty());
}

// Inside the network the gateway logon is skipped, except when a client certificate is required
// and gatewayAuth is 4; with 10 it is skipped again. Outside it is always part of the steps. Each
// row then goes on to the same store services logon and one refresh.
TEST_F(StoreActivation, LegacyGatewayStoreByNetworkLocation) {
  struct Case {
    const char* what;
    bool inside;
    bool clientCert;
    int32_t gatewayAuth;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"inside, no client certificate", true, false, 0,
       {"device S6", "ds S6 as active S6 for app.1", "SREndOverlay"}},
      {"inside, smart card", true, true, 10, {"device S6", "ds S6 as active S6 for app.1", "SREndOverlay"}},
      {"inside, client certificate", true, true, 4,
       {"device S6", "login S6", "ds S6 as active S6 for app.1", "SREndOverlay"}},
      {"outside", false, false, 0, {"device S6", "login S6", "ds S6 as active S6 for app.1", "SREndOverlay"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& m = manager();
    auto before = listOfType("Before", kStoreTypeAgentService);
    auto s = listOfType("S6", kStoreTypeStoreServicesViaLegacyGateway);
    s->inside = c.inside;
    s->requiresClientCert = c.clientCert;
    s->gatewayAuth = c.gatewayAuth;
    s->kqeeRewriteMode = 1;
    // A leftover address that the activation must not use; the value seen during the store
    // services logon is compared with it below.
    s->setConfigURL(std::string("https://stale.example/discovery"));
    m.setActiveStore(before);
    // Listing the stores and setting the active one may already have recorded something; clearing
    // here leaves only what the activation itself does.
    steps.clear();
    saved.clear();

    EXPECT_TRUE(m.loadAndSetActiveStore(s, "app.1", true));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(catalogueOf(*s)->refreshes, (std::vector<bool>{false}));
    EXPECT_EQ(catalogueOf(*s)->store, s.get());
    EXPECT_NE(configDuringDS, "https://stale.example/discovery");  // made again from the address
    EXPECT_EQ(m.activeStore(), s);
    EXPECT_EQ(lastUsed(), "S6");
    ASSERT_TRUE(savedFor(s->storeUUID));
    EXPECT_EQ(savedFor(s->storeUUID).value()["LogonFlag"], "1");
    // Both names are listed afresh for the next row, so they are removed here.
    for (auto name : {"Before", "S6"}) EXPECT_TRUE(m.removeStore(*m.storeForName(name)));
  }
}

TEST_F(StoreActivation, CancelledGatewayAuthenticationOutsideTouchesNothing) {
  auto& m = manager();
  auto before = listOfType("Before", kStoreTypeAgentService);
  m.setActiveStore(before);
  // The last used store is set explicitly, so that the final check shows it unchanged.
  m.setLastUsedStore(before);
  auto s = listOfType("S6", kStoreTypeStoreServicesViaLegacyGateway);
  keepPassword(*s);
  s->inside = false;
  // Only this error separates the case from the "outside" row above. The probe answers false in
  // both, but there the gateway logon follows, while here the activation ends after the device
  // check.
  s->insideError = base::Error("NSURLErrorDomain", Store::kErrorUserCancelledAuthentication, "cancelled");
  steps.clear();
  saved.clear();

  EXPECT_FALSE(m.loadAndSetActiveStore(s));
  EXPECT_EQ(steps, (std::vector<std::string>{"device S6"}));
  EXPECT_EQ(keychainPassword(s->storeUUID), "secret");
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(m.activeStore(), before);
  EXPECT_EQ(lastUsed(), "Before");
}

TEST_F(StoreActivation, LoggedOnStoresOfTheFirstKindsRefreshOnly) {
  // For these three types a store that is logged on goes from the device check straight to the
  // refresh, with no logon and no store services step.
  for (uint32_t type : {kStoreTypeAgentService, kStoreTypeClassicGateway, kStoreTypeDesktopServer}) {
    SCOPED_TRACE(type);
    auto& m = manager();
    auto s = listOfType("Old", type);
    s->setLoggedIn(true);
    steps.clear();
    EXPECT_TRUE(m.loadAndSetActiveStore(s));
    // Compared through flow() because the single-sign-on write of a successful activation shows an
    // overlay too.
    EXPECT_EQ(flow(), (std::vector<std::string>{"device Old"}));
    EXPECT_EQ(catalogueOf(*s)->refreshes, (std::vector<bool>{false}));
    EXPECT_EQ(m.activeStore(), s);

    // Logged off: the store's own logon first.
    s->setLoggedIn(false);
    steps.clear();
    EXPECT_TRUE(m.loadAndSetActiveStore(s));
    EXPECT_EQ(flow(), (std::vector<std::string>{"device Old", "login Old"}));
    // The next type lists its store under the same name.
    EXPECT_TRUE(m.removeStore(*s));
  }
}

TEST_F(StoreActivation, RefusedDeviceStateStopsEverything) {
  auto& m = manager();
  auto s = listOfType("Locked", kStoreTypeStoreServices);
  // A password is stored first, so the test can show that a refusal at the device check does not
  // run the clean-up that removes it.
  keepPassword(*s);
  deviceAnswer = false;
  EXPECT_FALSE(m.loadAndSetActiveStore(s));
  EXPECT_EQ(steps, (std::vector<std::string>{"device Locked"}));
  EXPECT_EQ(keychainPassword(s->storeUUID), "secret");
  EXPECT_TRUE(saved.empty());
}

TEST_F(StoreActivation, FailureCleanUp) {
  // The last two columns are the expectations. The password survives if the logon stopped before
  // using it, or if the work was cancelled and the user still allows it to be kept. The temporary
  // information is emptied in each row except the two cancelled ones.
  struct Case {
    const char* what;
    bool loginOK, dsOK, refreshOK, stoppedEarly, cancel, mayKeep;
    bool passwordKept, infoEmptied;
  };
  const std::vector<Case> cases = {
      {"logon failed", false, true, true, false, false, true, false, true},
      {"store services failed", true, false, true, false, false, true, false, true},
      {"catalogue failed", true, true, false, false, false, true, false, true},
      // The logon never used the credentials: the kept password stays.
      {"logon stopped before the credentials", false, true, true, true, false, true, true, true},
      {"network work cancelled", false, true, true, false, true, true, true, false},
      {"cancelled, password may not be kept", false, true, true, false, true, false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& m = manager();
    auto active = listOfType("Active", kStoreTypeAgentService);
    auto s = listOfType("Failing", kStoreTypeStoreServices);
    keepPassword(*s);
    // Must come after keepPassword, which turns this permission on; without it the password could
    // not have been stored in the first place.
    if (!c.mayKeep) s->allowSavePasswordUser = false;
    catalogueOf(*s)->refreshAnswer = c.refreshOK;
    loginAnswer = c.loginOK;
    dsAnswer = c.dsOK;
    loginStoppedEarly = c.stoppedEarly;
    cancelling = c.cancel;
    m.setActiveStore(active);
    // The failing store is made the last used on purpose, while another one is active. The later
    // check for "Active" then shows that the failure moved the setting back.
    m.setLastUsedStore(s);
    steps.clear();
    saved.clear();

    EXPECT_FALSE(m.loadAndSetActiveStore(s));
    // The keychain entry and the copy held by the store are checked separately, as one could be
    // dropped without the other.
    EXPECT_EQ(keychainPassword(s->storeUUID), c.passwordKept ? std::optional<std::string>("secret") : std::nullopt);
    EXPECT_EQ(reveal(s->password()), c.passwordKept ? std::optional<std::string>("secret") : std::nullopt);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "temporary info emptied"), c.infoEmptied ? 1 : 0);
    EXPECT_EQ(m.activeStore(), active);
    EXPECT_EQ(lastUsed(), "Active");  // back to the store that stays active
    ASSERT_TRUE(savedFor(s->storeUUID));
    // A failure is also written for single sign-on, with the flag at "0" where a successful
    // activation writes "1".
    EXPECT_EQ(savedFor(s->storeUUID).value()["LogonFlag"], "0");
    for (auto name : {"Active", "Failing"}) EXPECT_TRUE(m.removeStore(*m.storeForName(name)));
  }
}

TEST_F(StoreActivation, OnlyTheLastLoginBlockRuns) {
  auto& m = manager();
  auto first = listOfType("First", kStoreTypeAgentService);
  auto second = listOfType("Second", kStoreTypeAgentService);
  // Gives the first store's list something to lose, so that its emptying can be seen below.
  catalogueOf(*first)->apps.push_back(std::make_shared<ScriptedApp>());
  std::vector<std::string> blocks;
  // The first logon waits on a dialog while the user opens another store.
  onLogin = [&](Store& s) {
    // The name check stops a recursion, since the second store's logon calls this hook too. The
    // inner call replaces the kept block and runs it when it finishes; when the outer call ends,
    // no block is left, so "first" is never added.
    if (s.name == "First") m.loginToStore(second, [&] { blocks.push_back("second"); });
  };
  m.loginToStore(first, [&] { blocks.push_back("first"); });
  EXPECT_EQ(blocks, (std::vector<std::string>{"second"}));
  EXPECT_EQ(catalogueOf(*first)->emptied, 1);
  EXPECT_TRUE(catalogueOf(*first)->apps.empty());
  // Each overlay shown is ended (two of them the single-sign-on writes').
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "show StoreItemPleaseWait"), 4);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "end overlay"), 4);
  EXPECT_EQ(m.activeStore(), first);  // the outer activation ended last

  // A failed activation runs its block too.
  loginAnswer = false;
  onLogin = nullptr;
  // The scripted logon left this store logged on, and a logged-on store of this type skips its
  // logon. Without this line the refusing answer would not be asked for and the activation would
  // succeed.
  second->setLoggedIn(false);
  m.loginToStore(second, [&] { blocks.push_back("after failure"); });
  EXPECT_EQ(blocks.back(), "after failure");
  m.openStorePostLogin();  // nothing kept: only the overlay ends
  // The two entries are "second" and "after failure"; the extra call added none.
  EXPECT_EQ(blocks.size(), 2u);
}

TEST_F(StoreActivation, LegacyGatewayStoreWaitsForItsIcons) {
  auto& m = manager();
  auto s = listOfType("Icons", kStoreTypeStoreServicesViaLegacyGateway);
  s->inside = true;
  // Set beforehand to show that the activation resets it. A mark left from an earlier download
  // must not count as the icons of this logon.
  s->setIconsRefreshed(true);
  int ran = 0;
  m.loginToStore(s, [&] { ++ran; });
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(s->iconsRefreshed());
  EXPECT_TRUE(m.isWaitingForIconsOfStore(*s));
  // Counted after the logon, so that the difference of one below belongs to the arrival of the
  // icons alone.
  const auto endsBefore = std::count(steps.begin(), steps.end(), "end overlay");

  // The icon downloads finish on a worker thread.
  std::thread worker([&] { s->setIconsRefreshed(true); });
  // After the join the wait is already over, although the block has not run: the observer is
  // dropped on the worker's thread, and only the block is handed to the main loop.
  worker.join();
  EXPECT_FALSE(m.isWaitingForIconsOfStore(*s));
  EXPECT_EQ(ran, 0);  // posted to the main loop
  platform::MainLoop::main().runPending();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "end overlay"), endsBefore + 1);
  s->setIconsRefreshed(true);  // nobody waits any more
  platform::MainLoop::main().runPending();
  EXPECT_EQ(ran, 1);

  // A failed activation does not wait.
  dsAnswer = false;
  // The store services logon now fails, and the block runs before loginToStore returns; the count
  // reaches 2 without running the main loop.
  m.loginToStore(s, [&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(m.isWaitingForIconsOfStore(*s));
  // Removing what was never added is harmless.
  auto other = listOfType("Other", kStoreTypeStoreServices);
  m.removeObserverIconsRefreshedFromStore(*other);
}

TEST_F(StoreActivation, RefreshStoreAppsAnswersTheCatalogue) {
  auto& m = manager();
  auto s = listOfType("R", kStoreTypeStoreServices);
  EXPECT_TRUE(m.refreshStoreApps(s));
  // The second argument reaches the catalogue as its background flag, which gives the middle true
  // in the recorded list; left out, it is false.
  EXPECT_TRUE(m.refreshStoreApps(s, true));
  catalogueOf(*s)->refreshAnswer = false;
  EXPECT_FALSE(m.refreshStoreApps(s));
  EXPECT_EQ(catalogueOf(*s)->refreshes, (std::vector<bool>{false, true, false}));
  // A null store is answered with false instead of being dereferenced.
  EXPECT_FALSE(m.refreshStoreApps(nullptr));
}

// Each key is the URL that the cookies were saved for, and its host decides which of them are
// accepted. The entries cover a matching domain, a foreign one, a value that carries its own
// Domain attribute, an empty domain, a parent domain and an entry that is no list.
TEST_F(StoreActivation, SavedCookiesGoToTheSharedStoreForTheirHostOnly) {
  auto s = listOfType("Cookies", kStoreTypeStoreServicesViaLegacyGateway);
  auto cookie = [](const std::string& name, const std::string& value, const std::string& domain) {
    return platform::ArchiveValue(platform::ArchiveDictionary{
        {"Name", name}, {"Value", value}, {"Domain", domain}, {"Path", "/"}});
  };
  (*s->storeCookies)["https://gw.cookies.test/"] = platform::ArchiveArray{
      cookie("NSC_AAAC", "abc", "gw.cookies.test"), cookie("Elsewhere", "x", "other.test"),
      cookie("Injected", "v; Domain=other.test", "gw.cookies.test")};
  (*s->storeCookies)["https://second.cookies.test/"] = platform::ArchiveArray{cookie("Two", "2", "")};
  (*s->storeCookies)["https://a.wide.test/"] = platform::ArchiveArray{cookie("Wide", "w", "wide.test")};
  (*s->storeCookies)["not a list"] = std::string("junk");
  StoreManager::setStoreCookiesInCookieStore(*s);

  // Asks the way a request would, by URL, so the host and domain rules of the cookie store are
  // part of what is checked.
  auto names = [](const std::string& url) {
    std::vector<std::string> out;
    for (auto& c : platform::CookieStore::shared()->cookiesForUrl(url)) out.push_back(c.name + "=" + c.value);
    return out;
  };
  EXPECT_EQ(names("https://gw.cookies.test/x"), (std::vector<std::string>{"NSC_AAAC=abc"}));
  EXPECT_TRUE(names("https://sub.gw.cookies.test/").empty());  // kept for its own host alone
  // Saved with an empty domain, the cookie is filed under the host of its key.
  EXPECT_EQ(names("https://second.cookies.test/"), (std::vector<std::string>{"Two=2"}));
  EXPECT_EQ(names("https://b.wide.test/"), (std::vector<std::string>{"Wide=w"}));  // a domain cookie stays one
  // Neither the cookie with the foreign domain nor the one with "Domain=other.test" in its value
  // may turn up here.
  EXPECT_TRUE(names("https://other.test/").empty());
  // The store is shared by the process. It is emptied so that later tests start without these
  // cookies and the last check sees only what the second call added.
  platform::CookieStore::shared()->deleteAll();

  // None or an empty dictionary does nothing.
  s->storeCookies = nullptr;
  StoreManager::setStoreCookiesInCookieStore(*s);
  EXPECT_TRUE(platform::CookieStore::shared()->all().empty());
}

}  // namespace
