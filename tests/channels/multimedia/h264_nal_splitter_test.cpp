// The NAL-unit splitter and describer over an x264 stream made at test
// time: the units equal what a plain start-code scan finds, and each is
// named by its type and, for slices, its slice type.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "channels/multimedia/hls/h264_helpers.h"
#include "hls_media.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

// Where each unit begins (its start code's first byte): every 00 00 01,
// one byte earlier when a zero comes before it.
std::vector<size_t> startCodes(const std::string& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  return at;
}

TEST(H264NalSplitter, TheUnitsOfAnX264StreamAreThoseOfAStartCodeScan) {
  PORTIVO_REQUIRE_PROGRAM("x264");
  testsupport::TempDir dir;
  int st = -1;
  std::string out = testhost::media::run("cd '" + dir.path().string() +
                                             "' && ffmpeg -nostdin -v error -f lavfi -i testsrc=size=176x144:rate=25 "
                                             "-frames:v 30 -pix_fmt yuv420p -f rawvideo in.yuv && x264 --quiet "
                                             "--input-res 176x144 --fps 25 --bframes 2 --b-adapt 0 --keyint 10 -o out.264 in.yuv",
                                         &st, true);
  ASSERT_EQ(st, 0) << out;
  std::string stream = testsupport::TempDir::read(dir / "out.264");
  auto expected = startCodes(stream);
  ASSERT_GT(expected.size(), 30u);
  ASSERT_EQ(expected[0], 0u);
  H264FileParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  std::vector<uint8_t> unit(stream.size());
  size_t at = 0, n = 0;
  std::vector<int> types;
  int idr = 0, sliceB = 0;
  while (size_t size = parser.getNextNalUnit(unit.data(), unit.size())) {
    ASSERT_LT(n, expected.size());
    EXPECT_EQ(at, expected[n]) << n;
    EXPECT_EQ(std::memcmp(unit.data(), stream.data() + at, size), 0) << n;
    H264NalDescription d = describeNalUnit(unit.data(), size);
    types.push_back(d.unitType);
    idr += d.unitType == 5;
    sliceB += d.sliceType % 5 == 1;
    at += size;
    ++n;
  }
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(at, stream.size());
  EXPECT_EQ(parser.getNextNalUnit(unit.data(), unit.size()), 0u) << "the end stays the end";
  // x264's stream: parameter sets first, three IDRs (key frame every 10), B slices.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], 7);
  EXPECT_EQ(types[1], 8);
  EXPECT_EQ(idr, 3);
  EXPECT_GT(sliceB, 0);
}

TEST(H264NalSplitter, EdgeCases) {
  // A unit larger than the caller's buffer is refused, not cut.
  const uint8_t two[] = {0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4};
  H264FileParser parser(two, sizeof two);
  uint8_t small[4];
  EXPECT_THROW(parser.getNextNalUnit(small, sizeof small), std::length_error);
  uint8_t big[32];
  EXPECT_EQ(parser.getNextNalUnit(big, sizeof big), 7u);
  EXPECT_EQ(parser.getNextNalUnit(big, sizeof big), 6u);
  EXPECT_EQ(parser.getNextNalUnit(big, sizeof big), 0u);
  // Bytes before any start code come out whole; an empty buffer has none.
  const uint8_t noise[] = {9, 8, 7, 0, 0, 1, 5};
  H264FileParser raw(noise, sizeof noise);
  EXPECT_EQ(raw.getNextNalUnit(big, sizeof big), sizeof noise);
  H264FileParser empty(nullptr, 10);
  EXPECT_EQ(empty.getNextNalUnit(big, sizeof big), 0u);
}

TEST(H264NalSplitter, TheDescriberNamesUnitsAndSlices) {
  const struct {
    std::vector<uint8_t> bytes;
    int refIdc, unitType, sliceType;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 1, 0x67, 0x42}, 3, 7, -1, "SPS  (7)"},
      {{0, 0, 1, 0x68, 0xce}, 3, 8, -1, "PPS  (8)"},
      {{0x06, 0x05}, 0, 6, -1, "SEI  (6)"},
      // first_mb_in_slice 0 (bit 1), slice_type 7 (0001000): I.
      {{0, 0, 1, 0x65, 0x88, 0x00}, 3, 5, 7, "IDR I (5)"},
      // slice_type 0 (bit 1 again): P; 1 (010): B.
      {{0, 0, 1, 0x41, 0xc0}, 2, 1, 0, "S P (1)"},
      {{0, 0, 1, 0x01, 0xa0}, 0, 1, 1, "S B (1)"},
      {{0, 0, 1, 0x09, 0xf0}, 0, 9, -1, "?  (9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    H264NalDescription d = describeNalUnit(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(d.refIdc, c.refIdc);
    EXPECT_EQ(d.unitType, c.unitType);
    EXPECT_EQ(d.sliceType, c.sliceType);
    EXPECT_EQ(d.text, c.text);
  }
}

}  // namespace
