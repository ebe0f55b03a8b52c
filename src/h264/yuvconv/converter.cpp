// The converter object: set-up of its two units (classification, steps,
// coefficients, kernel choice, cache), the geometry of set_sizes and the
// plane addressing and stripe loop of convert.

#include <algorithm>
#include <cstring>

#include "h264/control/cpu.h"
#include "h264/yuvconv/kernels.h"

namespace {

// Sets up a converter once for a pair of formats and then runs it on pictures. yuvconv_configure
// fills unit 0, and unit 1 too when an alternate source is enabled, with orientation, steps,
// coefficients and a kernel; a repeated request reuses the finished unit. yuvconv_set_sizes then
// fits and stores the two rectangles, which depend on the configured steps and alignments.
// yuvconv_convert reads those rectangles, checks planes and bounds, and calls the unit's kernel
// once or in stripes of 32 pixels, with the generic kernel as substitute for a call the chosen one
// does not take. The units hold tables from the caller's allocator, which yuvconv_destroy returns
// through it.
constexpr YuvConvOptions kDefaultOptions = {0, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0};

// Grey ramps for palettised formats that bring no palette, four bytes an entry with the last left
// 0. Four-bit entry n is 17 x n, so 15 reaches 255.
const uint8_t kGrey1[8] = {0, 0, 0, 0, 255, 255, 255, 0};
const uint8_t kGrey2[16] = {0, 0, 0, 0, 0x55, 0x55, 0x55, 0, 0xAA, 0xAA, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0};
struct Grey4 {
  uint8_t e[64];
  constexpr Grey4() : e{} {
    for (int n = 0; n < 16; ++n) e[4 * n] = e[4 * n + 1] = e[4 * n + 2] = uint8_t(17 * n);
  }
};
constexpr Grey4 kGrey4;

// Floor of log2(bits), less 3, so that 8 bits give 0, 1 bit gives -3 and 32 bits give 2. 24 bits
// share the 1 of 16 bits.
int32_t bitsLog(int32_t bits) {
  if (bits <= 0) return -3;
  int32_t l = 0;
  while ((2 << l) <= bits) ++l;
  return l - 3;
}

bool masksAre(const YuvPixelFormat& f, uint64_t r, uint64_t g, uint64_t b) {
  return f.masks[0] == r && f.masks[1] == g && f.masks[2] == b;
}

bool isPalettised(const YuvPixelFormat* f, int32_t bits) {
  return (f->format_flags & YUVFMT_PALETTE) && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

// Only the vector kernels of step 1 end the search. The generic kernel is then set as a base, and
// later steps overwrite it where a special one fits, so their order decides which kernel wins. If
// nothing fits, the kernel stays null and set-up fails.
void chooseKernel(YuvConvUnit* u, bool out_semi) {
  const bool plain_orient = !u->transpose && !u->mirror;
  // 1. The hand-tuned kernels of the vector processors.
  if (plain_orient && (u->cpu_flags & CPU_FEATURE_NEON) && u->step_x == 16 && u->step_y == 16) {
    const uint32_t ic = yuvconv_fmt_code(&u->in_fmt), oc = yuvconv_fmt_code(&u->out_fmt);
    for (const YuvFastKernelRow* row = yuvconv_fast_kernels; row->in_code; ++row) {
      if (row->in_code != ic || row->out_code != oc || !u->in_is_yuv) continue;
      yuvconv_build_adjust_table(u, false);
      // Brightness was kept out of the table above, so it travels in coef[0].
      u->coef[0] = int16_t(u->options.brightness);
      const int32_t b = u->options.brightness;
      // A table takes precedence; without one, the sign of the brightness picks the variant.
      u->kernel = u->table ? row->table : b > 0 ? row->brighter : b == 0 ? row->plain : row->darker;
      return;
    }
  }
  // 2. The generic kernel.
  if (u->in_kind >= 0 && u->out_kind >= 0) {
    // Bit 0 of kernel_mode stays set only for output that is not YUV.
    if (!yuvconv_fmt_is_yuv(&u->out_fmt)) u->kernel_mode = 3;
    else u->kernel_mode &= ~1;
    if (u->in_is_yuv) yuvconv_compute_coef_vectors(u, u->coef);
    u->kernel = yuvconv_generic_kernel;
  }
  const bool in_semi = yuvconv_fmt_is_semiplanar(&u->in_fmt);
  // 3. Fixed-matrix RGB. Semi-planar input interleaves its chroma, which
  // these kernels would read as two planes.
  if (u->in_sub_x == 1 && plain_orient && u->in_kind == 10 && !in_semi) {
    if (u->out_kind == 8 && masksAre(u->out_fmt, 0xFF0000, 0xFF00, 0xFF)) {
      u->kernel_mode = 2;
      if (u->in_bits == 8) {
        u->kernel = yuvconv_yuv420_to_xrgb32;
      } else if (u->step_x == 16 && u->step_y == 16) {  // the high-depth kernels do not scale
        yuvconv_compute_coef_vectors(u, u->coef);
        // Any other sample depth keeps the generic kernel chosen in step 2.
        switch (yuvconv_fmt_sample_bits(&u->in_fmt)) {
          case 16: u->kernel = yuvconv_yuv420p16_to_xrgb32; break;
          case 10: u->kernel = yuvconv_yuv420p10_to_xrgb32; break;
          case 9: u->kernel = yuvconv_yuv420p9_to_xrgb32; break;
          default: break;
        }
      }
    } else if (u->out_kind == 6 && u->in_bits == 8 && masksAre(u->out_fmt, 0xF800, 0x7E0, 0x1F)) {
      u->kernel_mode = 2;
      u->kernel = yuvconv_yuv420_to_rgb565;
    }
  }
  const bool eight = u->in_bits == 8 && u->out_bits == 8;
  const bool both12 = u->in_kind == 12 && u->out_kind == 12;
  // 4. YUV copy with adjustment.
  if (u->in_sub_x == u->out_sub_x && plain_orient && !out_semi && !in_semi && eight && u->step_x == 16 &&
      u->step_y == 16 && both12) {
    yuvconv_build_adjust_table(u, false);
    u->kernel = yuvconv_yuv_adjust_copy;
  }
  // 5. Power-of-two scaled copy.
  if (!out_semi) {
    if (u->transpose) return;
    // A step counts sixteenths of a source pixel per output pixel, so these run from fourfold
    // enlargement (4) to one eighth (128). 16 in both directions is excluded below, since step 4
    // covers it.
    auto pow2 = [](int32_t s) { return s == 4 || s == 8 || s == 16 || s == 32 || s == 64 || s == 128; };
    if (!u->mirror && eight && pow2(u->step_x) && pow2(u->step_y) && !(u->step_x == 16 && u->step_y == 16) &&
        both12 && !in_semi) {
      // Brightness counts here, so brightness alone is enough to build the table, unlike in step
      // 4.
      yuvconv_build_adjust_table(u, true);
      u->kernel = yuvconv_yuv_scaled_copy;
    }
    return;
  }
  // 6. Semi-planar output.
  if (!in_semi && yuvconv_fmt_chroma_layout(&u->in_fmt, nullptr, nullptr, nullptr) && u->step_x == 16 &&
      u->step_y == 16 && eight && plain_orient) {
    // The in_sub values are shifts: 1 and 1 mean chroma halved both ways, 1 and 0 only across.
    if (u->in_sub_x == 1 && u->in_sub_y == 1) u->kernel = yuvconv_yuv420_to_semiplanar, u->kernel_mode = 0;
    else if (u->in_sub_x == 1 && u->in_sub_y == 0) u->kernel = yuvconv_yuv422_to_semiplanar, u->kernel_mode = 0;
    else if (u->in_sub_x == 0 && u->in_sub_y == 0) u->kernel = yuvconv_yuv444_to_semiplanar, u->kernel_mode = 0;
  }
}

// Returns whether the unit has a kernel. Refusals are cached like successes: an identical request
// finds the null kernel and returns false without repeating the work.
bool unitSetup(YuvConvUnit* u, const YuvPixelFormat* out_fmt, const YuvPixelFormat* in_fmt,
               const YuvConvOptions* o, bool alternate) {
  if (u->configured && yuvconv_fmt_equal(out_fmt, &u->out_fmt) && yuvconv_fmt_equal(in_fmt, &u->in_fmt) &&
      yuvconv_options_equal(o, &u->options) && alternate == u->alternate)
    return u->kernel != nullptr;
  u->configured = true;
  // Cleared first, because chooseKernel may leave it untouched and a kernel from the previous
  // formats must not survive.
  u->kernel = nullptr;
  u->kernel_mode = 31;
  u->in_pos_align = u->out_pos_align = u->out_size_align = 2;
  u->out_fmt = *out_fmt;
  u->in_fmt = *in_fmt;
  u->options = *o;
  u->alternate = alternate;

  u->transpose = o->orientation & 1;
  u->mirror = o->orientation & 2;
  u->flip = o->orientation & 4;
  u->in_bottom_up = false;
  // A flip can be done by reading the source from its last row. Toggling both directions leaves
  // the picture the same, and afterwards u->flip equals the bottom-up output option. With flip set
  // and that option clear, the source is read upwards and the output written downwards. Transposed
  // pictures are left out, as source rows become output columns there.
  if ((o->flags & YUVCONV_OPT_FLIP_BY_INPUT) && !u->transpose) {
    const bool bottom_up_out = o->flags & YUVCONV_OPT_BOTTOM_UP_OUT;
    u->in_bottom_up = u->flip != bottom_up_out;
    if (u->in_bottom_up) u->flip = !u->flip;
  }
  if (u->in_fmt.masks[0] == 0) yuvconv_fmt_fill_defaults(&u->in_fmt);
  if (u->out_fmt.masks[0] == 0) yuvconv_fmt_fill_defaults(&u->out_fmt);
  u->stripes = u->transpose != bool(o->flags & YUVCONV_OPT_STRIPES);
  // Combines the output direction with the option so that stripes reach the output from its far
  // end when the option is clear and from its near end when it is set. Unmirrored with the option
  // clear, the highest stripe goes first; mirrored, stripe 0 already lies at the far edge, so
  // counting upwards does the same.
  u->stripes_from_end = (u->transpose ? u->flip : u->mirror) == bool(o->flags & YUVCONV_OPT_BOTTOM_UP_OUT);
  u->step_x = yuvconv_step_from_scale(o->scale_x, &u->out_fmt);
  u->step_y = yuvconv_step_from_scale(o->scale_y, &u->out_fmt);
  u->in_bits = yuvconv_fmt_pixel_bits(&u->in_fmt);
  u->out_bits = yuvconv_fmt_pixel_bits(&u->out_fmt);
  u->in_bits_log = bitsLog(u->in_bits);
  u->out_bits_log = bitsLog(u->out_bits);
  u->in_is_yuv = yuvconv_fmt_is_yuv(&u->in_fmt);

  // The format's own palette wins over the ramps. An 8-bit format without one gets null, and its
  // kind is refused further down.
  auto palette = [](const YuvPixelFormat& f, int32_t bits) -> const uint8_t* {
    if (!(f.format_flags & YUVFMT_PALETTE)) return nullptr;
    if (f.palette) return static_cast<const uint8_t*>(f.palette);
    return bits == 1 ? kGrey1 : bits == 2 ? kGrey2 : bits == 4 ? kGrey4.e : nullptr;
  };
  u->in_palette = palette(u->in_fmt, u->in_bits);
  u->out_palette = palette(u->out_fmt, u->out_bits);
  // The old table goes before either builder can run, as both simply overwrite the pointer.
  u->allocator->free(u->allocator, u->table);
  u->table = nullptr;
  yuvconv_compute_coefficients(u);

  u->trim = (o->flags & YUVCONV_OPT_TRIM) || (u->in_fmt.format_flags & YUVFMT_TRIM) ||
            ((o->flags & YUVCONV_OPT_TRIM_HALF) && u->step_x == 32 && u->step_y == 32);
  if (u->out_palette) u->trim = false;
  yuvconv_fmt_chroma_layout(&u->in_fmt, &u->in_sub_x, &u->in_sub_y, &u->in_pitch_shift);
  const bool out_planar = yuvconv_fmt_chroma_layout(&u->out_fmt, &u->out_sub_x, &u->out_sub_y, &u->out_pitch_shift);
  const bool out_semi = out_planar && yuvconv_fmt_is_semiplanar(&u->out_fmt);
  // True when both sides work in YUV. An 8-bit palette counts as YUV output, since its cube can be
  // indexed by Y, U and V; smaller palettes take RGB.
  const bool pair = (yuvconv_fmt_is_yuv(&u->out_fmt) || (isPalettised(&u->out_fmt, u->out_bits) && u->out_bits == 8)) &&
                    u->in_is_yuv;
  u->out_kind = yuvconv_fmt_kind(&u->out_fmt, pair);
  u->in_kind = yuvconv_fmt_kind(&u->in_fmt, pair);

  // Conversions the kernels cannot carry out are refused here rather than
  // configured and left to write undefined pixels: packed YUV to YUV has no
  // reader, palettes need their colours (and outputs their cube), and a
  // transposed packed 4:2:2 output has no pixel pairs along its rows.
  if (u->in_kind == 13) u->in_kind = -1;
  if (u->in_kind >= 1 && u->in_kind <= 4 && !u->in_palette) u->in_kind = -1;
  if (((u->out_kind >= 1 && u->out_kind <= 4) || u->out_kind == 14) && !u->out_palette) u->out_kind = -1;
  if (u->transpose && (u->out_kind == 11 || u->out_kind == 13) && !yuvconv_fmt_is_packed_444(&u->out_fmt))
    u->out_kind = -1;
  if (u->out_palette && u->in_kind >= 0 && u->out_kind >= 0) {
    // The cube is looked up by the components the reader delivers: Y, U, V
    // in a YUV pair, R, G, B otherwise.
    const bool yuv = u->in_is_yuv;
    u->in_is_yuv = pair;
    const bool built = yuvconv_build_palette_cube(u);
    u->in_is_yuv = yuv;
    // A failed allocation is not cached: the next configure tries again.
    if (!built) return u->configured = false;
  }
  // Kept apart from u->coef, where a vector kernel may have put the brightness in place of a gain.
  // yuvconv_convert copies this set back when it falls back to the generic kernel.
  std::memset(u->generic_coef, 0, sizeof(u->generic_coef));
  if (u->in_is_yuv && u->in_kind >= 0 && u->out_kind >= 0) yuvconv_compute_coef_vectors(u, u->generic_coef);
  chooseKernel(u, out_semi);
  return u->kernel != nullptr;
}

// Rounds toward minus infinity to a multiple of a (a > 0).
int64_t floorTo(int64_t v, int64_t a) {
  // The second modulo corrects the negative remainder of C++: -3 with a = 2 gives m = 1 and a
  // result of -4.
  const int64_t m = ((v % a) + a) % a;
  return v - m;
}

}  // namespace

int32_t yuvconv_step_from_scale(int32_t scale, const YuvPixelFormat* out_fmt) {
  if (scale < 1) return 16;
  // The scale has 16 fraction bits, so q is its reciprocal with 14: 0x10000 gives 16384 and
  // finally step 16, and twice that scale gives step 8.
  int64_t q = (int64_t{1} << 30) / scale;
  const int32_t bits = yuvconv_fmt_pixel_bits(out_fmt);
  // These palettes get only steps 16 and 8; enlargement from about 4/3 upwards selects 8.
  if ((out_fmt->format_flags & YUVFMT_PALETTE) && (bits == 2 || bits == 4)) return q > 12288 ? 16 : 8;
  // Scales close to 1, 2 and 1/2 snap to the exact step. Otherwise q = 15811 would round to 15 and
  // miss the kernels that require 16.
  if (q >= 15811 && q <= 17407) q = 16384;
  if (q >= 7169 && q <= 9215) q = 8192;
  if (q >= 30721 && q <= 34815) q = 32768;
  // At least 1, because a step of 0 would read the same source pixel for the whole row.
  return q < 512 ? 1 : int32_t((q + 512) >> 10);
}

// The kinds chooseKernel and unitSetup compare: 1 to 4 for palettes of 1, 2, 4 and 8 bits, 5 to 8
// for RGB of one to four bytes, 10 planar and 11 packed YUV. With yuv_pair set, planar, packed and
// 8-bit palette become 12, 13 and 14. -1 means unsupported.
int32_t yuvconv_fmt_kind(const YuvPixelFormat* f, bool yuv_pair) {
  if (yuvconv_fmt_chroma_layout(f, nullptr, nullptr, nullptr)) return yuv_pair ? 12 : 10;
  if (yuvconv_fmt_is_packed_yuv(f)) return yuv_pair ? 13 : 11;
  const int32_t bits = yuvconv_fmt_pixel_bits(f);
  if (isPalettised(f, bits)) return bits == 1 ? 1 : bits == 2 ? 2 : bits == 4 ? 3 : (yuv_pair ? 14 : 4);
  if ((f->format_flags & YUVFMT_RGB) && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) return 4 + bits / 8;
  return -1;
}

bool yuvconv_options_equal(const YuvConvOptions* a, const YuvConvOptions* b) {
  return std::memcmp(a, b, sizeof(YuvConvOptions)) == 0;
}

YuvConverter* yuvconv_create(uint32_t cpu_flags, H264DecAllocator* allocator) {
  if (!allocator) return nullptr;
  auto* conv = static_cast<YuvConverter*>(allocator->alloc(allocator, sizeof(YuvConverter)));
  if (!conv) return nullptr;
  // Zeroing leaves both units unconfigured with null kernels and tables, and an empty output
  // rectangle. The allocator is kept by pointer and must outlive the converter.
  std::memset(static_cast<void*>(conv), 0, sizeof(YuvConverter));
  for (YuvConvUnit& u : conv->unit) u.allocator = allocator, u.cpu_flags = cpu_flags;
  return conv;
}

int32_t yuvconv_configure(YuvConverter* conv, const YuvImageFormat* out_format, const YuvImageFormat* in_format,
                          const YuvConvOptions* options, int32_t* out_mode) {
  if (!conv) return YUVCONV_ERR_NO_CONVERTER;
  if (!out_format || !in_format) return YUVCONV_ERR_NO_KERNEL;
  // A palette is held by pointer, so its colours can change while the pointer stays equal. Units
  // that used one are therefore set up again, as the cube was computed from the old colours.
  for (YuvConvUnit& u : conv->unit)
    if (u.out_fmt.palette || u.in_fmt.palette) {
      std::memset(&u.out_fmt, 0, sizeof(u.out_fmt));
      std::memset(&u.in_fmt, 0, sizeof(u.in_fmt));
      u.configured = false;
    }
  const YuvConvOptions* o = options ? options : &kDefaultOptions;
  if (!unitSetup(&conv->unit[0], &out_format->pixel, &in_format->pixel, o, false)) return YUVCONV_ERR_NO_KERNEL;
  if ((o->flags & YUVCONV_OPT_ALT_SOURCE) && !unitSetup(&conv->unit[1], &out_format->pixel, &in_format->pixel, o, true))
    return YUVCONV_ERR_NO_KERNEL;
  conv->options = *o;
  conv->out_format = *out_format;
  conv->in_format = *in_format;
  // Every successful call resets the picture flags, so yuvconv_set_picture_flags has to follow it.
  const uint32_t pf = (o->flags & YUVCONV_OPT_FIELDS) ? uint32_t{YUVCONV_PIC_FIELDS} : 0u;
  conv->unit[0].picture_flags = conv->unit[1].picture_flags = pf;
  conv->step_x = yuvconv_step_from_scale(o->scale_x, &out_format->pixel);
  conv->step_y = yuvconv_step_from_scale(o->scale_y, &out_format->pixel);
  if (out_mode) *out_mode = conv->unit[0].kernel_mode;
  return YUVCONV_OK;
}

void yuvconv_set_picture_flags(YuvConverter* conv, uint32_t flags) {
  if (!conv) return;
  if (conv->options.flags & YUVCONV_OPT_FIELDS) flags |= YUVCONV_PIC_FIELDS;
  conv->unit[0].picture_flags = conv->unit[1].picture_flags = flags;
}

// Centres the scaled source in the output rectangle, or crops the source where it is too large,
// and writes both results back. At scale 1, a 64x48 source in a 100x100 rectangle at 0, 0 gives
// output 18, 26, 64x48. It needs the steps from yuvconv_configure and has to run before
// yuvconv_convert.
void yuvconv_set_sizes(YuvConverter* conv, YuvConvRect* out_rect, YuvConvRect* in_rect) {
  if (!conv || !out_rect || !in_rect) return;
  const YuvConvUnit& u0 = conv->unit[0];
  const int64_t sx = conv->step_x < 1 ? 16 : conv->step_x, sy = conv->step_y < 1 ? 16 : conv->step_y;
  const int64_t ga = u0.out_size_align > 0 ? u0.out_size_align : 2, pa = u0.out_pos_align > 0 ? u0.out_pos_align : 2,
                ia = u0.in_pos_align > 0 ? u0.in_pos_align : 2;
  int64_t ax = out_rect->x, ay = out_rect->y, aw = out_rect->width, ah = out_rect->height;
  int64_t bx = in_rect->x, by = in_rect->y, bw = in_rect->width, bh = in_rect->height;
  if (u0.trim) {
    if (sx != 16 && sx != 32 && bw >= 3) bw -= 2;
    if (sy != 16 && sy != 32 && bh >= 3) bh -= 2;
  }
  const bool transposed = conv->options.orientation & 1;
  // The source is handled in output orientation from here on and swapped back at the end; the
  // steps swap with it.
  if (transposed) std::swap(bx, by), std::swap(bw, bh);
  const int64_t hs = transposed ? sy : sx, vs = transposed ? sx : sy;
  int64_t W = bw * 16 / hs, H = bh * 16 / vs;
  int64_t right = bx + bw, bottom = by + bh;
  bool recompute_w = false, recompute_h = false;
  // The output size may grow to the next aligned size if the picture has enough source pixels
  // beyond the rectangle. The limits right and bottom then move out to the picture's edges.
  if (conv->options.flags & YUVCONV_OPT_ROUND_UP) {
    const int64_t pad = (conv->in_format.pixel.format_flags & YUVFMT_PADDED) ? 16 : 0;
    right = (transposed ? conv->in_format.height : conv->in_format.width) + pad;
    bottom = (transposed ? conv->in_format.width : conv->in_format.height) + pad;
    if (W % ga != 0 && right - (bx + bw) >= ga - (W % ga)) W += ga - (W % ga), recompute_w = true;
    if (H % ga != 0 && bottom - (by + bh) >= ga - (H % ga)) H += ga - (H % ga), recompute_h = true;
  }
  int64_t left_margin = 0, top_margin = 0;
  if (aw - W >= 0) {
    left_margin = (aw - W) >> 1, ax += left_margin, aw = W;
  } else {
    // Half the surplus output pixels, converted to source pixels: W = 64 into aw = 40 at step 16
    // moves bx by (24 x 16) >> 5 = 12, and the source width is recomputed as 40.
    bx += ((W - aw) * hs) >> 5, recompute_w = true;
  }
  if (ah - H >= 0) {
    top_margin = (ah - H) >> 1, ay += top_margin, ah = H;
  } else {
    by += ((H - ah) * vs) >> 5, recompute_h = true;
  }
  // The size drops to an aligned multiple, and half of the loss goes to the left or top to stay
  // centred.
  const int64_t rw = aw % ga, rh = ah % ga;
  aw -= rw, ax += rw >> 1;
  ah -= rh, ay += rh >> 1;
  auto position = [&](int64_t& a, int64_t& size, int64_t margin, int64_t r) {
    const int64_t m = a % pa;
    // Moving back by m is allowed only if the start was already moved in by at least that much.
    // Otherwise it would leave the caller's rectangle, so the start goes forward and the size
    // shrinks: a = 5, size 40 becomes a = 6, size 38.
    if (m != 0 && margin + (r >> 1) < m) {
      size = floorTo(size + m - pa, ga);
      a += pa - m;
    } else {
      a -= m;
    }
  };
  position(ax, aw, left_margin, rw);
  position(ay, ah, top_margin, rh);
  bx = floorTo(bx, ia), by = floorTo(by, ia);
  // Derived from the final output size and rounded up to even, so it may pass the edge by a pixel;
  // the limits below cut that back.
  if (recompute_w) bw = (aw * hs / 16 + 1) & ~int64_t{1};
  if (recompute_h) bh = (ah * vs / 16 + 1) & ~int64_t{1};
  if (bx + bw > right) bw = right - bx;
  if (by + bh > bottom) bh = bottom - by;
  if (transposed) std::swap(bx, by), std::swap(bw, bh);
  *out_rect = {int32_t(ax), int32_t(ay), int32_t(aw), int32_t(ah)};
  *in_rect = {int32_t(bx), int32_t(by), int32_t(bw), int32_t(bh)};
  conv->out_rect = *out_rect;
  conv->in_rect = *in_rect;
}

namespace {

// Whether the planes a picture needs are given and its geometry is sound.
bool planesFit(const YuvImageFormat& f, const YuvConvPlanes* p, int32_t pitch, int32_t limit_w, int32_t limit_h) {
  if (!p || !p->plane[0]) return false;
  if ((f.pixel.format_flags & YUVFMT_PLANAR_BITS) && (!p->plane[1] || !p->plane[2])) return false;
  YuvPlaneExtent ext[3];
  return yuvconv_fmt_extents(&f.pixel, limit_w, limit_h, pitch, ext);
}

// The picture area a call touches, [x0, x1] x [y0, y1], inside [0, w) x [0, h).
bool inside(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t w, int64_t h) {
  return x0 >= 0 && y0 >= 0 && x0 <= x1 && y0 <= y1 && x1 < w && y1 < h;
}

// A null chroma pointer stays null, so an absent plane does not turn into a stray address.
void advance(YuvConvPlanes* p, int64_t luma, int64_t chroma) {
  p->plane[0] += luma;
  for (int i = 1; i < 3; ++i)
    if (p->plane[i]) p->plane[i] += chroma;
}

}  // namespace

// Returns YUVCONV_OK without writing when the output rectangle is empty or the unit has no kernel.
// A negative pitch argument selects the pitch of the configured format.
int32_t yuvconv_convert(YuvConverter* conv, const YuvConvPlanes* dst, const YuvConvPlanes* src, uint8_t* const* alt,
                        int32_t dst_pitch, int32_t src_pitch) {
  if (!conv) return YUVCONV_ERR_NO_CONVERTER;
  const YuvConvRect out = conv->out_rect, in = conv->in_rect;
  if (out.width < 1 || out.height < 1) return YUVCONV_OK;
  const bool use_alt = (conv->options.flags & YUVCONV_OPT_ALT_SOURCE) && alt && *alt && src;
  const YuvConvUnit* unit = &conv->unit[use_alt ? 1 : 0];
  if (!unit->kernel) return YUVCONV_OK;
  // The two may lie in different buffers: a plain distance of addresses.
  const int32_t alt_offset =
      use_alt ? int32_t(reinterpret_cast<uintptr_t>(*alt) - reinterpret_cast<uintptr_t>(src->plane[0])) : 0;
  const int32_t dp = dst_pitch < 0 ? conv->out_format.pitch : dst_pitch;
  const int32_t sp = src_pitch < 0 ? conv->in_format.pitch : src_pitch;

  // Everything the kernel will touch must lie inside the two pictures.
  const YuvImageFormat &of = conv->out_format, &inf = conv->in_format;
  const bool padded = (inf.pixel.format_flags & YUVFMT_PADDED) && !(inf.pixel.format_flags & YUVFMT_FOURCC);
  const int32_t in_w = padded ? inf.width + 16 : inf.width, in_h = padded ? inf.height + 16 : inf.height;
  if (in_w < 0 || in_h < 0 || !planesFit(of, dst, dp, of.width, of.height) || !planesFit(inf, src, sp, in_w, in_h))
    return YUVCONV_ERR_BOUNDS;
  int32_t n = out.width, rows = out.height;
  // From here n counts pixels along a source row and rows counts source rows; a transposed output
  // has them exchanged.
  if (unit->transpose) std::swap(n, rows);
  if (!inside(out.x, int64_t(out.x) + out.width - 1, out.y, int64_t(out.y) + out.height - 1, of.width, of.height))
    return YUVCONV_ERR_BOUNDS;
  // Index of the last source pixel reached, plus one: n = 64 at step 32 gives 63 x 32 / 16 + 1 =
  // 127.
  const int64_t cols_read = (int64_t(n) - 1) * unit->step_x / 16 + 1;
  const int64_t rows_read = (int64_t(rows) - 1) * unit->step_y / 16 + 1;
  const int64_t src_y = unit->in_bottom_up ? int64_t(in.y) + in.height - 1 : in.y;
  // Reading upwards starts at the last row, so the lowest row touched lies rows_read - 1 above it.
  const int64_t y0 = unit->in_bottom_up ? src_y - rows_read + 1 : src_y;
  if (!inside(in.x, in.x + cols_read - 1, y0, y0 + rows_read - 1, in_w, in_h)) return YUVCONV_ERR_BOUNDS;

  YuvConvPlanes s, d;
  yuvconv_fmt_plane_origin(&inf.pixel, inf.height, sp, src, in.x, int32_t(src_y), &s);
  const int32_t dx = unit->mirror ? out.x + out.width - 1 : out.x;
  const int32_t dy = unit->flip ? out.y + out.height - 1 : out.y;
  yuvconv_fmt_plane_origin(&of.pixel, of.height, dp, dst, dx, dy, &d);
  // Starting at the last row with a negated pitch lets the kernel walk upwards with the same code.
  const int32_t kdp = unit->flip ? -dp : dp, ksp = unit->in_bottom_up ? -sp : sp;

  // A special kernel called outside its bounds hands the call to the generic one.
  YuvConvUnit generic;
  auto run = [&](int32_t width) {
    if (yuvconv_kernel_takes(unit, unit->kernel, kdp, ksp, width, rows)) {
      unit->kernel(unit, &d, &s, kdp, ksp, width, rows, alt_offset);
      return;
    }
    // The copy is made once, on the first refused call, and reused for later stripes. It borrows
    // the unit's table and must not free it.
    if (generic.kernel != yuvconv_generic_kernel) {
      generic = *unit;
      std::memcpy(generic.coef, unit->generic_coef, sizeof(generic.coef));
      generic.kernel = yuvconv_generic_kernel;
    }
    yuvconv_generic_kernel(&generic, &d, &s, kdp, ksp, width, rows, alt_offset);
  };
  // Has to come before the first run, which tests this field to see whether the copy exists.
  generic.kernel = nullptr;

  // Stripes start the source on whole bytes and whole chroma samples only
  // (a kernel reads chroma relative to its own start); otherwise one call.
  const int64_t src_step = int64_t(unit->in_bits) * unit->step_x * 2;
  // With chroma shifted by 2, an odd step fails: step 7 advances 14 pixels, which is no multiple
  // of 4.
  const bool aligned = src_step % 8 == 0 && (2 * unit->step_x) % (1 << unit->in_sub_x) == 0;
  if (!unit->stripes || n <= 32 || !aligned) {
    run(n);
    return YUVCONV_OK;
  }
  // Each stripe's pointers from the origin: chroma by the chroma index of
  // the stripe's first pixel, so that no rounding of a step accumulates.
  const bool out_planar = yuvconv_fmt_chroma_layout(&of.pixel, nullptr, nullptr, nullptr);
  const bool in_planar = yuvconv_fmt_chroma_layout(&inf.pixel, nullptr, nullptr, nullptr);
  const int64_t out_cbytes = (unit->out_bits > 8 ? 2 : 1) * (yuvconv_fmt_is_semiplanar(&of.pixel) ? 2 : 1);
  const int64_t in_cbytes = (unit->in_bits > 8 ? 2 : 1) * (yuvconv_fmt_is_semiplanar(&inf.pixel) ? 2 : 1);
  const int64_t s_luma = src_step / 8;
  // place starts from these for each stripe, since it overwrites the d and s that run passes on.
  const YuvConvPlanes d0 = d, s0 = s;
  auto place = [&](int64_t k) {
    int64_t d_luma, d_chroma;
    // A transposed stripe is 32 output rows, so it moves by pitch; otherwise it is 32 columns and
    // moves by bytes, backwards when mirrored.
    if (unit->transpose) {
      d_luma = 32 * k * kdp;
      d_chroma = out_planar ? ((32 * k) >> unit->out_sub_y) * yuvconv_chroma_pitch(kdp, unit->out_pitch_shift)
                            : d_luma;
    } else {
      d_luma = 4 * k * unit->out_bits * (unit->mirror ? -1 : 1);
      d_chroma = out_planar ? ((32 * k) >> unit->out_sub_x) * out_cbytes * (unit->mirror ? -1 : 1) : d_luma;
    }
    const int64_t s_pixels = 2 * k * unit->step_x;
    d = d0, s = s0;
    advance(&d, d_luma, d_chroma);
    advance(&s, k * s_luma, in_planar ? (s_pixels >> unit->in_sub_x) * in_cbytes : k * s_luma);
  };
  if (!unit->stripes_from_end) {
    int32_t k = 0;
    // Stops while 1 to 32 pixels remain, so the last stripe is not empty: n = 70 runs 32, 32 and
    // 6, and n = 64 runs 32 twice.
    for (; n - 32 * k > 32; ++k) place(k), run(32);
    place(k), run(n - 32 * k);
  } else {
    const int32_t full = n / 32;
    // Going backwards, the odd remainder lies at the highest index and comes first: n = 70 runs 6
    // at stripe 2, then stripes 1 and 0.
    if (n % 32) place(full), run(n % 32);
    for (int32_t k = full - 1; k >= 0; --k) place(k), run(32);
  }
  return YUVCONV_OK;
}

void yuvconv_destroy(YuvConverter* conv) {
  if (!conv) return;
  // Fetched first because the pointer lives inside the memory released last.
  H264DecAllocator* a = conv->unit[0].allocator;
  for (YuvConvUnit& u : conv->unit) a->free(a, u.table), u.table = nullptr;
  a->free(a, conv);
}
