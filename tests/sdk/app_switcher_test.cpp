// The app switcher, the left-edge swipe and the first-use coach marks, on a
// session screen in a tablet window, driven by touches on a manual clock.

#include "sdk/screen/app_switcher.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/resource_images.h"
#include "platform/ui/test_driver.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/screen/coach_marks.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "seamless_support.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;
using platform::InterfaceOrientation;
using seamless_test::SeamlessTest;

// Fixture for all the strip, swipe and coach mark tests: a session screen in a 1024 by 768
// landscape tablet window, run on a manual clock, so that speeds and delays depend only on the
// steps a test takes. Subclasses change the system version and the first-use state through the two
// virtual functions, which SetUp reads.
class SwitcherTest : public SeamlessTest {
 protected:
  void SetUp() override {
    // The clock, idiom, orientation and version are set before the base SetUp and before the
    // screen gets its switcher and swipe, because the kind of swipe recognizer depends on the
    // version.
    platform::setClock(&clock);
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(platform::UserInterfaceIdiom::Pad);
    env.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    env.setFoundationVersionNumber(foundationVersion());
    SeamlessTest::SetUp();
    // The host's settings store.
    ZoxSdkManager::sharedInstance().setDelegate(&settingsStore);
    // With this setting stored, the second window of a test does not bring up the coach marks over
    // the strip.
    if (coachMarksSeen()) ZoxSdkManager::sharedInstance().setSettingsBool(true, "APP_SWITCHER_FTU");
    hostWindow = std::make_unique<ui::Window>(ui::Size{1024, 768});
    root = std::make_shared<ui::ViewController>();
    hostWindow->setRootViewController(root);
    hostWindow->makeKeyAndVisible();
    screen->view().setFrame({0, 0, 1024, 768});
    root->view().addSubview(screen->viewPtr());
    screen->setupAppSwitcher();
    screen->attachLeftEdgeSwipe();
    driver = std::make_unique<ui::TestDriver>(*hostWindow, &clock);
  }
  void TearDown() override {
    // The driver refers to the window, so it goes first. The delegate and the clock are members of
    // this fixture but are known to objects that outlive it, so both are taken back here, and the
    // shared version number returns to the default of foundationVersion().
    driver.reset();
    SeamlessTest::TearDown();
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    root.reset();
    hostWindow.reset();
    platform::DeviceEnvironment::current().setFoundationVersionNumber(1556);
    platform::setClock(nullptr);
  }
  virtual double foundationVersion() const { return 1556; }
  virtual bool coachMarksSeen() const { return true; }

  // Valid only after SetUp has called setupAppSwitcher, since the pointer is not checked.
  AppSwitcherCollectionView& sw() { return *screen->appSwitcherCollectionView(); }
  // A window last used at t (its process too, when later than the process's).
  AppWindowInfoPtr usedWindow(uint32_t pid, uint32_t id, double t, const std::string& title = "Doc") {
    AppWindowInfoPtr w = window(pid, id, title);
    w->setLastAccessTime(t);
    // The process's time is its newest window's (adding one stamps it now).
    auto& p = screen->applicationHostProcessIDsDict[std::to_string(pid)];
    // Example: after window 101 at 40, adding 102 at 30 leaves the process at 40, so a test can
    // add windows in any order. The process is looked up by its number as text, and the tests
    // register it with process() first.
    double newest = t;
    for (auto& o : p.activeWindows) newest = std::max(newest, o->lastAccessTime());
    p.lastAccessTime = newest;
    return w;
  }
  // The layout pass gives the cards their frames, and the 300 ms let what the showing started run
  // on before a test looks or touches.
  void show() {
    screen->showAppSwitcher();
    hostWindow->layoutPass();
    driver->advance(300);
  }
  // An upward drag of the card from its centre, in `steps` of 16 ms.
  void flick(ui::IndexPath ip, double up, int steps) {
    // The card is looked up anew for each flick, since closing one moves the others to new index
    // paths. A failed assertion here leaves only this helper, not the test that called it.
    AppSwitcherCell* card = sw().cardAt(ip);
    ASSERT_NE(card, nullptr);
    ui::Point c = card->bounds().center();
    // The speed is the distance over steps times 16 ms: 120 points in 30 steps take 480 ms, in 3
    // steps 48 ms. The points are in the card's own coordinates.
    driver->pan(card, c, {c.x, c.y - up}, steps, 16);
    driver->advance(300);
  }

  platform::ManualClock clock{1'000'000'000'000};
  // Declared before settingsStore, which is built on *prefs: members are made in this order and
  // destroyed in the reverse one.
  std::unique_ptr<platform::HostPrefs> prefs = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate settingsStore{*prefs};
  std::unique_ptr<ui::Window> hostWindow;
  std::shared_ptr<ui::ViewController> root;
  std::unique_ptr<ui::TestDriver> driver;
};

class AppSwitcher : public SwitcherTest {};

// Window id to time of last use. Ids below 200 belong to process 10, the others to process 20.
// Newest first, that gives section 0 with 101 and 102, and section 1 with 201 and 202.
const std::map<uint32_t, double> kUses = {{101, 40}, {102, 30}, {201, 20}, {202, 10}};

TEST_F(AppSwitcher, OneWindowIsCentredAndOnlyATurnBetweenLandscapeAndPortraitRelaysTheStrip) {
  process(10, "#Calc");
  usedWindow(10, 101, 5, "Calculator");
  show();
  AppSwitcherCell* card = sw().cardAt({0, 0});
  // The x is (1024 - 512) / 2 = 256, and the y is 35 + 279 / 2 = 174.5.
  ASSERT_NE(card, nullptr);
  // In the middle of the height under the 35-point top inset.
  EXPECT_EQ(card->frame(), (ui::Rect{256, 35 + (768 - 35 - 454) / 2.0, 512, 454}));
  // The side insets equal the centring margin, so one card gives 1024, exactly the width of the
  // window, and there is nowhere to scroll.
  EXPECT_EQ(sw().contentSize().width, 256 + 512 + 256);
  // The header names the middle card's process, centred at y = 100.
  EXPECT_EQ(sw().groupNameLabel()->text(), "Calc");
  ui::Rect header = sw().groupView()->frame();
  EXPECT_DOUBLE_EQ(header.midX(), 512);
  EXPECT_EQ(header.origin.y, 100);

  auto& env = platform::DeviceEnvironment::current();
  // From one landscape side to the other the card size stays the same, so no new layout is asked
  // for.
  env.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_FALSE(sw().needsLayout());
  EXPECT_EQ(sw().layout().itemSize, (ui::Size{512, 454}));

  screen->view().setFrame({0, 0, 768, 1024});
  env.setStatusBarOrientation(InterfaceOrientation::Portrait);
  EXPECT_TRUE(sw().needsLayout());
  sw().layoutIfNeeded();
  card = sw().cardAt({0, 0});
  // In portrait the x is (768 - 384) / 2 = 192 and the y is 35 + 407 / 2 = 238.5. The width of the
  // content is again that of the view, 768.
  EXPECT_EQ(card->frame(), (ui::Rect{192, 35 + (1024 - 35 - 582) / 2.0, 384, 582}));
  EXPECT_EQ(sw().contentSize().width, 192 + 384 + 192);
  // The header follows 0.3 s later.
  EXPECT_DOUBLE_EQ(sw().groupView()->frame().midX(), 512);
  // Checked on both sides of the delay: at 290 ms the header is still at the old middle, 512, and
  // at 310 ms it is at the new one, 768 / 2 = 384.
  driver->advance(290);
  EXPECT_DOUBLE_EQ(sw().groupView()->frame().midX(), 512);
  driver->advance(20);
  EXPECT_DOUBLE_EQ(sw().groupView()->frame().midX(), 384);
}

TEST_F(AppSwitcher, AFlingSnapsToTheCardWhoseLeftEdgeIsNearestTheInsetLine) {
  // Sections: process 10 (cards at 256 and 838), process 20 (card at 1420).
  process(10, "#Calc");
  process(20, "#Editor", "C:\\Apps\\editor.exe");
  usedWindow(10, 101, 30);
  usedWindow(10, 102, 25);
  usedWindow(20, 201, 20);
  show();
  ASSERT_EQ(sw().numberOfSections(), 2);
  // Cards are 582 apart, 512 of width and a gap of 70, and the gap between two sections is the
  // same as inside one: 256, 838, 1420.
  EXPECT_EQ(sw().cardAt({0, 1})->frame().minX(), 838);
  EXPECT_EQ(sw().cardAt({1, 0})->frame().minX(), 1420);
  EXPECT_EQ(sw().contentSize().width, 1420 + 512 + 256);
  struct Case {
    // The offsets that put a left edge on the line at 256 are 0, 582 and 1164, with halfway points
    // at 291 and 873. So 100 falls back to 0, 400 and 700 go to 582, and 1000 goes to 1164, which
    // is also the furthest the strip scrolls (2188 - 1024).
    double drag, snapped;
  } cases[] = {{100, 0}, {400, 582}, {700, 582}, {1000, 1164}};
  for (const Case& c : cases) {
    sw().setContentOffset({0, 0});
    // The finger moves left, so the drag is negative and the offset grows. Despite the release
    // speed of 2000 points/s, a drag of 700 still stops at 582 and is not carried on to the next
    // card.
    sw().userDrag(-c.drag, 0, 4, {-2000, 0});
    driver->advance(400);
    EXPECT_EQ(sw().contentOffset().x, c.snapped) << "drag " << c.drag;
  }
  // An empty strip keeps the proposed offset.
  ui::CollectionView empty;
  empty.setFrame({0, 0, 1024, 768});
  EXPECT_EQ(RunningAppsFlowLayout::targetContentOffsetForProposedContentOffset(empty, {123, 4}, {}, true),
            (ui::Point{123, 4}));
}

TEST_F(AppSwitcher, AFastFlickClosesASlowDragSpringsBackAndTheLastCardsGoWithTheirSection) {
  process(10, "#Calc");
  process(20, "#Editor", "C:\\Apps\\editor.exe");
  usedWindow(10, 101, 30, "Calculator");
  usedWindow(20, 201, 20, "Notes");
  show();
  // 120 points up in 30 steps: 250 points/s, released on screen.
  flick({0, 0}, 120, 30);
  EXPECT_TRUE(closes.empty());
  EXPECT_FALSE(sw().cardAt({0, 0})->hidden());
  // The copy of the card that follows the finger must leave the view tree after a spring-back, or
  // it would stay on top of the card shown again.
  EXPECT_EQ(sw().swipeUpImageView()->superview(), nullptr);
  EXPECT_EQ(sw().numberOfSections(), 2);

  // The same way in 3 steps: 2500 points/s closes, though the copy is still on screen.
  flick({0, 0}, 120, 3);
  EXPECT_EQ(closes, std::vector<uint32_t>{101});
  // Closing a window also focuses it, so the host is told both.
  EXPECT_EQ(focused, std::vector<uint32_t>{101});
  // The window leaves the list of open windows but is kept among the closing ones, from where a
  // dialog of its process can bring it back.
  EXPECT_EQ(screen->seamlessBooks().closingAppsDictionary.count(101), 1u);
  EXPECT_EQ(screen->getAppWindowInfo(101), nullptr);
  ASSERT_EQ(sw().numberOfSections(), 1);
  // Process 10 had only this window, so its section went with it and process 20 moved up to
  // section 0. The next flick can therefore use the same index path.
  EXPECT_EQ(sw().cardAt({0, 0})->appWindowInfo->hostID, 201u);
  EXPECT_FALSE(sw().hidden());

  flick({0, 0}, 120, 3);
  EXPECT_EQ(closes, (std::vector<uint32_t>{101, 201}));
  EXPECT_TRUE(sw().hidden());
  EXPECT_TRUE(sw().appSwitcherBackground()->hidden());
}

TEST_F(AppSwitcher, SelectingACardFocusesItCleansTheKeyboardCacheOnlyPastBothFirstsAndATapStopsTheRefreshes) {
  process(10, "#Calc");
  process(20, "#Editor", "C:\\Apps\\editor.exe");
  for (auto [id, t] : kUses) usedWindow(id < 200 ? 10 : 20, id, t);
  struct Case {
    ui::IndexPath ip;
    uint32_t id;
    // Whether the choice cleans the keyboard cache: only when section and item are both past 0.
    // {0, 1} is a later item but in the first section, so it does not clean.
    bool cleans;
  } cases[] = {{{0, 0}, 101, false}, {{1, 1}, 202, true}, {{0, 1}, 102, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Cleared before the strip is shown, so that the counts below hold only this round's requests.
    previews.clear();
    focused.clear();
    show();
    // The order may have changed with the last choice: find the card.
    ui::IndexPath at{-1, -1};
    for (int s = 0; s < sw().numberOfSections(); ++s)
      for (int i = 0; i < sw().numberOfItems(s); ++i)
        if (sw().cardAt({s, i})->appWindowInfo->hostID == c.id) at = {s, i};
    ASSERT_EQ(at, c.ip);
    // Each card shown asked for its refresh once.
    std::vector<std::pair<uint32_t, uint16_t>> started;
    // Each recorded pair is a window id and a flag, 1 to start the refreshes and 0 to stop them.
    // All four windows must start once here and stop once after the tap.
    for (auto& p : previews)
      if (p.second == 1) started.push_back(p);
    EXPECT_EQ(started.size(), 4u);
    EXPECT_EQ(sw().previewUpdateSet().size(), 4u);

    AppSwitcherCell* card = sw().cardAt(at);
    // Brings the card to the inset line so that the tap can reach it. The fourth card, {1, 1}, has
    // its left edge at 256 + 3 * 582 = 2002 and needs an offset of 1746.
    sw().setContentOffset({card->frame().minX() - 256, 0});
    screen->setLastTouchPoint({7, 7});
    ASSERT_TRUE(driver->tap(card));
    EXPECT_EQ(focused, std::vector<uint32_t>{c.id});
    // The touch point serves as the sign of a cleaning: the {7, 7} set above survives unless the
    // cache was cleaned.
    EXPECT_EQ(screen->lastTouchPoint() == (ui::Point{7, 7}), !c.cleans);
    EXPECT_TRUE(sw().hidden());
    EXPECT_TRUE(sw().previewUpdateSet().empty());
    size_t stopped = 0;
    for (auto& p : previews) stopped += p.second == 0;
    EXPECT_EQ(stopped, 4u);
    // The choice leads next time; the table keeps the first order.
    screen->getAppWindowInfo(c.id)->setLastAccessTime(kUses.at(c.id));
    // The process needs its time back as well as the window, since it decides the order of the
    // sections: 40 and 20 are the newest uses in kUses of processes 10 and 20.
    screen->applicationHostProcessIDsDict[c.id < 200 ? "10" : "20"].lastAccessTime = c.id < 200 ? 40 : 20;
  }
}

TEST_F(AppSwitcher, AGenericIconIsReplacedAtTheNextRefreshARealOneIsKept) {
  process(10, "#Calc");
  AppWindowInfoPtr plain = usedWindow(10, 101, 30);
  AppWindowInfoPtr own = usedWindow(10, 102, 20);
  auto real = std::make_shared<const platform::Image>(4, 4);
  auto hosts = std::make_shared<const platform::Image>(8, 8);
  own->setIconImage(real);
  show();
  EXPECT_EQ(plain->iconImage(), sw().genericIconImage());
  ASSERT_NE(sw().genericIconImage(), nullptr);
  EXPECT_EQ(own->iconImage(), real);
  // The host's icons arrive.
  screen->seamlessBooks().iconImageDictionary[101] = hosts;
  screen->seamlessBooks().iconImageDictionary[102] = hosts;
  sw().reloadAppSwitcherDataSource();
  EXPECT_EQ(plain->iconImage(), hosts);
  EXPECT_EQ(own->iconImage(), real);
  // A window without a preview shows the generic one.
  EXPECT_EQ(sw().cardAt({0, 0})->previewImageView->image(), sw().genericPreviewImage());
}

// The strip as a person sees it: two processes, three cards, the header.
TEST_F(AppSwitcher, SnapshotsInLandscapeAndPortrait) {
  process(10, "#Calc");
  process(20, "#Editor", "C:\\Apps\\editor.exe");
  usedWindow(10, 101, 30, "Calculator")
      ->setPreviewImage(platform::resourceImage("ZoxSdk_img_gesture_02.png"));
  usedWindow(20, 201, 20, "Notes");
  usedWindow(20, 202, 10, "Draft");
  show();
  testsupport::expectSnapshotMatchesGolden(*hostWindow, "tests/sdk/golden/app_switcher_landscape.png");
  hostWindow->setOrientation(platform::InterfaceOrientation::Portrait, false);
  // The session view was added to the root by hand with a fixed frame, so the test fits it to the
  // turned window itself. The header follows a turn 0.3 s late, hence the wait before the picture.
  screen->view().setFrame(root->view().bounds());
  hostWindow->layoutPass();
  driver->advance(300);
  testsupport::expectSnapshotMatchesGolden(*hostWindow, "tests/sdk/golden/app_switcher_portrait.png");
}

// Windows the host reported before the menu was made: its button and badge
// learn their number when it is made, not at the next window.
TEST_F(AppSwitcher, AMenuMadeAfterTheWindowsShowsTheirNumber) {
  screen->isTWIModeOn = true;
  process(10, "#Calc");
  usedWindow(10, 101, 30);
  usedWindow(10, 102, 20);
  screen->setupSessionControlsAndElements();
  RXPSessionMenuController* menu = screen->sessionMenuManager()->sessionMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->appSwitchIconImageView, nullptr);
  EXPECT_EQ(menu->appSwitchIconImageView->displayNumber(), 2);
  EXPECT_TRUE(menu->appSwitcherButton->enabled());
}

// A preview that arrives while the strip is up reaches its card; a dialog of a
// process whose window is being closed brings the card back and puts the strip away.
TEST_F(AppSwitcher, ArrivingPreviewsReachTheirCardsAndADialogRestoresAClosingWindow) {
  process(10, "#Calc");
  AppWindowInfoPtr calc = usedWindow(10, 101, 30, "Calculator");
  usedWindow(10, 102, 20, "Tape");
  show();
  auto picture = std::make_shared<const platform::Image>(6, 4);
  calc->setPreviewImage(picture);
  // The notification carries the window under the key "AppWindowInfo", and the strip finds the
  // card to update from it.
  platform::NotificationCenter::defaultCenter().post(ZOXNot_UpdateWindowPreview, nullptr,
                                                     {{"AppWindowInfo", calc}});
  EXPECT_EQ(sw().cardAt({0, 0})->previewImageView->image(), picture);

  flick({0, 0}, 120, 3);
  ASSERT_EQ(closes, std::vector<uint32_t>{101});
  // Window 102 keeps the section alive, so here the item count drops and not the number of
  // sections.
  ASSERT_EQ(sw().numberOfItems(0), 1);
  // The application asks before it closes.
  screen->addApplicationWindowWithProcessID(10, 103, "Save changes?", 0x10C00000 | 0x00400000, 0x1, 0);
  // The same object comes back, not a new one, so its title and preview are kept. The dialog
  // itself, 103, does not become a window of the list.
  EXPECT_EQ(screen->getAppWindowInfo(101), calc);
  EXPECT_EQ(screen->getAppWindowInfo(103), nullptr);
  EXPECT_EQ(screen->seamlessBooks().closingAppsDictionary.count(101), 0u);
  EXPECT_EQ(sw().numberOfItems(0), 2);
  // The card is back at once, but the strip is checked only after the pending work has run.
  driver->runPending();
  EXPECT_TRUE(sw().hidden());
}

TEST_F(AppSwitcher, TheSwipesCardTakesTheDeviceOrientationOrLyingFlatTheInterfaces) {
  auto& env = platform::DeviceEnvironment::current();
  struct Case {
    platform::DeviceOrientation device;
    InterfaceOrientation bar;
    ui::Size size;
  } cases[] = {
      {platform::DeviceOrientation::LandscapeLeft, InterfaceOrientation::Portrait, {512, 444}},
      {platform::DeviceOrientation::Portrait, InterfaceOrientation::LandscapeLeft, {384, 572}},
      {platform::DeviceOrientation::FaceUp, InterfaceOrientation::LandscapeRight, {512, 444}},
      {platform::DeviceOrientation::FaceDown, InterfaceOrientation::Portrait, {384, 572}},
      {platform::DeviceOrientation::Unknown, InterfaceOrientation::PortraitUpsideDown, {384, 572}},
  };
  for (const Case& c : cases) {
    env.setDeviceOrientation(c.device);
    env.setStatusBarOrientation(c.bar);
    screen->appPreview()->rotateAppPreview();
    EXPECT_EQ(screen->appPreview()->frame().size, c.size) << int(c.device);
  }
  // The environment is shared between tests, and neither SetUp nor TearDown of this fixture sets
  // the device orientation, so it is put back here.
  env.setDeviceOrientation(platform::DeviceOrientation::LandscapeLeft);
}

TEST(AppSwitcherBadge, ShowsTheNumberIgnoresNegativeOnesAndTakesNoTouch) {
  JXAppSwitchIconImageView badge;
  EXPECT_EQ(badge.textLayer().string, "0");
  badge.setDisplayNumber(3);
  // A negative number changes neither the stored number nor the text, while 0 is a valid number
  // and is shown.
  badge.setDisplayNumber(-1);
  EXPECT_EQ(badge.displayNumber(), 3);
  EXPECT_EQ(badge.textLayer().string, "3");
  badge.setDisplayNumber(0);
  EXPECT_EQ(badge.textLayer().string, "0");
  EXPECT_EQ(badge.hitTest({8, 8}), nullptr);
}

// ---- The left-edge swipe

class EdgeSwipe : public SwitcherTest {
 protected:
  // By last use the order is a1, b1, b2. The first is taken to be in front, so the first swipe
  // offers b1, "Notes", and the second b2.
  void threeWindows() {
    process(10, "#Calc");
    process(20, "#Editor", "C:\\Apps\\editor.exe");
    a1 = usedWindow(10, 101, 30, "Calculator");
    b1 = usedWindow(20, 201, 20, "Notes");
    b2 = usedWindow(20, 202, 10, "Draft");
    ASSERT_TRUE(screen->leftEdgeSwipe()->enabled());
  }
  // A quick swipe across most of the screen: committed.
  void commit() {
    // The 500 ms let the swipe finish and stay well inside the 10 s after which the chosen window
    // is marked as recent, so several commits in a row form one walk.
    driver->edgePan(ui::kEdgeLeft, 600, 5);
    driver->advance(500);
  }
  AppWindowInfoPtr a1, b1, b2;
};

TEST_F(EdgeSwipe, OneWindowDoesNothingEvenWithTheSwipeOn) {
  process(10, "#Calc");
  usedWindow(10, 101, 30);
  // The swipe is switched on by force to show that the window count is checked during the swipe
  // too, not only when enabling it.
  screen->leftEdgeSwipe()->setEnabled(true);
  commit();
  EXPECT_TRUE(focused.empty());
  EXPECT_TRUE(screen->appPreview()->hidden());
  EXPECT_TRUE(sw().hidden());
}

TEST_F(EdgeSwipe, ASlowReleaseWithTheCardsEdgeOffScreenOpensTheSwitcherShowingTheGenericCard) {
  threeWindows();
  // 100 points in 20 steps of 16 ms: about 310 points/s, the card's left edge at -154.
  driver->edgePan(ui::kEdgeLeft, 100, 20);
  EXPECT_EQ(screen->appPreview()->previewImageView->image(), screen->genericPreviewImage());
  ASSERT_NE(screen->genericPreviewImage(), nullptr);
  EXPECT_EQ(screen->appPreview()->windowNameLabel->text(), "Notes");
  driver->advance(300);
  EXPECT_TRUE(focused.empty());
  EXPECT_TRUE(screen->appPreview()->hidden());
  EXPECT_FALSE(sw().hidden());
  EXPECT_EQ(sw().alpha(), 1);
}

TEST_F(EdgeSwipe, TheCardFollowsTheFingerMidSwipe) {
  threeWindows();
  b1->setIconImage(platform::resourceImage("ZoxSdk_generic_icon.png"));
  // A finger from the edge, still down 300 points in.
  ui::Touch t{1, {2, 384}, ui::TouchPhase::Began, 1, clock.monotonicMs()};
  hostWindow->sendTouches({t});
  for (int i = 1; i <= 5; ++i) {
    clock.advanceMs(16);
    // Five moves of 60 points from x = 2 end at 302. Touches are sent by hand instead of through
    // the driver so that the card can be looked at while the finger is down.
    t = {1, {2.0 + 60 * i, 384}, ui::TouchPhase::Moved, 1, clock.monotonicMs()};
    hostWindow->sendTouches({t});
  }
  EXPECT_FALSE(screen->appPreview()->hidden());
  // The card's centre has the finger's x and lies 60 points below the middle of the 768-point
  // height.
  EXPECT_EQ(screen->appPreview()->center(), (ui::Point{302, 384 + 60}));
  testsupport::expectSnapshotMatchesGolden(*hostWindow, "tests/sdk/golden/edge_swipe_card.png");
  t = {1, {302, 384}, ui::TouchPhase::Ended, 1, clock.monotonicMs()};
  hostWindow->sendTouches({t});
  driver->advance(500);
  // At release the card's left edge is at 302 - 256 = 46, on screen, and the finger was fast, so
  // this commits to b1 where the slow swipe above opens the switcher.
  EXPECT_EQ(focused, std::vector<uint32_t>{201});
}

TEST_F(EdgeSwipe, QuickCommitsWalkTheOrderAndTenSecondsLaterTheOldFrontWindowLeadsAgain) {
  threeWindows();
  commit();
  commit();
  EXPECT_EQ(focused, (std::vector<uint32_t>{201, 202}));
  // The index starts the walk at 1 and each commit moves it on: 1 gave b1, 2 gave b2. It is stored
  // without wrapping, so 3 stands for position 0 of the three windows.
  EXPECT_EQ(screen->nextWindowIndex(), 3);
  EXPECT_TRUE(screen->appPreview()->hidden());
  EXPECT_TRUE(sw().hidden());
  // Within the 10 s the walk goes on (position 3 is 0 again).
  driver->advance(9000);
  EXPECT_TRUE(screen->setRecentAppTimerPending());
  driver->advance(1100);
  EXPECT_FALSE(screen->setRecentAppTimerPending());
  // The last choice leads now; the next swipe offers the window in front before it.
  commit();
  // The new order is b2, b1, a1, as both choices are now more recent than a1. The walk starts
  // again at position 1, which is b1, 201.
  EXPECT_EQ(focused, (std::vector<uint32_t>{201, 202, 201}));
  ASSERT_EQ(screen->allDisplayWindowsArray().size(), 3u);
  EXPECT_EQ(screen->allDisplayWindowsArray()[0], b2);
  EXPECT_EQ(screen->allDisplayWindowsArray()[2], a1);
}

TEST_F(EdgeSwipe, ShowingTheSwitcherMarksThePendingRecentWindowAtOnce) {
  threeWindows();
  commit();
  ASSERT_TRUE(screen->setRecentAppTimerPending());
  screen->showAppSwitcher();
  hostWindow->layoutPass();
  // Without waiting out the 10 s, the strip already counts b1 as the latest: its process 20 takes
  // section 0 ahead of process 10.
  EXPECT_FALSE(screen->setRecentAppTimerPending());
  ASSERT_EQ(sw().numberOfSections(), 2);
  EXPECT_EQ(sw().cardAt({0, 0})->appWindowInfo, b1);
}

class EdgeSwipeOnAnOlderSystem : public EdgeSwipe {
 protected:
  // Read by SetUp before the swipe is attached, so the screen is built with the plain pan from the
  // start.
  double foundationVersion() const override { return 993.0; }
};

TEST_F(EdgeSwipeOnAnOlderSystem, APlainPanBeginsNearTheEdgeOnlyCloseToItOrFast) {
  threeWindows();
  EXPECT_EQ(dynamic_cast<ui::ScreenEdgePanGestureRecognizer*>(screen->leftEdgeSwipe()), nullptr);
  struct Case {
    // The pan is equally long and fast in both rows, so only the start decides: 30 points from the
    // edge is too far at this speed, 20 is close enough.
    double x;
    bool begins;
  } cases[] = {{30, false}, {20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // Puts the strip away first, so that its state after the pan comes from this row alone.
    sw().hideAppSwitcher();
    // 40 points in 5 steps of 16 ms: 500 points/s, released slowly: the switcher opens.
    driver->pan(&screen->view(), {c.x, 300}, {c.x + 40, 300}, 5, 16);
    driver->advance(300);
    EXPECT_EQ(!sw().hidden(), c.begins);
  }
  EXPECT_TRUE(focused.empty());
}

TEST_F(EdgeSwipe, TheCurrentSystemUsesTheScreenEdgePan) {
  EXPECT_NE(dynamic_cast<ui::ScreenEdgePanGestureRecognizer*>(screen->leftEdgeSwipe()), nullptr);
}

class EdgeSwipeFirstUse : public EdgeSwipe {
 protected:
  bool coachMarksSeen() const override { return false; }
};

TEST_F(EdgeSwipeFirstUse, TheCoachMarksComeWithTheSecondWindowButNotWithAnExternalDisplay) {
  for (bool external : {false, true}) {
    SCOPED_TRACE(external);
    // Each round needs a fresh screen, so the fixture is taken down and set up again inside the
    // test. Calling them in this order keeps the pairs balanced with the SetUp before the test and
    // the TearDown after it.
    TearDown();
    SetUp();
    // Must come before the windows, since the second window is the moment when the marks are
    // offered.
    if (external) screen->extDisplayConnected();
    process(10, "#Calc");
    usedWindow(10, 101, 30);
    EXPECT_EQ(screen->coachMarkPages(), nullptr);
    usedWindow(10, 102, 20);
    if (external) {
      EXPECT_EQ(screen->coachMarkPages(), nullptr);
      continue;
    }
    ASSERT_NE(screen->coachMarkPages(), nullptr);
    EXPECT_TRUE(screen->coachMarkPages()->isAutoShowed);
    EXPECT_FALSE(screen->coachMarkPages()->view().hidden());
  }
}

// ---- The coach marks

class CoachMark : public SwitcherTest {
 protected:
  bool coachMarksSeen() const override { return false; }
  CoachMarkPageViewController& marks() {
    // Shows the marks before returning them, so a call after they were put away brings them back,
    // and the pointer is set before it is dereferenced.
    screen->showAppSwitcherCoachingMarks();
    return *screen->coachMarkPages();
  }
  ChildPageViewController* turnTo(int index) {
    CoachMarkPageViewController& m = marks();
    // Turns only forward, so the index must not be above the last page, 3: past it no page follows
    // and the loop would not end. Each turn gets 400 ms before the shown page is read again.
    while (m.shownPage()->index < index) {
      EXPECT_TRUE(m.userTurnPage(true));
      driver->advance(400);
    }
    return m.shownPage();
  }
};

TEST_F(CoachMark, FourPagesAndNothingBeforeTheFirstOrAfterTheLast) {
  CoachMarkPageViewController& m = marks();
  ASSERT_NE(m.shownPage(), nullptr);
  EXPECT_EQ(m.shownPage()->index, 0);
  EXPECT_EQ(m.shownPage()->greenLabel->text(), "New Feature! New Gestures!");
  EXPECT_FALSE(m.userTurnPage(false));
  // A swipe to the left turns forward, as a person does it.
  driver->swipe(&m.view(), ui::kSwipeLeft, 200);
  driver->advance(400);
  EXPECT_EQ(m.shownPage()->index, 1);
  EXPECT_EQ(m.pageControl()->currentPage(), 1);
  ChildPageViewController* last = turnTo(3);
  EXPECT_EQ(last->blackLabel->text(), "Closes an app");
  EXPECT_NE(last->imageView->image(), nullptr);
  EXPECT_EQ(m.pageControl()->currentPage(), 3);
  EXPECT_FALSE(m.userTurnPage(true));
  // Asks for the following page directly as well, since the refused turn alone would not show that
  // there is none.
  EXPECT_EQ(m.viewControllerAfter(m, *last), nullptr);
  // A reset shows page 0 while the dots still mark the fourth.
  m.resetCoachingMarks();
  EXPECT_EQ(m.shownPage()->index, 0);
  EXPECT_EQ(m.pageControl()->currentPage(), 3);
}

TEST_F(CoachMark, SnapshotsOfTheFirstAndLastPages) {
  marks();
  hostWindow->layoutPass();
  testsupport::expectSnapshotMatchesGolden(*hostWindow, "tests/sdk/golden/coach_marks_page0.png");
  turnTo(3);
  testsupport::expectSnapshotMatchesGolden(*hostWindow, "tests/sdk/golden/coach_marks_page3.png");
}

TEST_F(CoachMark, OnALandscapeTabletTheButtonsSitEitherSideOfTheCentre) {
  ChildPageViewController* last = turnTo(3);
  ASSERT_NE(last->remindMeButton, nullptr);
  // The buttons span 302 to 502 and 522 to 722, leaving 20 points around the centre at 512.
  // Heights are fractions of the view: 768 * 0.83 = 637.44 for the buttons and 768 * 0.94 = 721.92
  // for the dots.
  EXPECT_EQ(last->remindMeButton->frame(), (ui::Rect{302, 768 * 0.83, 200, 50}));
  EXPECT_EQ(last->gotItButton->frame(), (ui::Rect{522, 768 * 0.83, 200, 50}));
  EXPECT_NEAR(last->gotItButton->frame().minY(), 637.44, 1e-9);
  EXPECT_EQ(marks().pageControl()->center(), (ui::Point{512, 768 * 0.94}));
}

TEST_F(CoachMark, GotItStoresYesRemindMeStoresNothing) {
  struct Case {
    const char* button;
    bool stored;
  } cases[] = {{"Remind me next time", false}, {"Got it", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    turnTo(3);
    ASSERT_TRUE(driver->tapLabel(c.button));
    EXPECT_TRUE(screen->coachMarkPages()->view().hidden());
    // Checked in the store itself and through the manager: an absent key also reads as false
    // there, so only the first check shows that nothing was written.
    EXPECT_EQ(prefs->contains("APP_SWITCHER_FTU"), c.stored);
    EXPECT_EQ(ZoxSdkManager::sharedInstance().getSettingsBoolForKey("APP_SWITCHER_FTU"), c.stored);
    // Shown again: from page 0.
    EXPECT_EQ(marks().shownPage()->index, 0);
    EXPECT_FALSE(screen->coachMarkPages()->view().hidden());
  }
}

}  // namespace
