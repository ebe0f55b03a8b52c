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

#include "hls_drive.h"
#include "platform/image.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace fs = std::filesystem;

TEST(MmMovieRoad, TurnedOnInAdvancedTheSessionShowsTheHostsMovieAndReportsItsEnd) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  mmroad::HlsDrive run;
  testsupport::TempDir& home = run.home;
  home.write("Library/Private/QuavaTraceConfig.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>quava_trace_file_enabled</key><true/><key>quava_trace_file_immediate_flush_enabled</key><true/>"
             "<key>quava_trace_generic_level</key><integer>3</integer></dict></plist>\n");
  ASSERT_NO_FATAL_FAILURE(run.run("multimedia.drive", {}, 30000, 90));
  const std::string hostLog = run.hostLog(), &out = run.out;
  const bool played = run.played;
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
  double best = run.bestFramePsnr(*screen, 20, 100, 4);
  EXPECT_GE(best, 25.0) << "the movie view shows none of the host's frames";
  std::printf("movie view against the nearest source frame: %.1f dB\n", best);
}

}  // namespace
