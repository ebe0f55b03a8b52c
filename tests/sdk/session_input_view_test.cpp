// The session input view: touch traces through the window and the mouse
// calls they give (tap, hold for a right click, drags in every scroll mode),
// the scaling of points to the session's size, presses the session screen
// takes, and no engine window.
#include <gtest/gtest.h>

#include "input_support.h"
#include "sdk/feature_flags.h"

namespace {

using inputtest::sent;
using V = std::vector<std::string>;
namespace ui = platform::ui;

class SessionInputView : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    makeView();
  }
  // Press at `from`, hold `holdMs`, then move through `path`, `stepMs` apart,
  // and lift after `releaseMs`.
  void drag(ui::Point from, uint64_t holdMs, const std::vector<ui::Point>& path, uint64_t stepMs = 20,
            uint64_t releaseMs = 0) {
    touch(from, ui::TouchPhase::Began);
    wait(holdMs);
    ui::Point last = from;
    for (ui::Point p : path) {
      touch(p, ui::TouchPhase::Moved);
      wait(stepMs);
      last = p;
    }
    wait(releaseMs);
    touch(last, ui::TouchPhase::Ended);
  }
};

TEST_F(SessionInputView, ATapClicksAtTheFingerAndOffersTheKeyboard) {
  touch({100, 200}, ui::TouchPhase::Began);
  touch({100, 200}, ui::TouchPhase::Ended);
  wait(1000);
  EXPECT_EQ(sent(), (V{"down 100,200 b0", "up 100,200 b0"}));
  EXPECT_EQ(session.calls, (V{"intercept 100,200", "touchToShowKeyboard 100,200"}));

  // With tap feedback the ring is drawn at the finger and fades.
  ZoxSdkSettings::sharedInstance().setTapFeedback(true);
  touch({300, 400}, ui::TouchPhase::Began);
  touch({300, 400}, ui::TouchPhase::Ended);
  EXPECT_EQ(view->touchFeedBackView()->alpha(), 0);  // the model value; the ring shows while it fades
  EXPECT_EQ(view->touchFeedBackView()->frame().center().x, 300);
  EXPECT_GT(view->touchFeedBackView()->presentationAlpha(), 0.5);
  wait(1000);
  EXPECT_EQ(view->touchFeedBackView()->frame().size.width, 512);
  EXPECT_EQ(sent(), (V{"down 300,400 b0", "up 300,400 b0"}));

  // A latched Shift rides on the press; the idle timer hides the target.
  keyboard->keyboardShiftToggleAction();
  touch({10, 20}, ui::TouchPhase::Began);
  touch({10, 20}, ui::TouchPhase::Ended);
  EXPECT_TRUE(view->idleTimerRunning());
  wait(2000);
  EXPECT_FALSE(view->idleTimerRunning());
  wait(1100);
  EXPECT_EQ(view->touchTarget()->presentationAlpha(), 0);
  EXPECT_EQ(sent(), (V{"down 10,20 b0 m512", "up 10,20 b0"}));
}

TEST_F(SessionInputView, HoldingStillGivesARightClickThenTheReleaseAlone) {
  struct Case {
    uint16_t mode;
    uint64_t holdMs;
    V expected;
  } cases[] = {
      {0, 1020, {"down 300,300 b1", "up 300,300 b1", "up 300,300 b0"}},
      {3, 1020, {"down 300,300 b1", "up 300,300 b1", "up 300,300 b0"}},
      {0, 500, {"up 300,300 b0"}},  // released before the right click: no late click
      {2, 1020, {"up 300,300 b0"}},
      {1, 1020, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " hold " << c.holdMs);
    gScrollMode = c.mode;
    drag({300, 300}, c.holdMs, {});
    wait(1500);
    EXPECT_EQ(sent(), c.expected);
    EXPECT_FALSE(view->optionsMenuOpen());
  }
}

TEST_F(SessionInputView, DragsByScrollMode) {
  struct Case {
    const char* what;
    uint16_t mode;
    std::vector<ui::Point> path;
    uint64_t releaseMs;
    V expected;
  } cases[] = {
      {"normal", 0, {{100, 130}, {100, 160}}, 0,
       {"down 100,130 b0", "move 100,130", "move 100,160", "up 100,160 b0"}},
      {"small moves stay a press", 0, {{110, 105}, {100, 112}}, 0, {"up 100,112 b0"}},
      {"drag mode", 2, {{100, 130}, {100, 160}}, 0,
       {"down 100,130 b0", "move 100,130", "move 100,160", "up 100,160 b0"}},
      {"scroll down", 1, {{100, 130}, {100, 160}}, 0, {"wheel 0,0 2", "wheel 0,0 2"}},
      {"scroll up", 1, {{100, 70}, {100, 40}}, 0, {"wheel 0,0 -2", "wheel 0,0 -2"}},
      {"pan presses after 0.2 s", 3, {{100, 130}, {100, 160}}, 250,
       {"move 100,130", "move 100,160", "down 100,160 b0", "up 100,160 b0"}},  // where the finger is then
      {"pan released early", 3, {{100, 130}, {100, 160}}, 100, {"move 100,130", "move 100,160", "up 100,160 b0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gScrollMode = c.mode;
    drag({100, 100}, 300, c.path, 20, c.releaseMs);
    wait(1500);
    EXPECT_EQ(sent(), c.expected);
    EXPECT_FALSE(view->draggingActivated());
  }
}

// The session size the graphics layer reports, for the scaling cases.
int32_t gSessionW = 0, gSessionH = 0;
int fakeSessionSize(int32_t* w, int32_t* h) {
  if (gSessionW <= 0) return 0;
  *w = gSessionW;
  *h = gSessionH;
  return 1;
}

TEST_F(SessionInputView, PointsScaleToTheSessionSize) {
  SessionInput_calls().getSessionSize = fakeSessionSize;
  struct Case {
    const char* what;
    bool customResolution;
    uint32_t resolution;
    bool extDisplay;
    int32_t sessionW, sessionH;
    double containerW, containerH;
    int16_t x, y;
    const char* expected;
  } cases[] = {
      {"same size", false, 1, false, 1024, 768, 1024, 768, 100, 200, "move 100,200"},
      {"swapped orientations", false, 1, false, 1024, 768, 768, 1024, 100, 200, "move 100,200"},
      {"twice the size", false, 1, false, 2048, 1536, 1024, 768, 100, 200, "move 200,400"},
      {"portrait session, landscape container", false, 1, false, 1536, 2048, 1024, 768, 100, 200, "move 200,400"},
      {"negative points", false, 1, false, 2048, 1536, 1024, 768, -10, -20, "move -20,-40"},
      {"truncated", false, 1, false, 1000, 700, 1024, 768, 101, 203, "move 98,185"},
      {"no session size", false, 1, false, 0, 0, 1024, 768, 100, 200, "move 100,200"},
      {"own resolution off", false, 5, false, 2048, 1536, 1024, 768, 100, 200, "move 100,200"},
      {"custom scheme", true, 5, false, 2048, 1536, 1024, 768, 100, 200, "move 200,400"},
      {"custom scheme, external display", true, 5, true, 2048, 1536, 1024, 768, 100, 200, "move 100,200"},
      {"custom scheme, fixed size", true, 8, false, 2048, 1536, 1024, 768, 100, 200, "move 100,200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(c.customResolution);
    ZoxSdkSettings::sharedInstance().setResolution(c.resolution);
    session.extDisplay = c.extDisplay;
    gSessionW = c.sessionW, gSessionH = c.sessionH;
    session.width = c.containerW, session.height = c.containerH;
    Point p{c.y, c.x};
    view->sendMouseEvent(3, 0, p.packed(), 0);
    EXPECT_EQ(sent(), V{c.expected});
  }
}

TEST_F(SessionInputView, TakenPressesAndNoEngineWindowSendNothing) {
  Point p{50, 40};
  session.intercept = true;
  view->sendMouseEvent(1, 0, p.packed(), 0);
  view->sendMouseEvent(1, 1, p.packed(), 0);  // only left presses are offered
  view->sendMouseEvent(2, 0, p.packed(), 0);
  EXPECT_EQ(sent(), (V{"down 40,50 b1", "up 40,50 b0"}));
  EXPECT_EQ(session.calls, V{"intercept 40,50"});

  session.intercept = false;
  Wnd_clearCurrent(&engineWindow);
  for (uint32_t kind : {1u, 2u, 3u, 4u}) view->sendMouseEvent(kind, 0, p.packed(), 1);
  view->handleTwoFingerTap();
  touch({100, 200}, ui::TouchPhase::Began);
  touch({100, 200}, ui::TouchPhase::Ended);
  EXPECT_EQ(sent(), V{});

  // With the window back, a two-finger tap is Alt+Tab.
  Wnd_setCurrent(&engineWindow);
  view->handleTwoFingerTap();
  EXPECT_EQ(sent(), (V{"key 0 48 2048"}));
}

// A presentation on an external display clicks at the Bluetooth mouse's cursor.
class FixedCursor : public BluetoothCursor {
 public:
  Point getCursorPos() override { return pos; }
  void updateCursorPos(ui::Point d) override {
    pos.h = int16_t(pos.h + d.x);
    pos.v = int16_t(pos.v + d.y);
  }
  Point pos{70, 60};
};

TEST_F(SessionInputView, PresentationModeClicksAtTheBluetoothCursor) {
  FixedCursor cursor;
  session.presentation = true;
  // Without a Bluetooth mouse presentation mode counts as off.
  touch({100, 200}, ui::TouchPhase::Began);
  touch({100, 200}, ui::TouchPhase::Ended);
  EXPECT_EQ(sent(), (V{"down 100,200 b0", "up 100,200 b0"}));
  SessionInput_setBluetoothCursor(&cursor);
  wait(1000);
  touch({100, 200}, ui::TouchPhase::Began);
  touch({100, 200}, ui::TouchPhase::Ended);
  wait(1000);
  SessionInput_setBluetoothCursor(nullptr);
  EXPECT_EQ(sent(), (V{"down 60,70 b0", "up 60,70 b0"}));
}

TEST_F(SessionInputView, MobileDragModeSwapsTheRecognisers) {
  ui::ScrollView scroll;
  view->setRxpSessionScrollView(&scroll);
  view->setZTBDragMode(true);
  EXPECT_EQ(scroll.maximumZoomScale(), 1.0);
  ASSERT_NE(view->panRecognizer(), nullptr);
  size_t withPan = view->gestureRecognizers().size();
  EXPECT_EQ(withPan, 2u);  // the single tap and the pan
  // A tap still clicks; a drag is a left-button drag.
  gScrollMode = 2;
  touch({100, 200}, ui::TouchPhase::Began);
  touch({100, 200}, ui::TouchPhase::Ended);
  wait(500);
  EXPECT_EQ(sent(), (V{"down 100,200 b0", "up 100,200 b0"}));
  view->setZTBDragMode(false);
  EXPECT_EQ(scroll.maximumZoomScale(), 3.0);
  EXPECT_EQ(view->panRecognizer(), nullptr);
  EXPECT_EQ(view->gestureRecognizers().size(), 5u);
  view->setRxpSessionScrollView(nullptr);
}

}  // namespace
