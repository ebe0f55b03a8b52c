// CAVLC slice data against ffmpeg's decode: h264dec --framemd5 equals
// ffmpeg -f framemd5 line for line, without and with workers, on x264
// --no-cabac --no-deblock streams made by the fixture.
#include <gtest/gtest.h>

#include "h264_test_support.h"

using namespace h264test;

TEST(H264CavlcStreams, IntraCodingToolsAreBitExact) {
  for (const char* name : {"cavlc_intra", "cavlc_intra8x8", "cavlc_constrained", "cavlc_cqm_jvt", "cavlc_slices4",
                           "cavlc_lossless"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264CavlcStreams, PPicturesAreBitExact) {
  for (const char* name : {"cavlc_ref4", "cavlc_weightp", "cavlc_skiprun"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264CavlcStreams, BPicturesAreBitExact) {
  for (const char* name : {"cavlc_bpyramid", "cavlc_spatial", "cavlc_temporal", "cavlc_weightb"}) {
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

TEST(H264CavlcStreams, FramesOfInterlacedSequencesAreBitExact) { expectBitExact("cavlc_interlaced"); }
