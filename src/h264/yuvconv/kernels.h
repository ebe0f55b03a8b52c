#pragma once
// The converter's tables, coefficient builders and row kernels: what the
// set-up computes and installs, and what the kernels read.

#include <cstdint>

#include "h264/yuvconv/yuvconv.h"

// Rows by 2 x full range + BT.709: luma gain, luma offset, V->R, V->G,
// V offset, U->B, U->G, U offset; gains in 1/8192.
extern const int16_t yuvconv_matrix_table[4][8];
// Rows by full range + 2 x BT.709: U->G, V->G, U->B, V->R, luma gain, luma
// offset, 0, 0.
extern const int16_t yuvconv_fast_matrix_table[4][8];
// Ordered dither for n = 1..8 dropped bits: [n - 1][row][column].
extern const uint16_t yuvconv_dither_tables[8][8][8];

// Lanes of YuvConvUnit::coef.
enum : int {
  YUVCONV_COEF_Y_GAIN = 0,
  YUVCONV_COEF_Y_OFFSET = 4,
  YUVCONV_COEF_U_TO_B = 8,  // the U gain for a YUV output
  YUVCONV_COEF_U_TO_G = 10,
  YUVCONV_COEF_U_OFFSET = 12,
  YUVCONV_COEF_V_TO_R = 16,  // the V gain for a YUV output
  YUVCONV_COEF_V_TO_G = 18,
  YUVCONV_COEF_V_OFFSET = 20,
};

int64_t yuvconv_gain(int32_t value);  // 256 + 4 x value, halved below 0
int64_t yuvconv_round8(int64_t p);
int64_t yuvconv_apply_gains(const YuvConvUnit* unit, int64_t x, bool with_saturation);
int64_t yuvconv_pivot_offset(int32_t contrast, int32_t saturation, int64_t c, int32_t k);
void yuvconv_compute_coefficients(YuvConvUnit* unit);
void yuvconv_build_adjust_table(YuvConvUnit* unit, bool brightness_counts);
// False when the cube could not be allocated.
bool yuvconv_build_palette_cube(YuvConvUnit* unit);
void yuvconv_compute_coef_vectors(YuvConvUnit* unit, int16_t coef[24]);

// The chroma pitch of a plane-0 pitch: the magnitude shifted, the sign kept
// (a bottom-up picture's chroma rows are as far apart as top-down ones).
inline int64_t yuvconv_chroma_pitch(int64_t pitch, int32_t shift) {
  return pitch < 0 ? -((-pitch) >> shift) : pitch >> shift;
}

// Row kernels.
#define YUVCONV_KERNEL(name)                                                                                         \
  void name(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,           \
            int32_t src_pitch, int32_t width, int32_t rows, int32_t alt_offset)
YUVCONV_KERNEL(yuvconv_i420_to_uyvy);
YUVCONV_KERNEL(yuvconv_i420_to_uyvy_brighter);
YUVCONV_KERNEL(yuvconv_i420_to_uyvy_darker);
YUVCONV_KERNEL(yuvconv_i420_to_uyvy_table);
YUVCONV_KERNEL(yuvconv_imc4_to_uyvy);
YUVCONV_KERNEL(yuvconv_imc4_to_uyvy_brighter);
YUVCONV_KERNEL(yuvconv_imc4_to_uyvy_darker);
YUVCONV_KERNEL(yuvconv_imc4_to_uyvy_table);
YUVCONV_KERNEL(yuvconv_yv16_to_uyvy);
YUVCONV_KERNEL(yuvconv_yv16_to_uyvy_brighter);
YUVCONV_KERNEL(yuvconv_yv16_to_uyvy_darker);
YUVCONV_KERNEL(yuvconv_yv16_to_uyvy_table);
YUVCONV_KERNEL(yuvconv_i444_to_uyvy);
YUVCONV_KERNEL(yuvconv_i444_to_uyvy_brighter);
YUVCONV_KERNEL(yuvconv_i444_to_uyvy_darker);
YUVCONV_KERNEL(yuvconv_i444_to_uyvy_table);
YUVCONV_KERNEL(yuvconv_yuv420_to_rgb32_fast);
YUVCONV_KERNEL(yuvconv_yuv420_to_rgb16_fast);
YUVCONV_KERNEL(yuvconv_yuv420_to_xrgb32);
YUVCONV_KERNEL(yuvconv_yuv420_to_rgb565);
YUVCONV_KERNEL(yuvconv_yuv420p9_to_xrgb32);
YUVCONV_KERNEL(yuvconv_yuv420p10_to_xrgb32);
YUVCONV_KERNEL(yuvconv_yuv420p16_to_xrgb32);
YUVCONV_KERNEL(yuvconv_yuv_adjust_copy);
YUVCONV_KERNEL(yuvconv_yuv_scaled_copy);
YUVCONV_KERNEL(yuvconv_yuv420_to_semiplanar);
YUVCONV_KERNEL(yuvconv_yuv422_to_semiplanar);
YUVCONV_KERNEL(yuvconv_yuv444_to_semiplanar);
YUVCONV_KERNEL(yuvconv_generic_kernel);
#undef YUVCONV_KERNEL

void yuvconv_scale_plane(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t src_pitch,
                         int32_t dst_pitch, int32_t h_mode, int32_t v_mode, const uint8_t* table);

// Field mode of the kernels that rebuild a frame from one field: the picture
// flags ask for it and the call covers whole field pairs.
bool yuvconv_field_mode(const YuvConvUnit* unit, int32_t rows);
// Fills the rows of the other parity from the `converted` rows written.
void yuvconv_field_rebuild(uint8_t* base, int64_t pitch, int64_t row_bytes, int32_t converted, int32_t rows,
                           bool bottom, int sample_bytes, bool alpha32);

struct YuvFastKernelRow {
  uint32_t in_code, out_code;
  YuvConvRowKernel plain, brighter, darker, table;
};
extern const YuvFastKernelRow yuvconv_fast_kernels[];

// Whether a call of width x rows with these pitches lies inside the
// kernel's own bounds; outside them the converter runs the generic kernel.
bool yuvconv_kernel_takes(const YuvConvUnit* unit, YuvConvRowKernel kernel, int32_t dst_pitch, int32_t src_pitch,
                          int32_t width, int32_t rows);
