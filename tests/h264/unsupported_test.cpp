// Sequences this build has no slice-data units for are refused at their
// first picture with a result naming the cause, and the test tool exits
// non-zero with its text: never pictures the units did not write. Every
// P, B and I entry has a unit now, so the refusal is shown with the 4:4:4
// CABAC entries taken out of the table for the test. Slices of the kinds
// that stay without units (SP, SI) leave their pictures incomplete.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264/h264d.h"
#include "h264/h264d_records.h"
#include "h264_test_support.h"
#include "base/gcc_false_positive.h"

namespace {

struct Case {
  const char* stream;
  int32_t result;
};
// What the test tool refuses: chroma formats without units, at their SPS.
constexpr Case kToolCases[] = {
    {"i422", H264D_ERR_CHROMA},
    {"i400", H264D_ERR_CHROMA},
};
// What the decoder refuses with the 4:4:4 CABAC entries out.
constexpr Case kCases[] = {
    {"i444", H264D_ERR_444_UNDECODED},
    {"depth10_i444", H264D_ERR_444_UNDECODED},
};

// The 4:4:4 CABAC entries empty while the test runs.
class H264Unsupported : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < H264D_SLICE_DATA_ENTRIES; ++i) {
      saved_[size_t(i)] = h264d_slice_data_table[i];
      if ((i / 60) % 2 && (i / 5) % 2) h264d_slice_data_table[i] = nullptr;
    }
  }
  void TearDown() override {
    for (int i = 0; i < H264D_SLICE_DATA_ENTRIES; ++i) h264d_slice_data_table[i] = saved_[size_t(i)];
  }
  std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> saved_{};
};

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
TEST(H264UnsupportedTool, StreamsWithoutUnitsAreRefusedWithTheirText) {
  for (const Case& c : kToolCases) {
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
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

TEST_F(H264Unsupported, EveryAccessUnitIsRefusedAndNoPictureComesOut) {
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

namespace {

// Two pictures of two macroblocks: an IDR I picture of Intra16x16 DC
// macroblocks without residual, then a reference picture whose one slice
// is SP (slice_type 3 or 8), its slice data some bytes no unit reads.
std::vector<uint8_t> spStream(int sp_type) {
  using namespace h264test;
  SpsFields sps;
  sps.width_mbs_minus1 = 1;
  sps.height_map_units_minus1 = 0;
  std::vector<uint8_t> out = annexB(0x67, spsRbsp(sps));
  const std::vector<uint8_t> pps = annexB(0x68, ppsRbsp({}));
  out.insert(out.end(), pps.begin(), pps.end());
  BitWriter idr;
  idr.ue(0);       // first_mb_in_slice
  idr.ue(7);       // I
  idr.ue(0);       // pps_id
  idr.bits(0, 4);  // frame_num
  idr.ue(0);       // idr_pic_id
  idr.bits(0, 6);  // pic_order_cnt_lsb
  idr.bit(false);  // no_output_of_prior_pics_flag
  idr.bit(false);  // long_term_reference_flag
  idr.se(0);
  idr.ue(1);  // deblocking off
  for (int m = 0; m < 2; ++m) {
    idr.ue(3);  // I_16x16_2_0_0: DC prediction, no AC, no chroma
    idr.ue(0);  // intra_chroma_pred_mode DC
    idr.se(0);
    idr.bit(true);  // Intra16x16DCLevel: no coefficient
  }
  idr.trailing();
  const std::vector<uint8_t> first = annexB(0x65, idr.bytes());
  out.insert(out.end(), first.begin(), first.end());
  BitWriter sp;
  sp.ue(0);
  sp.ue(uint64_t(sp_type));
  sp.ue(0);
  sp.bits(1, 4);   // frame_num
  sp.bits(4, 6);   // pic_order_cnt_lsb
  sp.bit(false);   // num_ref_idx_active_override_flag
  sp.bit(false);   // ref_pic_list_modification_flag_l0
  sp.bit(false);   // adaptive_ref_pic_marking_mode_flag
  sp.se(0);        // slice_qp_delta
  sp.bit(false);   // sp_for_switch_flag
  sp.se(0);        // slice_qs_delta
  sp.ue(1);        // deblocking off
  for (int i = 0; i < 6; ++i) sp.bits(0xA5, 8);
  sp.trailing();
  const std::vector<uint8_t> second = annexB(0x41, sp.bytes());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

}  // namespace

// SP slices have no unit (their table entries are empty): the picture is
// decoded as far as it can be, comes out marked incomplete, and the IDR
// picture before it is whole.
TEST(H264UnsupportedSlices, SpSliceGivesAnIncompletePicture) {
  for (int sp_type : {3, 8}) {
    for (int cpus : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "slice_type " << sp_type << " cpus " << cpus);
      h264d_set_cpu_count(cpus);
      H264Decoder dec{};
      ASSERT_EQ(h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, &ScreenH264_allocator, 0, nullptr,
                           nullptr),
                H264D_OK);
      std::vector<uint32_t> flags;
      auto take = [&](int32_t rc, const H264DecOutPicture& pic, const H264DecPictureInfo& info) {
        if (rc != H264D_OK || !pic.luma) return false;
        flags.push_back(info.flags);
        return true;
      };
      for (const std::vector<uint8_t>& au : h264test::accessUnits(spStream(sp_type))) {
        H264DecOutPicture pic{};
        H264DecPictureInfo info{};
        take(h264d_decode(&dec, au.data(), static_cast<uint32_t>(au.size()), nullptr, &pic, nullptr, &info,
                          H264D_DECODE_WHOLE_AU),
             pic, info);
      }
      for (;;) {
        H264DecOutPicture pic{};
        H264DecPictureInfo info{};
        if (!take(h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, &info, H264D_DECODE_AU_END), pic, info))
          break;
      }
      h264d_close(&dec);
      h264d_set_cpu_count(0);
      ASSERT_EQ(flags.size(), 2u);
      EXPECT_EQ(flags[0] & H264D_PIC_INCOMPLETE, 0u);
      EXPECT_NE(flags[1] & H264D_PIC_INCOMPLETE, 0u);
    }
  }
}
