// Sequences this build has no slice-data units for are refused at their
// first picture with a result naming the cause, and the test tool exits
// non-zero with its text: never pictures the units did not write.
#include <gtest/gtest.h>

#include <string>

#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264/h264d.h"
#include "h264_test_support.h"

namespace {

struct Case {
  const char* stream;
  int32_t result;
};
constexpr Case kCases[] = {
    {"i444", H264D_ERR_444_UNDECODED},
    {"depth10_i444", H264D_ERR_444_UNDECODED},
};

TEST(H264Unsupported, StreamsWithoutUnitsAreRefusedWithTheirText) {
  for (const Case& c : kCases) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.stream << " threads " << threads);
      int status = -1;
      const std::string out = h264test::runProgram(std::string(H264DEC_PATH) + " --threads " +
                                                       std::to_string(threads) + " --framemd5 " +
                                                       h264test::streamPath(std::string(c.stream) + ".264").string() +
                                                       " 2>&1",
                                                   &status);
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find(std::string(h264d_result_text(c.result)) + " (" + std::to_string(c.result) + ")"),
                std::string::npos)
          << out;
      EXPECT_EQ(out.find("\n0, "), std::string::npos) << out;  // no frame line
    }
  }
}

TEST(H264Unsupported, EveryAccessUnitIsRefusedAndNoPictureComesOut) {
  for (const Case& c : kCases) {
    for (int cpus : {0, 4}) {
      SCOPED_TRACE(testing::Message() << c.stream << " cpus " << cpus);
      h264d_set_cpu_count(cpus);
      H264Decoder dec{};
      ASSERT_EQ(h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, &ScreenH264_allocator, 0, nullptr,
                           nullptr),
                H264D_OK);
      int pictures = 0;
      for (const std::vector<uint8_t>& au : h264test::accessUnits(h264test::stream(c.stream))) {
        H264DecOutPicture pic{};
        EXPECT_EQ(h264d_decode(&dec, au.data(), static_cast<uint32_t>(au.size()), nullptr, &pic, nullptr, nullptr,
                               H264D_DECODE_WHOLE_AU),
                  c.result);
        pictures += pic.luma != nullptr;
      }
      H264DecOutPicture pic{};
      while (h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, nullptr, H264D_DECODE_AU_END) == H264D_OK &&
             pic.luma)
        ++pictures;
      EXPECT_EQ(pictures, 0);
      h264d_close(&dec);
    }
  }
}

}  // namespace
