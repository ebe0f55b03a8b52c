// The secure-browse protocol between web-view requests and nginx playing the
// legacy gateway's rewrite mode (tests/support/rewrite_gateway.h), which
// proxies every site to the test store's "web-apps" scenario.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/web/secure_browse_protocol.h"
#include "app/web/web_view_auth_protocol.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "auth/net/async_http.h"
#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_view.h"
#include "runtime/log/orv_log.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/pki.h"
#include "support/rewrite_gateway.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// The tests meet this header in three states: absent on a fresh request, "YES" on one that was
// rewritten for the gateway, and "NO" on one handed back to the caller after a redirect. Only
// "YES" keeps a request from being claimed.
const char* kMarker = SecureBrowseProtocol::kMarkerHeader;

// A store whose network location the test decides.
class ScriptedStore : public Store {
 public:
  bool internal = false;
  // Clears the error slot when the caller passed one, so the scripted answer reads as a successful
  // lookup and not as a failed one.
  bool isPortivoInternal(std::optional<base::Error>* error) override {
    if (error) error->reset();
    return internal;
  }
};

// Only the VPN flag varies between the tests; together with the last used store it decides which
// protocol startSecureBrowse switches on.
JXApplication webApp(bool vpn) {
  JXApplication app;
  app.resource = std::make_shared<MorvathAppResource>();
  app.resource->inName = "intranet";
  app.resource->isVpn = vpn;
  return app;
}

// The web view's User-Agent is part of what makes a request claimable, so a fetch without it would
// bypass the rewrite, as the "no User-Agent" row of ClaimTable shows.
HeaderList webViewHeaders() { return {{"User-Agent", ui::WebView::userAgent()}}; }

// A session of its own that follows every redirect it is told of and
// records the request it was sent on to.
struct Fetched {
  // Stays 0 when fetch gives up waiting, so a status check fails then even though no error is set.
  long status = 0;
  std::string url, body;
  std::optional<base::Error> error;
  // Filled from the Follower once the answer is in, in the order the redirects were announced.
  std::vector<UrlRequest> redirects;
};

class Follower : public UrlSessionDelegate {
 public:
  // Passes the proposed request on unchanged, marker included. That is what lets the tests see
  // whether a followed redirect is claimed a second time.
  void willPerformRedirect(UrlTask&, const UrlResponse&, const UrlRequest& next,
                           std::function<void(std::optional<UrlRequest>)> decide) override {
    {
      // The lock covers the push only and is released before decide runs, so whatever decide sets
      // off, another redirect included, cannot meet a mutex that is still held.
      std::lock_guard lk(mu);
      redirects.push_back(next);
    }
    decide(next);
  }
  std::mutex mu;
  std::vector<UrlRequest> redirects;
};

class SecureBrowse : public testsupport::TempDirTest {
 protected:
  // The order matters: the certificates must exist before the gateway starts with them, and the
  // store must be listening before its base address goes into the gateway's options.
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("python3");
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    fs::create_directories(tmp.path() / "clients");
    fs::create_directories(tmp.path() / "store");
    // A CA apart from the one behind the server certificate. The gateway is given it for checking
    // clients, and the client certificate test signs its certificate with it.
    clientCa = testsupport::makeCa(tmp.path() / "clients", "clientca");
    testsupport::TestStoreOptions so;
    so.scenario = "web-apps";
    ASSERT_EQ(store.start(so, tmp.path() / "store"), "");
    testsupport::RewriteGatewayOptions go;
    go.cert = pki.serverCert;
    go.key = pki.serverKey;
    go.clientCa = clientCa.cert;
    go.storeBase = store.httpBase();
    ASSERT_EQ(gateway.start(tmp.path() / "gateway", go), "");
    // These anchors belong to AsyncHTTP and are separate from the CA file that fetch gives its own
    // session. The trust test changes these alone, so its refusals do not come from the fetch
    // session's settings.
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
    window.setRootViewController(std::make_shared<ui::ViewController>());
    window.makeKeyAndVisible();
    // The cookie jar is shared by the whole process, so cookies left by an earlier test would
    // otherwise turn up in this one's Cookie headers and jar checks.
    CookieStore::shared()->deleteAll();
  }
  // Undoes the process-wide settings of SetUp: the registered protocol, the extra anchors and the
  // shared session would all outlive the fixture.
  void TearDown() override {
    SecureBrowseProtocol::stopSecureBrowse();
    AsyncHTTP::setExtraTrustAnchors({});
    AsyncHTTP::endSharedSession();
    *answering = false;
    // By now the answering flag is false, so an alert timer that comes due here returns without
    // arming another. Work still queued runs while the window and the driver exist.
    MainLoop::main().runPending();
    TempDirTest::TearDown();
  }

  // A store of that name made the last used one.
  std::shared_ptr<ScriptedStore> useStore(const std::string& name, bool legacy = true,
                                          bool internal = false) {
    // The address and the default gateway both point at the test nginx. The defaults describe a
    // legacy store seen from outside the company network, the one combination that leads to the
    // rewrite for a VPN application.
    auto s = std::make_shared<ScriptedStore>();
    s->name = name;
    s->address = gateway.url();
    s->defaultGateway = gateway.url();
    s->useDSService = true;
    s->useDSServiceViaLegacyKQEE = legacy;
    s->internal = internal;
    auto& manager = StoreManager::sharedStoreManager();
    // The manager is shared, so a name may already be known from an earlier call. The store is
    // added only when it is new, and the update then puts this call's settings in place either
    // way.
    if (!manager.storeForName(name)) manager.addStore(*s);
    manager.updateStore(s, *s);
    manager.setLastUsedStore(s);
    // Callers may go on changing the returned store before startSecureBrowse, as the trust and
    // client certificate tests do.
    return s;
  }
  // The rewrite switched on for a VPN application of a legacy store.
  std::shared_ptr<ScriptedStore> switchOn(const std::string& name = "legacy") {
    auto s = useStore(name);
    SecureBrowseProtocol::startSecureBrowse(webApp(true));
    return s;
  }

  // Runs one request to its end and blocks the calling thread meanwhile. Each call has its own
  // session and delegate but uses the shared cookie jar, so cookies carry over from one fetch to
  // the next.
  Fetched fetch(const std::string& url, HeaderList headers = webViewHeaders()) {
    Follower follower;
    UrlSessionConfiguration cfg;
    cfg.cookieStore = CookieStore::shared();
    cfg.extraCaFiles = {pki.caCert.string()};
    UrlSession session(cfg, &follower);
    UrlRequest r;
    r.url = url;
    r.headers = std::move(headers);
    // The completion handler fulfils this promise. Taking the future after resume loses nothing,
    // since a promise keeps a value that was set before anyone asked for it.
    std::promise<Fetched> done;
    auto task = session.dataTask(r, [&](const UrlResponse& resp, const std::vector<uint8_t>& body,
                                        const std::optional<base::Error>& error) {
      Fetched f;
      f.status = resp.statusCode;
      f.url = resp.url;
      f.body.assign(body.begin(), body.end());
      f.error = error;
      done.set_value(f);
    });
    task->resume();
    auto future = done.get_future();
    // A hung exchange becomes a test failure after 30 seconds instead of stalling the whole run;
    // the caller then gets an empty result.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer for " << url;
      task->cancel();
      return {};
    }
    Fetched f = future.get();
    // Copies the list under the same mutex that the delegate callback takes when it appends.
    std::lock_guard lk(follower.mu);
    f.redirects = follower.redirects;
    return f;
  }

  // Presses the first button of every alert that comes up, while the test runs.
  void answerAlerts() {
    *answering = true;
    pressLater();
  }
  void pressLater() {
    // The timer fires once after 20 ms and pressLater arms the next one, which makes a poll. The
    // callback holds its own reference to the flag and tests it before using the fixture, so a
    // timer left over after the test touches only memory it keeps alive itself.
    MainLoop::main().addTimer(20, [this, alive = answering] {
      if (!*alive) return;
      if (driver.visibleAlert()) driver.chooseAlertButton(0);
      pressLater();
    });
  }

  // nginx writes its access line after the reply has gone, so a line the
  // client has just caused may still be on its way.
  std::optional<testsupport::RewriteGateway::LogLine> gatewayLine(const std::string& uri) {
    // Polls every 10 ms for up to five seconds and returns the first line with exactly this URI. A
    // test that wants to tell two requests apart must therefore give them different paths.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      for (auto& l : gateway.log())
        if (l.uri == uri) return l;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Looks by name alone and returns the first match, whatever its domain, so a name should be in
  // the jar once for the answer to be clear.
  std::optional<Cookie> cookieNamed(const std::string& name) {
    for (auto& c : CookieStore::shared()->all())
      if (c.name == name) return c;
    return std::nullopt;
  }

  testsupport::TestPki pki;
  testsupport::CertFiles clientCa;
  testsupport::TestStore store;
  testsupport::RewriteGateway gateway;
  ui::Window window{{1024, 768}};
  ui::TestDriver driver{window};
  // Held by shared pointer so that the timer callbacks can share ownership and still read it
  // safely when they outlast the fixture.
  std::shared_ptr<bool> answering = std::make_shared<bool>(false);
};

TEST_F(SecureBrowse, RequestGoesToTheGatewayInRewriteFormWithBothCookies) {
  auto jar = CookieStore::shared();
  // One cookie for the gateway's host and one for the site. The rewritten request has to carry
  // both, although the jar files them under different domains.
  jar->setCookie({"gwtok", "t1", "localhost", false, "/", false, false, 0});
  jar->setCookie({"site", "s1", "app.example.test", false, "/", false, false, 0});
  switchOn();
  auto st = SecureBrowseProtocol::state();
  // The path is the one the gateway answers with, not the fallback "cvpn" that
  // RewritePathComesFromTheGatewayOrFallsBack covers.
  EXPECT_EQ(st->rewritePath, "cvpnx");
  EXPECT_EQ(st->rewriteBase, gateway.url() + "/cvpnx");
  EXPECT_TRUE(SecureBrowseProtocol::isStarted());
  EXPECT_FALSE(WebViewAuthProtocol::isStarted());

  Fetched f = fetch("https://app.example.test/a/b");
  ASSERT_FALSE(f.error) << f.error->description();
  EXPECT_EQ(f.status, 200);
  // The caller sees the address it asked for; the detour through the gateway must not show in the
  // response URL, or relative links would resolve against the gateway.
  EXPECT_EQ(f.url, "https://app.example.test/a/b");
  EXPECT_EQ(f.body, "<html><body>site app.example.test page /a/b</body></html>");
  auto line = gatewayLine("/cvpnx/https/app.example.test/a/b");
  ASSERT_TRUE(line);
  const std::string gw = "localhost:" + std::to_string(gateway.port());
  EXPECT_EQ(line->host, gw);
  EXPECT_EQ(line->gateway, gw);
  EXPECT_EQ(line->marker, "YES");
  // A result of 0 from this rfind means the header starts with the text, which fixes the order:
  // the gateway's cookies first, then the site's. More cookies may follow.
  EXPECT_EQ(line->cookie.rfind("gwtok=t1; site=s1;", 0), 0u) << line->cookie;

  // A web view's own load takes the same road.
  ui::WebView web;
  web.setLoadsPages(true);
  web.loadRequest({"http://app.example.test/c"});
  // The web view's load is driven from the main loop, so the test has to keep running it while it
  // waits, for at most 20 seconds.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (web.isLoading() && std::chrono::steady_clock::now() < end) {
    MainLoop::main().runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(web.statusCode(), 200);
  EXPECT_EQ(web.url(), "http://app.example.test/c");
  EXPECT_EQ(web.html(), "<html><body>site app.example.test page /c</body></html>");
  EXPECT_TRUE(gatewayLine("/cvpnx/http/app.example.test/c"));
}

TEST_F(SecureBrowse, ChoosesTheProtocolForTheApplicationAndStore) {
  struct Case {
    const char* what;
    // The rewrite needs all three conditions: a VPN application, legacy store services and a
    // location outside the network. Each row after the first breaks one of them.
    bool vpn, legacy, internal;
    bool rewrite;
  } cases[] = {
      {"VPN application, legacy store, outside", true, true, false, true},
      {"not a VPN application", false, true, false, false},
      {"store services reached directly", true, false, false, false},
      {"inside the company network", true, true, true, false},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SecureBrowseProtocol::stopSecureBrowse();
    // A new store name for each row, so nothing remembered for one row's store can decide the
    // next.
    useStore("store-" + std::to_string(n++), c.legacy, c.internal);
    SecureBrowseProtocol::startSecureBrowse(webApp(c.vpn));
    EXPECT_EQ(SecureBrowseProtocol::isStarted(), c.rewrite);
    // Exactly one of the two protocols is on after a start: whenever the rewrite is not chosen,
    // the web view authentication protocol is.
    EXPECT_EQ(WebViewAuthProtocol::isStarted(), !c.rewrite);
  }
  SecureBrowseProtocol::stopSecureBrowse();
  EXPECT_FALSE(SecureBrowseProtocol::isStarted());
  EXPECT_FALSE(WebViewAuthProtocol::isStarted());
}

TEST_F(SecureBrowse, ClaimTable) {
  switchOn();
  const std::string gw = gateway.url();
  // Takes the headers by value and returns the extended copy, so the rows do not share a list.
  auto with = [](HeaderList h, const std::string& k, const std::string& v) {
    h.emplace_back(k, v);
    return h;
  };
  struct Case {
    const char* what;
    std::string url;
    HeaderList headers;
    bool claimed;
  } cases[] = {
      {"https", "https://app.example.test/a", webViewHeaders(), true},
      {"http", "http://app.example.test/a", webViewHeaders(), true},
      {"scheme in capitals", "HTTPS://app.example.test/a", webViewHeaders(), true},
      {"the gateway itself", gw + "/cvpnx/https/app.example.test/a", webViewHeaders(), false},
      {"the gateway's host on another port, in capitals", "https://LOCALHOST:9/x", webViewHeaders(), false},
      {"no User-Agent", "https://app.example.test/a", {}, false},
      {"not a web view", "https://app.example.test/a", {{"User-Agent", "curl/7.88"}}, false},
      {"web-view token in any case",
       "https://app.example.test/a",
       {{"User-Agent", "portivowebview/1"}},
       true},
      {"already rewritten", "https://app.example.test/a", with(webViewHeaders(), kMarker, "YES"), false},
      {"after a redirect", "https://app.example.test/a", with(webViewHeaders(), kMarker, "NO"), true},
      {"another scheme", "ftp://app.example.test/f", webViewHeaders(), false},
  };
  for (auto& c : cases) {
    UrlRequest r;
    r.url = c.url;
    r.headers = c.headers;
    EXPECT_EQ(SecureBrowseProtocol::canInitWithRequest(r), c.claimed) << c.what;
  }

  // Another store becomes the last used one: still registered, nothing is
  // claimed for it.
  useStore("direct", false);
  // Started without a stop in between, so the rewrite protocol stays registered. The claim check
  // must therefore look at the current store and not rely on registration alone.
  SecureBrowseProtocol::startSecureBrowse(webApp(false));
  EXPECT_TRUE(SecureBrowseProtocol::isStarted());
  UrlRequest r;
  r.url = "https://app.example.test/a";
  r.headers = webViewHeaders();
  EXPECT_FALSE(SecureBrowseProtocol::canInitWithRequest(r));
}

TEST_F(SecureBrowse, RedirectsReachTheCallerDirectAndAreClaimedAgain) {
  switchOn();
  const std::string gw = gateway.url();
  struct Case {
    const char* what;
    std::string url;
    std::string redirectedTo;  // what the caller is sent on to
    long status;
    std::string body;
    std::string gatewayUri;  // the request that followed
    std::string marker;      // on it
  } cases[] = {
      {"rewritten absolute redirect", "https://app.example.test/away", "http://other.example.test/c", 200,
       "<html><body>site other.example.test page /c</body></html>", "/cvpnx/http/other.example.test/c",
       "YES"},
      {"\"/login\" keeps the port", "https://app.example.test:8443/x", "https://app.example.test:8443/login",
       200, "<html><body>site app.example.test:8443 page /login</body></html>",
       "/cvpnx/https/app.example.test:8443/login", "YES"},
      {"a non-http rest keeps the gateway URL", "https://app.example.test/ftp",
       gw + "/cvpnx/ftp/files.example.test/f", 404, "", "/cvpnx/ftp/files.example.test/f", "NO"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fetched f = fetch(c.url);
    ASSERT_FALSE(f.error) << f.error->description();
    // Exactly one redirect: a followed request that came back as a further redirect would show up
    // here as a second entry.
    ASSERT_EQ(f.redirects.size(), 1u);
    EXPECT_EQ(f.redirects[0].url, c.redirectedTo);
    // "NO" marks the request as no longer in gateway form, so it can be claimed again. Were "YES"
    // left on it, it would go straight to the site.
    EXPECT_EQ(findHeader(f.redirects[0].headers, kMarker).value_or(""), "NO");
    // Ours only: the gateway's headers stay out of the caller's request.
    EXPECT_FALSE(findHeader(f.redirects[0].headers, "Host"));
    EXPECT_FALSE(findHeader(f.redirects[0].headers, SecureBrowseProtocol::kGatewayHeader));
    EXPECT_EQ(f.status, c.status);
    // The row that ends in a 404 gives no body, so the error page's text is not compared.
    if (!c.body.empty()) { EXPECT_EQ(f.body, c.body); }
    EXPECT_EQ(f.url, c.redirectedTo);
    auto line = gatewayLine(c.gatewayUri);
    ASSERT_TRUE(line);
    // In the first two rows the followed request is claimed and rewritten again, so nginx sees
    // "YES". In the ftp row its URL is the gateway's own, so it is not claimed and arrives with
    // the "NO" the caller was given.
    EXPECT_EQ(line->marker, c.marker);
  }
}

TEST(SecureBrowseTexts, RedirectTextsDirectFormsAndPaths) {
  const std::string base = "https://gw.example:8443/cvpnx";
  struct DeCase {
    std::string text, direct;
  } de[] = {
      {base + "/http/other/c", "http://other/c"},
      {base + "/HTTPS/h:8443/a?q=1", "HTTPS://h:8443/a?q=1"},
      {base + "/ftp/h/f", base + "/ftp/h/f"},
      {base + "/httpx/h/f", base + "/httpx/h/f"},
      {base + "/http", base + "/http"},
      {base, base},
      {"x", "x"},
      {"", ""},
      // Holding the base is not being under it.
      {"https://evil.example/?u=" + base + "/http/x", "https://evil.example/?u=" + base + "/http/x"},
      {"https://gw.example:8443/cvpnxy/http/h/p", "https://gw.example:8443/cvpnxy/http/h/p"},
  };
  for (auto& c : de) EXPECT_EQ(SecureBrowseProtocol::deCVPNizeURL(c.text, base), c.direct) << c.text;

  struct RedirectCase {
    std::string original, redirected;
    std::optional<std::string> location;
    std::string target;
  } rd[] = {
      {"https://h:8443/x", "https://gw.example:8443/login", "/login", "https://h:8443/login"},
      {"https://h/x", "https://gw.example:8443/login", "/login", "https://h/login"},
      {"http://[::1]:81/x", "https://gw.example:8443/y", "/y", "http://[::1]:81/y"},
      {"https://h/x", base + "/http/other/c", base + "/http/other/c", "http://other/c"},
      {"https://h/x", base + "/http/other/c", "/cvpnx/http/other/c", "http://other/c"},
      {"https://h/x", "https://elsewhere/p", "https://elsewhere/p", "https://elsewhere/p"},
      {"https://h/x", "https://elsewhere/p", std::nullopt, "https://elsewhere/p"},
  };
  for (auto& c : rd)
    EXPECT_EQ(SecureBrowseProtocol::redirectTarget(c.original, c.redirected, c.location, base), c.target)
        << c.original << " -> " << c.redirected;

  struct PathCase {
    std::string url, path;
  } paths[] = {{"https://h/a/b", "h/a/b"}, {"HTTP://h/", "h/"},  {"http://h:81/a?b=c", "h:81/a?b=c"},
               {"ftp://h/f", "ftp://h/f"}, {"http:/", "http:/"}, {"", ""}};
  for (auto& c : paths) EXPECT_EQ(SecureBrowseProtocol::pathFromURL(c.url), c.path) << c.url;
}

TEST_F(SecureBrowse, RewritePathComesFromTheGatewayOrFallsBack) {
  switchOn();
  struct Case {
    const char* what;
    std::optional<std::string> answer;  // none: 404
    // The first line whose first field is exactly "SB" and that has a second field supplies the
    // path: "SB:abc:def" splits at the colons and gives "abc". A path that could leave its single
    // segment or start a query is turned down in favour of "cvpn".
    std::string path;
  } cases[] = {
      {"SB line", "SB:cvpnx\n", "cvpnx"},
      {"CRLF and later lines", "X:1\r\nSB:ok_path-2.x\r\nSB:other\r\n", "ok_path-2.x"},
      {"more fields", "SB:abc:def", "abc"},
      {"\"SB\" alone is skipped", "SB\nSB:next", "next"},
      {"\"SB\" alone", "SB\n", "cvpn"},
      {"no SB line", "XSB:cvpnx\nsb:cvpnx\n", "cvpn"},
      {"empty body", "", "cvpn"},
      {"not 200", std::nullopt, "cvpn"},
      {"a path that climbs", "SB:../x", "cvpn"},
      {"two segments", "SB:a/b", "cvpn"},
      {"dot-dot", "SB:..", "cvpn"},
      {"empty field", "SB:", "cvpn"},
      {"query text", "SB:a?b=c", "cvpn"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    gateway.setRewriteModeAnswer(c.answer);
    // The call asks the gateway again for each row and also replaces the base kept in the shared
    // state, which the next check reads.
    EXPECT_EQ(SecureBrowseProtocol::secureBrowsePath(), c.path);
    EXPECT_EQ(SecureBrowseProtocol::state()->rewriteBase, gateway.url() + "/" + c.path);
  }
}

TEST_F(SecureBrowse, CookiesAreStoredForTheSiteByTheDomainRules) {
  auto jar = CookieStore::shared();
  // The site's page sets a cookie of this same name, so the test can watch it move from the
  // gateway's host to the site's.
  jar->setCookie({"gwsid", "g1", "localhost", false, "/", false, false, 0});
  switchOn();
  Fetched f = fetch("https://app.example.test/cookies");
  ASSERT_FALSE(f.error) << f.error->description();
  ASSERT_EQ(f.status, 200);

  // The gateway's copy of a cookie the site set again is gone; the site has it.
  EXPECT_TRUE(jar->cookiesForUrl(gateway.url() + "/").empty());
  struct Expect {
    const char* name;
    std::string domain;
    bool subdomains, secure, httpOnly;
  } expected[] = {
      {"gwsid", "app.example.test", false, false, false}, {"plain", "app.example.test", false, false, false},
      {"wide", "example.test", true, false, false},       {"secret", "app.example.test", false, false, true},
      {"safe", "app.example.test", false, true, false},
  };
  for (auto& e : expected) {
    auto c = cookieNamed(e.name);
    ASSERT_TRUE(c) << e.name;
    EXPECT_EQ(c->domain, e.domain) << e.name;
    EXPECT_EQ(c->includeSubdomains, e.subdomains) << e.name;
    EXPECT_EQ(c->secure, e.secure) << e.name;
    EXPECT_EQ(c->httpOnly, e.httpOnly) << e.name;
  }
  // A cookie that the domain rules do not allow this site to set must not reach the jar at all.
  EXPECT_FALSE(cookieNamed("foreign"));

  // They go back to the site through the gateway.
  Fetched echo = fetch("https://app.example.test/echo");
  for (const char* pair : {"gwsid=g1", "plain=p1", "wide=w1", "secret=s1", "safe=x1"})
    EXPECT_NE(echo.body.find(pair), std::string::npos) << pair << " in " << echo.body;

  // A site ends its cookies through the gateway too.
  fetch("https://app.example.test/expire");
  // Both kinds have to go, the host-only "plain" and the domain-wide "wide", so an expiry must be
  // matched to the domain its cookie was stored under. "secret" shows that the rest of the jar is
  // left alone.
  EXPECT_FALSE(cookieNamed("plain"));
  EXPECT_FALSE(cookieNamed("wide"));
  EXPECT_TRUE(cookieNamed("secret"));

  // Over http a Secure cookie is refused; the others keep their own flags.
  jar->deleteAll();
  fetch("http://web.example.test/cookies");
  // The scheme that counts is the site's: the exchange with the gateway runs over TLS even here,
  // yet the "safe" cookie is turned away because the page was asked for over http.
  EXPECT_FALSE(cookieNamed("safe"));
  ASSERT_TRUE(cookieNamed("secret"));
  EXPECT_TRUE(cookieNamed("secret")->httpOnly);
  EXPECT_EQ(cookieNamed("plain")->domain, "web.example.test");

  // The flag passed beside the cookie wins: the cookie itself comes in without the HTTP-only mark,
  // and both accessors report it afterwards.
  SBHTTPCookie kept(Cookie{"a", "b", "h", false, "/", false, false, 0}, true);
  EXPECT_TRUE(kept.isHTTPOnly());
  EXPECT_TRUE(kept.cookie().httpOnly);
}

TEST_F(SecureBrowse, UntrustedGatewayIsRefusedUnlessTheStoreIgnoresErrors) {
  struct Case {
    const char* what;
    bool trusted, ignore, otherPin;
    bool loads;
  } cases[] = {
      {"trusted chain", true, false, false, true},
      {"untrusted", false, false, false, false},
      {"untrusted, errors ignored: the pinned certificate", false, true, false, true},
      {"untrusted, errors ignored, another certificate pinned", false, true, true, false},
  };
  answerAlerts();
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SecureBrowseProtocol::stopSecureBrowse();
    AsyncHTTP::setExtraTrustAnchors(c.trusted ? std::vector<std::string>{pki.caCert.string()}
                                              : std::vector<std::string>{});
    auto s = useStore("trust-" + std::to_string(n++));
    // Set before startSecureBrowse and the fetch, so the exchange with the gateway already meets
    // the store's choice.
    s->ignoreCertErrors = c.ignore;
    // The pin is filed under an account made from the store, the host and the port. As each row
    // has a store name of its own, this pin cannot affect the other rows. Ignoring errors is not
    // enough here: a certificate that differs from the pinned one is still refused.
    if (c.otherPin)
      JXKeychainInterface::keychainInterface()->addPassword(
          base::SecretString(std::string(64, '0')),
          AsyncHTTP::acceptedCertificateAccount(s.get(), "localhost", gateway.port()), false);
    SecureBrowseProtocol::startSecureBrowse(webApp(true));
    Fetched f = fetch("https://app.example.test/a/b");
    if (c.loads) {
      EXPECT_FALSE(f.error) << f.error->description();
      EXPECT_EQ(f.status, 200);
    } else {
      ASSERT_TRUE(f.error);
      EXPECT_EQ(f.error->code, kUrlErrorServerCertificateUntrusted);
    }
    AsyncHTTP::endSharedSession();  // the next case's exchanges meet the certificate afresh
    // A refused exchange posts "CancelAsyncHTTP"; it must not reach the next case's.
    for (int i = 0; i < 20; ++i) {
      // Twenty rounds with 5 ms pauses give a late notification about 100 ms to arrive and be
      // delivered before the next row starts.
      MainLoop::main().runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

TEST_F(SecureBrowse, ClientCertificateIsSentWhenTheStoreHasOne) {
  auto client = testsupport::makeSignedClient(tmp.path() / "clients", "client", clientCa, "user1");
  std::string p12 = (tmp.path() / "client.p12").string();
  ASSERT_EQ(testsupport::runCommand("openssl pkcs12 -export -in " + client.cert.string() + " -inkey " +
                                    client.key.string() + " -passout pass:pw -out " + p12),
            0);
  std::ifstream in(p12, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto kc = JXKeychainInterface::keychainInterface();
  // The import needs the same password that the export above used, and the label given here is how
  // the certificate is found again for its id.
  ASSERT_EQ(kc->addCertificate(bytes, "client", base::SecretString("pw")), 0);
  auto certId = kc->certInfoforCertLabel("client")->certId;

  // The row with the certificate runs first, so the second one also shows that the identity does
  // not linger once another store is in use.
  for (bool withCert : {true, false}) {
    SCOPED_TRACE(withCert ? "with a certificate" : "without");
    SecureBrowseProtocol::stopSecureBrowse();
    auto s = useStore(withCert ? "with-cert" : "without-cert");
    s->setLoggedIn(true);  // the store layer asks for no certificate either
    if (withCert) s->certId = certId;
    SecureBrowseProtocol::startSecureBrowse(webApp(true));
    // Different paths keep the two log lines apart; with the same one, gatewayLine would return
    // the first row's line for the second row too.
    const std::string path = withCert ? "/a/b" : "/c";
    Fetched f = fetch("https://app.example.test" + path);
    EXPECT_EQ(f.status, 200);
    auto line = gatewayLine("/cvpnx/https/app.example.test" + path);
    ASSERT_TRUE(line);
    if (withCert)
      EXPECT_NE(line->clientDn.find("CN=user1"), std::string::npos) << line->clientDn;
    else
      EXPECT_EQ(line->clientDn, "");
  }
}

TEST_F(SecureBrowse, LogsNameHeadersAndMaskUrlsButNoCookieOrCredentialValue) {
  OrvLog("SecureBrowseTest", 4, 1, __FILE__, __func__, __LINE__, "start");
  OrvLogSetLogLevel(15);
  // The test plants a recognisable value in each place a secret can travel: the gateway's cookie
  // here, the query and the Authorization header in the request below. The site's own Set-Cookie
  // values are searched for as well.
  CookieStore::shared()->setCookie({"gwtok", "Gw-Cookie-Value-7", "localhost", false, "/", false, false, 0});
  switchOn();
  Fetched f = fetch("https://app.example.test/cookies?ticket=Query-Value-9",
                    {{"User-Agent", ui::WebView::userAgent()}, {"Authorization", "Basic QXF9hC8BVCh2XT0s"}});
  ASSERT_EQ(f.status, 200);
  // A redirect has log lines of its own, so one is followed before the log is read.
  fetch("https://app.example.test/away");
  // Lines still buffered would be missing from the files, and the checks for absent secrets would
  // then pass without having seen them.
  OrvLogFlush();
  std::string log;
  std::error_code ec;
  // With the error code overload a missing directory gives an empty walk and no exception, and the
  // test then fails at the first text it expects to find.
  for (auto& e : fs::recursive_directory_iterator(HostPaths::privateFiles(), ec))
    if (e.is_regular_file()) log += testsupport::TempDir::read(e.path());
  // The two positive checks come first because an empty log would satisfy the search for secrets
  // without proving anything.
  EXPECT_NE(log.find("cvpn URL is"), std::string::npos) << "the log was not written";
  EXPECT_NE(log.find("Set-Cookie"), std::string::npos) << "header names are logged";
  for (const char* secret :
       {"Gw-Cookie-Value-7", "Query-Value-9", "QXF9hC8BVCh2XT0s", "plain=p1", "secret=s1"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
