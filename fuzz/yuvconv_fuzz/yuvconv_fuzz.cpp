// Random formats, sizes, pitches, options and rectangles through configure,
// set_sizes and convert, with every plane in a buffer of exactly the size
// its format, pitch and height give: the sanitizers catch any access
// outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "h264/control/cpu.h"
#include "h264/yuvconv/yuvconv.h"

namespace {

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint32_t take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | (n ? (--n, *p++) : 0);
    return v;
  }
  uint8_t u8() { return uint8_t(take(1)); }
  int32_t i32() { return int32_t(take(4)); }
};

constexpr uint32_t kCodes[] = {
    yuvconv_fourcc("I420"), yuvconv_fourcc("IYUV"), yuvconv_fourcc("YV12"), yuvconv_fourcc("NV12"),
    yuvconv_fourcc("NV21"), yuvconv_fourcc("P010"), yuvconv_fourcc("P016"), yuvconv_fourcc("IMC4"),
    yuvconv_fourcc("IMC2"), yuvconv_fourcc("I010"), yuvconv_fourcc("I016"), yuvconv_fourcc("I009"),
    yuvconv_fourcc("YV16"), yuvconv_fourcc("I444"), yuvconv_fourcc("IX09"), yuvconv_fourcc("IX10"),
    yuvconv_fourcc("YUV9"), yuvconv_fourcc("YVU9"), yuvconv_fourcc("UYVY"), yuvconv_fourcc("VYUY"),
    yuvconv_fourcc("YUY2"), yuvconv_fourcc("YVYU"), yuvconv_fourcc("AYUV"), yuvconv_fourcc("Y410"),
    yuvconv_fourcc("Y416"), yuvconv_fourcc("R16_"), yuvconv_fourcc("R32_"), yuvconv_fourcc("B24_"),
    yuvconv_fourcc("ABCD"),
};
constexpr uint64_t kLayoutBits[] = {YUVFMT_I420, YUVFMT_IMC4, YUVFMT_YV16, YUVFMT_I444, YUVFMT_YUV9,
                                    YUVFMT_I009, YUVFMT_I010, YUVFMT_I444_HI, YUVFMT_IX09, YUVFMT_IX10};
struct Rgb {
  int32_t bits;
  uint64_t r, g, b;
};
constexpr Rgb kRgb[] = {{24, 0xFF0000, 0xFF00, 0xFF},    {32, 0xFF0000, 0xFF00, 0xFF}, {32, 0xFF, 0xFF00, 0xFF0000},
                        {16, 0xF800, 0x7E0, 0x1F},        {16, 0x7C00, 0x3E0, 0x1F},    {8, 0xE0, 0x1C, 0x3},
                        {32, 0x3FF00000, 0xFFC00, 0x3FF}, {12, 0xF00, 0xF0, 0xF},       {32, 0xFF000000, 0xFF0000, 0xFF00}};

uint8_t g_palette[1024];

YuvImageFormat pickFormat(Bytes& in) {
  YuvImageFormat f{};
  const uint8_t kind = in.u8();
  const uint8_t extra = in.u8();
  switch (kind % 4) {
    case 0: {
      f.pixel.format_flags = YUVFMT_FOURCC;
      f.pixel.fourcc = kCodes[in.u8() % (sizeof kCodes / sizeof kCodes[0])];
      break;
    }
    case 1:
      f.pixel.format_flags = kLayoutBits[in.u8() % (sizeof kLayoutBits / sizeof kLayoutBits[0])];
      break;
    case 2: {
      const Rgb& r = kRgb[in.u8() % (sizeof kRgb / sizeof kRgb[0])];
      f.pixel.format_flags = YUVFMT_RGB;
      f.pixel.container_bits = r.bits;
      f.pixel.masks[0] = r.r, f.pixel.masks[1] = r.g, f.pixel.masks[2] = r.b;
      break;
    }
    default: {
      const int bits[4] = {1, 2, 4, 8};
      f.pixel.format_flags = YUVFMT_PALETTE;
      f.pixel.container_bits = bits[in.u8() % 4];
      if (extra & 0x80) f.pixel.palette = g_palette;
      break;
    }
  }
  if (extra & 1) f.pixel.format_flags |= YUVFMT_FULL_RANGE;
  if (extra & 2) f.pixel.format_flags |= YUVFMT_BT709;
  if (extra & 4) f.pixel.format_flags |= YUVFMT_INVERT;
  if (extra & 8) f.pixel.format_flags |= YUVFMT_PADDED;
  if (extra & 16) f.pixel.format_flags |= YUVFMT_TRIM;
  f.width = 1 + in.u8() % 72;
  f.height = 1 + in.u8() % 40;
  return f;
}

// Buffers for the planes of f at the given pitch (exact sizes), or a token
// buffer when the pitch cannot hold the picture (convert must then refuse).
struct Buffers {
  std::vector<uint8_t> b[3];
  YuvConvPlanes planes{};
  // The converter may read 16 pixels beyond a padded input picture.
  void make(const YuvImageFormat& f, int32_t pitch, bool input, Bytes& in) {
    const bool padded =
        input && (f.pixel.format_flags & YUVFMT_PADDED) && !(f.pixel.format_flags & YUVFMT_FOURCC);
    YuvPlaneExtent e[3];
    int64_t size[3] = {1, 0, 0};
    if (yuvconv_fmt_extents(&f.pixel, f.width + (padded ? 16 : 0), f.height + (padded ? 16 : 0), pitch, e))
      for (const YuvPlaneExtent& x : e)
        if (x.rows > 0) size[x.buffer] = std::max(size[x.buffer], x.offset + (x.rows - 1) * x.pitch + x.row_bytes);
    if (f.pixel.format_flags & YUVFMT_PLANAR_BITS)
      for (int i = 1; i < 3; ++i) size[i] = std::max<int64_t>(size[i], 1);
    for (int i = 0; i < 3; ++i) {
      b[i].resize(size_t(size[i]));
      for (auto& v : b[i]) v = in.u8();
      planes.plane[i] = b[i].empty() ? nullptr : b[i].data();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  for (size_t i = 0; i < sizeof g_palette; ++i) g_palette[i] = uint8_t(i * 37);
  const uint32_t cpu = (in.u8() & 1) ? uint32_t{CPU_FEATURE_NEON} : 0u;
  YuvImageFormat out = pickFormat(in), src = pickFormat(in);
  // Pitches: the smallest that holds a row, plus some, or a wrong one.
  auto pitchFor = [&](YuvImageFormat& f) {
    YuvPlaneExtent e[3];
    const bool padded = (f.pixel.format_flags & YUVFMT_PADDED) && !(f.pixel.format_flags & YUVFMT_FOURCC);
    const int32_t w = f.width + (padded ? 16 : 0);
    int32_t p = 1;
    while (p < 4096 && !yuvconv_fmt_extents(&f.pixel, w, 1, p, e)) ++p;
    const uint8_t mode = in.u8();
    f.pitch = (mode & 0xC0) == 0xC0 ? int32_t(mode & 0x3F) : p + (mode & 0x3F);
  };
  pitchFor(out);
  pitchFor(src);
  YuvConvOptions o{};
  o.flags = int32_t(in.take(2));
  static const int32_t kScales[] = {0x10000, 0x20000, 0x8000, 0x18000, 0x40000, 0x4000, 0x2000, 0x80000, 0, 1};
  const uint8_t sx = in.u8(), sy = in.u8();
  o.scale_x = sx < 200 ? kScales[sx % 10] : in.i32();
  o.scale_y = sy < 200 ? kScales[sy % 10] : in.i32();
  const uint8_t adjust = in.u8();
  if (adjust & 1) o.brightness = int8_t(in.u8());
  if (adjust & 2) o.contrast = int8_t(in.u8());
  if (adjust & 4) o.saturation = int8_t(in.u8());
  if (adjust & 8) o.red_offset = int8_t(in.u8()), o.green_offset = int8_t(in.u8()), o.blue_offset = int8_t(in.u8());
  if (adjust & 16) o.brightness = in.i32(), o.contrast = in.i32(), o.saturation = in.i32();
  o.orientation = in.u8() & 7;

  YuvConverter* conv = yuvconv_create(cpu, &ScreenH264_allocator);
  if (!conv) return 0;
  if (yuvconv_configure(conv, &out, &src, (adjust & 32) ? nullptr : &o, nullptr) == 0) {
    const uint8_t rect_mode = in.u8();
    YuvConvRect a{0, 0, out.width, out.height}, b{0, 0, src.width, src.height};
    if (rect_mode & 1) a = {int8_t(in.u8()), int8_t(in.u8()), in.u8(), in.u8()};
    if (rect_mode & 2) b = {int8_t(in.u8()), int8_t(in.u8()), in.u8(), in.u8()};
    yuvconv_set_sizes(conv, &a, &b);
    if (rect_mode & 4) conv->out_rect = {int8_t(in.u8()), int8_t(in.u8()), in.u8(), in.u8()};
    if (rect_mode & 8) conv->in_rect = {int8_t(in.u8()), int8_t(in.u8()), in.u8(), in.u8()};
    yuvconv_set_picture_flags(conv, in.take(2));
    // Explicit pitches describe the buffers as well: they are allocated by them.
    const int32_t dp = (rect_mode & 16) ? out.pitch + in.u8() % 8 : -1;
    const int32_t sp = (rect_mode & 32) ? src.pitch + in.u8() % 8 : -1;
    Buffers d, s;
    d.make(out, dp < 0 ? out.pitch : dp, false, in);
    s.make(src, sp < 0 ? src.pitch : sp, true, in);
    uint8_t* alt = (rect_mode & 64) ? s.planes.plane[0] : nullptr;
    yuvconv_convert(conv, &d.planes, &s.planes, &alt, dp, sp);
    // A second configure with the same arguments comes from the cache.
    yuvconv_configure(conv, &out, &src, (adjust & 32) ? nullptr : &o, nullptr);
    yuvconv_convert(conv, &d.planes, &s.planes, nullptr, dp, sp);
  }
  yuvconv_destroy(conv);
  return 0;
}
