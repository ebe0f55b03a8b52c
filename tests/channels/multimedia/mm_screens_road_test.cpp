// The multimedia overlay as a developer meets it: PortivoiPad runs
// samples/multimedia-overlay.drive, which turns the overlay on in the log
// options, against the test host's "multimedia-hls". The overlay's figures
// are the host's (overlay.png against the overlay drawn with the host's
// counts), its "Play Latest" plays the movie's address (player.png against
// ffmpeg's decode), and openal-soft's wave device holds the movie's tone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "channels/multimedia/diagnostics_view_controller.h"
#include "hls_drive.h"
#include "platform/image.h"
#include "platform/main_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/snapshot.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "wave_device.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

// The 16-bit mono PCM ffmpeg decodes of a file's sound.
std::vector<int16_t> decodedSound(const fs::path& file) {
  int st = -1;
  std::string pcm = testhost::media::run(
      "ffmpeg -nostdin -v error -i '" + file.string() + "' -vn -f s16le -ac 1 -ar 44100 -", &st);
  EXPECT_EQ(st, 0);
  std::vector<int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

TEST(MmScreensRoad, TheOverlayCountsWhatTheHostSentAndPlaysTheLatestMovie) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  WaveDevice device(44100);
  mmroad::HlsDrive run;
  testsupport::TempDir& home = run.home;
  // What the host will send: its media made the same way beforehand.
  size_t videos = 0, audios = 0;
  {
    testsupport::TempDir made;
    for (const auto& k : testhost::media::MakeMedia(made.path(), 3.0)) (k.video ? videos : audios) += 1;
  }
  ASSERT_GT(videos, 0u);
  // The multimedia log names each address the session's player was given.
  home.write("Library/Private/QuavaTraceConfig.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>quava_trace_file_enabled</key><true/><key>quava_trace_file_immediate_flush_enabled</key><true/>"
             "<key>quava_trace_generic_level</key><integer>3</integer>"
             "<key>quava_trace_protocol_level</key><integer>3</integer></dict></plist>\n");
  run.hooks.beforeDestroy = [&] { return fs::exists(home.path() / "player.png"); };
  run.hooks.beforeTerminate = [&] { return fs::exists(home.path() / "overlay.png"); };
  // The seek sends every sample a second time.
  ASSERT_NO_FATAL_FAILURE(run.run("multimedia-overlay.drive",
                                  {{"VIDEOS", std::to_string(2 * videos)}, {"AUDIOS", std::to_string(2 * audios)}},
                                  60000, 120));
  const std::string hostLog = run.hostLog(), &out = run.out;
  const bool played = run.played;
  const int status = run.status;
  const auto& hooks = run.hooks;
  // The screens for a person to look at, whatever comes of the rest.
  for (const char* name : {"logs-overlay.png", "player.png", "overlay.png"}) {
    std::error_code ec;
    fs::copy_file(home.path() / name, name, fs::copy_options::overwrite_existing, ec);
  }
  ASSERT_TRUE(played) << hostLog << out;
  EXPECT_EQ(status, 0) << out;
  std::string prefs = testsupport::TempDir::read(home.path() / "Library/Preferences/com.orvane.portivo.json");
  EXPECT_TRUE(std::regex_search(prefs, std::regex("\"settings_multimedia_overlay\"\\s*:\\s*true"))) << prefs;

  // The overlay as it would show the host's figures: everything the same
  // but the segments, memory and CPU, which the host does not know.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(hostLog, m, std::regex("last acknowledged video (\\d+), audio (\\d+)"))) << hostLog;
  uint32_t ackedVideo = uint32_t(std::stoul(m[1])), ackedAudio = uint32_t(std::stoul(m[2]));
  auto expected = std::make_shared<DiagnosticsViewController>();
  ui::View& panel = expected->view();
  expected->tearDownSystemActivityTimer();
  DiagStreamContext video{1, 1}, sound{1, 2};
  expected->addStream(video, 0);
  expected->addStream(sound, 1);
  expected->updateReceivedFramesCount(uint32_t(2 * videos), video);
  expected->updateReceivedFramesCount(uint32_t(2 * audios), sound);
  expected->updateAckedId(ackedVideo, video);
  expected->updateAckedId(ackedAudio, sound);
  expected->removeStream(sound);
  expected->removeStream(video);
  platform::MainLoop::main().runPending();
  platform::Image want = ui::renderSnapshot(panel);

  std::string why;
  auto screen = platform::Image::load(home.path() / "overlay.png", &why);
  ASSERT_TRUE(screen) << why;
  const int ox = screen->width - want.width - 8, oy = 60;
  ASSERT_GE(ox, 0);
  auto masked = [&](int x, int y) {
    if (x < 212 || x >= 350) return false;
    for (const char* row : {"ts", "memory", "cpu"}) {
      ui::Rect f = expected->labels.at(row)->frame();
      if (y >= f.origin.y && y < f.origin.y + f.size.height) return true;
    }
    return false;
  };
  int differing = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      if (masked(x, y)) continue;
      const uint8_t *a = want.pixel(x, y), *b = screen->pixel(ox + x, oy + y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 2) {
          ++differing;
          break;
        }
    }
  EXPECT_EQ(differing, 0) << "overlay.png shows other figures than the host's: video " << 2 * videos << " received, "
                          << ackedVideo << " acknowledged; audio " << 2 * audios << ", " << ackedAudio;
  std::printf("overlay: video %zu received, %u acknowledged; audio %zu, %u\n", 2 * videos, ackedVideo, 2 * audios,
              ackedAudio);

  // "Play Latest" opened the address the session played last: the seek
  // gave the session a new one, and the player's screen names that.
  std::vector<std::string> urls;
  {
    std::string text = testsupport::TempDir::read(home.path() / "Library" / "Private" / "QUAVA.log");
    std::regex play("PLAY: url=(http://[^ \n]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), play); it != std::sregex_iterator(); ++it)
      urls.push_back((*it)[1]);
  }
  ASSERT_GE(urls.size(), 2u) << "the multimedia log names fewer than two addresses played";
  ASSERT_NE(urls.front(), urls.back());
  auto named = [](const std::string& url) {
    auto holder = std::make_shared<ui::View>(ui::Rect{0, 0, 464, 28});
    holder->setBackgroundColor(ui::Color::white());
    auto label = std::make_shared<ui::Label>(ui::Rect{0, 0, 464, 28});
    label->setFont(ui::Font::system(14));
    label->setText(url);
    holder->addSubview(label);
    return ui::renderSnapshot(*holder);
  };
  auto player = platform::Image::load(home.path() / "player.png", &why);
  ASSERT_TRUE(player) << why;
  // The address's line of the player screen at (40, 40), at (12, 8) of it.
  auto differs = [&](const platform::Image& want) {
    int n = 0;
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x) {
        const uint8_t *a = want.pixel(x, y), *b = player->pixel(52 + x, 48 + y);
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(a[c]) - int(b[c])) > 2) {
            ++n;
            break;
          }
      }
    return n;
  };
  EXPECT_EQ(differs(named(urls.back())), 0) << "the player does not name the last address, " << urls.back();
  EXPECT_GT(differs(named(urls.front())), 0) << "the player names the first address, " << urls.front();
  std::printf("player: the last of %zu addresses, %s\n", urls.size(), urls.back().c_str());

  // The player screen at (40, 40), its movie area at (12, 44) of it and
  // 616 x 424: the 160 x 120 source as large as it fits, centred.
  const platform::Image* shown = &*player;
  const double scale = std::min(616.0 / 160, 424.0 / 120);
  double best = run.bestFramePsnr(*shown, 52 + (616 - 160 * scale) / 2, 84 + (424 - 120 * scale) / 2, scale);
  EXPECT_GE(best, 25.0) << "the player shows none of the movie's frames";
  std::printf("player against the nearest source frame: %.1f dB\n", best);

  // The sound the application played, at the tone the movie carries.
  size_t periods = 0, sourcePeriods = 0;
  double hz = toneHz(leftOf(device.samples()), 44100, &periods);
  double sourceHz = toneHz(decodedSound(hooks.mediaDir / "media.mp4"), 44100, &sourcePeriods);
  ASSERT_GT(sourcePeriods, 400u);
  ASSERT_GT(periods, 400u) << "the wave device holds too little of the tone";
  std::printf("sound: %.1f Hz played, %.1f Hz in the movie\n", hz, sourceHz);
  EXPECT_NEAR(hz, sourceHz, 2.0);
}

}  // namespace
