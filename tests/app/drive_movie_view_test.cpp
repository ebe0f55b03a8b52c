// The drive language's movieview step: it goes on once the session's movie
// view is where its host put it (frame, mask, hidden state), and not before.
#include <gtest/gtest.h>

#include "app/drive_script.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/media_views.h"
#include "drive_step_window.h"

namespace {

namespace ui = platform::ui;

TEST(DriveScriptMovieView, TheStepTakesAPlacementOrHiddenAndItsSeconds) {
  std::string why;
  auto steps = parseDriveScript("movieview 100 150 420 390 1\nmovieview 500 150 400 390 2 30\nmovieview hidden\n"
                                "movieview hidden 5\n",
                                &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 4u);
  const DriveStep& placed = (*steps)[0];
  EXPECT_EQ(placed.kind, DriveStep::Kind::MovieView);
  EXPECT_DOUBLE_EQ(placed.x, 100);
  EXPECT_DOUBLE_EQ(placed.y, 150);
  EXPECT_DOUBLE_EQ(placed.x2, 420);
  EXPECT_DOUBLE_EQ(placed.y2, 390);
  EXPECT_EQ(placed.times, 1);
  EXPECT_DOUBLE_EQ(placed.seconds, 10);
  EXPECT_EQ((*steps)[1].times, 2);
  EXPECT_DOUBLE_EQ((*steps)[1].x2, 400);
  EXPECT_DOUBLE_EQ((*steps)[1].seconds, 30);
  EXPECT_EQ((*steps)[2].args[0], "hidden");
  EXPECT_DOUBLE_EQ((*steps)[3].seconds, 5);
  for (const char* bad : {"movieview", "movieview shown", "movieview 1 2 3", "movieview 1 2 3 4", "movieview hidden 0",
                          "movieview hidden 5 6", "movieview 1 2 3 4 -1", "movieview 1 2 x 4 1", "movieview 1 2 3 4 1 0",
                          "movieview 1 2 3 4 1.5", "movieview 1 2 3 4 1 5 6"})
    EXPECT_FALSE(parseDriveScript(bad, &why)) << bad;
}

struct PlacementCase {
  const char* name;
  ui::Rect frame;                 // where the movie view is
  int maskRects;                  // its mask's rectangles
  bool hidden;                    // the movie view hidden
  const char* step;
  bool passes;
  const char* why;                // the failure's words
};

// The movie view as the session screen makes it: a clipping container whose
// subview is the player's view. The placement comes later from the main
// loop, as the multimedia channel's messages do.
TEST(DriveScriptMovieView, ItGoesOnOnlyOnceTheMovieViewIsPlaced) {
  const char* placedHere = "movieview 100 150 420 390 1";
  const PlacementCase cases[] = {
      {"placed", {100, 150, 320, 240}, 1, false, placedHere, true, ""},
      {"placed, another mask", {100, 150, 320, 240}, 2, false, placedHere, false, "with 1 mask rectangles"},
      {"elsewhere", {100, 151, 320, 240}, 1, false, placedHere, false, "from (100, 150) to (420, 390)"},
      {"placed but hidden", {100, 150, 320, 240}, 1, true, placedHere, false, "no movie view showed"},
      {"a right edge left of the left one", {500, 150, -100, 240}, 2, false, "movieview 500 150 400 390 2", true, ""},
      {"hidden", {100, 150, 320, 240}, 1, true, "movieview hidden", true, ""},
      {"still shown", {100, 150, 320, 240}, 1, false, "movieview hidden", false, "a movie view still showed"},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::DriveStepWindow w;
    auto container = std::make_shared<ui::View>(ui::Rect{20, 100, 640, 480});
    container->setHidden(true);
    container->setMask(std::vector<ui::Rect>{container->bounds()});
    auto movie = std::make_shared<ui::MoviePlayerView>();
    movie->setFrame(container->bounds());
    container->addSubview(movie);
    w.root->view().addSubview(container);
    platform::MainLoop::main().post([&] {
      container->setFrame(c.frame);
      container->setMask(std::vector<ui::Rect>(size_t(c.maskRects), ui::Rect{0, 0, 10, 10}));
      container->setHidden(c.hidden);
    });
    w.expectStep(c.step, c.passes, c.why);
  }
}

}  // namespace
