// The drive language's gesture steps: a long press and a swipe at a window
// point, and what is no such step.
#include <gtest/gtest.h>

#include "app/drive_script.h"
#include "platform/ui/gestures.h"

namespace {

namespace ui = platform::ui;

TEST(DriveScriptGestures, LongPressAndSwipeAtAPoint) {
  std::string why;
  auto steps = parseDriveScript("longpress 400 300.5\nswipeat 600 400 left 2\nswipeat 0 7 down\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::LongPress);
  EXPECT_DOUBLE_EQ((*steps)[0].y, 300.5);
  EXPECT_EQ((*steps)[1].kind, DriveStep::Kind::SwipeAt);
  EXPECT_EQ((*steps)[1].direction, unsigned(ui::kSwipeLeft));
  EXPECT_EQ((*steps)[1].fingers, 2);
  EXPECT_EQ((*steps)[2].direction, unsigned(ui::kSwipeDown));
  EXPECT_EQ((*steps)[2].fingers, 1);

  struct Bad {
    const char* text;
    const char* why;
  } bad[] = {
      {"longpress 10", "line 1: wrong number of words for longpress"},
      {"longpress -1 2", "line 1: longpress takes a window point of two numbers from 0, not \"-1 2\""},
      {"swipeat 1 2", "line 1: wrong number of words for swipeat"},
      {"swipeat 1 2 sideways", "line 1: swipeat goes left, right, up or down, not \"sideways\""},
      {"swipeat 1 2 up 6", "line 1: swipeat takes 1 to 5 fingers, not \"6\""},
      {"swipeat x 2 up", "line 1: swipeat takes a window point of two numbers from 0, not \"x 2\""},
  };
  for (const auto& b : bad) {
    std::string w;
    EXPECT_FALSE(parseDriveScript(b.text, &w)) << b.text;
    EXPECT_EQ(w, b.why) << b.text;
  }
}

}  // namespace
