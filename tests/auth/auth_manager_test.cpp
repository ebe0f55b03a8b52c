// The authentication manager and its gateways: the result codes of a
// request that cannot start, the gateway chosen from the store's beacons,
// URL rewriting for the legacy gateway, the network refresh, logoff and
// the loss of connectivity, against the scripted store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/manager/am_gateway.h"
#include "auth/manager/auth_manager_context.h"
#include "auth/manager/authentication_manager.h"
#include "auth_manager_fixture.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "store/store_manager.h"
#include "support/peer.h"

namespace amtest {
namespace {

AuthenticationManager& am() { return AuthenticationManager::sharedAuthenticationManager(); }
StoreManager& stores() { return StoreManager::sharedStoreManager(); }

TEST(AMGateway, RewritesForTheLegacyGateway) {
  struct Case {
    const char* gateway;
    int32_t mode;
    const char* direct;
    const char* expected;
  } cases[] = {
      {"https://gw.example.com", CVPN, "https://store.example.com:8443/Team%20Store/res?x=1&y=2#top",
       "https://gw.example.com/cvpn/https/store.example.com:8443/Team%20Store/res?x=1&y=2#top"},
      {"https://gw.example.com:4443/", CVPN, "http://store.example.com/a",
       "https://gw.example.com:4443/cvpn/http/store.example.com/a"},
      {"https://gw.example.com", WRXP, "https://store.example.com:8443/Team%20Store/res?x=1&y=2#top",
       "https://gw.example.com/Team%20Store/res?x=1&y=2#top"},
      // No path: nothing between host-and-port and the query.
      {"https://gw.example.com", CVPN, "https://store.example.com?q=1",
       "https://gw.example.com/cvpn/https/store.example.com?q=1"},
      {"https://gw.example.com", WRXP, "https://store.example.com#f", "https://gw.example.com#f"},
      // Escapes read decoded, then encoded again; non-ASCII as UTF-8.
      {"https://gw.example.com", WRXP, "https://s.example.com/a%20b/\xc3\xa9",
       "https://gw.example.com/a%20b/%C3%A9"},
      {"https://gw.example.com", NO_REWRITE, "https://store.example.com/x y",
       "https://store.example.com/x y"},
      {"https://gw.example.com", 7, "https://store.example.com/x", "https://store.example.com/x"},
      // Nothing that parses to rewrite.
      {"https://gw.example.com", CVPN, "not a url", "not a url"},
  };
  for (auto& c : cases) {
    LegacyEEGateway g(std::string(c.gateway), c.mode);
    EXPECT_EQ(g.translatedURLWithDirectURL(c.direct), std::optional<std::string>(c.expected)) << c.direct;
  }
  LegacyEEGateway g(std::string("https://gw.example.com:4443"), CVPN);
  EXPECT_EQ(g.gatewayHost(), "gw.example.com");
  AMGateway direct(std::nullopt, CVPN);
  EXPECT_EQ(direct.translatedURLWithDirectURL("https://s.example.com/x y"), "https://s.example.com/x y");
  EXPECT_EQ(direct.gatewayHost(), std::nullopt);  // so no gateway header
  auto copy = g.copy();
  EXPECT_TRUE(dynamic_cast<LegacyEEGateway*>(copy.get()));
  EXPECT_EQ(copy->rewriteMode, CVPN);
}

TEST(AMGateway, ContextKeepsTokensUnderTheCanonicalURL) {
  AuthManagerContext c;
  c.setPrimaryTokenWithURL("HTTP://Tokens.Example.com:80/token/tokens", base::SecretString("p1"));
  c.setPrimaryTokenWithURL(std::nullopt, base::SecretString("lost"));
  c.setPrimaryTokenWithURL("http://x.example.com/t", std::nullopt);
  ASSERT_EQ(c.tokenServiceURLEnumerator(),
            std::vector<std::string>{"http://tokens.example.com/token/tokens"});
  EXPECT_EQ(c.primaryTokenWithURL("http://tokens.example.com/token/tokens")->reveal(), "p1");
  EXPECT_FALSE(c.primaryTokenWithURL("HTTP://Tokens.Example.com:80/token/tokens", true));  // taken as given
  EXPECT_TRUE(c.clearTokenWithURL("HTTP://Tokens.Example.com:80/token/tokens"));           // not that key
  EXPECT_EQ(c.tokenServiceURLEnumerator().size(), 1u);
  auto copy = c.copy();
  EXPECT_TRUE(c.clearAllTokens());
  EXPECT_EQ(copy->tokenServiceURLEnumerator().size(), 1u);
}

TEST(AuthManagerDelivery, OnTheAskingLoopOrAtOnceWhenItIsGone) {
  auto d = std::make_shared<RecordingDelegate>();
  std::weak_ptr<platform::MainLoop> gone;
  std::thread([&] { gone = platform::MainLoop::currentHandle(); }).join();
  ASSERT_TRUE(gone.expired());
  deliverToRequester(gone, d, std::nullopt, base::Error("E", 1));
  ASSERT_EQ(d->calls().size(), 1u);  // at once, on this thread
  EXPECT_EQ(d->calls()[0].error->code, 1);

  // A live loop gets it as a task, not before it turns.
  deliverToRequester(platform::MainLoop::currentHandle(), d, AuthHeaders{}, std::nullopt);
  EXPECT_EQ(d->calls().size(), 1u);
  ASSERT_TRUE(d->waitFor(2));
  EXPECT_TRUE(d->calls()[1].headers);

  // A delegate that is gone hears nothing.
  std::weak_ptr<AuthManagerDelegateProtocol> dropped = std::make_shared<RecordingDelegate>();
  deliverToRequester(gone, dropped, std::nullopt, base::Error("E", 2));
}

class AuthManager : public ManagerFixture {};

TEST_F(AuthManager, RequestsThatCannotStartReturnTheirCodeWithoutADelegateCall) {
  struct Case {
    const char* name;
    std::function<void(ScriptedStore&)> setUp;
    int32_t code;
  } cases[] = {
      {"no store",
       [](ScriptedStore&) {
         stores().setLastUsedStore(nullptr);  // and so no current context
       },
       AM_STORE_NOT_INITIALIZED},
      {"not store services", [](ScriptedStore& s) { s.useDSService = false; }, AM_NOT_SUPPORTED},
      {"neither inside nor outside", [](ScriptedStore& s) { s.inside = false; }, AM_NO_GATEWAY},
      {"untrusted certificate",
       [](ScriptedStore& s) {
         s.inside = false;
         s.insideErrorCode = platform::kUrlErrorUserCancelledAuthentication;
       },
       AM_INVALID_CERT},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = addStore(std::string("case ") + c.name, true);
    c.setUp(*store);
    auto d = std::make_shared<RecordingDelegate>();
    EXPECT_EQ(am().authHeadersWithServiceURL(base + "/token/protected/x", std::nullopt, d, false), c.code);
    EXPECT_EQ(am().translatedURLWithDirectURL(base + "/x"), std::nullopt);
    EXPECT_EQ(am().gatewayHost(), std::nullopt);
    settle();
    EXPECT_TRUE(d->calls().empty());
  }
  EXPECT_TRUE(paths().empty());  // nothing was probed
}

TEST_F(AuthManager, GatewayFollowsTheBeacons) {
  // Inside: the direct path, probed once and kept.
  EXPECT_EQ(am().translatedURLWithDirectURL(base + "/a b"), base + "/a b");
  EXPECT_EQ(am().translatedURLWithDirectURL(base + "/c"), base + "/c");
  EXPECT_EQ(store->internalProbes, 1);
  EXPECT_TRUE(am().isPortivoInternal());
  EXPECT_EQ(am().gatewayHost(), std::nullopt);

  // Outside with rewrite mode 0: the legacy gateway under CVPN.
  auto outside = addStore("outside", true);
  outside->inside = false;
  outside->outside = true;
  outside->defaultGateway = "https://gw.example.com:4443";
  EXPECT_EQ(am().translatedURLWithDirectURL("http://store.example.com/r"),
            "https://gw.example.com:4443/cvpn/http/store.example.com/r");
  EXPECT_FALSE(am().isPortivoInternal());
  EXPECT_EQ(am().gatewayHost(), "gw.example.com");
  EXPECT_EQ(am().authManagerContext()->gateway()->rewriteMode, CVPN);

  // An explicit refresh takes the mode as stored: 0 rewrites nothing.
  am().refreshGateway();
  auto g = am().authManagerContext()->gateway();
  ASSERT_TRUE(dynamic_cast<const LegacyEEGateway*>(g.get()));
  EXPECT_EQ(g->rewriteMode, NO_REWRITE);
  EXPECT_EQ(am().translatedURLWithDirectURL("http://store.example.com/r"), "http://store.example.com/r");

  // The first store's context kept its own gateway.
  am().setContextForStore(store);
  EXPECT_EQ(am().translatedURLWithDirectURL(base + "/c"), base + "/c");
  EXPECT_EQ(store->internalProbes, 1);
}

TEST_F(AuthManager, UnreachableServiceWithoutAChangeOfPlaceEndsWithNeitherHeadersNorError) {
  std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/service";
  auto d = std::make_shared<RecordingDelegate>();
  ASSERT_EQ(am().authHeadersWithServiceURL(closed, std::nullopt, d, false), AM_REQUEST_SCHEDULED);
  ASSERT_TRUE(d->waitFor(1));
  settle();
  auto calls = d->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].headers);
  EXPECT_FALSE(calls[0].error);         // the refresh's empty error replaced -1004
  EXPECT_EQ(store->internalProbes, 2);  // choosing, then the refresh; no second service probe
}

TEST_F(AuthManager, ContextThatLostItsGatewayAnswersEachRequestOnceWithNoGateway) {
  auto slow = std::make_shared<RecordingDelegate>();
  auto queued = std::make_shared<RecordingDelegate>();
  // The first phase of the first request waits for its probe; the second
  // is queued behind it when connectivity goes.
  ASSERT_EQ(am().authHeadersWithServiceURL(base + "/delay?ms=3000", std::nullopt, slow, false),
            AM_REQUEST_SCHEDULED);
  ASSERT_EQ(am().authHeadersWithServiceURL(base + "/token/service", std::nullopt, queued, false),
            AM_REQUEST_SCHEDULED);
  platform::MainLoop::main().runUntil([&] { return !paths().empty(); }, 5000);
  am().authManagerContext()->setGateway(nullptr);
  ASSERT_TRUE(slow->waitFor(1));
  ASSERT_TRUE(queued->waitFor(1));
  settle();
  platform::MainLoop::main().runUntil([] { return false; }, 200);
  for (auto& d : {slow, queued}) {
    auto calls = d->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].error);
    EXPECT_EQ(calls[0].error->domain, kAuthManagerErrorDomain);
    EXPECT_EQ(calls[0].error->code, AM_NO_GATEWAY);
  }
}

TEST_F(AuthManager, LogoffOfAnotherStoreDestroysOnlyItsTokens) {
  auto other = addStore("other", false);
  am().setContextForStore(other);
  ASSERT_TRUE(am().translatedURLWithDirectURL(base));  // its gateway
  auto otherContext = am().authManagerContext();
  otherContext->setPrimaryTokenWithURL(base + "/token/tokens", base::SecretString("primary-of-other"));
  am().setContextForStore(store);  // the last used store again
  ASSERT_TRUE(am().translatedURLWithDirectURL(base));
  auto current = am().authManagerContext();
  current->setPrimaryTokenWithURL(base + "/token/tokens", base::SecretString("primary-of-current"));

  EXPECT_TRUE(am().logoffForStore(*other));
  EXPECT_TRUE(otherContext->tokenServiceURLEnumerator().empty());
  EXPECT_FALSE(otherContext->gateway());
  EXPECT_EQ(current->primaryTokenWithURL(base + "/token/tokens")->reveal(), "primary-of-current");
  EXPECT_TRUE(current->gateway());

  auto destroys = [&] {
    std::vector<json> out;
    for (auto& r : requests())
      if (r["path"] == "/token/tokens" &&
          r["body"].get<std::string>().find("destroytoken") != std::string::npos)
        out.push_back(r);
    return out;
  };
  ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return !destroys().empty(); }, 10000));
  platform::MainLoop::main().runUntil([] { return false; }, 300);
  auto logged = destroys();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["method"], "POST");
  EXPECT_EQ(logged[0]["headers"]["Authorization"], "OrvaneAuth primary-of-other");
  EXPECT_EQ(logged[0]["headers"]["Content-Type"], "application/vnd.orvane.destroytoken+xml");
  EXPECT_NE(logged[0]["body"].get<std::string>().find("primary-of-other"), std::string::npos);

  // Logging off the last used store clears the current context.
  EXPECT_TRUE(am().logoffForStore(*store));
  EXPECT_TRUE(current->tokenServiceURLEnumerator().empty());
  EXPECT_FALSE(current->gateway());
}

TEST_F(AuthManager, LossOfConnectivityClearsOnlyTheCurrentGateway) {
  // The loss is a change: the manager must first have seen the network up,
  // also on a machine without a route out (where it starts out down). A
  // monitor of the test's own, told on the same loop after the manager's,
  // shows when the up flags have been seen.
  platform::Reachability::setFakeFlagsForTesting(0);
  auto probe = platform::Reachability::forInternetConnection();
  std::atomic<bool> up{false};
  ASSERT_TRUE(probe->startNotifier(
      [&](platform::Reachability&, uint32_t flags) { up = flags == platform::reach::kReachable; },
      &platform::MainLoop::main()));
  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
  ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return up.load(); }, 10000));
  probe.reset();

  auto other = addStore("other", false);
  am().setContextForStore(other);
  ASSERT_TRUE(am().translatedURLWithDirectURL(base));
  auto otherContext = am().authManagerContext();
  am().setContextForStore(store);
  ASSERT_TRUE(am().translatedURLWithDirectURL(base));
  auto current = am().authManagerContext();
  store->isOriginallyConnectingViaQn = true;

  platform::Reachability::setFakeFlagsForTesting(0);
  bool cleared = platform::MainLoop::main().runUntil([&] { return !current->gateway(); }, 10000);
  platform::Reachability::setFakeFlagsForTesting(std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(otherContext->gateway());
  EXPECT_FALSE(store->isOriginallyConnectingViaQn);
  // The next request chooses again.
  EXPECT_TRUE(am().translatedURLWithDirectURL(base));
  EXPECT_EQ(store->internalProbes, 2);
}

TEST_F(AuthManager, RegistrationServiceAnswerWithoutChallengeFailsWithBadServerResponse) {
  ASSERT_TRUE(am().translatedURLWithDirectURL(base));
  platform::UrlResponse refused;
  refused.url = base + "/token/devices/Register";
  refused.statusCode = 401;
  auto d = std::make_shared<RecordingDelegate>();
  EXPECT_EQ(am().getTokenForDeviceRegistrationService(refused.url, refused, d, false), AM_REQUEST_SCHEDULED);
  ASSERT_TRUE(d->waitFor(1));
  auto calls = d->calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].error);
  EXPECT_EQ(calls[0].error->domain, platform::kUrlErrorDomain);
  EXPECT_EQ(calls[0].error->code, -1011);
}

TEST_F(AuthManager, RequestThroughTheLegacyGatewayEndsWithoutHeadersWhenTheGatewayLogonFails) {
  store->inside = false;
  store->outside = true;
  store->defaultGateway = base;
  store->kqeeRewriteMode = WRXP;
  // The store's gateway logon fails: no form is shown.
  storeLinks().storeLogin = [](Store&) { return false; };
  installRenderer([](ScriptedRenderer&, const KQAuthUIRequirements&) { FAIL() << "no form"; });
  auto d = std::make_shared<RecordingDelegate>();
  ASSERT_EQ(am().authHeadersWithServiceURL(base + "/token/service", std::nullopt, d, false),
            AM_REQUEST_SCHEDULED);
  ASSERT_TRUE(d->waitFor(1));
  auto calls = d->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].headers);
  EXPECT_FALSE(calls[0].error);
  EXPECT_EQ(ScriptedRenderer::shown, 0);
}

}  // namespace
}  // namespace amtest
