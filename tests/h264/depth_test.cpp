// 9- and 10-bit decoding: x264's 10-bit streams and 9-bit streams made from
// them bit-exact against ffmpeg at 1 to 8 workers, and hand-made 10- and
// 9-bit slices for what the encoder never writes (I_PCM samples of the
// depth, mb_qp_delta wrapping around the depth's QP range, field pictures).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264/h264d.h"
#include "h264_test_support.h"
#include "support/temp_dir.h"

using namespace h264test;

namespace {

TEST(H264Depth, TenBitStreamsAreBitExact) {
  // CAVLC and CABAC; I, P and B; explicit and implicit weights; deblocked
  // with slices and chroma offsets; frames of interlaced sequences;
  // lossless; QP'Y at both ends; 8x8 transforms with scaling lists.
  for (const char* name :
       {"depth10", "depth10_cavlc", "depth10_ipb", "depth10_ipb_cavlc", "depth10_weightp",
        "depth10_weightp_cavlc", "depth10_weightb", "depth10_weightb_cavlc", "depth10_deblock",
        "depth10_deblock_cavlc", "depth10_interlaced", "depth10_interlaced_cavlc", "depth10_lowqp",
        "depth10_highqp", "depth10_lossless", "depth10_lossless_cavlc", "depth10_intra"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264Depth, NineBitStreamsAreBitExact) {
  for (const char* name : {"depth9", "depth9_cavlc"}) {
    SCOPED_TRACE(name);
    int status = -1;
    const std::string info = runProgram(
        std::string(H264DEC_PATH) + " --info " + streamPath(std::string(name) + ".264").string(), &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(info.find("bit_depth=9\n"), std::string::npos) << info;
    ASSERT_NE(info.find("container_bits=16\n"), std::string::npos) << info;
    expectBitExact(name);
  }
}

// One 16x16 picture of the depth (profile High 10), CAVLC.
std::vector<uint8_t> sequenceHeaders(int depth) {
  SpsFields s;
  s.profile_idc = 110;
  s.bit_depth_luma_minus8 = static_cast<uint64_t>(depth - 8);
  s.bit_depth_chroma_minus8 = static_cast<uint64_t>(depth - 8);
  s.width_mbs_minus1 = 0;
  s.height_map_units_minus1 = 0;
  std::vector<uint8_t> out = annexB(0x67, spsRbsp(s));
  std::vector<uint8_t> pps = annexB(0x68, ppsRbsp({}));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

// IDR I slice header, deblocking off; QPY = 26 + qp_delta.
void sliceHeader(BitWriter& w, int qp_delta) {
  w.ue(0);       // first_mb_in_slice
  w.ue(7);       // I
  w.ue(0);       // pps_id
  w.bits(0, 4);  // frame_num
  w.ue(0);       // idr_pic_id
  w.bits(0, 6);  // pic_order_cnt_lsb
  w.bit(false);  // no_output_of_prior_pics_flag
  w.bit(false);  // long_term_reference_flag
  w.se(qp_delta);
  w.ue(1);  // deblocking off
}

struct Planes {
  int container_bits = 0;
  uint64_t mask = 0;
  std::vector<uint16_t> y, cb, cr;
};

// Decodes one access unit, at 0 or 4 workers.
Planes decodeOne(const std::vector<uint8_t>& unit, int cpus) {
  h264d_set_cpu_count(cpus);
  H264Decoder dec{};
  EXPECT_EQ(
      h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, patternAllocator(), 0, nullptr, nullptr),
      H264D_OK);
  Planes p;
  H264DecOutPicture pic{};
  h264d_decode(&dec, unit.data(), static_cast<uint32_t>(unit.size()), nullptr, &pic, nullptr, nullptr,
               H264D_DECODE_WHOLE_AU);
  if (!pic.luma) h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, nullptr, H264D_DECODE_AU_END);
  if (pic.luma) {
    H264DecOutputFormat f{};
    h264d_get_output_format(&dec, &f);
    p.container_bits = f.container_bits;
    p.mask = f.channel_mask[0];
    auto rows = [&](const uint8_t* base, int w, int h, std::vector<uint16_t>& out) {
      for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(base + ptrdiff_t{y} * f.pitch);
        out.insert(out.end(), row, row + w);
      }
    };
    rows(pic.luma, f.width, f.height, p.y);
    rows(pic.cb, f.width / 2, f.height / 2, p.cb);
    rows(pic.cr, f.width / 2, f.height / 2, p.cr);
  }
  h264d_close(&dec);
  h264d_set_cpu_count(0);
  return p;
}

// I_PCM samples are BitDepth bits each, packed without gaps.
TEST(H264Depth, PcmSamplesTakeTheDepthsBits) {
  for (int depth : {9, 10}) {
    for (int cpus : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " cpus " << cpus);
      const int max = (1 << depth) - 1;
      auto luma = [&](int x, int y) { return (max - 7 * x - 3 * y) & max; };
      BitWriter w;
      sliceHeader(w, 0);
      w.ue(25);  // I_PCM
      w.alignZero();
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) w.bits(static_cast<uint64_t>(luma(x, y)), depth);
      for (int i = 0; i < 64; ++i) w.bits(static_cast<uint64_t>(i * 5), depth);
      for (int i = 0; i < 64; ++i) w.bits(static_cast<uint64_t>(max - i), depth);
      w.trailing();
      std::vector<uint8_t> unit = sequenceHeaders(depth);
      const std::vector<uint8_t> slice = annexB(0x65, w.bytes());
      unit.insert(unit.end(), slice.begin(), slice.end());
      const Planes p = decodeOne(unit, cpus);
      ASSERT_EQ(p.y.size(), 256u);
      EXPECT_EQ(p.container_bits, 16);
      EXPECT_EQ(p.mask, uint64_t(max));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(p.y[16 * y + x], luma(x, y)) << x << "," << y;
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(p.cb[i], i * 5) << i;
        ASSERT_EQ(p.cr[i], max - i) << i;
      }
    }
  }
}

// An Intra16x16 DC macroblock (no neighbours) whose one luma DC level is
// 20, after mb_qp_delta.
std::vector<uint8_t> dcPicture(int depth, int slice_qp_delta, int mb_qp_delta) {
  BitWriter w;
  sliceHeader(w, slice_qp_delta);
  w.ue(3);  // I_16x16_2_0_0: DC prediction, no AC, no chroma
  w.ue(0);  // intra_chroma_pred_mode DC
  w.se(mb_qp_delta);
  // Intra16x16DCLevel, nC 0: TotalCoeff 1 without trailing ones, then the
  // level (levelCode 36: prefix 15, 12-bit suffix 6) and total_zeros 0.
  w.bits(0b000101, 6);
  w.bits(1, 16);
  w.bits(6, 12);
  w.bit(true);
  w.trailing();
  std::vector<uint8_t> unit = sequenceHeaders(depth);
  const std::vector<uint8_t> slice = annexB(0x65, w.bytes());
  unit.insert(unit.end(), slice.begin(), slice.end());
  return unit;
}

// QP'Y = (QP'Y,pred + mb_qp_delta) modulo 52 + 6 x (depth - 8), upwards and
// downwards: the wrapped macroblock decodes as one sent at that QP'Y.
TEST(H264Depth, MbQpDeltaWrapsAroundTheDepthsRange) {
  struct Case {
    int depth, slice_qp_delta, mb_qp_delta, same_qp_delta;  // QPY = 26 + delta
  };
  const Case cases[] = {
      {10, 22, 10, -32},  // QP'Y 60 + 10 = 70 -> 6 (QPY -6)
      {10, -36, -8, 20},  // QP'Y 2 - 8 = -6 -> 58 (QPY 46)
      {9, 22, 10, -26},   // QP'Y 54 + 10 = 64 -> 6 (QPY 0)
      {9, -30, -7, 21},   // QP'Y 2 - 7 = -5 -> 53 (QPY 47)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " " << c.slice_qp_delta << " "
                                    << c.mb_qp_delta);
    const Planes wrapped = decodeOne(dcPicture(c.depth, c.slice_qp_delta, c.mb_qp_delta), 0);
    const Planes direct = decodeOne(dcPicture(c.depth, c.same_qp_delta, 0), 0);
    ASSERT_EQ(wrapped.y.size(), 256u);
    EXPECT_EQ(wrapped.y, direct.y);
    EXPECT_NE(wrapped.y[0], 1 << (c.depth - 1));  // the level shows
  }
}

// The md5 of each picture line of a framemd5 listing (ffmpeg numbers the
// frames of field pairs from 1).
// A frame of two field pictures of one macroblock row, the second a P field
// predicted from the first with quarter-sample vectors whose filter area
// lies past both the top and the bottom edge of the field: the field
// drivers' edge emulation and row waits, at 8 and on 16-bit samples at 10
// bits, against ffmpeg's decode of the same stream at 1 to 8 workers.
// Before, a block past both edges had only its top rows replaced.
TEST(H264Depth, FieldPicturesAreBitExactPastBothEdges) {
  for (int depth : {8, 10}) {
    SCOPED_TRACE(depth);
    const uint64_t max = (1u << depth) - 1;
    SpsFields sps;
    sps.profile_idc = 110;
    sps.bit_depth_luma_minus8 = uint64_t(depth - 8);
    sps.bit_depth_chroma_minus8 = uint64_t(depth - 8);
    sps.width_mbs_minus1 = 1;
    sps.height_map_units_minus1 = 0;  // 32 x 32 frames of two 32 x 16 fields
    sps.frame_mbs_only = false;
    std::vector<uint8_t> stream = annexB(0x67, spsRbsp(sps));
    const std::vector<uint8_t> pps = annexB(0x68, ppsRbsp({}));
    stream.insert(stream.end(), pps.begin(), pps.end());
    for (int bottom = 0; bottom < 2; ++bottom) {
      BitWriter w;
      w.ue(0);               // first_mb_in_slice
      w.ue(bottom ? 5 : 7);  // P after I
      w.ue(0);
      w.bits(0, 4);          // frame_num
      w.bit(true);           // field_pic_flag
      w.bit(bottom);         // bottom_field_flag
      if (!bottom) w.ue(0);  // idr_pic_id
      w.bits(static_cast<uint64_t>(bottom), 6);
      if (bottom) {
        w.bit(false);  // num_ref_idx_active_override_flag
        w.bit(false);  // ref_pic_list_modification_flag_l0
        w.bit(false);  // adaptive_ref_pic_marking_mode_flag
      } else {
        w.bit(false);
        w.bit(false);
      }
      w.se(0);
      w.ue(1);  // deblocking off
      for (int m = 0; m < 2; ++m) {
        if (!bottom) {
          w.ue(25);  // I_PCM: luma and chroma ramps over the sample range
          w.alignZero();
          for (int k = 0; k < 256; ++k)
            w.bits(static_cast<uint64_t>((37 * (k % 16 + 16 * m) + 61 * (k / 16))) & max, depth);
          for (int k = 0; k < 128; ++k)
            w.bits(static_cast<uint64_t>((29 * (k % 8) + 97 * (k / 8) + 300 * m)) & max, depth);
        } else {
          w.ue(0);          // mb_skip_run
          w.ue(0);          // P_L0_16x16, the one reference
          w.se(m ? 0 : 5);  // mvd: (5, -7) quarter samples, then the same vector
          w.se(m ? 0 : -7);
          w.ue(0);  // coded_block_pattern 0
        }
      }
      w.trailing();
      const std::vector<uint8_t> slice = annexB(bottom ? 0x61 : 0x65, w.bytes());
      stream.insert(stream.end(), slice.begin(), slice.end());
    }
    std::string dirPattern = testsupport::tempPattern("h264_depth_test_");
    char* dir = dirPattern.data();
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::filesystem::path path = std::filesystem::path(dir) / "fields.264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    int status = -1;
    const std::string theirs = runProgram(
        "ffmpeg -nostdin -v error -flags unaligned -i " + path.string() + " -f framemd5 -", &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> want = md5s(framemd5Lines(theirs));
    ASSERT_EQ(want.size(), 1u) << theirs;
    for (int threads : {1, 2, 4, 8}) {
      const std::string ours = runProgram(std::string(H264DEC_PATH) + " --threads " +
                                              std::to_string(threads) + " --framemd5 " + path.string(),
                                          &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(md5s(framemd5Lines(ours)), want) << "threads " << threads;
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
