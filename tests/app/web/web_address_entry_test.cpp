// The web address entry: its check agrees with python3's re on the address
// pattern for every short text of a small alphabet, refuses a long bad text
// at once, and its actions: Return asks the shown site to reload, the open
// button opens the web store view, both remember the address.
#include "app/web/web_address_view_controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/application_delegate.h"
#include "app/web/web_view_controller.h"
#include "platform/application.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/test_driver.h"
#include "sdk/zox_sdk_manager.h"
#include "support/golden.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using namespace platform;
using VC = WebAddressViewController;

TEST(WebAddressEntry, AgreesWithPythonOnEveryShortText) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  testsupport::TempDir dir;
  // Every text of up to five characters after each scheme, with python's
  // verdict: "1 text" or "0 text", one a line.
  const auto script = dir.path() / "verdicts.py";
  std::ofstream(script) << R"(import itertools, re, sys
pattern = sys.argv[1]
alphabet = ["a", "Z", "0", "_", "-", "|", ".", "/", "\u00e9"]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for scheme in ["http://", "https://", "ftp://", "http:/", ""]:
        for n in range(6):
            for t in itertools.product(alphabet, repeat=n):
                text = scheme + "".join(t)
                out.write("%d %s\n" % (1 if re.fullmatch(pattern, text) else 0, text))
)";
  const auto verdicts = dir.path() / "verdicts.txt";
  std::string output;
  ASSERT_EQ(testsupport::runCommand("python3 " + script.string() + " '" + std::string(VC::kAddressPattern) + "' " +
                                        verdicts.string(),
                                    &output),
            0)
      << output;
  std::ifstream in(verdicts);
  std::string line;
  size_t texts = 0, matches = 0, disagreements = 0;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 2u);
    const bool python = line[0] == '1';
    const std::string text = line.substr(2);
    ++texts;
    matches += python;
    if (VC::validateUrl(text) != python && ++disagreements <= 10) ADD_FAILURE() << "'" << text << "': python " << python;
  }
  EXPECT_EQ(texts, 5u * (1 + 9 + 81 + 729 + 6561 + 59049));
  EXPECT_GT(matches, 0u);
  EXPECT_EQ(disagreements, 0u);
}

TEST(WebAddressEntry, LongTextsAreDecidedAtOnce) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"http://" + std::string(10'000, 'a') + "!", false},
      {"https://" + std::string(10'000, '-') + " ", false},
      {"http://aaaaaaaaaaaaaaaaaaaa!", false},
      {"http://" + std::string(5'000, 'a') + "." + std::string(5'000, '0'), true},
      {"https://portal.example.test/web", true},
      {"portal.example.test/web", false},
  };
  for (auto& c : cases) EXPECT_EQ(VC::validateUrl(c.text), c.valid) << c.text.substr(0, 40) << "... " << c.text.size();
}

class WebAddressEntryScreen : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<::ApplicationDelegate>();
    ASSERT_TRUE(Application::shared().finishLaunching());
    MainLoop::main().runPending();
    driver.emplace(*app->window());
    token = NotificationCenter::defaultCenter().addObserver(VC::kReloadNotification, [this](const Notification& n) {
      reloads.push_back(std::any_cast<std::string>(n.userInfo.at("object")));
    });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token);
    while (auto* a = driver->visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
    if (app->nav()->presentedViewController()) app->nav()->dismissViewController(false);
    MainLoop::main().runUntil([] { return false; }, ui::kTransitionMs + 50);
    driver.reset();
    app.reset();
    TempDirTest::TearDown();
  }
  // The entry presented in a navigation of its own, as a popover's content is.
  VC& present() {
    entry = VC::initWithNibName("WebAddressViewController");
    app->nav()->presentViewController(std::make_shared<ui::NavigationController>(entry), false);
    app->window()->layoutPass();
    return *entry;
  }
  ui::BarButtonItem& right() { return *entry->navigationItem().rightBarButtonItems.at(0); }

  std::unique_ptr<::ApplicationDelegate> app;
  std::optional<ui::TestDriver> driver;
  std::shared_ptr<VC> entry;
  NotificationCenter::Token token = 0;
  std::vector<std::string> reloads;
};

TEST_F(WebAddressEntryScreen, ReturnPostsReloadTheOpenButtonOpensTheSiteBothRemember) {
  auto& prefs = HostPrefs::standard();
  prefs.remove(VC::kWebInterfaceKey);
  prefs.remove(VC::kWebInterfaceUrlKey);
  VC& e = present();
  EXPECT_EQ(e.title(), localizedString("WebAddressTitle"));
  EXPECT_EQ(right().title(), localizedString("WebAddressOpenButtonLabel"));
  ASSERT_EQ(e.navigationItem().leftBarButtonItems.size(), 1u);
  testsupport::expectSnapshotMatchesGolden(*app->window(), "tests/app/golden/web_address_entry.png");

  // A bad address: the alert, nothing stored, the screen stays.
  e.webAddress()->setText("portal.example.test");
  EXPECT_TRUE(e.textFieldShouldReturn(*e.webAddress()));
  ASSERT_NE(driver->visibleAlert(), nullptr);
  EXPECT_EQ(driver->visibleAlert()->title(), localizedString("WebAddressInvalidURLTitle"));
  driver->visibleAlert()->dismissWithClickedButtonIndex(0, false);
  EXPECT_FALSE(prefs.contains(VC::kWebInterfaceKey));
  EXPECT_TRUE(reloads.empty());

  // Return: the shown site reloads; nothing opens.
  e.webAddress()->setText("https://portal.example.test/web");
  e.textFieldShouldReturn(*e.webAddress());
  EXPECT_EQ(reloads, std::vector<std::string>{"https://portal.example.test/web"});
  EXPECT_TRUE(prefs.boolean(VC::kWebInterfaceKey));
  EXPECT_EQ(prefs.string(VC::kWebInterfaceUrlKey), "https://portal.example.test/web");
  EXPECT_EQ(dynamic_cast<WebViewController*>(app->nav()->topViewController()), nullptr);

  // The titled button: the entry goes, the web store view opens the address.
  e.webAddress()->setText("http://portal.example.test/other");
  ASSERT_TRUE(driver->tapItem(right()));
  MainLoop::main().runUntil([] { return false; }, ui::kTransitionMs + 50);
  EXPECT_EQ(app->nav()->presentedViewController(), nullptr);
  auto* web = dynamic_cast<WebViewController*>(app->nav()->topViewController());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->urlAddress(), "http://portal.example.test/other");
  EXPECT_DOUBLE_EQ(web->view().alpha(), 1.0) << "faded in";
  EXPECT_EQ(reloads.size(), 1u);
  EXPECT_EQ(prefs.string(VC::kWebInterfaceUrlKey), "http://portal.example.test/other");
  web->webView()->stopLoading();
  app->nav()->popViewController(false);

  // Once a site was opened the entry offers its refresh button and the address.
  VC& again = present();
  EXPECT_TRUE(again.navigationItem().leftBarButtonItems.empty());
  EXPECT_EQ(right().systemItem(), ui::BarButtonSystemItem::Refresh);
  EXPECT_EQ(again.webAddress()->text(), "http://portal.example.test/other");
  ASSERT_TRUE(driver->tapItem(right()));
  EXPECT_EQ(reloads.back(), "http://portal.example.test/other") << "the refresh button reloads";
  // Deleting text holds the screen in its popover.
  EXPECT_TRUE(again.textViewShouldChangeText(""));
  EXPECT_TRUE(again.isModalInPopover());
  EXPECT_TRUE(again.textViewShouldChangeText("x"));
  EXPECT_FALSE(again.isModalInPopover());
}

}  // namespace
