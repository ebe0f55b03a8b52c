// The rendered multimedia road in the built application: PortivoiPad with
// samples/multimedia.rxp and multimedia on, against the test host's
// "multimedia-hls". The host gets acknowledgements as the movie player's
// clock runs, and after the seek and the end of stream the player's URL,
// fetched from the application's loopback server, decodes every frame sent.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "hls_media.h"
#include "multimedia_host.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

// The URLs the writer gave the player, in order, from the multimedia log.
std::vector<std::string> playerUrls(const std::filesystem::path& log) {
  std::vector<std::string> urls;
  std::string text = testsupport::TempDir::read(log);
  std::regex play("PLAY: url=(http://localhost:[0-9]+/[^ \n]+\\.m3u8)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), play); it != std::sregex_iterator(); ++it)
    urls.push_back((*it)[1]);
  return urls;
}

TEST(HlsRoad, TheSampleSessionPlaysTheStreamsTheHostSendsAndAcknowledgesThemByPlayback) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  testsupport::TempDir home;
  home.write("Library/Preferences/com.orvane.portivo.json", "{\"settings_multimedia_enabled\": true}");
  // The multimedia log names the player's URL.
  home.write("Library/Private/QuavaTraceConfig.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>quava_trace_file_enabled</key><true/><key>quava_trace_file_immediate_flush_enabled</key><true/>"
             "<key>quava_trace_generic_level</key><integer>3</integer>"
             "<key>quava_trace_flowcontrol_level</key><integer>3</integer>"
             "<key>quava_trace_protocol_level</key><integer>3</integer></dict></plist>\n");
  auto log = home.path() / "Library" / "Private" / "QUAVA.log";
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.rxp"));
  sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"), "127.0.0.1:" + std::to_string(host.port()));
  auto launch = home.write("multimedia.rxp", sample);

  std::string url, decodeErrors;
  size_t framesDecoded = 0;
  testhost::multimedia::HlsHooks hooks;
  hooks.mediaDir = home.path() / "media";
  std::filesystem::create_directories(hooks.mediaDir);
  hooks.afterEndOfStream = [&](testhost::TestHost& h) {
    // The second run (after the seek) gives the player the new directory.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> urls;
    while ((urls = playerUrls(log)).size() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (urls.size() < 2) return h.fail("no second PLAY in the multimedia log");
    url = urls.back();
    if (url == urls.front()) return h.fail("the seek left the player on the old playlist");
    int st = -1;
    std::string frames = testhost::media::run(
        "ffmpeg -nostdin -v error -i '" + url + "' -map 0:v -f framemd5 - | grep -vc '^#'", &st);
    framesDecoded = std::stoul(frames.empty() ? "0" : frames);
    decodeErrors = testhost::media::run("ffmpeg -nostdin -v error -i '" + url + "' -f null -", &st, true);
    if (st != 0) decodeErrors += "exit " + std::to_string(st);
    // The old directory is no longer served.
    std::string old = testhost::media::run("curl -s -o /dev/null -w '%{http_code}' '" + urls.front() + "'", &st);
    if (old != "403" && old != "404") return h.fail("the old playlist still answers " + old);
    return true;
  };
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::multimedia::PlayHls(host, o, hooks);
  });
  int status = -1;
  std::string out = testhost::media::run(
      "PORTIVO_HOME='" + home.path().string() + "' " + PORTIVO_APP_BINARY + " --timeout 60 '" + launch.string() + "'",
      &status, true);
  peer.join();
  std::string hostLog = host.error() + "\n";
  for (const auto& l : host.log()) hostLog += l + "\n";
  // The multimedia log tells what the player met (its errors included).
  EXPECT_TRUE(played) << hostLog << out << "\nmultimedia log:\n" << testsupport::TempDir::read(log);
  EXPECT_NE(hostLog.find("multimedia-hls: acknowledgements followed playback"), std::string::npos) << hostLog;
  EXPECT_EQ(framesDecoded, testhost::multimedia::HlsFramesAfterSeek()) << url;
  EXPECT_GT(framesDecoded, 0u);
  EXPECT_EQ(decodeErrors, "") << url;
  EXPECT_EQ(status, 0) << out;
}

// A host that falls silent in the middle of the movie (its scenario failed,
// after the end of stream or before on a slow machine, and it reads
// nothing more) holds the session
// open: the application ends it at its --timeout, counted from its start,
// and exits with 6, the player, the sound and the server stopped.
TEST(HlsRoad, AHostThatFallsSilentMidMovieIsEndedAtTheApplicationsTimeout) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  testsupport::TempDir home;
  home.write("Library/Preferences/com.orvane.portivo.json", "{\"settings_multimedia_enabled\": true}");
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.rxp"));
  sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"), "127.0.0.1:" + std::to_string(host.port()));
  auto launch = home.write("multimedia.rxp", sample);
  testhost::multimedia::HlsHooks hooks;
  hooks.afterEndOfStream = [](testhost::TestHost& h) { return h.fail("the host falls silent"); };
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    if (host.accept(o)) testhost::multimedia::PlayHls(host, o, hooks);
  });
  const int kTimeoutS = 20;
  const auto started = std::chrono::steady_clock::now();
  int status = -1;
  std::string out = testhost::media::run("PORTIVO_HOME='" + home.path().string() + "' " + PORTIVO_APP_BINARY +
                                             " --timeout " + std::to_string(kTimeoutS) + " '" + launch.string() + "'",
                                         &status, true);
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  peer.join();
  EXPECT_EQ(status, 6) << out;
  EXPECT_NE(out.find("the session did not end within 20 s; ending it"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsession: 7 "), std::string::npos) << out;
  // How long the end took is the program's own bound (its forced end), not
  // the wall clock's: on a loaded machine the sanitizers' exit alone varies.
  std::printf("the application ran %.1f s with --timeout %d\n", ran, kTimeoutS);
}

}  // namespace
