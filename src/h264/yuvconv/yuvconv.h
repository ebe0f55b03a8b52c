#pragma once
// The colour converter: turns a picture of one pixel format into another
// (planar, semi-planar and packed YUV, RGB by masks, palettes), with fixed
// scaling steps, orientation, brightness, contrast, saturation and colour
// offsets. One row kernel per unit, chosen at configure time.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "h264/h264d.h"
#include "h264/yuvconv/formats.h"

struct YuvConvRect {
  int32_t x, y, width, height;
};

struct YuvConvOptions {
  int32_t flags;
  int32_t scale_x, scale_y;  // 16.16, output size / input size
  int32_t brightness, contrast, saturation;
  int32_t orientation;  // bit 0 transpose, 1 mirror, 2 flip
  int32_t red_offset, green_offset, blue_offset;
};

enum : int32_t {
  YUVCONV_OPT_TRIM_HALF = 0x1,
  YUVCONV_OPT_DITHER = 0x2,
  YUVCONV_OPT_FLIP_BY_INPUT = 0x4,
  YUVCONV_OPT_STRIPES = 0x10,
  YUVCONV_OPT_ALT_SOURCE = 0x20,
  YUVCONV_OPT_BOTTOM_UP_OUT = 0x80,
  YUVCONV_OPT_TRIM = 0x100,
  YUVCONV_OPT_ROUND_UP = 0x200,
  YUVCONV_OPT_FIELDS = 0x400,
};

// Picture flags the kernels read.
enum : uint32_t {
  YUVCONV_PIC_INTERLACED = 0x1,
  YUVCONV_PIC_FIELDS = 0x100,
  YUVCONV_PIC_BOTTOM = 0x200,
};

enum : int32_t {
  YUVCONV_OK = 0,
  YUVCONV_ERR_NO_KERNEL = -2,  // no kernel for the pair of formats, or its table could not be made
  YUVCONV_ERR_BOUNDS = -3,     // a rectangle, pitch or plane pointer does not fit the pictures
  YUVCONV_ERR_NO_CONVERTER = -4,
};

struct YuvConvUnit;
using YuvConvRowKernel = void (*)(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src,
                                  int32_t dst_pitch, int32_t src_pitch, int32_t width, int32_t rows,
                                  int32_t alt_offset);

struct YuvConvUnit {
  YuvConvRowKernel kernel;
  uint8_t* table;  // adjustment table (768 bytes) or palette cube (16384 bytes)
  uint32_t picture_flags;
  int16_t coef[24];
  YuvConvOptions options;
  YuvPixelFormat out_fmt, in_fmt;
  H264DecAllocator* allocator;
  uint32_t cpu_flags;
  int32_t in_bits, in_bits_log, out_bits, out_bits_log;
  int32_t in_kind, out_kind;
  int32_t kernel_mode;
  int32_t in_pos_align, out_pos_align, out_size_align;
  int32_t in_sub_x, in_sub_y, in_pitch_shift, out_sub_x, out_sub_y, out_pitch_shift;
  int32_t step_x, step_y;
  const uint8_t* in_palette;
  const uint8_t* out_palette;
  bool trim, transpose, stripes, stripes_from_end, mirror, flip, in_bottom_up, in_is_yuv, alternate;
  int32_t y_gain, g_offset, r_offset, b_offset, v_to_g, v_to_r, u_to_g, u_to_b;
  // The generic kernel's coefficient vectors, for the conversions a special
  // kernel hands back to it when a call lies outside that kernel's bounds.
  int16_t generic_coef[24];
  bool configured;  // the cache holds a set-up (a zero-filled unit holds none)
};

struct YuvConverter {
  YuvConvOptions options;
  YuvImageFormat out_format, in_format;
  YuvConvRect out_rect, in_rect;
  YuvConvUnit unit[2];
  int32_t step_x, step_y;
};

YuvConverter* yuvconv_create(uint32_t cpu_flags, H264DecAllocator* allocator);
int32_t yuvconv_configure(YuvConverter* conv, const YuvImageFormat* out_format, const YuvImageFormat* in_format,
                          const YuvConvOptions* options, int32_t* out_mode);
void yuvconv_set_sizes(YuvConverter* conv, YuvConvRect* out_rect, YuvConvRect* in_rect);
void yuvconv_set_picture_flags(YuvConverter* conv, uint32_t flags);
// Converts in_rect of src into out_rect of dst. A negative pitch stands for
// the configured format's. Returns YUVCONV_ERR_BOUNDS, converting nothing,
// when what the kernel would touch does not lie inside the two pictures as
// their formats and the pitches describe them.
int32_t yuvconv_convert(YuvConverter* conv, const YuvConvPlanes* dst, const YuvConvPlanes* src, uint8_t* const* alt,
                        int32_t dst_pitch, int32_t src_pitch);
void yuvconv_destroy(YuvConverter* conv);

// The decoder's output-format record has the converter's image layout.
inline YuvImageFormat yuvconv_image_format(const H264DecOutputFormat& f) {
  static_assert(sizeof(H264DecOutputFormat) == sizeof(YuvImageFormat));
  static_assert(offsetof(H264DecOutputFormat, format_flags) == offsetof(YuvImageFormat, pixel));
  static_assert(offsetof(H264DecOutputFormat, palette) ==
                offsetof(YuvImageFormat, pixel) + offsetof(YuvPixelFormat, palette));
  YuvImageFormat out;
  std::memcpy(&out, &f, sizeof(out));
  return out;
}

// Set-up pieces, exposed for the tests and the generic kernel.
int32_t yuvconv_step_from_scale(int32_t scale, const YuvPixelFormat* out_fmt);
int32_t yuvconv_fmt_kind(const YuvPixelFormat* f, bool yuv_pair);
bool yuvconv_options_equal(const YuvConvOptions* a, const YuvConvOptions* b);
