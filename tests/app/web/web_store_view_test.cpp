// The web store view over the test store's "web-apps" site: addresses
// without a scheme, the site's launch files (refused from other sites and
// while a session shows), and the store-bound operations: the potential
// token, the credential capture from posted gateway forms, the
// configuration path and the change into a native store through the editor.
#include "app/web/web_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/settings/settings_view_controller.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/web/web_address_view_controller.h"
#include "auth/net/async_http.h"
#include "platform/application.h"
#include "platform/device_environment.h"
#include "platform/image.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/desktop_window.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_view.h"
#include "sdk/zox_sdk_manager.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/xvfb.h"

namespace {

using namespace platform;
using Tag = WebViewController;
namespace fs = std::filesystem;

class WebStoreView : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<::ApplicationDelegate>();
    ASSERT_TRUE(Application::shared().finishLaunching());
    MainLoop::main().runPending();
    driver.emplace(*app->window());
    storeLinks().isSessionViewPresent = [this] { return sessionShown; };
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(
        [this](ZoxSdkSession&, const std::optional<std::string>& file, bool sharing,
               const std::optional<ZoxSdkAppProperties>& properties, ZoxSdkSessionStatusBlock) {
          handed.push_back(file.value_or(""));
          EXPECT_TRUE(sharing);
          return std::optional<base::Error>();
        });
    view = WebViewController::initWithNibName(WebViewController::kLayout);
    app->nav()->pushViewController(view, false);
    app->window()->layoutPass();
  }
  void TearDown() override {
    while (auto* a = driver ? driver->visibleAlert() : nullptr) a->dismissWithClickedButtonIndex(-1, false);
    if (app && app->nav()->presentedViewController()) app->nav()->dismissViewController(false);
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
    TempDirTest::TearDown();
  }
  void startSite() {
    PORTIVO_REQUIRE_PROGRAM("python3");
    testsupport::TestStoreOptions so;
    so.scenario = "web-apps";
    so.settings = {"host=127.0.0.1:2598"};
    ASSERT_EQ(site.start(so, tmp.path()), "");
  }
  void settle() {
    EXPECT_TRUE(MainLoop::main().runUntil([&] { return !view->webView()->isLoading(); }, 20'000));
    MainLoop::main().runPending();
  }
  std::shared_ptr<Store> bound(int kqType, const std::string& user = "old") {
    auto s = std::make_shared<Store>(Store::newUUID());
    s->name = "Gateway";
    s->address = "https://gateway.example.test";
    s->user = user;
    s->kqType = kqType;
    view->setStore(s);
    return s;
  }

  std::unique_ptr<::ApplicationDelegate> app;
  std::optional<ui::TestDriver> driver;
  std::shared_ptr<WebViewController> view;
  testsupport::TestStore site;
  bool sessionShown = false;
  std::vector<std::string> handed;
};

TEST_F(WebStoreView, AnAddressWithoutASchemeIsLoadedOverHttp) {
  startSite();
  const std::string hostPort = site.httpBase().substr(std::string("http://").size());
  struct Case {
    std::string typed, loaded;
  } cases[] = {
      {hostPort + "/site/", "http://" + hostPort + "/site/"},
      {"HTTPS://gateway.example.test/", "HTTPS://gateway.example.test/"},
      {"ftp://files.example.test/", "ftp://files.example.test/"},
      {"gateway.example.test/http://x", "gateway.example.test/http://x"},  // holds "://": as it stands
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    view->updateWebSiteWithAddress(c.typed);
    EXPECT_TRUE(view->newStoreLoad());
    EXPECT_EQ(view->urlAddress(), c.loaded);
    EXPECT_EQ(view->webView()->history().back().url, c.loaded);
    EXPECT_EQ(view->toolBarTitle()->title(), localizedString("WebViewTitleLoading"));
    view->webView()->stopLoading();
  }
  // A page that loads: its (empty, no script engine) title is untitled.
  view->updateWebSiteWithAddress(hostPort + "/site/");
  settle();
  EXPECT_EQ(view->webView()->statusCode(), 200);
  EXPECT_EQ(view->webView()->scripts().back(), "document.title");
  EXPECT_EQ(view->toolBarTitle()->title(), localizedString("WebViewTitleUntitled"));
  EXPECT_EQ(driver->visibleAlert(), nullptr);
  EXPECT_EQ(view->item(Tag::kSettingsTag)->title(), localizedString("SettingsTabTitleKey"));
  auto& items = view->toolbar_iPad()->items();
  EXPECT_NE(std::find_if(items.begin(), items.end(), [&](auto& i) { return i.get() == view->item(Tag::kSettingsTag); }),
            items.end());
  // The settings screen in the tablet's popover, made once and kept.
  ASSERT_TRUE(driver->tapItem(*view->item(Tag::kSettingsTag)));
  auto popover = view->settingsPopover();
  ASSERT_TRUE(popover && popover->isPopoverVisible());
  auto* nav = dynamic_cast<ui::NavigationController*>(&popover->contentViewController());
  ASSERT_NE(nav, nullptr);
  auto* settings = dynamic_cast<SettingsViewController*>(nav->topViewController());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->title(), localizedString("SettingsTabTitleKey"));
  EXPECT_EQ(settings->popoverController, popover);
  EXPECT_TRUE(view->showSettings());
  EXPECT_EQ(view->settingsPopover(), popover);
  EXPECT_TRUE(popover->isPopoverVisible());
  // Leaving the view closes it.
  view->viewWillDisappear(false);
  EXPECT_FALSE(popover->isPopoverVisible());
}

// On a phone the settings screen is presented over the root, no popover.
TEST_F(WebStoreView, OnAPhoneTheSettingsArePresentedFromTheRoot) {
  DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Phone);
  ASSERT_TRUE(view->showSettings());
  EXPECT_EQ(view->settingsPopover(), nullptr);
  ui::ViewController* top = app->nav().get();
  while (top->presentedViewController()) top = top->presentedViewController();
  auto* nav = dynamic_cast<ui::NavigationController*>(top);
  ASSERT_NE(nav, nullptr);
  auto* settings = dynamic_cast<SettingsViewController*>(nav->topViewController());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->title(), localizedString("SettingsTabTitleKey"));
  nav->presentingViewController()->dismissViewController(false);
  DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
}

TEST_F(WebStoreView, TheSitesLaunchFilesLaunchUnlessASessionShows) {
  startSite();
  view->updateWebSiteWithAddress(site.httpBase() + "/site/");
  settle();
  const std::string file = site.httpBase() + "/site/desktop.rxp";
  const std::string hostPort = site.httpBase().substr(std::string("http://").size());
  struct Case {
    const char* what;
    std::string link;
    bool session;
    bool launched;
  } cases[] = {
      {"a session shows", file, true, false},
      {"another site's file", "http://localhost:" + hostPort.substr(hostPort.find(':') + 1) + "/site/desktop.rxp",
       false, false},
      {"the site's file", file, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    handed.clear();
    sessionShown = c.session;
    const size_t loads = view->webView()->history().size();
    EXPECT_FALSE(view->webView()->clickLink(c.link)) << "a launch file is never loaded";
    EXPECT_EQ(view->webView()->history().size(), loads);
    MainLoop::main().runPending();
    ASSERT_EQ(handed.size(), c.launched ? 1u : 0u);
    if (c.launched) { EXPECT_NE(handed[0].find("Address=127.0.0.1:2598"), std::string::npos) << handed[0]; }
  }
}

TEST_F(WebStoreView, PotentialTokens) {
  struct Case {
    const char* text;
    bool token;
  } cases[] = {
      {"  123456  ", true}, {"abc123456", true}, {"\t000000\n", true}, {"12345", false},
      {"12a456", false},    {"123456x", false},  {"", false},          {"pass 12345 6", false},
  };
  for (auto& c : cases) EXPECT_EQ(WebViewController::isPotentialToken(c.text), c.token) << "'" << c.text << "'";
}

TEST_F(WebStoreView, PostedGatewayFormsSetTheBoundStoresCredentials) {
  struct Case {
    const char* what;
    std::string body;
    int kqType;  // the store's before
    std::string user, domain, password;
    int kqAfter;
    bool captured;  // newStoreLoad cleared
  } cases[] = {
      {"a plain form", "a=1&username=alice&password=p%40ss", 0, "alice", "", "p@ss", 1, true},
      {"a token in pass: pass1 instead", "login=bob&passwd=pin123456&passwd1=real%21", 0, "bob", "", "real!", 3, true},
      {"a short pass1 keeps pass", "login=bob&passwd=pin123456&passwd1=x", 3, "bob", "", "pin123456", 3, true},
      {"domain and user from DOMAIN\\user",
       "&ctl07%24PRIMARY_USERNAME=CORP%5Ccarol&ctl07%24PRIMARY_PASSWORD=pw&ctl07%24PRIMARY_DOMAIN=X", 0, "carol",
       "CORP", "pw", 2, true},
      {"the log-on button's value", "username=log+on&password=pw", 0, "old", "", "", 0, false},
      {"nothing of a gateway form", "q=search", 0, "old", "", "", 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    view->updateWebSiteWithAddress("about:blank");
    auto s = bound(c.kqType);
    ui::WebRequest r;
    r.url = "https://gateway.example.test/login";
    r.method = "POST";
    r.body = c.body;
    view->retrieveCredentialsFromHTMLRequest(r);
    EXPECT_EQ(s->user.value_or(""), c.user);
    EXPECT_EQ(s->domain.value_or(""), c.domain);
    auto pw = s->password();
    EXPECT_EQ(pw ? pw->reveal() : std::string(), c.password);
    EXPECT_EQ(s->kqType, c.kqAfter);
    EXPECT_EQ(view->newStoreLoad(), !c.captured);
  }
  // After a capture a change-password form of the store's kind sets the
  // password, unless it looks like a token.
  bound(0);
  ui::WebRequest form;
  form.body = "a=1&username=dave&password=pw";
  view->retrieveCredentialsFromHTMLRequest(form);
  ASSERT_FALSE(view->newStoreLoad());
  struct Change {
    int kqType;
    std::string body, password;
  } changes[] = {
      {2, "&ctl07%24inputNewPassword=fresh&ctl07%24inputConfirmNewPassword=fresh", "fresh"},
      {3, "response=newer", "newer"},
      {3, "response=000123456", "old-pw"},
      {1, "response=newer", "old-pw"},
  };
  for (auto& c : changes) {
    SCOPED_TRACE(c.body);
    auto s = bound(c.kqType);
    s->setPassword(base::SecretString("old-pw"));
    ui::WebRequest r;
    r.body = c.body;
    view->checkChangePasswordWithRequest(r, r.body);
    auto pw = s->password();
    EXPECT_EQ(pw ? pw->reveal() : std::string(), c.password);
  }
}

TEST_F(WebStoreView, ConfigurationPathsAndTheChangeIntoANativeStore) {
  auto s = bound(0);
  struct Case {
    std::string boundAddress;
    int givenKq;
    std::optional<std::string> path;
    std::string full;
  } cases[] = {
      {"https://gateway.example.test", 0, std::nullopt, "https://gateway.example.test/orvane/morvath/config.xml"},
      {"https://gateway.example.test/Site/CONFIG.XML", 1, "/x", "https://gateway.example.test/Site/CONFIG.XML"},
      {"https://gateway.example.test", 2, "/orvane/ae/config.xml", "https://given.example.test/orvane/ae/config.xml"},
      {"https://gateway.example.test", 3, std::nullopt, "https://given.example.test"},
  };
  for (auto& c : cases) {
    s->address = c.boundAddress;
    Store given(Store::newUUID());
    given.address = "https://given.example.test";
    given.kqType = c.givenKq;
    EXPECT_EQ(view->kqConfigUrlPath(c.path, given), c.full) << c.boundAddress << " " << c.givenKq;
  }

  s->address = "https://gateway.example.test";
  s->useWebInterface = true;
  s->addressNotValidated = true;
  view->tellUserToUpdateStore(std::nullopt);
  EXPECT_EQ(s->configURL().value_or(""), "https://gateway.example.test/orvane/morvath/config.xml");
  EXPECT_TRUE(s->useGateway);
  EXPECT_TRUE(s->useGatewayWithKmv);
  EXPECT_FALSE(s->useWebInterface);
  EXPECT_FALSE(s->addressNotValidated);
  ui::AlertView* alert = driver->visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), localizedString("WebViewUpdateStoreAlertTitle"));
  EXPECT_TRUE(driver->chooseAlertButton(localizedString("WebViewUpdateStoreAlertButtonLabel")));
  MainLoop::main().runPending();
  auto* nav = dynamic_cast<ui::NavigationController*>(app->nav()->presentedViewController());
  ASSERT_NE(nav, nullptr) << "the editor is presented";
  auto* editor = dynamic_cast<EditStoreController*>(nav->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->store, s);
  EXPECT_TRUE(editor->editMode);
  EXPECT_EQ(editor->title(), "Gateway");
  EXPECT_EQ(editor->delegate, view.get());
  EXPECT_TRUE(editor->navigationItem().leftBarButtonItems.empty()) << "no way back to the web store";
  // Cancelling dismisses it.
  view->EditStoreControllerEditStoreCancelled(editor, s);
  EXPECT_EQ(app->nav()->presentedViewController(), nullptr);
}

// The web store view in a real window (no screen of the product opens it):
// the site's page drawn, its title from the page's script, a click on its
// launch link launches.
// How many pixels of two pictures of one size differ.
int differing(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height;
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) n += !std::equal(a.pixel(x, y), a.pixel(x, y) + 3, b.pixel(x, y));
  return n;
}

class WebViewRoadsWebStore : public WebStoreView {
 protected:
  void SetUp() override {
    ASSERT_EQ(display.startAsProcessDisplay(), "");
    WebStoreView::SetUp();
  }
  void TearDown() override {
    desktop.reset();
    WebStoreView::TearDown();
    display.stop();
  }
  testsupport::XvfbDisplay display;
  std::unique_ptr<ui::DesktopWindow> desktop;
};

TEST_F(WebViewRoadsWebStore, TheSitesPageShowsInAWindowAndItsLaunchLinkLaunches) {
  startSite();
  std::string why;
  desktop = ui::DesktopWindow::open(*app->window(), {}, &why);
  ASSERT_TRUE(desktop) << why;
  view->updateWebSiteWithAddress(site.httpBase() + "/site/");
  settle();
  ASSERT_TRUE(ui::WebView::rendersPages());
  EXPECT_EQ(view->toolBarTitle()->title(), "Apps") << "the page's own title, from its script engine";
  ui::WebView& web = *view->webView();
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return web.snapshotCount() > 0; }, 20'000));
  MainLoop::main().runUntil([] { return false; }, 300);
  if (const char* dir = std::getenv("PORTIVO_SNAPSHOT_DIR")) {
    EXPECT_EQ(ui::writeSnapshot(*app->window(), std::filesystem::path(dir) / "web-store-view.png"), "");
  }
  // The link is the page's first line: its first characters, in the window.
  ui::Point at = web.convertPoint({20, 16}, nullptr);
  std::string id = std::to_string(desktop->nativeId());
  ASSERT_EQ(display.xdotool("mousemove --window " + id + " " + std::to_string(int(at.x)) + " " +
                            std::to_string(int(at.y)) + " click 1"),
            0);
  EXPECT_TRUE(MainLoop::main().runUntil([&] { return !handed.empty(); }, 20'000));
  if (!handed.empty()) { EXPECT_NE(handed[0].find("Address=127.0.0.1:2598"), std::string::npos) << handed[0]; }
}

// The address entry and the settings popover in a real window (no screen of
// the product opens the entry): the site's address typed into the entry
// opens the web store view on it, whose settings button shows the settings
// screen in its popover; the window's own pixels show each.
TEST_F(WebViewRoadsWebStore, TheAddressEntryOpensTheSiteWhoseSettingsShowInAPopover) {
  startSite();
  std::string why;
  desktop = ui::DesktopWindow::open(*app->window(), {}, &why);
  ASSERT_TRUE(desktop) << why;
  ASSERT_TRUE(ui::WebView::rendersPages());
  // Neither the first-use screen nor the fixture's own web store view.
  if (app->nav()->presentedViewController()) app->nav()->dismissViewController(false);
  app->nav()->popViewController(false);
  // What the X window shows once the loop has drawn it (what the test
  // changed itself, outside the loop's work, is asked to be drawn).
  auto shown = [&](const char* name) {
    ui::DesktopWindow::requestPresent();
    MainLoop::main().runUntil([] { return false; }, 500);
    auto im = display.capture(desktop->nativeId(), &why);
    EXPECT_TRUE(im) << why;
    if (im)
      if (const char* dir = std::getenv("PORTIVO_SNAPSHOT_DIR")) { EXPECT_EQ(im->savePng(fs::path(dir) / name), ""); }
    return im;
  };
  auto before = shown("web-address-window-before.png");
  auto entry = WebAddressViewController::initWithNibName("WebAddressViewController");
  app->nav()->presentViewController(std::make_shared<ui::NavigationController>(entry), false);
  auto asked = shown("web-address-entry-window.png");
  ASSERT_TRUE(before && asked);
  EXPECT_GT(differing(*before, *asked), 10'000) << "the entry is on screen";
  // The entry takes no port: the site is reached by its name, through the
  // test store playing the proxy (as libcurl reads the environment).
  setenv("http_proxy", site.httpBase().c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("http_proxy"); }
  } unset;
  const std::string address = "http://apps.example.test/site/";
  ASSERT_TRUE(driver->type(entry->webAddress().get(), address));
  ASSERT_TRUE(driver->tapItem(*entry->navigationItem().rightBarButtonItems.at(0)));
  MainLoop::main().runUntil([] { return false; }, ui::kTransitionMs + 50);
  auto* web = dynamic_cast<WebViewController*>(app->nav()->topViewController());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->urlAddress(), address);
  // The page's own title, from its script, once it has loaded and is drawn.
  EXPECT_TRUE(MainLoop::main().runUntil(
      [&] { return web->toolBarTitle()->title() == "Apps" && web->webView()->snapshotCount() > 0; }, 20'000))
      << web->toolBarTitle()->title();
  auto page = shown("web-store-window.png");
  ASSERT_TRUE(driver->tapItem(*web->item(Tag::kSettingsTag)));
  ASSERT_TRUE(web->settingsPopover() && web->settingsPopover()->isPopoverVisible());
  auto settings = shown("web-store-settings-window.png");
  ASSERT_TRUE(page && settings);
  EXPECT_GT(differing(*page, *settings), 10'000) << "the popover is on screen";
}

}  // namespace
