// Coefficients and lookup tables the set-up derives from the options and the
// two formats.

#include <algorithm>
#include <array>

#include "h264/yuvconv/kernels.h"

// Turns the options and the two formats held in a YuvConvUnit into the constants and tables that
// conversion works from. Settings first become gains in which 256 means one, and products with
// them are scaled back by 8 bits. yuvconv_compute_coefficients stores a 32-bit set with 16
// fraction bits in the unit; the palette cube reads that set for YUV input, so it has to be built
// afterwards. yuvconv_compute_coef_vectors fills a separate array of 16-bit lanes. The adjustment
// table and the cube both end up in the unit's one table pointer, and neither builder frees what
// was there.
const int16_t yuvconv_matrix_table[4][8] = {
    {9535, -16, 13074, -6660, -128, 16523, -3211, -128},
    {9535, -16, 14630, -4341, -128, 17293, -1744, -128},
    {8192, 0, 11485, -5850, -128, 14516, -2819, -128},
    {8192, 0, 12862, -3820, -128, 15201, -1531, -128},
};

// Same coefficients as yuvconv_matrix_table in another order: U to G, V to G, U to B, V to R, Y
// gain, then the luma offset as a positive 16. The two middle rows are swapped as well, so a row
// index for one table does not suit the other.
const int16_t yuvconv_fast_matrix_table[4][8] = {
    {-3211, -6660, 16523, 13074, 9535, 16, 0, 0},
    {-2819, -5850, 14516, 11485, 8192, 0, 0, 0},
    {-1744, -4341, 17293, 14630, 9535, 16, 0, 0},
    {-1531, -3820, 15201, 12862, 8192, 0, 0, 0},
};

namespace {

using DitherTables = std::array<std::array<std::array<uint16_t, 8>, 8>, 8>;

// Each round doubles the matrix: an entry becomes four times the old one plus 0, 2, 3 or 1 by
// quadrant, so the 8x8 result holds each of 0 to 63 once. Table n - 1 scales that to n bits: for n
// = 3 the largest entry is (63 << 3) / 64 = 7.
constexpr DitherTables makeDither() {
  int b[8][8] = {{0, 2}, {3, 1}};
  for (int k = 2; k < 8; k *= 2) {
    int next[8][8] = {};
    for (int r = 0; r < 2 * k; ++r)
      for (int c = 0; c < 2 * k; ++c) next[r][c] = 4 * b[r % k][c % k] + (r / k == 0 ? (c / k == 0 ? 0 : 2) : (c / k == 0 ? 3 : 1));
    // Built in next and copied back afterwards, because the loop above still reads the smaller
    // matrix from b while it fills the larger one.
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) b[r][c] = next[r][c];
  }
  DitherTables t{};
  for (int n = 1; n <= 8; ++n)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) t[n - 1][r][c] = uint16_t((b[r][c] << n) / 64);
  return t;
}
constexpr DitherTables kDither = makeDither();

int16_t clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

const uint16_t yuvconv_dither_tables[8][8][8] = {
#define ROW(n, r) {kDither[n][r][0], kDither[n][r][1], kDither[n][r][2], kDither[n][r][3], kDither[n][r][4], \
                   kDither[n][r][5], kDither[n][r][6], kDither[n][r][7]}
#define TABLE(n) {ROW(n, 0), ROW(n, 1), ROW(n, 2), ROW(n, 3), ROW(n, 4), ROW(n, 5), ROW(n, 6), ROW(n, 7)}
    TABLE(0), TABLE(1), TABLE(2), TABLE(3), TABLE(4), TABLE(5), TABLE(6), TABLE(7),
#undef TABLE
#undef ROW
};

int64_t yuvconv_gain(int32_t value) {
  // Settings beyond the 16-bit range would overflow the 64-bit products below.
  const int64_t v = std::clamp<int32_t>(value, -32768, 32767);
  // Positive settings add 4 per unit and negative ones 2, so -128 gives a gain of 0 and 127 gives
  // 764. The shift rounds down, so -1 and -2 both give 252, and settings below -128 make the gain
  // negative.
  return v >= 0 ? 256 + 4 * v : 256 + 4 * (v >> 1);
}

// Half away from zero: whole multiples of 256 stay exact on both sides (so
// neutral settings keep the gains they start from).
int64_t yuvconv_round8(int64_t p) { return p >= 0 ? (p + 128) >> 8 : -((128 - p) >> 8); }

int64_t yuvconv_apply_gains(const YuvConvUnit* unit, int64_t x, bool with_saturation) {
  // Rounding happens after each gain, saturation first, as for the chroma factors in
  // yuvconv_compute_coefficients. Merging both gains into one product would change low bits.
  if (with_saturation) x = yuvconv_round8(x * yuvconv_gain(unit->options.saturation));
  return yuvconv_round8(x * yuvconv_gain(unit->options.contrast));
}

// Moves the offset c so that contrast turns about mid-level: 8388608 is 128 << 16, so a contrast
// gain of 256 leaves x alone and a gain of 0 returns exactly 8388608.
int64_t yuvconv_pivot_offset(int32_t contrast, int32_t saturation, int64_t c, int32_t k) {
  const int64_t gc = yuvconv_gain(contrast), gs = yuvconv_gain(saturation);
  // c carries the chroma centre as -128 x k at full saturation. Adding k x (256 - gs) / 2 reduces
  // that to -128 x k x gs / 256, which matches the factor after saturation, so that grey stays
  // grey.
  const int32_t ks = int32_t(uint32_t(k) * uint32_t(int32_t(256 - gs)));  // 32-bit product, sign-extended
  const int64_t x = int64_t(int32_t(c)) + (int64_t(ks) >> 1);
  return x + (((8388608 - x) * (256 - gc)) >> 8);
}

void yuvconv_compute_coefficients(YuvConvUnit* u) {
  const YuvConvOptions& o = u->options;
  const int64_t gc = yuvconv_gain(o.contrast), gs = yuvconv_gain(o.saturation);
  auto chroma = [&](int64_t k) { return int32_t(yuvconv_round8(yuvconv_round8(k * gs) * gc)); };
  u->y_gain = int32_t(yuvconv_round8(76608 * gc));
  u->v_to_r = chroma(104984);
  u->u_to_g = chroma(-25744);
  u->v_to_g = chroma(-53488);
  u->u_to_b = chroma(132728);
  // (brightness + offset - 16) x 76608 wraps in 32 bits, as the offsets are defined.
  auto base = [&](int32_t offset, int32_t chroma_term) {
    // Unsigned arithmetic keeps the wrap defined; the same sums in int32_t would be undefined on
    // overflow.
    const uint32_t b = uint32_t(o.brightness) + uint32_t(offset) - 16u;
    return int32_t(b * 76608u + uint32_t(chroma_term));
  };
  u->r_offset = int32_t(yuvconv_pivot_offset(o.contrast, o.saturation, base(o.red_offset, -128 * 104984), 104984));
  // Green takes both chroma terms, so its centre uses their sum: 25744 + 53488 = 79232, with the
  // sign reversed.
  u->g_offset = int32_t(yuvconv_pivot_offset(o.contrast, o.saturation, base(o.green_offset, 128 * 79232), -79232));
  u->b_offset = int32_t(yuvconv_pivot_offset(o.contrast, o.saturation, base(o.blue_offset, -128 * 132728), 132728));
}

void yuvconv_build_adjust_table(YuvConvUnit* u, bool brightness_counts) {
  u->kernel_mode &= ~1;
  const YuvConvOptions& o = u->options;
  // Neutral settings leave u->table null, which chooseKernel reads as no table needed. Brightness
  // alone builds a table only if the caller has it counted here.
  if (o.saturation == 0 && o.contrast == 0 && o.red_offset == 0 && o.green_offset == 0 && o.blue_offset == 0 &&
      (o.brightness == 0 || !brightness_counts))
    return;
  auto* t = static_cast<uint8_t*>(u->allocator->alloc(u->allocator, 768));
  if (!t) return;
  const int64_t gc = yuvconv_gain(o.contrast), gs = yuvconv_gain(o.saturation);
  const int64_t b = brightness_counts ? o.brightness : 0;
  for (int k = 0; k < 256; ++k) {
    // Values are scaled about 128: with brightness 10 counted and neutral contrast, entry 100
    // becomes (100 - 128 + 10) + 128 = 110. The first 256 bytes serve luma, the next 256 U and the
    // last 256 V.
    t[k] = uint8_t(std::clamp<int64_t>(yuvconv_round8((k - 128 + b + int64_t(o.green_offset)) * gc) + 128, 0, 255));
    auto chroma = [&](int64_t off) {
      // The green offset is already in the luma table, so chroma carries only the blue or red
      // offset's difference from it.
      const int64_t v = yuvconv_round8(yuvconv_round8((k - 128 + off - int64_t(o.green_offset)) * gs) * gc);
      return uint8_t(std::clamp<int64_t>(v + 128, 0, 255));
    };
    t[256 + k] = chroma(o.blue_offset);
    t[512 + k] = chroma(o.red_offset);
  }
  u->table = t;
}

bool yuvconv_build_palette_cube(YuvConvUnit* u) {
  auto* cube = static_cast<uint8_t*>(u->allocator->alloc(u->allocator, 16384));
  if (!cube) return false;
  // Levels are the midpoints of sixteen steps of 32 that cover -128 to 383. Indices 12 to 15 are
  // the negative ones, -112 to -16, so values that overshoot 0 to 255 still have a cell.
  auto level = [](int n) { return n < 12 ? 16 + 32 * n : 16 + 32 * n - 512; };
  const uint8_t* pal = u->out_palette;
  const int entries = 1 << std::clamp(u->out_fmt.container_bits, 1, 8);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k) {
        int32_t r, g, b;
        if (u->in_is_yuv) {
          const uint32_t y = uint32_t(level(i)), cu = uint32_t(level(j)), cv = uint32_t(level(k));
          // Negative levels become large unsigned numbers, but the sum is right modulo 2^32. The
          // cast back to int32_t restores the sign before the shift drops the 16 fraction bits.
          const uint32_t yy = y * uint32_t(u->y_gain);
          r = int32_t(yy + cv * uint32_t(u->v_to_r) + uint32_t(u->r_offset)) >> 16;
          g = int32_t(yy + cu * uint32_t(u->u_to_g) + cv * uint32_t(u->v_to_g) + uint32_t(u->g_offset)) >> 16;
          b = int32_t(yy + cu * uint32_t(u->u_to_b) + uint32_t(u->b_offset)) >> 16;
        } else {
          r = level(i), g = level(j), b = level(k);
        }
        int best = 0;
        int64_t best_d = INT64_MAX;
        for (int p = 0; p < entries; ++p) {
          const int64_t dr = pal[4 * p] - r, dg = pal[4 * p + 1] - g, db = pal[4 * p + 2] - b;
          const int64_t d = dr * dr + dg * dg + db * db;
          // The strict comparison keeps the lowest index when entries are equally near or
          // duplicated.
          if (d < best_d) best_d = d, best = p;
        }
        uint8_t* cell = cube + 4 * ((i * 16 + j) * 16 + k);
        const int pr = pal[4 * best], pg = pal[4 * best + 1], pb = pal[4 * best + 2];
        // A cell holds the palette index, then that entry's own colour in the same components as
        // the cube's axes. White gives Y 234, U 128 and V 128.
        cell[0] = uint8_t(best);
        if (u->in_is_yuv) {
          cell[1] = uint8_t(((2105 * pr + 4128 * pg + 802 * pb) >> 13) + 16);
          // Division truncates toward zero where a shift would round down: white's V sum is -255,
          // which gives 0 and not -1.
          cell[2] = uint8_t((3596 * pb - 1212 * pr - 2384 * pg) / 8192 + 128);
          cell[3] = uint8_t((3596 * pr - 3015 * pg - 582 * pb) / 8192 + 128);
        } else {
          cell[1] = uint8_t(pr), cell[2] = uint8_t(pg), cell[3] = uint8_t(pb);
        }
      }
  u->table = cube;
  return true;
}

void yuvconv_compute_coef_vectors(YuvConvUnit* u, int16_t coef[24]) {
  const YuvConvOptions& o = u->options;
  const int64_t gc = yuvconv_gain(o.contrast), gs = yuvconv_gain(o.saturation);
  auto lanes = [&](int at, int n, int16_t v) { std::fill(coef + at, coef + at + n, v); };
  const int64_t bright = int64_t(o.brightness), ro = o.red_offset, go = o.green_offset, bo = o.blue_offset;
  if (!yuvconv_fmt_is_yuv(&u->out_fmt)) {
    const uint64_t fl = u->in_fmt.format_flags;
    // Rows 0 and 1 are for limited range, 2 and 3 for full range, the odd ones for BT.709. A
    // factor of 8192 stands for one.
    const int16_t* m = yuvconv_matrix_table[2 * ((fl & YUVFMT_FULL_RANGE) ? 1 : 0) + ((fl & YUVFMT_BT709) ? 1 : 0)];
    // Strong settings leave the 16-bit range, hence the clamp: 16523 at gain 764 would be 49311
    // and becomes 32767.
    auto mul = [&](int64_t a, int64_t b) { return clamp16((a * b + 128) >> 8); };
    auto sat = [&](int64_t k) { return (gs * k + 128) >> 8; };
    lanes(YUVCONV_COEF_Y_GAIN, 4, mul(gc, m[0]));
    lanes(YUVCONV_COEF_Y_OFFSET, 4, clamp16((bright + m[1] + go) * 128));
    lanes(YUVCONV_COEF_U_TO_B, 2, mul(gc, sat(m[5])));
    lanes(YUVCONV_COEF_U_TO_G, 2, mul(gc, sat(m[6])));
    lanes(YUVCONV_COEF_U_OFFSET, 4, clamp16((m[7] + bo - go) * 128));
    lanes(YUVCONV_COEF_V_TO_R, 2, mul(gc, sat(m[2])));
    lanes(YUVCONV_COEF_V_TO_G, 2, mul(gc, sat(m[3])));
    lanes(YUVCONV_COEF_V_OFFSET, 4, clamp16((m[4] + ro - go) * 128));
    return;
  }
  const bool iv = !(u->in_fmt.format_flags & YUVFMT_FULL_RANGE), ov = !(u->out_fmt.format_flags & YUVFMT_FULL_RANGE);
  // A gain of 2048 stands for one here. Neutral settings give off = 128 - 128 = 0 and gain = 2048,
  // so equal ranges pass luma unchanged.
  int64_t off = bright + go - (gc >> 1) + 128, gain = 8 * gc;
  // Limited to full range stretches by 255/219: neutral settings give gain 2385 and offset -18.
  // The opposite case below gives 1759 and 16.
  if (iv && !ov) off = (255 * off - 3971) / 219, gain = (2040 * gc + 109) / 219;
  if (!iv && ov) off = (219 * off + 127) / 255 + 16, gain = (1752 * gc + 127) / 255;
  lanes(YUVCONV_COEF_Y_GAIN, 4, clamp16(gain));
  lanes(YUVCONV_COEF_Y_OFFSET, 4, int16_t(uint16_t(off)));
  const int64_t r = (8 * gs * gc + 128) >> 8;
  const int64_t base = go + ((gc * (gs >> 1)) >> 8);
  auto chroma = [&](int64_t colour_offset, int at_gain, int at_off) {
    int64_t c_off = colour_offset - base + 128, c_gain = r;
    // Chroma spans 224 steps in limited range where luma spans 219, so it needs ratios of its own.
    if (iv && !ov) c_off = (255 * c_off - 3968) / 224, c_gain = (255 * r + 112) / 224;
    if (!iv && ov) c_off = (224 * c_off + 127) / 255 + 16, c_gain = (224 * r + 127) / 255;
    lanes(at_gain, 4, clamp16(c_gain));
    lanes(at_off, 4, int16_t(uint16_t(c_off)));
  };
  chroma(bo, YUVCONV_COEF_U_TO_B, YUVCONV_COEF_U_OFFSET);
  chroma(ro, YUVCONV_COEF_V_TO_R, YUVCONV_COEF_V_OFFSET);
}
