// CAVLC slice data against ffmpeg's decode: h264dec --framemd5 equals
// ffmpeg -f framemd5 line for line, without and with workers, on x264
// --no-cabac --no-deblock streams made by the fixture.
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

}  // namespace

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
