// The accounts fetch against the scripted store's "accounts" scenario: the
// enterprise gateway's discovery path, "pwcount", the full and lite
// accounts documents, published and hidden accounts, and the gateway of a
// discovered store. The fetch runs on a worker while the main loop turns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/manager/authentication_controller.h"
#include "auth/manager/authentication_manager.h"
#include "auth/net/async_http.h"
#include "auth_manager_fixture.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/server_type.h"
#include "store/discovery/service_record_manager.h"
#include "store/store.h"
#include "store/store_links.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

// The store's own gateway logon, scripted.
class GatewayStore : public Store {
 public:
  // Makes no request: it counts the call and gives the scripted answer. The count is a plain int,
  // which is enough because the tests read it only after fetch() has joined its worker.
  bool login() override {
    ++logins;
    return loginAnswer;
  }
  int logins = 0;
  bool loginAnswer = true;
};

// Holds one scripted server, one window and a count of kSREndOverlay notifications. A test calls
// start(), builds a store with storeAt() at the server's address, passes it to fetch(), then
// checks both the result and the server's request log.
class AccountsFetchTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The block captures this, so the token must be handed back in TearDown() before the fixture
    // is destroyed.
    overlayToken = platform::NotificationCenter::defaultCenter().addObserver(
        kSREndOverlay, [this](const platform::Notification&) { ++endOverlays; });
    // A screen for the alerts of records that do not parse.
    window.setRootViewController(std::make_shared<platform::ui::NavigationController>(
        std::make_shared<platform::ui::ViewController>()));
    window.makeKeyAndVisible();
  }
  void TearDown() override {
    // Everything reset here is shared by the whole process. A renderer, link or trust anchor left
    // behind would reach the next test, whatever its suite.
    platform::NotificationCenter::defaultCenter().removeObserver(overlayToken);
    AuthenticationController::setRendererFactory(nullptr);
    storeLinks() = StoreLinks{};
    AsyncHTTP::setExtraTrustAnchors({});
    TempDirTest::TearDown();
  }
  // Restarts the one server member, so each call returns the same reference, and tests that loop
  // over settings stop() it before the next start. Each start gets a directory of its own (s1, s2
  // and so on). A failed start is recorded as a failure but does not end the test.
  testsupport::TestStore& start(std::vector<std::string> settings = {}, const std::string& scenario = "accounts") {
    testsupport::TestStoreOptions o;
    o.scenario = scenario;
    o.settings = std::move(settings);
    auto dir = tmp.path() / ("s" + std::to_string(++started));
    std::filesystem::create_directories(dir);
    EXPECT_EQ(server.start(o, dir), "");
    return server;
  }
  std::shared_ptr<GatewayStore> storeAt(const std::string& address) {
    auto s = std::make_shared<GatewayStore>();
    s->name = "Discovering";
    s->address = address;
    // Differs from the address on purpose: a test can then tell that the found store took over
    // origAddress and not the address the fetch used.
    s->origAddress = "entered.test";
    s->user = "alice";
    s->domain = "CORP";
    return s;
  }
  struct Fetch {
    std::optional<std::vector<AccountDiscoveryData>> found;
    std::optional<base::Error> error;
  };
  // Runs getAccounts() on a worker while this thread keeps the main loop turning, so work the
  // fetch hands to the main loop can be done. An empty found means the fetch gave no result, and
  // error is set only if the manager filled it.
  Fetch fetch(const std::shared_ptr<Store>& store, int32_t type, bool hidden = false, bool smartCard = false) {
    Fetch f;
    std::atomic<bool> done{false};
    auto& loop = platform::MainLoop::main();
    std::thread worker([&] {
      AccountDiscoveryManager manager;
      f.found = manager.getAccounts(store, type, false, &f.error, smartCard, hidden);
      // Set after the result has been written, then the loop is woken so that runUntil() looks at
      // the flag again.
      done = true;
      loop.wake();
    });
    loop.runUntil([&] { return done.load(); }, 60000);
    // The worker writes to f and done by reference, so it has to end before this function returns,
    // even when the 60 seconds have run out.
    worker.join();
    return f;
  }
  // Path and header must stand in the same log line, that is, in one request. The closing quote
  // after the path rules out longer paths that merely begin with it. The header is a raw piece of
  // the log line, and an empty one matches any request.
  bool requested(const std::string& path, const std::string& header = "") {
    for (auto& line : server.requestLog())
      if (line.find("\"path\": \"" + path + "\"") != std::string::npos &&
          (header.empty() || line.find(header) != std::string::npos))
        return true;
    return false;
  }

  // Declared before the driver, since members are built in this order and the driver takes the
  // window.
  platform::ui::Window window{{1024, 768}};
  platform::ui::TestDriver driver{window};
  testsupport::TestStore server;
  int started = 0;
  int endOverlays = 0;
  platform::NotificationCenter::Token overlayToken = 0;
};

TEST_F(AccountsFetchTest, ThroughTheGatewayDiscoverPath) {
  auto& s = start();
  std::string base = s.httpBase();
  auto store = storeAt(base + "/KQServices/Discover");
  auto f = fetch(store, kServerTypeAccountsServiceKqee);
  ASSERT_TRUE(f.found) << (f.error ? f.error->description() : "");
  EXPECT_EQ(store->address, base);  // the discovery path cut and adopted
  EXPECT_EQ(store->defaultGateway, base);
  EXPECT_EQ(store->kqType, 3);
  EXPECT_TRUE(store->useDSServiceViaLegacyKQEE);
  // One logon and one end of the overlay for the whole fetch, although it makes a discovery
  // request and an accounts request.
  EXPECT_EQ(store->logins, 1);
  EXPECT_EQ(endOverlays, 1);
  // The header names the gateway without the discovery path, as adopted above.
  EXPECT_TRUE(requested("/KQServices/Discover", "\"X-Orvane-Gateway\": \"" + base + "\""));
  EXPECT_TRUE(requested("/acc/Orvane/Roaming/Accounts"));

  ASSERT_EQ(f.found->size(), 1u);  // the hidden account and the non-store service left out
  auto& d = (*f.found)[0];
  EXPECT_EQ(d.name, "Main");
  EXPECT_EQ(d.storeId, "1111aaaa");
  EXPECT_TRUE(d.isPublished);
  auto& found = *d.store;
  // The gateway at the discovering gateway's host becomes the default.
  EXPECT_EQ(found.defaultGateway, base);
  ASSERT_EQ(found.gateways->size(), 2u);
  // The flag has moved: the first gateway is on another host and loses it to the second, which is
  // on the discovering store's host.
  EXPECT_FALSE((*found.gateways)[0]->defaultGateway);
  EXPECT_TRUE((*found.gateways)[1]->defaultGateway);
  // These session values come with the host match. The test with a gateway under another host
  // expects the first three to be false.
  EXPECT_TRUE(found.isLoggedIn());
  EXPECT_TRUE(found.kqTunnelOpen);
  EXPECT_TRUE(found.hadTrustedCert);
  EXPECT_FALSE(found.ignoreCertErrors);
  EXPECT_EQ(found.user, "alice");
  EXPECT_EQ(found.domain, "CORP");
  EXPECT_EQ(found.origAddress, "entered.test");
  // The service's own URL over the account's, the account's as fallback.
  EXPECT_EQ(found.policyServiceURL, base + "/policy-main");
  EXPECT_TRUE(found.supportsPolicyService);
  EXPECT_EQ(found.deviceRegistrationURL, base + "/devices");
  EXPECT_EQ(found.mamLocateVaultsUrl, base + "/keys");
  EXPECT_EQ(found.staTicketServiceURL, base + "/sta");
}

// Shows how gatewayAuth follows from pwcount and the smart card setting: 2 gives 5, or 10 with a
// smart card, while 1 and none both give 2. The store's address keeps its path here, and only
// defaultGateway is cut down. For example, a store at base + "/some/path" ends with defaultGateway
// equal to base.
TEST_F(AccountsFetchTest, GatewayAddressAndPwcount) {
  struct Case {
    std::string pwcount, path;
    bool smartCard;
    int32_t gatewayAuth;
  } cases[] = {
      {"2", "/kqservices/discover", false, 5},  // another case: cut to scheme, host and port
      {"1", "/some/path", false, 2},
      {"none", "", false, 2},
      {"2", "/x", true, 10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pwcount + c.path);
    auto& s = start({"pwcount=" + c.pwcount});
    auto store = storeAt(s.httpBase() + c.path);
    store->useSmartcardAuth = c.smartCard;
    auto f = fetch(store, kServerTypeAccountsServiceKqee);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(store->address, s.httpBase() + c.path);
    EXPECT_EQ(store->defaultGateway, s.httpBase());
    EXPECT_EQ(store->gatewayAuth, c.gatewayAuth);
    s.stop();
  }
}

// Both document forms must give the same accounts. The published one comes first, and the hidden
// one is added only when the caller asks for it, so the size goes from 1 to 2.
TEST_F(AccountsFetchTest, PublishedHiddenAndLiteAccounts) {
  for (std::string doc : {"full", "lite"}) {
    SCOPED_TRACE(doc);
    auto& s = start({"doc=" + doc});
    for (bool hidden : {false, true}) {
      // A new store for each fetch, because a fetch can change the store it is given, as the
      // discovery test shows with the address.
      auto f = fetch(storeAt(s.httpBase()), kServerTypeAccountsServiceBazarra, hidden);
      ASSERT_TRUE(f.found);
      ASSERT_EQ(f.found->size(), hidden ? 2u : 1u);
      auto& main = (*f.found)[0];
      EXPECT_EQ(main.name, "Main");
      EXPECT_TRUE(main.isPublished);
      ASSERT_EQ(main.store->gateways->size(), 2u);
      EXPECT_EQ((*main.store->gateways)[0]->location, "https://gw.other.test");
      EXPECT_EQ(main.store->externalBeacons->size(), 1u);
      EXPECT_EQ(main.store->policyServiceURL, s.httpBase() + "/policy-main");
      // A store behind gateways is not logged on by the accounts service.
      EXPECT_FALSE(main.store->isLoggedIn());
      if (hidden) {
        EXPECT_EQ((*f.found)[1].name, "Hidden");
        EXPECT_FALSE((*f.found)[1].isPublished);
        // No URLs of its own and none on its account.
        EXPECT_EQ((*f.found)[1].store->policyServiceURL, "");
      }
    }
    s.stop();
  }
}

// The counterpart of the discovery test: no listed gateway matches the discovering host, so the
// record's own default stays and no session state is passed on.
TEST_F(AccountsFetchTest, GatewayUnderAnotherHostKeepsTheRecordsDefault) {
  auto& s = start({"gateways=other"});
  auto f = fetch(storeAt(s.httpBase()), kServerTypeAccountsServiceKqee);
  ASSERT_TRUE(f.found);
  ASSERT_EQ(f.found->size(), 1u);
  auto& found = *(*f.found)[0].store;
  EXPECT_EQ(found.defaultGateway, "https://gw.other.test");
  EXPECT_TRUE((*found.gateways)[0]->defaultGateway);
  EXPECT_FALSE((*found.gateways)[1]->defaultGateway);
  EXPECT_FALSE(found.isLoggedIn());
  EXPECT_FALSE(found.kqTunnelOpen);
  EXPECT_FALSE(found.hadTrustedCert);
}

TEST_F(AccountsFetchTest, Failures) {
  {
    auto& s = start({"discover=none"});
    auto f = fetch(storeAt(s.httpBase()), kServerTypeAccountsServiceKqee);
    EXPECT_FALSE(f.found);
    ASSERT_TRUE(f.error);
    EXPECT_EQ(f.error->domain, kAccountDiscoverErrorDomain);
    EXPECT_EQ(f.error->code, kAccountDiscoverNoAccountsService);
    s.stop();
  }
  {
    auto& s = start();
    auto store = storeAt(s.httpBase());
    // A refused logon ends the fetch before any discovery request. It leaves the error empty, so a
    // caller sees neither accounts nor an error.
    store->loginAnswer = false;
    auto f = fetch(store, kServerTypeAccountsServiceKqee);
    EXPECT_FALSE(f.found);
    EXPECT_FALSE(f.error);
    EXPECT_FALSE(requested("/KQServices/Discover"));
    EXPECT_FALSE(fetch(store, kServerTypeQuorDesktop).found);
    // A null store is accepted and gives no accounts.
    EXPECT_FALSE(fetch(nullptr, kServerTypeAccountsServiceBazarra).found);
    s.stop();
  }
  for (std::string doc : {"bad", "nodetails"}) {
    SCOPED_TRACE(doc);
    auto& s = start({"doc=" + doc});
    EXPECT_FALSE(fetch(storeAt(s.httpBase()), kServerTypeAccountsServiceBazarra).found);
    s.stop();
  }
}

// Uses the static parsers on a document fetched once, without a full discovery.
TEST_F(AccountsFetchTest, ServiceURLsOfAListedStore) {
  auto& s = start();
  std::optional<base::Error> error;
  Store probe;
  auto http = AccountDiscoveryManager::getURLResponse(s.httpBase() + "/Orvane/Roaming/Accounts", std::nullopt, 10,
                                                      false, true, &error, &probe);
  std::string document = http->dataAsString();
  // The fetch reports this id as 1111aaaa, so the lookup must ignore case.
  Store listed("1111AAAA");
  AccountDiscoveryManager::getServiceURLS(document, listed);
  EXPECT_EQ(listed.policyServiceURL, s.httpBase() + "/policy-main");
  EXPECT_EQ(listed.deviceRegistrationURL, s.httpBase() + "/devices");
  EXPECT_EQ(listed.staTicketServiceURL, s.httpBase() + "/sta");
  // getServiceURLS() leaves the key address alone. It has its own call below, which answers even
  // for a store the document does not list.
  EXPECT_EQ(listed.mamLocateVaultsUrl, "");
  Store unknown("nope");
  AccountDiscoveryManager::getServiceURLS(document, unknown);
  EXPECT_EQ(unknown.policyServiceURL, "");
  EXPECT_EQ(AccountDiscoveryManager::getKeyManagementServiceURLS(document, unknown), s.httpBase() + "/keys");
}

// The accounts document is refused until a logon has given a token. One form is answered, and the
// token must then appear both on the found store and in the request for the document.
TEST_F(AccountsFetchTest, ProtectedAccountsServiceLogsOnWithTheTokenProtocol) {
  auto& s = start({"protected=1"}, "accounts+token-service");
  // A first account on a fresh start: no store is in use, so there is no
  // current context for the logon's route until discovery makes one.
  AuthenticationManager::sharedAuthenticationManager().setContextForStore(nullptr);
  int forms = 0;
  amtest::renderFormsSubmitting({{"username", "user"}, {"password", "secret"}}, &forms);
  auto f = fetch(storeAt(s.httpBase()), kServerTypeAccountsServiceBazarra);
  ASSERT_TRUE(f.found) << (f.error ? f.error->description() : "");
  EXPECT_EQ(forms, 1);
  ASSERT_EQ(f.found->size(), 1u);
  auto& token = (*f.found)[0].store->authToken;
  ASSERT_TRUE(token);
  // rfind() with position 0 tests for a prefix, as the rest of the token differs by logon.
  EXPECT_EQ(token->reveal().rfind("OrvaneAuth service-user-", 0), 0u);
  // The header piece has no closing quote, so any token with this beginning matches.
  EXPECT_TRUE(requested("/Orvane/Roaming/Accounts", "\"Authorization\": \"OrvaneAuth service-user-"));
}

}  // namespace
