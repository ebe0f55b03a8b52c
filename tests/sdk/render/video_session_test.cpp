// A session whose screen comes as H.264 frames: the scripted host sends an
// x264 stream as the graphics channel's H.264 bitmaps over a real loopback
// session; the channel hands each frame to the decode glue, the session
// view's display link draws it, and every picture read back from the
// render buffer equals ffmpeg's decode of the stream, converted with the
// same matrix, within ±2 per sample. A 10-bit stream's reference is
// ffmpeg's 10-bit decode without the low bits, as the glue converts it.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/launch_runner.h"
#include "channels/tenvex/tw_h264.h"
#include "h264_host.h"
#include "render_reference.h"
#include "sdk/render/h264_glue.h"
#include "sdk/render/session_eagl_view.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string launchFile(uint16_t port, int w, int h) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=" +
         std::to_string(w) + "\r\nDesiredVRES=" + std::to_string(h) + "\r\n";
}

class VideoSession : public testsupport::TempDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(VideoSession, EveryDrawnFrameEqualsFfmpegsDecode) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  const int w = 160, h = 96;
  const std::filesystem::path stream = std::filesystem::path(H264_STREAM_DIR) / (std::string(GetParam()) + ".264");
  std::string yuv = (tmp.path() / "decoded.yuv").string(), out;
  const bool deep = std::string(GetParam()).rfind("depth10", 0) == 0;
  const bool full = std::string(GetParam()).find("444") != std::string::npos;  // cavlc444_, cabac444_
  ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -i " + stream.string() + " -f rawvideo -pix_fmt " +
                                    (deep ? "yuv420p10le" : full ? "yuv444p" : "yuv420p") + " -y " + yuv, &out), 0) << out;
  std::vector<uint8_t> decoded = readFile(yuv);
  if (deep) {
    for (size_t i = 0; i < decoded.size() / 2; ++i)
      decoded[i] = uint8_t((decoded[2 * i] | decoded[2 * i + 1] << 8) >> 2);
    decoded.resize(decoded.size() / 2);
  }
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  if (full) {
    // The renderer's I420: the even chroma columns, two lines averaged.
    const size_t luma = size_t(w) * h;
    std::vector<uint8_t> i420;
    for (size_t f = 0; f < decoded.size() / (3 * luma); ++f) {
      const uint8_t* in = decoded.data() + f * 3 * luma;
      i420.insert(i420.end(), in, in + luma);
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
          for (int x = 0; x < w / 2; ++x) {
            const uint8_t* c = in + p * luma + size_t(2 * y) * w + 2 * x;
            i420.push_back(uint8_t((c[0] + c[w] + 1) >> 1));
          }
    }
    decoded = std::move(i420);
  }
  ASSERT_EQ(decoded.size() % frameBytes, 0u);
  const int frames = int(decoded.size() / frameBytes);
  testhost::tenvex::H264Video video;
  video.accessUnits = testhost::tenvex::SplitAccessUnits(readFile(stream));
  ASSERT_EQ(int(video.accessUnits.size()), frames);
  video.width = w, video.height = h;

  // What the view drew: each picture is matched to ffmpeg's frames in order.
  std::atomic<int> shownUpTo{-1}, presents{0}, distinct{0}, unmatched{0};
  int worstUnmatched = 0;
  platform::Image firstUnmatched;
  auto view = std::make_shared<RXPSessionEAGLView>(platform::ui::Rect(0, 0, w, h));
  view->setPresentObserver([&](const platform::Image& image) {
    ++presents;
    if (image.width != w || image.height != h) {
      ++unmatched;
      return;
    }
    int best = 999;
    for (int k = std::max(shownUpTo.load(), 0); k < frames; ++k) {
      int d = rendertest::maxDifference(image, decoded.data() + size_t(k) * frameBytes, w, h);
      if (d <= 2) {
        if (k != shownUpTo.load()) ++distinct;
        shownUpTo = k;
        return;
      }
      best = std::min(best, d);
    }
    if (unmatched++ == 0) firstUnmatched = image, worstUnmatched = best;
  });
  ScreenH264_install();
  // The host sends the whole stream at once; with a bound longer than the
  // stream no picture is skipped to catch up.
  ScreenH264_setLatencyBound(60000);
  video.shown = [&] { return shownUpTo.load() == frames - 1; };

  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool served = false;
  std::thread peer([&] { served = host.accept(options) && testhost::tenvex::PlayH264Video(host, options, video); });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 30000;
  LaunchRunResult r = RunLaunchText(launchFile(host.port(), w, h), nullptr, run);
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  ASSERT_TRUE(served) << host.error() << "\n" << log << r.message;
  EXPECT_EQ(r.exitCode, 0) << r.message;

  RecordProperty("frames", frames);
  RecordProperty("distinct_frames_drawn", distinct.load());
  RecordProperty("presents", presents.load());
  EXPECT_GT(presents.load(), 0);
  EXPECT_EQ(unmatched.load(), 0) << "closest frame differs by " << worstUnmatched;
  if (!firstUnmatched.empty()) firstUnmatched.savePng(tmp.path() / "unmatched.png");
  EXPECT_EQ(shownUpTo.load(), frames - 1) << log;
  // The channel waits for each picture to be shown before it hands over the
  // next, and the idle drain shows the rest one by one, so nearly every frame
  // is drawn on its own.
  EXPECT_GE(distinct.load(), frames / 2);
  ScreenH264_setLatencyBound(-1);
  view->removeTexture();
  Tw_setH264Glue(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoSession, ::testing::Values("deblock_ippp", "cabac_ippp", "depth10_ippp",
                                                                  "cavlc444_ippp", "cabac444_ippp"));

}  // namespace
