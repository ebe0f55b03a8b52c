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
#include <mutex>
#include <set>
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

// What the session view drew of a stream the host sent, each picture matched
// to the reference frames (I420, in order) within ±2.
struct Drawn {
  int shownUpTo = -1, presents = 0, distinct = 0, unmatched = 0, worstUnmatched = 0;
  std::set<int> matched;  // reference frames drawn
  std::string log;        // the host's
};

Drawn playThroughSession(testhost::tenvex::H264Video video, const std::vector<uint8_t>& decoded,
                         const std::filesystem::path& dir) {
  const int w = int(video.width), h = int(video.height);
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  const int frames = int(decoded.size() / frameBytes);
  Drawn d;
  std::mutex lock;
  std::atomic<int> shownUpTo{-1};
  platform::Image firstUnmatched;
  auto view = std::make_shared<RXPSessionEAGLView>(platform::ui::Rect(0, 0, w, h));
  view->setPresentObserver([&](const platform::Image& image) {
    std::lock_guard<std::mutex> hold(lock);
    ++d.presents;
    if (image.width != w || image.height != h) {
      ++d.unmatched;
      return;
    }
    int best = 999;
    for (int k = std::max(shownUpTo.load(), 0); k < frames; ++k) {
      int diff = rendertest::maxDifference(image, decoded.data() + size_t(k) * frameBytes, w, h);
      if (diff <= 2) {
        if (k != shownUpTo.load()) ++d.distinct;
        d.matched.insert(k);
        shownUpTo = k;
        return;
      }
      best = std::min(best, diff);
    }
    if (d.unmatched++ == 0) firstUnmatched = image, d.worstUnmatched = best;
  });
  ScreenH264_install();
  // The host sends the whole stream at once; with a bound longer than the
  // stream no picture is skipped to catch up.
  ScreenH264_setLatencyBound(60000);
  video.shown = [&] { return shownUpTo.load() == frames - 1; };

  testhost::TestHost host;
  EXPECT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool served = false;
  std::thread peer([&] { served = host.accept(options) && testhost::tenvex::PlayH264Video(host, options, video); });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 30000;
  LaunchRunResult r = RunLaunchText(launchFile(host.port(), w, h), nullptr, run);
  peer.join();
  for (const auto& l : host.log()) d.log += l + "\n";
  EXPECT_TRUE(served) << host.error() << "\n" << d.log << r.message;
  EXPECT_EQ(r.exitCode, 0) << r.message;
  if (!firstUnmatched.empty()) firstUnmatched.savePng(dir / "unmatched.png");
  ScreenH264_setLatencyBound(-1);
  view->removeTexture();
  Tw_setH264Glue(nullptr);
  d.shownUpTo = shownUpTo.load();
  return d;
}

class VideoSession : public testsupport::TempDirTest, public ::testing::WithParamInterface<const char*> {};
class VideoSessionDamaged : public testsupport::TempDirTest {};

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
  const Drawn d = playThroughSession(video, decoded, tmp.path());
  RecordProperty("frames", frames);
  RecordProperty("distinct_frames_drawn", d.distinct);
  RecordProperty("presents", d.presents);
  EXPECT_GT(d.presents, 0);
  EXPECT_EQ(d.unmatched, 0) << "closest frame differs by " << d.worstUnmatched;
  EXPECT_EQ(d.shownUpTo, frames - 1) << d.log;
  // The channel waits for each picture to be shown before it hands over the
  // next, and the idle drain shows the rest one by one, so nearly every frame
  // is drawn on its own.
  EXPECT_GE(d.distinct, frames / 2);
}

// A picture the host's stream lost most of is not drawn: the one before it
// stays up until the next picture, and the rest are drawn as decoded.
TEST_F(VideoSessionDamaged, AMostlyLostPictureIsNotDrawn) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("x264");
  const int w = 160, h = 96, frames = 8, lost = 3;
  const std::string stream = (tmp.path() / "s.264").string(), yuv = (tmp.path() / "s.yuv").string();
  std::string out;
  // Key frames at 0 and 4: picture 4 on owes nothing to the lost one.
  ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 8 "
                                    "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --threads 1 "
                                    "--slices 4 --bframes 0 --keyint 4 --min-keyint 4 --no-scenecut --qp 28 -o " +
                                        stream + " - 2>&1",
                                    &out),
            0)
      << out;
  ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -i " + stream + " -f rawvideo -pix_fmt yuv420p -y " + yuv,
                                    &out),
            0)
      << out;
  const std::vector<uint8_t> decoded = readFile(yuv);
  ASSERT_EQ(decoded.size(), size_t(frames) * w * h * 3 / 2);
  testhost::tenvex::H264Video video;
  video.accessUnits = testhost::tenvex::SplitAccessUnits(readFile(stream));
  ASSERT_EQ(int(video.accessUnits.size()), frames);
  video.width = w, video.height = h;
  // Picture 3 keeps its first slice of four: the unit ends where the second
  // slice's NAL unit starts.
  std::vector<uint8_t>& au = video.accessUnits[lost];
  int slices = 0;
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 1 && ++slices == 2) {
      au.resize(i > 0 && au[i - 1] == 0 ? i - 1 : i);
      break;
    }
  ASSERT_EQ(slices, 2);
  const uint64_t heldBefore = ScreenH264_picturesHeldBack();
  const Drawn d = playThroughSession(video, decoded, tmp.path());
  EXPECT_EQ(ScreenH264_picturesHeldBack() - heldBefore, 1u);
  // Every picture drawn is one of the stream's own, the lost one never.
  EXPECT_EQ(d.unmatched, 0) << "closest frame differs by " << d.worstUnmatched;
  EXPECT_EQ(d.matched.count(lost), 0u);
  EXPECT_EQ(d.shownUpTo, frames - 1) << d.log;
  EXPECT_GE(d.distinct, frames / 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoSession, ::testing::Values("deblock_ippp", "cabac_ippp", "depth10_ippp",
                                                                  "cavlc444_ippp", "cabac444_ippp"));

}  // namespace
