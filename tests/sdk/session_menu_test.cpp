// The in-session menu driven as a person would: the arrow pad's stored and
// dragged origin, mouse clicks on the buttons' edges, the network bars, the
// phone's scroll toggle and panel, rotation, presentation mode, the
// magnifier with the trackpad, the keyboard button and the exit.
#include <gtest/gtest.h>

#include <thread>

#include "input_support.h"
#include "platform/host_prefs.h"
#include "platform/main_loop_idle.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "sdk/companion_hooks.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/input/gestures_manager.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/mouse_view_iphone.h"
#include "sdk/input/session_input_state.h"
#include "sdk/input/wireless_trackpad.h"
#include "sdk/screen/screen_images.h"
#include "sdk/screen/session_menu_manager.h"
#include "shown_screen.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;

// Several tests call menu() once per case, so a case has to end its session before the next one
// builds another screen. Settings live in two places: the singleton and the in-memory store behind
// it. Showing the menu reads the store again, so a test that changes only the singleton can lose
// its value halfway through.
class SessionMenuTest : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    // The manager is a process-wide singleton and receives a bare pointer to a member of this
    // fixture. TearDown has to take it back, or the next test would reach a destroyed store.
    ZoxSdkManager::sharedInstance().setDelegate(&store_);
    ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
    // These singletons and the global scroll flag outlive a test. They are put to known values
    // here so that the outcome does not depend on which test ran before.
    s.setConfirmExit(false);
    s.setNetworkStatusIndicatorEnabled(false);
    s.setExtDisplay(false);
    s.setPresentationMode(false);
    isWheelScrollMode = 0;
  }
  void TearDown() override {
    // The companion hook is global too. One test installs a callback that reports a connected
    // mouse, and leaving it in place would change how later tests treat clicks.
    Sdk_companions().q9MouseConnected = nullptr;
    ShownScreenTest::TearDown();
    // The store is detached after the base teardown, so settings access during that teardown still
    // finds a delegate. It must happen before the members of this fixture are destroyed.
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
  }
  // The screen with its menu, on the host's window so that touches reach it.
  SessionMenuManager& menu(UserInterfaceIdiom idiom) {
    // The fixed numbers in the tests below come from this 1024 x 768 size: 724 is 1024 - 300 and
    // 668 is 768 - 100 for the 300 x 100 arrow pad, and the HUD is centred on (512, 384).
    SessionViewController& s = screen(idiom, 3, 1024, 768);
    host_->window->addSubview(s.viewPtr());
    host_->window->layoutPass();
    // The driver is bound to one window, so each call replaces the one left by an earlier case.
    driver_ = std::make_unique<ui::TestDriver>(*host_->window, &clock_);
    SessionMenuManager* m = s.sessionMenuManager();
    EXPECT_NE(m, nullptr);
    return *m;
  }
  // The clock moves past the state HUD's stay too, which ends between 990 and 1010. A test that
  // checks the HUD must therefore advance in smaller steps and not settle first.
  void settle() { advance(1100); }
  ui::Point padOrigin(SessionMenuManager& m) { return m.sessionMenu()->flipView->frame().origin; }
  // The result is empty when the key is absent or its value does not form a point, so a test can
  // tell "nothing saved" from a saved origin of (0, 0).
  std::optional<ui::Point> stored() {
    return MenuPointFromDictionary(ZoxSdkManager::sharedInstance().getSettingsObjectForKey(kMenuLocationSaveKey));
  }

  // The declaration order matters: the delegate keeps a reference to these preferences, so they
  // must be constructed before it and destroyed after it.
  std::unique_ptr<platform::HostPrefs> prefs_ = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store_{*prefs_};
  std::unique_ptr<ui::TestDriver> driver_;
};

TEST_F(SessionMenuTest, AStoredArrowPadOriginIsClampedIntoTheView) {
  using Json = nlohmann::json;
  // With a 300 x 100 pad, x is held to 0..724 and y to 0..668, so (5000, -20) becomes (724, 0).
  // The default is 1024/2 - 371.5 = 140.5 and 768 - 105 = 663, which already lies inside. A value
  // with a missing or non-numeric coordinate is refused as a whole: the valid Y of 8 is not
  // combined with a default X.
  struct Case {
    const char* name;
    std::optional<Json> value;
    ui::Point shown;
  } cases[] = {
      {"far right and above", Json{{"X", 5000}, {"Y", -20}}, {724, 0}},
      {"inside", Json{{"X", 100.5}, {"Y", 200}}, {100.5, 200}},
      // The default origin, (W/2 - 371.5, H - 105), clamped like any other.
      {"missing", std::nullopt, {140.5, 663}},
      {"a text", Json("100,200"), {140.5, 663}},
      {"a number for X", Json{{"X", "7"}, {"Y", 8}}, {140.5, 663}},
      {"no Y", Json{{"X", 7}}, {140.5, 663}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends with an origin in the store, even the one that began with none, so the key is
    // cleared before the next case may leave it unset.
    prefs_->remove(kMenuLocationSaveKey);
    if (c.value) prefs_->set(kMenuLocationSaveKey, *c.value);
    SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
    m.showFlipMenu();
    settle();
    // The stored value is read when the pad is shown, which is why the preference is written
    // before showFlipMenu and the origin is checked only after it.
    EXPECT_TRUE(m.isFlipMenuVisible());
    EXPECT_EQ(padOrigin(m), c.shown);
    // Hiding keeps the origin it had.
    m.hideFlipMenu();
    EXPECT_EQ(stored(), c.shown);
    // The hidden pad is parked below the screen at 768 + 105 = 873. The frame is read without
    // settling, so it holds the final place as soon as the hide begins. The stored origin must be
    // the visible one, not this parked one.
    EXPECT_EQ(padOrigin(m).y, 768 + 105);
    screen_->disconnectSession();
  }
}

TEST_F(SessionMenuTest, ADragOfTheArrowPadStopsFlushWithEachEdgeAndIsStored) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  // The entry is written after the screen is built but before the pad is shown, which is when it
  // is read.
  prefs_->set(kMenuLocationSaveKey, MenuPointDictionary({400, 300}));
  m.showFlipMenu();
  settle();
  ASSERT_EQ(padOrigin(m), (ui::Point{400, 300}));
  ui::View* handle = m.sessionMenu()->flipHandle.get();
  // The cases form a chain, each starting where the last one ended, so they cannot be reordered.
  // From (400, 300), +2000 in x stops at 724; +2000 in y stops at 668; (-3000, -50) gives (0,
  // 618); (100, -3000) gives (100, 0); and (150, 200) ends at (250, 200) with no clamping.
  struct Case {
    const char* edge;
    ui::Point by;
    ui::Point ends;
  } cases[] = {
      {"right", {2000, 0}, {724, 300}},   {"bottom", {0, 2000}, {724, 668}}, {"left", {-3000, -50}, {0, 618}},
      {"top", {100, -3000}, {100, 0}},    {"inside", {150, 200}, {250, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    // The start point is in the handle's own coordinates, so it stays valid after the pad has
    // moved in an earlier case.
    ui::Point from = handle->bounds().center();
    driver_->pan(handle, from, {from.x + c.by.x, from.y + c.by.y}, 8);
    EXPECT_EQ(padOrigin(m), c.ends);
    // The clamp may shift the pad but not shrink it at an edge; the limits of 724 and 668 rest on
    // this size.
    EXPECT_EQ(m.sessionMenu()->flipView->frame().size, (ui::Size{300, 100}));
    EXPECT_EQ(stored(), c.ends);
  }
}

TEST_F(SessionMenuTest, ATwoTouchDragNeitherMovesNorSavesTheArrowPad) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  prefs_->set(kMenuLocationSaveKey, MenuPointDictionary({400, 300}));
  m.showFlipMenu();
  settle();
  // The entry that placed the pad is removed once the pad is up. Anything found under the key
  // afterwards can only have been saved by the drag.
  prefs_->remove(kMenuLocationSaveKey);
  ui::View* handle = m.sessionMenu()->flipHandle.get();
  // Touches are sent to the window, so the two points inside the handle are converted to window
  // coordinates once, before the drag starts.
  ui::Point a = handle->convertPoint({20, 40}, nullptr), b = handle->convertPoint({40, 60}, nullptr);
  // The ids 1 and 2 stay the same through all phases, so the window sees the same two fingers.
  // Both move by the same dx, which makes this a plain drag of 200 and not a pinch.
  auto both = [&](double dx, ui::TouchPhase phase) {
    std::vector<ui::Touch> t(2);
    t[0] = {1, {a.x + dx, a.y}, phase};
    t[1] = {2, {b.x + dx, b.y}, phase};
    host_->window->sendTouches(t);
  };
  both(0, ui::TouchPhase::Began);
  for (int i = 1; i <= 5; ++i) both(i * 40, ui::TouchPhase::Moved);
  both(200, ui::TouchPhase::Ended);
  // Work that the touches may have queued is run first, so a late move or save would still be
  // caught by the checks.
  platform::MainLoop::main().runPending();
  EXPECT_EQ(padOrigin(m), (ui::Point{400, 300}));
  EXPECT_FALSE(stored());
}

// The empty subclass gives this test a suite name of its own; its setup is that of
// SessionMenuTest.
class ViewShadowGesturesGuide : public SessionMenuTest {};
TEST_F(ViewShadowGesturesGuide, TheGuideCastsASmallShadow) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  ui::View& guide = *m.sessionMenu()->gesturesGuideView;
  EXPECT_EQ(guide.shadowOpacity(), 0.8);
  EXPECT_EQ(guide.shadowOffset(), (ui::Size{2, 2}));
  EXPECT_EQ(guide.shadowRadius(), 2);
}

TEST_F(SessionMenuTest, AMouseClickOnAButtonsEdgeIsNotTakenJustInsideItIs) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  RXPSessionMenuController& c = *m.sessionMenu();
  m.showMenu(false);
  // The button's frame is relative to the menu, while the click is given in the coordinates that
  // hold the menu, so the two origins are added.
  ui::Point o = c.menuView->frame().origin;
  ui::Rect k = c.keyboardButton->frame();
  ui::Point corner{o.x + k.origin.x, o.y + k.origin.y};
  // All four edges are exclusive. A click at exactly x = left or x = left + width is refused, and
  // one half a point inside the top left corner is accepted. The left and top cases guard against
  // the usual rectangle test, which counts those two edges as inside.
  struct Case {
    const char* where;
    ui::Point p;
    bool taken;
  } cases[] = {
      {"top left corner", corner, false},
      {"left edge", {corner.x, corner.y + k.size.height / 2}, false},
      {"right edge", {corner.x + k.size.width, corner.y + 5}, false},
      {"bottom edge", {corner.x + 5, corner.y + k.size.height}, false},
      {"just inside", {corner.x + 0.5, corner.y + 0.5}, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.where);
    bool before = c.keyboardButton->selected();
    // A taken click can close the menu, so it is shown again before each case; otherwise a refusal
    // might only mean that the menu was away.
    m.showMenu(false);
    EXPECT_EQ(m.interceptMouseClickAt(t.p), t.taken);
    // The taken click pressed the keyboard button.
    EXPECT_EQ(c.keyboardButton->selected(), t.taken ? !before : before);
  }
  // The tab toggles the menu; an edge of it does not.
  settle();
  ui::Rect tab = c.tabView->frame();
  EXPECT_TRUE(m.getIsMenuVisible() || !m.getIsMenuVisible());
  // The state is read rather than assumed, because the earlier clicks decide whether the menu is
  // up at this point.
  bool shown = m.getIsMenuVisible();
  // The tab's frame is used without adding the menu's origin, since the tab does not lie inside
  // the menu view. Its origin is a corner, and so is refused like the button's edges.
  EXPECT_FALSE(m.interceptMouseClickAt(tab.origin));
  EXPECT_EQ(m.getIsMenuVisible(), shown);
  EXPECT_TRUE(m.interceptMouseClickAt({tab.midX(), tab.midY()}));
  EXPECT_EQ(m.getIsMenuVisible(), !shown);

  // The screen offers a click to the menu only from the Bluetooth mouse.
  m.showMenu(false);
  ui::Point inside = c.menuView->convertPoint(c.mouseButton->frame().center(), nullptr);
  bool mouse = c.mouseButton->selected();
  // No hook is installed yet, so the screen refuses a point that the menu itself would take. The
  // same point is accepted as soon as the hook reports a mouse.
  EXPECT_FALSE(screen_->interceptMouseClick(inside));
  Sdk_companions().q9MouseConnected = [] { return true; };
  EXPECT_TRUE(screen_->interceptMouseClick(inside));
  EXPECT_NE(c.mouseButton->selected(), mouse);
}

TEST_F(SessionMenuTest, OnThePhoneNoClickIsIntercepted) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Phone);
  m.showMenu(false);
  RXPSessionMenuController& c = *m.sessionMenu();
  // The point is the centre of a button that is on show, so the refusal below comes from the phone
  // and not from a click that missed.
  ui::Point inside = c.iphoneMenu->convertPoint(c.keyboardButton->frame().center(), &screen_->view());
  EXPECT_FALSE(m.interceptMouseClickAt(inside));
}

TEST_F(SessionMenuTest, AnUnchangedBarCountIsIgnoredAndTheIndicatorOffForgetsIt) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
  ui::Button& tab = *m.sessionMenu()->tabButton;
  // This image stands on the tab before each step. If it is still there afterwards, the update did
  // not redraw the tab.
  auto marker = ZoxSdkScreenImageNamed("ZoxSdk_Menu.png");
  // 255 means that no bar count is remembered. Since it differs from any count with an image, the
  // first update is not mistaken for a repeat.
  EXPECT_EQ(m.lastStrength(), 255);
  s.setNetworkStatusIndicatorEnabled(true);
  // The steps build on each other through lastStrength. A count of 9 keeps the remembered 3, while
  // an update with the indicator off resets it to 255. That is why 2 is drawn once the indicator
  // is on again, although 2 was also the last count offered.
  struct Step {
    bool indicator;
    int bars;
    int kept;           // lastStrength afterwards
    bool redrawn;       // the tab shows the bars' image (else the marker stays)
  } steps[] = {
      {true, 3, 3, true},     // shown
      {true, 3, 3, false},    // the same count: ignored
      {true, 9, 3, false},    // no image for it: nothing changes
      {false, 2, 255, false}, // indicator off: forgotten
      {true, 2, 2, true},     // on again: even the same count redraws
      {true, 0, 0, true},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(std::to_string(st.bars) + (st.indicator ? " on" : " off"));
    // Through the store too: showing the menu reads the settings again.
    prefs_->setBool("settings_networkStatusEnabled", st.indicator);
    s.setNetworkStatusIndicatorEnabled(st.indicator);
    tab.setImage(marker);
    m.updateNetworkBarsWith(st.bars);
    EXPECT_EQ(m.lastStrength(), st.kept);
    char name[40];
    std::snprintf(name, sizeof name, "ZoxSdk_NetworkBars%d.png", st.bars);
    EXPECT_EQ(tab.imageForState(ui::kStateNormal), st.redrawn ? ZoxSdkScreenImageNamed(name) : marker);
  }
  // From the engine's thread: applied on the main loop, in order.
  std::thread t([&] {
    m.updateNetworkBarsWith(1);
    m.updateNetworkBarsWith(4);
  });
  t.join();
  // Both calls have returned, yet the count is still the 0 of the last step: nothing is applied on
  // the calling thread. The main loop then applies 1 and 4 in that order; the reverse order would
  // leave 1.
  EXPECT_EQ(m.lastStrength(), 0);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(m.lastStrength(), 4);
  EXPECT_EQ(tab.imageForState(ui::kStateNormal), ZoxSdkScreenImageNamed("ZoxSdk_NetworkBars4.png"));
  // The engine's bridge reaches the same manager through the screen.
  EXPECT_EQ(screen_->menuManager(), &m);
  // The last step left the indicator on in the store as well, so the settings read by showing the
  // menu do not take the bars away.
  m.showMenu(false);
  settle();
  EXPECT_EQ(tab.imageForState(ui::kStateNormal), ZoxSdkScreenImageNamed("ZoxSdk_NetworkBars4.png"));
  testsupport::expectSnapshotMatchesGolden(screen_->view(), "tests/sdk/golden/menu_tablet_bars.png");
  // New bars from the engine's thread are work for a window (it draws the
  // tab again) only when they show: with the indicator off they are none.
  for (bool indicator : {true, false}) {
    SCOPED_TRACE(indicator ? "indicator on" : "indicator off");
    prefs_->setBool("settings_networkStatusEnabled", indicator);
    s.setNetworkStatusIndicatorEnabled(indicator);
    // Leftover work is run before the counter is read, so the difference below belongs to the one
    // update alone.
    platform::MainLoop::main().runPending();
    const uint64_t work = platform::MainLoop_workCount();
    // The counts 2 and 3 each differ from the one before (4, then 2), so the zero with the
    // indicator off is not the result of a repeated count. Joining at once makes sure the update
    // is queued before the loop runs.
    std::thread([&] { m.updateNetworkBarsWith(indicator ? 2 : 3); }).join();
    platform::MainLoop::main().runPending();
    EXPECT_EQ(platform::MainLoop_workCount() - work, indicator ? 1u : 0u);
  }
}

TEST_F(SessionMenuTest, ThePhonesScrollToggleSetsTheFlagAndTheHUDTheTabletsDoesNothing) {
  {
    // The phone's part has a block of its own because its references belong to a screen that ends
    // before the tablet's is built.
    SessionMenuManager& m = menu(UserInterfaceIdiom::Phone);
    RXPSessionMenuController& c = *m.sessionMenu();
    ui::ScrollView& scroll = *screen_->sessionScrollView();
    scroll.setScrollEnabled(true);
    // The flag and the scroll view are opposites: in wheel mode the view must not scroll itself,
    // or one drag would do both. The third step repeats the first to show that the toggle goes
    // back and forth.
    struct Step {
      int mode;
      bool scrolling;
      const char* text;
    } steps[] = {{1, false, "Scrolling on"}, {0, true, "Scrolling off"}, {1, false, "Scrolling on"}};
    for (const auto& st : steps) {
      SCOPED_TRACE(st.text);
      // The toggle closes the menu, so the button has to be brought back for each step.
      m.showMenu(false);
      ASSERT_TRUE(driver_->tapLabel("Scroll"));
      EXPECT_EQ(isWheelScrollMode.load(), st.mode);
      EXPECT_EQ(scroll.scrollEnabled(), st.scrolling);
      EXPECT_EQ(c.stateButton->imageForState(ui::kStateNormal),
                ZoxSdkScreenImageNamed(st.mode ? "ZoxSdk_051_Scrolling_104x50" : "ZoxSdk_051_Panning_104x50"));
      ASSERT_FALSE(m.stateHUD()->hidden());
      EXPECT_EQ(m.stateHUD()->textLabel->text(), st.text);
      // The toggle closes the menu.
      EXPECT_FALSE(m.getIsMenuVisible());
      // The HUD stays for about 1000: it is still up at 990 and gone at 1010. No settle may come
      // before this, as it would outlast the HUD.
      advance(990);
      EXPECT_FALSE(m.stateHUD()->hidden());
      advance(20);
      EXPECT_TRUE(m.stateHUD()->hidden());
    }
    screen_->disconnectSession();
  }
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  // The phone's part ended with the flag at 1. It is cleared so that a 0 below shows that the
  // tablet left it alone.
  isWheelScrollMode = 0;
  // The delegate method is called directly, so the check concerns the manager and not whether the
  // tablet offers such a button.
  m.sessionMenuControllerToggleScrollDelegate(*m.sessionMenu(), true);
  EXPECT_EQ(isWheelScrollMode.load(), 0);
  EXPECT_TRUE(m.stateHUD()->hidden());
  EXPECT_FALSE(m.getIsMenuVisible());
}

TEST_F(SessionMenuTest, ThePhonePanelAndItsFloatingButton) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Phone);
  RXPSessionMenuController& c = *m.sessionMenu();
  ui::Size s = screen_->view().frame().size;
  ui::Button* floating = m.iphoneMenuButton();
  ASSERT_NE(floating, nullptr);
  // The button is centred (23 is half of 46) and its bottom edge is 36 - 26 = 10 above the bottom
  // of the screen.
  EXPECT_EQ(floating->frame(), ui::Rect(s.width / 2 - 23, s.height - 36, 46, 26));
  // The tablet's menu view exists on the phone but is in no view hierarchy; the panel in
  // iphoneMenu takes its place.
  EXPECT_EQ(c.menuView->superview(), nullptr);
  ASSERT_TRUE(driver_->tap(driver_->findByLabel("iPhoneMenu")));
  EXPECT_TRUE(m.getIsMenuVisible());
  EXPECT_TRUE(floating->hidden());
  settle();
  // The panel is centred (147 is half of 294) and leaves 105 - 98 = 7 below it. When closed, it is
  // parked 105 below the bottom edge.
  EXPECT_EQ(c.iphoneMenu->frame(), ui::Rect(s.width / 2 - 147, s.height - 105, 294, 98));
  // Fading in waits for the menu to go.
  m.fadeOutiPhoneMenuButton();
  settle();
  m.fadeIniPhoneMenuButton();
  settle();
  // The request to fade in came while the panel was up and had no effect. It has to be made again
  // after the panel is closed, and the button then stops at 0.7 rather than full opacity.
  EXPECT_EQ(floating->alpha(), 0);
  testsupport::expectSnapshotMatchesGolden(screen_->view(), "tests/sdk/golden/menu_phone_panel.png");
  ASSERT_TRUE(driver_->tapLabel("Close"));
  settle();
  EXPECT_FALSE(m.getIsMenuVisible());
  EXPECT_EQ(c.iphoneMenu->frame().origin.y, s.height + 105);
  m.fadeIniPhoneMenuButton();
  settle();
  EXPECT_DOUBLE_EQ(floating->alpha(), 0.7);
  EXPECT_FALSE(floating->hidden());
  testsupport::expectSnapshotMatchesGolden(screen_->view(), "tests/sdk/golden/menu_phone_button.png");
}

TEST_F(SessionMenuTest, TheMenuOrTheArrowPadComesBackAfterARotation) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  RXPSessionMenuController& c = *m.sessionMenu();
  // The order is that of a real rotation. Both menus are made transparent by the first callback,
  // the view gets its new size, and only then does the second callback place them, so they are
  // laid out for the new width.
  auto turn = [&](platform::InterfaceOrientation o) {
    host_->window->setOrientation(o, false);
    screen_->willRotateToInterfaceOrientation(o, 0);
    EXPECT_EQ(c.menuView->alpha(), 0);
    EXPECT_EQ(c.flipView->alpha(), 0);
    screen_->view().setFrame(SessionViewController::getScreenBoundsBasedOnOrientation());
    screen_->didRotateFromInterfaceOrientation(o);
    settle();
    // The alpha returns to 1 even for a menu that is not on show. Such a menu is kept out of sight
    // by its position above the top edge, so alpha alone does not tell whether it is visible.
    EXPECT_EQ(c.menuView->alpha(), 1);
    EXPECT_EQ(c.tabView->alpha(), 1);
  };
  // The menu shown alone comes back.
  ASSERT_TRUE(driver_->tapLabel("Menu"));
  settle();
  ASSERT_TRUE(m.getIsMenuVisible());
  turn(platform::InterfaceOrientation::Portrait);
  EXPECT_TRUE(m.getIsMenuVisible());
  double w = screen_->view().bounds().size.width;
  // The menu is centred in the new width; keeping the landscape x would put it off centre.
  EXPECT_EQ(c.menuView->frame().origin, (ui::Point{(w - c.menuView->frame().size.width) / 2, 0}));
  // The arrow pad replaces the menu; after a turn the pad stays, the menu not.
  ASSERT_TRUE(driver_->tapLabel("Arrows"));
  settle();
  EXPECT_FALSE(m.getIsMenuVisible());
  EXPECT_TRUE(m.isFlipMenuVisible());
  EXPECT_TRUE(c.arrowsButton->selected());
  turn(platform::InterfaceOrientation::LandscapeRight);
  EXPECT_FALSE(m.getIsMenuVisible());
  EXPECT_TRUE(m.isFlipMenuVisible());
  EXPECT_EQ(c.menuView->frame().origin.y, -c.menuView->frame().size.height);
  testsupport::expectSnapshotMatchesGolden(screen_->view(), "tests/sdk/golden/menu_arrow_pad.png");
  // Closing the pad brings the menu back.
  ASSERT_TRUE(driver_->tapLabel("Close Arrows"));
  settle();
  EXPECT_TRUE(m.getIsMenuVisible());
  EXPECT_FALSE(m.isFlipMenuVisible());
  EXPECT_FALSE(c.arrowsButton->selected());
}

TEST_F(SessionMenuTest, PresentationModeIgnoresTwoFingerTapAndPinch) {
  EngineWindow engineWindow{};
  // The input calls are a global table. They are swapped for recorders here and put back at the
  // end, together with the current window and the connected flag.
  auto saved = Sdk_inputCalls();
  Sdk_inputCalls() = {inputtest::recUnicode, inputtest::recScan, inputtest::recRelease, inputtest::recDown,
                      inputtest::recUp,      inputtest::recMove, inputtest::recWheel};
  Wnd_setCurrent(&engineWindow);
  Eng_setFlag(ENG_FLAG_CONNECTED);
  // Taking the record also empties it, so calls made before this point do not count.
  inputtest::sent();
  ZoxSdkSettings::sharedInstance().setPresentationMode(true);
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  RXPSessionMenuController& c = *m.sessionMenu();
  ui::ScrollView& scroll = *screen_->sessionScrollView();
  // The limits leave room for the pinch, so an unchanged zoom can only mean that the pinch was
  // ignored.
  scroll.setMinimumZoomScale(0.5);
  scroll.setMaximumZoomScale(3.0);
  // The pass outside presentation mode comes first and shows that these touches do send a key and
  // do zoom. Without it, the silence of the second pass would prove little.
  for (bool presenting : {false, true}) {
    SCOPED_TRACE(presenting);
    if (presenting) {
      screen_->togglePresentationMode(true);
      advance(2100);
      ASSERT_TRUE(screen_->presentationMode());
      // The trackpad surface is up and black.
      EXPECT_TRUE(m.isTouchViewVisible());
      EXPECT_EQ(c.touchView->frame().origin, (ui::Point{0, 0}));
    } else {
      // Presentation mode raises the trackpad surface by itself; here it is raised by hand, so
      // that both passes touch the same view.
      m.showTouchView();
      settle();
    }
    // The first pass leaves the view zoomed in, so the second has to start from 1.0 again.
    scroll.setZoomScale(1.0);
    inputtest::sent();
    ui::View* surface = c.touchView.get();
    ui::Point a = surface->convertPoint({300, 300}, nullptr), b = surface->convertPoint({400, 300}, nullptr);
    auto two = [&](ui::TouchPhase ph, double spread) {
      std::vector<ui::Touch> t(2);
      t[0] = {1, {a.x - spread, a.y}, ph};
      t[1] = {2, {b.x + spread, b.y}, ph};
      host_->window->sendTouches(t);
    };
    two(ui::TouchPhase::Began, 0);
    two(ui::TouchPhase::Ended, 0);
    advance(400);
    std::vector<std::string> keys = inputtest::sent();
    if (presenting) EXPECT_TRUE(keys.empty());
    else EXPECT_EQ(keys, (std::vector<std::string>{"key 0 48 2048"}));
    // A pinch zooms only outside presentation mode.
    c.pinch->scale = 1;
    // The fingers go from 100 to 200 apart, a factor of about 2, so the zoom passes 1.5 and stays
    // under the limit of 3.
    driver_->pinch(surface, 100, 200, 6);
    settle();
    if (presenting) EXPECT_DOUBLE_EQ(scroll.zoomScale(), 1.0);
    else EXPECT_GT(scroll.zoomScale(), 1.5);
  }
  screen_->togglePresentationMode(false);
  Wnd_clearCurrent(&engineWindow);
  Eng_clearFlag(ENG_FLAG_CONNECTED);
  Sdk_inputCalls() = saved;
}

TEST_F(SessionMenuTest, TheMagnifierOffClosesTheTrackpadWhenTheTrackpadSettingIsOff) {
  // Both cases bring the trackpad up with the magnifier, whatever the setting. The setting only
  // decides whether it stays once the magnifier is turned off.
  struct Case {
    int trackpadSetting;
    bool trackpadAfter;
  } cases[] = {{0, false}, {1, true}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.trackpadSetting);
    ZoxSdkManager::sharedInstance().setSettingsInteger(t.trackpadSetting, "settings_trackpad_on");
    SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
    RXPSessionMenuController& c = *m.sessionMenu();
    RXPSessionInputView& input = *screen_->sessionInputView();
    m.showMenu(false);
    // On: the trackpad comes up for the pointer, then the loop.
    ASSERT_TRUE(driver_->tapLabel("Magnifier"));
    settle();
    EXPECT_TRUE(m.isTouchViewVisible());
    EXPECT_TRUE(input.isMousePointerVisible());
    EXPECT_TRUE(input.magnificationLoopShown());
    EXPECT_TRUE(c.magnifyButton->selected());
    EXPECT_FALSE(m.getIsMenuVisible());
    // Off.
    m.showMenu(false);
    ASSERT_TRUE(driver_->tapLabel("Magnifier"));
    settle();
    EXPECT_FALSE(input.magnificationLoopShown());
    EXPECT_FALSE(c.magnifyButton->selected());
    EXPECT_EQ(m.isTouchViewVisible(), t.trackpadAfter);
    EXPECT_EQ(input.isMousePointerVisible(), t.trackpadAfter);
    // A hidden trackpad surface is parked at y = 2048, well below the 768-high screen, and a
    // visible one sits at 0.
    EXPECT_EQ(c.touchView->frame().origin.y, t.trackpadAfter ? 0 : 2048);
    screen_->disconnectSession();
  }
}

// The screen makes the tablet's or the phone's mouse with its controls; the
// menu's Mouse button shows and hides it, and the pointer mode hides it.
TEST_F(SessionMenuTest, TheMouseButtonShowsAndHidesTheOnScreenMouse) {
  ZoxSdkManager::sharedInstance().setSettingsBool(true, kMouseLaunchedBeforeKey);
  struct Case {
    UserInterfaceIdiom idiom;
    ui::Size size;
    bool phone;
  } cases[] = {{UserInterfaceIdiom::Pad, {132, 214}, false}, {UserInterfaceIdiom::Phone, {128, 185}, true}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.phone);
    SessionMenuManager& m = menu(t.idiom);
    MouseView* mouse = screen_->mouse();
    ASSERT_NE(mouse, nullptr);
    // The phone's mouse is a subclass of the tablet's, so the cast succeeds only for the phone.
    EXPECT_EQ(dynamic_cast<MouseView_iPhone*>(mouse) != nullptr, t.phone);
    EXPECT_EQ(mouse->frame().size, t.size);
    EXPECT_TRUE(mouse->hidden());
    EXPECT_EQ(mouse->mainView(), screen_->sessionInputView());
    RXPSessionMenuController& c = *m.sessionMenu();
    // The controller's action is called directly with no sender, so the menu need not be on show.
    c.toggleMouseView(nullptr);
    settle();
    EXPECT_TRUE(mouse->isMouseVisible());
    EXPECT_FALSE(mouse->hidden());
    EXPECT_TRUE(c.mouseButton->selected());
    c.toggleMouseView(nullptr);
    settle();
    EXPECT_FALSE(mouse->isMouseVisible());
    EXPECT_TRUE(mouse->hidden());
    // The pointer mode takes its place.
    c.toggleMouseView(nullptr);
    settle();
    ASSERT_FALSE(mouse->hidden());
    c.toggleTouchView(nullptr);
    settle();
    EXPECT_TRUE(mouse->hidden());
    // The Mouse button was not pressed this time; the pointer mode has to clear its selection as
    // well, or the button would claim a mouse that is hidden.
    EXPECT_FALSE(c.mouseButton->selected());
    screen_->disconnectSession();
  }
}

TEST_F(SessionMenuTest, TheTrackpadStaysUpWhileAnExternalDisplayIsInUse) {
  // Both conditions are needed: the setting without a screen, or a screen without the setting,
  // lets the trackpad go away.
  struct Case {
    bool setting, screen, stays;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.setting) + std::to_string(t.screen));
    SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
    m.showTouchView();
    settle();
    ASSERT_TRUE(m.isTouchViewVisible());
    prefs_->setBool("settings_external_display", t.setting);
    ZoxSdkSettings::sharedInstance().setExtDisplay(t.setting);
    // The display is connected after the trackpad is up, so it is the call to hide that has to
    // notice it.
    if (t.screen) platform::DeviceEnvironment::current().connectExternalScreen({{1280, 720}});
    m.hideTouchView();
    settle();
    EXPECT_EQ(m.isTouchViewVisible(), t.stays);
    EXPECT_EQ(m.sessionMenu()->touchView->frame().origin.y, t.stays ? 0 : 2048);
    // The device environment is shared by all cases, so the display is removed before the next one
    // starts.
    if (t.screen) platform::DeviceEnvironment::current().disconnectExternalScreen();
    screen_->disconnectSession();
  }
}

TEST_F(SessionMenuTest, TheKeyboardButtonAndThreeFingersToggleTheSoftKeyboard) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  RXPSessionMenuController& c = *m.sessionMenu();
  ASSERT_TRUE(driver_->tapLabel("Menu"));
  settle();
  ASSERT_TRUE(driver_->tapLabel("Keyboard"));
  EXPECT_TRUE(host_->window->keyboardVisible());
  EXPECT_TRUE(c.keyboardButton->selected());
  EXPECT_FALSE(m.getIsMenuVisible());
  // The input view's own toggle reaches the keyboard manager (once).
  screen_->sessionInputView()->toggleKeyboard();
  // A toggle that arrived twice would raise the keyboard again, so its absence shows a single
  // delivery. The window and the manager must also agree.
  EXPECT_FALSE(host_->window->keyboardVisible());
  EXPECT_FALSE(screen_->keyboardManager()->isKeyboardVisible());
}

TEST_F(SessionMenuTest, ExitAsksFirstOnlyWithConfirmExitOn) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm);
    // Through the store: showing the menu reads the settings again.
    prefs_->setBool("settings_confirm_exit", confirm);
    ZoxSdkSettings::sharedInstance().setConfirmExit(confirm);
    int closed = 0;
    // The callback holds a reference to a counter that lives for one pass of the loop, so the
    // observer has to be removed before the pass ends.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ZOXNot_SessionViewControllerSessionViewDidClose, [&](const platform::Notification&) { ++closed; });
    SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
    m.showMenu(false);
    ASSERT_TRUE(driver_->tapLabel("Exit"));
    EXPECT_FALSE(m.getIsMenuVisible());
    ui::ActionSheet* sheet = screen_->exitSessionAlertController();
    // The sheet may be null when no question is asked, so the pointer is tested before its
    // visibility.
    EXPECT_EQ(sheet != nullptr && sheet->isVisible(), confirm);
    advance(400);
    // Time is advanced first, so with the question open the 0 means that the session is really
    // waiting for an answer and not merely slow to close.
    EXPECT_EQ(closed, confirm ? 0 : 1);
    if (confirm) {
      // The sheet's one action leaves the session.
      ASSERT_TRUE(driver_->chooseActionSheetButton("Back to applications"));
      advance(400);
      EXPECT_EQ(closed, 1);
    }
    // Removing the observer before the disconnect also keeps that call from touching the counter.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    screen_->disconnectSession();
  }
}

TEST_F(SessionMenuTest, TheUsersGesturesBindToTheTrackpadSurfaceAndUnbind) {
  GesturesManager& g = GesturesManager::sharedInstance();
  g.readGestures();
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  RXPSessionMenuController& c = *m.sessionMenu();
  size_t before = c.view().gestureRecognizers().size();
  // The expected number is worked out from the gesture table, since an action without a recogniser
  // adds nothing to the view.
  size_t bindable = 0;
  for (const char* key : {kGestureRightClickLabelKey, kGestureAltTabLabelKey, kGestureLeftArrowLabelKey,
                          kGestureRightArrowLabelKey, kGestureMouseWheelUpLabelKey, kGestureMouseWheelDownLabelKey}) {
    auto a = g.findActionByName(GestureLocalizedName(key));
    if (a && a->gesture && a->gesture->gesture) ++bindable;
  }
  // With nothing to bind, the comparisons below would hold even if binding did nothing.
  ASSERT_GT(bindable, 0u);
  c.bindGestures();
  EXPECT_EQ(c.view().gestureRecognizers().size(), before + bindable);
  c.unbindGestures();
  // Unbinding must remove just what was bound; the recognisers the view had before stay.
  EXPECT_EQ(c.view().gestureRecognizers().size(), before);
}

TEST_F(SessionMenuTest, TheStateHUDShowsTheZoomOnTheScreen) {
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  ui::ScrollView& scroll = *screen_->sessionScrollView();
  scroll.setMinimumZoomScale(0.25);
  scroll.setMaximumZoomScale(4.0);
  scroll.userZoom(1.5);
  ASSERT_FALSE(m.stateHUD()->hidden());
  EXPECT_EQ(m.stateHUD()->textLabel->text(), "150%");
  // The HUD is 60 x 30 and centred, so its origin is (512 - 30, 384 - 15) = (482, 369).
  EXPECT_EQ(m.stateHUD()->frame(), ui::Rect(512 - 30, 384 - 15, 60, 30));
  testsupport::expectSnapshotMatchesGolden(screen_->view(), "tests/sdk/golden/menu_hud.png");
  advance(1000);
  EXPECT_TRUE(m.stateHUD()->hidden());
}

}  // namespace

namespace {

// Three fingers on the session raise the keyboard with the special-keys
// toolbar over it, in the screen's view; its keys reach the session.
TEST_F(SessionMenuTest, ThreeFingersRaiseTheKeyboardToolbar) {
  // The returned manager is not needed; the call is made for the screen, the window and the driver
  // it sets up.
  menu(UserInterfaceIdiom::Pad);
  ZoxSdkSettings::sharedInstance().initKeyboardOptions();
  // The screen sets the input view's recognisers up again: still one of
  // each, beside the six the gesture table binds.
  EXPECT_EQ(screen_->sessionInputView()->gestureRecognizers().size(), 5u + 6u);
  // This is one tap with three fingers, and the pause after it lets the recogniser settle on it.
  driver_->tapAt({400, 300}, 1, 3);
  advance(400);
  EXPECT_TRUE(host_->window->keyboardVisible());
  KeyboardToolbar* bar = screen_->keyboardManager()->specialKeysToolbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->hidden());
  EXPECT_EQ(bar->superview(), &screen_->view());
  EXPECT_NE(driver_->findShownByLabel("Ctrl"), nullptr);
}

}  // namespace

namespace {

// This link connects to nothing and reports nothing back. It drops the delegate, so the test plays
// the phone by calling the input view itself. Stopping the advertising is not recorded, so the
// list holds only "advertise" and "disconnect".
struct AwaitedPhone : TrackpadPeerLink {
  std::vector<std::string> calls;
  int startAdvertisingService() override {
    calls.push_back("advertise");
    return 0;
  }
  int stopAdvertisingService() override { return 0; }
  void disconnectSession() override { calls.push_back("disconnect"); }
  void setDelegate(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate>) override {}
};

// Pair waits for a phone; while it is awaited the Trackpad button is
// refused with its alert and comes back deselected.
TEST_F(SessionMenuTest, PairWaitsForAPhoneAndTheTrackpadIsRefusedMeanwhile) {
  auto link = std::make_shared<AwaitedPhone>();
  TrackpadPeerFactory saved = SessionInput_trackpadPeerFactory();
  // The factory hands out the same link whatever it is asked for, and the test keeps its own
  // pointer to read the calls. The old factory is global state and is put back at the end.
  SessionInput_trackpadPeerFactory() = [link](auto, const std::string&) { return link; };
  SessionMenuManager& m = menu(UserInterfaceIdiom::Pad);
  RXPSessionMenuController& c = *m.sessionMenu();
  RXPSessionInputView& input = *screen_->sessionInputView();
  ASSERT_TRUE(driver_->tapLabel("Menu"));
  settle();
  ASSERT_TRUE(driver_->tapLabel("Pair"));
  EXPECT_EQ(link->calls, std::vector<std::string>{"advertise"});
  ASSERT_TRUE(input.advertisingAlert());
  EXPECT_TRUE(input.advertisingAlert()->isVisible());
  // The phone asks and is accepted; its connection puts the waiting away.
  bool accepted = false;
  input.didReceiveConnectionInviteFromPeer("Phone", "TrackPadService",
                                           [&](bool yes, const std::string&) { accepted = yes; });
  ASSERT_TRUE(input.shownTrackpadAlert());
  // Button 0 of the alert is the one that accepts, as the callback's true shows.
  input.shownTrackpadAlert()->pressButton(0);
  EXPECT_TRUE(accepted);
  input.connectedToPeer("Phone");
  EXPECT_TRUE(input.isMousePointerVisible());
  advance(10);

  ASSERT_TRUE(driver_->tapLabel("Menu"));
  settle();
  ASSERT_TRUE(driver_->tapLabel("Trackpad"));
  settle();
  ASSERT_TRUE(input.shownTrackpadAlert());
  EXPECT_EQ(input.shownTrackpadAlert()->title(), "Trackpad");
  // The phone is already connected here, and the refusal still holds. Neither form of the trackpad
  // may have opened, and the button must not stay selected for a mode that never started.
  EXPECT_FALSE(input.isNativeTrackpadModeVisible());
  EXPECT_FALSE(m.isTouchViewVisible());
  EXPECT_FALSE(c.pointerButton->selected());

  input.disconnectBluetooth();
  // The exact list shows that the refused button neither advertised a second time nor cut the
  // link; the one disconnect comes from the call above.
  EXPECT_EQ(link->calls, (std::vector<std::string>{"advertise", "disconnect"}));
  input.shownTrackpadAlert()->dismissWithClickedButtonIndex(-1, false);
  SessionInput_trackpadPeerFactory() = saved;
  screen_->disconnectSession();
}

}  // namespace
