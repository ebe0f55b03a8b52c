// The phone's welcome, presented as the phone's screens present it (in a
// navigation controller of its own over the application's), and the
// meeting screen in a window of its own: its number formatting, the join
// URL and the download panel.
#include <gtest/gtest.h>

#include "../launchpad/launch_pad_fixture.h"
#include "app/settings/settings_view_controller.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/welcome/confluo_view_controller_ipad.h"
#include "app/welcome/jx_demo_registration_controller.h"
#include "app/welcome/welcome_view_controller_iphone.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "support/golden.h"
#include "platform/url_opener.h"

namespace ui = platform::ui;

namespace {

// Puts the phone's welcome into a navigation controller of its own and presents that over the
// started application's, so pushes are checked on phoneNav and not on nav().
class PhoneWelcome : public LaunchPadTest {
 protected:
  WelcomeViewController_iPhone& present() {
    start();
    welcome = std::make_shared<WelcomeViewController_iPhone>();
    phoneNav = std::make_shared<ui::NavigationController>(welcome);
    nav().presentViewController(phoneNav, true);
    settle();
    return *welcome;
  }
  void TearDown() override {
    // Both references are dropped before the base class's teardown, so the test does not keep
    // these screens alive through it.
    phoneNav.reset();
    welcome.reset();
    LaunchPadTest::TearDown();
  }
  std::shared_ptr<WelcomeViewController_iPhone> welcome;
  std::shared_ptr<ui::NavigationController> phoneNav;
};

TEST_F(PhoneWelcome, ItsButtonsPushTheEditorTheDemoFormAndTheFirstUseSettings) {
  auto& w = present();
  EXPECT_TRUE(phoneNav->navigationBarHidden());
  // Each button is paired with a test of the controller it should push. The editor and the demo
  // form are expected without a delegate here.
  struct Case {
    ui::Button* button;
    std::function<bool(ui::ViewController*)> expected;
  } cases[] = {
      {w.addStoreButton.get(),
       [](ui::ViewController* vc) {
         auto* e = dynamic_cast<EditStoreController*>(vc);
         return e && e->newStore && e->delegate == nullptr;
       }},
      {w.regUserButton.get(),
       [](ui::ViewController* vc) {
         auto* f = dynamic_cast<JXDemoRegistrationController*>(vc);
         return f && f->isPhone() && f->registrationTableView && f->delegate == nullptr;
       }},
      {w.aboutButton.get(), [](ui::ViewController* vc) { return dynamic_cast<FirstTimeSettingsViewController*>(vc); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button->titleForState(ui::kStateNormal));
    // Taken before the tap, because the button's pulse changes its frame while it runs.
    ui::Rect before = c.button->frame();
    ASSERT_TRUE(driver->tap(c.button));
    settle();
    EXPECT_TRUE(c.expected(phoneNav->topViewController()));
    EXPECT_FALSE(phoneNav->navigationBarHidden());
    // The pulse ends where the button was.
    EXPECT_EQ(c.button->frame(), before);
    // Back to the welcome without animation, so the next case starts from the same place. The bar
    // is hidden on the welcome and shown on whatever it pushes, so it has to change both ways
    // every round.
    phoneNav->popViewController(false);
    settle();
    ASSERT_EQ(phoneNav->topViewController(), &w);
    EXPECT_TRUE(phoneNav->navigationBarHidden());
  }
  // The opener is shared by the whole process, so addresses from earlier tests are cleared before
  // the comparison with a list of exactly one.
  platform::UrlOpener::shared().clearRefusedURLs();
  ASSERT_TRUE(driver->tap(w.moreInfoButton.get()));
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(),
            (std::vector<std::string>{platform::localizedString("HelpURL")}));
}

TEST_F(PhoneWelcome, AnEditorPreparedFromAURLIsPushedAsItIs) {
  auto& w = present();
  auto prepared = EditStoreController::initWithPresentationStyle(1);
  prepared->addFromUrlMode = true;
  platform::NotificationCenter::defaultCenter().post(welcome::kCreateStoreFromURL, prepared.get());
  settle();
  EXPECT_EQ(phoneNav->topViewController(), prepared.get());
  EXPECT_TRUE(prepared->addFromUrlMode);
  // The welcome is still the first controller: the prepared editor goes on top of it and does not
  // replace it.
  EXPECT_EQ(phoneNav->viewControllers().front().get(), &w);
}

// Shows a controller in a window of its own without starting the application. Time comes from a
// manual clock, so animations move only when the driver advances it.
class MeetingScreen : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock);
    platform::UrlOpener::shared().clearRefusedURLs();
  }
  // The screens go first, then the main loop runs what they left queued while the manual clock is
  // still installed. The clock is uninstalled after that, because it is a member and the global
  // pointer to it must not outlast the fixture.
  void TearDown() override {
    platform::UrlOpener::shared().unregisterScheme("confluo");
    nav.reset();
    screen.reset();
    window.reset();
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  ConfluoViewController_iPad& show() {
    screen = std::make_shared<ConfluoViewController_iPad>();
    showIn(screen, {1024, 768});
    return *screen;
  }
  void showIn(std::shared_ptr<ui::ViewController> vc, ui::Size size) {
    window = std::make_unique<ui::Window>(size);
    nav = std::make_shared<ui::NavigationController>(vc);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver = std::make_unique<ui::TestDriver>(*window, &clock);
    // Lets the first appearance finish, so taps and snapshots meet a settled screen.
    driver->advance(400);
  }
  void TearDownPhone() { platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad); }
  platform::ManualClock clock;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<ConfluoViewController_iPad> screen;
  std::shared_ptr<ui::NavigationController> nav;
  std::unique_ptr<ui::TestDriver> driver;
};

TEST_F(MeetingScreen, TheNumberIsShownInGroupsOfThree) {
  auto& s = show();
  auto& f = *s.meetingId;
  ASSERT_TRUE(driver->tap(&f));
  // Each step edits the text left by the one before, and ranges count the hyphens: "123-4" has
  // five characters, so the next digit goes in at 5. A hyphen appears only with the digit after
  // it, so "123" has none, and removing just the hyphen at 3 brings it back.
  struct Step {
    ui::TextRange range;
    std::string replacement;
    std::string shown;
  } steps[] = {
      {{0, 0}, "1", "1"},
      {{1, 0}, "2", "12"},
      {{2, 0}, "3", "123"},
      {{3, 0}, "4", "123-4"},
      {{5, 0}, "5", "123-45"},
      {{6, 0}, "6", "123-456"},
      {{3, 1}, "", "123-456"},  // the hyphen comes back
      {{7, 0}, "789", "123-456-789"},
      {{11, 0}, "0", "123-456-789"},  // a tenth digit is refused
      {{10, 1}, "", "123-456-78"},
      {{0, 10}, "", ""},
      {{0, 0}, "12a", ""},  // not digits
      {{0, 0}, "1234567890", "123-456-7890"},  // pasted: ten characters pass
  };
  for (const auto& st : steps) {
    std::string before = f.text();
    f.replaceRange(st.range, st.replacement);
    EXPECT_EQ(f.text(), st.shown) << "'" << before << "' + '" << st.replacement << "'";
  }
}

TEST_F(MeetingScreen, JoinOpensTheMeetingApplicationOnlyForNineDigits) {
  std::vector<std::string> opened;
  platform::UrlOpener::shared().registerScheme("confluo", [&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  auto& s = show();
  struct Case {
    // The URL carries the digits without their hyphens. Ten digits, which the field accepts when
    // pasted, are still refused by Join.
    std::string text;
    std::string url;  // empty: the invalid-number label
  } cases[] = {
      {"123-456-789", "Confluo://JXLaunch?Action=Join&MeetingID=123456789"},
      {"123-456-7890", ""},
      {"123-456-78", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    opened.clear();
    s.meetingId->setText(c.text);
    // Setting the text is not an edit and does not hide the label, so it is hidden by hand; what
    // is seen after the tap then comes from that tap.
    s.invalidMeetingId->setHidden(true);
    ASSERT_TRUE(driver->tap(s.joinButton.get()));
    EXPECT_EQ(opened, c.url.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.url}) << c.text;
    EXPECT_EQ(s.invalidMeetingId->hidden(), !c.url.empty()) << c.text;
  }
  // The next edit hides the label again.
  ASSERT_TRUE(driver->tap(s.meetingId.get()));
  s.meetingId->replaceRange({0, 0}, "1");
  EXPECT_TRUE(s.invalidMeetingId->hidden());
}

TEST_F(MeetingScreen, TheDownloadPanelShowsOnlyWhereTheSchemeCannotOpen) {
  // Not installed comes first, because a registered scheme stays until TearDown.
  for (bool installed : {false, true}) {
    if (installed) platform::UrlOpener::shared().registerScheme("confluo", [](const std::string&) { return true; });
    auto& s = show();
    EXPECT_EQ(s.downloadConfluo->superview() != nullptr, !installed) << installed;
    EXPECT_TRUE(s.navigationItem().hidesBackButton);
    EXPECT_EQ(s.preferredContentSize(), (ui::Size{628, 317}));
    // Everything is released so that the next round builds a new screen, which looks for the
    // scheme again.
    nav.reset();
    screen.reset();
    window.reset();
  }
}

TEST_F(MeetingScreen, LooksAsDesigned) {
  screen = std::make_shared<ConfluoViewController_iPad>();
  showIn(screen, {628, 317 + 44});  // the popover's content under its bar
  auto& s = *screen;
  ASSERT_TRUE(driver->tap(s.meetingId.get()));
  s.meetingId->replaceRange({0, 0}, "12345");
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/meeting_screen.png");
}

// The phone's screens in a phone-sized window: the welcome and the demo form.
using PhoneWelcomeLooks = MeetingScreen;

TEST_F(PhoneWelcomeLooks, TheWelcomeAndTheDemoFormAsDesigned) {
  auto& env = platform::DeviceEnvironment::current();
  // Set before the screen size is read and the welcome is built, so that both are the phone's.
  env.setIdiom(platform::UserInterfaceIdiom::Phone);
  ui::Size phone = env.screenBounds().size;
  auto welcome = std::make_shared<WelcomeViewController_iPhone>();
  showIn(welcome, phone);
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/phone_welcome.png");
  ASSERT_TRUE(driver->tap(welcome->regUserButton.get()));
  // Lets the push finish before the form is looked up and typed into.
  driver->advance(600);
  auto* form = dynamic_cast<JXDemoRegistrationController*>(nav->topViewController());
  ASSERT_TRUE(form);
  // The fields are filled so that the picture shows the form complete, with its register control
  // enabled.
  ASSERT_TRUE(driver->type(form->firstNameField.get(), "Ann"));
  ASSERT_TRUE(driver->type(form->lastNameField.get(), "Lee"));
  ASSERT_TRUE(driver->type(form->emailAddressField.get(), "ann@example.com"));
  EXPECT_TRUE(form->registerEnabled());
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/phone_demo_form.png");
  // The idiom belongs to the shared device environment, so it is set back to the tablet for the
  // tests that follow.
  TearDownPhone();
}

}  // namespace
