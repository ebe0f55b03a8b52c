// The decoder's own table layouts against the standard's tables as data.
#include "h264/tables.h"
#include "h264_test_support.h"

using namespace h264test;

// Each standard entry is a (column, row) pair. The 4x4 set holds both scans as row-major positions
// and, from entry 32, the same scans transposed, so column 1, row 0 is 1 in the first half and 4
// in the second.
TEST(H264Tables, ScansMatchTables813And814) {
  auto s4 = standardTable("scan_4x4.json")["values"];
  auto s8 = standardTable("scan_8x8.json")["values"];
  for (int scan = 0; scan < 2; ++scan) {
    for (int i = 0; i < 16; ++i) {
      int c = s4[scan][i][0], r = s4[scan][i][1];
      EXPECT_EQ(h264d_scan4x4_set[16 * scan + i], r * 4 + c);
      EXPECT_EQ(h264d_scan4x4_set[32 + 16 * scan + i], c * 4 + r);
    }
    for (int i = 0; i < 64; ++i) {
      int c = s8[scan][i][0], r = s8[scan][i][1];
      EXPECT_EQ(h264d_scan8x8_set[64 * scan + i], r * 8 + c);
      EXPECT_EQ(h264d_scan8x8_set[H264D_SCAN8X8_TRANSPOSED + 64 * scan + i], c * 8 + r);
    }
  }
}

TEST(H264Tables, DefaultScalingListsMatchTables73And74) {
  auto z4 = standardTable("scan_4x4.json")["raster"][0];
  auto z8 = standardTable("scan_8x8.json")["raster"][0];
  auto d4 = standardTable("default_scaling_4x4.json")["values"];
  auto d8 = standardTable("default_scaling_8x8.json")["values"];
  for (int k = 0; k < 2; ++k) {
    // The standard lists the weights in scan order while the decoder's tables are raster, so index
    // i goes through the first scan's raster position before the lookup.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(h264d_default_4x4[k][z4[i].get<int>()], d4[k][i].get<int>());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(h264d_default_8x8[k][z8[i].get<int>()], d8[k][i].get<int>());
  }
}

TEST(H264Tables, FlatDequantisationFromNormAdjust) {
  auto v = standardTable("norm_adjust.json")["values"];
  auto v4 = [&](int m, int i, int j) {
    int k = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
    return v[0][m][k].get<int>();
  };
  auto v8 = [&](int m, int i, int j) {
    // Class 5 is what remains: an index that is 2 modulo 4 paired with an odd one, such as row 2,
    // column 1.
    int k = (i % 4 == 0 && j % 4 == 0)                                         ? 0
            : (i % 2 == 1 && j % 2 == 1)                                       ? 1
            : (i % 4 == 2 && j % 4 == 2)                                       ? 2
            : ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))       ? 3
            : ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))       ? 4
                                                                               : 5;
    return v[1][m][k].get<int>();
  };
  for (int q = 0; q < 64; ++q) {
    // The 16 is the flat weight. For q = 13 the norm row is 1 and the 4x4 shift is 2 + 2 = 4; the
    // 8x8 table goes without the extra 2.
    for (int k = 0; k < 16; ++k) ASSERT_EQ(h264d_flat4x4[q][k], (16 * v4(q % 6, k / 4, k % 4)) << (q / 6 + 2));
    for (int k = 0; k < 64; ++k) ASSERT_EQ(h264d_flat8x8[q][k], (16 * v8(q % 6, k / 8, k % 8)) << (q / 6));
  }
}

TEST(H264Tables, SampleAspectAndCodeLengths) {
  // Table E-1 ratios, written here from the standard.
  const int sar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
                          {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
  // The ratios are 16.16 and truncated: 12:11 gives 786432 / 11 = 71493.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(h264d_sample_aspect[i], (uint32_t(sar[i][0]) << 16) / sar[i][1]) << i;
  // 2L + 1 for L leading zeros of the six bits (12 biased), entry 0 = 25.
  EXPECT_EQ(h264d_ue_length_table[0], 25);
  for (int i = 1; i < 64; ++i) {
    // Of the 32 bits, 26 lie above the six examined: i = 1 has 31 - 26 = 5 zeros and length 11.
    // Zero is left out of the loop because __builtin_clz is undefined there.
    int zeros = __builtin_clz(uint32_t(i)) - 26;
    EXPECT_EQ(h264d_ue_length_table[i] - 12, 2 * zeros + 1) << i;
  }
}
