// The web and SaaS application launcher: its URL helpers, the subscription
// check (the store-services calls scripted), and the SaaS single sign-on
// against the test store's "saas" scenario with the token service, logging
// on as the authentication manager's tests do. The secure browser app is
// played by its two schemes registered with UrlOpener.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "../../auth/auth_manager_fixture.h"
#include "app/web/web_app_launcher.h"
#include "auth/manager/authentication_manager.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "platform/url_loading.h"
#include "platform/url_opener.h"
#include "runtime/log/orv_log.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using L = WebAppLauncher;

// The launcher is one shared instance for the whole test program, so whatever a test leaves in it
// is there for the next one. The fixture's TearDown therefore checks that no authentication client
// is left behind.
L& launcher() { return L::sharedWebAppLauncher(); }

// The secure browser app: what was handed to its schemes.
class SecureBrowserApp {
 public:
  // Both handlers capture this, so the object has to stay at its address for as long as the
  // schemes are registered. One list serves both schemes; the scheme in each recorded URL tells
  // which one was used.
  SecureBrowserApp() {
    for (const char* s : {L::kSecureBrowserScheme, L::kSecureBrowserSecureScheme})
      UrlOpener::shared().registerScheme(s, [this](const std::string& url) {
        // Only recorded, and reported as opened: no browser runs.
        opened.push_back(url);
        return true;
      });
  }
  // Unregistering must happen before the object goes, or UrlOpener would keep handlers pointing at
  // a dead list.
  ~SecureBrowserApp() {
    for (const char* s : {L::kSecureBrowserScheme, L::kSecureBrowserSecureScheme})
      UrlOpener::shared().unregisterScheme(s);
  }
  // In the order of opening. It grows over a whole test, so tests that launch several times clear
  // it between cases.
  std::vector<std::string> opened;
};

// The overlay as the application delegate counts it.
struct OverlayCounter {
  // Takes over the two global overlay hooks. Both lambdas hold this, so only one counter can be in
  // use at a time and its destructor has to empty the hooks.
  OverlayCounter() {
    storeLinks().showOverlay = [this](const std::string& key) {
      EXPECT_EQ(key, "StoreItemPleaseWait");
      // level goes up and down with the overlay, shown only goes up. A launch that shows and ends
      // the overlay once leaves level at 0 and shown at 1; a missing end leaves level at 1.
      ++level;
      ++shown;
    };
    storeLinks().endOverlay = [this] { --level; };
  }
  ~OverlayCounter() {
    storeLinks().showOverlay = nullptr;
    storeLinks().endOverlay = nullptr;
  }
  int level = 0, shown = 0;
};

// Builds an application held only by the test. An empty sso leaves ssoURL unset rather than set to
// an empty text. The name "mail" is what isRecent later looks for in the store's recents.
std::shared_ptr<JXApplication> makeApp(int32_t state, const std::string& content, const std::string& sso = "") {
  auto app = std::make_shared<JXApplication>();
  app->resource = std::make_shared<MorvathAppResource>();
  app->resource->inName = "mail";
  app->resource->fName = "Mail";
  app->resource->subscriptionState = state;
  app->resource->contentURL = content;
  if (!sso.empty()) app->resource->ssoURL = sso;
  return app;
}

// Runs the script through the shell between single quotes, so the script itself must hold none;
// string literals in it use double quotes. The exit status is not looked at: a script that fails
// shows up as missing output, which the caller has to check.
std::string python(const std::string& script) {
  const std::string cmd = "python3 -c '" + script + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Flushes first, so that lines already logged are in the files, then joins every regular file
// below the private folder. The search thus needs no log file name. A folder that cannot be opened
// gives an empty text.
std::string appLog() {
  OrvLogFlush();
  std::string log;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(HostPaths::privateFiles(), ec))
    if (e.is_regular_file()) log += testsupport::TempDir::read(e.path());
  return log;
}

// --- helpers

TEST(WebAppLauncherHelpers, URLEncodedStringIsPythonsQuotePlusInLowerCaseHex) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  // Covers the empty text, the space, reserved and unreserved characters, control bytes and
  // two-byte UTF-8 sequences.
  const std::vector<std::string> cases = {"", "a b", "&", "~", "\xc3\xa9", "AZaz09-._~",
                                          "x=1&y=a+b/c?d#e", "\x01\x7f", "caf\xc3\xa9 au lait"};
  // The cases travel as byte numbers, which spares all quoting for the shell and for Python: "a b"
  // becomes bytes([97,32,98,]). Python prints one line for each case.
  std::string script = "import urllib.parse\nfor s in [";
  for (auto& c : cases) {
    script += "bytes([";
    for (unsigned char b : c) script += std::to_string(b) + ",";
    script += "]),";
  }
  script += "]: print(urllib.parse.quote_plus(s, safe=\"-._~\"))";
  std::string out = python(script);
  // Splits the output at its newlines. The empty case prints an empty line, which still counts as
  // an entry, so the entries stay in step with the cases.
  std::vector<std::string> want;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    want.push_back(out.substr(start, nl - start));
  // An assertion that stops the test, since the loop below indexes want by the case number. The
  // output is shown because it is the only trace of a Python failure.
  ASSERT_EQ(want.size(), cases.size()) << out;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Python writes upper-case hex; ours is lower-case.
    std::string lower = want[i];
    // Lowers just the two hex digits after a percent sign: "%C3%A9" becomes "%c3%a9", while the
    // capitals of "AZaz09-._~" stay, so a change of case in plain letters would still be noticed.
    for (size_t j = 0; j + 2 < lower.size() + 1 && j < lower.size(); ++j)
      if (lower[j] == '%' && j + 2 < lower.size())
        for (size_t k : {j + 1, j + 2}) lower[k] = char(std::tolower(static_cast<unsigned char>(lower[k])));
    EXPECT_EQ(URLEncodedString(cases[i]), lower) << "case " << i;
  }
  // Fixed answers besides the comparison, readable without running Python.
  EXPECT_EQ(URLEncodedString("a b"), "a+b");
  EXPECT_EQ(URLEncodedString("&"), "%26");
  EXPECT_EQ(URLEncodedString("~"), "~");
  EXPECT_EQ(URLEncodedString("\xc3\xa9"), "%c3%a9");
  // The bytes ff and fe occur in no UTF-8 text, so the result is no value at all instead of a
  // partly encoded string.
  EXPECT_EQ(URLEncodedString("\xff\xfe"), std::nullopt) << "no UTF-8 form";
}

// https maps to the scheme ending in "s" and http to the plain one, with the case of the scheme
// ignored. Any other scheme, a text without one and the empty text give no value, which a caller
// can tell apart from a translated URL.
TEST(WebAppLauncherHelpers, PrepareGlimmetURLReplacesOnlyTheLeadingScheme) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"https://app.example.test/p?x=1", "orvmobilebrowsers://app.example.test/p?x=1"},
      {"http://app.example.test/", "orvmobilebrowser://app.example.test/"},
      {"HTTPS://app.example.test/", "orvmobilebrowsers://app.example.test/"},
      // A URL in the query keeps its scheme, whichever it is.
      {"https://a.example.test/?next=http://b.example.test/", "orvmobilebrowsers://a.example.test/?next=http://b.example.test/"},
      {"https://a.example.test/?next=https://b.example.test/", "orvmobilebrowsers://a.example.test/?next=https://b.example.test/"},
      {"http://a.example.test/?next=http://b.example.test/", "orvmobilebrowser://a.example.test/?next=http://b.example.test/"},
      {"ftp://files.example.test/f", std::nullopt},
      {"ridavozizurov://launch", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(L::prepareGlimmetURL(c.in), c.out) << c.in;
}

TEST(WebAppLauncherHelpers, DeCVPNizeURLConvertsOnlyATextBeginningWithThePrefix) {
  const std::string gw = "https://gw.example.test";
  struct Case {
    std::string gateway, in, out;
  } cases[] = {
      {gw, gw + "/cvpn/https/app.example.test/a/b", "https://app.example.test/a/b"},
      {gw, gw + "/cvpn/http/app.example.test/", "http://app.example.test/"},
      {gw, "HTTPS://GW.example.test/CVPN/https/app.example.test/x", "https://app.example.test/x"},
      {gw, gw + "/cvpn/ftp/files.example.test/f", gw + "/cvpn/ftp/files.example.test/f"},
      {gw, gw + "/cvpn/ht/x", gw + "/cvpn/ht/x"},
      {gw, gw + "/cvpnx/https/app.example.test/", gw + "/cvpnx/https/app.example.test/"},
      // Holding the prefix later on is no gateway URL (it lost characters before).
      {gw, "https://app.example.test/?back=" + gw + "/cvpn/https/x.example.test/",
       "https://app.example.test/?back=" + gw + "/cvpn/https/x.example.test/"},
      {gw, "xx" + gw + "/cvpn/https/app.example.test/", "xx" + gw + "/cvpn/https/app.example.test/"},
      {gw, gw + "/cvpn", gw + "/cvpn"},
      {"", gw + "/cvpn/https/app.example.test/", gw + "/cvpn/https/app.example.test/"},
  };
  // The function takes the URL first and the gateway second, the reverse of the order in the
  // table.
  for (auto& c : cases) EXPECT_EQ(L::deCVPNizeURL(c.in, c.gateway), c.out) << c.in;
}

// --- SaaS single sign-on

class WebAppLauncherSaaS : public amtest::ManagerFixture {
 protected:
  std::string scenario() const override { return "token-service+store-services+saas"; }  // saas last: its 404s stand
  // The base fixture goes first, because the store and the server's base address used below come
  // from it. The browser and the overlay counter must be in place before any launch, or its
  // effects would go unrecorded.
  void SetUp() override {
    ManagerFixture::SetUp();
    root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    browser = std::make_unique<SecureBrowserApp>();
    overlay = std::make_unique<OverlayCounter>();
    // Where a renewal logs on; the lapsed-logon test looks for a request at this path.
    store->resourcesURL = base + "/token/protected/resources";
    installRenderer([](amtest::ScriptedRenderer& r, const KQAuthUIRequirements& form) {
      // A form without a password field has nothing to fill in and is just confirmed with its OK
      // button; one with a password field gets the test user's credentials.
      if (!amtest::hasTextField(form, "password")) {
        r.submit(form, {}, "OK");
        return;
      }
      r.submit(form, {{"username", "user"}, {"password", "secret"}});
    });
  }
  // The checks come first, while the overlay counter still exists. They hold for every test built
  // on this fixture, so no test has to repeat them.
  void TearDown() override {
    EXPECT_EQ(overlay->level, 0) << "the overlay ends on every path";
    EXPECT_EQ(launcher().authClient(), nullptr);
    // More than one alert may be waiting. Running the loop after each press lets the dismissal
    // take effect before the next look.
    while (ui::AlertView* a = driver.visibleAlert()) {
      a->pressButton(0);
      MainLoop::main().runPending();
    }
    // The recorders give up their global hooks before the base fixture is torn down.
    browser.reset();
    overlay.reset();
    ManagerFixture::TearDown();
  }
  // Starts a single sign-on launch at a path of the test store and lets it settle, so callers can
  // check its results straight away. The application has subscription state 0, and its content URL
  // is what the sign-on request carries as its body.
  std::shared_ptr<JXApplication> launch(const std::string& path) {
    auto app = makeApp(0, kContent, base + path);
    launcher().startWebSessionforSaaSApp(app, *store);
    settle();
    return app;
  }
  // The sign-on requests the server has seen since the test began, in order. The list is never cut
  // back, so a test with several launches has to add up or subtract counts.
  std::vector<amtest::json> posts() const {
    std::vector<amtest::json> out;
    for (auto& r : requests())
      if (r["method"] == "POST" && r["path"].get<std::string>().starts_with("/saas/sso/")) out.push_back(r);
    return out;
  }
  // Runs the loop's pending work first, so that an alert just posted counts. An empty text stands
  // for no alert; an alert that is found stays on screen.
  std::string alertTitle() {
    MainLoop::main().runPending();
    ui::AlertView* a = driver.visibleAlert();
    return a ? a->title() : "";
  }
  std::string appURL() const { return "orvmobilebrowser://" + base.substr(std::string("http://").size()) + "/saas/app"; }

  static constexpr const char* kContent = "https://mail.example.test/inbox";
  // Must be declared before the driver, which is constructed from it.
  ui::Window window;
  std::shared_ptr<ui::NavigationController> root;
  ui::TestDriver driver{window};
  std::unique_ptr<SecureBrowserApp> browser;
  std::unique_ptr<OverlayCounter> overlay;
};

TEST_F(WebAppLauncherSaaS, DirectAnswerOpensTheTranslatedURLWithoutAuthorizationFirst) {
  launch("/saas/sso/direct");
  EXPECT_EQ(browser->opened, (std::vector<std::string>{appURL()}));
  auto p = posts();
  // An assertion, as the next lines index the list.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_FALSE(p[0]["headers"].contains("Authorization")) << "the store has no SaaS token";
  EXPECT_EQ(p[0]["body"], kContent);
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_EQ(overlay->shown, 1);
  EXPECT_EQ(alertTitle(), "");

  // A kept token goes with the first request.
  store->saaSToken = base::SecretString("OrvaneAuth kept-token");
  launch("/saas/sso/direct");
  p = posts();
  // One post from each launch: the kept token changes the header, not the number of requests.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1]["headers"]["Authorization"], "OrvaneAuth kept-token");
}

TEST_F(WebAppLauncherSaaS, ASecondLaunchWhileOneRunsIsNotStarted) {
  bool nested = false;
  // Keeps the counter's own hook, so the wrapper below can call it and the count stays right.
  auto show = storeLinks().showOverlay;
  // The overlay goes up while the first launch is running, which makes this hook a place to start
  // a second launch from within it.
  storeLinks().showOverlay = [&, show](const std::string& key) {
    show(key);
    if (nested) return;
    // Set before the inner launch: were that launch to show the overlay as well, the hook would
    // otherwise start another one without end.
    nested = true;
    // A different path from the outer launch, so that the path of the single post tells which of
    // the two went through.
    launcher().startWebSessionforSaaSApp(makeApp(0, kContent, base + "/saas/sso/token"), *store);
  };
  launch("/saas/sso/direct");
  EXPECT_TRUE(nested);
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["path"], "/saas/sso/direct");
  EXPECT_EQ(browser->opened.size(), 1u);
  EXPECT_EQ(overlay->shown, 1);
}

TEST_F(WebAppLauncherSaaS, ALapsedLogonOnTheFirstResponseIsRenewedOnce) {
  for (const char* path : {"/saas/sso/legacy-once", "/saas/sso/close-once"}) {
    browser->opened.clear();
    // Requests pile up over both paths, so the count is taken as a difference.
    const size_t before = posts().size();
    const int formsBefore = amtest::ScriptedRenderer::shown;
    launch(path);
    // One post that meets the lapsed logon and one repeat after the renewal.
    EXPECT_EQ(posts().size() - before, 2u) << path;
    EXPECT_EQ(browser->opened, (std::vector<std::string>{appURL()})) << path;
    EXPECT_GE(amtest::ScriptedRenderer::shown, formsBefore) << path;
    EXPECT_TRUE(store->isLoggedIn()) << path;
    EXPECT_EQ(alertTitle(), "") << path;
  }
  // The renewal logged on at the resources URL.
  bool loggedOn = false;
  for (auto& r : requests()) loggedOn |= r["path"] == "/token/protected/resources";
  EXPECT_TRUE(loggedOn);
}

// The first post goes without a token and gets the 401, the token step then fills the store's SaaS
// token, and the second post carries it.
TEST_F(WebAppLauncherSaaS, A401RunsTheTokenStepAndKeepsTheSSOToken) {
  launch("/saas/sso/token");
  EXPECT_EQ(browser->opened, (std::vector<std::string>{appURL()}));
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FALSE(p[0]["headers"].contains("Authorization"));
  ASSERT_TRUE(store->saaSToken);
  // The kept value includes the scheme word, so it equals the whole Authorization header and is
  // sent as it stands.
  EXPECT_TRUE(store->saaSToken->reveal().starts_with("OrvaneAuth service-user-")) << store->saaSToken->reveal();
  EXPECT_EQ(p[1]["headers"]["Authorization"], store->saaSToken->reveal());
  EXPECT_EQ(alertTitle(), "");

  // The next launch sends the kept token at once.
  browser->opened.clear();
  launch("/saas/sso/token");
  p = posts();
  // Two posts from the first launch and one from this: with the token sent at once there is no 401
  // to answer.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2]["headers"]["Authorization"], store->saaSToken->reveal());
  EXPECT_EQ(browser->opened.size(), 1u);
}

// The two recoveries follow one another: the first post meets the lapsed logon, the second gets
// the 401, the third has the token. The second still lacks the header, so renewing the logon alone
// brings no SaaS token.
TEST_F(WebAppLauncherSaaS, ARenewalAndATokenStepMakeThreePostsAtMost) {
  launch("/saas/sso/legacy-token");
  EXPECT_EQ(browser->opened, (std::vector<std::string>{appURL()}));
  auto p = posts();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FALSE(p[1]["headers"].contains("Authorization"));
  EXPECT_EQ(p[2]["headers"]["Authorization"], store->saaSToken->reveal());
  // The overlay stays one and the same through both recoveries.
  EXPECT_EQ(overlay->shown, 1);
}

TEST_F(WebAppLauncherSaaS, ASecond401EndsInTheHTTPErrorAlert) {
  launch("/saas/sso/always-401");
  EXPECT_TRUE(browser->opened.empty());
  // The token step is tried once. The 401 to the second post ends the launch instead of asking for
  // another token.
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_NE(alertTitle(), "") << "AlertMessageWrapper's alert";
}

TEST_F(WebAppLauncherSaaS, NotFoundReasonsInAnyCaseAndTheLogNamesHeadersOnly) {
  OrvLogSetLogLevel(15);
  struct Case {
    const char* reason;
    const char* title;
  } cases[] = {
      {"ResourceDisabled", "MaintenenceModeTitleKey"},
      {"resourcedisabled", "MaintenenceModeTitleKey"},
      {"ResourceNotFound", "AppNotFoundTitleKey"},
      {"resourcenotfound", "AppNotFoundTitleKey"},
      {"Elsewhere", "ConnectionErrorAlertTitleKey"},
  };
  for (auto& c : cases) {
    launch(std::string("/saas/sso/missing/") + c.reason);
    EXPECT_TRUE(browser->opened.empty());
    EXPECT_EQ(alertTitle(), localizedString(c.title)) << c.reason;
    // alertTitle leaves the alert up, so it is pressed away here; the next case would otherwise
    // read this one's title.
    driver.visibleAlert()->pressButton(0);
    MainLoop::main().runPending();
  }
  // One post for each reason: a 404 leads to neither a renewal nor a token step.
  EXPECT_EQ(posts().size(), std::size(cases));
  std::string log = appLog();
  // Finding this text also shows that the log was really read, without which the missing cookie
  // value below would prove nothing.
  EXPECT_NE(log.find("Recieved 404 response with headers"), std::string::npos);
  EXPECT_NE(log.find("Set-Cookie"), std::string::npos) << "header names are logged";
  EXPECT_EQ(log.find("Saas-Cookie-Value-5"), std::string::npos) << "never a cookie's value";
}

// Fails the SSO requests with a URL-loading error, as the system would.
class FailingProtocol : public UrlProtocolHandler {
 public:
  explicit FailingProtocol(long code) : code_(code) {}
  // Claims just the sign-on requests; others go on to the test store as usual.
  bool canHandle(const UrlRequest& r) override { return r.url.find("/saas/sso/") != std::string::npos; }
  // The error is reported at once and nothing is sent, which is why the test store sees no post.
  void startLoading(const UrlRequest&, std::shared_ptr<UrlProtocolClient> client) override {
    ++calls;
    client->didFail(base::Error(kUrlErrorDomain, code_, "scripted failure"));
  }
  // Atomic, so that a loading thread may raise it while the test reads it.
  std::atomic<int> calls{0};

 private:
  long code_;
};

// (A cancelled authentication, -1012, never reaches the launcher from the
// loader: AsyncHTTP turns it into its client-certificate error and asks.)
TEST_F(WebAppLauncherSaaS, OfflineAlertsWithoutRenewingTheLogon) {
  auto failing = std::make_shared<FailingProtocol>(kUrlErrorNotConnectedToInternet);
  UrlSession::registerProtocol(failing);
  launch("/saas/sso/direct");
  // Taken out right after the launch, ahead of the checks, because the registration is shared by
  // all sessions.
  UrlSession::unregisterProtocol(failing);
  EXPECT_EQ(failing->calls, 1) << "one request, no renewal";
  EXPECT_TRUE(browser->opened.empty());
  EXPECT_EQ(alertTitle(), localizedString("ErrorKey"));
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(amtest::ScriptedRenderer::shown, 0);
}

TEST_F(WebAppLauncherSaaS, AFailedTranslationEndsTheLaunchWithItsLogLine) {
  OrvLogSetLogLevel(15);
  // No gateway can be chosen: the manager translates nothing.
  AuthenticationManager::sharedAuthenticationManager().setContextForStore(nullptr);
  store->useDSService = false;
  launch("/saas/sso/direct");
  EXPECT_TRUE(browser->opened.empty());
  // The translation comes before the sign-on request, so its failure leaves the server unasked.
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(alertTitle(), "") << "no alert";
  EXPECT_NE(appLog().find("NSException: "), std::string::npos);
}

// --- subscriptions, through the store-services client against the test store

class WebAppLauncherSubscription : public WebAppLauncherSaaS {
 protected:
  // The store counts as logged on from the start, so the cases are about subscriptions alone.
  void SetUp() override {
    WebAppLauncherSaaS::SetUp();
    store->setLoggedIn(true);
  }
  void TearDown() override {
    // The idiom belongs to the whole process; without this a phone case would carry over into
    // later tests.
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
    WebAppLauncherSaaS::TearDown();
  }
  // A web application; its subscription and resource document at these paths.
  std::shared_ptr<JXApplication> webApp(int32_t state, const std::string& subscription = "/subscriptions/subscribed",
                                        const std::string& resource = "/resource/subscribed") {
    // No sign-on URL is given. The subscription URL is what an unsubscribed application is
    // subscribed through, the link URL what a pending one is refreshed from; a test varies the one
    // it needs.
    auto app = makeApp(state, "https://web.example.test/app");
    app->resource->subscriptionURL = base + subscription;
    app->resource->linkURL = base + resource;
    return app;
  }
  // The title of the alert on screen (dismissed), or "".
  std::string takeAlert() {
    // The title has to be read before the press, which takes the alert away.
    std::string t = alertTitle();
    if (auto* a = driver.visibleAlert()) a->pressButton(0);
    MainLoop::main().runPending();
    return t;
  }
  // Looks at the front entry only. The recents may be unset or empty, and both count as not
  // recent.
  bool isRecent() const { return store->recents && !store->recents->empty() && store->recents->front() == "mail"; }
  // Counts the requests for subscriptions and resource documents; each comparison adds 0 or 1.
  size_t asked() const {
    size_t n = 0;
    for (auto& r : requests()) {
      const std::string path = r["path"];
      n += path.starts_with("/subscriptions/") || path.starts_with("/resource/");
    }
    return n;
  }
};

TEST_F(WebAppLauncherSubscription, NoSubscriptionOpensAtOnce) {
  launcher().startWebSessionforApp(webApp(0), *store);
  EXPECT_EQ(browser->opened, (std::vector<std::string>{"orvmobilebrowsers://web.example.test/app"}));
  // The application has both URLs, yet state 0 causes no request to either.
  EXPECT_EQ(asked(), 0u);
  EXPECT_EQ(takeAlert(), "");
  EXPECT_EQ(launcher().store(), store.get());
  EXPECT_EQ(overlay->shown, 0);
}

TEST_F(WebAppLauncherSubscription, PendingIsRefreshedThenDecidedAgain) {
  struct Case {
    const char* resource;
    bool opens;
    const char* alert;
  } cases[] = {
      {"/resource/subscribed", true, ""},
      {"/resource/approved", true, ""},
      {"/resource/denied", false, "AppDeniedTitleKey"},
      {"/resource/pending", false, "AppPendingTitleKey"},
      {"/status/500", false, "ConnectionErrorAlertTitleKey"},
  };
  for (auto& c : cases) {
    browser->opened.clear();
    // The subscription path is the same in all cases; the refreshed document decides. A failed
    // refresh ends in the connection alert, not in the one for a pending application.
    launcher().startWebSessionforApp(webApp(L::kPending, "/subscriptions/subscribed", c.resource), *store);
    EXPECT_EQ(browser->opened.size(), c.opens ? 1u : 0u) << c.resource;
    // An empty title in the table means no alert and must not be looked up as a text key. Taking
    // the alert also clears the screen for the next case.
    EXPECT_EQ(takeAlert(), *c.alert ? localizedString(c.alert) : "") << c.resource;
  }
}

TEST_F(WebAppLauncherSubscription, SubscribingAddsToTheRecentsOnAPhoneOnly) {
  struct Case {
    UserInterfaceIdiom idiom;
    const char* subscription;
    bool opens, recent;
    const char* alert;
  } cases[] = {
      {UserInterfaceIdiom::Phone, "/subscriptions/subscribed?code=202", true, true, ""},
      {UserInterfaceIdiom::Pad, "/subscriptions/subscribed?code=202", true, false, ""},
      {UserInterfaceIdiom::Phone, "/subscriptions/pending", false, true, "AppPendingTitleKey"},
      {UserInterfaceIdiom::Pad, "/subscriptions/pending", false, false, "AppPendingTitleKey"},
      // The server keeps it unsubscribed: nothing opens, nothing is said.
      {UserInterfaceIdiom::Phone, "/subscriptions/notSubscribed", false, false, ""},
  };
  for (auto& c : cases) {
    browser->opened.clear();
    // An entry left by the case before would pass for a new one.
    store->recents.reset();
    DeviceEnvironment::current().setIdiom(c.idiom);
    const int shownBefore = overlay->shown;
    launcher().startWebSessionforApp(webApp(L::kNotSubscribed, c.subscription), *store);
    const std::string what = std::to_string(int(c.idiom)) + " " + c.subscription;
    EXPECT_EQ(browser->opened.size(), c.opens ? 1u : 0u) << what;
    // On a phone a subscription that is still pending enters the recents too, although nothing
    // opens; one the server leaves unsubscribed does not.
    EXPECT_EQ(isRecent(), c.recent) << what;
    EXPECT_EQ(takeAlert(), *c.alert ? localizedString(c.alert) : "") << what;
    EXPECT_EQ(overlay->shown, shownBefore + 1) << what << ": the overlay is up while subscribing";
    EXPECT_EQ(overlay->level, 0) << what;
  }
}

TEST_F(WebAppLauncherSubscription, DeniedAlertsAndNoApplicationIsNotSubscribed) {
  launcher().startWebSessionforApp(webApp(L::kDenied), *store);
  EXPECT_TRUE(browser->opened.empty());
  EXPECT_EQ(takeAlert(), localizedString("AppDeniedTitleKey"));
  // A null application is accepted and simply counts as not subscribed.
  EXPECT_FALSE(launcher().isAppSubscribed(nullptr));
  L::showAlertForAppStatus(L::kSubscribed);
  EXPECT_EQ(takeAlert(), "");
  // The denied state is decided from the application as it stands, without asking the store again.
  EXPECT_EQ(asked(), 0u);
}

}  // namespace
