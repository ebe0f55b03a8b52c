#pragma once
// The row loops with a SIMD version (SSSE3, AVX2 where it helps; chosen at
// run time): each
// converts the leading pixels of a row exactly as its portable loop does and
// returns how many it converted (0 without the instructions, or when
// switched off); the portable loop does the rest.

#include <cstdint>

// Whether the SIMD loops run: the CPU has them and PORTIVO_H264_PORTABLE is
// not set. The level: 0 portable, 1 SSSE3, 2 SSSE3 and AVX2.
bool yuvconv_simd_enabled();
int yuvconv_simd_level();
// Caps the level at what the CPU has and returns it (tests compare levels).
int yuvconv_set_simd(int max_level);

// generic.cpp's 8-bit planar YUV to 3- or 4-byte B, G, R(, 0xFF) pixels at
// 1:1, chroma step 1 << sub (0 or 1); k: lo, lg, uo, vo, ub, ug, vr, vg.
int32_t yuvconv_simd_rgb_bytes(const int16_t k[8], int bytes, int sub, const uint8_t* l0, const uint8_t* l1,
                               const uint8_t* l2, uint8_t* out, int32_t n);
// kernels.cpp's fixed BT.601 4:2:0 to xRGB32 row at 1:1.
int32_t yuvconv_simd_xrgb32(const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, uint8_t* d, int32_t width,
                            int64_t bright);
// generic.cpp's deep planar samples (2 bytes each) to bytes without offset
// or gain: (s & mask) >> in_shift, averaged with `below` when not null,
// >> shift; source sample i << step (0 or 1) for output sample i.
int32_t yuvconv_simd_depth_row(const uint8_t* src, const uint8_t* below, uint16_t mask, int in_shift, int shift,
                               int step, uint8_t* out, int32_t n);
