// The keyboard toolbars of the tablet and the phone with the keyboard
// manager around them: the hardware-keyboard probe, the pinned toolbar,
// the hidden text view following the caret, the tablet's Bluetooth-mouse
// hit test and arrow pad, the phone's close button and key settings, and
// the two key panels.
#include <gtest/gtest.h>

#include "input_support.h"
#include "platform/accessories.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/ui/font.h"
#include "platform/ui/snapshot.h"
#include "sdk/device_details.h"
#include "sdk/input/key_panels.h"
#include "sdk/input/keyboard_toolbar_ipad.h"
#include "sdk/input/keyboard_toolbar_iphone.h"
#include "sdk/screen/extended_keys_view.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;
using V = std::vector<std::string>;
using inputtest::sent;

// A panel that closes as the screen's does: it tells its delegate.
class FakePanel : public ExtendedKeysPanel {
 public:
  void resizeViewWithKeyboardHeight(float) override {}
  void dismissExtendedKeysView() override {
    dismissed = true;
    // The pointer is copied and the member cleared before the call, so a second dismissal, even
    // one made from inside the callback, notifies nobody.
    if (auto* d = delegate) {
      delegate = nullptr;
      d->extendedKeysViewWasDismissed();
    }
  }
  bool interceptMouseClickAt(ui::Point) override { return false; }
  void setUpdateDelegate(ZoxSdkExtendedKeysViewDelegate* d) override { delegate = d; }
  ZoxSdkExtendedKeysViewDelegate* delegate = nullptr;
  bool dismissed = false;
};

// The screen as the toolbars see it: the screen's arrow pad (its presses
// recorded), a panel, the menu's side and the modal presentation recorded.
class BarsSession : public inputtest::RecordingSession {
 public:
  ArrowPad makeArrowKeys() override {
    pad = std::make_shared<ArrowKeys>();
    // Only the first pair is spelled out; it fixes the element type that the braced ones convert
    // to. The name is copied into each lambda as a string, so a press on the upper button records
    // "arrow Up".
    for (auto [b, name] : {std::pair{pad->upButton.get(), "Up"}, {pad->leftButton.get(), "Left"},
                           {pad->downButton.get(), "Down"}, {pad->rightButton.get(), "Right"}})
      b->addTarget([this, n = std::string(name)](ui::Control&) { calls.push_back("arrow " + n); },
                   ui::kEventTouchUpInside);
    // Hands out raw button pointers next to the shared pad that owns them. The session keeps its
    // own reference, so tests can inspect the pad at any time.
    return {pad, pad->upButton.get(), pad->leftButton.get(), pad->downButton.get(), pad->rightButton.get()};
  }
  std::shared_ptr<ExtendedKeysPanel> makeExtendedKeysView(const std::string&, float,
                                                          ZoxSdkExtendedKeysViewDelegate* d) override {
    // A new panel replaces the last one here, so tests see the most recently opened panel, with
    // its dismissed flag starting at false.
    panel = std::make_shared<FakePanel>();
    panel->setUpdateDelegate(d);
    return panel;
  }
  void setMenuKeyboardButtonSelected(bool s) override { calls.push_back(s ? "menu keyboard on" : "menu keyboard off"); }
  void closeSessionFromMenu() override { calls.push_back("closeSession"); }
  void extDisplayDisconnected() override { calls.push_back("extDisplayDisconnected"); }
  void setMenuModalVisible(bool v) override { calls.push_back(v ? "modal on" : "modal off"); }
  std::shared_ptr<ui::ViewController> makePhoneKeyboardSettings() override {
    return std::make_shared<ui::ViewController>();
  }
  void presentModalViewController(std::shared_ptr<ui::ViewController> vc) override {
    // Holds the controller while it is on screen; dismissModalViewController() drops this
    // reference.
    presented = vc;
    calls.push_back("present");
  }
  void dismissModalViewController() override {
    presented.reset();
    calls.push_back("dismiss");
  }
  std::shared_ptr<ArrowKeys> pad;
  std::shared_ptr<FakePanel> panel;
  std::shared_ptr<ui::ViewController> presented;
};

// Runs the toolbars against BarsSession instead of the base fixture's session, so tests here call
// start() and not makeView().
class KeyboardBarsTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // Key widths follow their titles and the goldens show them, so the language is pinned.
    ZoxSdkDevice::setPreferredLocalization("en");
    ZoxSdkSettings::sharedInstance().initKeyboardOptions();
  }
  void TearDown() override {
    // Localization, accessories and device idiom are process-wide; left as they are, they would
    // leak into the next test.
    ZoxSdkDevice::setPreferredLocalization("");
    platform::AccessoryManager::shared().setConnectedAccessories({});
    platform::DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
    InputTest::TearDown();
  }
  // The session view with its keyboard manager on the given device; the
  // toolbar and the input-method toolbar live in the root view.
  void start(UserInterfaceIdiom idiom, bool hardware = false) {
    // Idiom and hardware keyboard are set before the manager is built, because the idiom decides
    // which toolbar class the manager ends up with.
    platform::DeviceEnvironment::current().setIdiom(idiom);
    window.setHardwareKeyboardAttached(hardware);
    bars.host = &root->view();
    bars.scroll = &scroll;
    view = std::make_shared<RXPSessionInputView>(ui::Rect{0, 0, 1024, 768});
    root->view().addSubview(view);
    keyboard = std::make_unique<SessionKeyboardManager>(&bars);
    bars.view = view.get();
    bars.keyboard = keyboard.get();
    view->setDelegate(&bars);
    // Comes after the view, the manager and the delegate are linked through bars, since creating
    // the text view may ask the session for any of them.
    keyboard->createTextView();
    window.layoutPass();
  }
  // 400 ms on the manual clock lets the keyboard finish going up or down before frames and
  // visibility are read.
  void settle() { wait(400); }
  KeyboardToolbar& bar() { return *keyboard->getKeyboardToolbar(); }
  // A cast to a reference throws std::bad_cast when the test runs on the other idiom, so a mix-up
  // ends the test instead of giving a null pointer.
  KeyboardToolbar_iPad& pad() { return dynamic_cast<KeyboardToolbar_iPad&>(bar()); }
  KeyboardToolbar_iPhone& phone() { return dynamic_cast<KeyboardToolbar_iPhone&>(bar()); }
  std::vector<std::string> calls() {
    // Reading empties the list, so each check sees just the calls made since the one before.
    auto c = bars.calls;
    bars.calls.clear();
    return c;
  }

  BarsSession bars;
  ui::ScrollView scroll;
};

// --- The probe.

TEST_F(KeyboardBarsTest, KeyboardProbeFindsTheHardwareKeyboardAndRestoresTheKeyboard) {
  // All four combinations of a hardware keyboard and a keyboard that was already showing. The
  // probe has to detect the first and leave the second as it found it.
  struct Row {
    bool hardware, visibleBefore;
    bool firstResponderAfter;
  } rows[] = {
      {false, false, false},
      {false, true, true},
      {true, false, true},  // hardware keys reach the session through the text view
      {true, true, true},
  };
  int willShow = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      ui::kKeyboardWillShowNotification, [&](const platform::Notification&) { ++willShow; });
  start(UserInterfaceIdiom::Pad);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.hardware) + std::to_string(r.visibleBefore));
    // Each row starts with the keyboard down and the text view out of focus, whatever the row
    // before left behind.
    keyboard->hideKeyboard();
    keyboard->virtualTextView().resignFirstResponder();
    settle();
    window.setHardwareKeyboardAttached(r.hardware);
    if (r.visibleBefore) keyboard->showKeyboard();
    settle();
    // Zeroed after showKeyboard(), so only notifications raised by the probe itself are counted.
    willShow = 0;
    keyboard->handleBluetoothKeyboardPresent();
    settle();
    EXPECT_EQ(keyboard->bluetoothKeyboardPresent(), r.hardware);
    // This is how the probe tells the two cases apart: without a hardware keyboard, focus on the
    // text view raises the on-screen keyboard and its notification; with one, no notification
    // comes.
    EXPECT_EQ(willShow > 0, !r.hardware && true);
    EXPECT_EQ(keyboard->isKeyboardVisible(), r.visibleBefore);
    EXPECT_EQ(keyboard->virtualTextView().isFirstResponder(), r.firstResponderAfter);
    // The manager's idea of visible and the window's differ in the last row: the manager still
    // reports the keyboard as shown, while a hardware keyboard keeps the on-screen one away.
    EXPECT_EQ(window.keyboardVisible(), r.visibleBefore && !r.hardware);
    EXPECT_TRUE(keyboard->imeToolbar()->hidden());
  }
  // The observer captures the local counter by reference, so it must be removed before the test
  // returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KeyboardBarsTest, KeyboardProbeAKeyboardDockAmongTheAccessoriesTogglesTheKeyboard) {
  start(UserInterfaceIdiom::Pad, true);
  auto& accessories = platform::AccessoryManager::shared();
  // The dock is already in the list when the check runs, which brings the toolbar up. After that
  // each connect of the named dock toggles it, and other accessories leave it alone.
  accessories.setConnectedAccessories({{"Game Pad"}, {"Keyboard Dock"}});
  keyboard->checkForPhysicalKeyboard();
  EXPECT_FALSE(bar().hidden());
  accessories.connect({"Game Pad"});
  EXPECT_FALSE(bar().hidden());
  accessories.connect({"Keyboard Dock"});
  EXPECT_TRUE(bar().hidden());
  // The dock's name is a setting.
  platform::HostPrefs::standard().setString("settings_keyboard_dock_name", "Dock Two");
  accessories.connect({"Keyboard Dock"});
  EXPECT_TRUE(bar().hidden());
  // With "Dock Two" set, the old name no longer matches and the toolbar stays hidden; the new name
  // toggles it back into view.
  accessories.connect({"Dock Two"});
  EXPECT_FALSE(bar().hidden());
  // Clears the name again, as preferences outlast the test.
  platform::HostPrefs::standard().set("settings_keyboard_dock_name", nullptr);
}

// --- Pinning.

TEST_F(KeyboardBarsTest, KeyboardPinAHardwareKeyboardTogglesTheToolbarAtTheBottom) {
  struct Row {
    UserInterfaceIdiom idiom;
    double height;  // the phone's own layout makes it 42 with a hardware keyboard
    // The tablet tells the menu about the toolbar going up and down; the phone reports nothing,
    // hence its empty lists.
    V firstCalls, secondCalls;
  } rows[] = {
      {UserInterfaceIdiom::Pad, 58, {"menu keyboard on"}, {"menu keyboard off"}},
      {UserInterfaceIdiom::Phone, 42, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.height);
    start(r.idiom, true);
    calls();
    keyboard->toggleKeyboard();
    settle();
    EXPECT_FALSE(bar().hidden());
    // Flush with the bottom of the 768-point window: the tablet's bar starts at 768 - 58 = 710,
    // the phone's at 768 - 42 = 726.
    EXPECT_EQ(bar().frame(), (ui::Rect{0, 768 - r.height, 1024, r.height}));
    EXPECT_FALSE(keyboard->isKeyboardVisible());
    EXPECT_FALSE(window.keyboardVisible());
    // Focus stays on the text view although no keyboard shows, because hardware keys arrive
    // through it.
    EXPECT_TRUE(keyboard->virtualTextView().isFirstResponder());
    EXPECT_EQ(calls(), r.firstCalls);
    keyboard->toggleKeyboard();
    settle();
    EXPECT_TRUE(bar().hidden());
    EXPECT_EQ(calls(), r.secondCalls);
    // Destroys this row's manager before start() builds the next one. Plain reassignment would
    // create the new manager while the old one still lived.
    keyboard.reset();
  }
}

TEST_F(KeyboardBarsTest, KeyboardPinUnpinningWhileTheKeyboardIsDownHidesTheToolbarAndItsTools) {
  start(UserInterfaceIdiom::Pad);
  keyboard->showKeyboard();
  settle();
  // Pinned while the keyboard is up, so hiding the keyboard afterwards shows what the pin alone
  // keeps on screen.
  pad().pinButton()->sendActions(ui::kEventTouchUpInside);
  EXPECT_TRUE(keyboard->pinKeyboard());
  // Pinned, the toolbar stays at the bottom when the keyboard goes down.
  keyboard->hideKeyboard();
  settle();
  EXPECT_FALSE(bar().hidden());
  EXPECT_EQ(bar().frame(), (ui::Rect{0, 710, 1024, 58}));
  pad().arrowKeyButton()->sendActions(ui::kEventTouchUpInside);
  // Opened through the manager, the key settings leave the arrow pad up, where the toolbar's own
  // button would close it. Both tools are therefore open when the pin is released.
  keyboard->showExtendedKeysPopover();
  ASSERT_TRUE(bars.panel && bars.pad);
  EXPECT_FALSE(bars.pad->hidden());
  // With the keyboard down, the pin is all that holds the toolbar up, so releasing it takes the
  // bar, the pad and the panel away together.
  pad().pinButton()->sendActions(ui::kEventTouchUpInside);
  EXPECT_FALSE(keyboard->pinKeyboard());
  EXPECT_TRUE(bar().hidden());
  EXPECT_TRUE(bars.pad->hidden());
  EXPECT_TRUE(bars.panel->dismissed);
  EXPECT_FALSE(keyboard->extendedKeysPopoverVisible());
}

// --- Caret following.

TEST_F(KeyboardBarsTest, CaretFollowTheTextViewGoesToTheCaretAndBackAfterTyping) {
  start(UserInterfaceIdiom::Pad);
  ui::Toolbar& ime = *keyboard->imeToolbar();
  const double th = ime.frame().size.height;
  // The expected x positions depend on the width of the text already in the hidden view, so it is
  // measured here instead of being written as a number.
  const double t = ui::textWidth(keyboard->virtualTextView().text(), keyboard->virtualTextView().font());
  // The toolbar moves left by 78 points plus the text width, which puts the end of the text at the
  // caret's x. For a caret at 300,200 and 20 high, its bottom is 220 and the toolbar's top goes to
  // 220 - th + 12. A caret off either side, such as x 1100 in a 1024-point window, sends the
  // toolbar to the bottom edge at x -78.
  struct Row {
    ui::Rect caret;
    ui::Point origin;
  } rows[] = {
      {{1100, 300, 2, 20}, {-78, 768 - th}},            // beyond the right edge
      {{-5, 300, 2, 20}, {-78, 768 - th}},              // beyond the left edge
      {{300, 200, 2, 20}, {300 - (t + 78), 220 - th + 12}},  // under the caret
      {{300, 740, 2, 20}, {300 - (t + 78), 740 - th - 16}},  // low: 16 points above it
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.caret.origin.x);
    keyboard->adjustHiddenTextViewPositionWithCaret(r.caret);
    EXPECT_EQ(ime.frame().origin, r.origin);
  }
  // With the session zoomed and scrolled the caret is found on the screen.
  scroll.setContentSize({4096, 4096});
  scroll.setMaximumZoomScale(4);
  scroll.setZoomScale(2);
  scroll.setContentOffset({100, 50});
  // At zoom 2 and offset 100,50 the caret's x is 200 * 2 - 100 = 300 and its bottom is (100 + 10)
  // * 2 - 50 = 170, which are the numbers expected below.
  keyboard->adjustHiddenTextViewPositionWithCaret({200, 100, 2, 10});
  EXPECT_EQ(ime.frame().origin, (ui::Point{300 - (t + 78), 170 - th + 12}));
  // A key at once leaves it there; one 1.5 s after that brings it back.
  auto type = [&] {
    // Types through the text view as the system keyboard would, by replacing the current
    // selection.
    SessionTextView& tv = keyboard->virtualTextView();
    tv.replaceRange(tv.selectedRange(), "a");
  };
  wait(100);
  type();
  EXPECT_EQ(ime.frame().origin, (ui::Point{300 - (t + 78), 170 - th + 12}));
  wait(1500);
  type();
  // Home is the left edge, resting on the bottom of the window.
  EXPECT_EQ(ime.frame().origin, (ui::Point{0, 768 - th}));
  // Drains what the typed letters queued, so that none of it runs after the fixture is gone.
  sent();
}

// --- The tablet's toolbar.

TEST_F(KeyboardBarsTest, TabletToolbarLayoutAndTheToolsThatCloseEachOther) {
  start(UserInterfaceIdiom::Pad);
  keyboard->pinKeyboardToolbar();
  window.layoutPass();
  // Keyboard down: at the bottom, in its parts.
  EXPECT_EQ(bar().frame(), (ui::Rect{0, 768 - 58, 1024, 58}));
  EXPECT_EQ(pad().pinButtonKeyboardToolBar()->frame(), (ui::Rect{1024 - 290, 0, 290, 58}));
  EXPECT_EQ(pad().segmentedControlButtonToolBar()->frame(), (ui::Rect{0, 0, 87, 58}));
  EXPECT_EQ(pad().leftIndicatorView()->frame(), (ui::Rect{87, 0, 1, 58}));
  // The five parts fill the bar without gaps: 87 + 1 + 645 + 1 + 290 = 1024. A change to one width
  // has to be made up by the ribbon, which takes what is left.
  EXPECT_EQ(pad().keyboardScrollView()->frame(), (ui::Rect{88, 0, 1024 - 290 - 1 - 88, 58}));
  EXPECT_EQ(pad().rightIndicatorView()->frame(), (ui::Rect{1024 - 290 - 1, 0, 1, 58}));
  // Every key of the ribbon, once, and the first in view.
  ASSERT_GT(bar().ribbonButtons().size(), 2u);
  // Converting to a null view gives window coordinates, so the key can be compared with the
  // ribbon's visible span from 88 to 734, wherever the ribbon is scrolled.
  const ui::Rect first = bar().ribbonButtons()[1]->customView()->convertRect(
      bar().ribbonButtons()[1]->customView()->bounds(), nullptr);
  EXPECT_GE(first.minX(), 88);
  EXPECT_LT(first.maxX(), 1024 - 290);
  // Keyboard up: right above it.
  keyboard->showKeyboard();
  settle();
  EXPECT_FALSE(bar().hidden());
  EXPECT_EQ(bar().frame().maxY(), window.keyboardFrame().minY());
  // The arrow pad centred 145 points from the right, 8 above the keyboard and its toolbar.
  pad().showArrowKeys(nullptr);
  ASSERT_TRUE(bars.pad);
  EXPECT_FALSE(bars.pad->hidden());
  // Opening the pad by a direct call with no sender must still light its button, just as a press
  // does.
  EXPECT_TRUE(pad().arrowKeyButton()->selected());
  const ui::Rect p = bars.pad->frame();
  EXPECT_EQ(p.midX(), 1024 - 145);
  // getKeyboardHeight() includes the toolbar: the pad's bottom lies 8 above that height here, and
  // 8 above the toolbar's top in the next check.
  EXPECT_EQ(p.midY(), 768 - keyboard->getKeyboardHeight() - p.size.height / 2 - 8);
  EXPECT_EQ(p.maxY(), bar().frame().minY() - 8);
  // Key settings close the pad; the pad closes the key settings.
  pad().extendedKeysButton()->sendActions(ui::kEventTouchUpInside);
  // The two tools share the space above the bar, so opening one closes the other and clears its
  // button.
  EXPECT_TRUE(bars.pad->hidden());
  EXPECT_FALSE(pad().arrowKeyButton()->selected());
  EXPECT_TRUE(pad().extendedKeysButton()->selected());
  ASSERT_TRUE(keyboard->extendedKeysPopoverVisible());
  pad().arrowKeyButton()->sendActions(ui::kEventTouchUpInside);
  EXPECT_FALSE(bars.pad->hidden());
  EXPECT_TRUE(bars.panel->dismissed);
  EXPECT_FALSE(keyboard->extendedKeysPopoverVisible());
  EXPECT_FALSE(pad().extendedKeysButton()->selected());
  // Pinned, with the pad open, as PortivoiPad shows it without a keyboard.
  keyboard->hideKeyboard();
  settle();
  keyboard->pinKeyboardToolbar();
  pad().showArrowKeys(nullptr);
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/sdk/golden/keyboard_toolbar_tablet.png");
}

TEST_F(KeyboardBarsTest, TabletToolbarBluetoothMouseClicks) {
  // A Bluetooth mouse comes with a hardware keyboard: the toolbar pinned alone.
  start(UserInterfaceIdiom::Pad, true);
  keyboard->toggleKeyboard();
  ASSERT_TRUE(bar().pinKeyStatus());
  pad().showArrowKeys(nullptr);
  window.layoutPass();
  // Both recorders are emptied, so the rows below can compare whole lists.
  sent();
  calls();
  // interceptMouseClickAt() takes window points, so all targets are converted first. These
  // rectangles are read once; the bar does not move until the row that unpins it.
  const ui::Rect seg = pad().segmentedControl()->convertRect(pad().segmentedControl()->bounds(), nullptr);
  const ui::Rect pin = pad().pinButton()->convertRect(pad().pinButton()->bounds(), nullptr);
  const ui::Rect arrows = pad().arrowKeyButton()->convertRect(pad().arrowKeyButton()->bounds(), nullptr);
  const ui::Rect fn = bar().functionKeysButton()->convertRect(bar().functionKeysButton()->bounds(), nullptr);
  const ui::Rect pg = bar().pageKeysButton()->convertRect(bar().pageKeysButton()->bounds(), nullptr);
  ui::BarButtonItem* esc = bar().itemForTag(9);
  ASSERT_TRUE(esc);
  const ui::Rect escKey = esc->customView()->convertRect(esc->customView()->bounds(), nullptr);
  // The pad's cells: three columns, two rows, its bottom row meeting the toolbar's top.
  const ui::Rect padFrame = bars.pad->frame();
  const double cellW = padFrame.size.width / 3, top = bar().frame().minY() - padFrame.size.height, cellH = 44;
  // Centre of a cell, counted from the upper left. Up is column 1, row 0: one and a half cell
  // widths from the pad's left edge and 22 points below the top.
  auto cell = [&](int col, int row) { return ui::Point{padFrame.minX() + cellW * (col + 0.5), top + cellH * (row + 0.5)}; };
  ui::Button& sendDone = dynamic_cast<ui::Button&>(*keyboard->imeSendDoneItem()->customView());
  // In order: each row starts from the state the one before left.
  struct Row {
    const char* what;
    // Evaluated just before the click, so a button that an earlier row showed or moved, such as
    // Send/Done, is found where it is now.
    std::function<ui::Point()> at;
    // Whether the toolbar claims the click. False means that the caller still has to handle it.
    bool taken;
    std::function<void()> check;
  } rows[] = {
      {"segment 0 in key mode", [&] { return ui::Point{seg.minX() + 5, seg.midY()}; }, false, [] {}},
      {"middle of the segments", [&] { return ui::Point{seg.midX(), seg.midY()}; }, true,
       [&] { EXPECT_TRUE(keyboard->imeEnabled()); }},
      {"the composition bar beside Send",
       [&] { return ui::Point{sendDone.convertRect(sendDone.bounds(), nullptr).minX() - 5, sendDone.convertRect(sendDone.bounds(), nullptr).midY()}; }, true,
       [&] { EXPECT_TRUE(keyboard->imeEnabled()); }},
      {"Send/Done", [&] { return sendDone.convertRect(sendDone.bounds(), nullptr).origin; }, true,
       [&] {
         // Send/Done ends composition but leaves the pinned toolbar in place, ready for the rows
         // that follow.
         EXPECT_FALSE(keyboard->imeEnabled());
         EXPECT_FALSE(bar().hidden());
         // An empty composition sends nothing.
         EXPECT_EQ(sent(), V{});
       }},
      {"the pad's upper left falls through to the ribbon", [&] { return cell(0, 0); }, false, [] {}},
      {"the pad's upper right too", [&] { return cell(2, 0); }, false, [] {}},
      {"Up", [&] { return cell(1, 0); }, true, [&] { EXPECT_EQ(calls(), V{"arrow Up"}); }},
      {"Left", [&] { return cell(0, 1); }, true, [&] { EXPECT_EQ(calls(), V{"arrow Left"}); }},
      {"Right", [&] { return cell(2, 1); }, true, [&] { EXPECT_EQ(calls(), V{"arrow Right"}); }},
      {"a ribbon key", [&] { return ui::Point{escKey.midX(), escKey.midY()}; }, true,
       [&] { EXPECT_EQ(sent(), V{"key 27 0 0"}); }},
      {"a ribbon key's left edge", [&] { return ui::Point{escKey.minX(), escKey.midY()}; }, false, [] {}},
      {"the arrow pad control closes the pad", [&] { return ui::Point{arrows.midX(), arrows.midY()}; }, true,
       [&] { EXPECT_TRUE(bars.pad->hidden()); }},
      {"Fn opens the function keys", [&] { return ui::Point{fn.midX(), fn.midY()}; }, true,
       [&] {
         // A failed ASSERT returns from this lambda only, which is enough to protect the
         // dereference in the next line.
         ASSERT_TRUE(keyboard->functionKeyPanel());
         EXPECT_EQ(keyboard->functionKeyPanel()->view().frame().maxY(), bar().frame().minY());
         EXPECT_TRUE(bar().functionKeysButton()->selected());
       }},
      {"PgUp puts the page keys in their place", [&] { return ui::Point{pg.midX(), pg.midY()}; }, true,
       [&] {
         // Only one key panel is open at a time: opening the page keys removes the function keys
         // and hands the selected state to the other button.
         EXPECT_FALSE(keyboard->functionKeyPanel());
         ASSERT_TRUE(keyboard->pageKeyPanel());
         EXPECT_EQ(keyboard->pageKeyPanel()->view().frame().maxX(), 1024);
         EXPECT_FALSE(bar().functionKeysButton()->selected());
         EXPECT_TRUE(bar().pageKeysButton()->selected());
       }},
      {"PgUp again closes them", [&] { return ui::Point{pg.midX(), pg.midY()}; }, true,
       [&] { EXPECT_FALSE(keyboard->keyPanelVisible()); }},
      {"the pin's corner unpins", [&] { return pin.origin; }, true, [&] {
         // The pin accepts its exact corner, while the ribbon key above refused a click on its
         // left edge; the two hit tests treat their borders differently.
         EXPECT_FALSE(bar().pinKeyStatus());
         EXPECT_TRUE(bar().hidden());
       }},
      {"a hidden toolbar takes nothing", [&] { return ui::Point{escKey.midX(), escKey.midY()}; }, false, [] {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(bar().interceptMouseClickAt(r.at()), r.taken);
    driver.runPending();
    // Gives a press that completes after the call time to finish before its effect is checked.
    wait(60);
    r.check();
  }
  // Up was clicked by mouse and never touched, so nothing but the simulated press could leave it
  // lit.
  EXPECT_FALSE(bars.pad->upButton->highlighted());
}

// --- The phone's toolbar.

TEST_F(KeyboardBarsTest, PhoneToolbarLayoutCloseButtonAndKeySettings) {
  start(UserInterfaceIdiom::Phone);
  // The cast inside phone() throws if the manager built the tablet's toolbar.
  ASSERT_NO_THROW(phone());
  // Without a hardware keyboard a layout pass keeps the toolbar's frame.
  bar().setFrame({0, 300, 1024, 58});
  // Lays out the inner bars from the frame the bar already has, which is why tests can try any
  // width by setting the frame first.
  bar().adjustToDeviceOrientation();
  EXPECT_EQ(bar().frame(), (ui::Rect{0, 300, 1024, 58}));
  EXPECT_EQ(phone().segmentedControlButtonToolBar()->frame(), (ui::Rect{-7, 0, 80, 58}));
  // The ribbon gets what the fixed parts leave: 1024 - 80 - 7 - 4 - 90 = 843. From 87 it ends at
  // 930, 4 points short of the closing group at 934.
  EXPECT_EQ(phone().keyboardScrollView()->frame(), (ui::Rect{87, 0, 1024 - 80 - 7 - 4 - 90, 58}));
  EXPECT_EQ(phone().doneButtonKeyboardToolBar()->frame(), (ui::Rect{1024 - 90, 0, 90, 58}));
  // The right-hand group is the gear and the close button; the panel
  // openers end the ribbon, sized to their titles, so a 375-point phone
  // keeps a 194-point ribbon.
  EXPECT_EQ(phone().doneButtonKeyboardToolBar()->items().size(), 2u);
  {
    auto& ribbon = bar().ribbonButtons();
    ASSERT_GE(ribbon.size(), 4u);
    // Counted from the end, so the check holds however many keys are switched on. One more item
    // follows the two openers.
    EXPECT_EQ(ribbon[ribbon.size() - 3]->customView().get(), bar().functionKeysButton());
    EXPECT_EQ(ribbon[ribbon.size() - 2]->customView().get(), bar().pageKeysButton());
    const double fn = bar().functionKeysButton()->frame().size.width, pg = bar().pageKeysButton()->frame().size.width;
    EXPECT_GT(pg, fn);
    EXPECT_LT(pg, 90);
  }
  bar().setFrame({0, 300, 375, 58});
  bar().adjustToDeviceOrientation();
  // The same sum on a narrow phone: 375 - 80 - 7 - 4 - 90 = 194.
  EXPECT_EQ(phone().keyboardScrollView()->frame(), (ui::Rect{87, 0, 194, 58}));
  bar().setFrame({0, 300, 1024, 58});
  bar().adjustToDeviceOrientation();
  // The point lies inside the bar, yet the phone's toolbar does not claim it; the mouse hit test
  // belongs to the tablet.
  EXPECT_FALSE(bar().interceptMouseClickAt({10, 310}));
  // A hardware keyboard: 42 high at the bottom.
  window.setHardwareKeyboardAttached(true);
  // The keyboard was attached after start(), so this toggle is what moves the bar to the bottom
  // and shrinks it, inner bars included, from 58 to 42.
  keyboard->toggleKeyboard();
  window.layoutPass();
  EXPECT_EQ(bar().frame(), (ui::Rect{0, 768 - 42, 1024, 42}));
  EXPECT_EQ(phone().doneButtonKeyboardToolBar()->frame(), (ui::Rect{1024 - 90, 0, 90, 42}));
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/sdk/golden/keyboard_toolbar_phone.png");
  {
    // One top line across the bar: no piece of a line beside the
    // indicators, none missing over the inner bars.
    platform::Image shot = ui::renderSnapshot(root->view());
    const int top = 768 - 42;
    int grey = 0;
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* px = shot.pixel(x, top);
      // Adds 1 for each column whose top pixel is exactly the line's grey, 178 in all three
      // channels.
      grey += px[0] == 178 && px[1] == 178 && px[2] == 178;
      const uint8_t* below = shot.pixel(x, top + 1);
      // The row beneath must be darker than the line, its channels summing to less than 534, so
      // the line is one pixel thick.
      EXPECT_LT(below[0] + below[1] + below[2], 3 * 178) << x;
    }
    // Every column has to be grey; a gap over an inner bar would make the count fall short of the
    // width.
    EXPECT_EQ(grey, shot.width);
  }
  // A key switched on in the settings shows after Done.
  calls();
  const int key = 10;  // F1
  ZoxSdkSettings& settings = ZoxSdkSettings::sharedInstance();
  // The option must start out off, or the key's appearance after Done would prove nothing.
  ASSERT_FALSE(settings.isCustomKeyboardOptionSet(key));
  phone().showExtendedKeysSettings(nullptr);
  ASSERT_TRUE(bars.presented);
  // The menu learns of the modal before it appears, and again before it goes away, as the list
  // after Done shows.
  EXPECT_EQ(calls(), (V{"modal on", "present"}));
  // The session returned a plain view controller, so the toolbar itself wraps it in a navigation
  // controller and adds the Done button.
  auto* nav = dynamic_cast<ui::NavigationController*>(bars.presented.get());
  ASSERT_TRUE(nav);
  settings.setCustomKeyboardOption(key);
  // Changing the setting alone does not touch the ribbon; the key turns up only once Done is
  // pressed.
  EXPECT_FALSE(bar().itemForTag(key));
  auto& done = nav->topViewController()->navigationItem().rightBarButtonItems;
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->systemItem(), ui::BarButtonSystemItem::Done);
  // Neither nav nor done may be used after this tap: the dismissal drops the session's reference
  // to the controller they belong to.
  done[0]->tap();
  EXPECT_EQ(calls(), (V{"modal off", "dismiss"}));
  EXPECT_TRUE(bar().itemForTag(key));
  EXPECT_TRUE(ZoxSdkAppDelegate::sharedInstance().currentViewSupportsAllInterfaceOrientations());
  // The close button: the exit options in presentation mode, else the keyboard.
  bars.presentation = true;
  phone().closeKeyboardButton()->sendActions(ui::kEventTouchUpInside);
  // In presentation mode the button ends the session first and then the external display, and
  // leaves the toolbar up.
  EXPECT_EQ(calls(), (V{"closeSession", "extDisplayDisconnected"}));
  EXPECT_FALSE(bar().hidden());
  bars.presentation = false;
  phone().closeKeyboardButton()->sendActions(ui::kEventTouchUpInside);
  // Outside presentation mode the session hears nothing; the toolbar simply hides.
  EXPECT_EQ(calls(), V{});
  EXPECT_TRUE(bar().hidden());
}

// --- The key panels.

class PanelDelegate : public FunctionKeyDelegate, public PageKeyViewControllerDelegate {
 public:
  void functionKeyViewControllerWithSelector(FunctionKeyViewController&, const std::string& s) override {
    selectors.push_back(s);
  }
  void pageKeyViewControllerWithSelector(PageKeyViewController&, const std::string& s) override {
    selectors.push_back(s);
  }
  // Both panels report into this one list, in the order of the presses.
  V selectors;
};

TEST_F(KeyboardBarsTest, KeyPanelsSwitchTheFunctionKeysAndNameRealActions) {
  start(UserInterfaceIdiom::Pad);
  PanelDelegate d;
  FunctionKeyViewController f;
  f.setDelegate(&d);
  // Asking for the view loads it, which builds the toolbar used from here on.
  f.view();
  // The switch key at index 0, then the twelve function keys.
  ASSERT_EQ(f.toolbar()->items().size(), 13u);
  auto press = [&](int tag) { f.key(tag)->tap(); };
  struct Row {
    // Total switches since the panel was made, not switches for this row. An odd total shows F13
    // to F24, an even one F1 to F12, so tag 8 after one switch is F20.
    int switches;
    int tag;
    const char* title;
    bool enabled;
    const char* selector;  // null: nothing sent
  } rows[] = {
      {0, 1, "F1", true, "keyboardF1Action:"},   {0, 12, "F12", true, "keyboardF12Action:"},
      {1, 1, "F13", true, "keyboardF13Action:"}, {1, 8, "F20", true, "keyboardF20Action:"},
      {1, 9, "F21", false, nullptr},             {1, 12, "F24", false, nullptr},
      {2, 1, "F1", true, "keyboardF1Action:"},   {2, 9, "F9", true, "keyboardF9Action:"},
  };
  int switched = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.switches) + "/" + std::to_string(r.tag));
    // Taps only as often as needed to reach the row's total, so rows must be listed with switches
    // never decreasing.
    for (; switched < r.switches; ++switched) f.toolbar()->items()[0]->tap();
    EXPECT_EQ(f.key(r.tag)->title(), r.title);
    EXPECT_EQ(f.key(r.tag)->enabled(), r.enabled);
    // A disabled key sends nothing, even pressed by code.
    f.keyPress(*f.key(r.tag));
    press(r.tag);
    // Two names for an enabled key, one from the direct keyPress() and one from the tap; none from
    // either when the key is disabled.
    EXPECT_EQ(d.selectors, (r.selector ? V{r.selector, r.selector} : V{}));
    d.selectors.clear();
  }
  // Two switches have led back to F1 to F12, so this third one puts F13 to F24 in the snapshot,
  // the disabled keys among them.
  f.toggleFunctionKeys(nullptr);
  // The panel is in no window here, so nothing else gives it a size; both frames are set by hand
  // before the layout.
  f.view().setFrame({0, 0, 1024, 44});
  f.toolbar()->setFrame({0, 0, 1024, 44});
  f.view().layoutIfNeeded();
  testsupport::expectSnapshotMatchesGolden(f.view(), "tests/sdk/golden/function_keys_panel.png");

  PageKeyViewController p;
  p.setDelegate(&d);
  p.view();
  for (int tag = 1; tag <= 4; ++tag) p.button(tag)->sendActions(ui::kEventTouchUpInside);
  ui::Button stray;
  // The tags just below and just above the valid 1 to 4. Neither may add a name to the list
  // checked next.
  for (int tag : {0, 5}) {
    stray.setTag(tag);
    p.buttonPress(stray);
  }
  EXPECT_EQ(d.selectors,
            (V{"keyboardPageUpAction:", "keyboardPageDownAction:", "keyboardHomeAction:", "keyboardEndAction:"}));
  testsupport::expectSnapshotMatchesGolden(p.view(), "tests/sdk/golden/page_keys_panel.png");
  // Every name the panels hand out is an action of the keyboard manager that sends a key.
  V names = d.selectors;
  // The delegate's list holds just the four page key names by now, as the loop above cleared the
  // function key names after each row.
  names.insert(names.end(), f.selectorArray().begin(), f.selectorArray().end());
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    // The panels pass actions on by name, so a misspelt one would compile and show up only here.
    EXPECT_TRUE(keyboard->performAction(n));
    EXPECT_EQ(sent().size(), 1u);
  }
}

}  // namespace
