// A VPN web application of a store behind the legacy gateway, launched from
// outside the company network: the launcher opens the web session view,
// which switches the secure-browse protocol on, and the page comes through
// nginx playing the gateway's rewrite mode in front of the test store.
#include <gtest/gtest.h>

#include "app/web/secure_browse_protocol.h"
#include "app/web/web_app_launcher.h"
#include "app/web/web_session_view_controller.h"
#include "auth/net/async_http.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_view.h"
#include "platform/url_loading.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/pki.h"
#include "support/rewrite_gateway.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/xvfb.h"

namespace {

using namespace platform;

class OutsideStore : public Store {
 public:
  bool isPortivoInternal(std::optional<base::Error>* error) override {
    if (error) error->reset();
    return false;
  }
};

// The VPN web application of the store, at a site only the gateway reaches.
std::shared_ptr<JXApplication> intranetApp() {
  auto app = std::make_shared<JXApplication>();
  app->resource = std::make_shared<MorvathAppResource>();
  app->resource->inName = "intranet";
  app->resource->fName = "Intranet";
  app->resource->isVpn = true;
  app->resource->subscriptionState = 0;
  app->resource->contentURL = "https://app.example.test/a/b";
  return app;
}

class WebAppLauncherEndToEnd : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("python3");
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    std::filesystem::create_directories(tmp.path() / "store");
    testsupport::TestStoreOptions so;
    so.scenario = "web-apps";
    ASSERT_EQ(server.start(so, tmp.path() / "store"), "");
    testsupport::RewriteGatewayOptions go;
    go.cert = pki.serverCert;
    go.key = pki.serverKey;
    go.storeBase = server.httpBase();
    ASSERT_EQ(gateway.start(tmp.path() / "gateway", go), "");
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
    CookieStore::shared()->deleteAll();
    root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window.setRootViewController(root);
    window.makeKeyAndVisible();

    store = std::make_shared<OutsideStore>();
    store->name = "legacy";
    store->address = gateway.url();
    store->defaultGateway = gateway.url();
    store->useDSService = true;
    store->useDSServiceViaLegacyKQEE = true;
    auto& manager = StoreManager::sharedStoreManager();
    manager.addStore(*store);
    manager.updateStore(store, *manager.storeForName("legacy"));
    manager.setLastUsedStore(store);
  }
  void TearDown() override {
    if (root && root->presentedViewController()) root->dismissViewController(false);
    MainLoop::main().runPending();
    SecureBrowseProtocol::stopSecureBrowse();
    AsyncHTTP::setExtraTrustAnchors({});
    AsyncHTTP::endSharedSession();
    MainLoop::main().runPending();
    TempDirTest::TearDown();
  }

  testsupport::TestPki pki;
  testsupport::TestStore server;
  testsupport::RewriteGateway gateway;
  ui::Window window{{1024, 768}};
  ui::TestDriver driver{window};
  std::shared_ptr<ui::NavigationController> root;
  std::shared_ptr<OutsideStore> store;
};

TEST_F(WebAppLauncherEndToEnd, VpnWebAppOpensInTheSessionViewThroughTheRewrittenPath) {
  auto app = intranetApp();

  WebAppLauncher::sharedWebAppLauncher().startWebSessionforApp(app, *store);
  auto* nav = dynamic_cast<ui::NavigationController*>(root->presentedViewController());
  ASSERT_NE(nav, nullptr) << "the embedded view, no secure browser app being there";
  EXPECT_TRUE(nav->navigationBarHidden());
  auto* view = dynamic_cast<WebSessionViewController*>(nav->topViewController());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(SecureBrowseProtocol::isStarted());
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !view->webView()->isLoading(); }, 30'000));
  EXPECT_EQ(view->webView()->statusCode(), 200);
  EXPECT_EQ(view->webView()->url(), "https://app.example.test/a/b");
  EXPECT_NE(view->webView()->html().find("site app.example.test page /a/b"), std::string::npos)
      << view->webView()->html();
  // nginx logs a request once its answer is out, so the page may come first.
  auto rewritten = [&] {
    for (auto& l : gateway.log())
      if (l.uri == "/cvpnx/https/app.example.test/a/b") return true;
    return false;
  };
  EXPECT_TRUE(MainLoop::main().runUntil(rewritten, 30'000)) << "the page came through the gateway's rewritten path";

  // Home closes the view and the protocol goes with it.
  ASSERT_TRUE(driver.tapItem(*view->item(WebSessionViewController::kHomeTag)));
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return root->presentedViewController() == nullptr; }, 30'000));
  MainLoop::main().runPending();
  EXPECT_FALSE(SecureBrowseProtocol::isStarted());
}

// The same road with the page drawn by the web engine: every request the
// page makes goes through the secure-browse protocol (its marker at the
// gateway) and the page shows.
class WebViewRoadsSecureBrowse : public WebAppLauncherEndToEnd {
 protected:
  void SetUp() override {
    PORTIVO_REQUIRE_PROGRAM("Xvfb");
    ASSERT_EQ(display.startAsProcessDisplay(), "");
    WebAppLauncherEndToEnd::SetUp();
  }
  void TearDown() override {
    WebAppLauncherEndToEnd::TearDown();
    display.stop();
  }
  testsupport::XvfbDisplay display;
};

TEST_F(WebViewRoadsSecureBrowse, ThePageComesThroughTheGatewayAndIsDrawn) {
  auto app = intranetApp();
  WebAppLauncher::sharedWebAppLauncher().startWebSessionforApp(app, *store);
  auto* nav = dynamic_cast<ui::NavigationController*>(root->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* view = dynamic_cast<WebSessionViewController*>(nav->topViewController());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui::WebView::rendersPages());
  window.layoutPass();
  ui::WebView& web = *view->webView();
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !web.isLoading() && web.snapshotCount() > 0; }, 30'000));
  EXPECT_EQ(web.statusCode(), 200);
  EXPECT_EQ(web.evaluateScript("document.body.textContent"), "site app.example.test page /a/b");
  // The page's own request is logged once its answer is out.
  ASSERT_TRUE(MainLoop::main().runUntil(
      [&] {
        for (auto& l : gateway.log())
          if (l.uri.find("app.example.test/a/b") != std::string::npos) return true;
        return false;
      },
      30'000));
  size_t ours = 0;
  for (auto& l : gateway.log()) {
    if (l.uri.find("app.example.test") == std::string::npos) continue;
    ++ours;
    EXPECT_EQ(l.marker, "YES") << l.uri;
  }
  EXPECT_GT(ours, 0u);
  // Drawn at the view's size: the page's text is on its first line.
  ASSERT_TRUE(MainLoop::main().runUntil(
      [&] {
        const Image& s = web.pageSnapshot();
        if (s.width < 200 || s.height < 30) return false;
        for (int x = 0; x < 200; ++x)
          if (s.pixel(x, 16)[0] < 100) return true;
        return false;
      },
      20'000));
  if (const char* dir = std::getenv("PORTIVO_SNAPSHOT_DIR")) {
    EXPECT_EQ(ui::writeSnapshot(window, std::filesystem::path(dir) / "web-session-secure-browse.png"), "");
  }
}

}  // namespace
