// The settings root and the first-use list: their rows, the token row that
// follows the installed soft tokens, the audio switch, the screens they
// open, and the launch pad's and the welcome's popovers around them.
#include "settings_fixture.h"

#include "../launchpad/launch_pad_fixture.h"
#include "app/review/review_prompt.h"
#include "app/settings/settings_about_view_controller.h"
#include "app/settings/settings_advanced_view_controller.h"
#include "app/settings/settings_q9_mouse_view_controller.h"
#include "app/settings/settings_resolution_view_controller.h"
#include "app/settings/settings_view_controller.h"
#include "auth/softtoken/rsa_import_token_service.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/rsa_token_management_view_controller.h"
#include "platform/notification_center.h"
#include "platform/url_opener.h"
#include "sdk/screen/keyboard_settings.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

using namespace settingstest;

class SettingsRoot : public SettingsScreenTest {
 protected:
  void SetUp() override {
    SettingsScreenTest::SetUp();
    settings::settingsLinks().settingsReread = [this] { ++rereads; };
  }
  std::shared_ptr<SettingsViewController> showRoot() {
    auto root = std::make_shared<SettingsViewController>();
    show({root});
    return root;
  }
  // A token issued by stoken, installed as an import would.
  void installToken() {
    std::string sdtid;
    ASSERT_EQ(testsupport::runCommand("HOME=" + tmp.path().string() + " stoken issue", &sdtid), 0) << sdtid;
    ASSERT_EQ(RSASoftTokenHelper::importRSATokenFile(base::SecretString(sdtid), std::nullopt), 0);
    ASSERT_EQ(RSASoftTokenHelper::getRSATokenCount(), 1u);
  }
  int rereads = 0;
};

class SettingsFirstTime : public SettingsScreenTest {};

TEST_F(SettingsRoot, FourSectionsAndTheTokenRowFollowsAnImportWhileShown) {
  PORTIVO_REQUIRE_PROGRAM("stoken");
  auto root = showRoot();
  ASSERT_EQ(table().numberOfSections(), 4);
  const int rows[] = {5, 1, 3, 0};
  for (int s = 0; s < 4; ++s) EXPECT_EQ(table().numberOfRows(s), rows[s]) << s;
  ui::TableViewCell& token = cell(1, 0);
  EXPECT_FALSE(token.userInteractionEnabled());
  EXPECT_FALSE(token.textLabel().enabled());
  // A greyed row opens nothing.
  tapRow(1, 0);
  EXPECT_EQ(nav->topViewController(), root.get());
  // An import that ends while the root shows makes the row usable at once.
  installToken();
  platform::NotificationCenter::defaultCenter().post(RSAImportTokenService::kImportDoneNotification);
  EXPECT_TRUE(cell(1, 0).userInteractionEnabled());
  EXPECT_TRUE(cell(1, 0).textLabel().enabled());
  ASSERT_TRUE(tapRow(1, 0));
  EXPECT_TRUE(dynamic_cast<RSATokenManagementViewController*>(nav->topViewController()));
}

TEST_F(SettingsRoot, AudioIsStoredAndTheSdkRereadsOnceWhenTheRootGoes) {
  for (bool from : {true, false}) {
    SCOPED_TRACE(from);
    sdk().setAudioStream(from);
    prefs().setBool("settings_audio_stream", from);
    auto root = showRoot();
    rereads = 0;
    ASSERT_TRUE(flip(0, 2));
    EXPECT_EQ(sdk().audioStream(), !from);
    EXPECT_EQ(storedBool("settings_audio_stream"), !from);
    EXPECT_EQ(rereads, 0) << "not before the root goes";
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver->advance(500);
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(sdk().audioStream(), !from);
  }
}

TEST_F(SettingsRoot, EachRowOpensItsScreenWithTheRootsPopover) {
  struct Case {
    platform::UserInterfaceIdiom idiom;
    int section, row;
    std::function<bool(ui::ViewController&)> is;
    // The popover handed on (the phone's keyboard screen gets none).
    std::function<bool(ui::ViewController&, ui::PopoverController*)> popover;
  };
  std::function<bool(ui::ViewController&, ui::PopoverController*)> table = [](ui::ViewController& v,
                                                                               ui::PopoverController* p) {
    return static_cast<SettingsTableViewController&>(v).popoverController.get() == p;
  };
  using Idiom = platform::UserInterfaceIdiom;
  std::vector<Case> cases = {
      {Idiom::Pad, 0, 0, [](ui::ViewController& v) { return dynamic_cast<SettingsResolutionViewController*>(&v); }, table},
      {Idiom::Pad, 0, 1,
       [](ui::ViewController& v) { return dynamic_cast<ZoxSdkSettingsKeyboardViewController_iPad*>(&v); },
       [](ui::ViewController& v, ui::PopoverController* p) {
         return static_cast<KeyboardSettingsTable&>(v).popoverController() == p;
       }},
      {Idiom::Phone, 0, 1,
       [](ui::ViewController& v) { return dynamic_cast<ZoxSdkSettingsKeyboardViewController_iPhone*>(&v); },
       [](ui::ViewController& v, ui::PopoverController*) {
         return static_cast<KeyboardSettingsTable&>(v).popoverController() == nullptr;
       }},
      {Idiom::Pad, 0, 3, [](ui::ViewController& v) { return dynamic_cast<SettingsAdvancedViewController*>(&v); }, table},
      {Idiom::Pad, 0, 4, [](ui::ViewController& v) { return dynamic_cast<SettingsQ9MouseViewController*>(&v); }, table},
      {Idiom::Pad, 2, 0, [](ui::ViewController& v) { return dynamic_cast<SettingsSupportViewController*>(&v); }, table},
      {Idiom::Pad, 2, 1, [](ui::ViewController& v) { return dynamic_cast<SettingsAboutViewController*>(&v); },
       [](ui::ViewController& v, ui::PopoverController* p) {
         return static_cast<SettingsAboutViewController&>(v).popoverController.get() == p;
       }},
      {Idiom::Pad, 2, 2,
       [](ui::ViewController& v) {
         auto* r = dynamic_cast<PortivoReviewViewController*>(&v);
         return r && !r->popUp && r->btClose() && r->btClose()->hidden();
       },
       [](ui::ViewController&, ui::PopoverController*) { return true; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.section) + "/" + std::to_string(c.row));
    env().setIdiom(c.idiom);
    auto root = std::make_shared<SettingsViewController>();
    auto popover = std::make_shared<ui::PopoverController>(std::make_shared<ui::ViewController>());
    root->popoverController = popover;
    show({root});
    ASSERT_TRUE(tapRow(c.section, c.row));
    ui::ViewController* top = nav->topViewController();
    ASSERT_NE(top, root.get());
    EXPECT_TRUE(c.is(*top));
    EXPECT_TRUE(c.popover(*top, popover.get()));
    settings::releasePopover(*nav);
    root->popoverController = nullptr;
  }
}

TEST_F(SettingsFirstTime, FiveRowsAndPrivacyOpensThePrivacyPage) {
  auto list = std::make_shared<FirstTimeSettingsViewController>();
  show({list});
  ASSERT_EQ(table().numberOfSections(), 6);
  for (int s = 0; s < 6; ++s) EXPECT_EQ(table().numberOfRows(s), s < 5 ? 1 : 0) << s;
  EXPECT_EQ(cell(1, 0).accessoryType(), ui::AccessoryType::None);
  EXPECT_EQ(cell(0, 0).accessoryType(), ui::AccessoryType::DisclosureIndicator);
  platform::UrlOpener::shared().clearRefusedURLs();
  ASSERT_TRUE(tapRow(1, 0));
  EXPECT_EQ(nav->topViewController(), list.get());
  auto opened = platform::UrlOpener::shared().refusedURLs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], settings::text("PrivacyURL"));
  // Below the list the advanced screen greys the trackpad.
  settings::settingsLinks().makeTrackpadViewController = [] { return std::make_shared<ui::ViewController>(); };
  ASSERT_TRUE(tapRow(3, 0));
  auto* advanced = dynamic_cast<SettingsAdvancedViewController*>(nav->topViewController());
  ASSERT_TRUE(advanced);
  EXPECT_FALSE(cell(1, 0).userInteractionEnabled());
}

// The launch pad's settings button and the welcome's about button.
class SettingsRootPopover : public LaunchPadTest {
 protected:
  static int doneCount(ui::ViewController& vc, int tag) {
    int n = 0;
    for (auto& i : vc.navigationItem().rightBarButtonItems) n += i->tag() == tag;
    return n;
  }
};

TEST_F(SettingsRootPopover, SettingsDismissesTheSwitcherFirstAndEachScreenGetsDoneOnce) {
  start();
  addStore("Acme", root({leaf("Notepad")}));
  settle();
  ASSERT_FALSE(pad().settingsButton->hidden());
  // The button opens the root; Done closes it.
  ASSERT_TRUE(driver->tap(pad().settingsButton.get()));
  settle(400);
  ASSERT_TRUE(pad().settingsPopoverVisible);
  ASSERT_TRUE(dynamic_cast<SettingsViewController*>(pad().settingsNavController->topViewController()));
  pad().dismissSettingsPopover();
  settle(400);
  ASSERT_FALSE(pad().settingsPopoverVisible);
  // Opened while the switcher shows, the switcher goes first.
  pad().changeStore();
  settle(400);
  ASSERT_TRUE(pad().accountSwitcherPopoverVisible);
  pad().presentSettingsPopover();
  settle(400);
  EXPECT_FALSE(pad().accountSwitcherPopoverVisible);
  EXPECT_FALSE(pad().accountsNavController);
  ASSERT_TRUE(pad().settingsPopoverVisible);
  ASSERT_TRUE(pad().settingsViewController);
  auto& rootScreen = *pad().settingsViewController;
  EXPECT_EQ(pad().settingsNavController->topViewController(), &rootScreen);
  EXPECT_EQ(doneCount(rootScreen, launchpad::kPopoverDoneTag), 1);
  ASSERT_TRUE(driver->tapRow(rootScreen.tableView(), {0, 3}));
  settle(600);
  auto* advanced = pad().settingsNavController->topViewController();
  ASSERT_TRUE(dynamic_cast<SettingsAdvancedViewController*>(advanced));
  EXPECT_EQ(doneCount(*advanced, launchpad::kPopoverDoneTag), 1);
  pad().settingsNavController->popViewController(false);
  settle(400);
  EXPECT_EQ(doneCount(rootScreen, launchpad::kPopoverDoneTag), 1);
  std::weak_ptr<SettingsViewController> gone = pad().settingsViewController;
  ASSERT_TRUE(driver->tapItem(*rootScreen.navigationItem().rightBarButtonItems[0]));
  settle(400);
  EXPECT_FALSE(pad().settingsPopoverVisible);
  EXPECT_TRUE(gone.expired());
}

TEST_F(SettingsRootPopover, TheWelcomesAboutButtonShowsTheFirstUseListWithOneDone) {
  start();
  ASSERT_TRUE(welcomeOnTop());
  auto& welcome = static_cast<FirstTimeUseViewController&>(*nav().topViewController());
  ASSERT_FALSE(welcome.btnAbout->hidden());
  ASSERT_TRUE(driver->tap(welcome.btnAbout.get()));
  settle(400);
  ASSERT_TRUE(welcome.settingsPopoverVisible);
  auto list = welcome.firstTimeSettingsViewController;
  ASSERT_TRUE(list);
  EXPECT_EQ(list->popoverController, welcome.settingsPopoverController);
  EXPECT_EQ(doneCount(*list, welcome::kAboutDoneTag), 1);
  ASSERT_TRUE(driver->tapRow(list->tableView(), {4, 0}));
  settle(600);
  auto* nav = list->navigationController();
  ASSERT_TRUE(nav);
  auto* about = dynamic_cast<SettingsAboutViewController*>(nav->topViewController());
  ASSERT_TRUE(about);
  EXPECT_EQ(doneCount(*about, welcome::kAboutDoneTag), 1);
  std::weak_ptr<FirstTimeSettingsViewController> gone = list;
  list.reset();
  ASSERT_TRUE(driver->tapItem(*about->navigationItem().rightBarButtonItems[0]));
  settle(400);
  EXPECT_FALSE(welcome.settingsPopoverVisible);
  EXPECT_TRUE(gone.expired());
}

}  // namespace
