// The movie view as the host places it: PortivoiPad runs
// samples/movie-view.drive against "multimedia-hls", whose host sends the
// video window's position and clipping, then a right edge left of the
// left one, then STOP. Each picture is compared with ffmpeg's decode of
// the host's media and with the desktop the stopped movie leaves.

#include <gtest/gtest.h>

#include <cstdio>

#include "base/bytes.h"
#include "hls_drive.h"
#include "platform/image.h"
#include "support/peer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes position(int32_t l, int32_t t, int32_t r, int32_t b) {
  Bytes d(16);
  base::storeLe32(d.data(), uint32_t(l));
  base::storeLe32(d.data() + 4, uint32_t(t));
  base::storeLe32(d.data() + 8, uint32_t(r));
  base::storeLe32(d.data() + 12, uint32_t(b));
  return d;
}
// Rectangles {x, y, width, height} in the movie view.
Bytes clipping(const std::vector<std::array<int32_t, 4>>& rects) {
  Bytes d(4 + 16 * rects.size());
  base::storeLe32(d.data(), uint32_t(rects.size()));
  for (size_t i = 0; i < rects.size(); ++i)
    for (int k = 0; k < 4; ++k) base::storeLe32(d.data() + 4 + 16 * i + 4 * k, uint32_t(rects[i][size_t(k)]));
  return d;
}

// Pixels of the rectangle where a and b differ.
int differing(const platform::Image& a, const platform::Image& b, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      n += std::memcmp(a.pixel(x, y), b.pixel(x, y), 3) != 0;
  return n;
}

TEST(MovieViewRoad, TheMovieViewSitsWhereTheHostSays) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  mmroad::HlsDrive run;
  run.home.write("Library/Preferences/com.orvane.portivo.json", "{\"settings_multimedia_enabled\": true}");
  run.hooks.seconds = 6;
  auto seen = [&](const char* name) { return [&run, name] { return fs::exists(run.home.path() / name); }; };
  const int l = 100, t = 150, r = 420, b = 390;  // 320 x 240: the source twice as large
  run.hooks.placements = {
      {{{6, position(l, t, r, b)}, {7, clipping({{0, 0, 320, 240}})}}, seen("movie-view-placed.png")},
      // Two overlapping rectangles: their union shows.
      {{{7, clipping({{0, 0, 160, 120}, {80, 60, 160, 120}})}}, seen("movie-view-clipped.png")},
      // A right edge left of the left one: nothing of the video.
      {{{6, position(500, t, 400, b)}}, seen("movie-view-empty.png")},
      // Back in place and whole, then STOP: hidden.
      {{{6, position(l, t, r, b)}, {7, clipping({{0, 0, 320, 240}})}, {2, {}}}, seen("movie-view-hidden.png")},
  };
  ASSERT_NO_FATAL_FAILURE(run.run("movie-view.drive", {}, 30000, 90));
  const std::string hostLog = run.hostLog();
  for (const char* name : {"placed", "clipped", "empty", "hidden"}) {
    std::error_code ec;
    std::string file = std::string("movie-view-") + name + ".png";
    fs::copy_file(run.home.path() / file, file, fs::copy_options::overwrite_existing, ec);
  }
  ASSERT_TRUE(run.played) << hostLog << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  std::string why;
  auto load = [&](const char* name) {
    auto image = platform::Image::load(run.home.path() / (std::string("movie-view-") + name + ".png"), &why);
    EXPECT_TRUE(image) << why;
    return image;
  };
  auto placed = load("placed"), clipped = load("clipped"), empty = load("empty"), hidden = load("hidden");
  ASSERT_TRUE(placed && clipped && empty && hidden);

  // Placed: the host's frame shows the movie, and nothing of it beyond.
  double inPlace = run.bestFramePsnr(*placed, l, t, 2);
  EXPECT_GE(inPlace, 25.0) << "the movie is not at (100, 150) 320 x 240";
  EXPECT_EQ(differing(*placed, *hidden, l - 20, t - 20, r - l + 40, 20), 0) << "above the frame";
  EXPECT_EQ(differing(*placed, *hidden, l - 20, b, r - l + 40, 20), 0) << "below the frame";
  EXPECT_EQ(differing(*placed, *hidden, l - 20, t, 20, b - t), 0) << "left of the frame";
  EXPECT_EQ(differing(*placed, *hidden, r, t, 20, b - t), 0) << "right of the frame";
  // Stopped: the desktop where the movie was.
  double stopped = run.bestFramePsnr(*hidden, l, t, 2);
  EXPECT_LT(stopped, 15.0) << "the stopped movie still shows";
  // Clipped to the union: outside it the desktop, inside it the movie.
  EXPECT_EQ(differing(*clipped, *hidden, l + 240, t, 80, 240), 0) << "right of the union";
  EXPECT_EQ(differing(*clipped, *hidden, l, t + 180, 320, 60), 0) << "below the union";
  EXPECT_EQ(differing(*clipped, *hidden, l + 160, t, 80, 60), 0) << "the union's notch";
  EXPECT_GT(differing(*clipped, *hidden, l, t, 160, 120), 160 * 120 / 2) << "the first rectangle";
  EXPECT_GT(differing(*clipped, *hidden, l + 160, t + 60, 80, 120), 80 * 120 / 2) << "the second's own part";
  // Right of left: nothing anywhere near.
  EXPECT_EQ(differing(*empty, *hidden, l - 20, t - 20, 600, b - t + 40), 0) << "an inverted frame shows something";
  std::printf("movie view: %.1f dB in place, %.1f dB once stopped\n", inPlace, stopped);
}

}  // namespace
