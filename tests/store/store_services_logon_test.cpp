// The store-services logon against the scripted store ("ds-logon"):
// discovery, endpoints, the roaming fallback, the resources request and its
// token logon, device registration, the service ticket and the client
// certificate. Each extraction is cross-checked with xmllint.
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/keychain/jx_keychain_interface.h"
#include "auth/manager/authentication_controller.h"
#include "auth/manager/authentication_manager.h"
#include "auth/token/device.h"
#include "auth/token/device_manager.h"
#include "auth_manager_fixture.h"
#include "crypto/data/crypto_engine.h"
#include "ds_fixture.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/ds/ds_discovery.h"
#include "store/mobile_app_resource.h"
#include "store/store_manager.h"
#include "support/peer.h"

namespace {

// The scripted logon store, reached directly: no beacon probe.
struct LogonStore : dstest::ScriptedLogonStore {
  // A fixed answer that leaves the error pointer untouched. InsideStore, further down, fixes the
  // opposite answer for the logon through the authentication manager.
  bool isPortivoInternal(std::optional<base::Error>*) override { return false; }
};

// Gives back what the command printed, without the line ends at its tail, so that it can be
// compared with a plain string. The exit status is dropped: a command that fails shows up only as
// missing or different text.
std::string run(const std::string& cmd) {
  std::string out;
  testsupport::runCommand(cmd, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Base of the fixtures here. Much of what a logon touches is process-wide (the store links, the
// store manager, the renderer factory, the trust anchors), so SetUp installs harmless hooks and
// TearDown takes them out again. A test picks the server's behaviour through start() and then
// drives the store directly.
class StoreServicesTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Store::registerArchiveClasses();
    auto& l = storeLinks();
    // Starts from empty links, so no hook of an earlier test can answer in this one.
    l = StoreLinks{};
    // The hook captures the fixture, so it must not outlive it; TearDown replaces the links for
    // that reason.
    l.showOverlay = [this](const std::string& key) {
      EXPECT_EQ(key, "StoreItemPleaseWait");
      ++overlays;
    };
    l.endOverlay = [] {};
    l.keystalLogout = [](Store&, const std::string&) {};
    l.logoffForStore = [](Store&) {};
    l.updateRSAPasscode = [](const std::optional<base::SecretString>&) {};
    // Stands in for the gateway logon: it only counts and reports success, so a test can tell how
    // often the store asked for one.
    l.storeLogin = [this](Store&) {
      ++gatewayLogons;
      return true;
    };
    window.setRootViewController(std::make_shared<platform::ui::NavigationController>(
        std::make_shared<platform::ui::ViewController>()));
    window.makeKeyAndVisible();
    StoreManager::sharedStoreManager().readStores();
    store = std::make_shared<LogonStore>();
    store->useDSService = true;
    store->name = "Work";
    // No device id, so that the logon has a registration to do. Tests that need a registered store
    // set an id themselves.
    store->deviceId.reset();
  }
  // The order matters: open alerts are closed and queued work runs while the store and its hooks
  // still exist, then the pending write is flushed, and only then are the store and the links
  // given up. The base class goes last because the steps before it still belong to this test.
  void TearDown() override {
    while (auto* a = driver.visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
    // Dismissing an alert may leave work queued on the main loop; it has to run before the objects
    // it may refer to are gone.
    driver.runPending();
    StoreManager::sharedStoreManager().flushPendingWrite();
    // The cast gives null when the store has no service or one of another kind, and then there is
    // no icon queue to clear.
    if (auto ds = std::dynamic_pointer_cast<DSManager>(store->storeService())) ds->clearIconDownloadQueue();
    store.reset();
    AuthenticationController::setRendererFactory(nullptr);
    storeLinks() = StoreLinks{};
    AsyncHTTP::setExtraTrustAnchors({});
    TempDirTest::TearDown();
  }
  // Starts the scripted server and points the store at it. Each setting is a "name=value" text
  // that changes one part of the script, for example "discovery=two". It has to come before http()
  // is used, since the server's address is known only once it runs. A second call in the same test
  // needs server.stop() first, as the looping tests do.
  void start(std::vector<std::string> settings, const std::string& scenario = "ds-logon") {
    std::filesystem::create_directories(tmp.path() / "certs");
    settings.push_back("cert_dir=" + (tmp.path() / "certs").string());
    // The server is told the store's own UUID, so a test that uses another store object must align
    // storeUUID before it calls start().
    settings.push_back("srid=" + store->storeUUID);
    testsupport::TestStoreOptions o;
    o.scenario = scenario;
    o.settings = settings;
    // A folder per start: each run of the server logs afresh.
    auto dir = tmp.path() / ("server" + std::to_string(++starts));
    std::filesystem::create_directories(dir);
    // An empty string means the server started; any other text is the reason it did not, and gtest
    // prints it.
    ASSERT_EQ(server.start(o, dir), "");
    store->address = server.httpBase();
    store->setConfigURL(http("/ds/discovery"));
  }
  // The path must bring its own leading slash, since the two texts are simply joined.
  std::string http(const std::string& path) const { return server.httpBase() + path; }
  // The requests for exactly this path, oldest first, as parsed JSON with headers and body. Each
  // call reads the log again, so a result taken earlier does not grow. No match gives an empty
  // list, which is how the tests prove that a request was not made.
  std::vector<nlohmann::json> logged(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& line : server.requestLog()) {
      auto j = nlohmann::json::parse(line);
      if (j["path"].get<std::string>() == path) out.push_back(j);
    }
    return out;
  }
  // What the server sent for path, saved for xmllint.
  std::filesystem::path fetchToFile(const std::string& path) {
    // The counter keeps documents fetched in one test apart: doc1.xml, doc2.xml and so on.
    auto file = tmp.path() / ("doc" + std::to_string(++files) + ".xml");
    // This asks the server again, apart from the store, so the file is a second reply and not the
    // bytes the store read. The address and the file name go in as arguments, so neither needs
    // escaping inside the Python text.
    run("python3 -c \"import urllib.request,sys;open(sys.argv[2],'wb').write(urllib.request.urlopen(sys.argv[1])"
        ".read())\" '" + http(path) + "' '" + file.string() + "'");
    return file;
  }
  // The expression stands in double quotes on the command line, so it may use single quotes but no
  // double ones. Errors are discarded: a broken document or an expression without a match gives an
  // empty string, which then fails the comparison with a real address.
  static std::string xpath(const std::filesystem::path& file, const std::string& expr) {
    return run("xmllint --xpath \"" + expr + "\" '" + file.string() + "' 2>/dev/null");
  }

  // Must stay above driver: members are built in the order of their declaration, and the driver is
  // built on the window.
  platform::ui::Window window{{1024, 768}};
  platform::ui::TestDriver driver{window};
  testsupport::TestStore server;
  std::shared_ptr<LogonStore> store;
  int overlays = 0, gatewayLogons = 0, files = 0, starts = 0;
};

TEST_F(StoreServicesTest, LogonFillsTheServicesRegistersTheDeviceAndSavesTheList) {
  PORTIVO_REQUIRE_PROGRAM("xmllint");
  start({});
  ASSERT_TRUE(store->loginWithDeliveryServices(std::nullopt));

  // Cross-checks of each address we read, by local name.
  auto discovery = fetchToFile("/ds/discovery");
  // last() picks the last Discovery element in the whole document, which is the rule the store
  // follows when there are two. The parentheses are needed, because without them last() would
  // count among siblings only. local-name() makes the check independent of namespace prefixes.
  EXPECT_EQ(http("/ds/endpoints"),
            xpath(discovery, "string((//*[local-name()='Discovery'])[last()]/*[local-name()='End-point'])"));
  auto endpoints = fetchToFile("/ds/endpoints");
  auto endpoint = [&](const std::string& id) {
    return xpath(endpoints, "string(//*[local-name()='endpoint'][@id='" + id + "']/*[local-name()='url'])");
  };
  EXPECT_EQ(store->deviceRegistrationURL, endpoint("DeviceRegistrationServiceV1"));
  EXPECT_EQ(store->policyServiceURL, endpoint("PolicyServiceV1"));
  EXPECT_TRUE(store->supportsPolicyService);
  EXPECT_EQ(store->staTicketServiceURL, endpoint("STATicketServiceV1"));
  EXPECT_EQ(store->resourcesURL, endpoint("ListResourcesWithAutoProvision"));
  EXPECT_EQ(store->sessionsURL, endpoint("ListSessions"));
  EXPECT_EQ(store->mamLocateVaultsUrl, endpoint("KeyManagementServiceV1"));
  EXPECT_EQ(store->certificateAuthServiceURL, http("/ds/cert"));

  // Resources: 401 with a challenge, one token logon; both lists were complete.
  EXPECT_EQ(store->resourceLogons, 1);
  EXPECT_TRUE(store->challenge);
  EXPECT_EQ(store->authToken->reveal(), "OrvaneAuth good-token");
  EXPECT_TRUE(logged("/Orvane/Roaming/Accounts").empty());
  // Registration: refused without a token, then one service logon and the repeat.
  auto posts = logged("/ds/devices/Register");
  ASSERT_EQ(posts.size(), 2u);
  // The scheme with nothing after it: the token won for the resources is not offered to the
  // registration service. The refusal leads to a separate service logon, and the repeat carries
  // its token.
  EXPECT_EQ(posts[0]["headers"]["Authorization"], "OrvaneAuth ");
  EXPECT_EQ(posts[1]["headers"]["Authorization"], "OrvaneAuth good-token");
  EXPECT_EQ(posts[0]["headers"]["Content-Type"], "application/vnd.orvane.deviceproperties+xml");
  EXPECT_EQ(posts[0]["headers"]["X-Orvane-Device-Token"], DeviceManager::sharedDeviceManager().deviceToken());
  EXPECT_NE(posts[0]["body"].get<std::string>().find("<Device"), std::string::npos);
  EXPECT_EQ(store->serviceLogons, 1);
  EXPECT_EQ(store->deviceId, "dev-42");
  // The store holds the device under a more general type; the cast both checks the kind of object
  // and gives access to its name.
  auto device = std::dynamic_pointer_cast<Device>(store->registeredDevice);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Registered Pad");
  EXPECT_TRUE(StoreManager::sharedStoreManager().isWritePending());
  // The configuration URL stays the discovery URL.
  EXPECT_EQ(store->getConfigURL(), http("/ds/discovery"));

  // A registered store never registers again.
  store->registerDevice();
  // The log keeps the two earlier posts, so an unchanged count of 2 means nothing new was sent.
  EXPECT_EQ(logged("/ds/devices/Register").size(), 2u);
}

TEST_F(StoreServicesTest, TwoDiscoveryElementsUseTheSecond) {
  start({"discovery=two"});
  ASSERT_TRUE(store->loginWithDeliveryServices(std::nullopt));
  // The first Discovery element points to the old endpoints. No request there shows that it is
  // skipped, not tried first.
  EXPECT_TRUE(logged("/ds/old-endpoints").empty());
  EXPECT_EQ(logged("/ds/endpoints").size(), 1u);
  EXPECT_EQ(store->resourcesURL, http("/ds/resources"));
}

TEST_F(StoreServicesTest, RoamingAccountsFillWhatTheEndpointsLack) {
  start({"endpoints=noreg"});
  ASSERT_TRUE(store->getServiceURLS(nullptr));
  ASSERT_EQ(logged("/Orvane/Roaming/Accounts").size(), 1u);
  EXPECT_EQ(store->deviceRegistrationURL, http("/ds/roamed-devices"));
  EXPECT_EQ(store->policyServiceURL, http("/ds/roamed-policy"));
  // The endpoints document does supply a ticket address here, /ds/ticket, as the next test shows.
  // The roaming answer therefore replaces it and does not only fill gaps.
  EXPECT_EQ(store->staTicketServiceURL, http("/ds/roamed-ticket"));
  EXPECT_EQ(store->mamLocateVaultsUrl, http("/ds/roamed-keys"));
}

TEST_F(StoreServicesTest, RoamingAccountsOfAnotherTypeLeaveTheURLsAlone) {
  start({"endpoints=noreg", "roaming=wrongtype"});
  ASSERT_TRUE(store->getServiceURLS(nullptr));
  // The accounts are still requested; it is the answer that is passed over.
  EXPECT_EQ(logged("/Orvane/Roaming/Accounts").size(), 1u);
  // An address that was never set and one set to empty text count as the same here.
  EXPECT_EQ(store->deviceRegistrationURL.value_or(""), "");
  EXPECT_EQ(store->policyServiceURL.value_or(""), "");
  EXPECT_EQ(store->staTicketServiceURL, http("/ds/ticket"));
}

TEST_F(StoreServicesTest, ProtectedRoamingAccountsLogOnOnceThenRepeat) {
  start({"endpoints=noreg", "roaming=401"});
  ASSERT_TRUE(store->getServiceURLS(nullptr));
  auto gets = logged("/Orvane/Roaming/Accounts");
  // One refused request and one repeat. A third would mean that the logon is tried more than once.
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1]["headers"]["Authorization"], "OrvaneAuth good-token");
  EXPECT_EQ(store->deviceRegistrationURL, http("/ds/roamed-devices"));

  // The second half needs all four resets: without a token the accounts are refused again, without
  // the two addresses they are asked for again, and the logon that would help now fails. The whole
  // lookup then fails, although the endpoints document itself was read.
  store->logonSucceeds = false;
  store->authToken.reset();
  store->deviceRegistrationURL.reset();
  store->policyServiceURL.reset();
  EXPECT_FALSE(store->getServiceURLS(nullptr));
}

TEST_F(StoreServicesTest, ResourcesRefusedWithoutAChallengeAlertAndFail) {
  start({"resources=nochallenge"});
  int alerts = 0;
  // The timer polls on the main loop and presses the alert's button, so the alert is answered
  // whether it appears during the logon or only after it.
  auto timer = platform::MainLoop::main().addTimer(
      10,
      [&] {
        if (auto* a = driver.visibleAlert()) {
          ++alerts;
          a->pressButton(0);
        }
      },
      10);
  EXPECT_FALSE(store->loginWithDeliveryServices(std::nullopt));
  // Returns at once if the alert was already answered during the logon; otherwise the loop runs on
  // until it is, with a limit so that a missing alert ends in a failed check and not in a hang.
  platform::MainLoop::main().runUntil([&] { return alerts > 0; }, 5000);
  // The callback refers to the local alerts, so it must be cancelled before the test returns.
  platform::MainLoop::main().cancelTimer(timer);
  EXPECT_EQ(alerts, 1);
  // Without a challenge there is nothing to log on to, so no token logon is tried and registration
  // is not reached.
  EXPECT_EQ(store->resourceLogons, 0);
  EXPECT_TRUE(logged("/ds/devices/Register").empty());
  EXPECT_FALSE(store->isLoggedIn());
  // The list is saved whatever the outcome of the resources request.
  EXPECT_TRUE(StoreManager::sharedStoreManager().isWritePending());
}

TEST_F(StoreServicesTest, OpenResourcesLogOnWithoutAToken) {
  start({"resources=open"});
  ASSERT_TRUE(store->loginWithDeliveryServices(std::nullopt));
  // The server gave the list without asking for a token, and the store still counts as logged in
  // with its tunnel flag set.
  EXPECT_EQ(store->resourceLogons, 0);
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_TRUE(store->isKqTunnelOpen());
}

TEST_F(StoreServicesTest, DocumentsThatAreNoXmlFailWithoutSaving) {
  for (const char* setting : {"discovery=bad", "endpoints=bad"}) {
    SCOPED_TRACE(setting);
    server.stop();
    // Clears a write left by earlier work, so that the isWritePending check below speaks of this
    // logon alone.
    StoreManager::sharedStoreManager().flushPendingWrite();
    start({setting});
    EXPECT_FALSE(store->loginWithDeliveryServices(std::nullopt));
    EXPECT_TRUE(logged("/ds/resources").empty());
    EXPECT_FALSE(StoreManager::sharedStoreManager().isWritePending());
    // The user is told which document could not be read.
    driver.runPending();
    auto* alert = driver.visibleAlert();
    ASSERT_TRUE(alert);
    // rfind with position 0 is a test for a prefix: "discovery=bad" starts with "discovery",
    // "endpoints=bad" does not.
    const char* key = std::string(setting).rfind("discovery", 0) == 0 ? "StoreDiscoveryUnreadableMessageKey"
                                                                       : "StoreEndpointsUnreadableMessageKey";
    std::string format = platform::localizedString(key);
    // The message is a format with a "%@" where a value is filled in. Only the text before that
    // mark is compared, so the test does not depend on the value. If there is no mark, find gives
    // npos and the whole format is compared.
    EXPECT_EQ(alert->message().rfind(format.substr(0, format.find("%@")), 0), 0u) << alert->message();
    // Closes the alert, so the next round finds its own and not this one.
    driver.chooseAlertButton(0);
  }
}

TEST_F(StoreServicesTest, LegacyLogonPageLogsOnToTheGatewayOnceAndRepeats) {
  start({"discovery=legacy"});
  // Set beforehand so that the last check has something to show: the failed discovery must clear
  // the flag.
  store->setLoggedIn(true);
  EXPECT_FALSE(store->getDiscoveryDocument());
  EXPECT_EQ(gatewayLogons, 1);
  // The first request, then one repeat after the gateway logon. The repeat brings the same logon
  // page, and the store gives up instead of logging on again.
  EXPECT_EQ(logged("/ds/discovery").size(), 2u);
  EXPECT_FALSE(store->isLoggedIn());
}

TEST_F(StoreServicesTest, DefaultGatewaySkipsTheDeviceCheck) {
  // The server would refuse this device if it were asked, so a successful logon shows that the
  // check was left out and not merely passed.
  start({"state=Lock"});
  store->useDSService = false;
  store->useDSServiceViaLegacyKQEE = true;
  // Drops any service chosen under the earlier flags, so that the new ones decide.
  store->setStoreService(nullptr);
  store->deviceId = "dev-1";
  store->defaultGateway = server.httpBase();
  store->setConfigURL(http("/ds/discovery"));
  ASSERT_TRUE(store->loginWithDeliveryServices(std::nullopt));
  EXPECT_TRUE(logged("/ds/devices/Check").empty());
  EXPECT_TRUE(logged("/KQServices/device_check").empty());

  // Without one the check runs, and Lock refuses the logon.
  store->defaultGateway.reset();
  // Forgotten on purpose: the address for the check has to come from this logon's own discovery.
  store->deviceRegistrationURL.reset();
  EXPECT_FALSE(store->loginWithDeliveryServices(std::nullopt));
  EXPECT_EQ(logged("/ds/devices/Check").size(), 1u);
  EXPECT_TRUE(store->isStoreLocked);
}

TEST_F(StoreServicesTest, TokenLogonThroughTheAuthenticationManagerKeepsTheToken) {
  // A store whose logons are its own, against the token service, inside
  // the company network (reached directly).
  struct InsideStore : Store {
    bool isPortivoInternal(std::optional<base::Error>*) override { return true; }
  };
  auto own = std::make_shared<InsideStore>();
  own->useDSService = true;
  own->name = "Own";
  // The server must know the UUID of the store that logs on, and start() passes on the fixture
  // store's, so it is aligned first.
  store->storeUUID = own->storeUUID;
  start({}, "ds-logon+token-service");
  own->address = server.httpBase();
  own->setConfigURL(http("/ds/discovery"));
  int forms = 0;
  // Each form the manager shows is filled in and submitted with these values, and counted, so the
  // logon runs without a user.
  amtest::renderFormsSubmitting({{"username", "user"}, {"password", "secret"}}, &forms);
  // The activation gives the store its authentication context first.
  auto& am = AuthenticationManager::sharedAuthenticationManager();
  am.setContextForStore(own);
  Store::Headers headers;
  std::optional<base::Error> error;
  // The headers are filled in by the call: after success they carry the new token, ready for the
  // repeat of the request.
  ASSERT_TRUE(own->loginWithAuthManagerForResourceURL(http("/ds/resources"), headers, std::nullopt, &error))
      << (error ? error->description() : "");
  EXPECT_EQ(forms, 1);
  ASSERT_TRUE(own->authToken);
  // Only the beginning is fixed; the rest of the token is left open.
  EXPECT_EQ(own->authToken->reveal().rfind("OrvaneAuth service-user-", 0), 0u);
  EXPECT_EQ(headers["Authorization"], own->authToken->reveal());
  EXPECT_TRUE(own->isLoggedIn());
  // Kept under the URL's text before its first ".": "http://127".
  auto key = own->registrationKeys->find("http://127");
  ASSERT_NE(key, own->registrationKeys->end());
  EXPECT_EQ(*key->second.get<std::string>(), own->authToken->reveal());
  EXPECT_GE(overlays, 1);
  // The manager is shared by the whole process, so the context of this local store has to be
  // removed before the store goes away.
  am.deleteContextForStore(*own);
  am.setContextForStore(nullptr);
  // TearDown clears the queue of the fixture's store only; this store has to see to its own.
  if (auto ds = std::dynamic_pointer_cast<DSManager>(own->storeService())) ds->clearIconDownloadQueue();
}

TEST(StoreServicesDocuments, LegacyLogonPageNeedsText) {
  struct Case {
    std::optional<std::string> text;
    bool page;
  } cases[] = {{std::nullopt, false}, {"", false}, {"<a href='/CGI/Login'>", true}, {"x/vpn/login.js", true},
               {"<html>welcome</html>", false}};
  // Missing and empty text are both no logon page, and an ordinary page is none either. One of the
  // two logon paths anywhere in the text is enough.
  for (auto& c : cases) EXPECT_EQ(Store::checkResponseStringForLegacyKQEELoginForm(c.text), c.page);
}

TEST(StoreServicesDocuments, RoamingURLReplacesOnlyThePath) {
  struct Case {
    const char* config;
    std::optional<std::string> roaming;
  } cases[] = {
      {"https://store.example/Orvane/Store/discovery", "https://store.example/Orvane/Roaming/Accounts"},
      // The path's text also stands in the host: only the path goes.
      {"http://discovery.example:8080/discovery", "http://discovery.example:8080/Orvane/Roaming/Accounts"},
      {"https://s.example/a?x=1", "https://s.example/Orvane/Roaming/Accounts?x=1"},
      {"not a url", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(dsdiscovery::roamingAccountsURL(c.config), c.roaming) << c.config;
}

TEST(StoreServicesDocuments, RegistrationKeyIsTheTextBeforTheFirstDot) {
  EXPECT_EQ(Store::registrationKeyForURL("https://store.example.com/x"), "https://store");
  // There is no dot anywhere in this address, so the whole text is the key, port and path
  // included.
  EXPECT_EQ(Store::registrationKeyForURL("http://localhost:80/Register"), "http://localhost:80/Register");
}

// --- registration, ticket, certificate ------------------------------------------------------------

class DeviceRegistrationTest : public StoreServicesTest {};

TEST_F(DeviceRegistrationTest, RepliesWithoutIdOrTypeAreReadAsTheyCome) {
  struct Case {
    const char* setting;
    std::optional<std::string> id;
    bool renamed;
  } cases[] = {{"register=noid", std::nullopt, true},
               {"register=untyped", "dev-42", true},
               {"register=othertype", std::nullopt, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.setting);
    server.stop();
    start({c.setting});
    store->deviceId.reset();
    store->registeredDevice.reset();
    // The base address only; the store adds "/Register" to it, as the logged path shows.
    store->deviceRegistrationURL = http("/ds/devices");
    store->registerDevice();
    EXPECT_EQ(store->deviceId, c.id);
    // The device is kept only together with an id: a reply that yields no id leaves both unset.
    EXPECT_EQ(bool(store->registeredDevice), bool(c.id));
    // Two posts in every round, the refused one and its repeat, even if the reply then turns out
    // to hold no usable id.
    EXPECT_EQ(logged("/ds/devices/Register").size(), 2u);
  }
  // Without a registration service nothing is sent.
  server.stop();
  start({});
  store->deviceId.reset();
  // Empty text counts as no service, just like an address that was never set.
  store->deviceRegistrationURL = "";
  store->registerDevice();
  EXPECT_TRUE(logged("/ds/devices/Register").empty());
}

TEST_F(DeviceRegistrationTest, TicketReachesTheManagedAppsRecord) {
  start({});
  auto& manager = StoreManager::sharedStoreManager();
  auto app = std::make_shared<MobileAppResource>();
  app->appID = "com.example.mail";
  app->resourceID = "res-mail";
  // Ties the app to this store.
  app->storeID = store->storeUUID;
  manager.addMobileAppResource(app, false);
  store->staTicketServiceURL = http("/ds/ticket");

  // Without a device id no request.
  store->getSTATicketForAppID("com.example.mail");
  EXPECT_TRUE(logged("/ds/ticket").empty());

  store->deviceId = "dev-42";
  store->getSTATicketForAppID("com.example.mail");
  auto posts = logged("/ds/ticket");
  ASSERT_EQ(posts.size(), 2u);  // refused, one logon, the repeat
  // The app is looked up by its appID, but the server is told its resourceID.
  EXPECT_EQ(posts[1]["headers"]["X-Orvane-AppID"], "res-mail");
  EXPECT_EQ(posts[1]["headers"]["X-Orvane-Device-ID"], "dev-42");
  EXPECT_EQ(posts[1]["body"], "");
  // Read back through the manager and not from the local app, to show that the ticket reached the
  // manager's own record.
  EXPECT_EQ(manager.mobileAppCopyForAppID("com.example.mail")->staTicket, "ticket-res-mail");
  // The manager outlives the test, so the app must not stay in its list.
  manager.removeMobileAppResource(manager.mobileAppForAppID("com.example.mail").get(), false);
}

TEST_F(DeviceRegistrationTest, CertificateOpensWithTheReturnedKey) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  start({});
  store->certificateAuthServiceURL = http("/ds/cert");
  // With a good token in place from the start the request is accepted at once, hence the single
  // post expected below.
  store->authToken = base::SecretString("OrvaneAuth good-token");
  std::optional<base::Error> error;
  ASSERT_TRUE(store->getClientCertificate(false, std::string("mail & co"), &error))
      << (error ? error->description() : "");
  ASSERT_TRUE(store->clientCertificate);
  ASSERT_TRUE(store->clientCertificateKey);
  auto posts = logged("/ds/cert");
  ASSERT_EQ(posts.size(), 1u);
  std::string body = posts[0]["body"];
  // In a form body a bare plus sign is read as a space, which would change the key on the server.
  // Both characters must therefore arrive escaped.
  EXPECT_EQ(body.find('+'), std::string::npos);
  EXPECT_EQ(body.find('/'), std::string::npos);
  // An unescaped "&" in the label would start a new field, so "mail & co" has to travel as
  // mail%20%26%20co.
  EXPECT_NE(body.find("&label=mail%20%26%20co"), std::string::npos) << body;
  EXPECT_EQ(posts[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");

  auto p12 = tmp.path() / "got.p12";
  tmp.write("got.p12", std::string(store->clientCertificate->begin(), store->clientCertificate->end()));
  std::string out;
  ::setenv("P12PASS", store->clientCertificateKey->reveal().c_str(), 1);
  // The returned key is the password of the returned container, so openssl can open it only if the
  // two belong together. The status of the pipe is that of grep, which is 0 only when a line
  // matched; out then holds the count. The pattern allows for "CN=managed-app" and "CN =
  // managed-app", as openssl prints either. The key goes through the environment and stays off the
  // command line.
  EXPECT_EQ(testsupport::runCommand("openssl pkcs12 -in '" + p12.string() +
                                        "' -passin env:P12PASS -nokeys -clcerts 2>&1 | grep -c 'CN *= *managed-app'",
                                    &out),
            0)
      << out;
  ::unsetenv("P12PASS");

  // Without a label only the key is sent.
  ASSERT_TRUE(store->getClientCertificate(false, std::nullopt, &error));
  // Index 1, because the log still holds the first request of this test.
  std::string second = logged("/ds/cert")[1]["body"];
  EXPECT_EQ(second.find("&label="), std::string::npos);
  EXPECT_EQ(second.rfind("key=", 0), 0u);
}

TEST_F(DeviceRegistrationTest, CertificateNeedsItsServiceAndRandomBytes) {
  start({});
  std::optional<base::Error> error;
  // No service address has been set yet, so the call fails before it can send anything.
  EXPECT_FALSE(store->getClientCertificate(false, std::nullopt, &error));
  store->certificateAuthServiceURL = http("/ds/cert");
  // The source delivers no bytes and returns 0 for failure. Without random bytes there is no key
  // to send, so the call has to fail although the service address is now known.
  CryptoEngineSetRandomSourceForTesting([](unsigned char*, int) { return 0; });
  EXPECT_FALSE(store->getClientCertificate(false, std::nullopt, &error));
  // The source is shared by the whole process and has to be put back, or later tests would get no
  // random bytes either.
  CryptoEngineSetRandomSourceForTesting(nullptr);
  EXPECT_TRUE(logged("/ds/cert").empty());
}

// --- device state -------------------------------------------------------------------------------

class DeviceStateTest : public StoreServicesTest {
 protected:
  // A store behind the legacy gateway, registered, with secrets to lose.
  void prepare(const std::string& state) {
    server.stop();
    // An empty state leaves the setting out altogether, which is how the server comes to report
    // none.
    start(state.empty() ? std::vector<std::string>{} : std::vector<std::string>{"state=" + state});
    store->useDSService = false;
    store->useDSServiceViaLegacyKQEE = true;
    store->setStoreService(nullptr);
    store->deviceId = "dev-9";
    store->deviceRegistrationURL = http("/ds/devices");
    store->isStoreLocked = false;
    // From here on a secret is put in each place that a wipe has to clear: the token, the
    // registration keys, the keychain and the cookies. The pasteboard hook records the UUIDs it is
    // called with.
    store->authToken = base::SecretString("OrvaneAuth secret-token");
    (*store->registrationKeys)["http://127"] = std::string("OrvaneAuth secret-token");
    ASSERT_TRUE(JXKeychainInterface::keychainInterface()->addPassword(base::SecretString("pw"), store->storeUUID,
                                                                      false));
    platform::CookieStore::shared()->storeFromResponse(http("/"), {"sid=1; Path=/"});
    storeLinks().wipePasteboard = [this](const std::string& uuid) {
      wiped.push_back(uuid);
      return true;
    };
  }
  // True only if an alert was up with the locked title, the locked message and a single button. It
  // also closes the alert, so a second call reports a new one and never the same one twice. Lock
  // and Wipe show the same alert; the tests tell them apart by what is left afterwards.
  bool alertedLocked() {
    driver.runPending();
    auto* a = driver.visibleAlert();
    // No alert at all is reported as false, and there is no button to press.
    if (!a) return false;
    bool locked = a->title() == platform::localizedString("AccountLockedTitle") &&
                  a->message() == platform::localizedString("AccountLockedMessage") && a->numberOfButtons() == 1;
    a->pressButton(0);
    driver.runPending();
    return locked;
  }
  std::vector<std::string> wiped;
};

TEST_F(DeviceStateTest, LockRefusesWithTheAlertAndKeepsTheSecrets) {
  prepare("Lock");
  auto& manager = StoreManager::sharedStoreManager();
  EXPECT_FALSE(manager.checkForDeviceState(*store));
  EXPECT_TRUE(alertedLocked());
  EXPECT_TRUE(store->isStoreLocked);
  // The password is still there and the pasteboard hook was not called: a locked store can be let
  // in again without losing anything.
  EXPECT_TRUE(JXKeychainInterface::keychainInterface()->passwordForAccount(store->storeUUID, false));
  EXPECT_TRUE(wiped.empty());
}

TEST_F(DeviceStateTest, WipeRefusesWithTheAlertAndRemovesTheSecrets) {
  prepare("Wipe");
  auto& manager = StoreManager::sharedStoreManager();
  EXPECT_FALSE(manager.checkForDeviceState(*store));
  EXPECT_TRUE(alertedLocked());
  EXPECT_FALSE(JXKeychainInterface::keychainInterface()->passwordForAccount(store->storeUUID, false));
  EXPECT_FALSE(store->authToken);
  EXPECT_TRUE(store->registrationKeys->empty());
  EXPECT_TRUE(platform::CookieStore::shared()->cookiesForUrl(http("/")).empty());
  // Called exactly once, with the UUID of this store.
  EXPECT_EQ(wiped, std::vector<std::string>{store->storeUUID});
  // The record stays, and the next check refuses it again.
  EXPECT_EQ(store->deviceId, "dev-9");
  EXPECT_FALSE(manager.checkForDeviceState(*store));
  EXPECT_TRUE(alertedLocked());
}

TEST_F(DeviceStateTest, NoStateLetsTheStoreIn) {
  prepare("");
  EXPECT_TRUE(StoreManager::sharedStoreManager().checkForDeviceState(*store));
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_FALSE(store->isStoreLocked);
  // The check was really made, so the store was let in by the server's answer and not because the
  // question was skipped.
  EXPECT_EQ(logged("/ds/devices/Check").size(), 1u);
}

TEST(DeviceRegistrationBody, KeyAndLabelAreEscapedAlike) {
  // Each reserved character is replaced by its code: "+" becomes %2B, "/" becomes %2F, "=" becomes
  // %3D and "&" becomes %26. The only bare "=" and "&" left are those that separate the fields.
  EXPECT_EQ(Store::clientCertificateRequestBody("a+b/c=", std::string("x=y&z")),
            "key=a%2Bb%2Fc%3D&label=x%3Dy%26z");
  // An empty label is treated like a missing one: the field is left out, not sent empty.
  EXPECT_EQ(Store::clientCertificateRequestBody("k", std::string("")), "key=k");
}

}  // namespace
