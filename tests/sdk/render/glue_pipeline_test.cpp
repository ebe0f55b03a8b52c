// The decode glue with the real decoder and its workers: frames handed over
// without waiting come out in order, bit-exact against ffmpeg's decode,
// within the latency bound; the drain brings out what is still in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "h264/control/threads.h"
#include "h264_host.h"
#include "sdk/feature_flags.h"
#include "sdk/render/h264_glue.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GluePipeline : public testsupport::TempDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GluePipeline, PicturesComeOutInOrderWithinTheirBoundsAndTheDrainBringsTheRest) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  const std::filesystem::path stream =
      std::filesystem::path(H264_STREAM_DIR) / (std::string(GetParam()) + ".264");
  const std::string yuv = (tmp.path() / "decoded.yuv").string();
  std::string out;
  ASSERT_EQ(
      testsupport::runCommand(
          "ffmpeg -nostdin -v error -i " + stream.string() + " -f rawvideo -pix_fmt yuv420p -y " + yuv, &out),
      0)
      << out;
  const std::vector<uint8_t> decoded = readFile(yuv);
  const size_t frameBytes = size_t(160) * 96 * 3 / 2;
  const std::vector<testhost::tenvex::Bytes> units = testhost::tenvex::SplitAccessUnits(readFile(stream));
  ASSERT_EQ(decoded.size(), units.size() * frameBytes);

  ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
  ScreenH264_setIdleDrainDelay(0);  // drained by hand below
  // Fed faster than it decodes, no picture is skipped while at most one frame
  // is behind: every picture in order, at most two frames behind a worker
  // (these streams hold no picture for display order), and one with a
  // latency bound of 0.
  struct Case {
    int cpus;
    int64_t latencyBoundMs;
  };
  for (const Case& c : {Case{1, 60000}, Case{4, 60000}, Case{4, 0}}) {
    SCOPED_TRACE(testing::Message() << "cpus " << c.cpus << ", latency bound " << c.latencyBoundMs);
    h264d_set_cpu_count(c.cpus);
    ScreenH264_setLatencyBound(c.latencyBoundMs);
    ScreenH264_setDecoderCalls(nullptr);
    ASSERT_EQ(ScreenH264_createDecoder(), 0);
    const size_t behind =
        c.latencyBoundMs == 0 ? 1 : std::max<size_t>(1, 2 * size_t(ScreenH264_decoder()->worker_count));
    size_t next = 0;  // the next picture expected
    for (size_t i = 0; i < units.size(); ++i) {
      uint8_t* buffer = nullptr;
      ASSERT_EQ(ScreenH264_decodeFrame(units[i].data(), uint32_t(units[i].size()), &buffer), 0) << "frame " << i;
      if (buffer) {
        ASSERT_LT(next, units.size());
        EXPECT_EQ(std::memcmp(buffer, decoded.data() + next * frameBytes, frameBytes), 0) << "picture " << next;
        ++next;
      }
      EXPECT_GE(next + behind, i + 1) << "more than " << behind << " frames behind at frame " << i;
      EXPECT_LE(size_t(ScreenH264_framesInFlight()), behind);
    }
    ScreenH264_drainDecoder();
    {
      std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
      const ScreenH264Frame& f = ScreenH264_frame();
      ASSERT_TRUE(f.buffer);
      EXPECT_EQ(f.width, 160u);
      EXPECT_EQ(std::memcmp(f.buffer, decoded.data() + (units.size() - 1) * frameBytes, frameBytes), 0)
          << "the last picture is published";
    }
    ScreenH264_destroyDecoder();
  }
  ScreenH264_setLatencyBound(-1);
  h264d_set_cpu_count(0);
  ScreenH264_setIdleDrainDelay(20);
}

INSTANTIATE_TEST_SUITE_P(Streams, GluePipeline, ::testing::Values("deblock_ippp", "cabac_ippp"));

// 9- and 10-bit and 4:4:4 pictures reach the renderer as 8-bit I420:
// ffmpeg's decode of the stream at its depth without the low bits (4:4:4:
// the even chroma columns, two lines averaged), every frame, in order.
TEST_F(GluePipeline, DeepAnd444PicturesAreConvertedToTheRenderersI420) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  struct Case {
    const char* name;
    const char* pix_fmt;
    uint32_t width, height;
    int shift;  // low bits dropped; -1 for 8-bit samples
    bool c444;
  };
  for (const Case& c : {Case{"depth10_deblock", "yuv420p10le", 160, 96, 2, false},
                        Case{"depth9", "yuv420p9le", 96, 64, 1, false},
                        Case{"cavlc444_deblock", "yuv444p", 160, 96, -1, true},
                        Case{"cavlc444_depth10", "yuv444p10le", 96, 64, 2, true},
                        Case{"cabac444_slices4", "yuv444p", 160, 96, -1, true},
                        Case{"cabac444_depth10", "yuv444p10le", 96, 64, 2, true}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path stream =
        std::filesystem::path(H264_STREAM_DIR) / (std::string(c.name) + ".264");
    const std::string yuv = (tmp.path() / "decoded.yuv").string();
    std::string out;
    ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -i " + stream.string() +
                                          " -f rawvideo -pix_fmt " + c.pix_fmt + " -y " + yuv,
                                      &out),
              0)
        << out;
    const std::vector<uint8_t> decoded = readFile(yuv);
    const size_t w = c.width, h = c.height, luma = w * h;
    const size_t samples = luma * 3 / 2, in_samples = c.c444 ? 3 * luma : samples;
    const size_t bytes = c.shift < 0 ? 1 : 2;
    auto raw = [&](size_t i) {
      return bytes == 1 ? int{decoded[i]} : decoded[2 * i] | decoded[2 * i + 1] << 8;
    };
    const int shift = c.shift < 0 ? 0 : c.shift;
    auto at = [&](size_t i) { return uint8_t(raw(i) >> shift); };
    // Two chroma lines averaged at the picture's depth, then shifted.
    auto pair = [&](size_t i) { return uint8_t(((raw(i) + raw(i + w) + 1) >> 1) >> shift); };
    const size_t frames = decoded.size() / bytes / in_samples;
    std::vector<uint8_t> want(frames * samples);
    for (size_t f = 0; f < frames; ++f) {
      const size_t in = f * in_samples;
      uint8_t* o = want.data() + f * samples;
      for (size_t i = 0; i < luma; ++i) o[i] = at(in + i);
      for (size_t p = 0; p < 2; ++p)
        for (size_t y = 0; y < h / 2; ++y)
          for (size_t x = 0; x < w / 2; ++x)
            o[luma + p * luma / 4 + y * (w / 2) + x] = c.c444
                                                           ? pair(in + (1 + p) * luma + 2 * y * w + 2 * x)
                                                           : at(in + luma + p * luma / 4 + y * (w / 2) + x);
    }
    const std::vector<testhost::tenvex::Bytes> units = testhost::tenvex::SplitAccessUnits(readFile(stream));
    ASSERT_EQ(frames, units.size());
    ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
    ScreenH264_setIdleDrainDelay(0);
    ScreenH264_setDecoderCalls(nullptr);
    ASSERT_EQ(ScreenH264_createDecoder(), 0);
    size_t next = 0;
    auto expectNext = [&](const uint8_t* buffer) {
      ASSERT_LT(next, units.size());
      EXPECT_EQ(std::memcmp(buffer, want.data() + next * samples, samples), 0) << "picture " << next;
      ++next;
    };
    for (size_t i = 0; i < units.size(); ++i) {
      uint8_t* buffer = nullptr;
      ASSERT_EQ(ScreenH264_decodeFrame(units[i].data(), uint32_t(units[i].size()), &buffer), 0)
          << "frame " << i;
      if (buffer) expectNext(buffer);
    }
    ScreenH264_drainDecoder();
    {
      std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
      const ScreenH264Frame& f = ScreenH264_frame();
      ASSERT_TRUE(f.buffer);
      EXPECT_EQ(f.width, c.width);
      EXPECT_EQ(f.height, c.height);
      EXPECT_EQ(std::memcmp(f.buffer, want.data() + (units.size() - 1) * samples, samples), 0);
    }
    ScreenH264_destroyDecoder();
    ScreenH264_setIdleDrainDelay(20);
  }
}

// A slice lost on the way (the second of the first P picture): the session's
// road shows every picture after it close to ffmpeg's decode of the same
// damaged stream (both conceal, each its own way) rather than with a black
// band, at one and four workers.
TEST_F(GluePipeline, ALostSliceIsConcealedOnTheSessionsRoad) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  std::vector<testhost::tenvex::Bytes> units =
      testhost::tenvex::SplitAccessUnits(readFile(std::filesystem::path(H264_STREAM_DIR) / "slices4.264"));
  ASSERT_GT(units.size(), 4u);
  {
    // The units of access unit 1 (decode order): drop its second slice.
    testhost::tenvex::Bytes& au = units[1];
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < au.size(); ++i)
      if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
    std::vector<size_t> slices;
    for (size_t k = 0; k < starts.size(); ++k)
      if ((au[starts[k]] & 31) == 1) slices.push_back(k);
    ASSERT_GE(slices.size(), 3u);
    const size_t begin = starts[slices[1]] - 3, end = starts[slices[1] + 1] - 3;
    au.erase(au.begin() + long(begin), au.begin() + long(end));
  }
  testhost::tenvex::Bytes damaged;
  for (const auto& u : units) damaged.insert(damaged.end(), u.begin(), u.end());
  const std::filesystem::path path = tmp.path() / "damaged.264";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
  }
  const std::string yuv = (tmp.path() / "decoded.yuv").string();
  std::string out;
  ASSERT_EQ(testsupport::runCommand(
                "ffmpeg -nostdin -v error -i " + path.string() + " -f rawvideo -pix_fmt yuv420p -y " + yuv, &out),
            0)
      << out;
  const std::vector<uint8_t> want = readFile(yuv);
  const size_t frameBytes = size_t(160) * 96 * 3 / 2;
  ASSERT_EQ(want.size(), units.size() * frameBytes);
  auto psnr = [&](const uint8_t* got, size_t index) {
    double se = 0;
    for (size_t i = 0; i < frameBytes; ++i) {
      const double d = double(got[i]) - double(want[index * frameBytes + i]);
      se += d * d;
    }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(frameBytes) / se);
  };
  // Ours and ffmpeg's concealment stay 25 dB and more apart here; a black
  // band gives 12 dB.
  constexpr double kMinPsnr = 22.0;

  ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
  ScreenH264_setIdleDrainDelay(0);
  for (int cpus : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "cpus " << cpus);
    h264d_set_cpu_count(cpus);
    ScreenH264_setDecoderCalls(nullptr);
    ASSERT_EQ(ScreenH264_createDecoder(), 0);
    size_t next = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      uint8_t* buffer = nullptr;
      ASSERT_EQ(ScreenH264_decodeFrame(units[i].data(), uint32_t(units[i].size()), &buffer), 0) << "frame " << i;
      if (!buffer) continue;
      ASSERT_LT(next, units.size());
      EXPECT_GE(psnr(buffer, next), kMinPsnr) << "picture " << next;
      ++next;
    }
    ScreenH264_drainDecoder();
    {
      std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
      const ScreenH264Frame& f = ScreenH264_frame();
      ASSERT_TRUE(f.buffer);
      EXPECT_GE(psnr(f.buffer, units.size() - 1), kMinPsnr) << "the last picture";
    }
    ScreenH264_destroyDecoder();
  }
  h264d_set_cpu_count(0);
  ScreenH264_setIdleDrainDelay(20);
}

}  // namespace
