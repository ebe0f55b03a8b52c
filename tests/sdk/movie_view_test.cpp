// The movie view over the session: made with the session's input view,
// then shown, hidden, placed and clipped by the multimedia channel.
#include <gtest/gtest.h>

#include "platform/ui/snapshot.h"
#include "sdk/screen/session_device_requests.h"
#include "shown_screen.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;

class MovieView : public shown_screen::ShownScreenTest {};

// Whether the movie's grey shows at a point of the input view.
bool greyAt(ui::View& root, ui::Point p) {
  platform::Image img = ui::renderSnapshot(root);
  const uint8_t* px = img.pixel(int(p.x), int(p.y));
  ui::Color g = ui::Color::lightGray();
  return px[0] == g.r && px[1] == g.g && px[2] == g.b;
}

TEST_F(MovieView, NothingChangesUntilTheViewIsMade) {
  host_ = std::make_unique<HostWindow>();
  host_->app->setLaunchInProgress(false);
  screen_ = SessionViewController::initWithRXPFile(shown_screen::kLaunchFile);
  host_->app->setSessionViewController(screen_.get());
  advance(100);
  SessionViewController& s = *screen_;
  s.showMovieView();
  s.setMovieViewPos({0, 0, 100, 100});
  s.setMovieViewClipping({{0, 0, 10, 10}});
  s.playMovie("http://127.0.0.1:8080/b.m3u8");
  s.hideMovieView();
  EXPECT_FALSE(s.deviceRequests().movieView);
  EXPECT_FALSE(s.deviceRequests().mvController);
  s.addQUAVAView();
  ASSERT_TRUE(s.deviceRequests().movieView);
  EXPECT_TRUE(s.deviceRequests().movieView->hidden());
  EXPECT_EQ(s.deviceRequests().mvController->contentUrl(), "http://localhost:8080/a.m3u8");
  EXPECT_FALSE(s.deviceRequests().mvController->isPlaying());
}

TEST_F(MovieView, PositionAndOverlappingClipsShowTheirUnion) {
  SessionViewController& s = screen(platform::UserInterfaceIdiom::Pad, 1);
  SessionViewController::DeviceRequests& r = s.deviceRequests();
  ASSERT_TRUE(r.movieView);
  ui::View& input = *s.sessionInputView();
  EXPECT_EQ(r.movieView->superview(), &input);
  ui::Rect f = r.movieView->frame();
  EXPECT_EQ((std::vector<double>{f.origin.x, f.origin.y, f.size.width, f.size.height}),
            (std::vector<double>{20, 100, 640, 480}));
  EXPECT_FALSE(r.mvController->controlsShown());
  EXPECT_FALSE(greyAt(input, {300, 300}));  // hidden until shown
  s.showMovieView();
  s.setMovieViewPos({100, 50, 500, 350});
  f = r.movieView->frame();
  EXPECT_EQ((std::vector<double>{f.origin.x, f.origin.y, f.size.width, f.size.height}),
            (std::vector<double>{100, 50, 400, 300}));
  f = r.mvController->view().frame();
  EXPECT_EQ((std::vector<double>{f.origin.x, f.origin.y, f.size.width, f.size.height}),
            (std::vector<double>{0, 0, 400, 300}));
  EXPECT_TRUE(greyAt(input, {300, 300}));

  s.setMovieViewClipping({{0, 0, 200, 150}, {100, 100, 250, 150}});
  struct Case {
    ui::Point movie;  // in the movie view
    bool shown;
  } cases[] = {{{20, 20}, true},    {{150, 120}, true},  {{300, 200}, true},
               {{300, 50}, false},  {{50, 200}, false},  {{390, 290}, false}};
  for (const Case& c : cases) {
    ui::Point p{100 + c.movie.x, 50 + c.movie.y};
    EXPECT_EQ(greyAt(input, p), c.shown) << c.movie.x << "," << c.movie.y;
    // Touches go by the same mask.
    EXPECT_EQ(input.hitTest(p) != &input, c.shown) << c.movie.x << "," << c.movie.y;
  }
  testsupport::expectSnapshotMatchesGolden(input, "tests/sdk/golden/movie_view_clipped.png");
  s.setMovieViewClipping({});
  EXPECT_FALSE(greyAt(input, {300, 300}));
  s.hideMovieView();
  EXPECT_TRUE(r.movieView->hidden());
  s.playMovie("http://127.0.0.1:8080/b.m3u8");
  EXPECT_TRUE(r.mvController->isPlaying());
  EXPECT_EQ(r.mvController->contentUrl(), "http://127.0.0.1:8080/b.m3u8");
}

}  // namespace
