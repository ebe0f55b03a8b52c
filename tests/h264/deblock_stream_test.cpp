// Deblocked CAVLC streams against ffmpeg's decode: h264dec --framemd5 equals
// ffmpeg -f framemd5 line for line, without and with workers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "h264_test_support.h"

using namespace h264test;

namespace {

std::vector<std::string> pictureLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  return lines;
}

void expectBitExact(const std::string& name) {
  std::vector<uint8_t> theirs = readFile(streamPath(name + ".framemd5"));
  const std::vector<std::string> want = pictureLines(std::string(theirs.begin(), theirs.end()));
  ASSERT_FALSE(want.empty()) << name;
  for (int threads : {1, 4}) {
    int status = -1;
    const std::string ours = runProgram(std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) +
                                            " --framemd5 " + streamPath(name + ".264").string(),
                                        &status);
    EXPECT_EQ(status, 0) << name << " threads " << threads;
    EXPECT_EQ(pictureLines(ours), want) << name << " threads " << threads;
  }
}

void expectAllBitExact(std::initializer_list<const char*> names) {
  for (const char* name : names) {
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
  expectAllBitExact({"deblock_slices8", "deblock_slicembs", "deblock_interlaced"});
}
