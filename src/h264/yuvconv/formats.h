#pragma once
// Pixel formats of the colour converter: flag bits, four-character codes,
// the named RGB layouts and the helpers that classify formats and address
// their planes.

#include <cstdint>

constexpr uint32_t yuvconv_fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t yuvconv_fourcc(const char (&s)[5]) { return yuvconv_fourcc(s[0], s[1], s[2], s[3]); }

// format_flags bits.
constexpr uint64_t YUVFMT_FOURCC = 1ull << 0;
constexpr uint64_t YUVFMT_PALETTE = 1ull << 1;
constexpr uint64_t YUVFMT_RGB = 1ull << 2;
constexpr uint64_t YUVFMT_I420 = 1ull << 4;
constexpr uint64_t YUVFMT_INVERT = 1ull << 5;
constexpr uint64_t YUVFMT_PADDED = 1ull << 11;
constexpr uint64_t YUVFMT_YV16 = 1ull << 12;
constexpr uint64_t YUVFMT_I444 = 1ull << 13;
constexpr uint64_t YUVFMT_YUV9 = 1ull << 16;
constexpr uint64_t YUVFMT_FULL_RANGE = 1ull << 18;
constexpr uint64_t YUVFMT_BT709 = 1ull << 19;
constexpr uint64_t YUVFMT_TRIM = 1ull << 21;
constexpr uint64_t YUVFMT_IMC4 = 1ull << 22;
constexpr uint64_t YUVFMT_B32S = 1ull << 24;
constexpr uint64_t YUVFMT_ALPHA = 1ull << 26;
constexpr uint64_t YUVFMT_I009 = 1ull << 31;
constexpr uint64_t YUVFMT_I010 = 1ull << 32;
constexpr uint64_t YUVFMT_I444_HI = 1ull << 33;
constexpr uint64_t YUVFMT_IX09 = 1ull << 34;
constexpr uint64_t YUVFMT_IX10 = 1ull << 35;

// The planar layout bits: planes come from the caller's three pointers.
constexpr uint64_t YUVFMT_PLANAR_BITS = YUVFMT_I420 | YUVFMT_YV16 | YUVFMT_I444 | YUVFMT_YUV9 | YUVFMT_IMC4 |
                                        YUVFMT_I009 | YUVFMT_I010 | YUVFMT_I444_HI | YUVFMT_IX09 | YUVFMT_IX10;

struct YuvPixelFormat {
  uint64_t format_flags;
  uint32_t fourcc;
  int32_t container_bits;
  uint64_t masks[4];
  uint32_t reserved;
  const void* palette;  // 2^container_bits entries {R, G, B, unused}
};

struct YuvImageFormat {
  uint16_t reserved0;
  uint16_t valid;
  uint32_t sample_aspect;
  int32_t width;
  int32_t height;
  int32_t pitch;
  YuvPixelFormat pixel;
};

struct YuvConvPlanes {
  uint8_t* plane[3];
};

// A named RGB layout.
struct YuvRgbLayout {
  uint32_t code;
  int32_t bits;
  uint64_t masks[4];
};
extern const YuvRgbLayout yuvconv_rgb_formats[];

bool yuvconv_fmt_is_yuv(const YuvPixelFormat* f);
bool yuvconv_fmt_is_packed_yuv(const YuvPixelFormat* f);
bool yuvconv_fmt_is_packed_444(const YuvPixelFormat* f);
bool yuvconv_fmt_is_semiplanar(const YuvPixelFormat* f);
bool yuvconv_fmt_chroma_layout(const YuvPixelFormat* f, int32_t* sub_x, int32_t* sub_y, int32_t* pitch_shift);
int32_t yuvconv_fmt_pixel_bits(const YuvPixelFormat* f);
int32_t yuvconv_fmt_sample_bits(const YuvPixelFormat* f);
uint32_t yuvconv_fmt_code(const YuvPixelFormat* f);
void yuvconv_fmt_fill_defaults(YuvPixelFormat* f);
bool yuvconv_fmt_equal(const YuvPixelFormat* a, const YuvPixelFormat* b);
int32_t yuvconv_mask_width(uint64_t mask);
int32_t yuvconv_mask_shift(uint64_t mask);

// The plane pointers that address pixel (x, y) of a picture whose plane 0
// starts at base.plane[0] with pitch P (> 0) and height H.
void yuvconv_fmt_plane_origin(const YuvPixelFormat* f, int32_t height, int32_t pitch, const YuvConvPlanes* base,
                              int32_t x, int32_t y, YuvConvPlanes* out);

// Where a picture's samples lie, per plane: the buffer that holds it (0 for
// the one buffer of a four-character code, else the caller's pointer of the
// same index), the bytes from the buffer start to the plane's first row, the
// bytes of one row, the row count and the pitch. Planes that do not exist
// have rows 0. Everything a conversion reads or writes lies inside these.
struct YuvPlaneExtent {
  int32_t buffer;
  int64_t offset;
  int64_t row_bytes;
  int32_t rows;
  int64_t pitch;
};
// False when the format has no known layout or the pitch cannot hold a row.
bool yuvconv_fmt_extents(const YuvPixelFormat* f, int32_t width, int32_t height, int32_t pitch,
                         YuvPlaneExtent out[3]);
