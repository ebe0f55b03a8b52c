#pragma once
// The decoder's constant tables, in the layouts its code reads. Derived from
// the standard's tables (scans, default scaling lists, normAdjust); the
// tests check each layout against the standard's data.

#include <array>
#include <cstdint>

namespace h264d_detail {

constexpr uint8_t kZigzag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kField4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr uint8_t kZigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr uint8_t kField8[64] = {0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,
                                 18, 41, 49, 57, 26, 11, 4,  19, 34, 42, 50, 58, 27, 12, 5,  20,
                                 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60, 29, 14, 22, 37,
                                 45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};

constexpr std::array<uint8_t, 64> makeScan4() {
  std::array<uint8_t, 64> s{};
  for (int i = 0; i < 16; ++i) {
    s[i] = kZigzag4[i];
    s[16 + i] = kField4[i];
    s[32 + i] = static_cast<uint8_t>((kZigzag4[i] & 3) * 4 + (kZigzag4[i] >> 2));
    s[48 + i] = static_cast<uint8_t>((kField4[i] & 3) * 4 + (kField4[i] >> 2));
  }
  return s;
}

constexpr std::array<uint8_t, 384> makeScan8() {
  std::array<uint8_t, 384> s{};
  for (int i = 0; i < 64; ++i) {
    s[i] = kZigzag8[i];
    s[64 + i] = kField8[i];
    s[256 + i] = static_cast<uint8_t>((kZigzag8[i] & 7) * 8 + (kZigzag8[i] >> 3));
    s[320 + i] = static_cast<uint8_t>((kField8[i] & 7) * 8 + (kField8[i] >> 3));
  }
  return s;
}

constexpr uint8_t kV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr uint8_t kV8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                               {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

using Flat4 = std::array<std::array<int32_t, 16>, 64>;
using Flat8 = std::array<std::array<int32_t, 64>, 64>;

}  // namespace h264d_detail

// normAdjust of the 4x4 and 8x8 transforms (row i, column j).
constexpr int h264d_norm_adjust4x4(int m, int i, int j) {
  using h264d_detail::kV4;
  if (i % 2 == 0 && j % 2 == 0) return kV4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kV4[m][1];
  return kV4[m][2];
}

constexpr int h264d_norm_adjust8x8(int m, int i, int j) {
  using h264d_detail::kV8;
  if (i % 4 == 0 && j % 4 == 0) return kV8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kV8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return kV8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kV8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kV8[m][4];
  return kV8[m][5];
}

// 4x4 scans as raster positions: [0..15] zig-zag, [16..31] field, then the
// same two transposed (row x 4 + column becomes column x 4 + row) 32 bytes on.
alignas(64) inline constexpr std::array<uint8_t, 64> h264d_scan4x4_set = h264d_detail::makeScan4();
// 8x8 scans: [0..63] zig-zag, [64..127] field; the transposed pair 256 bytes on.
alignas(64) inline constexpr std::array<uint8_t, 384> h264d_scan8x8_set = h264d_detail::makeScan8();
constexpr int H264D_SCAN4X4_TRANSPOSED = 32;
constexpr int H264D_SCAN8X8_TRANSPOSED = 256;

// Default scaling lists in raster order (symmetric, so also transposed).
inline constexpr uint8_t h264d_default_4x4[2][16] = {
    {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42},
    {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34}};
inline constexpr uint8_t h264d_default_8x8[2][64] = {
    {6,  10, 13, 16, 18, 23, 25, 27, 10, 11, 16, 18, 23, 25, 27, 29, 13, 16, 18, 23, 25, 27,
     29, 31, 16, 18, 23, 25, 27, 29, 31, 33, 18, 23, 25, 27, 29, 31, 33, 36, 23, 25, 27, 29,
     31, 33, 36, 38, 25, 27, 29, 31, 33, 36, 38, 40, 27, 29, 31, 33, 36, 38, 40, 42},
    {9,  13, 15, 17, 19, 21, 22, 24, 13, 13, 17, 19, 21, 22, 24, 25, 15, 17, 19, 21, 22, 24,
     25, 27, 17, 19, 21, 22, 24, 25, 27, 28, 19, 21, 22, 24, 25, 27, 28, 30, 21, 22, 24, 25,
     27, 28, 30, 32, 22, 24, 25, 27, 28, 30, 32, 33, 24, 25, 27, 28, 30, 32, 33, 35}};

// Flat dequantisation rows for QP' 0..63, raster order:
// (16 x normAdjust) << (QP'/6 + 2) for 4x4, << (QP'/6) for 8x8.
alignas(64) inline constexpr h264d_detail::Flat4 h264d_flat4x4 = [] {
  h264d_detail::Flat4 f{};
  for (int q = 0; q < 64; ++q)
    for (int k = 0; k < 16; ++k) f[q][k] = (16 * h264d_norm_adjust4x4(q % 6, k >> 2, k & 3)) << (q / 6 + 2);
  return f;
}();
alignas(64) inline constexpr h264d_detail::Flat8 h264d_flat8x8 = [] {
  h264d_detail::Flat8 f{};
  for (int q = 0; q < 64; ++q)
    for (int k = 0; k < 64; ++k) f[q][k] = (16 * h264d_norm_adjust8x8(q % 6, k >> 3, k & 7)) << (q / 6);
  return f;
}();

// Sample aspect of aspect_ratio_idc 0..16 (Table E-1) in 16.16, truncated.
inline constexpr uint32_t h264d_sample_aspect[17] = {
    0,
    (1u << 16) / 1,
    (12u << 16) / 11,
    (10u << 16) / 11,
    (16u << 16) / 11,
    (40u << 16) / 33,
    (24u << 16) / 11,
    (20u << 16) / 11,
    (32u << 16) / 11,
    (80u << 16) / 33,
    (18u << 16) / 11,
    (15u << 16) / 11,
    (64u << 16) / 33,
    (160u << 16) / 99,
    (4u << 16) / 3,
    (3u << 16) / 2,
    (2u << 16) / 1,
};

// Code length 2L + 1 of an Exp-Golomb code by its first six bits (entry 0:
// see the next six), biased by 12 for the first lookup.
alignas(64) inline constexpr std::array<uint8_t, 64> h264d_ue_length_table = [] {
  std::array<uint8_t, 64> t{};
  t[0] = 25;
  for (int i = 1; i < 64; ++i) {
    int lg = 0;
    while ((2 << lg) <= i) ++lg;
    t[i] = static_cast<uint8_t>(23 - 2 * lg);
  }
  return t;
}();
