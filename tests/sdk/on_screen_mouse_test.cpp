// The on-screen mouse over a session in a window on a manual clock: moving
// sends nothing, clicks and held-button drags at the pointer, the edge
// shifts and the shift back, the first-use overlay, the pictures by screen
// scale; the body zoom with its edge-scroll loop (real turns on the mouse's
// queue, the clock stepped a turn at a time), the idle shrink; and the
// phone's margins, its own loop and shift back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "input_support.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/serial_queue.h"
#include "platform/ui/animation.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/input/gesture_view.h"
#include "sdk/input/mouse_view_iphone.h"
#include "sdk/zox_sdk_manager.h"
#include "support/golden.h"

namespace {

using inputtest::sent;
using V = std::vector<std::string>;
namespace ui = platform::ui;

class MouseScreen : public inputtest::RecordingSession {
 public:
  GestureView* gestureCaptureView() const override { return capture; }
  GestureView* capture = nullptr;
};

class MouseTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(platform::UserInterfaceIdiom::Pad);
    env.setScreen({768, 1024}, 2);
    env.setDeviceOrientation(platform::DeviceOrientation::Unknown);
    env.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    ZoxSdkManager::sharedInstance().setDelegate(&store_);
    // Most cases want the mouse itself, not its first-use overlay.
    prefs_->setBool(kMouseLaunchedBeforeKey, true);
  }
  void TearDown() override {
    mouse.reset();
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    InputTest::TearDown();
  }
  // The session's scroll view over the window, the input view in it, the
  // mouse above, as the session screen lays them out.
  template <typename M = MouseView>
  void makeMouse(ui::Size size = {1024, 768}, ui::Rect mouseFrame = {0, 0, 132, 214}) {
    scroll = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, size.width, size.height});
    scroll->setMaximumZoomScale(3);
    view = std::make_shared<RXPSessionInputView>(ui::Rect{0, 0, size.width, size.height});
    scroll->addSubview(view);
    root->view().addSubview(scroll);
    keyboard = std::make_unique<SessionKeyboardManager>(&screen);
    screen.view = view.get();
    screen.keyboard = keyboard.get();
    screen.scroll = scroll.get();
    screen.width = size.width;
    screen.height = size.height;
    view->setDelegate(&screen);
    view->setRxpSessionScrollView(scroll.get());
    capture = std::make_shared<GestureView>(ui::Rect{0, 0, size.width, size.height});
    capture->setMainView(view.get());
    capture->setHidden(true);
    screen.capture = capture.get();
    root->view().addSubview(capture);
    mouse = M::initWithFrame(mouseFrame);
    mouse->setHidden(true);
    mouse->setMainView(view.get());
    root->view().addSubview(mouse);
    mouse->updateMouseConstrain();
    // The session view's size (the window's on a tablet).
    mouse->updateSessionViewWidthHeight(float(size.width), float(size.height));
    mouse->centerMouse();
    window.layoutPass();
  }
  void show() {
    mouse->showMouse();
    wait(300);
  }
  ui::Point inWindow(ui::View* v, ui::Point p) { return v->convertPoint(p, nullptr); }
  ui::Point bodyCentre() { return inWindow(mouse->touchView(), mouse->touchView()->bounds().center()); }
  void touchAt(ui::Point p, ui::TouchPhase phase) { touch(p, phase); }
  // A finger on the body moved by exactly d once the pan has begun (the
  // pan starts 11 points to the right of the press), lifted unless hold.
  void moveMouse(ui::Point d, bool hold = false, int steps = 4) {
    ui::Point a = bodyCentre();
    touch(a, ui::TouchPhase::Began);
    ui::Point b{a.x + 11, a.y};
    touch(b, ui::TouchPhase::Moved);
    for (int i = 1; i <= steps; ++i) touch({b.x + d.x * i / steps, b.y + d.y * i / steps}, ui::TouchPhase::Moved);
    last_ = {b.x + d.x, b.y + d.y};
    if (!hold) touch(last_, ui::TouchPhase::Ended);
  }
  void lift() { touch(last_, ui::TouchPhase::Ended); }
  // Serves the main thread until the mouse's loop has taken n turns in all.
  void awaitTurns(uint64_t n) {
    for (int i = 0; i < 4000 && mouse->loopTurns() < n; ++i) {
      platform::MainLoop::main().runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(mouse->loopTurns(), n) << "the loop took no turn";
    platform::MainLoop::main().runPending();
  }
  // One loop period on: the turn it brings, its moves applied.
  void turn(uint64_t periodMs) {
    const uint64_t n = mouse->loopTurns() + 1;
    clock.advanceMs(periodMs);
    awaitTurns(n);
  }
  // Lets every turn that is due run, serving the main thread meanwhile (a
  // turn waits for it): a mark queued from the queue itself comes after them.
  void drainLoop() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::SerialQueue* q = &mouse->loopQueue();
    q->async([q, done] { q->async([done] { *done = true; }); });
    for (int i = 0; i < 4000 && !*done; ++i) {
      platform::MainLoop::main().runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(*done) << "the loop's queue did not come round";
    platform::MainLoop::main().runPending();
  }
  ui::Point offset() const { return scroll->contentOffset(); }

  std::unique_ptr<platform::HostPrefs> prefs_ = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store_{*prefs_};
  MouseScreen screen;
  std::shared_ptr<ui::ScrollView> scroll;
  std::shared_ptr<GestureView> capture;
  std::shared_ptr<MouseView> mouse;
  ui::Point last_;
};

// ---------------------------------------------------------------- tablet

class OnScreenMouse : public MouseTest {};

TEST_F(OnScreenMouse, MovingSendsNothingAndClicksLandAtTheNewPointer) {
  makeMouse();
  show();
  // Centred in landscape: ((W - w)/2 - 2, (H - h)/2 - 18); the pointer at x + 66.
  EXPECT_EQ(mouse->frame().origin, (ui::Point{444, 259}));
  EXPECT_EQ(mouse->pointer(), (ui::Point{510, 259}));
  moveMouse({-100, 40});
  EXPECT_EQ(mouse->pointer(), (ui::Point{410, 299}));
  EXPECT_EQ(sent(), V{});

  struct Case {
    const char* what;
    std::function<void()> act;
    V lines;
    bool keyboard;
  } cases[] = {
      {"left click",
       [&] {
         driver.tap(mouse->leftButton());
         wait(400);
       },
       {"down 410,299 b0", "up 410,299 b0"}, true},
      {"right click",
       [&] {
         driver.tap(mouse->rightButton());
         wait(400);
       },
       {"down 410,299 b1", "up 410,299 b1"}, false},
      {"double click",
       [&] {
         driver.tap(mouse->leftButton(), 2);
         wait(400);
       },
       {"down 410,299 b0", "up 410,299 b0", "down 410,299 b0", "up 410,299 b0"}, false},
  };
  for (auto& c : cases) {
    screen.calls.clear();
    c.act();
    EXPECT_EQ(sent(), c.lines) << c.what;
    bool asked = false;
    for (auto& call : screen.calls) asked |= call == "touchToShowKeyboard 410,299";
    EXPECT_EQ(asked, c.keyboard) << c.what;
  }
  // The button shows its pressed picture while the click plays, then its own.
  driver.tap(mouse->leftButton());
  wait(400);  // the tap waits 0.35 s for a second one
  EXPECT_EQ(mouse->leftButtonImageView()->image(), mouse->leftButtonArray()[0]);
  wait(200);
  EXPECT_EQ(mouse->leftButtonImageView()->image(), mouse->leftButtonArray()[1]);
  sent();
}

TEST_F(OnScreenMouse, HeldButtonsClickWhenStillAndDragWhenMoved) {
  makeMouse();
  show();
  const ui::Point left = inWindow(mouse->leftButton(), mouse->leftButton()->bounds().center());
  const ui::Point right = inWindow(mouse->rightButton(), mouse->rightButton()->bounds().center());
  // Held still for 0.3 s and released: a click (a lone release would be
  // dropped by the bridge, no button being down).
  touchAt(left, ui::TouchPhase::Began);
  wait(350);
  touchAt(left, ui::TouchPhase::Ended);
  EXPECT_EQ(sent(), (V{"down 510,259 b0", "up 510,259 b0"}));
  EXPECT_FALSE(mouse->isDragging());

  // Moved one point down: press at the old pointer, move and release at the new.
  touchAt(right, ui::TouchPhase::Began);
  wait(350);
  touchAt({right.x, right.y + 1}, ui::TouchPhase::Moved);
  EXPECT_TRUE(mouse->isDragging());
  touchAt({right.x, right.y + 1}, ui::TouchPhase::Ended);
  EXPECT_EQ(sent(), (V{"down 510,259 b1", "move 510,260", "up 510,260 b1"}));
  EXPECT_FALSE(mouse->isDragging());

  // Cancelled after its press: the button goes up, and the next drag
  // presses again.
  const ui::Point l2 = inWindow(mouse->leftButton(), mouse->leftButton()->bounds().center());
  touchAt(l2, ui::TouchPhase::Began);
  wait(350);
  touchAt({l2.x + 2, l2.y}, ui::TouchPhase::Moved);
  touchAt({l2.x + 2, l2.y}, ui::TouchPhase::Cancelled);
  EXPECT_FALSE(mouse->isDragging());
  EXPECT_EQ(sent(), (V{"down 510,260 b0", "move 512,260", "up 512,260 b0"}));
  const ui::Point l3 = inWindow(mouse->leftButton(), mouse->leftButton()->bounds().center());
  touchAt(l3, ui::TouchPhase::Began);
  wait(350);
  touchAt({l3.x + 3, l3.y}, ui::TouchPhase::Moved);
  touchAt({l3.x + 3, l3.y}, ui::TouchPhase::Ended);
  EXPECT_EQ(sent(), (V{"down 512,260 b0", "move 515,260", "up 515,260 b0"}));
}

TEST_F(OnScreenMouse, EdgesClampTheMouseAndShiftTheSession) {
  struct Case {
    const char* edge;
    ui::Point push;
    ui::Point origin;
    ui::Point offset;
  } cases[] = {
      {"left", {-600, 0}, {-16, 259}, {-50, 0}},
      {"right", {600, 0}, {1024 - 116, 259}, {50, 0}},
      {"bottom", {0, 600}, {444, 768 - 198}, {0, 198}},
      {"top alone", {0, -400}, {444, 0}, {0, 0}},
  };
  const GestureViewCalls saved = GestureView_calls();
  GestureView_calls().sendRawTouch = [](const uint8_t*, uint32_t) { return int32_t(0); };
  for (auto& c : cases) {
    makeMouse();
    show();
    // A finger the capture view tracks: a shift moves the session under
    // it, so the view forgets it when the shift has ended.
    ui::Touch f;
    f.id = 9;
    f.location = {5, 5};
    capture->touchesBegan({f});
    ASSERT_EQ(capture->trackedFingers(), 1u);
    moveMouse(c.push);
    EXPECT_EQ(mouse->frame().origin, c.origin) << c.edge;
    EXPECT_EQ(offset(), c.offset) << c.edge;
    EXPECT_EQ(capture->trackedFingers(), 1u) << c.edge;
    wait(250);
    EXPECT_FALSE(mouse->isAnimating()) << c.edge;
    // (Moves in the middle animate a shift back to (0, 0) as well.)
    EXPECT_EQ(capture->trackedFingers(), 0u) << c.edge;
    capture->removeAllTouches();
    mouse->removeFromSuperview();
    scroll->removeFromSuperview();
    capture->removeFromSuperview();
  }
  GestureView_calls() = saved;
}

TEST_F(OnScreenMouse, DuringAShiftOrTheBodyZoomAnEdgeOnlyClamps) {
  makeMouse();
  show();
  // Left edge: the shift animates for 0.2 s; the bottom edge meanwhile
  // only clamps.
  moveMouse({-600, 0}, false, 1);
  ASSERT_TRUE(mouse->isAnimating());
  moveMouse({0, 600}, false, 1);
  EXPECT_EQ(mouse->frame().origin.y, 768 - 198);
  EXPECT_EQ(offset(), (ui::Point{-50, 0}));
  wait(250);
  EXPECT_FALSE(mouse->isAnimating());

  // Body zoom on: edges clamp, set their flag, and start no shift.
  makeMouse();
  show();
  moveMouse({2, 125});  // the pointer to the view's centre
  driver.tap(mouse->touchView(), 2);
  ASSERT_TRUE(mouse->isZoomed());
  const ui::Point zoomed = offset();
  mouse->loopState()->isMouseVisible = false;  // the loop stands still while this case looks
  drainLoop();
  mouse->loopState()->isMouseVisible = true;
  moveMouse({0, 600});
  EXPECT_EQ(mouse->frame().origin.y, 768 - 198);
  EXPECT_FALSE(mouse->isAnimating());
  EXPECT_TRUE(mouse->loopState()->downShift);
  EXPECT_EQ(offset().x, zoomed.x);
  EXPECT_NE(offset().y, zoomed.y + 198);
}

TEST_F(OnScreenMouse, TheShiftBackComesOnlyStrictlyInsideTheSides) {
  struct Case {
    ui::Point push;
    double dx;
    ui::Point after;
  } cases[] = {
      {{-600, 0}, 82, {-50, 0}},  // pointer at 132
      {{-600, 0}, 83, {0, 0}},    // 133
      {{600, 0}, -82, {50, 0}},   // W - 132
      {{600, 0}, -83, {0, 0}},    // W - 133
  };
  for (auto& c : cases) {
    makeMouse();
    show();
    moveMouse(c.push);
    wait(250);
    moveMouse({c.dx, 0});
    // The rule looks at the pointer the last step left: a further move.
    moveMouse({0, 20});
    EXPECT_EQ(offset(), c.after) << c.dx;
    wait(250);
    mouse->removeFromSuperview();
    scroll->removeFromSuperview();
    capture->removeFromSuperview();
  }
}

TEST_F(OnScreenMouse, TheFirstShowPutsTheOverlayUpOnceAndItsDismissPulsesTheGlow) {
  prefs_->remove(kMouseLaunchedBeforeKey);
  makeMouse();
  mouse->showMouse();
  EXPECT_TRUE(mouse->isFTU());
  EXPECT_TRUE(mouse->hidden());
  EXPECT_FALSE(mouse->isMouseVisible());
  ASSERT_NE(mouse->mouseFTUView(), nullptr);
  EXPECT_TRUE(mouse->mouseFTUView()->isDescendantOf(&root->view()));
  EXPECT_EQ(prefs_->boolean(kMouseLaunchedBeforeKey), true);

  driver.tap(mouse->mouseFTUView());
  wait(900);
  EXPECT_TRUE(mouse->isFTU());
  wait(150);
  EXPECT_FALSE(mouse->isFTU());
  EXPECT_TRUE(mouse->isMouseVisible());
  EXPECT_FALSE(mouse->hidden());
  EXPECT_TRUE(mouse->mouseFTUView()->hidden());
  EXPECT_EQ(mouse->mouseBodyFadeImageView()->image(), mouse->mouseBodyMagnifyGlowImage());
  // The glow rises for 1 s, waits 0.5 s and falls for 1 s: one pulse.
  int rises = 0;
  bool up = false;
  for (int t = 0; t < 40; ++t) {
    wait(100);
    double a = mouse->mouseBodyFadeImageView()->presentationAlpha();
    if (!up && a > 0.8) ++rises, up = true;
    if (a < 0.1) up = false;
  }
  EXPECT_EQ(rises, 1);
  EXPECT_EQ(mouse->mouseBodyFadeImageView()->presentationAlpha(), 0);

  // The key is set: the next mouse shows at once.
  mouse->hideMouse();
  wait(400);
  mouse->showMouse();
  EXPECT_FALSE(mouse->isFTU());
  EXPECT_TRUE(mouse->isMouseVisible());
}

TEST_F(OnScreenMouse, PicturesAreDoubleSizedOnlyAtScaleTwo) {
  struct Case {
    double scale;
    bool retina;
    int cursorWidth;
  } cases[] = {{1, false, 11}, {2, true, 22}, {3, false, 11}};
  for (auto& c : cases) {
    platform::DeviceEnvironment::current().setScreen({768, 1024}, c.scale);
    auto m = MouseView::initWithFrame({0, 0, 132, 214});
    EXPECT_EQ(m->isRetina(), c.retina) << c.scale;
    ASSERT_NE(m->cursorImage(), nullptr) << c.scale;
    EXPECT_EQ(m->cursorImage()->width, c.cursorWidth) << c.scale;
    EXPECT_EQ(MouseView::pictureFile("ZoxSdk_MouseBody", c.retina),
              c.retina ? "ZoxSdk_MouseBody@2x.png" : "ZoxSdk_MouseBody.png");
  }
}

// The mouse as drawn over a grey session: at rest, shrunk with its glow,
// and the first-use overlay.
TEST_F(OnScreenMouse, LooksAsDrawn) {
  prefs_->remove(kMouseLaunchedBeforeKey);
  makeMouse();
  root->view().setBackgroundColor(ui::Color::rgb(90, 110, 130));
  mouse->showMouse();
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/sdk/golden/mouse_first_use.png");
  driver.tap(mouse->mouseFTUView());
  wait(4000);
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/sdk/golden/mouse_tablet.png");
  wait(7500);
  ASSERT_TRUE(mouse->isShrinked());
  wait(1000);  // the shrink has ended; the glow stays up for 5 s
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/sdk/golden/mouse_shrunk.png");
}

// ---------------------------------------------------------------- zoom, loop, shrink

class OnScreenMouseZoom : public MouseTest {};

TEST_F(OnScreenMouseZoom, ADoubleTapOnTheBodyZoomsOnlyWhereItMay) {
  struct Case {
    const char* what;
    double minimum, maximum, zoom;
    bool zooms;
    double after;
  } cases[] = {
      {"cannot zoom", 1, 1, 1, false, 1},
      {"zoomed otherwise above 1.5", 1, 3, 1.6, false, 1.6},
      {"at the minimum", 1, 3, 1, true, 1.5},
      {"at a smaller minimum", 0.5, 3, 0.5, true, 0.75},
  };
  for (auto& c : cases) {
    makeMouse();
    scroll->setMinimumZoomScale(c.minimum);
    scroll->setMaximumZoomScale(c.maximum);
    scroll->setZoomScale(c.zoom);
    mouse->setMinimumZoomScale(float(c.minimum));
    show();
    moveMouse({2, 125});
    ASSERT_EQ(mouse->pointer(), (ui::Point{512, 384})) << c.what;
    driver.tap(mouse->touchView(), 2);
    EXPECT_EQ(mouse->isZoomed(), c.zooms) << c.what;
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), c.after) << c.what;
    // At the centre the offset is the one the zoom gave.
    EXPECT_EQ(offset(), (ui::Point{0, 0})) << c.what;
    mouse->hideMouse();
    wait(400);
    mouse->removeFromSuperview();
    scroll->removeFromSuperview();
    capture->removeFromSuperview();
  }
}

TEST_F(OnScreenMouseZoom, TheOneTimesPictureShowsForAboutASecondAfterZoomingOut) {
  makeMouse();
  show();
  moveMouse({2, 125});
  driver.tap(mouse->touchView(), 2);
  wait(350);
  auto* base = mouse->mouseBodyFadeBaseImageView();
  EXPECT_EQ(base->image(), mouse->mouseBody1_0Image());
  EXPECT_TRUE(base->hidden());
  EXPECT_EQ(mouse->mouseBodyFadeImageView()->image(), mouse->mouseBody1_5Image());
  driver.tap(mouse->touchView(), 2);
  EXPECT_FALSE(mouse->isZoomed());
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
  wait(1000);
  EXPECT_EQ(base->image(), mouse->mouseBody1_0Image());
  EXPECT_FALSE(base->hidden());
  wait(700);
  EXPECT_EQ(base->image(), mouse->mouseBodyMagnifyImage());
  wait(400);
  EXPECT_DOUBLE_EQ(base->presentationAlpha(), 0.9);
}

TEST_F(OnScreenMouseZoom, HeldAgainstTheRightEdgeTheZoomedSessionScrollsUpToItsLimit) {
  makeMouse();
  show();
  moveMouse({2, 125});
  driver.tap(mouse->touchView(), 2);
  ASSERT_TRUE(mouse->isZoomed());
  awaitTurns(1);
  ASSERT_TRUE(mouse->loopRunning());
  moveMouse({600, 0});
  ASSERT_TRUE(mouse->loopState()->rightShift);
  const double start = offset().x;
  // 16 points a turn until W * k + (w/2 - 16) = 1024 * 0.5 + 50, then the limit.
  turn(20);
  EXPECT_EQ(offset().x, start + 16);
  turn(20);
  EXPECT_EQ(offset().x, start + 32);
  // A second loop started now returns at once: still 16 a turn.
  mouse->startEdgeLoop();
  turn(20);
  EXPECT_EQ(offset().x, start + 48);
  for (int i = 0; i < 40; ++i) turn(20);
  EXPECT_EQ(offset().x, 562);
  EXPECT_EQ(offset().y, 0);
}

TEST_F(OnScreenMouseZoom, AgainstTheBottomTheScrollStopsWhereTheZoomedPointerLeavesTheInputView) {
  makeMouse();
  // The zoomed session's input view: 1.5 times the screen.
  view->setFrame({0, 0, 1536, 1152});
  show();
  moveMouse({2, 125});
  driver.tap(mouse->touchView(), 2);
  ASSERT_TRUE(mouse->isZoomed());
  awaitTurns(1);
  moveMouse({0, 600});
  ASSERT_EQ(mouse->pointer().y, 768 - 198);
  // Steps while 1.5 * (570 + y) < 1152: the last starts from 192.
  for (int i = 0; i < 20; ++i) turn(20);
  EXPECT_EQ(offset().y, 208);
  EXPECT_EQ(offset().x, 0);
}

TEST_F(OnScreenMouseZoom, TheLoopRunsOnlyWhileShownAndZoomed) {
  makeMouse();
  show();
  drainLoop();
  EXPECT_FALSE(mouse->loopRunning());  // shown, not zoomed: the start ended at once
  moveMouse({2, 125});
  driver.tap(mouse->touchView(), 2);
  awaitTurns(1);
  EXPECT_TRUE(mouse->loopRunning());
  mouse->hideMouse();
  const uint64_t turns = mouse->loopTurns();
  for (int i = 0; i < 5; ++i) {
    clock.advanceMs(20);
    drainLoop();
  }
  EXPECT_EQ(mouse->loopTurns(), turns);
  EXPECT_FALSE(mouse->loopRunning());
}

TEST_F(OnScreenMouseZoom, TheIdleMouseShrinksOnceAndATouchEnlargesIt) {
  makeMouse();
  // Hidden: the idle timer's action does nothing.
  mouse->shrinkMouse();
  EXPECT_FALSE(mouse->isShrinked());
  // Under the first-use overlay neither.
  prefs_->remove(kMouseLaunchedBeforeKey);
  mouse->showMouse();
  ASSERT_TRUE(mouse->isFTU());
  mouse->shrinkMouse();
  EXPECT_FALSE(mouse->isShrinked());
  driver.tap(mouse->mouseFTUView());
  wait(1100);
  ASSERT_FALSE(mouse->isFTU());
  wait(4000);

  // 10 s after the last gesture: half size about its centre, the glow up.
  const ui::Point centre = mouse->frame().center();
  wait(6000);
  ASSERT_TRUE(mouse->isShrinked());
  EXPECT_EQ(mouse->transformScale(), 0.5);
  EXPECT_EQ(mouse->frame().size, (ui::Size{66, 107}));
  EXPECT_EQ(mouse->frame().center(), centre);
  EXPECT_FALSE(mouse->tranformOverlay()->hidden());
  EXPECT_FALSE(mouse->idleTimerRunning());
  wait(1000);
  const size_t running = ui::Animator::runningCount();
  mouse->shrinkMouse();  // twice: nothing more
  EXPECT_EQ(ui::Animator::runningCount(), running);
  EXPECT_EQ(mouse->frame().size, (ui::Size{66, 107}));

  // A touch enlarges it; the timer restarts when the enlarging ends.
  touch(mouse->frame().center(), ui::TouchPhase::Began);
  touch(mouse->frame().center(), ui::TouchPhase::Ended);
  wait(450);
  EXPECT_FALSE(mouse->isShrinked());
  EXPECT_EQ(mouse->frame().size, (ui::Size{132, 214}));
  EXPECT_EQ(mouse->cursor()->frame(), (ui::Rect{66, 0, 11, 18}));
  EXPECT_TRUE(mouse->idleTimerRunning());
  wait(10000);
  EXPECT_TRUE(mouse->isShrinked());
  sent();
}

// ---------------------------------------------------------------- phone

class OnScreenMousePhone : public MouseTest {
 protected:
  void SetUp() override {
    MouseTest::SetUp();
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(platform::UserInterfaceIdiom::Phone);
    env.setDeviceOrientation(platform::DeviceOrientation::Unknown);
    env.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    prefs_->remove(kMouseLaunchedBeforeKey);  // never an overlay on a phone
  }
  MouseView_iPhone& phone() { return static_cast<MouseView_iPhone&>(*mouse); }
  void makePhone() { makeMouse<MouseView_iPhone>({667, 375}, {0, 0, 128, 185}); }
};

TEST_F(OnScreenMousePhone, HeldAtTheLeftEdgeItPansToItsOvershootAndShiftsBack) {
  makePhone();
  show();
  EXPECT_FALSE(mouse->isFTU());
  // Centred in landscape: ((W - w)/2, (H - h)/2), the pointer at x + 62.
  EXPECT_EQ(mouse->frame().origin, (ui::Point{269.5, 95}));
  EXPECT_EQ(mouse->pointer(), (ui::Point{331.5, 95}));
  moveMouse({-400, 0}, true);
  EXPECT_EQ(mouse->frame().origin.x, -20);
  EXPECT_TRUE(phone().isTouching());
  awaitTurns(1);
  // The first turn may have come before or after the push: from there, 12
  // points a turn down to -(w/2 - 20).
  double x = offset().x;
  ASSERT_TRUE(x == 0 || x == -12) << x;
  for (int i = 0; i < 5; ++i) {
    turn(10);
    x = std::max(x - 12, -44.0);
    EXPECT_EQ(offset().x, x) << i;
  }
  EXPECT_EQ(x, -44);
  lift();
  EXPECT_FALSE(phone().isTouching());
  // Away from the sides (124 < x < W - 124) the overshoot goes back.
  moveMouse({200, 0});
  moveMouse({0, 10});
  EXPECT_EQ(offset(), (ui::Point{0, 0}));
}

TEST_F(OnScreenMousePhone, OnlyTheTwoOvershootsShiftBack) {
  struct Case {
    double x, after;
  } cases[] = {{-44, 0}, {-30, -30}, {44, 0}, {7, 7}};  // input as wide as the view: the right overshoot is 44
  for (auto& c : cases) {
    makePhone();
    show();
    scroll->setContentOffset({c.x, 0});
    moveMouse({0, 10});
    moveMouse({0, 10});
    EXPECT_EQ(offset().x, c.after) << c.x;
    wait(250);
    mouse->hideMouse();
    wait(400);
    mouse->removeFromSuperview();
    scroll->removeFromSuperview();
    capture->removeFromSuperview();
  }
}

TEST_F(OnScreenMousePhone, TheBottomLimitFollowsTheInputViewsHeight) {
  struct Case {
    double inputHeight, limit;
    float small;
  } cases[] = {
      {375, 165, 0},    // (IH - H) + (h - 20)
      {475, 265, 0},    // a taller session: 100 more
      {275, 115, 50},   // shorter: half the difference back
  };
  for (auto& c : cases) {
    makePhone();
    view->setFrame({0, 0, 667, c.inputHeight});
    show();
    const uint64_t before = mouse->loopTurns();
    moveMouse({0, 300}, true);
    ASSERT_TRUE(mouse->loopState()->downShift);
    awaitTurns(before + 1);  // the turn the press started
    for (int i = 0; i < 30; ++i) turn(10);
    EXPECT_EQ(offset().y, c.limit) << c.inputHeight;
    EXPECT_EQ(phone().smallZoomScaleShiftOffset(), c.small) << c.inputHeight;
    lift();
    mouse->hideMouse();
    wait(400);
    mouse->removeFromSuperview();
    scroll->removeFromSuperview();
    capture->removeFromSuperview();
  }
}

TEST_F(OnScreenMousePhone, LooksAsDrawn) {
  makePhone();
  root->view().setBackgroundColor(ui::Color::rgb(90, 110, 130));
  show();
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/sdk/golden/mouse_phone.png");
}

TEST_F(OnScreenMousePhone, ARightDragLandsFourPointsRightOfALeftDrag) {
  makePhone();
  show();
  auto press = [&](ui::View* button) {
    const ui::Point p = inWindow(button, button->bounds().center());
    touchAt(p, ui::TouchPhase::Began);
    wait(350);
    touchAt({p.x + 5, p.y}, ui::TouchPhase::Moved);
    touchAt({p.x + 5, p.y}, ui::TouchPhase::Ended);
    mouse->centerMouse();
    return sent();
  };
  EXPECT_EQ(press(mouse->leftButton()), (V{"down 331,95 b0", "move 336,95", "up 336,95 b0"}));
  EXPECT_EQ(press(mouse->rightButton()), (V{"down 335,95 b1", "move 340,95", "up 340,95 b1"}));
}

TEST_F(OnScreenMousePhone, TheArrowKeepsItsSizeAndNoTurnRunsWhileHidden) {
  makePhone();
  show();
  wait(10000);
  ASSERT_TRUE(mouse->isShrinked());
  touch(mouse->frame().center(), ui::TouchPhase::Began);
  touch(mouse->frame().center(), ui::TouchPhase::Ended);
  wait(450);
  EXPECT_FALSE(mouse->isShrinked());
  EXPECT_EQ(mouse->cursor()->frame(), (ui::Rect{64, 0, 9.5, 15.5}));

  // Held at an edge the loop turns; hidden, it takes no turn more.
  const uint64_t before = mouse->loopTurns();
  moveMouse({-400, 0}, true);
  awaitTurns(before + 1);
  turn(10);
  mouse->hideMouse();
  const uint64_t turns = mouse->loopTurns();
  const ui::Point at = offset();
  for (int i = 0; i < 5; ++i) {
    clock.advanceMs(10);
    drainLoop();
  }
  EXPECT_EQ(mouse->loopTurns(), turns);
  EXPECT_EQ(offset(), at);
  EXPECT_FALSE(mouse->loopRunning());
  lift();
}

}  // namespace
