// Hand-made CABAC slices (coded by the test's arithmetic encoder) for what
// conforming streams never show: I_PCM samples cut short by the payload's
// end, slice data that runs out before the picture does, and field
// pictures (4:2:0 and 4:4:4), which x264 does not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cabac_test_encoder.h"
#include "h264/cabac/cabac_engine.h"
#include "h264/control/threads.h"
#include "h264/control/cpu.h"
#include "h264_test_support.h"
#include "support/temp_dir.h"

using namespace h264test;

namespace {

// mbs_down counts field macroblock rows when the sequence has fields; depth
// > 0: a 4:4:4 sequence (High 4:4:4 Predictive) at that depth.
std::vector<uint8_t> sequenceHeaders(int mbs_across, int mbs_down, bool fields, int depth) {
  SpsFields s;
  s.profile_idc = depth ? 244 : 77;
  if (depth) {
    s.num_ref_frames = 2;
    s.chroma_format_idc = 3;
    s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = static_cast<uint64_t>(depth - 8);
  }
  s.width_mbs_minus1 = static_cast<uint64_t>(mbs_across - 1);
  s.height_map_units_minus1 = static_cast<uint64_t>(mbs_down - 1);
  s.frame_mbs_only = !fields;
  std::vector<uint8_t> out = annexB(0x67, spsRbsp(s));
  PpsFields f;
  f.cabac = true;
  std::vector<uint8_t> pps = annexB(0x68, ppsRbsp(f));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

// An I slice at QP 26, deblocking off, whose data the encoder codes with
// the contexts the decoder starts from: of an IDR frame, or of field 1 (top,
// IDR) or 2 (bottom) of an IDR picture; depth > 0: 4:4:4 at that depth.
struct ISlice {
  explicit ISlice(int field = 0, int depth = 0) : field(field), depth(depth) {
    uint8_t bytes[1024];
    h264d_cabac_init_contexts(bytes, 3, 26, depth ? 1024 : 460, field != 0);
    for (int i = 0; i < 1024; ++i) ctx[i] = contextOf(bytes[i]);
  }
  // mb_type I_PCM with its samples; left_pcm when the left neighbour is a
  // decoded macroblock (the first bin's context).
  void pcm(bool left_pcm, const std::vector<uint8_t>& samples) {
    enc.decision(ctx[3 + (left_pcm ? 1 : 0)], 1);
    enc.terminate(1);
    enc.alignAndRestart();
    for (uint8_t b : samples) enc.rawByte(b);
    enc.alignAndRestart();
  }
  std::vector<uint8_t> unit(int mbs_across, int mbs_down) {
    BitWriter w;
    w.ue(0);  // first_mb_in_slice
    w.ue(7);
    w.ue(0);
    w.bits(0, 4);  // frame_num
    if (field) {
      w.bit(true);  // field_pic_flag
      w.bit(field == 2);
    }
    if (field < 2) w.ue(0);  // idr_pic_id
    w.bits(field == 2 ? 1 : 0, 6);  // pic_order_cnt_lsb
    w.bit(false);
    if (field < 2) w.bit(false);
    w.se(0);  // slice_qp_delta
    w.ue(1);  // deblocking off
    while (!w.aligned()) w.bit(true);  // cabac_alignment_one_bit
    std::vector<uint8_t> rbsp = w.bytes();
    const std::vector<uint8_t> data = enc.bytes();
    rbsp.insert(rbsp.end(), data.begin(), data.end());
    std::vector<uint8_t> out;
    if (field < 2) out = sequenceHeaders(mbs_across, mbs_down, field != 0, depth);
    std::vector<uint8_t> slice = annexB(field == 2 ? 0x61 : 0x65, rbsp);
    out.insert(out.end(), slice.begin(), slice.end());
    return out;
  }
  int field;
  int depth;
  CabacEncoder enc;
  CabacEncoder::Context ctx[1024];
};

std::vector<uint8_t> pcmSamples(uint8_t luma_base, uint8_t chroma) {
  std::vector<uint8_t> s;
  for (int i = 0; i < 384; ++i) s.push_back(i < 256 ? static_cast<uint8_t>(luma_base + i % 16) : chroma);
  return s;
}

// The luma plane (width x height) of the one picture the units hold; memory
// comes filled with 0x77, so what no macroblock wrote shows.
std::vector<uint8_t> decodeLuma(const std::vector<std::vector<uint8_t>>& units, int cpus, int* width) {
  h264d_set_cpu_count(cpus);
  H264Decoder dec{};
  EXPECT_EQ(h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, patternAllocator(), 0, nullptr, nullptr),
            H264D_OK);
  std::vector<uint8_t> luma;
  H264DecOutPicture pic{};
  for (const std::vector<uint8_t>& unit : units)
    if (!pic.luma)
      h264d_decode(&dec, unit.data(), static_cast<uint32_t>(unit.size()), nullptr, &pic, nullptr, nullptr,
                   H264D_DECODE_WHOLE_AU);
  if (!pic.luma) h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, nullptr, H264D_DECODE_AU_END);
  if (pic.luma) {
    H264DecOutputFormat f{};
    h264d_get_output_format(&dec, &f);
    *width = f.width;
    for (int y = 0; y < f.height; ++y) luma.insert(luma.end(), pic.luma + y * f.pitch, pic.luma + y * f.pitch + f.width);
  }
  h264d_close(&dec);
  h264d_set_cpu_count(0);
  return luma;
}

}  // namespace

// I_PCM samples come from the byte the engine has not taken in; a
// macroblock whose samples the payload does not hold is not decoded and
// ends the slice, with no byte beyond the payload read.
TEST(H264CabacMends, PcmSamplesOnlyFromThePayload) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    ISlice s;
    s.pcm(false, pcmSamples(40, 200));
    s.enc.terminate(0);  // end_of_slice_flag
    s.enc.decision(s.ctx[4], 1);  // the second one: I_PCM too
    s.enc.terminate(1);
    s.enc.alignAndRestart();
    for (int i = 0; i < 100; ++i) s.enc.rawByte(0x10);  // the payload ends inside the samples
    int width = 0;
    const std::vector<uint8_t> y = decodeLuma({s.unit(2, 2)}, cpus, &width);
    ASSERT_EQ(width, 32);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) ASSERT_EQ(y[32 * r + c], 40 + c) << c << "," << r;
    for (int r = 0; r < 16; ++r)
      for (int c = 16; c < 32; ++c) ASSERT_NE(y[32 * r + c], 0x10) << c << "," << r;
  }
}

// Slice data that runs out: past the payload the engine reads zeros, and
// once it has gone 64 bits beyond the stop bit the slice ends (with an
// error) instead of decoding the rest of the picture from them.
TEST(H264CabacMends, SliceEndsAtItsBudget) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    // The payload ends with the samples: the engine restarts on zeros, and
    // every bin it decodes from them says "go on".
    ISlice s;
    s.pcm(false, pcmSamples(40, 200));
    int width = 0;
    const std::vector<uint8_t> y = decodeLuma({s.unit(20, 4)}, cpus, &width);
    ASSERT_EQ(width, 320);
    EXPECT_EQ(y[0], 40);
    // The last macroblock row was never reached: it is concealed from the
    // samples above it (an IDR picture has no reference), not decoded from
    // zeros: its first line is the line above, the rest within its range.
    const auto above = y.begin() + 320 * 47;
    const int lo = *std::min_element(above, above + 320), hi = *std::max_element(above, above + 320);
    for (int c = 0; c < 320; ++c) ASSERT_EQ(y[320 * 48 + c], y[320 * 47 + c]) << c;
    for (int r = 49; r < 64; ++r)
      for (int c = 0; c < 320; ++c) {
        ASSERT_GE(y[320 * r + c], lo) << c << "," << r;
        ASSERT_LE(y[320 * r + c], hi) << c << "," << r;
      }
  }
}

// A frame of two CABAC field pictures (field contexts, the field loops):
// each field's macroblocks land on its own lines of the frame.
TEST(H264CabacFields, FieldPicturesInterleaveIntoTheFrame) {
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    std::vector<std::vector<uint8_t>> units;
    for (int field = 1; field <= 2; ++field) {
      ISlice s(field);
      for (int m = 0; m < 2; ++m) {
        if (m) s.enc.terminate(0);
        s.pcm(m == 1, pcmSamples(static_cast<uint8_t>(20 * field + 10 * m), 0));
      }
      s.enc.terminate(1);
      units.push_back(s.unit(2, 1));
    }
    int width = 0;
    const std::vector<uint8_t> y = decodeLuma(units, cpus, &width);
    ASSERT_EQ(width, 32);
    ASSERT_EQ(y.size(), 32u * 32u);
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) {
        const int base = 20 * (1 + r % 2) + 10 * (c / 16);
        ASSERT_EQ(y[32 * r + c], base + c % 16) << c << "," << r;
      }
  }
}

namespace {

// 768 I_PCM samples of a 4:4:4 macroblock at the depth, packed most
// significant bit first: ramps that differ by plane and by seed.
std::vector<uint8_t> pcm444(int depth, int seed) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t max = (1u << depth) - 1;
  for (int i = 0; i < 768; ++i) {
    const int plane = i / 256, k = i % 256;
    const uint32_t v = static_cast<uint32_t>((seed * 37 + plane * 300 + (k % 16) * 11 + (k / 16) * 3) % (max + 1));
    acc = acc << depth | v;
    bits += depth;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

// A P field of the second frame (field 1 top, 2 bottom) whose macroblocks
// are all P_Skip: each copies its reference field (vector 0, the left
// neighbour's or none).
std::vector<uint8_t> skipField(int field, int mbs) {
  uint8_t bytes[1024];
  h264d_cabac_init_contexts(bytes, 0, 26, 1024, true);
  CabacEncoder::Context ctx[1024];
  for (int i = 0; i < 1024; ++i) ctx[i] = contextOf(bytes[i]);
  CabacEncoder enc;
  for (int m = 0; m < mbs; ++m) {
    if (m) enc.terminate(0);  // end_of_slice_flag
    enc.decision(ctx[11], 1);  // mb_skip_flag: no neighbour that is not skipped
  }
  enc.terminate(1);
  BitWriter w;
  w.ue(0);       // first_mb_in_slice
  w.ue(5);       // P
  w.ue(0);
  w.bits(1, 4);  // frame_num
  w.bit(true);   // field_pic_flag
  w.bit(field == 2);
  w.bits(field == 2 ? 5 : 4, 6);  // pic_order_cnt_lsb
  w.bit(false);  // num_ref_idx_active_override_flag
  w.bit(false);  // ref_pic_list_modification_flag_l0
  w.bit(false);  // adaptive_ref_pic_marking_mode_flag
  w.ue(0);       // cabac_init_idc
  w.se(0);       // slice_qp_delta
  w.ue(1);       // deblocking off
  while (!w.aligned()) w.bit(true);
  std::vector<uint8_t> rbsp = w.bytes();
  const std::vector<uint8_t> data = enc.bytes();
  rbsp.insert(rbsp.end(), data.begin(), data.end());
  return annexB(0x61, rbsp);
}

// A frame of two 4:4:4 CABAC I fields of two I_PCM macroblocks each.
std::vector<uint8_t> pcmFields(int depth) {
  std::vector<uint8_t> out;
  for (int field = 1; field <= 2; ++field) {
    ISlice s(field, depth);
    for (int m = 0; m < 2; ++m) {
      if (m) s.enc.terminate(0);
      s.pcm(m == 1, pcm444(depth, 2 * field + m));
    }
    s.enc.terminate(1);
    const std::vector<uint8_t> unit = s.unit(2, 1);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

}  // namespace

// x264 makes no field pictures: a frame of two CABAC 4:4:4 I fields (field
// loops, 1024 contexts with the field models, 768-sample I_PCM), then a
// frame of two skipped P fields, against ffmpeg's decode of the same bytes
// at 8 and 10 bits; the I frame with the last field's samples cut short
// fails that slice, reads nothing beyond the payload and still gives a
// picture.
TEST(H264Cabac444, HandMadeFieldPicturesWithPcm) {
  std::string dirPattern = testsupport::tempPattern("h264_cabac444_fields_");
    char* dir = dirPattern.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int depth : {8, 10}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    const std::vector<uint8_t> whole = pcmFields(depth);
    std::vector<uint8_t> two = whole;
    for (int field = 1; field <= 2; ++field) {
      const std::vector<uint8_t> p = skipField(field, 2);
      two.insert(two.end(), p.begin(), p.end());
    }
    const std::string path = std::string(dir) + "/fields.264";
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(two.data(), 1, two.size(), f);
      std::fclose(f);
    }
    int status = -1;
    const std::vector<std::string> want =
        framemd5Lines(runProgram("ffmpeg -nostdin -v error -flags unaligned -i " + path + " -f framemd5 -", &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(want.size(), 2u);
    // The samples only: the two decoders number a lone field pair apart.
    for (int threads : {1, 4}) {
      const std::string ours = runProgram(std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) +
                                              " --framemd5 " + path,
                                          &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(md5s(framemd5Lines(ours)), md5s(want)) << "threads " << threads;
    }
    const std::vector<OutputPicture> ref = decodeAll(whole, 0);
    ASSERT_EQ(ref.size(), 1u);
    // 10: past the end_of_slice flush into the last samples.
    for (size_t cut : {size_t{10}, size_t{100}, size_t{500}}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut);
      const std::vector<uint8_t> s(whole.begin(), whole.end() - long(cut));
      for (int cpus : {0, 4}) {
        const std::vector<OutputPicture> got = decodeAll(s, cpus);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].hash, ref[0].hash);
      }
    }
  }
  std::filesystem::remove_all(dir);
}
