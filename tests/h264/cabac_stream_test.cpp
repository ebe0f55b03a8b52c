// CABAC slice data against ffmpeg's decode: h264dec --framemd5 equals
// ffmpeg -f framemd5 line for line, without and with workers, on x264
// streams (CABAC is x264's default) made by the fixture, --no-deblock and
// deblocked.
#include <gtest/gtest.h>

#include "h264_test_support.h"

using namespace h264test;

TEST(H264CabacStreams, IntraCodingToolsAreBitExact) {
  for (const char* name : {"cabac_intra", "cabac_intra8x8", "cabac_constrained", "cabac_cqm_jvt", "cabac_lossless"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264CabacStreams, PPicturesAreBitExact) { expectBitExact("cabac_ref4"); }

TEST(H264CabacStreams, BPicturesAreBitExact) {
  for (const char* name : {"cabac_bpyramid", "cabac_spatial", "cabac_temporal"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

// Four slices a picture with temporal direct, and slices cut at 800 bytes
// (which end inside macroblock rows).
TEST(H264CabacStreams, MultiSlicePicturesAreBitExact) {
  for (const char* name : {"cabac_slices4", "cabac_slicemax"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264CabacStreams, FramesOfInterlacedSequencesAreBitExact) { expectBitExact("cabac_interlaced"); }

// With the deblocking filter on: x264's defaults and the tools above.
TEST(H264CabacStreams, DeblockedStreamsAreBitExact) {
  for (const char* name : {"cabac_deblock_default", "cabac_deblock_intra", "cabac_deblock_ref4",
                           "cabac_deblock_temporal", "cabac_deblock_spatial", "cabac_deblock_slices4",
                           "cabac_deblock_slicemax", "cabac_deblock_interlaced"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}
