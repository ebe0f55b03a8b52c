// Slices lost on the way are concealed: what no slice reached is filled from
// the newest reference (in an IDR picture from the line above), so that the
// pictures predicted from it stay close to ffmpeg's decode of the same
// damaged stream (ffmpeg conceals too, in its own way), rather than dark.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "h264_test_support.h"
#include "support/temp_dir.h"

namespace h264test {
namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 24;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
// ffmpeg's concealment and ours differ (25 dB and more here); a black band
// stays near 12 dB.
constexpr double kMinPsnr = 22.0;

// Removes slice `second` of picture `first` (decode order) for each pair;
// *types gets the NAL types of what was removed.
std::vector<uint8_t> dropSlices(const std::vector<uint8_t>& clean, const std::vector<std::pair<int, int>>& lost,
                                std::vector<int>* types) {
  std::vector<std::vector<uint8_t>> kept;
  int picture = -1, slice = 0;
  for (const std::vector<uint8_t>& u : nalUnits(clean)) {
    const int type = u.empty() ? 0 : u[0] & 31;
    if ((type == 1 || type == 5) && u.size() > 1) {
      // first_mb_in_slice 0 (ue "1") begins a picture.
      if (u[1] & 0x80) {
        ++picture;
        slice = 0;
      } else {
        ++slice;
      }
      if (std::find(lost.begin(), lost.end(), std::pair{picture, slice}) != lost.end()) {
        types->push_back(type);
        continue;
      }
    }
    kept.push_back(u);
  }
  return joinUnits(kept);
}

// Every plane of each frame together; 99 for equal frames.
std::vector<double> psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<double> out;
  for (size_t f = 0; (f + 1) * kFrameBytes <= std::min(a.size(), b.size()); ++f) {
    double se = 0;
    for (size_t i = f * kFrameBytes; i < (f + 1) * kFrameBytes; ++i) {
      const double d = double(a[i]) - double(b[i]);
      se += d * d;
    }
    out.push_back(se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(kFrameBytes) / se));
  }
  return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);
}

// Four slices a picture, an IDR picture every twelve: one slice of the
// first IDR picture lost, or one of a P picture. Every picture down to the
// next IDR picture predicts from the concealed band.
TEST(H264Conceal, LostSlicesOfIdrAndPPicturesStayNearFfmpegsDecode) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path().string();
  int status = -1;
  runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                 std::to_string(kFrames) + " -pix_fmt yuv420p -f yuv4mpegpipe " + dir + "/src.y4m",
             &status);
  ASSERT_EQ(status, 0);
  runProgram("x264 --quiet --slices 4 --keyint 12 --min-keyint 12 --no-scenecut --bframes 0 --qp 28 -o " + dir +
                 "/clean.264 " + dir + "/src.y4m 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> clean = readFile(dir + "/clean.264");

  struct Case {
    const char* name;
    int picture, slice, nal_type;
  };
  for (const Case& c : {Case{"idr", 0, 1, 5}, Case{"p", 3, 2, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> types;
    const std::string path = dir + "/" + c.name + ".264";
    writeFile(path, dropSlices(clean, {{c.picture, c.slice}}, &types));
    ASSERT_EQ(types, std::vector<int>{c.nal_type});
    runProgram("ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt yuv420p " + path + ".ffmpeg.yuv",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> want = readFile(path + ".ffmpeg.yuv");
    ASSERT_EQ(want.size(), kFrames * kFrameBytes);

    std::vector<uint8_t> single;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads);
      const std::string out = path + "." + std::to_string(threads) + ".yuv";
      runProgram(std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) + " --yuv " + out + " " + path,
                 &status);
      EXPECT_EQ(status, 0);
      const std::vector<uint8_t> got = readFile(out);
      ASSERT_EQ(got.size(), want.size());
      if (single.empty())
        single = got;
      else
        EXPECT_TRUE(got == single) << "the workers conceal otherwise than one thread";
      const std::vector<double> p = psnr(got, want);
      std::string figures;
      char buf[16];
      for (double v : p) {
        std::snprintf(buf, sizeof(buf), " %.1f", v);
        figures += buf;
      }
      std::printf("%s, %d threads, PSNR against ffmpeg (dB):%s\n", c.name, threads, figures.c_str());
      for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        if (f >= c.picture && f < 12)
          EXPECT_GE(p[size_t(f)], kMinPsnr);
        else
          EXPECT_EQ(p[size_t(f)], 99.0) << "pictures the loss does not reach decode as ffmpeg's";
      }
    }
  }
}

}  // namespace
}  // namespace h264test
