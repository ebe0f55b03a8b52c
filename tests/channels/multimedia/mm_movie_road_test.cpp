// The movie as a user meets it: PortivoiPad runs samples/multimedia.drive,
// which turns multimedia on in Advanced and opens a launch file for the
// test host's "multimedia-hls". The session screen's movie view shows the
// host's video (movie.png, against ffmpeg's decode of what the host sent),
// and the client reports the end of stream by itself once the player has
// played the playlist to its end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>

#include "hls_media.h"
#include "multimedia_host.h"
#include "platform/image.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace fs = std::filesystem;

// PSNR of the movie view's part of the screen, shrunk to the source's size,
// against one RGB frame.
double psnr(const platform::Image& screen, int x0, int y0, int scale, const uint8_t* rgb, int w, int h) {
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) v += screen.pixel(x0 + x * scale + dx, y0 + y * scale + dy)[c];
        double d = v / (scale * scale) - rgb[(size_t(y) * w + x) * 3 + c];
        sum += d * d;
      }
  double mse = sum / (double(w) * h * 3);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(MmMovieRoad, TurnedOnInAdvancedTheSessionShowsTheHostsMovieAndReportsItsEnd) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  testsupport::TempDir home;
  home.write("Library/Private/QuavaTraceConfig.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>quava_trace_file_enabled</key><true/><key>quava_trace_file_immediate_flush_enabled</key><true/>"
             "<key>quava_trace_generic_level</key><integer>3</integer></dict></plist>\n");
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.rxp"));
  sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"), "127.0.0.1:" + std::to_string(host.port()));
  auto launch = home.write("multimedia.rxp", sample);
  std::string drive = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.drive"));
  drive = std::regex_replace(drive, std::regex("LAUNCH_FILE"), launch.string());
  auto drivePath = home.write("multimedia.drive", drive);

  testhost::multimedia::HlsHooks hooks;
  hooks.mediaDir = home.path() / "media";
  fs::create_directories(hooks.mediaDir);
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::multimedia::PlayHls(host, o, hooks);
    if (!played) host.hangUp();
  });
  int status = -1;
  std::string out = testhost::media::run("PORTIVO_HOME='" + home.path().string() + "' " + PORTIVO_APP_BINARY +
                                             " --timeout 90 --drive '" + drivePath.string() + "' --screens '" +
                                             home.path().string() + "'",
                                         &status, true);
  peer.join();
  std::string hostLog = host.error() + "\n";
  for (const auto& l : host.log()) hostLog += l + "\n";
  EXPECT_TRUE(played) << hostLog << out;
  EXPECT_NE(hostLog.find("multimedia-hls: the client reported the end of stream by itself"), std::string::npos)
      << hostLog;
  std::string prefs = testsupport::TempDir::read(home.path() / "Library/Preferences/com.orvane.portivo.json");
  EXPECT_TRUE(std::regex_search(prefs, std::regex("\"settings_multimedia_enabled\"\\s*:\\s*true"))) << prefs;

  // The movie view (640 x 480 at 20, 100 of the session screen) shows the
  // 160 x 120 source four times as large: one of the source's frames.
  std::string why;
  auto screen = platform::Image::load(home.path() / "movie.png", &why);
  ASSERT_TRUE(screen) << why << out;
  fs::copy_file(home.path() / "movie.png", "movie.png", fs::copy_options::overwrite_existing);
  fs::copy_file(home.path() / "advanced-multimedia.png", "advanced-multimedia.png",
                fs::copy_options::overwrite_existing);
  ASSERT_GE(screen->width, 660);
  ASSERT_GE(screen->height, 580);
  int st = -1;
  std::string frames = testhost::media::run(
      "ffmpeg -nostdin -v error -i '" + (hooks.mediaDir / "media.mp4").string() + "' -f rawvideo -pix_fmt rgb24 -",
      &st);
  ASSERT_EQ(st, 0);
  const int w = 160, h = 120;
  const size_t frameBytes = size_t(w) * h * 3;
  ASSERT_GE(frames.size(), frameBytes);
  double best = 0;
  for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes)
    best = std::max(best, psnr(*screen, 20, 100, 4, reinterpret_cast<const uint8_t*>(frames.data() + at), w, h));
  EXPECT_GE(best, 25.0) << "the movie view shows none of the host's frames";
  std::printf("movie view against the nearest source frame: %.1f dB\n", best);
}

}  // namespace
