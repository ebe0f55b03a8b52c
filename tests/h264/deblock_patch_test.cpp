// Deblocking on x264 streams rewritten where x264 has no option: Cb and Cr
// with their own QP offsets, slices that switch the filter off or keep it
// inside the slice, and slices lost on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "h264/h264d_records.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

// The PPS of an x264 High-profile stream with second_chroma_qp_index_offset
// replaced.
std::vector<uint8_t> patchPps(const std::vector<uint8_t>& nal, int second_offset) {
  const std::vector<uint8_t> rbsp = unescape(nal);
  BitReader r(rbsp);
  BitWriter w;
  copyPpsHead(r, w);
  w.bits(r.bits(3), 3);            // deblocking control, constrained intra, redundant_pic_cnt
  w.bit(r.bits(1));                // transform_8x8_mode_flag
  EXPECT_EQ(r.bits(1), 0u);        // no scaling matrix
  w.bit(false);
  r.se();
  w.se(second_offset);
  w.trailing();
  return withoutStartCode(annexB(nal[0], w.bytes()));
}

// An IDR I slice of x264 with its deblocking syntax replaced.
std::vector<uint8_t> patchIdrSlice(const std::vector<uint8_t>& nal, const SliceFacts& f, int idc, int alpha,
                                   int beta) {
  const std::vector<uint8_t> rbsp = unescape(nal);
  BitReader r(rbsp);
  BitWriter w;
  w.ue(r.ue());  // first_mb_in_slice
  const uint32_t type = r.ue();
  EXPECT_EQ(type % 5, 2u);
  w.ue(type);
  w.ue(r.ue());  // pps_id
  w.bits(r.bits(f.log2_max_frame_num), f.log2_max_frame_num);
  w.ue(r.ue());  // idr_pic_id
  if (f.poc_type == 0) w.bits(r.bits(f.log2_max_poc_lsb), f.log2_max_poc_lsb);
  w.bits(r.bits(2), 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
  w.se(r.se());          // slice_qp_delta
  if (r.ue() != 1) {
    r.se();
    r.se();
  }
  w.ue(uint64_t(idc));
  if (idc != 1) {
    w.se(alpha);
    w.se(beta);
  }
  copyRest(r, w);
  return withoutStartCode(annexB(nal[0], w.bytes()));
}

// ffmpeg's decode and ours of a stream written to the build tree.
void expectSameAsFfmpeg(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::filesystem::path path = streamPath(name + ".264");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  int status = -1;
  const std::string theirs =
      runProgram("ffmpeg -nostdin -hide_banner -loglevel error -flags unaligned -i " + path.string() + " -f framemd5 -",
                 &status);
  ASSERT_EQ(status, 0);
  expectDecodesTo(path, framemd5Lines(theirs));
}


}  // namespace

TEST(H264DeblockPatched, CbAndCrWithTheirOwnOffsetsMatchFfmpeg) {
  for (int second : {-12, 12}) {
    SCOPED_TRACE(second);
    std::vector<std::vector<uint8_t>> units = nalUnits(stream("deblock_chromaqp"));
    int patched = 0;
    for (auto& u : units)
      if ((u[0] & 31) == 8) {
        u = patchPps(u, second);
        ++patched;
      }
    ASSERT_GT(patched, 0);
    expectSameAsFfmpeg(joinUnits(units), "deblock_patched_cr" + std::to_string(second + 12));
  }
}

// Slices of one picture with the filter on, off and kept inside the slice,
// in every order: each macroblock is written once, edges towards slices
// without the filter are filtered from the side that has it.
TEST(H264DeblockPatched, SlicesMixingFilterModesMatchFfmpeg) {
  const std::vector<uint8_t> original = stream("deblock_islices");
  const SliceFacts facts = factsOf(original);
  struct Mode {
    int idc, alpha, beta;
  };
  const Mode patterns[][4] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 2, -1}, {1, 0, 0}},
      {{1, 0, 0}, {0, 0, 0}, {2, -3, 3}, {0, 6, 6}},
      {{2, 0, 0}, {2, 4, 2}, {1, 0, 0}, {2, 0, 0}},
  };
  int n = 0;
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(n);
    std::vector<std::vector<uint8_t>> units = nalUnits(original);
    int slice = 0;
    for (auto& u : units)
      if ((u[0] & 31) == 5) {
        const Mode& m = pattern[slice++ % 4];
        u = patchIdrSlice(u, facts, m.idc, m.alpha, m.beta);
      }
    ASSERT_GE(slice, 4);
    expectSameAsFfmpeg(joinUnits(units), "deblock_patched_modes" + std::to_string(n++));
  }
}

namespace {

const DecodedLuma* byIndex(const std::vector<DecodedLuma>& v, int index) {
  for (const DecodedLuma& d : v)
    if (d.index == index) return &d;
  return nullptr;
}

uint32_t firstMb(const std::vector<uint8_t>& nal) {
  const std::vector<uint8_t> rbsp = unescape(nal);
  BitReader r(rbsp);
  return r.ue();
}

}  // namespace

// A lost slice of the first picture: the macroblock the window held back
// before it is written in its own place, the rows above the gap reach the
// picture, and the picture (only it) is reported incomplete.
TEST(H264DeblockPatched, LostSliceLeavesTheRestInPlaceAndIsReported) {
  const std::vector<std::vector<uint8_t>> aus = accessUnits(stream("deblock_slicembs"));
  const std::vector<DecodedLuma> full = decodeLumas(aus);
  ASSERT_FALSE(full.empty());
  for (const DecodedLuma& d : full) EXPECT_EQ(d.flags & H264D_PIC_INCOMPLETE, 0u);
  const int count = [&] {
    int n = 0;
    for (const auto& u : nalUnits(aus[0])) n += (u[0] & 31) == 5;
    return n;
  }();
  ASSERT_GT(count, 4);
  for (int lost : {3, count - 1}) {
    SCOPED_TRACE(lost);
    std::vector<std::vector<uint8_t>> units = nalUnits(aus[0]);
    std::vector<size_t> slices;
    for (size_t i = 0; i < units.size(); ++i)
      if ((units[i][0] & 31) == 5) slices.push_back(i);
    const int width_mbs = full[0].width / 16;
    const int total = width_mbs * ((full[0].height + 15) / 16);
    const int a = static_cast<int>(firstMb(units[slices[size_t(lost)]]));
    const int b = lost + 1 < count ? static_cast<int>(firstMb(units[slices[size_t(lost) + 1]])) : total;
    ASSERT_GT(a % width_mbs, 0) << "the lost slice should begin inside a row";
    ASSERT_LT(b - a, width_mbs);
    units.erase(units.begin() + ptrdiff_t(slices[size_t(lost)]));
    std::vector<std::vector<uint8_t>> damaged = aus;
    damaged[0] = joinUnits(units);
    const std::vector<DecodedLuma> got = decodeLumas(damaged);
    const DecodedLuma* want = byIndex(full, 0);
    const DecodedLuma* have = byIndex(got, 0);
    ASSERT_TRUE(want && have);
    EXPECT_NE(have->flags & H264D_PIC_INCOMPLETE, 0u);
    for (const DecodedLuma& d : got)
      if (d.index != 0) { EXPECT_EQ(d.flags & H264D_PIC_INCOMPLETE, 0u) << d.index; }
    auto sample = [](const DecodedLuma* d, int x, int y) { return d->luma[size_t(y) * size_t(d->width) + size_t(x)]; };
    // The held-back macroblock, but for the columns its lost right
    // neighbour would have filtered.
    const int hx = (a - 1) % width_mbs * 16, hy = (a - 1) / width_mbs * 16;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 13; ++x)
        ASSERT_EQ(sample(have, hx + x, hy + y), sample(want, hx + x, hy + y)) << "held-back at " << x << "," << y;
    // Rows above the gap, down to the last line no lost edge filters.
    const int gap_row = a / width_mbs;
    for (int y = 0; y < 16 * gap_row - 3; ++y)
      for (int x = 0; x < have->width; ++x)
        ASSERT_EQ(sample(have, x, y), sample(want, x, y)) << x << "," << y;
  }
}
