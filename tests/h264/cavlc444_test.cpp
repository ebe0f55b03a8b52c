// CAVLC 4:4:4: x264 streams (High 4:4:4 Predictive) decoded bit-exact
// against ffmpeg at 1, 2, 4 and 8 workers, and the profile-44 stream, for
// which ffmpeg is no oracle.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "h264_test_support.h"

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

// The x264 log's "field mbs:" shares, summed.
double fieldMbShare(const std::string& name) {
  std::ifstream in(streamPath(name + ".x264.log"));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = log.find("field mbs:");
  if (at == std::string::npos) return -1;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  static const std::regex kShare("([0-9.]+)%");
  double sum = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), kShare); it != std::sregex_iterator(); ++it)
    sum += std::stod((*it)[1]);
  return sum;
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

}  // namespace
