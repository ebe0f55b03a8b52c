/*
 * Classifies pixel formats and works out where their samples lie, from constant tables of YUV
 * codes, planar layout bits and named RGB layouts. A format names its layout by flag bit or by
 * code, and the two differ in memory: with a layout bit the chroma planes come from the caller's
 * own pointers, with a code they are computed from plane 0, the pitch P and the height H. The
 * functions keep no state and can be called in any order. yuvconv_fmt_plane_origin and
 * yuvconv_fmt_extents describe the same memory, once as pointers and once as byte ranges, so they
 * must change together.
 */
#include "h264/yuvconv/formats.h"

#include <bit>
#include <cstddef>

namespace {

enum class Layout { planar, semiplanar, packed422, packed444 };

// Chroma planes of a planar code, after the luma plane (P x H bytes).
enum class Chroma { i420, yv12, nv12, nv21, p01x, imc4, imc2, i01x, yv16, i444, ix0x, yuv9, yvu9, none };

// One row per code. For planar and semi-planar layouts, bits is the container of one sample, for
// packed ones that of a whole pixel: P010 has 16 and Y410 has 32, both with depth 10. Packed 4:2:2
// has chroma shifts of 0; its pairing is handled through the layout and the byte offsets.
struct CodeInfo {
  uint32_t code;
  Layout layout;
  Chroma chroma;
  // The chroma pitch is P >> pitch_shift: the shift is 1 for I420, whose chroma rows are half as
  // long, and 0 for NV12 and IMC4, whose chroma rows keep the luma pitch.
  int8_t bits, depth, sub_x, sub_y, pitch_shift;
  // The code that yuvconv_fmt_code reports: YV12 and IYUV both give I420. Their plane order still
  // differs, so addressing goes by the chroma field and not by this one.
  uint32_t canonical;
  // For packed 4:2:2 the masks cover a 32-bit group of two pixels, so Y has two fields: 0xFF00FF
  // for YUY2 marks bytes 0 and 2.
  uint64_t masks[3];  // default Y (or largest sample), U, V
  int8_t y_offset;    // packed 4:2:2: Y byte of pixel x is at 2x + y_offset
  int8_t u_offset, v_offset;
};

constexpr uint32_t C(const char (&s)[5]) { return yuvconv_fourcc(s); }

// The search stops at the first matching code, so a second row with the same code would not be
// reached. A new row with a new chroma kind also needs its case in yuvconv_fmt_plane_origin and
// yuvconv_fmt_extents.
const CodeInfo kCodes[] = {
    {C("I420"), Layout::planar, Chroma::i420, 8, 8, 1, 1, 1, C("I420"), {255, 255, 255}, 0, 0, 0},
    {C("IYUV"), Layout::planar, Chroma::i420, 8, 8, 1, 1, 1, C("I420"), {255, 255, 255}, 0, 0, 0},
    {C("YV12"), Layout::planar, Chroma::yv12, 8, 8, 1, 1, 1, C("I420"), {255, 255, 255}, 0, 0, 0},
    {C("NV12"), Layout::semiplanar, Chroma::nv12, 8, 8, 1, 1, 0, C("NV12"), {255, 255, 255}, 0, 0, 0},
    {C("NV21"), Layout::semiplanar, Chroma::nv21, 8, 8, 1, 1, 0, C("NV21"), {255, 255, 255}, 0, 0, 0},
    {C("P010"), Layout::semiplanar, Chroma::p01x, 16, 10, 1, 1, 0, C("P010"), {0xFFC0, 0xFFC0, 0xFFC0}, 0, 0, 0},
    {C("P016"), Layout::semiplanar, Chroma::p01x, 16, 16, 1, 1, 0, C("P016"), {0xFFFF, 0xFFFF, 0xFFFF}, 0, 0, 0},
    {C("IMC4"), Layout::planar, Chroma::imc4, 8, 8, 1, 1, 0, C("IMC4"), {255, 255, 255}, 0, 0, 0},
    {C("IMC2"), Layout::planar, Chroma::imc2, 8, 8, 1, 1, 0, C("IMC4"), {255, 255, 255}, 0, 0, 0},
    {C("I010"), Layout::planar, Chroma::i01x, 16, 10, 1, 1, 0, C("I010"), {1023, 1023, 1023}, 0, 0, 0},
    {C("I016"), Layout::planar, Chroma::i01x, 16, 16, 1, 1, 0, C("I016"), {0xFFFF, 0xFFFF, 0xFFFF}, 0, 0, 0},
    {C("I009"), Layout::planar, Chroma::i01x, 16, 9, 1, 1, 0, C("I009"), {511, 511, 511}, 0, 0, 0},
    {C("YV16"), Layout::planar, Chroma::yv16, 8, 8, 1, 0, 1, C("YV16"), {255, 255, 255}, 0, 0, 0},
    {C("I444"), Layout::planar, Chroma::i444, 8, 8, 0, 0, 0, C("I444"), {255, 255, 255}, 0, 0, 0},
    {C("IX09"), Layout::planar, Chroma::ix0x, 16, 9, 0, 0, 0, C("IX09"), {511, 511, 511}, 0, 0, 0},
    {C("IX10"), Layout::planar, Chroma::ix0x, 16, 10, 0, 0, 0, C("IX10"), {1023, 1023, 1023}, 0, 0, 0},
    {C("YUV9"), Layout::planar, Chroma::yuv9, 8, 8, 2, 2, 2, C("YUV9"), {255, 255, 255}, 0, 0, 0},
    {C("YVU9"), Layout::planar, Chroma::yvu9, 8, 8, 2, 2, 2, C("YUV9"), {255, 255, 255}, 0, 0, 0},
    {C("UYVY"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("UYVY"), {0xFF00FF00, 0xFF, 0xFF0000}, 1, 0, 2},
    {C("Y422"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("UYVY"), {0xFF00FF00, 0xFF, 0xFF0000}, 1, 0, 2},
    {C("UYNV"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("UYVY"), {0xFF00FF00, 0xFF, 0xFF0000}, 1, 0, 2},
    // No default masks for VYUY: the caller's stay.
    {C("VYUY"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("VYUY"), {0, 0, 0}, 1, 2, 0},
    {C("YUY2"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("YUY2"), {0xFF00FF, 0xFF00, 0xFF000000}, 0, 1, 3},
    {C("YUYV"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("YUY2"), {0xFF00FF, 0xFF00, 0xFF000000}, 0, 1, 3},
    {C("YUNV"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("YUY2"), {0xFF00FF, 0xFF00, 0xFF000000}, 0, 1, 3},
    {C("V422"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("YUY2"), {0xFF00FF, 0xFF00, 0xFF000000}, 0, 1, 3},
    {C("YVYU"), Layout::packed422, Chroma::none, 16, 8, 0, 0, 0, C("YVYU"), {0xFF00FF, 0xFF000000, 0xFF00}, 0, 3, 1},
    {C("AYUV"), Layout::packed444, Chroma::none, 32, 8, 0, 0, 0, C("AYUV"), {0xFF0000, 0xFF00, 0xFF}, 0, 0, 0},
    {C("Y410"), Layout::packed444, Chroma::none, 32, 10, 0, 0, 0, C("Y410"), {0xFFC00, 0x3FF, 0x3FF00000}, 0, 0, 0},
    {C("Y416"), Layout::packed444, Chroma::none, 64, 16, 0, 0, 0, C("Y416"), {0xFFFF0000, 0xFFFF, 0xFFFF00000000ull},
     0, 0, 0},
};

// Null means that the flag is absent or that the code is not in the YUV table. RGB codes such as
// R32_ end up here too, so a caller that handles them has to go on to rgbByCode.
const CodeInfo* codeInfo(const YuvPixelFormat* f) {
  if (!(f->format_flags & YUVFMT_FOURCC)) return nullptr;
  for (const CodeInfo& c : kCodes)
    if (c.code == f->fourcc) return &c;
  return nullptr;
}

// The planar layout bits: shifts, container bits, largest sample.
struct LayoutBit {
  uint64_t bit;
  int8_t sub_x, sub_y, pitch_shift, bits, depth;
  uint32_t code;
};
// Order matters when several layout bits are set, since layoutBit returns the first match.
// YUVFMT_I444 and YUVFMT_I444_HI share one code and one set of shifts.
const LayoutBit kLayoutBits[] = {
    {YUVFMT_I420, 1, 1, 1, 8, 8, C("I420")},     {YUVFMT_IMC4, 1, 1, 0, 8, 8, C("IMC4")},
    {YUVFMT_YV16, 1, 0, 1, 8, 8, C("YV16")},     {YUVFMT_YUV9, 2, 2, 2, 8, 8, C("YUV9")},
    {YUVFMT_I444, 0, 0, 0, 8, 8, C("I444")},     {YUVFMT_I444_HI, 0, 0, 0, 8, 8, C("I444")},
    {YUVFMT_I009, 1, 1, 0, 16, 9, C("I009")},    {YUVFMT_I010, 1, 1, 0, 16, 10, C("I010")},
    {YUVFMT_IX09, 0, 0, 0, 16, 9, C("IX09")},    {YUVFMT_IX10, 0, 0, 0, 16, 10, C("IX10")},
};

// Where a caller tries this before codeInfo, a layout bit overrides a code set along with it.
const LayoutBit* layoutBit(const YuvPixelFormat* f) {
  for (const LayoutBit& l : kLayoutBits)
    if (f->format_flags & l.bit) return &l;
  return nullptr;
}

const YuvRgbLayout* rgbByCode(uint32_t code) {
  // The row with code 0 ends the table and has to stay last, because no count is kept.
  for (const YuvRgbLayout* r = yuvconv_rgb_formats; r->code; ++r)
    if (r->code == code) return r;
  return nullptr;
}

}  // namespace

// Masks run R, G, B, alpha. yuvconv_fmt_code matches against these rows and
// yuvconv_fmt_fill_defaults copies them, so a change here affects both directions.
const YuvRgbLayout yuvconv_rgb_formats[] = {
    {C("R16_"), 16, {0xF800, 0x7E0, 0x1F, 0}},
    {C("R32_"), 32, {0xFF0000, 0xFF00, 0xFF, 0}},
    {C("R24_"), 24, {0xFF0000, 0xFF00, 0xFF, 0}},
    {C("R15_"), 16, {0x7C00, 0x3E0, 0x1F, 0}},
    {C("R32A"), 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {C("B16_"), 16, {0x1F, 0x7E0, 0xF800, 0}},
    {C("B32_"), 32, {0xFF, 0xFF00, 0xFF0000, 0}},
    {C("B24_"), 24, {0xFF, 0xFF00, 0xFF0000, 0}},
    {C("B15_"), 16, {0x1F, 0x3E0, 0x7C00, 0}},
    {C("B32A"), 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {0, 0, {0, 0, 0, 0}},
};

bool yuvconv_fmt_is_yuv(const YuvPixelFormat* f) {
  if (f->format_flags & YUVFMT_PLANAR_BITS) return true;
  return codeInfo(f) != nullptr;
}

bool yuvconv_fmt_is_packed_yuv(const YuvPixelFormat* f) {
  const CodeInfo* c = codeInfo(f);
  return c && (c->layout == Layout::packed422 || c->layout == Layout::packed444);
}

bool yuvconv_fmt_is_packed_444(const YuvPixelFormat* f) {
  const CodeInfo* c = codeInfo(f);
  return c && c->layout == Layout::packed444;
}

bool yuvconv_fmt_is_semiplanar(const YuvPixelFormat* f) {
  const CodeInfo* c = codeInfo(f);
  // A planar layout bit rules this out: the planes are then the caller's separate pointers,
  // whatever code is set beside it.
  return c && c->layout == Layout::semiplanar && !(f->format_flags & YUVFMT_PLANAR_BITS);
}

// True for planar and semi-planar layouts. Otherwise the shifts are still written, as 0, so the
// outputs are defined either way. Each output pointer may be null.
bool yuvconv_fmt_chroma_layout(const YuvPixelFormat* f, int32_t* sub_x, int32_t* sub_y, int32_t* pitch_shift) {
  int32_t sx = 0, sy = 0, ps = 0;
  bool planar = false;
  if (const LayoutBit* l = layoutBit(f)) {
    sx = l->sub_x, sy = l->sub_y, ps = l->pitch_shift, planar = true;
  } else if (const CodeInfo* c = codeInfo(f); c && (c->layout == Layout::planar || c->layout == Layout::semiplanar)) {
    sx = c->sub_x, sy = c->sub_y, ps = c->pitch_shift, planar = true;
  }
  if (sub_x) *sub_x = sx;
  if (sub_y) *sub_y = sy;
  if (pitch_shift) *pitch_shift = ps;
  return planar;
}

// Size of one step in plane 0: the luma sample for planar layouts, the whole pixel for packed and
// RGB ones. A named RGB code takes precedence over container_bits. A result of 0 means that the
// size is unknown, which yuvconv_fmt_extents rejects.
int32_t yuvconv_fmt_pixel_bits(const YuvPixelFormat* f) {
  if (const LayoutBit* l = layoutBit(f)) return l->bits;
  if (const CodeInfo* c = codeInfo(f)) return c->bits;
  if (f->format_flags & (YUVFMT_RGB | YUVFMT_PALETTE)) {
    if (f->format_flags & YUVFMT_FOURCC)
      if (const YuvRgbLayout* r = rgbByCode(f->fourcc)) return r->bits;
    return f->container_bits;
  }
  return 0;
}

// Significant bits, not container bits: P010 gives 10 where yuvconv_fmt_pixel_bits gives 16. The
// code is tested before the layout bits here, and a code outside the YUV table counts as 8.
int32_t yuvconv_fmt_sample_bits(const YuvPixelFormat* f) {
  if (f->format_flags & YUVFMT_FOURCC) {
    const CodeInfo* c = codeInfo(f);
    return c ? c->depth : 8;
  }
  if (f->format_flags & (YUVFMT_I009 | YUVFMT_IX09)) return 9;
  if (f->format_flags & (YUVFMT_I010 | YUVFMT_IX10)) return 10;
  return 8;
}

uint32_t yuvconv_fmt_code(const YuvPixelFormat* f) {
  if (const LayoutBit* l = layoutBit(f)) return l->code;
  if (f->format_flags & YUVFMT_FOURCC) {
    const CodeInfo* c = codeInfo(f);
    return c ? c->canonical : f->fourcc;
  }
  const uint64_t fl = f->format_flags;
  if ((fl & YUVFMT_RGB) && !(fl & YUVFMT_B32S)) {
    // Without YUVFMT_ALPHA the alpha mask counts as 0, so 32 bits with masks 0xFF0000, 0xFF00 and
    // 0xFF give R32_. With the flag and masks[3] equal to 0xFF000000 they give R32A.
    const uint64_t alpha = (fl & YUVFMT_ALPHA) ? f->masks[3] : 0;
    for (const YuvRgbLayout* r = yuvconv_rgb_formats; r->code; ++r)
      if (r->bits == f->container_bits && r->masks[0] == f->masks[0] && r->masks[1] == f->masks[1] &&
          r->masks[2] == f->masks[2] && r->masks[3] == alpha)
        return r->code;
  }
  if ((fl & YUVFMT_RGB) && (fl & YUVFMT_B32S) && (fl & YUVFMT_ALPHA)) return C("B32S");
  if ((fl & YUVFMT_PALETTE) && (fl & YUVFMT_ALPHA) && f->container_bits == 8) return C("A8__");
  return 0;
}

void yuvconv_fmt_fill_defaults(YuvPixelFormat* f) {
  if (const LayoutBit* l = layoutBit(f)) {
    f->container_bits = l->bits;
    // Samples sit at the low end of their container, so a depth of 10 gives (1 << 10) - 1 = 1023
    // for all three components.
    const uint64_t m = (uint64_t{1} << l->depth) - 1;
    f->masks[0] = f->masks[1] = f->masks[2] = m;
    return;
  }
  if (!(f->format_flags & YUVFMT_FOURCC)) return;
  if (const CodeInfo* c = codeInfo(f)) {
    f->container_bits = c->bits;
    // The fourth mask keeps the caller's value here, unlike in the RGB branch below, which sets
    // all four.
    if (c->masks[0])
      for (int i = 0; i < 3; ++i) f->masks[i] = c->masks[i];
    return;
  }
  if (const YuvRgbLayout* r = rgbByCode(f->fourcc)) {
    f->container_bits = r->bits;
    for (int i = 0; i < 4; ++i) f->masks[i] = r->masks[i];
    return;
  }
  // With 0 bits stored, yuvconv_fmt_pixel_bits also reports 0 for an unknown code, and
  // yuvconv_fmt_extents then refuses the format.
  f->container_bits = 0;
}

// Compares the fields that the flags make relevant. Masks count for RGB formats only, so two
// planar formats with equal flags match whatever their masks hold. The palette pointer is not
// looked at.
bool yuvconv_fmt_equal(const YuvPixelFormat* a, const YuvPixelFormat* b) {
  if (a->format_flags != b->format_flags) return false;
  if ((a->format_flags & YUVFMT_PALETTE) && a->container_bits != b->container_bits) return false;
  if ((a->format_flags & YUVFMT_RGB) &&
      (a->container_bits != b->container_bits || a->masks[0] != b->masks[0] || a->masks[1] != b->masks[1] ||
       a->masks[2] != b->masks[2]))
    return false;
  if ((a->format_flags & YUVFMT_FOURCC) && a->fourcc != b->fourcc) return false;
  return true;
}

// Counts set bits, which is the field width when they are contiguous. The UYVY luma mask
// 0xFF00FF00 covers two samples and therefore gives 16.
int32_t yuvconv_mask_width(uint64_t mask) { return std::popcount(mask); }
// countr_zero returns 64 for an empty mask, and shifting a 64-bit value that far is undefined, so
// an empty mask gets shift 0.
int32_t yuvconv_mask_shift(uint64_t mask) { return mask ? std::countr_zero(mask) : 0; }

void yuvconv_fmt_plane_origin(const YuvPixelFormat* f, int32_t height, int32_t pitch, const YuvConvPlanes* base,
                              int32_t x, int32_t y, YuvConvPlanes* out) {
  // Widened first, because P x H of a large picture can exceed 32 bits.
  const int64_t P = pitch, H = height, X = x, Y = y;
  uint8_t* b0 = base->plane[0];
  const int64_t bits = yuvconv_fmt_pixel_bits(f);
  // For pixels smaller than a byte this is the byte that holds the pixel: x = 5 at 4 bits gives 20
  // / 8 = 2. The bit position inside it is not reported.
  out->plane[0] = b0 + Y * P + (X * bits) / 8;
  out->plane[1] = out->plane[2] = nullptr;
  if (const LayoutBit* l = layoutBit(f)) {
    int64_t off;
    // The chroma pitch is derived from the luma pitch. With P = 64, pixel (10, 6) lies at 3 x 32 +
    // 5 = 101 in both chroma planes.
    if (l->bit == YUVFMT_I420) off = (Y >> 1) * (P >> 1) + (X >> 1);
    else if (l->bit == YUVFMT_IMC4) off = (Y >> 1) * P + (X >> 1);
    else if (l->bit == YUVFMT_YV16) off = Y * (P >> 1) + (X >> 1);
    else if (l->bit == YUVFMT_I444 || l->bit == YUVFMT_I444_HI) off = Y * P + X;
    else if (l->bit == YUVFMT_YUV9) off = (Y >> 2) * (P >> 2) + (X >> 2);
    else if (l->bit == YUVFMT_I009 || l->bit == YUVFMT_I010) off = (Y >> 1) * P + 2 * (X >> 1);
    else off = Y * P + 2 * X;
    out->plane[1] = base->plane[1] ? base->plane[1] + off : nullptr;
    out->plane[2] = base->plane[2] ? base->plane[2] + off : nullptr;
    return;
  }
  const CodeInfo* c = codeInfo(f);
  if (!c) return;
  uint8_t* area = b0 + P * H;
  uint8_t *u = nullptr, *v = nullptr;
  switch (c->chroma) {
    // A chroma plane takes P x H / 4 bytes: with P = 16 and H = 8, V starts 32 bytes after U.
    case Chroma::i420: u = area + (Y >> 1) * (P >> 1) + (X >> 1), v = u + P * H / 4; break;
    case Chroma::yv12: v = area + (Y >> 1) * (P >> 1) + (X >> 1), u = v + P * H / 4; break;
    // U and V alternate, so x is rounded down to even: x = 4 and x = 5 both give U at byte 4 and V
    // at byte 5 of the row.
    case Chroma::nv12: u = area + (Y >> 1) * P + (X & ~int64_t{1}), v = u + 1; break;
    case Chroma::nv21: v = area + (Y >> 1) * P + (X & ~int64_t{1}), u = v + 1; break;
    case Chroma::p01x: u = area + (Y >> 1) * P + 2 * (X & ~int64_t{1}), v = u + 2; break;
    // Both chroma planes share each row, the second one starting half a pitch to the right.
    case Chroma::imc4: u = area + (Y >> 1) * P + (X >> 1), v = u + P / 2; break;
    case Chroma::imc2: v = area + (Y >> 1) * P + (X >> 1), u = v + P / 2; break;
    case Chroma::i01x: u = area + (Y >> 1) * P + 2 * (X >> 1), v = u + P / 2; break;
    case Chroma::yv16: v = area + Y * (P >> 1) + (X >> 1), u = v + P * H / 2; break;
    case Chroma::i444: u = area + Y * P + X, v = u + P * H; break;
    case Chroma::ix0x: u = area + Y * P + 2 * X, v = u + P * H; break;
    case Chroma::yuv9: u = area + (Y >> 2) * (P >> 2) + (X >> 2), v = u + P * H / 16; break;
    case Chroma::yvu9: v = area + (Y >> 2) * (P >> 2) + (X >> 2), u = v + P * H / 16; break;
    case Chroma::none: {
      if (c->layout != Layout::packed422) return;  // packed 4:4:4: components through the masks
      // Start of the four-byte group that holds the pixel pair. For YUY2 and x = 5 in row 0, s is
      // 8, so U is byte 9, Y is byte 10 and V is byte 11.
      const int64_t s = Y * P + 2 * (X & ~int64_t{1});
      out->plane[0] = b0 + Y * P + 2 * X + c->y_offset;
      u = b0 + s + c->u_offset;
      v = b0 + s + c->v_offset;
      break;
    }
  }
  out->plane[1] = u;
  out->plane[2] = v;
}

bool yuvconv_fmt_extents(const YuvPixelFormat* f, int32_t width, int32_t height, int32_t pitch,
                         YuvPlaneExtent out[3]) {
  // Cleared before the checks, so a caller that ignores a false result still finds rows of 0 for
  // the planes not reached.
  for (int i = 0; i < 3; ++i) out[i] = {i, 0, 0, 0, 0};
  if (width < 0 || height < 0 || pitch <= 0) return false;
  const int64_t W = width, H = height, P = pitch;
  const int64_t bits = yuvconv_fmt_pixel_bits(f);
  if (bits <= 0) return false;
  const CodeInfo* c = layoutBit(f) ? nullptr : codeInfo(f);
  // Packed 4:2:2 rows hold whole two-pixel groups.
  const int64_t luma_row = (c && c->layout == Layout::packed422) ? 4 * ((W + 1) / 2) : (W * bits + 7) / 8;
  out[0] = {0, 0, luma_row, height, P};
  if (luma_row > P) return false;
  int32_t sx = 0, sy = 0, ps = 0;
  if (!yuvconv_fmt_chroma_layout(f, &sx, &sy, &ps)) return true;
  // Rounded up, so that an odd last column or row still has chroma: W = 5 gives 3 samples at shift
  // 1 and 2 at shift 2.
  const int64_t cw = (W + (int64_t{1} << sx) - 1) >> sx;
  const int32_t ch = int32_t((H + (int64_t{1} << sy) - 1) >> sy);
  const int64_t sample = bits / 8;
  if (layoutBit(f)) {
    const int64_t cp = P >> ps;
    if (cw * sample > cp) return false;
    out[1] = {1, 0, cw * sample, ch, cp};
    out[2] = {2, 0, cw * sample, ch, cp};
    return true;
  }
  const int64_t area = P * H;
  switch (c->chroma) {
    case Chroma::i420: case Chroma::yv12: case Chroma::yv16: case Chroma::yuv9: case Chroma::yvu9: {
      const int64_t cp = P >> ps;
      if (cw > cp) return false;
      // The second plane starts P x H / (1 << (sx + sy)) after the first.
      const int64_t second = area + P * H / (int64_t{1} << (sx + sy));
      const bool u_first = c->chroma == Chroma::i420 || c->chroma == Chroma::yuv9;
      out[1] = {0, u_first ? area : second, cw, ch, cp};
      out[2] = {0, u_first ? second : area, cw, ch, cp};
      // Happens with odd heights: I420 with P = 16 and H = 5 has 3 chroma rows of 8 bytes, 24 in
      // all, but the second plane starts only 80 / 4 = 20 bytes after the first.
      if (second < area + int64_t(ch) * cp) return false;  // planes would overlap
      return true;
    }
    case Chroma::i444: case Chroma::ix0x:
      // No pitch check is needed: a chroma row is as long as the luma row, which was checked
      // above.
      out[1] = {0, area, cw * sample, ch, P};
      out[2] = {0, 2 * area, cw * sample, ch, P};
      return true;
    case Chroma::nv12: case Chroma::nv21: case Chroma::p01x:
      // One interleaved plane; both entries describe it.
      out[1] = {0, area, 2 * cw * sample, ch, P};
      out[2] = out[1];
      return 2 * cw * sample <= P;
    case Chroma::imc4: case Chroma::imc2: case Chroma::i01x:
      if (2 * cw * sample > P) return false;
      // One range spans both halves of the row, from the left plane's first byte to the right
      // plane's last: P = 64 with 20 one-byte samples gives 32 + 20 = 52.
      out[1] = {0, area, P / 2 + cw * sample, ch, P};
      out[2] = out[1];
      return true;
    case Chroma::none: return true;
  }
  return true;
}
