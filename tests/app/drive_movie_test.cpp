// The drive language's movie step: it goes on once the top-most movie view a
// person could see shows a picture of its movie, and not before: not for a
// hidden one, an empty one, or one covered by another movie still empty.
#include <gtest/gtest.h>

#include <thread>

#include "app/drive_script.h"
#include "platform/image.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/media_views.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;

std::shared_ptr<const platform::Image> aPicture() { return std::make_shared<platform::Image>(16, 12); }

TEST(DriveScriptMovie, TheStepTakesItsSecondsAndNothingElse) {
  std::string why;
  auto steps = parseDriveScript("movie\nmovie 30\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Movie);
  EXPECT_DOUBLE_EQ((*steps)[0].seconds, 10);
  EXPECT_DOUBLE_EQ((*steps)[1].seconds, 30);
  for (const char* bad : {"movie 0", "movie shown", "movie 3 4"}) EXPECT_FALSE(parseDriveScript(bad, &why)) << bad;
}

struct MovieCase {
  const char* name;
  bool hidden;         // the movie's container hidden
  bool picture;        // the movie is given a picture
  bool coveredBlank;   // another movie without a picture over it
  bool passes;
};

TEST(DriveScriptMovie, ItGoesOnOnlyOnceTheTopMovieShowsAPicture) {
  const MovieCase cases[] = {
      {"a shown movie given its picture", false, true, false, true},
      {"a shown movie without a picture", false, false, false, false},
      {"a hidden movie with a picture", true, true, false, false},
      {"a movie with a picture under one without", false, true, true, false},
  };
  for (const MovieCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Window window{{1024, 768}};
    auto root = std::make_shared<ui::ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    auto container = std::make_shared<ui::View>(ui::Rect{20, 100, 640, 480});
    container->setHidden(c.hidden);
    auto movie = std::make_shared<ui::MoviePlayerView>();
    movie->setFrame(container->bounds());
    container->addSubview(movie);
    root->view().addSubview(container);
    if (c.coveredBlank) {
      auto over = std::make_shared<ui::MoviePlayerView>();
      over->setFrame({40, 40, 640, 480});
      root->view().addSubview(over);
    }
    // The picture comes from another thread, as a player's pipeline sends it.
    std::thread pipeline;
    if (c.picture)
      platform::MainLoop::main().post([&] { pipeline = std::thread([&] { movie->setPicture(aPicture()); }); });
    auto steps = parseDriveScript(c.passes ? "movie 60\n" : "movie 0.3\n");
    ASSERT_TRUE(steps);
    testsupport::TempDir dir;
    DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
    if (pipeline.joinable()) pipeline.join();
    if (c.passes) {
      EXPECT_EQ(r.exitCode, 0) << r.message;
    } else {
      EXPECT_EQ(r.exitCode, 7) << r.message;
      EXPECT_NE(r.message.find("no movie on screen showed a picture"), std::string::npos) << r.message;
    }
  }
}

}  // namespace
