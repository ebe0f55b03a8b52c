// How well lost slices are concealed, measured as ffmpeg's concealment is:
// luma PSNR of each picture against the undamaged stream's decode, over the
// pictures the loss reaches, for the shapes a session meets (CABAC with B
// pictures, CAVLC without reordering, MBAFF) and a loss that spares IDR
// pictures, one that may hit any slice and one that always takes an IDR
// slice. Ours must stay within 1 dB of ffmpeg's mean and never fall 3 dB
// below ffmpeg's worst picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "h264/h264d_records.h"
#include "h264_test_support.h"
#include "support/temp_dir.h"

namespace h264test {
// Named: the test files are built together.
namespace conceal_quality {

constexpr int kFrames = 24;

struct Shape {
  const char* name;
  int width, height;
  const char* source;   // lavfi filter chain after the size and rate
  const char* options;  // x264's
};
// Zooming fractal detail: motion that differs across the picture, edges a
// wrong vector shows at once.
// Smaller than a session's pictures, to keep the test cheap: the same
// shapes at 640x360 and 640x480 measure alike.
constexpr Shape kShapes[] = {
    {"cabac_ipb", 320, 192, ":rate=25", "--slices 4 --bframes 3"},
    {"cavlc_ippp", 320, 192, ":rate=25", "--no-cabac --tune zerolatency --slices 4"},
    {"mbaff", 320, 240, ":rate=50,tinterlace=mode=interleave_top", "--tff --slices 4 --bframes 2"},
};

enum class Loss { kNonIdr, kAny, kIdr };
constexpr Loss kLosses[] = {Loss::kNonIdr, Loss::kAny, Loss::kIdr};
const char* lossName(Loss l) { return l == Loss::kNonIdr ? "non-IDR" : l == Loss::kAny ? "any" : "IDR"; }

// Luma planes of a decode to 8-bit 4:2:0 frames in display order.
std::vector<std::vector<uint8_t>> lumasOf(const std::string& yuv, int width, int height) {
  const std::vector<uint8_t> all = readFile(yuv);
  const size_t area = size_t(width) * size_t(height), frame = area * 3 / 2;
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + frame <= all.size(); at += frame)
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + area));
  return out;
}

// ffmpeg's single-threaded decode (its concealment is the same from run to
// run only so).
std::vector<std::vector<uint8_t>> ffmpegLumas(const std::string& path, int width, int height) {
  int status = -1;
  runProgram("ffmpeg -nostdin -v quiet -threads 1 -i " + path + " -f rawvideo -pix_fmt yuv420p -y " + path + ".yuv",
             &status);
  EXPECT_EQ(status, 0);
  return lumasOf(path + ".yuv", width, height);
}

// Ours through the test tool, with the given worker count.
std::vector<std::vector<uint8_t>> ourLumas(const std::string& path, int width, int height, int threads) {
  int status = -1;
  const std::string out = path + "." + std::to_string(threads) + ".ours.yuv";
  runProgram(std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) + " --yuv " + out + " " + path,
             &status);
  EXPECT_EQ(status, 0);
  return lumasOf(out, width, height);
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Slices to drop (indices into the stream's units): 1 % of them, at least
// one, from a seeded generator; kIdr adds one slice of an IDR picture.
std::set<size_t> chooseLoss(const std::vector<std::vector<uint8_t>>& units, Loss loss, unsigned seed) {
  std::vector<size_t> slices, idr;
  size_t total = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const int type = units[i].empty() ? 0 : units[i][0] & 31;
    if (type == 5) idr.push_back(i);
    if (type == 5 ? loss == Loss::kAny : type == 1) slices.push_back(i);
    total += type == 1 || type == 5;
  }
  std::mt19937 rng(seed);
  std::set<size_t> out;
  const size_t count = std::max<size_t>(1, (total + 50) / 100);
  while (out.size() < count) out.insert(slices[rng() % slices.size()]);
  if (loss == Loss::kIdr) out.insert(idr[rng() % idr.size()]);
  return out;
}

TEST(H264Conceal, LostSlicesAreConcealedAsWellAsFfmpegDoes) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path().string();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const std::string base = dir + "/" + shape.name;
    int status = -1;
    runProgram("ffmpeg -nostdin -v error -f lavfi -i \"mandelbrot=size=" + std::to_string(shape.width) + "x" +
                   std::to_string(shape.height) + shape.source + "\" -frames:v " + std::to_string(kFrames) +
                   " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --threads 1 --keyint 20 "
                   "--min-keyint 20 --no-scenecut --crf 23 " +
                   shape.options + " -o " + base + ".264 - 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::vector<uint8_t>> clean = ffmpegLumas(base + ".264", shape.width, shape.height);
    ASSERT_EQ(clean.size(), size_t(kFrames));
    const std::vector<std::vector<uint8_t>> units = nalUnits(readFile(base + ".264"));
    for (Loss loss : kLosses) {
      SCOPED_TRACE(lossName(loss));
      const std::set<size_t> lost = chooseLoss(units, loss, 214 + unsigned(loss));
      std::vector<std::vector<uint8_t>> kept;
      std::set<int> hit;  // pictures (decoding order) that lost a slice
      int picture = -1;
      for (size_t i = 0; i < units.size(); ++i) {
        const std::vector<uint8_t>& u = units[i];
        const int type = u[0] & 31;
        if ((type == 1 || type == 5) && (u[1] & 0x80)) ++picture;  // first_mb_in_slice 0
        if (lost.count(i)) {
          hit.insert(picture);
          continue;
        }
        kept.push_back(u);
      }
      const std::vector<uint8_t> damaged = joinUnits(kept);
      const std::string path = base + "_" + std::to_string(int(loss)) + ".264";
      {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(damaged.data(), 1, damaged.size(), f);
        std::fclose(f);
      }
      const std::vector<std::vector<uint8_t>> theirs = ffmpegLumas(path, shape.width, shape.height);
      ASSERT_EQ(theirs.size(), clean.size());
      const std::vector<std::vector<uint8_t>> ours = ourLumas(path, shape.width, shape.height, 1);
      ASSERT_EQ(ours.size(), clean.size());
      // Concealment reads only what is final: the same with workers.
      EXPECT_TRUE(ourLumas(path, shape.width, shape.height, 4) == ours) << "four workers conceal otherwise";
      size_t flagged = 0;
      for (const DecodedLuma& d : decodeLumas(accessUnits(damaged))) {
        flagged += (d.flags & H264D_PIC_INCOMPLETE) != 0;
        // One slice of four lost is not most of a picture.
        EXPECT_EQ(d.flags & H264D_PIC_CONCEALED, 0u) << "picture " << d.index;
      }
      EXPECT_EQ(flagged, hit.size()) << "each picture that lost a slice, and only those, is incomplete";

      double sum_ours = 0, sum_theirs = 0, worst_ours = 99, worst_theirs = 99;
      int reached = 0;
      std::string figures;
      for (size_t k = 0; k < clean.size(); ++k) {
        const double o = psnr(ours[k], clean[k]), t = psnr(theirs[k], clean[k]);
        char buf[32];
        std::snprintf(buf, sizeof(buf), " %.1f/%.1f", o, t);
        figures += buf;
        if (o >= 99 && t >= 99) continue;
        ++reached;
        sum_ours += o;
        sum_theirs += t;
        worst_ours = std::min(worst_ours, o);
        worst_theirs = std::min(worst_theirs, t);
      }
      ASSERT_GT(reached, 0);
      const double mean_ours = sum_ours / reached, mean_theirs = sum_theirs / reached;
      std::printf("%s, %s loss (%zu slices): mean luma PSNR ours %.2f ffmpeg %.2f, worst ours %.2f ffmpeg %.2f over %d "
                  "pictures; ours/ffmpeg:%s\n",
                  shape.name, lossName(loss), lost.size(), mean_ours, mean_theirs, worst_ours, worst_theirs, reached,
                  figures.c_str());
      EXPECT_GE(mean_ours, mean_theirs - 1.0);
      EXPECT_GE(worst_ours, worst_theirs - 3.0);
    }
  }
}

// A picture that lost three of its four slices comes out marked as mostly
// concealed (with incomplete); one that lost one of four does not.
TEST(H264Conceal, MostlyConcealedPicturesAreMarked) {
  testsupport::TempDir tmp;
  const std::string path = tmp.path().string() + "/s.264";
  int status = -1;
  runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 6 -pix_fmt yuv420p -f "
             "yuv4mpegpipe - | x264 --quiet --demuxer y4m --threads 1 --slices 4 --bframes 0 --qp 28 -o " +
                 path + " - 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::vector<uint8_t>> units = nalUnits(readFile(path));
  // Picture 2 keeps only its first slice, picture 4 loses its third.
  std::vector<std::vector<uint8_t>> kept;
  int picture = -1, slice = 0;
  for (const std::vector<uint8_t>& u : units) {
    const int type = u[0] & 31;
    if (type == 1 || type == 5) {
      if (u[1] & 0x80) {
        ++picture;
        slice = 0;
      } else {
        ++slice;
      }
      if ((picture == 2 && slice > 0) || (picture == 4 && slice == 2)) continue;
    }
    kept.push_back(u);
  }
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    const std::vector<DecodedLuma> got = decodeLumas(accessUnits(joinUnits(kept)), cpus);
    ASSERT_EQ(got.size(), 6u);
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ((got[k].flags & H264D_PIC_INCOMPLETE) != 0, k == 2 || k == 4) << "picture " << k;
      EXPECT_EQ((got[k].flags & H264D_PIC_CONCEALED) != 0, k == 2) << "picture " << k;
    }
  }
}

}  // namespace conceal_quality
}  // namespace h264test
