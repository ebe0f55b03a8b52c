// CAVLC 4:4:4: x264 streams (High 4:4:4 Predictive) decoded bit-exact
// against ffmpeg at 1, 2, 4 and 8 workers, and the profile-44 stream, for
// which ffmpeg is no oracle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "h264_test_support.h"
#include "support/temp_dir.h"

using namespace h264test;

namespace {

TEST(H264Cavlc444, StreamsAreBitExact) {
  // I, P and B (temporal direct, b-pyramid, all partitions); 8x8 transforms
  // with scaling lists (Cb and Cr have 8x8 lists of their own); lossless
  // (transform bypass with the lossless intra prediction); deblocked with
  // offsets, a chroma QP offset, 3 slices and slices that begin inside a
  // row; explicit weights over a fade; frames of interlaced sequences;
  // 10 bits deblocked and lossless.
  for (const char* name :
       {"cavlc444_intra", "cavlc444_p", "cavlc444_b", "cavlc444_8x8dct", "cavlc444_lossless",
        "cavlc444_lossless_intra", "cavlc444_deblock", "cavlc444_slicembs", "cavlc444_weightp",
        "cavlc444_interlaced", "cavlc444_depth10", "cavlc444_depth10_lossless"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264Cavlc444, WovenMbaffStreamsAreBitExact) {
  // --tff and --bff; intra, P with three references and all partitions, B
  // with spatial and temporal direct, implicit weights and 3 slices,
  // lossless; deblocked; 8 and 10 bits.
  for (const char* name : {"cavlc444_mbaff_intra", "cavlc444_mbaff_p", "cavlc444_mbaff_b", "cavlc444_mbaff_lossless",
                           "cavlc444_mbaff_depth10", "cavlc444_mbaff_depth10_tff"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(fieldMbShare(name), 20.0) << "too few field macroblocks to test pairs of both kinds";
    expectBitExact(name);
  }
}

// Profile 44 (CAVLC 4:4:4 Intra) takes the lossless intra prediction of
// transform-bypass macroblocks as 244 does: the decoding process does not
// depend on the profile. So the patched stream must decode to the 244
// stream's pictures; ffmpeg's decode of it, which leaves the prediction
// out there, must differ (else the stream would not reach it).
TEST(H264Cavlc444, Profile44LosslessDecodesLikeItsProfile244Source) {
  const std::vector<uint8_t> source = readFile(streamPath("cavlc444_lossless_intra.framemd5"));
  const std::vector<std::string> want = framemd5Lines(std::string(source.begin(), source.end()));
  const std::vector<uint8_t> ffmpeg44 = readFile(streamPath("cavlc444_profile44.ffmpeg.framemd5"));
  ASSERT_NE(framemd5Lines(std::string(ffmpeg44.begin(), ffmpeg44.end())), want);
  expectDecodesTo(streamPath("cavlc444_profile44.264"), want);
}

// A hand-made 32x32 lossless IDR picture (QP'Y 0 with the transform
// bypass): three Intra16x16 macroblocks, DC, horizontal and vertical (the
// last two predicted lossless), each plane with one DC level, then an
// I_PCM macroblock of 768 samples at the depth.
std::vector<uint8_t> losslessPicture(int profile_idc, int depth) {
  BitWriter sps;
  sps.bits(uint64_t(profile_idc), 8);
  sps.bits(0, 8);
  sps.bits(30, 8);
  sps.ue(0);
  sps.ue(3);   // chroma_format_idc
  sps.bit(false);  // separate_colour_plane_flag
  sps.ue(uint64_t(depth - 8));
  sps.ue(uint64_t(depth - 8));
  sps.bit(true);   // qpprime_y_zero_transform_bypass_flag
  sps.bit(false);  // no scaling matrices
  sps.ue(0);       // log2_max_frame_num_minus4
  sps.ue(2);       // poc type
  sps.ue(1);
  sps.bit(false);
  sps.ue(1);  // 2 x 2 macroblocks
  sps.ue(1);
  sps.bit(true);   // frame_mbs_only
  sps.bit(true);   // direct_8x8_inference
  sps.bit(false);  // no crop
  sps.bit(false);  // no VUI
  sps.trailing();
  BitWriter pps;
  pps.ue(0);
  pps.ue(0);
  pps.bit(false);  // CAVLC
  pps.bit(false);
  pps.ue(0);
  pps.ue(0);
  pps.ue(0);
  pps.bit(false);
  pps.bits(0, 2);
  pps.se(-26 - 6 * (depth - 8));  // QP'Y 0
  pps.se(0);
  pps.se(0);
  pps.bit(true);  // deblocking control present
  pps.bit(false);
  pps.bit(false);
  pps.trailing();
  BitWriter sl;
  sl.ue(0);  // first_mb_in_slice
  sl.ue(7);  // I
  sl.ue(0);
  sl.bits(0, 4);  // frame_num
  sl.ue(0);       // idr_pic_id
  sl.bit(false);
  sl.bit(false);
  sl.se(0);  // slice_qp_delta
  sl.ue(0);  // deblocking on
  sl.se(0);
  sl.se(0);
  constexpr int kType[3] = {3, 2, 1};  // Intra16x16 DC, horizontal, vertical without AC
  for (int m = 0; m < 3; ++m) {
    sl.ue(uint64_t(kType[m]));
    sl.se(0);  // mb_qp_delta
    // Each plane's DC block: one trailing one, + or -, at the first position.
    for (int plane = 0; plane < 3; ++plane) sl.bits((m + plane) % 2 ? 0x7 : 0x5, 4);
  }
  sl.ue(25);  // I_PCM
  sl.alignZero();
  uint32_t v = uint32_t(depth);
  for (int i = 0; i < 768; ++i) {
    v = v * 1103515245u + 12345u;
    sl.bits(((v >> 16) % (1u << depth)) | 1, depth);
  }
  sl.trailing();
  std::vector<uint8_t> out = annexB(0x67, sps.bytes());
  for (const auto& unit : {annexB(0x68, pps.bytes()), annexB(0x65, sl.bytes())}) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::filesystem::path writeTemp(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path path = std::filesystem::path(dir) / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// 244 at 8 and 10 bits against ffmpeg's decode of the same bytes; 44 (whose
// lossless prediction ffmpeg leaves out) against the 244 picture; a slice
// whose I_PCM samples run past the payload fails there and marks the
// picture, reading nothing beyond it.
TEST(H264Cavlc444, HandMadeLosslessPicturesWithPcm) {
  std::string dirPattern = testsupport::tempPattern("h264_cavlc444_test_");
    char* dir = dirPattern.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int depth : {8, 10}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    const std::vector<uint8_t> s244 = losslessPicture(244, depth);
    const std::filesystem::path path = writeTemp(dir, "p244.264", s244);
    int status = -1;
    const std::vector<std::string> want = framemd5Lines(
        runProgram("ffmpeg -nostdin -v error -flags unaligned -i " + path.string() + " -f framemd5 -", &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(want.size(), 1u);
    expectDecodesTo(path, want);
    expectDecodesTo(writeTemp(dir, "p44.264", losslessPicture(44, depth)), want);
    const std::vector<OutputPicture> whole = decodeAll(s244, 0);
    ASSERT_EQ(whole.size(), 1u);
    // The last byte holds the stop bit; without two, the last sample is cut.
    for (size_t cut : {size_t{2}, size_t{3}, size_t{200}, size_t{700}}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut);
      std::vector<uint8_t> s(s244.begin(), s244.end() - long(cut));
      for (int cpus : {0, 4}) {
        const std::vector<OutputPicture> got = decodeAll(s, cpus);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].hash, whole[0].hash);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// A frame of two 4:4:4 field pictures (x264 makes none): an I field of
// I_PCM ramps, then a P field predicted from it with vectors past both of
// its edges; against ffmpeg's decode of the same bytes, at 8 and 10 bits.
TEST(H264Cavlc444, FieldPicturesAreBitExact) {
  std::string dirPattern = testsupport::tempPattern("h264_cavlc444_fields_");
    char* dir = dirPattern.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int depth : {8, 10}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    const uint64_t max = (1u << depth) - 1;
    SpsFields sps;
    sps.profile_idc = 244;
    sps.chroma_format_idc = 3;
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
      w.bit(false);
      w.bit(false);
      if (bottom) w.bit(false);
      w.se(0);
      w.ue(0);  // deblocked
      w.se(0);
      w.se(0);
      for (int m = 0; m < 2; ++m) {
        if (!bottom) {
          w.ue(25);  // I_PCM: ramps over the sample range, each plane its own
          w.alignZero();
          for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 256; ++k)
              w.bits(static_cast<uint64_t>(37 * (k % 16 + 16 * m) + (61 + 13 * c) * (k / 16) + 300 * c) & max, depth);
        } else {
          w.ue(0);          // mb_skip_run
          w.ue(0);          // P_L0_16x16, the one reference
          w.se(m ? 0 : 5);  // mvd: (5, -7) quarter samples, then the same vector
          w.se(m ? 0 : -7);
          w.ue(1);  // coded_block_pattern 1: one coded quadrant
          w.se(0);  // mb_qp_delta
          for (int b = 0; b < 4; ++b) w.bits(b == m ? 0x5 : 0x1, b == m ? 4 : 1);  // one level, or none
          for (int c = 1; c < 3; ++c)
            for (int b = 0; b < 4; ++b) w.bit(true);  // Cb and Cr blocks of the quadrant: none
        }
      }
      w.trailing();
      const std::vector<uint8_t> slice = annexB(bottom ? 0x61 : 0x65, w.bytes());
      stream.insert(stream.end(), slice.begin(), slice.end());
    }
    const std::filesystem::path path = writeTemp(dir, "fields.264", stream);
    int status = -1;
    const std::vector<std::string> want = md5s(framemd5Lines(
        runProgram("ffmpeg -nostdin -v error -flags unaligned -i " + path.string() + " -f framemd5 -", &status)));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(want.size(), 1u);
    for (int threads : {1, 4}) {
      const std::string ours = runProgram(
          std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) + " --framemd5 " + path.string(), &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(md5s(framemd5Lines(ours)), want) << "threads " << threads;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
