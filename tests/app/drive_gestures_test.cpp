// The drive language's gesture steps: a long press and a swipe at a window
// point, a drag from point to point, a swipe over a labelled view, a pan from
// a window edge, a pull of a list, and what is no such step.
#include <gtest/gtest.h>

#include "app/drive_script.h"
#include "platform/ui/controllers.h"
#include "platform/ui/gestures.h"
#include "platform/ui/scroll.h"
#include "support/temp_dir.h"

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
      {"drag 1 2 3", "line 1: wrong number of words for drag"},
      {"drag 1 2 3 -4", "line 1: drag takes two window points of numbers from 0, not \"1 2 3 -4\""},
      {"drag 1 2 3 y", "line 1: drag takes two window points of numbers from 0, not \"1 2 3 y\""},
      {"swipe Card", "line 1: wrong number of words for swipe"},
      {"swipe Card away", "line 1: swipe goes left, right, up or down, not \"away\""},
      {"edgepan left", "line 1: wrong number of words for edgepan"},
      {"edgepan middle 10", "line 1: edgepan starts at the left, right, top or bottom edge, not \"middle\""},
      {"edgepan left 0", "line 1: edgepan goes a distance above 0 and up to 100000 points, not \"0\""},
      {"pause", "line 1: wrong number of words for pause"},
      {"pause 0", "line 1: pause takes seconds above 0 and up to 3600, not \"0\""},
      {"pull", "line 1: wrong number of words for pull"},
      {"pull Row more", "line 1: wrong number of words for pull"},
      {"scroll Row", "line 1: wrong number of words for scroll"},
      {"scroll Row far", "line 1: scroll goes left, right, up or down, not \"far\""},
      {"scroll Row up 0", "line 1: scroll moves 1 to 10000 times, not \"0\""},
      {"rotate", "line 1: wrong number of words for rotate"},
      {"rotate sideways", "line 1: rotate turns to portrait or landscape, not \"sideways\""},
      {"display", "line 1: wrong number of words for display"},
      {"display plug", "line 1: display takes attach WxH, detach or snapshot NAME.png"},
      {"display detach now", "line 1: display takes attach WxH, detach or snapshot NAME.png"},
      {"display attach 0x720", "line 1: display attach takes a size WxH from 1x1 to 16384x16384, not \"0x720\""},
      {"display attach 1280x720p", "line 1: display attach takes a size WxH from 1x1 to 16384x16384, not \"1280x720p\""},
      {"display snapshot a/b.png", "line 1: a snapshot is a file name ending in .png, without folders"},
      {"device 414x736", "line 1: wrong number of words for device"},
      {"device 100x736 7.1", "line 1: device takes a screen WxH from 200x200 to 8192x8192, not \"100x736\""},
      {"device 414x736x2 7.1", "line 1: device takes a screen WxH from 200x200 to 8192x8192, not \"414x736x2\""},
      {"device 414x736 seven", "line 1: device takes a system version such as 7.1, not \"seven\""},
      {"device 414x736 7..1", "line 1: device takes a system version such as 7.1, not \"7..1\""},
      {"device 414x736 7.", "line 1: device takes a system version such as 7.1, not \"7.\""},
      {"asleep", "line 1: wrong number of words for asleep"},
      {"asleep 0", "line 1: asleep takes seconds above 0 and up to 3600, not \"0\""},
  };
  for (const auto& b : bad) {
    std::string w;
    EXPECT_FALSE(parseDriveScript(b.text, &w)) << b.text;
    EXPECT_EQ(w, b.why) << b.text;
  }
}

TEST(DriveScriptGestures, APauseTakesItsSeconds) {
  std::string why;
  auto steps = parseDriveScript("pause 2.5\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Pause);
  EXPECT_DOUBLE_EQ((*steps)[0].seconds, 2.5);
  EXPECT_TRUE((*steps)[0].args.empty());
}

// A pan under the finger sees the press, the path and the lift at the
// window points the step names.
TEST(DriveScriptGestures, ADragMovesOneFingerFromPointToPoint) {
  std::string why;
  auto steps = parseDriveScript("drag 100 200 300.5 150\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Drag);
  EXPECT_DOUBLE_EQ((*steps)[0].x2, 300.5);
  EXPECT_DOUBLE_EQ((*steps)[0].y2, 150);

  ui::Window window{{1024, 768}};
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  std::vector<ui::GestureState> states;
  ui::Point at;
  auto pan = std::make_shared<ui::PanGestureRecognizer>([&](ui::GestureRecognizer& g) {
    states.push_back(g.state());
    at = g.locationInView(nullptr);
  });
  root->view().addGestureRecognizer(pan);
  testsupport::TempDir dir;
  DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.message;
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), ui::GestureState::Began);
  EXPECT_EQ(states.back(), ui::GestureState::Ended);
  EXPECT_EQ(at, (ui::Point{300.5, 150}));
}

// The swipe lands on the labelled view and goes its way quickly; the edge
// pan starts at the edge a screen-edge recogniser watches.
TEST(DriveScriptGestures, ASwipeOverALabelAndAPanFromTheLeftEdge) {
  std::string why;
  auto steps = parseDriveScript("swipe \"Card A\" up\nedgepan left 300\nswipe Nowhere up\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Swipe);
  EXPECT_EQ((*steps)[0].direction, unsigned(ui::kSwipeUp));
  EXPECT_EQ((*steps)[1].kind, DriveStep::Kind::EdgePan);
  EXPECT_EQ((*steps)[1].direction, unsigned(ui::kEdgeLeft));
  EXPECT_DOUBLE_EQ((*steps)[1].distance, 300);

  ui::Window window{{1024, 768}};
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  auto card = std::make_shared<ui::View>(ui::Rect{600, 300, 200, 200});
  card->setAccessibilityLabel("Card A");
  root->view().addSubview(card);
  std::vector<std::pair<ui::GestureState, ui::Point>> swiped, edged;
  auto up = std::make_shared<ui::SwipeGestureRecognizer>(
      [&](ui::GestureRecognizer& g) { swiped.emplace_back(g.state(), g.locationInView(nullptr)); });
  up->direction = ui::kSwipeUp;
  card->addGestureRecognizer(up);
  auto edge = std::make_shared<ui::ScreenEdgePanGestureRecognizer>(
      [&](ui::GestureRecognizer& g) { edged.emplace_back(g.state(), g.locationInView(nullptr)); });
  root->view().addGestureRecognizer(edge);
  testsupport::TempDir dir;
  DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
  // The third step finds nothing to swipe.
  EXPECT_EQ(r.exitCode, 7) << r.message;
  EXPECT_NE(r.message.find("nothing labelled \"Nowhere\" to swipe"), std::string::npos) << r.message;
  ASSERT_EQ(swiped.size(), 1u);
  EXPECT_EQ(swiped[0].first, ui::GestureState::Ended);
  ASSERT_GE(edged.size(), 2u);
  EXPECT_EQ(edged.back().first, ui::GestureState::Ended);
  EXPECT_EQ(edged.back().second, (ui::Point{302, 384}));
}

// A pull drags the list that shows the label, as a finger does, down past
// its top from wherever it was scrolled: the list's refresh starts and its
// delegate sees the drag end beyond a pull-to-refresh header's threshold.
// A label outside any list is no list to pull.
TEST(DriveScriptGestures, APullDragsTheListShowingTheLabelPastItsTop) {
  std::string why;
  auto steps = parseDriveScript("pull \"Row 3\"\npull Outside\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Pull);

  ui::Window window{{1024, 768}};
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  auto list = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, 400, 300});
  list->setContentSize({400, 900});
  auto row = std::make_shared<ui::View>(ui::Rect{0, 240, 400, 44});
  row->setAccessibilityLabel("Row 3");
  list->addSubview(row);
  list->setContentOffset({0, 100});
  auto refresh = std::make_shared<ui::RefreshControl>();
  int pulled = 0;
  refresh->addTarget([&](ui::Control&) { ++pulled; }, ui::kEventValueChanged);
  list->setRefreshControl(refresh);
  struct Ends : ui::ScrollViewDelegate {
    std::vector<double> offsets;
    void scrollViewDidEndDragging(ui::ScrollView& s, bool) override { offsets.push_back(s.contentOffset().y); }
  } ends;
  list->setDelegate(&ends);
  root->view().addSubview(list);
  auto outside = std::make_shared<ui::View>(ui::Rect{500, 0, 100, 44});
  outside->setAccessibilityLabel("Outside");
  root->view().addSubview(outside);

  testsupport::TempDir dir;
  DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
  EXPECT_EQ(r.exitCode, 7) << r.message;
  EXPECT_NE(r.message.find("no list shows \"Outside\""), std::string::npos) << r.message;
  EXPECT_EQ(pulled, 1);
  EXPECT_TRUE(refresh->isRefreshing());
  ASSERT_EQ(ends.offsets.size(), 1u);
  EXPECT_LT(ends.offsets[0], -75);
  list->setDelegate(nullptr);
}

}  // namespace
