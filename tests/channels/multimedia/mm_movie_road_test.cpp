// The movie as a user meets it: PortivoiPad runs samples/multimedia.drive,
// which turns multimedia on in Advanced and opens a launch file for the
// test host: "multimedia-hls" (the host sends the samples, the client
// plays its own playlist) and "multimedia-csf" (the client fetches the
// address from nginx itself). The session screen's movie view shows the
// host's video (movie.png, against ffmpeg's decode of the same media), and
// the client reports the end of stream by itself once the player has
// played to the end. The acknowledged position never runs ahead of the
// picture on screen by more than a tick of the acknowledgement timer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "hls_drive.h"
#include "platform/image.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The acknowledgement timer's period.
constexpr double kTickS = 0.080;

struct Case {
  const char* scenario;
  // The client fetches the media itself from nginx.
  bool fetched;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario; }

class MmMovieRoad : public ::testing::TestWithParam<Case> {};

TEST_P(MmMovieRoad, TurnedOnInAdvancedTheSessionShowsTheHostsMovieAndReportsItsEnd) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  const Case& c = GetParam();
  mmroad::HlsDrive run;
  testsupport::TempDir& home = run.home;
  home.write("Library/Private/QuavaTraceConfig.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>quava_trace_file_enabled</key><true/><key>quava_trace_file_immediate_flush_enabled</key><true/>"
             "<key>quava_trace_generic_level</key><integer>3</integer>"
             "<key>quava_trace_flowcontrol_level</key><integer>3</integer></dict></plist>\n");
  testsupport::Nginx nginx;
  const testhost::Scenario* scenario = nullptr;
  if (c.fetched) {
    // Six seconds, so that the movie still plays when the drive looks.
    ASSERT_FALSE(testhost::media::MakeMedia(run.hooks.mediaDir, 6.0).empty());
    uint16_t port = testsupport::reservedLoopbackPort();
    ASSERT_EQ(nginx.start(home / "nginx", port,
                          "server { listen 127.0.0.1:" + std::to_string(port) + "; root " +
                              run.hooks.mediaDir.string() + "; }"),
              "");
    ::setenv("TESTHOST_CSF_URL", ("http://127.0.0.1:" + std::to_string(port) + "/media.mp4").c_str(), 1);
    ::setenv("TESTHOST_CSF_FACTS", "160 120 6 0", 1);
    ::setenv("TESTHOST_CSF_PLAY", "1", 1);
    scenario = testhost::FindScenario(c.scenario);
    ASSERT_NE(scenario, nullptr);
  }
  ASSERT_NO_FATAL_FAILURE(run.run("multimedia.drive", {}, 30000, 90, scenario));
  const std::string hostLog = run.hostLog(), &out = run.out;
  {
    std::error_code ec;
    fs::copy_file(home.path() / "Library" / "Private" / "QUAVA.log", std::string(c.scenario) + "-QUAVA.log",
                  fs::copy_options::overwrite_existing, ec);
  }
  EXPECT_TRUE(run.played) << hostLog << out;
  EXPECT_NE(hostLog.find(std::string(c.scenario) + ": the client reported the end of stream by itself"),
            std::string::npos)
      << hostLog;
  std::string prefs = testsupport::TempDir::read(home.path() / "Library/Preferences/com.orvane.portivo.json");
  EXPECT_TRUE(std::regex_search(prefs, std::regex("\"settings_multimedia_enabled\"\\s*:\\s*true"))) << prefs;

  // The movie view (640 x 480 at 20, 100 of the session screen) shows the
  // 160 x 120 source four times as large: one of the source's frames.
  std::string why;
  auto screen = platform::Image::load(home.path() / "movie.png", &why);
  ASSERT_TRUE(screen) << why << out;
  const std::string shot = std::string(c.fetched ? "csf-" : "") + "movie.png";
  fs::copy_file(home.path() / "movie.png", shot, fs::copy_options::overwrite_existing);
  fs::copy_file(home.path() / "advanced-multimedia.png", "advanced-multimedia.png",
                fs::copy_options::overwrite_existing);
  ASSERT_GE(screen->width, 660);
  ASSERT_GE(screen->height, 580);
  double best = run.bestFramePsnr(*screen, 20, 100, 4);
  EXPECT_GE(best, 25.0) << "the movie view shows none of the host's frames";
  std::printf("%s: movie view against the nearest source frame: %.1f dB\n", c.scenario, best);
  // A fetched movie is acknowledged by nothing but its end.
  if (c.fetched) return;

  // Each tick of the acknowledgement timer read the player's position and
  // where the picture on screen lies: the position (and with it what is
  // acknowledged) runs ahead of the picture by a frame at most, and never
  // by more than a tick, also where the picture waits for the segment the
  // writer holds while the sound has more.
  std::ifstream log(home.path() / "Library" / "Private" / "QUAVA.log");
  std::regex tick("ackTimer: playbackState=1, curPlaybackTime=([0-9.]+), shownPictureTime=(-?[0-9.]+)");
  std::string line;
  size_t ticks = 0, beyond = 0;
  double ahead = 0;
  while (std::getline(log, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, tick)) continue;
    double position = std::stod(m[1]), shown = std::stod(m[2]);
    if (position <= 0 || shown < 0) continue;
    ++ticks;
    ahead = std::max(ahead, position - shown);
    // Exactly a tick ahead is within the bound, whatever the rounding of
    // the two times' difference.
    beyond += position - shown > kTickS + 1e-9;
  }
  EXPECT_GT(ticks, 10u) << "too few acknowledgement ticks with a picture in QUAVA.log";
  EXPECT_EQ(beyond, 0u) << "the position ran up to " << ahead << " s ahead of the picture shown";
  std::printf("%zu ticks: the position ran up to %.3f s ahead of the picture shown, more than a tick at %zu\n", ticks,
              ahead, beyond);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MmMovieRoad,
                         ::testing::Values(Case{"multimedia-hls", false}, Case{"multimedia-csf", true}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.fetched ? "Fetched" : "Rendered");
                         });

}  // namespace
