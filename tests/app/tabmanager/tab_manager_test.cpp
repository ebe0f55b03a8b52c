// The tablet's side panel: toggling, saved stacks, the switcher, layout by
// orientation and model, the observed notifications, appearance forwarding,
// and snapshots of the panel open on each tab.

#include <gtest/gtest.h>

#include "app/tabmanager/tab_manager_view_controller.h"
#include "documents/docs_manager.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "sdk/device_details.h"
#include "support/golden.h"

namespace ui = platform::ui;
using platform::InterfaceOrientation;

namespace {

// The launch pad's part: the panel is its child, its view on its screen.
class Pad : public ui::ViewController, public JXTabManagerViewControllerDelegate {
 public:
  // Created together with the pad, so tests can reach the panel through pad->panel before any view
  // has loaded.
  std::shared_ptr<JXTabManagerViewController> panel = std::make_shared<JXTabManagerViewController>();
  // Tags passed to showViewForTag, in call order. Nothing clears the list, so each expectation on
  // it spells out the whole history of that pad.
  std::vector<int> shown;
  // Wires the panel up as the pad's view loads: it becomes a child controller, gets its delegate,
  // and then its view joins the pad's.
  void viewDidLoad() override {
    view().setBackgroundColor(ui::Color::rgb(90, 120, 160));
    addChild(panel);
    panel->setDelegate(this);
    view().addSubview(panel->viewPtr());
  }
  void showViewForTag(int tag) override { shown.push_back(tag); }
};

// A screen that counts its appearance calls.
class Screen : public ui::ViewController {
 public:
  explicit Screen(std::string t) { setTitle(std::move(t)); }
  // Both counts start at zero and rise by one per call, so a test can tell a repeated appearance
  // call from a single one.
  int willAppear = 0, didAppear = 0;
  void viewWillAppear(bool) override { ++willAppear; }
  void viewDidAppear(bool) override { ++didAppear; }
};

// Gives each test a window whose root is a fresh pad, with time moving only when the driver
// advances the manual clock. The device environment, machine code, root factories, preferences and
// notification centre are process-wide, so SetUp puts them in a known state before the pad's view
// is installed and TearDown undoes most of that.
class TabManager : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    env.setIdiom(platform::UserInterfaceIdiom::Pad);
    env.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    ZoxSdkDevice::setMachineCode("iPad5,3");
    // The factories outlive a single test, and those installed below capture that test's locals by
    // reference, so they are emptied here and again in TearDown.
    tabManagerRoots() = {};
    auto& nc = platform::NotificationCenter::defaultCenter();
    // These four names are the ones written to posted, in the order they arrive; a post under
    // another name leaves the list unchanged.
    for (const char* n : {tabmanager::kWillOpenTab, tabmanager::kRotated, docs::kRefreshDocsBlade,
                          docs::kDocsTabSelected})
      tokens.push_back(nc.addObserver(n, [this](const platform::Notification& note) { posted.push_back(note.name); }));
    // Must be set before the pad becomes the root: the panel decides whether to offer tab 3 while
    // loading, which is why the test with the feature off has to build a second pad.
    platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
    window.setRootViewController(pad);
    window.makeKeyAndVisible();
  }
  // Running animations are played out first, while the manual clock is still installed. The
  // observers go next because their lambdas hold this fixture, and the clock is uninstalled last
  // because it is a member about to be destroyed.
  void TearDown() override {
    driver.advance(1000);
    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    tabManagerRoots() = {};
    platform::HostPrefs::standard().remove(docs::kDocsFeatureEnabledKey);
    ZoxSdkDevice::setMachineCode("");
    env.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    platform::setClock(nullptr);
  }
  // Looks the panel up through pad on each call, so a test that replaces pad has the helpers below
  // follow the new panel.
  JXTabManagerViewController& panel() { return *pad->panel; }
  // Tags 1 and 2 pick the apps and settings buttons; any other value falls through to the data
  // button.
  ui::Button& tab(int tag) {
    return tag == 1 ? *panel().appsTabButton : tag == 2 ? *panel().settingsTabButton : *panel().dataTabButton;
  }
  // A person's tap on a tab button, then the slide is let run.
  void press(int tag) {
    // A failed ASSERT returns from press alone; the calling test is marked failed but carries on
    // with its next line.
    ASSERT_TRUE(driver.tap(&tab(tag))) << tag;
    // The slide takes 300 ms, so 400 ms puts it at rest before the caller looks at frames.
    driver.advance(400);
  }
  // Reads the frame that was set, which jumps to its final value when a slide starts; the position
  // on screen during the slide comes from presentationFrame.
  double panelX() { return panel().view().frame().minX(); }
  ui::ViewController* top() { return panel().navController()->topViewController(); }

  platform::ManualClock clock;
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  ui::Window window{{1024, 768}};
  // Built from the window and the clock's address, so both have to be declared above it.
  ui::TestDriver driver{window, &clock};
  std::shared_ptr<Pad> pad = std::make_shared<Pad>();
  // Filled by the observers from SetUp. Tests clear it just before the action they examine, so
  // that earlier posts do not count.
  std::vector<std::string> posted;
  std::vector<platform::NotificationCenter::Token> tokens;
};

TEST_F(TabManager, LoadsClosedWithVerticalTitlesOnTheTabs) {
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(panel().activeTab(), 0);
  EXPECT_EQ(panel().currentTab(), 0);
  EXPECT_EQ(panelX(), tabmanager::kClosedX);
  EXPECT_EQ(panel().tabButtons(),
            (std::vector<ui::Button*>{&tab(1), &tab(2), &tab(3)}));
  EXPECT_EQ(panel().tabBarImageView->cornerRadius(), 4);
  EXPECT_TRUE(panel().tabBarImageView->clipsToBounds());
  struct Case {
    int tag;
    std::string title;
  } cases[] = {{1, "Apps"}, {2, "Settings"}, {3, "Documents"}};
  for (auto& c : cases) {
    // A title is found by its button's tag plus 100, so tab 2 carries the label tagged 102. The
    // cast gives null when the view is absent or is not a label, which the next line catches.
    auto* label = dynamic_cast<ui::Label*>(tab(c.tag).viewWithTag(c.tag + 100));
    ASSERT_TRUE(label) << c.tag;
    EXPECT_EQ(label->text(), c.title);
    EXPECT_EQ(label->quarterTurns(), 3);
    EXPECT_EQ(label->font(), ui::Font::system(15));
    EXPECT_EQ(label->textColor(), ui::Color::white());
    // Upright it was x -70, y 80, the button's height wide.
    EXPECT_EQ(label->bounds().size.width, tab(c.tag).frame().size.height);
    // Turning a view about its centre leaves the centre in place, so midX is still that of the
    // upright label: with a button 100 high it would be -70 + 50 = -20.
    EXPECT_DOUBLE_EQ(label->frame().midX(), -70 + tab(c.tag).frame().size.height / 2);
  }
}

TEST_F(TabManager, WithTheDocumentsFeatureOffItsTabIsNotOffered) {
  platform::HostPrefs::standard().remove(docs::kDocsFeatureEnabledKey);
  // The pad from SetUp loaded with the feature on, so a new one is needed to see the changed
  // preference.
  auto off = std::make_shared<Pad>();
  pad = off;
  window.setRootViewController(pad);
  window.layoutPass();
  EXPECT_TRUE(tab(3).hidden());
  // The driver reports false because a hidden button takes no tap.
  EXPECT_FALSE(driver.tap(&tab(3)));
  EXPECT_FALSE(tab(1).hidden());
  EXPECT_FALSE(tab(2).hidden());
  EXPECT_NE(panel().activeTab(), 3);
}

// Covers the toggle table: pressing the active tab flips the panel open or closed, while pressing
// another tab leaves it open on that tab, whatever its state before.
TEST_F(TabManager, ToggleRules) {
  // Each step: the tab pressed, then whether the panel is open and which tab shows.
  struct Step {
    int press;
    bool open;
    int active;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first press opens", {{2, true, 2}}},
      {"the active tab closes an open panel", {{1, true, 1}, {1, false, 1}}},
      {"the active tab opens a closed panel", {{1, true, 1}, {1, false, 1}, {1, true, 1}}},
      {"another tab on an open panel switches without closing", {{1, true, 1}, {2, true, 2}, {3, true, 3}}},
      {"another tab on a closed panel switches and opens", {{1, true, 1}, {1, false, 1}, {2, true, 2}}},
  };
  for (auto& c : cases) {
    // Each case gets its own pad so that it starts closed with no active tab; otherwise the last
    // step of one case would decide the first step of the next.
    auto fresh = std::make_shared<Pad>();
    pad = fresh;
    window.setRootViewController(pad);
    window.layoutPass();
    int i = 0;
    for (auto& s : c.steps) {
      press(s.press);
      EXPECT_EQ(panel().isVisible(), s.open) << c.name << " step " << i;
      EXPECT_EQ(panel().activeTab(), s.active) << c.name << " step " << i;
      EXPECT_EQ(panelX(), s.open ? 0 : tabmanager::kClosedX) << c.name << " step " << i;
      // The shared documents manager follows the active tab and keeps that value after the panel
      // closes, as in the second case, where it is still 1.
      EXPECT_EQ(DocsManager::sharedDocsManager().gtabType(), s.active) << c.name << " step " << i;
      ++i;
    }
  }
}

TEST_F(TabManager, TabsKeepTheirStacksAndTheDocumentsTabRefreshes) {
  press(1);
  // Fetched after the first press because the navigation controller does not exist until a tab is
  // first shown. The same object then serves each tab, with its stack of screens swapped, so the
  // pointer stays good for the rest of the test.
  auto* nav = panel().navController().get();
  ASSERT_TRUE(nav);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  // Without a factory the tab shows an empty screen with its title.
  EXPECT_EQ(top()->title(), "Apps");
  auto blade = nav->viewControllers()[0];
  auto second = std::make_shared<Screen>("Second"), third = std::make_shared<Screen>("Third");
  // Pushed without animation, so the stack is already three deep when the next tab is pressed.
  nav->pushViewController(second, false);
  nav->pushViewController(third, false);

  posted.clear();
  press(3);
  // A switch on an open panel lays nothing out.
  EXPECT_EQ(posted, (std::vector<std::string>{"DocsTabSelected", "RefreshDocsBlade"}));
  EXPECT_EQ(top()->title(), "Documents");
  auto docsRoot = nav->viewControllers()[0];
  auto docsChild = std::make_shared<Screen>("Folder");
  nav->pushViewController(docsChild, false);

  // Pressed again: refreshed, not rebuilt; here it closes the open panel.
  posted.clear();
  press(3);
  // The refresh is posted ahead of the two layout notifications, and those two are posted even
  // though this press closes the panel.
  EXPECT_EQ(posted, (std::vector<std::string>{"RefreshDocsBlade", "JXTabManagerViewControllerWillOpenTab",
                                              "JXTabManagerViewControllerRotated"}));
  EXPECT_EQ(nav->viewControllers(), (JXTabManagerViewController::Controllers{docsRoot, docsChild}));
  EXPECT_FALSE(panel().isVisible());

  // The applications tab comes back three deep, the documents two deep.
  press(1);
  EXPECT_EQ(nav->viewControllers(), (JXTabManagerViewController::Controllers{blade, second, third}));
  // Leaving a tab is what saves its stack: the documents list is filled by the press on tab 1, and
  // the apps list checked below by the press back on tab 3.
  EXPECT_EQ(panel().lastDataTabControllers(), (JXTabManagerViewController::Controllers{docsRoot, docsChild}));
  press(3);
  EXPECT_EQ(nav->viewControllers(), (JXTabManagerViewController::Controllers{docsRoot, docsChild}));
  EXPECT_EQ(panel().lastAppTabControllers(), (JXTabManagerViewController::Controllers{blade, second, third}));
}

TEST_F(TabManager, RootsComeFromTheInstalledFactoriesOnFirstUse) {
  int made = 0;
  BladeViewControllerDelegate* bladeDelegate = nullptr;
  // Installed after the panel has loaded and still in time, since a tab's root is made when that
  // tab is first shown. The delegate handed over is the panel itself.
  tabManagerRoots().makeBladeViewController = [&](BladeViewControllerDelegate& d) {
    ++made;
    bladeDelegate = &d;
    return std::make_shared<Screen>("Blade");
  };
  tabManagerRoots().makeSettingsViewController = [&] {
    ++made;
    return std::make_shared<Screen>("Settings root");
  };
  press(1);
  EXPECT_EQ(top()->title(), "Blade");
  EXPECT_EQ(bladeDelegate, &panel());
  press(2);
  EXPECT_EQ(top()->title(), "Settings root");
  press(1);
  press(2);
  // Four presses but two roots: the second visit to each tab restores its saved stack instead of
  // calling the factory again.
  EXPECT_EQ(made, 2);

  // The blade asks to be closed.
  ASSERT_TRUE(panel().isVisible());
  bladeDelegate->dismissBlade();
  EXPECT_FALSE(panel().isVisible());
}

TEST_F(TabManager, ShowAppsTabOnPhoneAndTablet) {
  // The idiom is consulted at the time of the call, so changing it on a loaded panel is enough. On
  // a phone the call leaves the panel closed, tells the delegate nothing and builds no navigation
  // controller.
  env.setIdiom(platform::UserInterfaceIdiom::Phone);
  panel().showAppsTab();
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(panel().currentTab(), 0);
  EXPECT_TRUE(pad->shown.empty());
  EXPECT_FALSE(panel().navController());

  env.setIdiom(platform::UserInterfaceIdiom::Pad);
  env.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
  panel().showAppsTab();
  driver.advance(400);
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().activeTab(), 1);
  EXPECT_EQ(panel().currentTab(), 1);
  EXPECT_EQ(pad->shown, std::vector<int>{1});
  EXPECT_EQ(panelX(), 0);

  // Shown again while open on it: it stays open.
  panel().showAppsTab();
  // Unlike a press on the active tab, which would close the panel, this call is not a toggle.
  EXPECT_TRUE(panel().isVisible());
}

TEST_F(TabManager, SwitcherRelaysTagsOneAndThreeOnly) {
  ui::View button;
  // The cases run in order on one panel, so results carry over: after tag 3 and then tag 1 the
  // history is {3, 1}, and the ignored tag 7 leaves both it and the current tab 1 as they were.
  struct Case {
    int tag;
    int current;
    std::vector<int> shown;
  } cases[] = {{2, 0, {}}, {0, 0, {}}, {3, 3, {3}}, {1, 1, {3, 1}}, {7, 1, {3, 1}}};
  for (auto& c : cases) {
    button.setTag(c.tag);
    // Any view will do as the sender, because the tag is what the panel goes by.
    panel().buttonPressed(button);
    EXPECT_EQ(panel().currentTab(), c.current) << c.tag;
    EXPECT_EQ(pad->shown, c.shown) << c.tag;
    // A closed panel stays closed and builds nothing.
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(panel().navController());
  }

  // On an open panel the new tab is shown at once.
  press(2);
  button.setTag(3);
  panel().buttonPressed(button);
  driver.advance(400);
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().activeTab(), 3);
  button.setTag(2);
  panel().buttonPressed(button);
  // Tag 2 is a valid tab button but not a switcher tag, so the panel stays on tab 3 and the
  // delegate hears nothing more.
  EXPECT_EQ(panel().activeTab(), 3);
  EXPECT_EQ(pad->shown, (std::vector<int>{3, 1, 3}));
}

TEST_F(TabManager, RotatingAClosedPanelKeepsItOffScreen) {
  posted.clear();
  ASSERT_TRUE(window.setOrientation(InterfaceOrientation::Portrait));
  EXPECT_EQ(posted, (std::vector<std::string>{"JXTabManagerViewControllerWillOpenTab",
                                              "JXTabManagerViewControllerRotated"}));
  // The panel is 432 wide, so x = -432 puts its right edge exactly at the screen's left edge. Its
  // height, 1004, is 20 less than the 1024 of the turned window.
  EXPECT_EQ(panel().view().frame(), (ui::Rect{-432, 0, 432, 1004}));
  driver.advance(ui::kRotationMs);
  EXPECT_EQ(panel().view().presentationFrame(), (ui::Rect{-432, 0, 432, 1004}));

  // Open, it turns with the window, inside the rotation's animation only.
  press(1);
  posted.clear();
  ASSERT_TRUE(window.setOrientation(InterfaceOrientation::LandscapeLeft));
  // A closed panel also posts the will-open notification on rotation, as seen above; an open one
  // posts just the rotated one.
  EXPECT_EQ(posted, (std::vector<std::string>{"JXTabManagerViewControllerRotated"}));
  EXPECT_EQ(panel().view().frame(), (ui::Rect{0, 0, 432, 748}));
  // A count of one shows that the panel started no slide of its own beside the window's rotation.
  EXPECT_EQ(ui::Animator::runningCount(), 1u);
  driver.advance(ui::kRotationMs);
  EXPECT_EQ(ui::Animator::runningCount(), 0u);
}

TEST_F(TabManager, FramesByOrientationAndModel) {
  // The model matters as well as the height: two rows share a panel height of 1004, yet the
  // container is 970 high on iPad6,7 and 965 on iPad5,3. The navigation view's origin is relative
  // to the container, and its height matches the container's except in the last row, 1316 against
  // 1301.
  struct Case {
    InterfaceOrientation orientation;
    const char* machine;
    ui::Rect panel, container, navigation, background;
  } cases[] = {
      {InterfaceOrientation::LandscapeLeft, "iPad5,3", {0, 0, 432, 748}, {16, 12, 360, 709}, {0, 0, 360, 709}, {0, 0, 390, 738}},
      {InterfaceOrientation::LandscapeRight, "iPad6,7", {0, 0, 432, 1004}, {16, 12, 360, 970}, {0, 0, 360, 970}, {0, 0, 390, 994}},
      {InterfaceOrientation::Portrait, "iPad5,3", {0, 0, 432, 1004}, {16, 12, 360, 965}, {0, 0, 360, 965}, {0, 0, 390, 994}},
      {InterfaceOrientation::PortraitUpsideDown, "iPad6,8", {0, 0, 432, 1336}, {16, 12, 360, 1301}, {0, 0, 360, 1316}, {0, 0, 390, 1326}},
  };
  for (auto& c : cases) {
    // Set before the new pad is made, so the panel sees the row's model from the moment it loads.
    ZoxSdkDevice::setMachineCode(c.machine);
    pad = std::make_shared<Pad>();
    window.setRootViewController(pad);
    // Changes the reported orientation without turning the window, which stays 1024 by 768. The
    // expected sizes therefore follow from the reported orientation and the model, not from the
    // window's bounds.
    env.setStatusBarOrientation(c.orientation);
    EXPECT_EQ(JXTabManagerViewController::isPortrait(), !platform::isLandscape(c.orientation));
    press(1);
    EXPECT_EQ(panel().view().frame(), c.panel) << c.machine;
    EXPECT_EQ(panel().activeViewContainer->frame(), c.container) << c.machine;
    EXPECT_EQ(panel().navController()->view().frame(), c.navigation) << c.machine;
    EXPECT_EQ(panel().tabBarImageView->frame(), c.background) << c.machine;
    // Closed: only x changes, over 0.3 s.
    panel().closeTabsViewIfNeeded();
    EXPECT_EQ(panel().view().frame(), c.panel.offsetBy(-432, 0)) << c.machine;
    // Halfway through the 300 ms slide, the view on screen must lie strictly between its two
    // resting places although its frame is already the closed one.
    driver.advance(150);
    double x = panel().view().presentationFrame().minX();
    EXPECT_LT(x, 0);
    EXPECT_GT(x, -432);
    // Brings the total to 310 ms, just past the end of the slide.
    driver.advance(160);
    EXPECT_EQ(panel().view().presentationFrame(), c.panel.offsetBy(-432, 0)) << c.machine;
  }
}

TEST_F(TabManager, ObservedNotificationsCloseOrOpenThePanel) {
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (const char* name : {"WelcomeViewControllerWillAppearNotification", "HelpViewControllerWillAppearNotification",
                           "JXApplicationWillLaunchAppNotification", "LaunchPadShouldClearUIElementsNotification",
                           "JXAppStoreWillLaunchAppNotification"}) {
    // Each round ends with the panel closed on tab 1, so this press on the active tab opens it
    // again for the next name.
    press(1);
    ASSERT_TRUE(panel().isVisible()) << name;
    nc.post(name);
    EXPECT_FALSE(panel().isVisible()) << name;
    // Already closed: nothing more happens.
    posted.clear();
    nc.post(name);
    EXPECT_TRUE(posted.empty()) << name;
  }
  nc.post("DisplayDataTab");
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().activeTab(), 3);
  // The five presses on tab 1 above left no trace here: a tab button does not go through
  // showViewForTag, while this notification does.
  EXPECT_EQ(pad->shown, std::vector<int>{3});
  for (const char* name : {"EditStoreControllerDidSaveNewStoreNotification", "NewUserSignupCancelNotification"}) {
    panel().hideBladeView();
    nc.post(name);
    EXPECT_TRUE(panel().isVisible()) << name;
    EXPECT_EQ(panel().activeTab(), 1) << name;
  }
  // Both notifications told the delegate about tab 1, the second one even though tab 1 was already
  // active.
  EXPECT_EQ(pad->shown, (std::vector<int>{3, 1, 1}));

  // A destroyed panel stops observing.
  size_t before = nc.observerCount();
  // The window and the fixture each own the pad, so the window has to take another root and pad
  // has to be reset before the panel can be destroyed.
  window.setRootViewController(std::make_shared<ui::ViewController>());
  driver.advance(400);
  pad.reset();
  // Eight is the five names that close the panel plus the three that open it. The fixture's own
  // four observers are in both counts and cancel out.
  EXPECT_EQ(nc.observerCount(), before - 8);
}

TEST_F(TabManager, IncomingScreensHearTheirAppearanceOnce) {
  auto blade = std::make_shared<Screen>("Blade");
  // Hands out the same screen on each call, so its counters would reveal a second appearance.
  tabManagerRoots().makeBladeViewController = [&](BladeViewControllerDelegate&) { return blade; };
  press(1);
  EXPECT_EQ(blade->willAppear, 1);
  EXPECT_EQ(blade->didAppear, 1);
  auto pushed = std::make_shared<Screen>("Pushed");
  panel().navController()->pushViewController(pushed, true);
  EXPECT_EQ(pushed->willAppear, 1);
  // The will call comes as the animated push starts and the did call when the transition ends, so
  // at this point just the first has arrived.
  EXPECT_EQ(pushed->didAppear, 0);
  driver.advance(ui::kTransitionMs);
  EXPECT_EQ(pushed->willAppear, 1);
  EXPECT_EQ(pushed->didAppear, 1);
  // Back to the tab: its top screen comes in once more.
  press(2);
  press(1);
  // The restored stack is the blade with the pushed screen above it. The top one hears a second
  // pair of calls; the blade beneath stays covered and keeps its count of 1.
  EXPECT_EQ(pushed->willAppear, 2);
  EXPECT_EQ(pushed->didAppear, 2);
  EXPECT_EQ(blade->willAppear, 1);
}

TEST_F(TabManager, GarageDoorOpensOnTheCurrentTabAndCloses) {
  ASSERT_TRUE(driver.tap(panel().garageDoorButton.get()));
  driver.advance(400);
  EXPECT_TRUE(panel().isVisible());
  // No tab had been chosen yet, and the panel then opens on tab 1.
  EXPECT_EQ(panel().activeTab(), 1);
  ASSERT_TRUE(driver.tap(panel().garageDoorButton.get()));
  driver.advance(400);
  EXPECT_FALSE(panel().isVisible());
}

// The panel open on each tab, in both orientations, against goldens.
TEST_F(TabManager, SnapshotsOfEachTabInBothOrientations) {
  struct Case {
    InterfaceOrientation orientation;
    const char* name;
  } cases[] = {{InterfaceOrientation::LandscapeRight, "landscape"}, {InterfaceOrientation::Portrait, "portrait"}};
  for (auto& c : cases) {
    // Turned without animation, so no rotation is in progress when the first snapshot of this
    // orientation is prepared.
    window.setOrientation(c.orientation, false);
    for (int tag : {1, 2, 3}) {
      // Pressing the active tab of an open panel would close it, so the press is skipped when the
      // wanted tab already shows. In the second orientation the panel is still open on tab 3, and
      // the press on tab 1 just switches.
      if (!panel().isVisible() || panel().activeTab() != tag) press(tag);
      ASSERT_TRUE(panel().isVisible());
      ASSERT_EQ(panel().activeTab(), tag);
      driver.advance(400);
      // Compares six images in total, one per tab and orientation, under names such as
      // tab_manager_tab1_landscape.png.
      testsupport::expectSnapshotMatchesGolden(
          window, "tests/app/golden/tab_manager_tab" + std::to_string(tag) + "_" + c.name + ".png");
    }
  }
}

}  // namespace
