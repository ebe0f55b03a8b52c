#include "engine/core/mouse.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/keyboard.h"
#include "platform/device_environment.h"

namespace {

std::vector<MousePointRecord> gPoints;

void record(void*, const void* event) {
  const auto& e = *static_cast<const WindowEvent*>(event);
  ASSERT_EQ(e.type, kWindowEventMouse);
  ASSERT_EQ(WindowEvent_count(e), 1);
  ASSERT_NE(WindowEvent_mouseRecords(e), nullptr);
  gPoints.push_back(*WindowEvent_mouseRecords(e));
}

class Mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    gPoints.clear();
    Mouse_resetState();
    window_.callback = &record;
    window_.desktopWidth = 1024;
    window_.desktopHeight = 768;
    window_.viewWidth = 1024;
    window_.viewHeight = 768;
    Wnd_setCurrent(&window_);
    Eng_setFlag(ENG_FLAG_CONNECTED);
  }
  void TearDown() override {
    Wnd_clearCurrent(&window_);
    Eng_clearFlag(ENG_FLAG_CONNECTED);
  }
  static uint32_t pt(int x, int y) { return (uint32_t(uint16_t(x)) << 16) | uint16_t(y); }
  EngineWindow window_{};
};

TEST(MouseButtons, CodesByIndex) {
  struct Case {
    int index;
    uint8_t press, release, flags;
  } cases[] = {{0, 0x02, 0x04, 0}, {1, 0x08, 0x10, 0}, {2, 0x20, 0x40, 0}, {3, 0x02, 0x04, 1}, {4, 0x08, 0x10, 1}};
  for (const Case& c : cases) {
    MouseButtonCodes b = Mouse_buttonCodes(c.index);
    EXPECT_EQ(b.press, c.press) << c.index;
    EXPECT_EQ(b.release, c.release) << c.index;
    EXPECT_EQ(b.flags, c.flags) << c.index;
  }
}

TEST_F(Mouse, DoubleClickNeedsTimeAndDistance) {
  struct Case {
    int button;
    double gap;
    int dx, dy;
    uint8_t code;
  } cases[] = {{0, 0.3, 2, 0, 0x82}, {0, 0.6, 2, 0, 0x02}, {0, 0.3, 4, 0, 0x02}, {0, 0.3, 0, -3, 0x82},
               {1, 0.5, 3, 3, 0x88}, {2, 0.1, 0, 0, 0xA0}, {3, 0.2, 1, 1, 0x82}};
  for (const Case& c : cases) {
    Mouse_resetState();
    gPoints.clear();
    PALMouseButton(nullptr, pt(100, 100), 1, 10.0, c.button);
    PALMouseButton(nullptr, pt(100, 100), 0, 10.1, c.button);
    PALMouseButton(nullptr, pt(100 + c.dx, 100 + c.dy), 1, 10.1 + c.gap, c.button);
    ASSERT_EQ(gPoints.size(), 3u);
    EXPECT_EQ(gPoints[1].buttonCode, Mouse_buttonCodes(c.button).release);
    EXPECT_EQ(gPoints[2].buttonCode, c.code) << c.button << " " << c.gap << " " << c.dx;
    EXPECT_EQ(gPoints[2].buttonFlags, Mouse_buttonCodes(c.button).flags);
  }
}

TEST_F(Mouse, PointsAreClampedToTheDesktop) {
  struct Case {
    int x, y;
    uint16_t ex, ey;
  } cases[] = {{1024, 10, 1023, 10}, {-5, -1, 0, 0}, {500, 768, 500, 767}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    gPoints.clear();
    ASSERT_EQ(PAL_SendMouseInput(nullptr, c.x, c.y, 0, 0, 0), 0);
    ASSERT_EQ(gPoints.size(), 1u);
    EXPECT_EQ(gPoints[0].x, c.ex);
    EXPECT_EQ(gPoints[0].y, c.ey);
  }
}

TEST_F(Mouse, NoCurrentWindowAnswersMinus50) {
  Eng_clearFlag(ENG_FLAG_CONNECTED);
  EXPECT_EQ(PAL_SendMouseInput(nullptr, 1, 1, 0, 0, 0), -50);
  EXPECT_TRUE(gPoints.empty());
}

TEST_F(Mouse, RepeatedMoveSendsOneRecord) {
  PAL_ReportMouseMovement(nullptr, 10, 20);
  PAL_ReportMouseMovement(nullptr, 10, 20);
  PAL_ReportMouseMovement(nullptr, 11, 20);
  ASSERT_EQ(gPoints.size(), 2u);
  EXPECT_EQ(gPoints[1].x, 11);
  // A move is told by its code, with no button flags or value.
  for (const MousePointRecord& p : gPoints) {
    EXPECT_EQ(p.buttonCode, kMouseMove);
    EXPECT_EQ(p.buttonFlags, 0);
    EXPECT_EQ(p.value, 0);
  }
}

TEST_F(Mouse, WheelValuesAreNotchesTimes120) {
  for (int notches : {-2, 1, 3}) {
    gPoints.clear();
    PAL_PostMouseWheel(nullptr, 5, 5, notches);
    // The wheel does not wait; a later synchronous move drains the queue.
    PAL_PostMouseMove(&window_, 6 + notches + 10, 6);
    ASSERT_GE(gPoints.size(), 1u);
    EXPECT_EQ(gPoints[0].buttonCode, kWheelButtonCode);
    EXPECT_EQ(gPoints[0].buttonFlags, 1);
    EXPECT_EQ(gPoints[0].value, notches * 120);
  }
}

TEST_F(Mouse, ClickAfterAltTabIsSwallowedWithItsRelease) {
  KbdAddHotkey(901, 48, 0x4800);
  KbdSetMode(3);
  EngineWindow kw{};
  PALKbdUnicodeKey(&kw, 9, 48, kModAlt, 1);
  ASSERT_TRUE(Kbd_altTabActive());
  EXPECT_EQ(PAL_PostMouseButtonDown(&window_, 10, 10, 1.0, kModAlt, 0), 0);
  EXPECT_EQ(PAL_PostMouseButtonUp(&window_, 10, 10, 1.1, 0), 0);
  EXPECT_TRUE(gPoints.empty());
  EXPECT_EQ(PAL_PostMouseButtonDown(&window_, 10, 10, 2.0, 0, 0), 1);
  EXPECT_EQ(PAL_PostMouseButtonUp(&window_, 10, 10, 2.1, 0), 1);
  EXPECT_EQ(gPoints.size(), 2u);
  EXPECT_EQ(PAL_PostMouseButtonDown(&window_, 2000, 10, 3.0, 0, 0), 0);  // outside the view
}

TEST_F(Mouse, MoveOutsideTheViewScrollsOnlyWithAButtonDown) {
  window_.desktopWidth = 2000;
  PAL_PostMouseMove(&window_, 1100, 10);
  EXPECT_TRUE(gPoints.empty());
  ASSERT_EQ(PAL_PostMouseButtonDown(&window_, 1000, 10, 1.0, 0, 0), 1);
  PAL_PostMouseMove(&window_, 1100, 10);
  EXPECT_EQ(window_.scrollX, 20);  // clamped to 20 per move
  EXPECT_EQ(Wnd_scrollBy(&window_, 5000, 0), 2000 - 1024);
  EXPECT_EQ(Wnd_scrollBy(&window_, -5000, 0), 0);
}

TEST(Rect, UnionTakesTheOtherWhenOneIsEmpty) {
  struct Case {
    PalRect a, b, want;
  } cases[] = {{{0, 0, 0, 0}, {0, 0, 10, 10}, {0, 0, 10, 10}},
               {{0, 0, 10, 10}, {5, 5, 5, 20}, {0, 0, 10, 10}},
               {{0, 0, 10, 10}, {5, -5, 20, 8}, {0, -5, 20, 10}}};
  for (const Case& c : cases) {
    PalRect out{};
    Rect_union(&c.a, &c.b, &out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Displays, OneDisplayWithTheStatusBarOutOfItsWorkArea) {
  auto& env = platform::DeviceEnvironment::current();
  platform::ui::Rect screen = env.screenBounds();
  int c = -1;
  EXPECT_EQ(Display_enumStart(&c), 1);
  EXPECT_EQ(c, 0);
  PalRect r{}, work{};
  ASSERT_TRUE(Display_enumNext(&c, &r, &work));
  EXPECT_EQ(r, (PalRect{0, 0, int16_t(screen.size.height), int16_t(screen.size.width)}));
  EXPECT_EQ(work.top, int16_t(env.statusBarHeight()));
  EXPECT_FALSE(Display_enumNext(&c, &r, &work));
  PalRect desk{};
  Display_getDesktopRect(&desk, 2);
  EXPECT_EQ(desk, r);
  uint16_t hw[2] = {};
  EXPECT_EQ(Display_getSessionResolution(hw), 1);
  EXPECT_EQ(hw[0], uint16_t(screen.size.height));
  EXPECT_EQ(hw[1], uint16_t(screen.size.width));
}

TEST(DisplayChange, BusyUpdateAnswersZeroWithoutAskingTheChannel) {
  Display_setUpdateBusy(true);
  EXPECT_EQ(MyDisplayReconfigurationHandler(), 0);
  Display_setUpdateBusy(false);
  // No channel drivers: the caps query fails and the update answers -1.
  EXPECT_EQ(MyDisplayReconfigurationHandler(), -1);
}

}  // namespace
