// Deblocked CAVLC streams against ffmpeg's decode: h264dec --framemd5 equals
// ffmpeg -f framemd5 line for line, without and with workers.
#include <gtest/gtest.h>

#include "h264_test_support.h"

using namespace h264test;

namespace {

// Runs each named stream through expectBitExact in the order given. A fatal assertion in there
// ends only that one call, so the names after it are still checked.
void expectAllBitExact(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // The trace lives for one pass of the loop, so a failure reported from the helper carries the
    // name of its own stream and no other.
    SCOPED_TRACE(name);
    expectBitExact(name);
  }
}

}  // namespace

TEST(H264DeblockStreams, IntraPicturesAreBitExact) {
  expectAllBitExact({"deblock_intra", "deblock_intra8x8", "deblock_constrained", "deblock_lossless"});
}

TEST(H264DeblockStreams, FilterOffsetsAndQuantisersAreBitExact) {
  expectAllBitExact({"deblock_strong", "deblock_weak", "deblock_lowqp", "deblock_chromaqp", "deblock_chromaqp_neg"});
}

TEST(H264DeblockStreams, PPicturesAreBitExact) {
  expectAllBitExact({"deblock_ippp", "deblock_ref4", "deblock_weightp"});
}

TEST(H264DeblockStreams, BPicturesAreBitExact) {
  expectAllBitExact({"deblock_bpyramid", "deblock_spatial", "deblock_temporal", "deblock_weightb"});
}

TEST(H264DeblockStreams, SlicesAndInterlacedSequencesAreBitExact) {
  expectAllBitExact({"deblock_slices8", "deblock_interlaced"});
}
