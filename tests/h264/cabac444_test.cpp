// CABAC 4:4:4: x264 streams (High 4:4:4 Predictive, whose default coder is
// CABAC) decoded bit-exact against ffmpeg at 1, 2, 4 and 8 workers.
#include <gtest/gtest.h>

#include "h264_test_support.h"

using namespace h264test;

TEST(H264Cabac444, StreamsAreBitExact) {
  // Intra with 4x4 and 8x8 transforms, scaling lists, lossless (transform
  // bypass with the lossless intra prediction); P with four references and
  // explicit weights over a fade; B with b-pyramid, spatial and temporal
  // direct and implicit weights; 4 slices deblocked with offsets and a
  // chroma QP offset; frames of interlaced sequences; 10 bits with 8x8
  // transforms and scaling lists, and lossless. Unless --no-deblock, every
  // stream is deblocked. i444 and depth10_i444 are x264's defaults.
  for (const char* name :
       {"i444", "depth10_i444", "cabac444_intra", "cabac444_intra8x8", "cabac444_intra_cqm", "cabac444_lossless_intra", "cabac444_lossless",
        "cabac444_p", "cabac444_spatial", "cabac444_temporal", "cabac444_slices4", "cabac444_interlaced",
        "cabac444_depth10", "cabac444_depth10_lossless"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264Cabac444, WovenMbaffStreamsAreBitExact) {
  // --tff and --bff; intra, P with four references, all partitions and
  // explicit weights, B with spatial direct, implicit weights and 4 slices,
  // temporal direct with 8x8 transforms, lossless; deblocked; 8 and 10 bits.
  for (const char* name : {"cabac444_mbaff_intra", "cabac444_mbaff_p", "cabac444_mbaff_b", "cabac444_mbaff_temporal",
                           "cabac444_mbaff_lossless", "cabac444_mbaff_depth10", "cabac444_mbaff_depth10_tff"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(fieldMbShare(name), 20.0) << "too few field macroblocks to test pairs of both kinds";
    expectBitExact(name);
  }
}

// Damaged CABAC 4:4:4 slice data (intra with 8x8 blocks, lossless, B, and
// woven MBAFF pairs at 10 bits): bytes inside the slices changed at fixed
// strides. Every access unit is still taken, no picture beyond them comes
// out, and under the sanitizers nothing is read or written out of bounds,
// at 0 and 4 workers.
TEST(H264Cabac444, DamagedSliceDataDecodesWithinBounds) {
  for (const char* name : {"cabac444_intra8x8", "cabac444_lossless", "cabac444_spatial", "cabac444_mbaff_depth10"}) {
    const std::vector<uint8_t> clean = stream(name);
    const size_t units = accessUnits(clean).size();
    const std::vector<OutputPicture> whole = decodeAll(clean, 0);
    int changed = 0;  // pictures the damage reached
    for (int stride : {61, 199, 1021}) {
      SCOPED_TRACE(testing::Message() << name << " stride " << stride);
      std::vector<uint8_t> s = clean;
      // Past the parameter sets and each slice header's first bytes; start
      // codes are left alone, so the units stay where they were.
      for (size_t i = 64; i + 4 < s.size(); i += size_t(stride)) {
        if (s[i] <= 3 || s[i + 1] <= 3 || s[i - 1] <= 3) continue;
        s[i] ^= static_cast<uint8_t>(0x5A + i);
      }
      for (int cpus : {0, 4}) {
        const std::vector<OutputPicture> got = decodeAll(s, cpus);
        EXPECT_LE(got.size(), units);
        for (size_t k = 0; k < got.size() && k < whole.size(); ++k) changed += got[k].hash != whole[k].hash;
      }
    }
    EXPECT_GT(changed, 0) << name;
  }
}
