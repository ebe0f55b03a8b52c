#pragma once
// PortivoiPad running a sample drive against the test host's
// "multimedia-hls" (or another scenario) in a data root of its own: the sample launch file
// pointed at the host, the drive's words replaced, the host's media kept
// in home/media for the test to compare.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "hls_media.h"
#include "multimedia_host.h"
#include "platform/image.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace mmroad {

struct HlsDrive {
  testsupport::TempDir home;
  testhost::TestHost host;
  testhost::multimedia::HlsHooks hooks;
  bool played = false;
  int status = -1;
  std::string out;

  HlsDrive() {
    hooks.mediaDir = home.path() / "media";
    std::filesystem::create_directories(hooks.mediaDir);
  }
  std::string hostLog() const {
    std::string s = host.error() + "\n";
    for (const auto& l : host.log()) s += l + "\n";
    return s;
  }
  // The best PSNR, over the host's 160 x 120 frames as ffmpeg decodes
  // them, of the picture drawn at (x0, y0) `scale` times as large: each
  // source pixel against the mean of the screen pixels whose centres it
  // covers. 0 when ffmpeg fails.
  double bestFramePsnr(const platform::Image& screen, double x0, double y0, double scale) const {
    int st = -1;
    std::string frames = testhost::media::run(
        "ffmpeg -nostdin -v error -i '" + (hooks.mediaDir / "media.mp4").string() + "' -f rawvideo -pix_fmt rgb24 -",
        &st);
    if (st != 0) return 0;
    const int w = 160, h = 120;
    const size_t frameBytes = size_t(w) * h * 3;
    auto edge = [](double v) { return int(std::ceil(v - 0.5)); };
    double best = 0;
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
      auto* rgb = reinterpret_cast<const uint8_t*>(frames.data() + at);
      double sum = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int xa = edge(x0 + x * scale), xb = std::max(xa + 1, edge(x0 + (x + 1) * scale));
          int ya = edge(y0 + y * scale), yb = std::max(ya + 1, edge(y0 + (y + 1) * scale));
          for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int yy = ya; yy < yb; ++yy)
              for (int xx = xa; xx < xb; ++xx)
                v += xx >= 0 && yy >= 0 && xx < screen.width && yy < screen.height ? screen.pixel(xx, yy)[c] : 0;
            double d = v / ((xb - xa) * (yb - ya)) - rgb[(size_t(y) * w + x) * 3 + c];
            sum += d * d;
          }
        }
      double mse = sum / (double(w) * h * 3);
      best = std::max(best, mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse));
    }
    return best;
  }
  // samples/<sample>: LAUNCH_FILE and the given words replaced.
  // The host plays `scenario` when one is given, else "multimedia-hls"
  // with the hooks.
  void run(const std::string& sample, const std::map<std::string, std::string>& words, int hostTimeoutMs,
           int appTimeoutS, const testhost::Scenario* scenario = nullptr) {
    ASSERT_TRUE(host.listen()) << host.error();
    std::string launch = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.rxp"));
    launch = std::regex_replace(launch, std::regex("127\\.0\\.0\\.1:1494"), "127.0.0.1:" + std::to_string(host.port()));
    auto launchPath = home.write("multimedia.rxp", launch);
    std::string drive = testsupport::TempDir::read(testsupport::sourcePath("samples/" + sample));
    drive = std::regex_replace(drive, std::regex("LAUNCH_FILE"), launchPath.string());
    for (const auto& [word, value] : words) drive = std::regex_replace(drive, std::regex(word), value);
    auto drivePath = home.write("session.drive", drive);
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = hostTimeoutMs;
      played = host.accept(o) && (scenario ? (*scenario)(host, o) : testhost::multimedia::PlayHls(host, o, hooks));
      if (!played) host.hangUp();
    });
    out = testhost::media::run("PORTIVO_HOME='" + home.path().string() + "' " + PORTIVO_APP_BINARY + " --timeout " +
                                   std::to_string(appTimeoutS) + " --drive '" + drivePath.string() + "' --screens '" +
                                   home.path().string() + "'",
                               &status, true);
    peer.join();
  }
};

}  // namespace mmroad
