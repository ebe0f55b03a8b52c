// The web-interface store view against a self-signed openssl s_server
// serving a site folder (-WWW): the certificate connection of a store that
// ignores certificate errors (only for its own host, port and pinned
// certificate), the launch-file links of the site, the log-off page with
// the setting's token, the session of the same store logged off, and the
// waits before a launch on the loop's clock.
#include "app/web/web_interface_store_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "auth/net/async_http.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_view.h"
#include "platform/url_loading.h"
#include "sdk/zox_sdk_manager.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/golden.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace platform;
using VC = JXWebPortivoViewController;
namespace fs = std::filesystem;

constexpr const char* kLaunchFile =
    "[WFClient]\nVersion=2\n[ApplicationServers]\nDesktop=\n[Desktop]\nAddress=127.0.0.1:1494\n"
    "InitialProgram=#Desktop\nTransportDriver=TCP/IP\n";

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The scripted session as the store manager's links see it.
struct Session {
  bool shown = false;
  const Store* context = nullptr;
  int logouts = 0, disconnects = 0;
  void install() {
    auto& l = storeLinks();
    l.isSessionViewPresent = [this] { return shown; };
    l.sessionUserContext = [this] { return context; };
    l.sessionLogout = [this] { ++logouts; };
    l.sessionDisconnect = [this] { ++disconnects; };
  }
};

class WebInterfaceStore : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("openssl");
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<::ApplicationDelegate>();
    ASSERT_TRUE(Application::shared().finishLaunching());
    MainLoop::main().runPending();
    // The first-use screen a store-less start presents is not wanted here.
    if (app->nav()->presentedViewController()) app->nav()->dismissViewController(false);
    driver.emplace(*app->window());
    session.install();
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(
        [this](ZoxSdkSession&, const std::optional<std::string>& file, bool, const std::optional<ZoxSdkAppProperties>&,
               ZoxSdkSessionStatusBlock) {
          handed.push_back(file.value_or(""));
          return std::optional<base::Error>();
        });
  }
  void TearDown() override {
    while (auto* a = driver ? driver->visibleAlert() : nullptr) a->dismissWithClickedButtonIndex(-1, false);
    view.reset();
    JXAppLauncher::sharedJXAppLauncher().widgetQueue().sync([] {});
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(nullptr);
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    MainLoop::main().runPending();
    // Its network thread ends here, with OpenSSL's state of that thread.
    AsyncHTTP::endSharedSession();
    for (auto& s : std::vector(StoreManager::sharedStoreManager().storeList()))
      StoreManager::sharedStoreManager().removeStore(*s);
    StoreManager::sharedStoreManager().flushPendingWrite();
    driver.reset();
    app.reset();
    setClock(nullptr);
    TempDirTest::TearDown();
  }

  // The site: its pages, a launch file in both cases of its extension and
  // the log-off pages for the default token and for another one.
  void serveSite() {
    site = tmp.path() / "site";
    fs::create_directories(site);
    write(site / "index.html", "<html><body>start page <a href=\"desktop.rxp\">Desktop</a></body></html>");
    write(site / "other.html", "<html><body>another page</body></html>");
    write(site / "desktop.rxp", kLaunchFile);
    write(site / "desktop.RXP", kLaunchFile);
    for (const char* token : {VC::kDefaultLogoffToken, "0123456789ABCDEF0123456789ABCDEF"})
      write(site / (std::string("logout.aspx?ORV_Token=") + token), "logged off");
    cert = testsupport::makeSelfSigned(tmp.path(), "server");
    port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port),
              "-cert", cert.cert.string(), "-key", cert.key.string()};
    o.readyTcpPort = port;
    o.workingDirectory = site;
    ASSERT_EQ(server.start(o), "");
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port) + "/" + path;
  }
  // The last used store, whose first exchange (AsyncHTTP) pinned the
  // server's certificate when it ignores certificate errors.
  StoreManager::StorePtr addStore(bool ignoreCertErrors, bool pin = true, const std::string& name = "Intranet") {
    Store s(Store::newUUID());
    s.name = name;
    s.address = url("index.html");
    s.ignoreCertErrors = ignoreCertErrors;
    s.useWebInterface = true;
    auto& manager = StoreManager::sharedStoreManager();
    manager.addStore(s);
    auto stored = manager.storeForName(name);
    manager.setLastUsedStore(stored);
    if (ignoreCertErrors && pin) {
      AsyncHTTP::endSharedSession();  // its exchanges meet the certificate afresh
      UrlRequest r;
      r.url = url("other.html");
      auto body = AsyncHTTP::asyncHTTPWithRedirect(false, stored.get())->issueRequest(r, true);
      EXPECT_TRUE(body) << "the first exchange pins the certificate";
    }
    return stored;
  }
  // The view pushed onto the root navigation, its first page loaded.
  VC& open(bool settle = true) {
    view = VC::initWithNibName(VC::kLayoutTablet);
    app->nav()->pushViewController(view, false);
    window().layoutPass();
    if (settle) this->settle();
    return *view;
  }
  void settle() {
    EXPECT_TRUE(MainLoop::main().runUntil(
        [&] { return !view->isConnecting() && !view->webView()->isLoading(); }, 20'000));
    MainLoop::main().runPending();
  }
  ui::Window& window() { return *app->window(); }
  bool alertShown() {
    auto* a = driver->visibleAlert();
    return a && a->title() == localizedString("WebViewCannotOpenPageTitle");
  }

  std::unique_ptr<::ApplicationDelegate> app;
  std::optional<ui::TestDriver> driver;
  Session session;
  std::vector<std::string> handed;
  fs::path site;
  testsupport::CertFiles cert;
  uint16_t port = 0;
  testsupport::PeerProcess server;
  std::shared_ptr<VC> view;
  std::optional<ManualClock> clock;
};

TEST_F(WebInterfaceStore, TheFirstNavigationAcceptsOnlyTheStoresPinnedCertificate) {
  serveSite();
  auto other = testsupport::makeSelfSigned(tmp.path(), "other");
  struct Case {
    const char* what;
    bool ignore, pin, pinOther;
    bool loads;
  } cases[] = {
      {"ignoring errors, the certificate pinned", true, true, false, true},
      {"ignoring errors, nothing pinned", true, false, false, false},
      {"ignoring errors, another certificate pinned", true, false, true, false},
      {"checking certificates", false, false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = addStore(c.ignore, c.pin, c.what);
    if (c.pinOther) {
      std::ifstream in(other.cert);
      std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_TRUE(AsyncHTTP::pinAcceptedCertificate(store.get(), "127.0.0.1", port, pem));
    }
    VC& v = open(false);
    EXPECT_EQ(v.ignoreCert(), c.ignore);
    EXPECT_EQ(v.isConnecting(), c.ignore) << "the start page waits for the certificate connection";
    if (c.ignore) {
      // Another page asked meanwhile: the start page is what opens.
      EXPECT_FALSE(v.webView()->clickLink(url("other.html")));
    }
    settle();
    EXPECT_EQ(v.authenticated(), c.loads);
    EXPECT_EQ(alertShown(), !c.loads);
    if (c.loads) {
      EXPECT_EQ(v.webView()->statusCode(), 200);
      EXPECT_EQ(v.webView()->url(), url("index.html"));
      EXPECT_NE(v.webView()->html().find("start page"), std::string::npos);
      // Then pages load on the same acceptance.
      ASSERT_TRUE(v.webView()->clickLink(url("other.html")));
      settle();
      EXPECT_NE(v.webView()->html().find("another page"), std::string::npos);
      EXPECT_FALSE(alertShown());
      // The same server under another name is not the store's.
      ASSERT_TRUE(v.webView()->clickLink(url("other.html", "localhost")));
      settle();
      EXPECT_TRUE(alertShown()) << "accepted for the store's host only";
    }
    while (auto* a = driver->visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
    app->nav()->popToRootViewController(false);
    view.reset();
    StoreManager::sharedStoreManager().removeStore(*store);
  }
}

TEST_F(WebInterfaceStore, LaunchFilesComeFromTheStoresSiteAlone) {
  serveSite();
  addStore(true);
  VC& v = open();
  ASSERT_TRUE(v.authenticated());
  struct Case {
    const char* what;
    std::string link;
    bool launchInProgress;
    bool loadsAsPage, launches;
  } cases[] = {
      {"an upper-case extension is a page", url("desktop.RXP"), false, true, false},
      {"another host's launch file", url("desktop.rxp", "localhost"), false, false, false},
      {"another port's launch file", "https://127.0.0.1:1/desktop.rxp", false, false, false},
      {"during a launch", url("desktop.rxp"), true, false, false},
      {"the site's launch file", url("desktop.rxp"), false, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->isLaunchInProgress = c.launchInProgress;
    EXPECT_EQ(v.webView()->clickLink(c.link), c.loadsAsPage);
    settle();
    if (c.loadsAsPage) { EXPECT_EQ(v.webView()->html(), kLaunchFile); }
    ASSERT_EQ(v.modalAppLaunchView() != nullptr, c.launches);
    app->isLaunchInProgress = false;
  }
  EXPECT_EQ(v.modalAppLaunchView()->rxpFile, std::string(kLaunchFile));
  // The launch view hands the file on and, once it leaves, is forgotten.
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !handed.empty(); }, 20'000));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_NE(handed[0].find("Address=127.0.0.1:1494\n"), std::string::npos) << handed[0];
  v.modalAppLaunchView()->removeLaunchingView();
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return v.modalAppLaunchView() == nullptr; }, 20'000));
}

TEST_F(WebInterfaceStore, LogOffRequestsTheSitesLogoffPageAndEndsTheStoresSessionOnly) {
  serveSite();
  struct Case {
    const char* what;
    std::optional<std::string> token;  // the setting
    bool sessionShown;
    int contextOf;  // 0 none, 1 this store in upper case, 2 another store
    int logouts;
  } cases[] = {
      {"the store's session, its identifier in upper case", std::nullopt, true, 1, 1},
      {"another store's session", "0123456789ABCDEF0123456789ABCDEF", true, 2, 0},
      {"no session shown", std::nullopt, false, 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = addStore(false, false, std::string("Other ") + c.what);
    auto store = addStore(true, true, c.what);
    store->setLoggedIn(true);
    if (c.token) HostPrefs::standard().setString(VC::kLogoffTokenKey, *c.token);
    else HostPrefs::standard().remove(VC::kLogoffTokenKey);
    std::string uuid = store->storeUUID;
    for (auto& ch : uuid) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    Store upper(uuid);
    session = {};
    session.shown = c.sessionShown;
    session.context = c.contextOf == 1 ? &upper : c.contextOf == 2 ? other.get() : nullptr;
    VC& v = open();
    ASSERT_EQ(app->nav()->topViewController(), view.get());
    std::weak_ptr<VC> weak = view;
    ASSERT_TRUE(driver->tapItem(*v.menuButton())) << "the back button logs off";
    view.reset();
    EXPECT_EQ(session.logouts, c.logouts);
    EXPECT_NE(app->nav()->topViewController(), weak.lock().get()) << "popped";
    EXPECT_FALSE(store->isLoggedIn());
    const std::string page = "FILE:logout.aspx?ORV_Token=" + c.token.value_or(VC::kDefaultLogoffToken);
    EXPECT_TRUE(server.waitForOutput(page, std::chrono::seconds(20))) << server.output();
    // The view lives until its log-off page has loaded, then goes.
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return weak.expired(); }, 20'000));
    MainLoop::main().runUntil([] { return false; }, ui::kTransitionMs + 50);
  }
}

TEST_F(WebInterfaceStore, WithoutALastUsedStoreTheRootComesBack) {
  StoreManager::sharedStoreManager().resetLastUsedStore();
  VC& v = open(false);
  MainLoop::main().runUntil([] { return false; }, ui::kTransitionMs + 50);
  // Popped to the root (whose first-use screen, without stores, may follow).
  const auto& stack = app->nav()->viewControllers();
  EXPECT_TRUE(std::none_of(stack.begin(), stack.end(), [&](auto& c) { return c == view; }));
  EXPECT_EQ(view->navigationController(), nullptr);
  EXPECT_FALSE(v.requestObj()) << "nothing to load";
}

TEST_F(WebInterfaceStore, TheSharedViewAndAMenusDestructiveButtonLogsOff) {
  EXPECT_EQ(VC::sharedInstance(), VC::sharedInstance());
  EXPECT_EQ(VC::sharedInstance()->nibName(), VC::kLayoutTablet);
  EXPECT_NE(VC::initWithNibName(VC::kLayoutTablet), VC::sharedInstance());

  addStore(false)->address = "about:blank";
  VC& v = open(false);
  v.presentActionSheetMenu();  // no menu set: nothing
  auto sheet = std::make_shared<ui::ActionSheet>("Intranet", nullptr, "Cancel", "Log Off");
  v.setActionSheet(sheet);
  v.presentActionSheetMenu();
  ASSERT_TRUE(sheet->isVisible());
  v.presentActionSheetMenu();  // already up: nothing
  sheet->pressButton(sheet->cancelButtonIndex());
  MainLoop::main().runUntil([] { return false; }, ui::kTransitionMs + 100);  // the sheet's dismissal
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(app->nav()->topViewController(), view.get()) << "cancel keeps the view";
  v.presentActionSheetMenu();
  sheet->pressButton(sheet->destructiveButtonIndex());
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return app->nav()->topViewController() != view.get(); }, 20'000))
      << "the destructive button logs off";
}

// The waits before a launch run on the loop's clock, so the disconnect
// they wait for can happen.
TEST_F(WebInterfaceStore, WaitsForAShownSessionToGoOnTimers) {
  clock.emplace(1'000'000'000);
  setClock(&*clock);
  ui::TestDriver timed(window(), &*clock);
  addStore(false)->address = "about:blank";  // nothing to fetch
  VC& v = open(false);
  struct Case {
    const char* what;
    uint64_t goneAfterMs;  // 0: it stays
    uint64_t launchAfterMs;
  } cases[] = {
      {"gone by the first look", 1000, 2000},
      {"gone after three more looks", 2500, 2600},
      {"never gone: 250 looks, then the launch", 0, 2000 + 250 * 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    session = {};
    session.shown = true;
    v.presentLaunchingViewWithRXPFile(kLaunchFile);
    EXPECT_EQ(session.disconnects, 1);
    EXPECT_TRUE(v.isWaitingToLaunch());
    uint64_t t = 0;
    while (t + 100 < c.launchAfterMs) {
      timed.advance(100);
      t += 100;
      if (c.goneAfterMs && t >= c.goneAfterMs) session.shown = false;
      ASSERT_EQ(v.modalAppLaunchView(), nullptr) << "at " << t << " ms";
    }
    timed.advance(c.launchAfterMs - t);
    ASSERT_NE(v.modalAppLaunchView(), nullptr);
    EXPECT_EQ(v.modalAppLaunchView()->rxpFile, std::string(kLaunchFile));
    v.modalAppLaunchView()->removeLaunchingView();
    timed.advance(1000);
    EXPECT_EQ(v.modalAppLaunchView(), nullptr);
    app->isLaunchInProgress = false;
  }
}

TEST_F(WebInterfaceStore, SnapshotsOnTabletAndPhone) {
  for (bool pad : {true, false}) {
    SCOPED_TRACE(pad ? "tablet" : "phone");
    DeviceEnvironment::current().setIdiom(pad ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone);
    Store s(Store::newUUID());
    s.name = "Intranet";
    s.address = "about:blank";
    StoreManager::sharedStoreManager().addStore(s);
    StoreManager::sharedStoreManager().setLastUsedStore(StoreManager::sharedStoreManager().storeForName("Intranet"));
    view = VC::initWithNibName(pad ? VC::kLayoutTablet : VC::kLayoutPhone);
    auto nav = std::make_shared<ui::NavigationController>(view);
    ui::Window w;
    w.setRootViewController(nav);
    w.makeKeyAndVisible();
    // A page of a fixed address: the site's port changes from run to run.
    view->webView()->loadHTMLString("<html><body>apps</body></html>", "https://intranet.example.test/apps/");
    MainLoop::main().runPending();
    w.layoutPass();
    testsupport::expectSnapshotMatchesGolden(
        w, pad ? "tests/app/golden/web_interface_store_tablet.png" : "tests/app/golden/web_interface_store_phone.png");
    view.reset();
    StoreManager::sharedStoreManager().removeStore(*StoreManager::sharedStoreManager().storeForName("Intranet"));
  }
}

}  // namespace

namespace {

// The same store's view with its pages rendered on a display of its own:
// a launch-file link tapped on the drawn page launches, back logs off.
class WebViewRoads : public WebInterfaceStore {
 protected:
  void SetUp() override {
    PORTIVO_REQUIRE_PROGRAM("Xvfb");
    ASSERT_EQ(display.startAsProcessDisplay(), "");
    WebInterfaceStore::SetUp();
  }
  void TearDown() override {
    WebInterfaceStore::TearDown();
    display.stop();
  }
  void keepPicture(const std::string& name) {
    if (const char* dir = std::getenv("PORTIVO_SNAPSHOT_DIR")) {
      EXPECT_EQ(ui::writeSnapshot(window(), fs::path(dir) / name), "") << name;
    }
  }
  testsupport::XvfbDisplay display;
};

TEST_F(WebViewRoads, ALaunchLinkTappedOnTheDrawnPageLaunchesAndBackLogsOff) {
  serveSite();
  write(site / "index.html",
        "<html><body style='margin:0;background:#fff'><h2>Apps</h2>"
        "<a href='desktop.rxp' style='display:block;width:300px;height:120px;background:#0080ff;color:#fff'>"
        "Desktop</a></body></html>");
  auto store = addStore(true);
  store->setLoggedIn(true);
  VC& v = open();
  ASSERT_TRUE(ui::WebView::rendersPages()) << ui::WebView::whyNotRendered();
  ASSERT_TRUE(v.authenticated());
  ui::WebView& web = *v.webView();
  // The page is drawn: the link's blue box under the heading.
  ASSERT_TRUE(MainLoop::main().runUntil(
      [&] {
        const Image& s = web.pageSnapshot();
        if (s.empty() || s.height < 150) return false;
        const uint8_t* p = s.pixel(150, 120);
        return p[0] < 20 && p[2] > 230;
      },
      20'000));
  keepPicture("web-interface-store.png");
  // A tap on the link, through the window as a finger would.
  ui::Point at = web.convertPoint({150, 120}, nullptr);
  driver->tapAt(at);
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return v.modalAppLaunchView() != nullptr; }, 20'000));
  keepPicture("web-interface-store-launch.png");
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !handed.empty(); }, 20'000));
  EXPECT_NE(handed[0].find("Address=127.0.0.1:1494\n"), std::string::npos) << handed[0];
  v.modalAppLaunchView()->removeLaunchingView();
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return v.modalAppLaunchView() == nullptr; }, 20'000));
  // Back: the site's log-off page, requested by the page's own script.
  std::weak_ptr<VC> weak = view;
  ASSERT_TRUE(driver->tapItem(*v.menuButton()));
  view.reset();
  // The page's requests are answered on this loop: it is served meanwhile.
  const std::string page = std::string("FILE:logout.aspx?ORV_Token=") + VC::kDefaultLogoffToken;
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return server.output().find(page) != std::string::npos; }, 20'000))
      << server.output();
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return weak.expired(); }, 20'000));
}

// Trust on the drawn road: an untrusted store's page ends in the alert with
// its reason; a pinned store's page loads, but a picture from another
// untrusted server is refused (that server is never asked for it).
TEST_F(WebViewRoads, UntrustedPagesAndSubresourcesAreRefused) {
  serveSite();
  fs::create_directories(tmp.path() / "other");
  auto otherCert = testsupport::makeSelfSigned(tmp.path() / "other", "other");
  uint16_t otherPort = testsupport::reservedLoopbackPort();
  fs::create_directories(tmp.path() / "other-site");
  write(tmp.path() / "other-site" / "pic.png", "not a picture");
  testsupport::PeerProcess other;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:" + std::to_string(otherPort),
            "-cert", otherCert.cert.string(), "-key", otherCert.key.string()};
  o.readyTcpPort = otherPort;
  o.workingDirectory = tmp.path() / "other-site";
  ASSERT_EQ(other.start(o), "");
  write(site / "index.html", "<html><body style='background:#00ff00'><h2>Pinned</h2><img src='https://127.0.0.1:" +
                                 std::to_string(otherPort) + "/pic.png'><script>document.title='shown'</script>"
                                 "</body></html>");
  // A store that trusts only the trust store: its self-signed page is refused.
  addStore(false, false, "Strict");
  open();
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return alertShown(); }, 20'000));
  EXPECT_NE(driver->visibleAlert()->message().find("self-signed"), std::string::npos)
      << driver->visibleAlert()->message();
  keepPicture("web-interface-store-untrusted.png");
  driver->visibleAlert()->dismissWithClickedButtonIndex(-1, false);
  app->nav()->popViewController(false);
  view.reset();
  // The pinned store: its page loads, the other server's picture does not.
  addStore(true);
  VC& v = open();
  ASSERT_TRUE(v.authenticated());
  EXPECT_FALSE(alertShown());
  EXPECT_EQ(v.webView()->evaluateScript("document.title"), "shown");
  MainLoop::main().runUntil([] { return false; }, 500);
  EXPECT_EQ(other.output().find("pic.png"), std::string::npos) << other.output();
  keepPicture("web-interface-store-pinned.png");
}

}  // namespace
