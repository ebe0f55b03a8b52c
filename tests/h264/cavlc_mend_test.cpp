// Hand-made CAVLC slices for what conforming streams never show: I_PCM
// samples cut short by the payload's end, ref_idx beyond the active count,
// mb_type codes beyond the I table, intra modes over missing neighbours,
// reads past the payload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264/cavlc/cavlc_block.h"
#include "h264/control/bitreader.h"
#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

// 32x32 pictures (2x2 macroblocks), or 16x16 with one macroblock; with
// fields, 32x32 frames of two 32x16 fields.
std::vector<uint8_t> sequenceHeaders(int mbs_across, int ref_idx_default_minus1, bool fields = false) {
  SpsFields s;
  s.profile_idc = 77;
  s.width_mbs_minus1 = static_cast<uint64_t>(mbs_across - 1);
  s.height_map_units_minus1 = fields ? 0 : static_cast<uint64_t>(mbs_across - 1);
  s.frame_mbs_only = !fields;
  s.num_ref_frames = 1;
  std::vector<uint8_t> out = annexB(0x67, spsRbsp(s));
  PpsFields f;
  f.num_ref_idx_l0_default_minus1 = static_cast<uint64_t>(ref_idx_default_minus1);
  std::vector<uint8_t> pps = annexB(0x68, ppsRbsp(f));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

// Slice header up to slice_data(): I (IDR) or P, deblocking off; field
// 1 top, 2 bottom (sequences with fields only).
void sliceHeader(BitWriter& w, bool idr, int frame_num, int field = 0, bool intra = false) {
  w.ue(0);  // first_mb_in_slice
  w.ue(idr || intra ? 7 : 5);
  w.ue(0);
  w.bits(static_cast<uint64_t>(frame_num), 4);
  if (field) {
    w.bit(true);  // field_pic_flag
    w.bit(field == 2);
  }
  if (idr) w.ue(0);  // idr_pic_id
  w.bits(static_cast<uint64_t>(2 * frame_num + (field == 2)), 6);  // pic_order_cnt_lsb
  if (!idr && !intra) {
    w.bit(false);  // num_ref_idx_active_override_flag
    w.bit(false);  // ref_pic_list_modification_flag_l0
  }
  if (idr) {
    w.bit(false);
    w.bit(false);
  } else {
    w.bit(false);  // adaptive_ref_pic_marking_mode_flag
  }
  w.se(0);  // slice_qp_delta
  w.ue(1);  // deblocking off
}

struct Picture {
  std::vector<uint8_t> y, cb, cr;
};

// Decodes the access units (one picture each) and returns the pictures in
// output order; memory comes filled with 0x77, so what no macroblock wrote shows.
std::vector<Picture> decode(const std::vector<std::vector<uint8_t>>& units, int cpus) {
  h264d_set_cpu_count(cpus);
  H264Decoder dec{};
  EXPECT_EQ(h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, patternAllocator(), 0, nullptr, nullptr),
            H264D_OK);
  std::vector<Picture> out;
  auto take = [&](const H264DecOutPicture& pic) {
    H264DecOutputFormat f{};
    h264d_get_output_format(&dec, &f);
    Picture p;
    for (int y = 0; y < f.height; ++y) p.y.insert(p.y.end(), pic.luma + y * f.pitch, pic.luma + y * f.pitch + f.width);
    for (int y = 0; y < f.height / 2; ++y) {
      p.cb.insert(p.cb.end(), pic.cb + y * f.pitch, pic.cb + y * f.pitch + f.width / 2);
      p.cr.insert(p.cr.end(), pic.cr + y * f.pitch, pic.cr + y * f.pitch + f.width / 2);
    }
    out.push_back(p);
  };
  for (const std::vector<uint8_t>& u : units) {
    H264DecOutPicture pic{};
    if (h264d_decode(&dec, u.data(), static_cast<uint32_t>(u.size()), nullptr, &pic, nullptr, nullptr,
                     H264D_DECODE_WHOLE_AU) == H264D_OK &&
        pic.luma)
      take(pic);
  }
  for (;;) {
    H264DecOutPicture pic{};
    if (h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, nullptr, H264D_DECODE_AU_END) != H264D_OK || !pic.luma)
      break;
    take(pic);
  }
  h264d_close(&dec);
  h264d_set_cpu_count(0);
  return out;
}

// Sample of the 32x32 luma plane at macroblock m (raster), offset (x, y).
uint8_t lumaAt(const Picture& p, int m, int x = 0, int y = 0) {
  return p.y[static_cast<size_t>((16 * (m / 2) + y) * 32 + 16 * (m % 2) + x)];
}

}  // namespace

// I_PCM samples are taken as they stand, from the byte boundary on; a
// macroblock whose samples the payload does not hold is not decoded (no
// bytes beyond the payload are copied) and ends the slice.
TEST(H264CavlcMends, PcmSamplesOnlyFromThePayload) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    BitWriter w;
    sliceHeader(w, true, 0);
    w.ue(25);  // I_PCM
    w.alignZero();
    for (int i = 0; i < 384; ++i) w.bits(i < 256 ? 40 + i % 16 : 200, 8);
    w.ue(25);
    w.alignZero();
    for (int i = 0; i < 100; ++i) w.bits(0x10, 8);  // the payload ends inside the samples
    w.trailing();
    std::vector<uint8_t> unit = sequenceHeaders(2, 0);
    std::vector<uint8_t> slice = annexB(0x65, w.bytes());
    unit.insert(unit.end(), slice.begin(), slice.end());
    std::vector<Picture> pics = decode({unit}, cpus);
    ASSERT_EQ(pics.size(), 1u);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(lumaAt(pics[0], 0, x, y), 40 + x);
    EXPECT_EQ(pics[0].cb[0], 200);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_NE(lumaAt(pics[0], 1, x, y), 0x10);
  }
}

// mb_type codes past I_PCM decode as Intra16x16 DC without residual: with
// no neighbours, the mid-grey of the sample range.
TEST(H264CavlcMends, IMbTypeBeyondTheTableIsIntraDc) {
  BitWriter w;
  sliceHeader(w, true, 0);
  w.ue(30);  // no I mb_type
  w.ue(0);   // intra_chroma_pred_mode DC
  w.se(0);   // mb_qp_delta
  w.bit(true);  // Intra16x16 DC block: coeff_token of an empty block (nC 0)
  w.trailing();
  std::vector<uint8_t> unit = sequenceHeaders(1, 0);
  std::vector<uint8_t> slice = annexB(0x65, w.bytes());
  unit.insert(unit.end(), slice.begin(), slice.end());
  std::vector<Picture> pics = decode({unit}, 0);
  ASSERT_EQ(pics.size(), 1u);
  for (uint8_t v : pics[0].y) ASSERT_EQ(v, 128);
  for (uint8_t v : pics[0].cb) ASSERT_EQ(v, 128);
  for (uint8_t v : pics[0].cr) ASSERT_EQ(v, 128);
}

// An intra mode that reads a neighbour the macroblock has not (the one
// macroblock of a 16x16 IDR picture has none) fails the slice: the
// macroblock is concealed, mid-grey, rather than predicted from whatever
// the decoder's context held, which differed between worker counts.
TEST(H264CavlcMends, IntraModesOverMissingNeighboursFailTheSlice) {
  struct Case {
    const char* name;
    int mb_type;      // 0 I_NxN, else I_16x16 with cbp 0
    int chroma_mode;  // 0 DC, 1 horizontal, 2 vertical, 3 plane
    int rem;          // I_NxN: the first block's rem_intra4x4_pred_mode (predicted DC)
  };
  const Case cases[] = {
      {"16x16 vertical", 1, 0, 0},   {"16x16 horizontal", 2, 0, 0},     {"16x16 plane", 4, 0, 0},
      {"chroma vertical", 3, 2, 0},  {"chroma horizontal", 3, 1, 0},    {"chroma plane", 3, 3, 0},
      {"4x4 vertical", 0, 0, 0},     {"4x4 horizontal", 0, 0, 1},       {"4x4 down-right", 0, 0, 3},
      {"4x4 horizontal-up", 0, 0, 7},
  };
  for (const Case& c : cases) {
    for (int cpus : {0, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << ", cpus " << cpus);
      BitWriter w;
      sliceHeader(w, true, 0);
      w.ue(static_cast<uint64_t>(c.mb_type));
      if (c.mb_type == 0) {
        w.bit(false);  // prev_intra4x4_pred_mode_flag
        w.bits(static_cast<uint64_t>(c.rem), 3);
        for (int b = 1; b < 16; ++b) w.bit(true);  // the predicted mode: DC
      }
      w.ue(static_cast<uint64_t>(c.chroma_mode));
      if (c.mb_type == 0) {
        w.ue(3);  // coded_block_pattern 0
      } else {
        w.se(0);      // mb_qp_delta
        w.bit(true);  // Intra16x16 DC block: coeff_token of an empty block (nC 0)
      }
      w.trailing();
      std::vector<uint8_t> unit = sequenceHeaders(1, 0);
      std::vector<uint8_t> slice = annexB(0x65, w.bytes());
      unit.insert(unit.end(), slice.begin(), slice.end());
      std::vector<Picture> pics = decode({unit}, cpus);
      ASSERT_EQ(pics.size(), 1u);
      for (uint8_t v : pics[0].y) ASSERT_EQ(v, 128);
      for (uint8_t v : pics[0].cb) ASSERT_EQ(v, 128);
      for (uint8_t v : pics[0].cr) ASSERT_EQ(v, 128);
    }
  }
}

// ref_idx beyond the active count (and beyond 32) names ref_idx 0's picture:
// with one reference, P_L0_16x16 without residual copies it, with workers too.
TEST(H264CavlcMends, RefIdxBeyondTheActiveCountNamesAReference) {
  for (int ref_idx : {2, 40}) {
    for (int cpus : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "ref_idx " << ref_idx << " cpus " << cpus);
      std::vector<uint8_t> first = sequenceHeaders(2, 2);  // three active references
      BitWriter i;
      sliceHeader(i, true, 0);
      for (int m = 0; m < 4; ++m) {
        i.ue(25);
        i.alignZero();
        for (int k = 0; k < 384; ++k) i.bits(static_cast<uint64_t>(16 * m + k % 16 + 3), 8);
      }
      i.trailing();
      std::vector<uint8_t> islice = annexB(0x65, i.bytes());
      first.insert(first.end(), islice.begin(), islice.end());
      BitWriter p;
      sliceHeader(p, false, 1);
      p.ue(0);  // mb_skip_run
      p.ue(0);  // P_L0_16x16
      p.ue(static_cast<uint64_t>(ref_idx));
      p.se(0);
      p.se(0);
      p.ue(0);  // coded_block_pattern 0 (inter)
      p.ue(3);  // the other three skipped
      p.trailing();
      std::vector<uint8_t> second = annexB(0x41, p.bytes());
      std::vector<Picture> pics = decode({first, second}, cpus);
      ASSERT_EQ(pics.size(), 2u);
      EXPECT_EQ(pics[1].y, pics[0].y);
      EXPECT_EQ(pics[1].cb, pics[0].cb);
    }
  }
}

// A damaged mvd at the 32-bit limit added to a non-zero prediction wraps
// to 16 bits instead of overflowing (found by fuzzing; UBSan is fatal here).
TEST(H264CavlcMends, MvdAtThe32BitLimitWraps) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(testing::Message() << "cpus " << cpus);
    std::vector<uint8_t> first = sequenceHeaders(2, 2);
    BitWriter i;
    sliceHeader(i, true, 0);
    for (int m = 0; m < 4; ++m) {
      i.ue(25);
      i.alignZero();
      for (int k = 0; k < 384; ++k) i.bits(static_cast<uint64_t>(16 * m + k % 16 + 3), 8);
    }
    i.trailing();
    std::vector<uint8_t> islice = annexB(0x65, i.bytes());
    first.insert(first.end(), islice.begin(), islice.end());
    BitWriter p;
    sliceHeader(p, false, 1);
    p.ue(0);  // mb_skip_run
    p.ue(0);  // P_L0_16x16 with motion (1, 0)
    p.ue(0);
    p.se(1);
    p.se(0);
    p.ue(0);
    p.ue(0);  // mb_skip_run
    p.ue(0);  // P_L0_16x16 predicted (1, 0) from its left neighbour
    p.ue(0);
    p.se(INT32_MAX);
    p.se(INT32_MAX);
    p.ue(0);
    p.ue(2);  // the other two skipped
    p.trailing();
    std::vector<uint8_t> second = annexB(0x41, p.bytes());
    std::vector<Picture> pics = decode({first, second}, cpus);
    EXPECT_EQ(pics.size(), 2u);
  }
}

// The reader never touches memory past the payload: it reads zeros there
// and shows the overrun (the payload is allocated to its exact size).
TEST(H264CavlcMends, ReadsZerosPastThePayload) {
  auto* payload = new uint8_t[3]{0xFF, 0xFF, 0xFF};
  H264DecBitReader r;
  h264d_bs_start(&r, payload, payload + 3);
  EXPECT_EQ(h264d_bs_read_bits(&r, 23), 0x7FFFFFu);
  EXPECT_EQ(h264d_bs_read_ue_full_420_8_cavlc(&r), 0u);  // the last one, then zeros
  uint8_t scan[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  int16_t coef[16] = {};
  int last = 0;
  EXPECT_EQ(h264d_cavlc_read_block(&r, 0, 16, scan, nullptr, coef, 16, &last), -1);  // all zeros: no code
  EXPECT_EQ(h264d_bs_read_ue_full_420_8_cavlc(&r), H264D_UE_INVALID);
  EXPECT_TRUE(h264d_bs_overrun(&r));
  delete[] payload;
}

// A frame of two field pictures: each field's macroblocks land on its own
// lines of the frame.
TEST(H264CavlcFields, FieldPicturesInterleaveIntoTheFrame) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    std::vector<std::vector<uint8_t>> units = {sequenceHeaders(2, 0, true), {}};
    for (int field = 1; field <= 2; ++field) {
      std::vector<uint8_t>& unit = units[field - 1];
      BitWriter w;
      // The second field of an IDR picture is a reference I field.
      sliceHeader(w, field == 1, 0, field, true);
      for (int m = 0; m < 2; ++m) {
        w.ue(25);
        w.alignZero();
        for (int k = 0; k < 384; ++k) w.bits(static_cast<uint64_t>(k < 256 ? 20 * field + 10 * m : 100 + field), 8);
      }
      w.trailing();
      std::vector<uint8_t> slice = annexB(field == 1 ? 0x65 : 0x61, w.bytes());
      unit.insert(unit.end(), slice.begin(), slice.end());
    }
    std::vector<Picture> pics = decode(units, cpus);
    ASSERT_EQ(pics.size(), 1u);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(pics[0].y[32 * y + x], 20 * (1 + y % 2) + 10 * (x / 16)) << x << "," << y;
    for (int y = 0; y < 16; ++y) ASSERT_EQ(pics[0].cb[16 * y], 101 + y % 2) << y;
  }
}

// A 4:4:4 sequence after a 4:2:0 one of the same size needs larger pictures
// than the pool holds: the pool is made anew, not overrun (found by fuzzing).
TEST(H264CavlcMends, PooledPicturesServeOnlyTheirPlaneLayout) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(testing::Message() << "cpus " << cpus);
    std::vector<uint8_t> s = h264test::stream("cavlc_intra");
    std::vector<uint8_t> later = h264test::stream("i444");
    s.insert(s.end(), later.begin(), later.end());
    EXPECT_FALSE(h264test::decodeAll(s, cpus).empty());
  }
}
