// A size change after B frames: the pictures of the first size still
// waiting for output come out before the new sequence's, described by their
// own format, at every thread count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264_test_support.h"

namespace {

// "size, hash" of each frame line (the numbering restarts in ffmpeg's parts).
std::vector<std::string> sizesAndHashes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    size_t hash = l.rfind(','), size = l.rfind(',', hash - 1);
    out.push_back(l.substr(size + 1));
  }
  return out;
}

TEST(H264SizeChange, EveryFrameOfBothSizesComesOutInOrder) {
  const std::vector<uint8_t> theirs = h264test::readFile(h264test::streamPath("sizechange.framemd5"));
  const std::vector<std::string> want =
      sizesAndHashes(h264test::framemd5Lines(std::string(theirs.begin(), theirs.end())));
  ASSERT_EQ(want.size(), 26u + 12u);
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    int status = -1;
    const std::string ours = h264test::runProgram(std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) +
                                                      " --framemd5 " + h264test::streamPath("sizechange.264").string(),
                                                  &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sizesAndHashes(h264test::framemd5Lines(ours)), want);
  }
}

}  // namespace
