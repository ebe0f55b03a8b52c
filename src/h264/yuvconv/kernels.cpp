// The special row kernels: UYVY packing, the NEON-arithmetic 4:2:0 to RGB
// kernels (portable code reproducing the vector lanes), the fixed BT.601
// kernels, the high-bit-depth kernels, the YUV copies and semi-planar output.

#include <algorithm>
#include <cstring>

#include "h264/yuvconv/kernels.h"
#include "h264/yuvconv/simd.h"

namespace {

// Turns rows of planar YUV into UYVY, RGB, planar or semi-planar output, with formats, steps,
// coefficients and lookup tables read from a YuvConvUnit. The work is done in templates inside
// unnamed namespaces, and YUVCONV_DEFINE wraps each instance in a plain function of one shared
// signature, so kernels can be stored in yuvconv_fast_kernels and compared by address.
// yuvconv_kernel_takes says which sizes a kernel accepts; it has to be asked first, because
// several loops leave trailing columns or rows unwritten when the size does not fit. The kernels
// keep no state between calls. For interlaced pictures, hibitRgb converts one field and
// yuvconv_field_rebuild then fills in the other field's rows.
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void store16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Takes 64 bits so that a sum with a large brightness is clamped rather than wrapped first.
inline int32_t clamp255(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 255)); }

// --- UYVY -------------------------------------------------------------------

enum class In { i420, imc4, yv16, i444 };
// Chosen at compile time, so the per-pixel loop carries no branch on it. Only the table variant
// changes chroma as well as luma.
enum class Luma { plain, brighter, darker, table };

// Each output word covers two luma samples and one U and V pair, taken without averaging. For i420
// and imc4 one chroma row serves two picture rows, so both are written in the same pass.
template <In L, Luma V>
void uyvy(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,
          int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  const int32_t b = unit->coef[0];
  const uint8_t* t = unit->table;
  auto luma = [&](uint8_t y) -> uint32_t {
    // Only one bound is tested in each variant: brighter needs coef[0] to be zero or more and
    // darker needs it to be zero or less. A sum outside 0 to 255 on the other side would spill
    // into the neighbouring bytes of the packed word.
    if constexpr (V == Luma::brighter) return uint32_t(std::min<int32_t>(y + b, 255));
    if constexpr (V == Luma::darker) return uint32_t(std::max<int32_t>(y + b, 0));
    if constexpr (V == Luma::table) return t[y];
    return y;
  };
  auto chroma = [&](uint8_t c, int base) -> uint32_t {
    // The table holds three runs of 256 entries: luma at 0, U at 256 and V at 512. The copy
    // kernels below index it the same way.
    if constexpr (V == Luma::table) return t[base + c];
    (void)base;
    return c;
  };
  constexpr bool two = L == In::i420 || L == In::imc4;
  // This pitch is the only difference between i420 and imc4 here: imc4 chroma rows are spaced like
  // luma rows.
  const int64_t cp = (L == In::imc4 || L == In::i444) ? src_pitch : yuvconv_chroma_pitch(src_pitch, 1);
  // The packed data starts one byte before the first Y byte.
  uint8_t* d = dst->plane[0] - 1;
  const uint8_t *sy = src->plane[0], *su = src->plane[1], *sv = src->plane[2];
  for (int32_t r = 0; r < rows; r += two ? 2 : 1) {
    // With an odd row count the last pass has no second row to write or read.
    const bool second = two && r + 1 < rows;
    for (int32_t x = 0; x + 1 < width; x += 2) {
      const int32_t cx = L == In::i444 ? x : x >> 1;
      const uint32_t u = chroma(su[cx], 256), v = chroma(sv[cx], 512) << 16;
      // Bytes land in the order U, Y, V, Y whatever the host's byte order, since store32 writes
      // the low byte first. The layout relies on every term fitting in 8 bits before its shift.
      store32(d + 2 * x, u | luma(sy[x]) << 8 | v | luma(sy[x + 1]) << 24);
      if (second) store32(d + dst_pitch + 2 * x, u | luma(sy[src_pitch + x]) << 8 | v | luma(sy[src_pitch + x + 1]) << 24);
    }
    d += int64_t(two ? 2 : 1) * dst_pitch;
    sy += int64_t(two ? 2 : 1) * src_pitch;
    su += cp;
    sv += cp;
  }
}

// --- NEON-arithmetic 4:2:0 to RGB ------------------------------------------------

struct FastCoef {
  // The gains carry 13 fraction bits, matching the shift in fastPixel, so 8192 stands for 1.0. The
  // three offsets are added after that shift and are therefore in output steps.
  int16_t cy, cug, cvg, ybias;
  int32_t cub, cvr;
  int16_t roff, goff, boff;
};

// Folds contrast and saturation into the matrix once per call, so the pixel loop only multiplies
// and adds.
FastCoef fastCoef(const YuvConvUnit* unit) {
  const uint64_t fl = unit->in_fmt.format_flags;
  // Full range adds 1 and BT.709 adds 2, which picks one of four matrix rows.
  const int16_t* m = yuvconv_fast_matrix_table[((fl & YUVFMT_FULL_RANGE) ? 1 : 0) + ((fl & YUVFMT_BT709) ? 2 : 0)];
  const YuvConvOptions& o = unit->options;
  FastCoef c;
  // Settings beyond 16 bits count as its limits, as for the other coefficients.
  const int64_t ct = std::clamp<int32_t>(o.contrast, -32768, 32767) + 128,
                st = std::clamp<int32_t>(o.saturation, -32768, 32767) + 128;
  // A contrast of 0 gives ct = 128, and the shift by 7 then returns the matrix gain unchanged.
  c.cy = int16_t((m[4] * ct) >> 7);
  // Chroma is scaled by both settings. With both at 0 the product is 128 * 128 = 16384, which the
  // shift by 14 cancels exactly.
  const int64_t k = ct * st;
  c.cug = int16_t((m[0] * k) >> 14);
  c.cvg = int16_t((m[1] * k) >> 14);
  c.cub = int32_t((m[2] * k) >> 14);
  c.cvr = int32_t((m[3] * k) >> 14);
  c.ybias = int16_t(int64_t(o.brightness) - m[5]);
  // Keeps the low 8 bits as a signed value, so the usable range of each offset is -128 to 127.
  c.roff = int8_t(o.red_offset), c.goff = int8_t(o.green_offset), c.boff = int8_t(o.blue_offset);
  return c;
}

// One pixel in the vector lanes' widths: 16-bit sample terms, 32-bit sums
// (which wrap like the lanes), the low 16 bits of the shifted sum, a 16-bit
// add of the offset and a saturating narrow.
inline void fastPixel(const FastCoef& c, int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g, int32_t* b) {
  // u and v arrive already centred on zero, whereas y is raw and gets its black level and
  // brightness here through ybias.
  const int16_t yv = int16_t(y + c.ybias);
  const uint32_t base = uint32_t(int32_t(yv) * c.cy);
  auto narrow = [](uint32_t sum, int16_t off) {
    // The order matters for matching the lanes: the shifted sum is cut to 16 bits before the
    // offset is added, and saturation to 0..255 comes last. Clamping earlier would give other
    // bytes for extreme settings.
    const int16_t s = int16_t(int32_t(sum) >> 13);
    return std::clamp<int32_t>(int16_t(s + off), 0, 255);
  };
  *b = narrow(base + uint32_t(u) * uint32_t(c.cub), c.boff);
  *r = narrow(base + uint32_t(v) * uint32_t(c.cvr), c.roff);
  *g = narrow(base + uint32_t(u * c.cug) + uint32_t(v * c.cvg), c.goff);
}

// Handles 4:2:0 at 1:1 only: the unit's steps are not read, and each chroma sample covers a block
// of two by two pixels.
template <bool Rgb32>
void fastRgb(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,
             int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  const FastCoef c = fastCoef(unit);
  // The shift is done on an unsigned value, so the source pitch has to be positive;
  // yuvconv_kernel_takes checks this.
  const int64_t cp = int64_t(uint32_t(src_pitch) >> unit->in_pitch_shift);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* sy = src->plane[0] + int64_t(r) * src_pitch;
    const uint8_t* su = src->plane[1] + int64_t(r >> 1) * cp;
    const uint8_t* sv = src->plane[2] + int64_t(r >> 1) * cp;
    uint8_t* d = dst->plane[0] + int64_t(r) * dst_pitch;
    // The vector code's tail pass rewrites the last 8 columns with the same
    // values, so converting every column once gives its bytes.
    for (int32_t x = 0; x < width; ++x) {
      int32_t R, G, B;
      fastPixel(c, sy[x], su[x >> 1] - 128, sv[x >> 1] - 128, &R, &G, &B);
      // The top byte of the 32-bit pixel stays 0 here, while fixedRgb and hibitRgb set it to 0xFF.
      // In the 16-bit form R = 255, G = 128, B = 0 packs to 31 << 11 | 32 << 5 = 0xFC00.
      if constexpr (Rgb32) store32(d + 4 * x, uint32_t(R) << 16 | uint32_t(G) << 8 | uint32_t(B));
      else store16(d + 2 * x, uint32_t(R >> 3) << 11 | uint32_t(G >> 2) << 5 | uint32_t(B >> 3));
    }
  }
}

// --- Fixed BT.601, nearest-neighbour scaling ---------------------------------

void stepTable(int32_t step, int32_t out[16]) {
  // Spreads a step given in sixteenths of a source sample over 16 outputs as whole advances. A
  // step of 16 gives all ones, 8 gives 0, 1, 0, 1 and so on, and 24 gives 1, 2, 1, 2. The 16
  // entries add up to exactly step, so the position does not drift when the table is reused with
  // an index & 15.
  for (int i = 0; i < 16; ++i) out[i] = ((i + 1) * step) / 16 - (i * step) / 16;
}

// Walks the output and moves through the source by the two step tables, repeating or skipping
// samples without filtering. Of the unit's picture settings only brightness is applied.
template <bool Rgb32>
void fixedRgb(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,
              int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  int32_t sx[16], sy[16];
  stepTable(unit->step_x, sx);
  stepTable(unit->step_y, sy);
  const int64_t bright = unit->options.brightness;
  const int64_t cp = yuvconv_chroma_pitch(src_pitch, unit->in_pitch_shift);
  constexpr int bpp = Rgb32 ? 4 : 2;
  int64_t src_row = 0;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* d = dst->plane[0] + int64_t(r) * dst_pitch;
    // A zero advance after the previous row means this row reads the same source row, so the
    // finished output is copied. The row just above must already be complete, which fixes the
    // top-down order.
    if (r > 0 && sy[(r - 1) & 15] == 0) {
      std::memcpy(d, d - dst_pitch, size_t(width) * bpp);
    } else {
      const uint8_t* ly = src->plane[0] + src_row * src_pitch;
      const uint8_t* lu = src->plane[1] + (src_row >> unit->in_sub_y) * cp;
      const uint8_t* lv = src->plane[2] + (src_row >> unit->in_sub_y) * cp;
      // At 1:1 the SIMD loop takes the leading pixels.
      const int32_t done = Rgb32 && unit->step_x == 16 ? yuvconv_simd_xrgb32(ly, lu, lv, d, width, bright) : 0;
      // Source and output columns are equal at 1:1, so the scalar loop can resume both from the
      // count the SIMD call returned. At other steps that count is 0.
      int64_t col = done;
      for (int32_t n = done; n < width;) {
        // Fixed point with 8192 as 1.0, with black at 16. For Y = 235, brightness 0 and neutral
        // chroma, 219 * 9576 = 2097144, and dividing by 8192 gives 255. Negative results end up as
        // 0 in the clamp, so the rounding direction of the division does not show.
        const int64_t t = (ly[col] + bright) * 9576 - 16 * 9576;
        const int64_t u = lu[col >> 1] - 128, v = lv[col >> 1] - 128;
        const uint32_t B = uint32_t(clamp255((t + 16591 * u) / 8192));
        const uint32_t R = uint32_t(clamp255((t + 13123 * v) / 8192));
        const uint32_t G = uint32_t(clamp255((t - 6686 * v - 3218 * u) / 8192));
        const uint32_t px = Rgb32 ? (0xFF000000u | R << 16 | G << 8 | B)
                                  : (((R << 8) & 0xF800) | ((G << 3) & 0x7E0) | (B >> 3));
        // One colour for every output pixel that maps to this column.
        do {
          if constexpr (Rgb32) store32(d + 4 * n, px);
          else store16(d + 2 * n, px);
          // The advance is indexed by the output column, not the source column. With a step of 8,
          // columns 0 and 1 share a colour: sx[0] is 0, so the loop runs again, and sx[1] is 1, so
          // it ends.
          col += sx[n & 15];
          ++n;
        } while (n < width && sx[(n - 1) & 15] == 0);
      }
    }
    // Advances even after a copied row; skipping it there would freeze the source position.
    src_row += sy[r & 15];
  }
}

// --- High bit depth 4:2:0 to xRGB32 ------------------------------------------

template <int N>
void hibitRgb(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,
              int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  // Brings each little-endian 16-bit sample down to 8 bits and then applies the unit's prepared
  // coefficients. N is the number of bits beyond 8, so the 10-bit kernel uses N = 2.
  const int16_t* k = unit->coef;
  const int32_t lg = k[YUVCONV_COEF_Y_GAIN], lo = k[YUVCONV_COEF_Y_OFFSET], ub = k[YUVCONV_COEF_U_TO_B],
                ug = k[YUVCONV_COEF_U_TO_G], uo = k[YUVCONV_COEF_U_OFFSET], vr = k[YUVCONV_COEF_V_TO_R],
                vg = k[YUVCONV_COEF_V_TO_G], vo = k[YUVCONV_COEF_V_OFFSET];
  const bool dither = unit->options.flags & YUVCONV_OPT_DITHER;
  // In field mode only the rows of one field are converted, by doubling both pitches and halving
  // the row count. For the bottom field all planes start one row further down.
  const bool field = yuvconv_field_mode(unit, rows);
  const bool bottom = field && (unit->picture_flags & YUVCONV_PIC_BOTTOM);
  int64_t sp = src_pitch, dp = dst_pitch;
  const uint8_t *sy = src->plane[0], *su = src->plane[1], *sv = src->plane[2];
  uint8_t* d = dst->plane[0];
  int32_t n_rows = rows;
  if (field) {
    if (bottom) sy += sp, su += sp, sv += sp, d += dp;
    sp *= 2, dp *= 2, n_rows = rows >> 1;
  }
  // The largest sample value, 1023 for N = 2. Dithering tests against it so that the added amount
  // cannot push a bright sample past 255.
  constexpr uint32_t top = (1u << (8 + N)) - 1;
  for (int32_t r = 0; r < n_rows; ++r) {
    const uint8_t* ly = sy + r * sp;
    // Chroma rows are spaced by the full luma pitch here, not by a halved one as in fixedRgb.
    const uint8_t* lu = su + (r >> 1) * sp;
    const uint8_t* lv = sv + (r >> 1) * sp;
    uint8_t* out = d + r * dp;
    const uint16_t* dm = yuvconv_dither_tables[N - 1][r & 7];
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t D = dither ? dm[x & 7] : 0;
      // With N = 2 a sample of 513 reduces to 128, or to 129 when the dither adds 3. A sample of
      // 1022 plus 3 exceeds 1023 and becomes 255.
      auto reduce = [&](uint32_t s) -> int32_t { return dither ? (s + D > top ? 255 : int32_t((s + D) >> N)) : int32_t(s >> N); };
      const int32_t y8 = reduce(load16(ly + 2 * x)), u8 = reduce(load16(lu + 2 * (x >> 1))),
                    v8 = reduce(load16(lv + 2 * (x >> 1)));
      // The sample is raised by 7 bits, the product drops 16 and the final shift drops 4, so a
      // gain of 8192 is 1.0. For y8 = 100 and offset 0: 12800 * 8192 >> 16 = 1600, and 1600 >> 4 =
      // 100. The low 4 bits are kept until luma and chroma have been summed.
      const int32_t yt = ((y8 << 7) + lo) * lg >> 16;
      const int32_t uu = (u8 << 7) + uo, vv = (v8 << 7) + vo;
      const uint32_t R = uint32_t(clamp255((yt + ((vv * vr) >> 16)) >> 4));
      const uint32_t G = uint32_t(clamp255((yt + ((vv * vg) >> 16) + ((uu * ug) >> 16)) >> 4));
      const uint32_t B = uint32_t(clamp255((yt + ((uu * ub) >> 16)) >> 4));
      store32(out + 4 * x, 0xFF000000u | R << 16 | G << 8 | B);
    }
  }
  // Has to follow the loop, because the missing rows are built from finished RGB rows. It gets the
  // undivided pitch and the plane's first row, not the shifted start used for the bottom field.
  if (field) yuvconv_field_rebuild(dst->plane[0], dst_pitch, int64_t(width) * 4, rows >> 1, rows, bottom, 1, true);
}

// --- YUV copies -----------------------------------------------------------

}  // namespace

// True only for an interlaced picture with separate fields, no transpose or mirror, and a vertical
// step of 16, meaning 1:1. The row count must also split evenly, so a 4:2:0 picture of 6 rows is
// handled as a whole frame.
bool yuvconv_field_mode(const YuvConvUnit* unit, int32_t rows) {
  const uint32_t pf = unit->picture_flags;
  if (!(pf & YUVCONV_PIC_INTERLACED) || !(pf & YUVCONV_PIC_FIELDS) || unit->transpose || unit->mirror || unit->step_y != 16)
    return false;
  // Subsampled chroma rows alternate between the fields, so a field pair of
  // them needs four picture rows.
  const bool sub = unit->in_sub_y > 0 || (unit->out_kind == 12 && unit->out_sub_y > 0);
  return rows % (sub ? 4 : 2) == 0;
}

// Expects one field's rows to be in place at every second row of the picture, and fills the rows
// between them with the average of the rows above and below. Only the missing rows are written, so
// each average reads converted data.
void yuvconv_field_rebuild(uint8_t* base, int64_t pitch, int64_t row_bytes, int32_t converted, int32_t rows,
                           bool bottom, int sample_bytes, bool alpha32) {
  if (converted <= 0) return;
  const int32_t parity = bottom ? 1 : 0;
  for (int32_t f = 1; f < converted; ++f) {
    // Converted rows sit at 2 * f + parity, so this is the gap just above row f. With 8 rows and 4
    // converted, the top field fills rows 1, 3 and 5, the bottom field rows 2, 4 and 6.
    const int64_t row = 2 * f + parity - 1;
    if (row + 1 >= rows) break;
    uint8_t* m = base + row * pitch;
    const uint8_t *a = m - pitch, *b = m + pitch;
    if (sample_bytes == 2) {
      // Two-byte samples must be averaged whole. For 255 and 257 the result is 256, while
      // averaging the bytes separately would give 384.
      for (int64_t i = 0; i + 1 < row_bytes; i += 2) store16(m + i, (load16(a + i) + load16(b + i) + 1) >> 1);
    } else {
      for (int64_t i = 0; i < row_bytes; ++i) m[i] = uint8_t((a[i] + b[i] + 1) >> 1);
    }
    if (alpha32)
      for (int64_t i = 3; i < row_bytes; i += 4) m[i] = 0xFF;
  }
  // One edge row has a neighbour on one side only and is copied from it: row 0 from row 1 for the
  // bottom field, the last row from the one above it for the top field.
  if (bottom) {
    if (rows > 1) std::memcpy(base, base + pitch, size_t(row_bytes));
  } else if (2 * converted - 1 < rows) {
    std::memcpy(base + int64_t(2 * converted - 1) * pitch, base + int64_t(2 * converted - 2) * pitch,
                size_t(row_bytes));
  }
}

// Copies at 1:1 and changes only the vertical chroma sampling, by repeating or dropping rows.
// Chroma width follows the input, so both formats need the same horizontal sampling.
void yuvconv_yuv_adjust_copy(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src,
                             int32_t dst_pitch, int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  // A group of 2^m luma rows is the smallest unit that holds whole chroma rows on both sides. Rows
  // beyond the last full group are not copied, hence the divisibility test in
  // yuvconv_kernel_takes.
  const int32_t vi = unit->in_sub_y, vo = unit->out_sub_y, m = std::max(vi, vo);
  const uint8_t* t = unit->table;
  const int32_t b = unit->options.brightness;
  const int64_t icp = yuvconv_chroma_pitch(src_pitch, unit->in_pitch_shift),
                ocp = yuvconv_chroma_pitch(dst_pitch, unit->out_pitch_shift);
  const int32_t cw = width >> unit->in_sub_x;
  const uint8_t *sy = src->plane[0], *su = src->plane[1], *sv = src->plane[2];
  uint8_t *dy = dst->plane[0], *du = dst->plane[1], *dv = dst->plane[2];
  for (int32_t g = 0; g < (rows >> m); ++g) {
    for (int32_t i = 0; i < (1 << m); ++i) {
      // A table takes priority, and the brightness option is then not applied on top of it.
      if (t) for (int32_t x = 0; x < width; ++x) dy[x] = t[sy[x]];
      else if (b == 0) std::memcpy(dy, sy, size_t(width));
      else for (int32_t x = 0; x < width; ++x) dy[x] = uint8_t(clamp255(int64_t(sy[x]) + b));
      dy += dst_pitch, sy += src_pitch;
    }
    // From 4:2:0 to 4:2:2 (vi = 1, vo = 0) each chroma row is written twice for its two luma rows.
    // In the opposite direction one row is written and the source moves on by two, which drops
    // every second row.
    const int32_t copies = vi >= vo ? (1 << (vi - vo)) : 1;
    for (int32_t c = 0; c < copies; ++c) {
      if (t) {
        for (int32_t x = 0; x < cw; ++x) du[x] = t[256 + su[x]], dv[x] = t[512 + sv[x]];
      } else {
        std::memcpy(du, su, size_t(cw));
        std::memcpy(dv, sv, size_t(cw));
      }
      du += ocp, dv += ocp;
    }
    const int64_t advance = vo > vi ? (int64_t{1} << (vo - vi)) : 1;
    su += advance * icp, sv += advance * icp;
  }
}

// Scales one plane by nearest sample. Modes are source steps in sixteenths: 4 and 8 enlarge four
// and two times, 16 copies, and 32, 64 and 128 take every 2nd, 4th and 8th sample. A horizontal
// mode outside this list writes nothing to the row.
void yuvconv_scale_plane(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t src_pitch,
                         int32_t dst_pitch, int32_t h_mode, int32_t v_mode, const uint8_t* table) {
  auto map = [&](uint8_t v) { return table ? table[v] : v; };
  for (int32_t r = 0; r < rows; ++r) {
    switch (h_mode) {
      case 4:
        // Writes whole groups of four, so up to three trailing columns stay untouched when the
        // width is not a multiple of 4.
        for (int32_t x = 0; x + 3 < width; x += 4) std::memset(dst + x, map(src[x >> 2]), 4);
        break;
      case 8:
        for (int32_t x = 0; x < width; ++x) dst[x] = map(src[x >> 1]);
        break;
      case 16:
        if (table) for (int32_t x = 0; x < width; ++x) dst[x] = table[src[x]];
        else std::memcpy(dst, src, size_t(width));
        break;
      case 32: case 64: case 128: {
        const int32_t s = h_mode / 16;
        for (int32_t x = 0; x < width; ++x) dst[x] = map(src[int64_t(x) * s]);
        break;
      }
      default: break;
    }
    dst += dst_pitch;
    switch (v_mode) {
      // The source moves on only after the fourth use of a row, at r = 3, 7 and so on.
      case 4: if ((r & 3) == 3) src += src_pitch; break;
      case 8: if (r & 1) src += src_pitch; break;
      case 16: src += src_pitch; break;
      case 32: case 64: case 128: src += int64_t(v_mode / 16) * src_pitch; break;
      default: break;
    }
  }
}

void yuvconv_yuv_scaled_copy(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src,
                             int32_t dst_pitch, int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  const uint8_t* t = unit->table;
  yuvconv_scale_plane(src->plane[0], dst->plane[0], width, rows, src_pitch, dst_pitch, unit->step_x, unit->step_y,
                      t);
  // Chroma needs its own step when the two formats are subsampled differently. At step 16, going
  // from 4:4:4 to 4:2:0 gives 32, which takes every second sample, and the reverse gives 8, which
  // writes each sample twice.
  auto mode = [](int32_t step, int32_t d) { return d > 0 ? step << d : d == 0 ? step : step >> -d; };
  const int32_t hm = mode(unit->step_x, unit->out_sub_x - unit->in_sub_x);
  const int32_t vm = mode(unit->step_y, unit->out_sub_y - unit->in_sub_y);
  const int32_t icp = int32_t(yuvconv_chroma_pitch(src_pitch, unit->in_pitch_shift)),
                ocp = int32_t(yuvconv_chroma_pitch(dst_pitch, unit->out_pitch_shift));
  for (int p = 1; p < 3; ++p)
    yuvconv_scale_plane(src->plane[p], dst->plane[p], width >> unit->out_sub_x, rows >> unit->out_sub_y, icp, ocp, hm,
                        vm, t ? t + 256 * p : nullptr);
}

namespace {

// Copies luma unchanged and interleaves chroma to half size in both directions. Surplus chroma
// rows and samples are dropped, not averaged.
template <int SubY, int SubX>  // input chroma taken every 2^SubY rows, 2^SubX samples
void semiplanar(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,
                int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst->plane[0] + int64_t(r) * dst_pitch, src->plane[0] + int64_t(r) * src_pitch, size_t(width));
  // The order of the interleaved pair is read from the destination pointers: V one byte after U
  // means U comes first. Otherwise plane[2] is taken as the start of the pairs and V is written
  // first.
  const bool nv12 = dst->plane[2] == dst->plane[1] + 1;
  uint8_t* out = nv12 ? dst->plane[1] : dst->plane[2];
  const uint8_t* first = nv12 ? src->plane[1] : src->plane[2];
  const uint8_t* second = nv12 ? src->plane[2] : src->plane[1];
  const int64_t icp = yuvconv_chroma_pitch(src_pitch, unit->in_pitch_shift);
  for (int32_t r = 0; r < rows / 2; ++r) {
    const uint8_t *a = first + (int64_t(r) << SubY) * icp, *b = second + (int64_t(r) << SubY) * icp;
    // The interleaved rows hold width bytes each and are spaced by the full luma pitch.
    uint8_t* o = out + int64_t(r) * dst_pitch;
    for (int32_t i = 0; i < width / 2; ++i) o[2 * i] = a[i << SubX], o[2 * i + 1] = b[i << SubX];
  }
}

}  // namespace

// The kernel is taken as a variadic argument because the commas between template arguments would
// otherwise split it into several macro arguments.
#define YUVCONV_DEFINE(name, ...)                                                                                    \
  void name(const YuvConvUnit* unit, const YuvConvPlanes* dst, const YuvConvPlanes* src, int32_t dst_pitch,           \
            int32_t src_pitch, int32_t width, int32_t rows, int32_t alt) {                                          \
    __VA_ARGS__(unit, dst, src, dst_pitch, src_pitch, width, rows, alt);                                            \
  }
// YUVCONV_UYVY_KERNELS pastes these names together from the layout name, so a renamed kernel also
// needs its table row changed.
YUVCONV_DEFINE(yuvconv_i420_to_uyvy, uyvy<In::i420, Luma::plain>)
YUVCONV_DEFINE(yuvconv_i420_to_uyvy_brighter, uyvy<In::i420, Luma::brighter>)
YUVCONV_DEFINE(yuvconv_i420_to_uyvy_darker, uyvy<In::i420, Luma::darker>)
YUVCONV_DEFINE(yuvconv_i420_to_uyvy_table, uyvy<In::i420, Luma::table>)
YUVCONV_DEFINE(yuvconv_imc4_to_uyvy, uyvy<In::imc4, Luma::plain>)
YUVCONV_DEFINE(yuvconv_imc4_to_uyvy_brighter, uyvy<In::imc4, Luma::brighter>)
YUVCONV_DEFINE(yuvconv_imc4_to_uyvy_darker, uyvy<In::imc4, Luma::darker>)
YUVCONV_DEFINE(yuvconv_imc4_to_uyvy_table, uyvy<In::imc4, Luma::table>)
YUVCONV_DEFINE(yuvconv_yv16_to_uyvy, uyvy<In::yv16, Luma::plain>)
YUVCONV_DEFINE(yuvconv_yv16_to_uyvy_brighter, uyvy<In::yv16, Luma::brighter>)
YUVCONV_DEFINE(yuvconv_yv16_to_uyvy_darker, uyvy<In::yv16, Luma::darker>)
YUVCONV_DEFINE(yuvconv_yv16_to_uyvy_table, uyvy<In::yv16, Luma::table>)
YUVCONV_DEFINE(yuvconv_i444_to_uyvy, uyvy<In::i444, Luma::plain>)
YUVCONV_DEFINE(yuvconv_i444_to_uyvy_brighter, uyvy<In::i444, Luma::brighter>)
YUVCONV_DEFINE(yuvconv_i444_to_uyvy_darker, uyvy<In::i444, Luma::darker>)
YUVCONV_DEFINE(yuvconv_i444_to_uyvy_table, uyvy<In::i444, Luma::table>)
YUVCONV_DEFINE(yuvconv_yuv420_to_rgb32_fast, fastRgb<true>)
YUVCONV_DEFINE(yuvconv_yuv420_to_rgb16_fast, fastRgb<false>)
YUVCONV_DEFINE(yuvconv_yuv420_to_xrgb32, fixedRgb<true>)
YUVCONV_DEFINE(yuvconv_yuv420_to_rgb565, fixedRgb<false>)
YUVCONV_DEFINE(yuvconv_yuv420p9_to_xrgb32, hibitRgb<1>)
YUVCONV_DEFINE(yuvconv_yuv420p10_to_xrgb32, hibitRgb<2>)
YUVCONV_DEFINE(yuvconv_yuv420p16_to_xrgb32, hibitRgb<8>)
YUVCONV_DEFINE(yuvconv_yuv420_to_semiplanar, semiplanar<0, 0>)
YUVCONV_DEFINE(yuvconv_yuv422_to_semiplanar, semiplanar<1, 0>)
YUVCONV_DEFINE(yuvconv_yuv444_to_semiplanar, semiplanar<1, 1>)
#undef YUVCONV_DEFINE

// The NEON-arithmetic RGB kernels fill all four slots of their rows.
#define YUVCONV_ONE_KERNEL(k) k, k, k, k
#define YUVCONV_UYVY_KERNELS(in) yuvconv_##in##_to_uyvy, yuvconv_##in##_to_uyvy_brighter, \
                                 yuvconv_##in##_to_uyvy_darker, yuvconv_##in##_to_uyvy_table
const YuvFastKernelRow yuvconv_fast_kernels[] = {
    {yuvconv_fourcc("I420"), yuvconv_fourcc("R32_"), YUVCONV_ONE_KERNEL(yuvconv_yuv420_to_rgb32_fast)},
    {yuvconv_fourcc("IMC4"), yuvconv_fourcc("R32_"), YUVCONV_ONE_KERNEL(yuvconv_yuv420_to_rgb32_fast)},
    {yuvconv_fourcc("I420"), yuvconv_fourcc("R16_"), YUVCONV_ONE_KERNEL(yuvconv_yuv420_to_rgb16_fast)},
    {yuvconv_fourcc("IMC4"), yuvconv_fourcc("R16_"), YUVCONV_ONE_KERNEL(yuvconv_yuv420_to_rgb16_fast)},
    {yuvconv_fourcc("I420"), yuvconv_fourcc("UYVY"), YUVCONV_UYVY_KERNELS(i420)},
    {yuvconv_fourcc("IMC4"), yuvconv_fourcc("UYVY"), YUVCONV_UYVY_KERNELS(imc4)},
    {yuvconv_fourcc("YV16"), yuvconv_fourcc("UYVY"), YUVCONV_UYVY_KERNELS(yv16)},
    {yuvconv_fourcc("I444"), yuvconv_fourcc("UYVY"), YUVCONV_UYVY_KERNELS(i444)},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};
#undef YUVCONV_UYVY_KERNELS
#undef YUVCONV_ONE_KERNEL

// Answers whether kernel k writes the whole picture at this size. A kernel not named here, such as
// the fixed BT.601 ones, is accepted at every size.
bool yuvconv_kernel_takes(const YuvConvUnit* unit, YuvConvRowKernel k, int32_t, int32_t src_pitch, int32_t width,
                          int32_t rows) {
  // The closing row with in_code 0 ends the search. A kernel listed in two rows is judged by the
  // first, which is sound only while such rows share the same rule.
  for (const YuvFastKernelRow* row = yuvconv_fast_kernels; row->in_code; ++row) {
    if (k != row->plain && k != row->brighter && k != row->darker && k != row->table) continue;
    if (row->plain == yuvconv_yuv420_to_rgb32_fast || row->plain == yuvconv_yuv420_to_rgb16_fast)
      return width >= 8 && rows % 2 == 0 && src_pitch > 0;
    // These two layouts are written in row pairs and need an even row count; the other two need
    // only an even width.
    const bool two_rows = row->in_code == yuvconv_fourcc("I420") || row->in_code == yuvconv_fourcc("IMC4");
    return width % 2 == 0 && (!two_rows || rows % 2 == 0);
  }
  if (k == yuvconv_yuv420p9_to_xrgb32 || k == yuvconv_yuv420p10_to_xrgb32 || k == yuvconv_yuv420p16_to_xrgb32)
    return width % 4 == 0;
  if (k == yuvconv_yuv_adjust_copy)
    return rows % (1 << std::max(unit->in_sub_y, unit->out_sub_y)) == 0 && width % (1 << unit->in_sub_x) == 0;
  if (k == yuvconv_yuv_scaled_copy) {
    // Horizontal mode 4 writes whole words; odd sizes would leave chroma unwritten.
    const int32_t d = unit->out_sub_x - unit->in_sub_x;
    // Repeats the chroma step computed in yuvconv_yuv_scaled_copy, and the two must stay in
    // agreement. Enlarging by step 8 from 4:2:0 to 4:4:4 gives 4, so a width of 6 is refused
    // because its chroma rows would end two samples short.
    const int32_t hm = d > 0 ? unit->step_x << d : d == 0 ? unit->step_x : unit->step_x >> -d;
    const int32_t cw = width >> unit->out_sub_x;
    return width % (1 << unit->out_sub_x) == 0 && rows % (1 << unit->out_sub_y) == 0 &&
           (unit->step_x != 4 || width % 4 == 0) && (hm != 4 || cw % 4 == 0);
  }
  if (k == yuvconv_yuv420_to_semiplanar || k == yuvconv_yuv422_to_semiplanar || k == yuvconv_yuv444_to_semiplanar)
    return width % 2 == 0 && rows % 2 == 0;
  return true;
}
