// The webcam's H.264 encoder (libx264 behind the frame-format converter),
// with ffmpeg's decode as the oracle: every frame decodes, the picture is
// close to the source, the first access unit carries SPS, PPS and an IDR,
// and the units come without start codes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "channels/multimedia/orv_video_encoder.h"
#include "hls_media.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

struct Units : FrameFormatConverter::Sink {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> unitsAtFrame;  // units before each frame's encode
  void processEncodedFrame(const uint8_t* d, size_t n) override { units.emplace_back(d, d + n); }
};

// A moving NV12 picture: a gradient that shifts and a bar that crosses.
std::vector<uint8_t> frameAt(int w, int h, int i) {
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int bar = (x > (i * 7) % w && x < (i * 7) % w + 24) ? 90 : 0;
      f[size_t(y) * w + x] = uint8_t(std::min(255, (x + y + i * 3) % 200 + 20 + bar));
    }
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      f[size_t(w) * h + size_t(y) * w + 2 * x] = uint8_t(128 + (x - w / 4) / 2);
      f[size_t(w) * h + size_t(y) * w + 2 * x + 1] = uint8_t(128 + (y - h / 4) / 2);
    }
  return f;
}

TEST(WebcamH264, FfmpegDecodesEveryFrameCloseToTheSource) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  const int w = 352, h = 288, frames = 45;
  Units sink;
  FrameFormatConverter converter(w, h, kOrvPixelNV12, &sink);
  ASSERT_TRUE(converter.hasEncoder());
  std::vector<uint8_t> source;
  for (int i = 0; i < frames; ++i) {
    auto f = frameAt(w, h, i);
    sink.unitsAtFrame.push_back(sink.units.size());
    ASSERT_EQ(converter.encodeNV12(f.data(), f.data() + size_t(w) * h), 0);
    source.insert(source.end(), f.begin(), f.end());
  }
  ASSERT_FALSE(sink.units.empty());
  // No start codes; the first frame's units are SPS, PPS, then an IDR slice.
  std::vector<int> firstTypes;
  for (size_t u = 0; u < (frames > 1 ? sink.unitsAtFrame[1] : sink.units.size()); ++u)
    firstTypes.push_back(sink.units[u][0] & 0x1f);
  for (const auto& u : sink.units) {
    ASSERT_GE(u.size(), 2u);
    EXPECT_FALSE(u[0] == 0 && u[1] == 0) << "a unit begins with a start code";
  }
  auto has = [&](int t) { return std::find(firstTypes.begin(), firstTypes.end(), t) != firstTypes.end(); };
  EXPECT_TRUE(has(7) && has(8) && has(5)) << ::testing::PrintToString(firstTypes);
  // No B-frames in baseline: each frame's units came at its own encode.
  for (int i = 1; i < frames; ++i) EXPECT_GT(sink.unitsAtFrame[i], sink.unitsAtFrame[i - 1]) << i;

  testsupport::TempDir dir;
  std::string stream;
  for (const auto& u : sink.units) {
    stream.append("\0\0\0\1", 4);
    stream.append(reinterpret_cast<const char*>(u.data()), u.size());
  }
  auto file = dir.write("webcam.h264", stream);
  int st = -1;
  std::string decoded = testhost::media::run(
      "ffmpeg -nostdin -v error -f h264 -i '" + file.string() + "' -f rawvideo -pix_fmt nv12 -", &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(decoded.size(), source.size()) << "every frame decodes";
  // Luma PSNR per frame, averaged.
  double sum = 0;
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  for (int i = 0; i < frames; ++i) {
    double se = 0;
    for (size_t p = 0; p < size_t(w) * h; ++p) {
      double d = double(uint8_t(decoded[i * frameBytes + p])) - source[i * frameBytes + p];
      se += d * d;
    }
    double mse = se / (double(w) * h);
    sum += mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  double average = sum / frames;
  std::printf("webcam H.264 at 350 kbps: %.1f dB luma PSNR on average\n", average);
  EXPECT_GE(average, 30.0);
}

}  // namespace
