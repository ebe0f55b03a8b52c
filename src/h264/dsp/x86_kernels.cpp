// The x86 set of the 8-bit table (SSSE3): luma and chroma interpolation, the
// transforms with their adds, the lossless and the DC-only adds, the edge filters, intra
// prediction of every size and weighted prediction. It goes over the
// NEON set and keeps its layout word (column-major coefficients). Built as
// its own object with -mssse3; installed only where the CPU has SSSE3.
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "h264/dsp/alt_sets.h"
#include "h264/dsp/x86_common.h"

namespace {

// Interpolation, residual, prediction and weighting code steps the work buffer by R. The edge
// filters and interpolation sources take their row step as an argument instead.
constexpr int R = 32;  // work-buffer row step

// Loads and stores of W bytes (4, 8 or 16), never past the block.
template <int W>
inline __m128i ld(const uint8_t* p) {
  // Width 2 serves the narrowest chroma and weighting blocks. The memcpy makes an unaligned read
  // well defined, and the lanes above W come out as zero, which lets the code below widen and
  // filter a full register without caring how many lanes are in use.
  if constexpr (W == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (W == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (W == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}
template <int W>
inline void st(uint8_t* p, __m128i v) {
  // Writes exactly W bytes. Neighbouring blocks share the same rows of the work buffer, so a wider
  // store would overwrite samples beside the block.
  if constexpr (W == 2) {
    const uint16_t w = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &w, 2);
  } else if constexpr (W == 4) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
  } else if constexpr (W == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

inline __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// ---------------------------------------------------------------------------
// Luma six-tap.

// a - 5b + 20c + 20d - 5e + f on 16-bit lanes (8-bit inputs stay within 16 bits).
inline __m128i tap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  // Forms 4(c + d) - (b + e) and multiplies it by 5 as t + 4t, so no multiply instruction is
  // needed. The extremes for 8-bit input are -10 * 255 = -2550 and 42 * 255 = 10710. With c = 255
  // and the others 0, t goes 1020, then 5100.
  __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
  t = _mm_add_epi16(t, _mm_slli_epi16(t, 2));
  return _mm_add_epi16(t, _mm_add_epi16(a, f));
}

// Adds half of 32 and shifts arithmetically, leaving the clamp to the unsigned pack. The extremes
// show why it is needed: -2550 becomes -80 and is stored as 0, and 10710 becomes 335 and is stored
// as 255.
inline __m128i round5(__m128i lo, __m128i hi) {
  const __m128i k16 = _mm_set1_epi16(16);
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, k16), 5), _mm_srai_epi16(_mm_add_epi16(hi, k16), 5));
}

// Raw horizontal sums of one row of W outputs at s: lanes 0-7 and 8-15.
template <int W>
inline void sumsH(const uint8_t* s, __m128i& lo, __m128i& hi) {
  // The six loads together cover W + 5 samples, from s - 2 to s + W + 2, so two columns to the
  // left and three to the right of the block must be readable.
  const __m128i a = ld<W>(s - 2), b = ld<W>(s - 1), c = ld<W>(s), d = ld<W>(s + 1), e = ld<W>(s + 2),
                f = ld<W>(s + 3);
  lo = tap(lo16(a), lo16(b), lo16(c), lo16(d), lo16(e), lo16(f));
  if constexpr (W == 16) hi = tap(hi16(a), hi16(b), hi16(c), hi16(d), hi16(e), hi16(f));
  else hi = _mm_setzero_si128();
}
template <int W>
inline __m128i rowH(const uint8_t* s) {
  __m128i lo, hi;
  sumsH<W>(s, lo, hi);
  return round5(lo, hi);
}
template <int W>
inline __m128i rowV(const uint8_t* s, ptrdiff_t ss) {
  // Same filter down a column: the rows from two above to three below s must be readable. The sums
  // are rounded at once here, unlike those sumsH hands to planeJ.
  const __m128i a = ld<W>(s - 2 * ss), b = ld<W>(s - ss), c = ld<W>(s), d = ld<W>(s + ss), e = ld<W>(s + 2 * ss),
                f = ld<W>(s + 3 * ss);
  const __m128i lo = tap(lo16(a), lo16(b), lo16(c), lo16(d), lo16(e), lo16(f));
  const __m128i hi =
      W == 16 ? tap(hi16(a), hi16(b), hi16(c), hi16(d), hi16(e), hi16(f)) : _mm_setzero_si128();
  return round5(lo, hi);
}

// The vertical six-tap of raw sums, in 32 bits, rounded by 10.
inline __m128i tap32x8(__m128i m0, __m128i m1, __m128i m2, __m128i m3, __m128i m4, __m128i m5) {
  // Adding the symmetric taps first halves the multiplications. The inputs are raw sums of at most
  // 10710, so a pair reaches at most 21420 and stays within a signed 16-bit lane.
  const __m128i cd = _mm_add_epi16(m2, m3), be = _mm_add_epi16(m1, m4), af = _mm_add_epi16(m0, m5);
  const __m128i k = _mm_set1_epi32(0xFFFB0014);  // (20, -5) pairs
  const __m128i one = _mm_set1_epi32(0x00010001);
  const __m128i r512 = _mm_set1_epi16(512);
  // Interleaving cd with be puts each pair beside its weights, so one madd yields 20 * cd - 5 * be
  // in 32 bits. A product such as 20 * 21420 = 428400 would not fit 16 bits.
  const __m128i x0 = _mm_madd_epi16(_mm_unpacklo_epi16(cd, be), k);
  const __m128i x1 = _mm_madd_epi16(_mm_unpackhi_epi16(cd, be), k);
  // af has weight 1. Interleaved with 512 and multiplied by ones, it is sign-extended and gets its
  // rounding term in the same instruction.
  const __m128i y0 = _mm_madd_epi16(_mm_unpacklo_epi16(af, r512), one);
  const __m128i y1 = _mm_madd_epi16(_mm_unpackhi_epi16(af, r512), one);
  // A flat area of 100 has raw sums of 3200, so cd, be and af are each 6400 and the total is 16 *
  // 6400 = 102400. With 512 added and shifted by 10 that gives 100 again. Results lie between
  // about -210 and 464, so this signed pack loses nothing; planeJ clamps to bytes.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(x0, y0), 10), _mm_srai_epi32(_mm_add_epi32(x1, y1), 10));
}

// The centre plane j of W rows.
template <int W>
inline void planeJ(const uint8_t* s, ptrdiff_t ss, __m128i* out) {
  // W output rows use sum rows y to y + 5, so W + 5 are computed once and shared. Entry 0 belongs
  // to source row -2. Keeping the sums unrounded matters: rounding after the horizontal pass would
  // change the result.
  __m128i lo[W + 5], hi[W + 5];
  for (int y = 0; y < W + 5; ++y) sumsH<W>(s + (y - 2) * ss, lo[y], hi[y]);
  for (int y = 0; y < W; ++y) {
    const __m128i l = tap32x8(lo[y], lo[y + 1], lo[y + 2], lo[y + 3], lo[y + 4], lo[y + 5]);
    const __m128i h =
        W == 16 ? tap32x8(hi[y], hi[y + 1], hi[y + 2], hi[y + 3], hi[y + 4], hi[y + 5]) : _mm_setzero_si128();
    out[y] = _mm_packus_epi16(l, h);
  }
}

template <int W, int pos, bool average>
void luma(uint8_t* dst, const uint8_t* s, ptrdiff_t ss) {
  // pos packs the quarter-sample fractions as fx + 4 * fy, so 7 means fx 3, fy 1. The centre plane
  // is computed only for positions 6, 9, 10, 11 and 14; the others keep a one-element dummy array.
  constexpr int fx = pos & 3, fy = pos >> 2;
  constexpr bool needJ = (fx == 2 && fy != 0) || (fy == 2 && fx != 0);
  __m128i j[needJ ? W : 1];
  if constexpr (needJ) planeJ<W>(s, ss, j);
  for (int y = 0; y < W; ++y) {
    const uint8_t* r = s + y * ss;
    __m128i v;
    // The order of the tests matters: the whole and half positions 0, 2, 8 and 10 go first, so
    // what remains is the average of two neighbours. A fraction of 3 selects the farther one, one
    // column right or one row down. For pos 7 (fx 3, fy 1) that is rowH at r and rowV at r + 1;
    // for pos 13 (fx 1, fy 3) it is rowH one row down and rowV at r.
    if constexpr (pos == 0) v = ld<W>(r);
    else if constexpr (pos == 2) v = rowH<W>(r);
    else if constexpr (pos == 8) v = rowV<W>(r, ss);
    else if constexpr (pos == 10) v = j[y];
    else if constexpr (fy == 0) v = _mm_avg_epu8(rowH<W>(r), ld<W>(r + (fx == 3)));
    else if constexpr (fx == 0) v = _mm_avg_epu8(rowV<W>(r, ss), ld<W>(r + (fy == 3) * ss));
    else if constexpr (fx == 2) v = _mm_avg_epu8(j[y], rowH<W>(r + (fy == 3) * ss));
    else if constexpr (fy == 2) v = _mm_avg_epu8(j[y], rowV<W>(r + (fx == 3), ss));
    else v = _mm_avg_epu8(rowH<W>(r + (fy == 3) * ss), rowV<W>(r + (fx == 3), ss));
    uint8_t* d = dst + y * R;
    // For the averaging form the result is (v + d + 1) >> 1 with what dst already holds, so the
    // other prediction has to be written first.
    if constexpr (average) v = _mm_avg_epu8(v, ld<W>(d));
    st<W>(d, v);
  }
}

template <int W, bool average, size_t... P>
constexpr std::array<H264DecLumaMc8, 16> lumaRow(std::index_sequence<P...>) {
  // Expands to the sixteen kernels in order of pos, so the table index is the position itself.
  return {&luma<W, int(P), average>...};
}

// ---------------------------------------------------------------------------
// Chroma bilinear: pairs of neighbours times pairs of weights (maddubs).

template <int W, bool average>
void chroma(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  // A whole-sample vector is a copy and takes neither column W nor row W of the source, which the
  // bilinear path below reads.
  if (mx == 0 && my == 0) {
    for (int y = 0; y < W; ++y, d += R, s += ss) st<W>(d, average ? _mm_avg_epu8(ld<W>(s), ld<W>(d)) : ld<W>(s));
    return;
  }
  // The four weights sum to 64 for mx and my in 0 .. 7. For mx 2, my 4 they are 24, 8, 24 and 8.
  const int wa = (8 - mx) * (8 - my), wb = mx * (8 - my), wc = (8 - mx) * my, wd = mx * my;
  // maddubs takes unsigned samples first and signed byte weights second, so the weights must stay
  // below 128; the largest, with one fraction 0, is 56. The low byte meets s[x] and the high byte
  // s[x + 1], matching the interleave of the loads.
  const __m128i ab = _mm_set1_epi16(static_cast<int16_t>(wa | wb << 8));
  const __m128i cd = _mm_set1_epi16(static_cast<int16_t>(wc | wd << 8));
  const __m128i k32 = _mm_set1_epi16(32);
  __m128i top = _mm_unpacklo_epi8(ld<W>(s), ld<W>(s + 1));
  for (int y = 0; y < W; ++y, d += R) {
    s += ss;
    const __m128i bottom = _mm_unpacklo_epi8(ld<W>(s), ld<W>(s + 1));
    __m128i v = _mm_add_epi16(_mm_maddubs_epi16(top, ab), _mm_maddubs_epi16(bottom, cd));
    // The weighted sum is at most 64 * 255 = 16320, so adding 32 cannot overflow a lane and a
    // logical shift is enough.
    v = _mm_srli_epi16(_mm_add_epi16(v, k32), 6);
    v = _mm_packus_epi16(v, v);
    if constexpr (average) v = _mm_avg_epu8(v, ld<W>(d));
    st<W>(d, v);
    // The lower row of this line is the upper row of the next, so each of the W + 1 source rows is
    // loaded and interleaved once.
    top = bottom;
  }
}

// ---------------------------------------------------------------------------
// Transforms. Coefficient blocks are column-major: a loaded vector is a
// column, so the first (row) pass works across vectors.

// The residual of two rows of four (16-bit, rows y and y+1 in the low and
// high halves) added to dst, saturated.
inline void addTwoRows4(uint8_t* d, __m128i r) {
  // Both rows are gathered into one register to be added together. The saturating add keeps a
  // large residual from wrapping before the pack clamps it: 200 + 100 = 300 is stored as 255, and
  // 200 + 32767 stops at 32767 and is stored as 255 too.
  const __m128i px = _mm_unpacklo_epi32(ld<4>(d), ld<4>(d + R));
  const __m128i v = _mm_packus_epi16(_mm_adds_epi16(lo16(px), r), r);
  st<4>(d, v);
  st<4>(d + R, _mm_srli_si128(v, 4));
}
inline void addRow8(uint8_t* d, __m128i r) {
  const __m128i v = _mm_adds_epi16(lo16(ld<8>(d)), r);
  st<8>(d, _mm_packus_epi16(v, v));
}

// One four-point butterfly over four vectors.
inline void tr4(__m128i& a0, __m128i& a1, __m128i& a2, __m128i& a3) {
  // Works in place: the inputs are coefficients 0 to 3 and the outputs samples 0 to 3. All four
  // intermediates are taken before the first write, since each output depends on two of them.
  const __m128i e = _mm_add_epi16(a0, a2), f = _mm_sub_epi16(a0, a2);
  const __m128i g = _mm_sub_epi16(_mm_srai_epi16(a1, 1), a3), h = _mm_add_epi16(a1, _mm_srai_epi16(a3, 1));
  a0 = _mm_add_epi16(e, h);
  a1 = _mm_add_epi16(f, g);
  a2 = _mm_sub_epi16(f, g);
  a3 = _mm_sub_epi16(e, h);
}

void idct4x4Add(uint8_t* dst, int16_t* coef, int) {
  // Each load is one column of four coefficients. They are only read here, and the third parameter
  // is unused.
  __m128i c0 = ld<8>(reinterpret_cast<uint8_t*>(coef)), c1 = ld<8>(reinterpret_cast<uint8_t*>(coef + 4));
  __m128i c2 = ld<8>(reinterpret_cast<uint8_t*>(coef + 8)), c3 = ld<8>(reinterpret_cast<uint8_t*>(coef + 12));
  // The DC reaches all sixteen outputs with weight 1, so 32 added to it once is the half of 64 in
  // each. With a lone DC of 64, each output is 96 and 96 >> 6 = 1.
  c0 = _mm_add_epi16(c0, _mm_cvtsi32_si128(32));  // the rounding rides on the DC through both passes
  tr4(c0, c1, c2, c3);  // every row at once
  // Columns to rows.
  const __m128i t01 = _mm_unpacklo_epi16(c0, c1), t23 = _mm_unpacklo_epi16(c2, c3);
  const __m128i r01 = _mm_unpacklo_epi32(t01, t23), r23 = _mm_unpackhi_epi32(t01, t23);
  __m128i r0 = r01, r1 = _mm_unpackhi_epi64(r01, r01), r2 = r23, r3 = _mm_unpackhi_epi64(r23, r23);
  // The vectors are rows now, so the same butterfly runs down the columns and leaves finished
  // rows, ready to be added without another transpose.
  tr4(r0, r1, r2, r3);
  addTwoRows4(dst, _mm_srai_epi16(_mm_unpacklo_epi64(r0, r1), 6));
  addTwoRows4(dst + 2 * R, _mm_srai_epi16(_mm_unpacklo_epi64(r2, r3), 6));
}



void idct8x8Add(uint8_t* dst, int16_t* coef, int last) {
  // With last 0 only coef[0] is looked at, so the caller must pass 0 just when the other
  // coefficients are zero. The DC has weight 1 in every output, so one value serves the whole
  // block: coef[0] = 100 gives (100 + 32) >> 6 = 2.
  if (last == 0) {
    const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((coef[0] + 32) >> 6));
    for (int y = 0; y < 8; ++y) addRow8(dst + y * R, dc);
    return;
  }
  __m128i v[8];
  for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k));
  // As in the 4x4 case, the rounding goes into the DC lane alone and spreads to all samples. The
  // first pass combines columns, the transpose turns them to rows, and the second pass leaves v[y]
  // as output row y.
  v[0] = _mm_add_epi16(v[0], _mm_cvtsi32_si128(32));
  h264x86::tr8<h264x86::Lanes16>(v);
  h264x86::transpose8x8(v);
  h264x86::tr8<h264x86::Lanes16>(v);
  for (int y = 0; y < 8; ++y) addRow8(dst + y * R, _mm_srai_epi16(v[y], 6));
}

// Lossless blocks: the residual itself, column-major as the set keeps it,
// turned to rows and added with saturation.
void bypass4x4Add(uint8_t* dst, const int16_t* res) {
  // c01 holds columns 0 and 1. Interleaving its two halves pairs them by row, and the 32-bit
  // interleaves below join those pairs with the ones from columns 2 and 3, which gives rows 0-1
  // and then rows 2-3. The values are added unscaled, with no shift.
  const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res));
  const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8));
  const __m128i t01 = _mm_unpacklo_epi16(c01, _mm_unpackhi_epi64(c01, c01));
  const __m128i t23 = _mm_unpacklo_epi16(c23, _mm_unpackhi_epi64(c23, c23));
  addTwoRows4(dst, _mm_unpacklo_epi32(t01, t23));
  addTwoRows4(dst + 2 * R, _mm_unpackhi_epi32(t01, t23));
}

void bypass8x8Add(uint8_t* dst, const int16_t* res, int) {
  __m128i v[8];
  for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8 * k));
  // A single transpose is enough, because no transform is run: afterwards v[y] is the residual of
  // row y.
  h264x86::transpose8x8(v);
  for (int y = 0; y < 8; ++y) addRow8(dst + y * R, v[y]);
}

// ---------------------------------------------------------------------------
// Edge filters, bS 1 to 3: one byte lane per line, all lines of the edge at once.

inline __m128i absDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// a <= b for unsigned bytes, as a mask.
inline __m128i le(__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a); }
// Caps large limits at 255, which any byte difference meets. Negative values are not handled here:
// -1 would become 255 and pass every lane, so callers leave early or switch the plane off through
// tc.
inline __m128i lim(int v) { return _mm_set1_epi8(static_cast<char>(v > 255 ? 255 : v)); }
// Takes a where the mask byte is 0xFF and b where it is 0; masks must be one or the other in each
// byte.
inline __m128i sel(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// p0' and q0' of sixteen lanes with the delta clipped to +-(c + sides) (bytes,
// summed in 16 bits: tC0 may be 254 on a damaged stream).
inline void deltaStep(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i c, __m128i sides) {
  const __m128i k4 = _mm_set1_epi16(4);
  __m128i np0[2], nq0[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i P0 = h ? hi16(p0) : lo16(p0), Q0 = h ? hi16(q0) : lo16(q0);
    const __m128i P1 = h ? hi16(p1) : lo16(p1), Q1 = h ? hi16(q1) : lo16(q1);
    // The limit is summed in 16 bits because 254 + 2 = 256 would wrap to 0 in a byte.
    const __m128i C = _mm_add_epi16(h ? hi16(c) : lo16(c), h ? hi16(sides) : lo16(sides));
    // The delta is (4(q0 - p0) + (p1 - q1) + 4) >> 3, clipped to +-C. With p1 = p0 = 100 and q0 =
    // q1 = 108 it is 28 >> 3 = 3; c = 1 and sides = 1 cut it to 2, giving 102 and 106. A lane
    // whose c and sides are 0 gets a delta of 0.
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(Q0, P0), 2), _mm_sub_epi16(P1, Q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, k4), 3);
    d = _mm_max_epi16(_mm_min_epi16(d, C), _mm_sub_epi16(_mm_setzero_si128(), C));
    np0[h] = _mm_add_epi16(P0, d);
    nq0[h] = _mm_sub_epi16(Q0, d);
  }
  p0 = _mm_packus_epi16(np0[0], np0[1]);
  q0 = _mm_packus_epi16(nq0[0], nq0[1]);
}

// tc bytes per lane, `seg` lanes a segment.
template <int seg>
inline __m128i tcLanes(uint32_t tc) {
  // tc carries four limits, lowest byte first, one per segment of the edge. For 0x04030201 with
  // seg 4, lanes 0-3 get 1 and lanes 4-7 get 2. With seg 2 the eight lanes are repeated in the
  // upper half, which chromaPairLanes drops again.
  const __m128i b = _mm_cvtsi32_si128(static_cast<int>(tc));
  if constexpr (seg == 4) return _mm_shuffle_epi8(b, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
  else return _mm_shuffle_epi8(b, _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3));
}

void lumaNormal(__m128i p2, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i q2, uint32_t tc, int alpha,
                int beta) {
  // Each tc byte is the luma limit plus one, so that 0 can mean "leave this segment alone" while 1
  // still filters with a limit of 0. That is why lanes with t = 0 are removed from the mask before
  // 1 is subtracted.
  const __m128i t = tcLanes<4>(tc), zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  const __m128i va = lim(alpha), vb = lim(beta);
  __m128i on = _mm_and_si128(le(absDiff(p0, q0), va), le(absDiff(p1, p0), vb));
  on = _mm_and_si128(on, le(absDiff(q1, q0), vb));
  on = _mm_andnot_si128(_mm_cmpeq_epi8(t, zero), on);
  const __m128i tc0 = _mm_and_si128(_mm_sub_epi8(t, one), on);
  // ap and aq tell whether the second sample on a side is close enough to the edge. Each does two
  // things: it allows p1 or q1 to change, and it widens the limit for p0 and q0 by 1 through
  // sides.
  const __m128i ap = _mm_and_si128(le(absDiff(p2, p0), vb), on);
  const __m128i aq = _mm_and_si128(le(absDiff(q2, q0), vb), on);
  const __m128i m = _mm_avg_epu8(p0, q0);
  // (x + m) >> 1 rounded down: avg minus the rounding bit.
  auto half = [&](__m128i x) { return _mm_sub_epi8(_mm_avg_epu8(x, m), _mm_and_si128(_mm_xor_si128(x, m), one)); };
  // half(p2) is the target for p1, clamped to p1 - tc0 .. p1 + tc0. The saturating add and
  // subtract keep both bounds inside 0 .. 255. For half itself, x = 5 and m = 8 average to 7, and
  // the odd sum takes 1 off: 6, which is 13 >> 1.
  const __m128i np1 = _mm_min_epu8(_mm_max_epu8(half(p2), _mm_subs_epu8(p1, tc0)), _mm_adds_epu8(p1, tc0));
  const __m128i nq1 = _mm_min_epu8(_mm_max_epu8(half(q2), _mm_subs_epu8(q1, tc0)), _mm_adds_epu8(q1, tc0));
  const __m128i sides = _mm_add_epi8(_mm_and_si128(ap, one), _mm_and_si128(aq, one));
  // deltaStep overwrites its arguments, so it works on copies and the old samples remain for the
  // lanes not filtered. It must see p1 and q1 before they are replaced further down.
  __m128i np0 = p0, nq0 = q0;
  deltaStep(p1, np0, nq0, q1, tc0, sides);
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
  p1 = sel(ap, np1, p1);
  q1 = sel(aq, nq1, q1);
}

// The chroma filter over lanes whose tc, alpha and beta come as vectors.
inline void chromaLanes(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i t, __m128i va, __m128i vb) {
  // Chroma changes just p0 and q0. Here t is used as the delta limit as it stands, without the
  // subtraction lumaNormal makes, and the sides term is zero. Lanes with t = 0 are taken out of
  // the mask, so they keep their samples whatever va and vb hold.
  __m128i on = _mm_and_si128(le(absDiff(p0, q0), va), le(absDiff(p1, p0), vb));
  on = _mm_and_si128(on, le(absDiff(q1, q0), vb));
  on = _mm_andnot_si128(_mm_cmpeq_epi8(t, _mm_setzero_si128()), on);
  __m128i np0 = p0, nq0 = q0;
  deltaStep(p1, np0, nq0, q1, _mm_and_si128(t, on), _mm_setzero_si128());
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
}

void chromaNormal(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, uint32_t tc, int alpha, int beta) {
  chromaLanes(p1, p0, q0, q1, tcLanes<2>(tc), lim(alpha), lim(beta));
}

// Cb's eight lines in lanes 0-7, Cr's in 8-15, each plane with its own
// thresholds; a plane the single kernel would leave (tc 0, alpha or beta
// below 0) keeps its lanes by a tc of 0.
inline void chromaPairLanes(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, uint32_t tc_cb, uint32_t tc_cr,
                            int alpha_cb, int alpha_cr, int beta_cb, int beta_cr) {
  // This has to come before the thresholds are made, because lim would turn a negative alpha or
  // beta into a large limit. With tc 0 the plane is masked off while the other is still filtered.
  if (alpha_cb < 0 || beta_cb < 0) tc_cb = 0;
  if (alpha_cr < 0 || beta_cr < 0) tc_cr = 0;
  const __m128i t = _mm_unpacklo_epi64(tcLanes<2>(tc_cb), tcLanes<2>(tc_cr));
  chromaLanes(p1, p0, q0, q1, t, _mm_unpacklo_epi64(lim(alpha_cb), lim(alpha_cr)),
              _mm_unpacklo_epi64(lim(beta_cb), lim(beta_cr)));
}

// n lines of 8 bytes at pix - 4 (n 16) or 4 bytes at pix - 2 (n 8) to column vectors.
inline void transposeIn16x8(const uint8_t* pix, ptrdiff_t rs, __m128i col[8]) {
  __m128i r[16];
  // Each line is loaded from p3 to q3. Three rounds of interleaving (bytes, pairs, then fours) and
  // a final join of 8-byte halves leave col[0] as p3, col[3] as p0, col[4] as q0 and col[7] as q3,
  // with line i in lane i.
  for (int i = 0; i < 16; ++i) r[i] = ld<8>(pix + i * rs - 4);
  __m128i a[8];
  for (int k = 0; k < 8; ++k) a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);  // lines 2k, 2k+1 interleaved
  __m128i b[8];
  for (int k = 0; k < 4; ++k) {
    b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);      // bytes 0-3 of 4 lines
    b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);  // bytes 4-7
  }
  __m128i c[8];
  for (int k = 0; k < 2; ++k)
    for (int h = 0; h < 2; ++h) {
      c[4 * k + 2 * h] = _mm_unpacklo_epi32(b[4 * k + h], b[4 * k + 2 + h]);
      c[4 * k + 2 * h + 1] = _mm_unpackhi_epi32(b[4 * k + h], b[4 * k + 2 + h]);
    }
  // c[4k + q]: byte pair group q (0: bytes 0,1; 1: 2,3; 2: 4,5; 3: 6,7) of lines 8k .. 8k+7.
  for (int q = 0; q < 4; ++q) {
    col[2 * q] = _mm_unpacklo_epi64(c[q], c[4 + q]);
    col[2 * q + 1] = _mm_unpackhi_epi64(c[q], c[4 + q]);
  }
}

// Four column vectors (p1 p0 q0 q1) of n lines back to 4 bytes per line at pix - 2.
inline void storeFour(uint8_t* pix, ptrdiff_t rs, __m128i p1, __m128i p0, __m128i q0, __m128i q1, int n) {
  // Interleaving p1 with p0 and q0 with q1, then those pairs with each other, gives four bytes per
  // line in order.
  const __m128i a0 = _mm_unpacklo_epi8(p1, p0), a1 = _mm_unpackhi_epi8(p1, p0);
  const __m128i b0 = _mm_unpacklo_epi8(q0, q1), b1 = _mm_unpackhi_epi8(q0, q1);
  __m128i w[4] = {_mm_unpacklo_epi16(a0, b0), _mm_unpackhi_epi16(a0, b0), _mm_unpacklo_epi16(a1, b1),
                  _mm_unpackhi_epi16(a1, b1)};
  for (int i = 0; i < n; ++i) {
    // Each register holds four lines; shifting it by 4 bytes after a store brings the next line to
    // the bottom. For n = 8 only w[0] and w[1] are used, so the upper eight lanes of the inputs do
    // not matter.
    st<4>(pix + i * rs - 2, w[i / 4]);
    w[i / 4] = _mm_srli_si128(w[i / 4], 4);
  }
}

// Eight lines of four bytes at pix - 2 as column vectors (lanes 0-7).
inline void chromaColumns(const uint8_t* pix, ptrdiff_t rs, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1) {
  // four(i) puts lines i and i + 1 side by side. The split shuffle then gathers byte 0 of four
  // lines, then byte 1 and so on, which makes a 4x4 transpose in one step.
  auto four = [&](int i) { return _mm_unpacklo_epi32(ld<4>(pix + i * rs - 2), ld<4>(pix + (i + 1) * rs - 2)); };
  const __m128i split = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i a = _mm_shuffle_epi8(_mm_unpacklo_epi64(four(0), four(2)), split);
  const __m128i b = _mm_shuffle_epi8(_mm_unpacklo_epi64(four(4), four(6)), split);
  // a: byte columns 0-3 of lines 0-3, four bytes each; b the same of lines 4-7.
  const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
  // Only lanes 0-7 count: lanes 8-15 of p1 and q0 still hold the following column. Callers
  // therefore store eight lines or join low halves.
  p1 = lo;
  p0 = _mm_srli_si128(lo, 8);
  q0 = hi;
  q1 = _mm_srli_si128(hi, 8);
}

void deblockLumaH(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  // Nothing is read or written when all four segments are off or a threshold is negative, which
  // lim could not represent.
  if (tc == 0 || alpha < 0 || beta < 0) return;
  // The edge lies between rows pix - rs and pix. Three rows on each side are read, but p2 and q2
  // only steer the filter, so four rows are stored.
  __m128i p2 = ld<16>(pix - 3 * rs), p1 = ld<16>(pix - 2 * rs), p0 = ld<16>(pix - rs);
  __m128i q0 = ld<16>(pix), q1 = ld<16>(pix + rs), q2 = ld<16>(pix + 2 * rs);
  lumaNormal(p2, p1, p0, q0, q1, q2, tc, alpha, beta);
  st<16>(pix - 2 * rs, p1);
  st<16>(pix - rs, p0);
  st<16>(pix, q0);
  st<16>(pix + rs, q1);
}

void deblockLumaV(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0 || alpha < 0 || beta < 0) return;
  __m128i c[8];
  // The edge lies between columns -1 and 0. The transpose lets the row filter be reused; c[0] and
  // c[7], the outermost samples, are not needed, and four bytes per line go back.
  transposeIn16x8(pix, rs, c);
  lumaNormal(c[1], c[2], c[3], c[4], c[5], c[6], tc, alpha, beta);
  storeFour(pix, rs, c[2], c[3], c[4], c[5], 16);
}

void deblockChromaH(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0 || alpha < 0 || beta < 0) return;
  // p1 and q1 are read for the decision and the delta but stay unchanged, so two rows are written.
  // The upper eight lanes are zero from the 8-byte loads and are not stored.
  const __m128i p1 = ld<8>(pix - 2 * rs), q1 = ld<8>(pix + rs);
  __m128i p0 = ld<8>(pix - rs), q0 = ld<8>(pix);
  chromaNormal(p1, p0, q0, q1, tc, alpha, beta);
  st<8>(pix - rs, p0);
  st<8>(pix, q0);
}

void deblockChromaV(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0 || alpha < 0 || beta < 0) return;
  __m128i p1, p0, q0, q1;
  chromaColumns(pix, rs, p1, p0, q0, q1);
  chromaNormal(p1, p0, q0, q1, tc, alpha, beta);
  // storeFour writes four bytes per line, so p1 and q1 go back as they were read.
  storeFour(pix, rs, p1, p0, q0, q1, 8);
}

void deblockChromaPairH(uint8_t* cb, uint8_t* cr, ptrdiff_t rs, uint32_t tc_cb, uint32_t tc_cr, int alpha_cb,
                        int alpha_cr, int beta_cb, int beta_cr) {
  // Puts a Cb row in lanes 0-7 and the matching Cr row in lanes 8-15, so that one filter pass does
  // both planes. They must share the row step rs.
  auto two = [&](ptrdiff_t at) { return _mm_unpacklo_epi64(ld<8>(cb + at), ld<8>(cr + at)); };
  const __m128i p1 = two(-2 * rs), q1 = two(rs);
  __m128i p0 = two(-rs), q0 = two(0);
  chromaPairLanes(p1, p0, q0, q1, tc_cb, tc_cr, alpha_cb, alpha_cr, beta_cb, beta_cr);
  st<8>(cb - rs, p0);
  st<8>(cb, q0);
  st<8>(cr - rs, _mm_srli_si128(p0, 8));
  st<8>(cr, _mm_srli_si128(q0, 8));
}

void deblockChromaPairV(uint8_t* cb, uint8_t* cr, ptrdiff_t rs, uint32_t tc_cb, uint32_t tc_cr, int alpha_cb,
                        int alpha_cr, int beta_cb, int beta_cr) {
  __m128i b[4], r[4];
  chromaColumns(cb, rs, b[0], b[1], b[2], b[3]);
  chromaColumns(cr, rs, r[0], r[1], r[2], r[3]);
  // chromaColumns leaves other data in the upper halves; joining the low halves drops it and gives
  // the Cb-then-Cr order chromaPairLanes expects.
  __m128i p1 = _mm_unpacklo_epi64(b[0], r[0]), p0 = _mm_unpacklo_epi64(b[1], r[1]);
  __m128i q0 = _mm_unpacklo_epi64(b[2], r[2]), q1 = _mm_unpacklo_epi64(b[3], r[3]);
  chromaPairLanes(p1, p0, q0, q1, tc_cb, tc_cr, alpha_cb, alpha_cr, beta_cb, beta_cr);
  storeFour(cb, rs, p1, p0, q0, q1, 8);
  storeFour(cr, rs, _mm_srli_si128(p1, 8), _mm_srli_si128(p0, 8), _mm_srli_si128(q0, 8), _mm_srli_si128(q1, 8), 8);
}

// Sixteen lines' eight column vectors back to 8 bytes per line at pix - 4.
inline void transposeOut16x8(uint8_t* pix, ptrdiff_t rs, const __m128i col[8]) {
  // Undoes transposeIn16x8, eight lines per turn of h. Each r[m] ends up holding two whole lines,
  // the low half first.
  for (int h = 0; h < 2; ++h) {
    __m128i a[4];  // line i's bytes 2k, 2k+1 in 16-bit lane i
    for (int k = 0; k < 4; ++k)
      a[k] = h ? _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]) : _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i r[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};
    for (int m = 0; m < 4; ++m) {
      st<8>(pix + (8 * h + 2 * m) * rs - 4, r[m]);
      st<8>(pix + (8 * h + 2 * m + 1) * rs - 4, _mm_srli_si128(r[m], 8));
    }
  }
}

// Byte-lane operations for strongMasks, which is written against this interface so that it can
// serve other sample widths.
struct Ops8 {
  static __m128i diff(__m128i a, __m128i b) { return absDiff(a, b); }
  static __m128i atMost(__m128i a, __m128i limit) { return le(a, limit); }
  static __m128i limit(int v) { return lim(v); }
};

// The bS 4 luma filter of sixteen lanes (v: p3 p2 p1 p0 q0 q1 q2 q3).
void lumaStrongLanes(__m128i* v, int alpha, int beta) {
  // The samples are copied out first because v is both input and output, and each new value must
  // come from unfiltered neighbours.
  const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
  // The thresholds are inclusive. The strong filter also needs |p0 - q0| to be at most ((alpha +
  // 1) >> 2) + 1: for alpha 15 that is 5. ap and aq are subsets of on, so a lane can be strong on
  // one side and weak on the other.
  const auto [on, ap, aq] = h264x86::strongMasks<Ops8>(v, alpha, beta);
  const __m128i k2 = _mm_set1_epi16(2), k4 = _mm_set1_epi16(4);
  __m128i out[6][2];  // p2' p1' p0' q0' q1' q2' (filtered), halves
  __m128i weak[2][2];  // p0, q0 of the weaker filter
  for (int h = 0; h < 2; ++h) {
    auto w = [h](__m128i x) { return h ? hi16(x) : lo16(x); };
    const __m128i P3 = w(p3), P2 = w(p2), P1 = w(p1), P0 = w(p0), Q0 = w(q0), Q1 = w(q1), Q2 = w(q2), Q3 = w(q3);
    const __m128i pq = _mm_add_epi16(P0, Q0);
    const __m128i sp = _mm_add_epi16(_mm_add_epi16(P2, P1), pq), sq = _mm_add_epi16(_mm_add_epi16(Q2, Q1), pq);
    // p0' is (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3. The weights sum to 8, so the total is at most
    // 2044 and 16-bit lanes suffice; the q side mirrors it.
    out[2][h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(P2, Q1), _mm_slli_epi16(_mm_add_epi16(P1, pq), 1)), k4), 3);
    out[1][h] = _mm_srli_epi16(_mm_add_epi16(sp, k2), 2);
    // p2' is (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3. The third p2 comes from sp, the sum already used
    // for p1'.
    out[0][h] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(P3, P2), 1), sp), k4), 3);
    out[3][h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(Q2, P1), _mm_slli_epi16(_mm_add_epi16(Q1, pq), 1)), k4), 3);
    out[4][h] = _mm_srli_epi16(_mm_add_epi16(sq, k2), 2);
    out[5][h] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(Q3, Q2), 1), sq), k4), 3);
    weak[0][h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(P1, 1), _mm_add_epi16(P0, Q1)), k2), 2);
    weak[1][h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(Q1, 1), _mm_add_epi16(Q0, P1)), k2), 2);
  }
  auto packed = [](__m128i (&x)[2]) { return _mm_packus_epi16(x[0], x[1]); };
  v[1] = sel(ap, packed(out[0]), p2);
  v[2] = sel(ap, packed(out[1]), p1);
  // The choices nest: strong result where ap is set, otherwise the weak one where the edge is
  // filtered, otherwise the old sample. p1 and p2 have no weak form and change under ap alone.
  v[3] = sel(ap, packed(out[2]), sel(on, packed(weak[0]), p0));
  v[4] = sel(aq, packed(out[3]), sel(on, packed(weak[1]), q0));
  v[5] = sel(aq, packed(out[4]), q1);
  v[6] = sel(aq, packed(out[5]), q2);
}

// The bS 4 chroma filter: p0' and q0' of sixteen lanes.
void chromaStrongLanes(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, int alpha, int beta) {
  // One filter strength only: p0' = (2p1 + p0 + q1 + 2) >> 2 and the mirror for q0'. With 100, 100
  // | 108, 108 this gives 410 >> 2 = 102 and 426 >> 2 = 106.
  const __m128i va = lim(alpha), vb = lim(beta), k2 = _mm_set1_epi16(2);
  __m128i on = _mm_and_si128(le(absDiff(p0, q0), va), le(absDiff(p1, p0), vb));
  on = _mm_and_si128(on, le(absDiff(q1, q0), vb));
  __m128i np[2], nq[2];
  for (int h = 0; h < 2; ++h) {
    auto w = [h](__m128i x) { return h ? hi16(x) : lo16(x); };
    const __m128i P1 = w(p1), P0 = w(p0), Q0 = w(q0), Q1 = w(q1);
    np[h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(P1, 1), _mm_add_epi16(P0, Q1)), k2), 2);
    nq[h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(Q1, 1), _mm_add_epi16(Q0, P1)), k2), 2);
  }
  p0 = sel(on, _mm_packus_epi16(np[0], np[1]), p0);
  q0 = sel(on, _mm_packus_epi16(nq[0], nq[1]), q0);
}

// Lines the vector paths do not take (none the drivers pass today), one at a time.
void strongLines(uint8_t* pix, ptrdiff_t step, ptrdiff_t next, int alpha, int beta, int lines, bool chroma) {
  // Runs the vector filters with a single line in lane 0; the other lanes are zero and ignored.
  // step crosses the edge and next moves along it, so the same loop serves both directions.
  alignas(16) uint8_t lane[8][16] = {};
  for (int i = 0; i < lines; ++i) {
    uint8_t* l = pix + i * next;
    // Chroma filtering uses p1 to q1, so the outer samples are not read from the picture and stay
    // 0.
    for (int k = 0; k < 8; ++k) lane[k][0] = chroma && (k < 2 || k > 5) ? 0 : l[(k - 4) * step];
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(lane[k]));
    if (chroma) chromaStrongLanes(v[2], v[3], v[4], v[5], alpha, beta);
    else lumaStrongLanes(v, alpha, beta);
    // Writes back only what the filter can change: p2 to q2 for luma (k 1 to 6), p0 and q0 for
    // chroma (k 3 and 4).
    for (int k = chroma ? 3 : 1; k < (chroma ? 5 : 7); ++k) l[(k - 4) * step] = static_cast<uint8_t>(_mm_cvtsi128_si32(v[k]));
  }
}

void strongLumaH(uint8_t* pix, ptrdiff_t rs, int alpha, int beta, int lines) {
  if (alpha < 0 || beta < 0) return;
  // Takes sixteen columns at a time and moves right along the edge; a remainder goes to
  // strongLines. The outer rows p3 and q3 are read but not stored.
  for (; lines >= 16; lines -= 16, pix += 16) {
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = ld<16>(pix + (k - 4) * rs);
    lumaStrongLanes(v, alpha, beta);
    for (int k = 1; k < 7; ++k) st<16>(pix + (k - 4) * rs, v[k]);
  }
  if (lines > 0) strongLines(pix, rs, 1, alpha, beta, lines, false);
}

void strongLumaV(uint8_t* pix, ptrdiff_t rs, int alpha, int beta, int lines) {
  if (alpha < 0 || beta < 0) return;
  for (; lines >= 16; lines -= 16, pix += 16 * rs) {
    __m128i v[8];
    // Whole lines of eight bytes go back, unlike the normal filter's four, because p2 and q2 can
    // change too. The outermost columns are rewritten with their old values.
    transposeIn16x8(pix, rs, v);
    lumaStrongLanes(v, alpha, beta);
    transposeOut16x8(pix, rs, v);
  }
  if (lines > 0) strongLines(pix, 1, rs, alpha, beta, lines, false);
}

void strongChromaH(uint8_t* pix, ptrdiff_t rs, int alpha, int beta, int lines) {
  if (alpha < 0 || beta < 0) return;
  // Eight columns per turn fill half a register; the zero upper lanes pass through the filter and
  // are not stored.
  for (; lines >= 8; lines -= 8, pix += 8) {
    const __m128i p1 = ld<8>(pix - 2 * rs), q1 = ld<8>(pix + rs);
    __m128i p0 = ld<8>(pix - rs), q0 = ld<8>(pix);
    chromaStrongLanes(p1, p0, q0, q1, alpha, beta);
    st<8>(pix - rs, p0);
    st<8>(pix, q0);
  }
  if (lines > 0) strongLines(pix, rs, 1, alpha, beta, lines, true);
}

void strongChromaV(uint8_t* pix, ptrdiff_t rs, int alpha, int beta, int lines) {
  if (alpha < 0 || beta < 0) return;
  for (; lines >= 8; lines -= 8, pix += 8 * rs) {
    __m128i p1, p0, q0, q1;
    chromaColumns(pix, rs, p1, p0, q0, q1);
    chromaStrongLanes(p1, p0, q0, q1, alpha, beta);
    // The next turn starts eight rows down, so the lines of one turn do not overlap those of the
    // next.
    storeFour(pix, rs, p1, p0, q0, q1, 8);
  }
  if (lines > 0) strongLines(pix, 1, rs, alpha, beta, lines, true);
}

// ---------------------------------------------------------------------------
// Copy-out of the lagged macroblock: per row the previous macroblock's own
// columns and the last four the current buffer filtered, in one store.

template <int N>
inline void lagRows(uint8_t* d, ptrdiff_t stride, const uint8_t* prev, const uint8_t* cur, int count) {
  // Bytes 0 .. N-5 from prev's columns 16 on, the last four from cur's columns 12-15.
  const __m128i own = N == 16 ? _mm_setr_epi32(-1, -1, -1, 0) : _mm_setr_epi32(-1, 0, 0, 0);
  // Both loads are arranged so that lane i is output column i. For N = 8, prev + 16 supplies lanes
  // 0-3 and cur + 8 puts its columns 12-15 in lanes 4-7; for N = 16, cur itself has them in lanes
  // 12-15.
  for (int r = 0; r < count; ++r, d += stride, prev += R, cur += R) {
    const __m128i v = sel(own, ld<N>(prev + 16), ld<N>(cur + 16 - N));
    st<N>(d, v);
  }
}

void copyLag420(const H264DecMbOut* out, const uint8_t* prev, const uint8_t* cur) {
  // One stride serves all three output planes. The chroma planes sit H264D_WORK_PLANE bytes apart
  // in the work buffers, and their copy starts two rows down.
  const ptrdiff_t stride = out->cur_stride;
  lagRows<16>(static_cast<uint8_t*>(out->mb_ptr[0]), stride, prev, cur, 16);
  for (int k = 1; k < 3; ++k)
    lagRows<8>(static_cast<uint8_t*>(out->mb_ptr[k]), stride, prev + k * H264D_WORK_PLANE + 2 * R,
               cur + k * H264D_WORK_PLANE + 2 * R, 8);
}

// ---------------------------------------------------------------------------
// Intra 4x4 and 8x8 as gathers (x86_common.h) out of the edge, its
// three-taps and its two-taps.

// (a + 2b + c + 2) >> 2 on bytes, exact.
inline __m128i avg3(__m128i a, __m128i b, __m128i c) {
  // The average of a and c must be rounded down, or the two roundings add up. For a = 1, b = 2, c
  // = 4 the floor is 2 and the result 2, equal to 11 >> 2; a rounded-up 3 would give 3.
  const __m128i floor_ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(b, floor_ac);
}

inline __m128i laneMask(int lane) {
  return _mm_cmpeq_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm_set1_epi8(char(lane)));
}

inline uint32_t leftColumn4(const uint8_t* p) {
  // e[0..3] = left samples 3, 2, 1, 0
  return uint32_t(p[3 * R - 1]) | uint32_t(p[2 * R - 1]) << 8 | uint32_t(p[R - 1]) << 16 | uint32_t(p[-1]) << 24;
}

// The sources of a 4x4 block: the edge (13 samples), its three-taps with
// the ends repeated and its two-taps.
inline void sources4(const uint8_t* p, int avail, __m128i* src) {
  // Reads eight samples above the block. When bit 2 of avail says the right four are not usable,
  // sample 3 is repeated over them.
  uint64_t above;
  std::memcpy(&above, p - R, 8);
  if (avail & 4) above = (above & 0xFFFFFFFFu) | (uint64_t((above >> 24) & 0xFF) * 0x01010101u) << 32;
  // Lanes 0-3 are the left column from the bottom up, lane 4 the corner and lanes 5-12 the above
  // row, so neighbouring lanes are neighbours along the edge. tapOf counts from the corner at
  // index N on this layout.
  const uint64_t low = uint64_t(leftColumn4(p)) | uint64_t(p[-R - 1]) << 32 | above << 40;
  const __m128i e = _mm_set_epi64x(int64_t(above >> 24), int64_t(low));
  const __m128i l = _mm_or_si128(_mm_slli_si128(e, 1), _mm_and_si128(e, laneMask(0)));
  // Lane 12 is the last sample and lane 13 is zero, so lane 12 keeps itself as its right
  // neighbour; lane 0 likewise repeats itself on the left.
  const __m128i r = sel(laneMask(12), e, _mm_srli_si128(e, 1));
  src[0] = e;
  src[1] = avg3(l, e, r);
  src[2] = _mm_avg_epu8(e, _mm_srli_si128(e, 1));
}

template <int m>
void pred4(uint8_t* p, int avail) {
  __m128i src[3];
  sources4(p, avail, src);
  // Thirteen edge samples fit one register, so Gather has three sources and a single output
  // holding all sixteen samples.
  const __m128i v = h264x86::Gather<4, m, 1>::out(0, src);
  // Row y is bytes 4y..4y+3 (a byte shift takes only a constant count).
  alignas(16) uint8_t rows[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rows), v);
  for (int y = 0; y < 4; ++y) __builtin_memcpy(p + y * R, rows + 4 * y, 4);
}

inline __m128i shuffle(__m128i v, int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5, int8_t a6,
                       int8_t a7, int8_t a8, int8_t a9, int8_t a10, int8_t a11, int8_t a12, int8_t a13, int8_t a14,
                       int8_t a15) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}
// Lanes one down with lane 0 repeated, one up with lane 31 repeated, over a pair.
inline __m128i before0(__m128i v0) { return _mm_or_si128(_mm_slli_si128(v0, 1), _mm_and_si128(v0, laneMask(0))); }
inline __m128i after1(__m128i v1) { return shuffle(v1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15); }

// The filtered edge of an 8x8 block (25 samples; lanes past 24 repeat it).
inline void edge8(const uint8_t* p, uint32_t avail4, __m128i* e) {
  // Reads sixteen samples above. Bit 0x400 marks the right eight as not usable, and sample 7 then
  // replaces them.
  __m128i t = ld<16>(p - R);
  if (avail4 & 0x400) t = shuffle(t, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7);
  uint64_t left = 0;
  for (int k = 0; k < 8; ++k) left |= uint64_t(p[k * R - 1]) << (8 * (7 - k));
  // c0 holds the left column from the bottom up in lanes 0-7, the corner in lane 8 and above
  // samples 0-6 in lanes 9-15. c1 continues with above samples 7-15, which are edge lanes 16-24,
  // and repeats the last.
  const __m128i c0 = _mm_unpacklo_epi64(_mm_cvtsi64_si128(int64_t(left)),
                                        _mm_or_si128(_mm_slli_si128(t, 1), _mm_cvtsi32_si128(p[-R - 1])));
  const __m128i c1 = shuffle(t, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 15, 15, 15, 15, 15);
  __m128i l0 = before0(c0), r0 = _mm_alignr_epi8(c1, c0, 1);
  const __m128i l1 = _mm_alignr_epi8(c1, c0, 15), r1 = after1(c1);
  if (avail4 & 8) {  // no corner: the first above and left samples stand in for it
    // Lanes 9 and 7 are the neighbours of the corner in lane 8. Each takes itself in place of it,
    // so above sample 0 becomes (3 * a0 + a1 + 2) >> 2.
    l0 = sel(laneMask(9), c0, l0);
    r0 = sel(laneMask(7), c0, r0);
  }
  e[0] = avg3(l0, c0, r0);
  e[1] = shuffle(avg3(l1, c1, r1), 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8);
}

template <int m>
void pred8(uint8_t* p, uint32_t avail4) {
  __m128i src[6];
  edge8(p, avail4, src);
  // The order of src is fixed by Gather: two registers each of edge, three-taps and two-taps. The
  // taps are taken from the edge edge8 has already smoothed, and alignr carries neighbours across
  // the register boundary.
  const __m128i r0 = _mm_alignr_epi8(src[1], src[0], 1), r1 = after1(src[1]);
  src[2] = avg3(before0(src[0]), src[0], r0);
  src[3] = avg3(_mm_alignr_epi8(src[1], src[0], 15), src[1], r1);
  src[4] = _mm_avg_epu8(src[0], r0);
  src[5] = _mm_avg_epu8(src[1], r1);
  // Each of the four gathered registers holds two rows of eight.
  for (int o = 0; o < 4; ++o) {
    const __m128i v = h264x86::Gather<8, m, 1>::out(o, src);
    st<8>(p + 2 * o * R, v);
    st<8>(p + (2 * o + 1) * R, _mm_srli_si128(v, 8));
  }
}

// Sums the low eight bytes only; the instruction puts the sum of the upper eight in the other
// half.
inline int sumBytes(__m128i v) { return _mm_cvtsi128_si32(_mm_sad_epu8(v, _mm_setzero_si128())); }

void pred4Dc(uint8_t* p, int avail) {
  // Both sums are formed regardless of avail; the choice below leaves out the side that is not
  // usable. Above 400 and left 440 give 844 >> 3 = 105, and with neither side the value is 128.
  const int st4 = sumBytes(ld<4>(p - R)), sl = sumBytes(_mm_cvtsi32_si128(int(leftColumn4(p))));
  const int s = avail & 3;
  const int v = s == 0 ? (st4 + sl + 4) >> 3 : s == 1 ? (st4 + 2) >> 2 : s == 2 ? (sl + 2) >> 2 : 128;
  const __m128i f = _mm_set1_epi8(char(v));
  for (int y = 0; y < 4; ++y) st<4>(p + y * R, f);
}

void pred8Dc(uint8_t* p, uint32_t avail4) {
  __m128i e[2];
  edge8(p, avail4, e);
  // The sums use the smoothed edge, not the raw samples: left is lanes 0-7, and above is lanes
  // 9-16, which cross into e[1], so alignr by 9 skips the corner.
  const int sl = sumBytes(_mm_move_epi64(e[0])), st8 = sumBytes(_mm_move_epi64(_mm_alignr_epi8(e[1], e[0], 9)));
  const int s = avail4 & 3;
  const int v = s == 0 ? (st8 + sl + 8) >> 4 : s == 1 ? (st8 + 4) >> 3 : s == 2 ? (sl + 4) >> 3 : 128;
  const __m128i f = _mm_set1_epi8(char(v));
  for (int y = 0; y < 8; ++y) st<8>(p + y * R, f);
}

// DC-only adds: (dc + 32) >> 6 over a 4x4 block, or each 4x4 quadrant of
// an 8x8 chroma block; the add is cut to +-512, past which every sample
// saturates the same, so that the 16-bit lanes take any stored value.
inline __m128i dcLanes(int dc) {
  // dc = 100 gives 2. A dc of 40000 gives 625 and is cut to 512, which still pushes any byte to
  // 255.
  const int a = (dc + 32) >> 6;
  return _mm_set1_epi16(short(a < -512 ? -512 : a > 512 ? 512 : a));
}
void dcAdd4(uint8_t* p, int dc) {
  const __m128i v = dcLanes(dc);
  addTwoRows4(p, v);
  addTwoRows4(p + 2 * R, v);
}
void chromaDcAdd(uint8_t* p, const int16_t dc[4]) {
  // dc[0] and dc[1] belong to the upper left and right quadrants, dc[2] and dc[3] to the lower
  // ones; each half of a row vector takes its own.
  const __m128i top = _mm_unpacklo_epi64(dcLanes(dc[0]), dcLanes(dc[1]));
  const __m128i bottom = _mm_unpacklo_epi64(dcLanes(dc[2]), dcLanes(dc[3]));
  for (int y = 0; y < 4; ++y) addRow8(p + y * R, top);
  for (int y = 4; y < 8; ++y) addRow8(p + y * R, bottom);
}

// ---------------------------------------------------------------------------
// Intra 16x16 and chroma. avail bits set mean "not usable": 0 left, 1
// above, 2 (chroma DC) the left column's lower half.

template <int N>
inline int leftSum(const uint8_t* p) {
  int s = 0;
  for (int k = 0; k < N; ++k) s += p[k * R - 1];
  return s;
}

void pred16Dc(uint8_t* p, int avail) {
  const int s = avail & 3;
  int st16 = 0;
  // The row above is loaded only when it is usable. The byte sum comes in two halves of eight
  // samples, which are added.
  if (!(s & 2)) {
    const __m128i sums = _mm_sad_epu8(ld<16>(p - R), _mm_setzero_si128());
    st16 = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  }
  const int sl = s & 1 ? 0 : leftSum<16>(p);
  const int v = s == 0 ? (st16 + sl + 16) >> 5 : s == 1 ? (st16 + 8) >> 4 : s == 2 ? (sl + 8) >> 4 : 128;
  const __m128i f = _mm_set1_epi8(char(v));
  for (int y = 0; y < 16; ++y) st<16>(p + y * R, f);
}

template <int N>
void predHorizontal(uint8_t* p, int) {
  // Reads the sample left of each row before that row is written; the store starts at column 0, so
  // it does not touch the left column.
  for (int y = 0; y < N; ++y) st<N>(p + y * R, _mm_set1_epi8(char(p[y * R - 1])));
}

template <int N>
void predVertical(uint8_t* p, int) {
  const __m128i a = ld<N>(p - R);
  for (int y = 0; y < N; ++y) st<N>(p + y * R, a);
}

// Plane prediction of an N x N block: the gradients scalar, the rows in
// 16-bit lanes (with 8-bit samples every sum stays within +-20000).
template <int N>
void predPlane(uint8_t* p, int) {
  constexpr int h = N / 2;
  const auto [a, b, c] = h264x86::planeTerms<N, R>(p);
  const __m128i x = _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(short(b)));
  // Lane x starts at a + b(x - (h - 1)) - c(h - 1) + 16, the value for row 0 with rounding
  // included. Each row then just adds c. With all neighbours 100, b and c are 0, a is 3200, and
  // 3216 >> 5 = 100.
  __m128i lo = _mm_add_epi16(_mm_set1_epi16(short(a - (h - 1) * b - (h - 1) * c + 16)), x);
  // Columns 8-15 are the first eight plus 8b. For N = 8 they are still computed, but the store
  // keeps the low half.
  __m128i hi = _mm_add_epi16(lo, _mm_set1_epi16(short(8 * b)));
  const __m128i vc = _mm_set1_epi16(short(c));
  for (int y = 0; y < N; ++y) {
    st<N>(p + y * R, _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5)));
    lo = _mm_add_epi16(lo, vc);
    hi = _mm_add_epi16(hi, vc);
  }
}

// Chroma DC per 4x4 quadrant; no_left_top / no_left_bottom for the two
// halves of the left column (equal outside MBAFF).
inline void chromaDcQuads(uint8_t* p, bool no_left_top, bool no_above, bool no_left_bottom) {
  const __m128i t = ld<8>(p - R);
  const int st0 = sumBytes(_mm_unpacklo_epi32(t, _mm_setzero_si128()));
  const int st1 = sumBytes(_mm_srli_epi64(t, 32));
  const int sl0 = leftSum<4>(p), sl1 = leftSum<4>(p + 4 * R);
  // The upper-left and lower-right quadrants average both sides when they can and fall back to the
  // one that is usable, or to 128.
  auto both = [&](int ts, int ls, bool nl) {
    return !nl && !no_above ? (ts + ls + 4) >> 3 : !no_above ? (ts + 2) >> 2 : !nl ? (ls + 2) >> 2 : 128;
  };
  const int ul = both(st0, sl0, no_left_top);
  // The other two quadrants use one side even when both are usable: the upper right prefers the
  // row above and the lower left prefers the left column.
  const int ur = !no_above ? (st1 + 2) >> 2 : !no_left_top ? (sl0 + 2) >> 2 : 128;
  const int ll = !no_left_bottom ? (sl1 + 2) >> 2 : !no_above ? (st0 + 2) >> 2 : 128;
  const int lr = both(st1, sl1, no_left_bottom);
  const __m128i top = _mm_unpacklo_epi32(_mm_set1_epi8(char(ul)), _mm_set1_epi8(char(ur)));
  const __m128i bottom = _mm_unpacklo_epi32(_mm_set1_epi8(char(ll)), _mm_set1_epi8(char(lr)));
  for (int y = 0; y < 4; ++y) st<8>(p + y * R, top);
  for (int y = 4; y < 8; ++y) st<8>(p + y * R, bottom);
}
void chromaDc(uint8_t* p, int avail) { chromaDcQuads(p, avail & 1, avail & 2, avail & 1); }
// Bit 2 speaks for the lower half of the left column here, whereas chromaDc applies bit 0 to both
// halves.
void chromaDcSplit(uint8_t* p, int avail) { chromaDcQuads(p, avail & 1, avail & 2, avail & 4); }

// ---------------------------------------------------------------------------
// Weighted prediction in 32-bit lanes: any weight, offset and rounding the
// portable kernels take gives their result.

// (a * wa + b * wb + add) >> shift of W lanes, saturated to bytes.
template <int W>
inline __m128i weighLanes(__m128i a, __m128i b, __m128i wab, __m128i add, __m128i shift) {
  const __m128i a16 = lo16(a), b16 = lo16(b);
  // Interleaving a with b lets one madd compute a * wa + b * wb in 32 bits per sample. The shift
  // is arithmetic, so negative sums stay negative until the final pack clamps them to 0.
  auto four = [&](__m128i x, __m128i y) {
    return _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), wab), add), shift);
  };
  auto fourHi = [&](__m128i x, __m128i y) {
    return _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, y), wab), add), shift);
  };
  const __m128i lo = _mm_packs_epi32(four(a16, b16), fourHi(a16, b16));
  __m128i hi = _mm_setzero_si128();
  if constexpr (W == 16) {
    const __m128i a16h = hi16(a), b16h = hi16(b);
    hi = _mm_packs_epi32(four(a16h, b16h), fourHi(a16h, b16h));
  }
  return _mm_packus_epi16(lo, hi);
}

// wa goes in the low half and wb in the high half, the order in which weighLanes interleaves its
// samples. Each weight is cut to 16 bits, so it must fit a signed 16-bit value.
inline __m128i weightPair(int wa, int wb) { return _mm_set1_epi32(int((uint32_t(uint16_t(wb)) << 16) | uint16_t(wa))); }

template <int W>
void weight(uint8_t* dst, int log2_denom, int w, int offset) {
  // The offset is scaled up so that one add and one shift do everything. With log2_denom 5, w 40
  // and offset 3, round is 96 + 16 = 112 and a sample of 100 gives 4112 >> 5 = 128, the same as
  // 125 + 3. A denominator of 0 has no rounding half.
  const int round = offset * (1 << log2_denom) + (log2_denom >= 1 ? 1 << (log2_denom - 1) : 0);
  const __m128i wab = weightPair(w, 0), add = _mm_set1_epi32(round), shift = _mm_cvtsi32_si128(log2_denom);
  for (int y = 0; y < W; ++y, dst += R) st<W>(dst, weighLanes<W>(ld<W>(dst), _mm_setzero_si128(), wab, add, shift));
}

template <int W>
void biweight(uint8_t* dst, const uint8_t* src, int shift, int weight_dst, int weight_src, int rounding) {
  // dst is both the first input and the output, and src uses the same row step R. The caller
  // supplies the complete rounding term, which is added before the shift.
  const __m128i wab = weightPair(weight_dst, weight_src), add = _mm_set1_epi32(rounding),
                sh = _mm_cvtsi32_si128(shift);
  for (int y = 0; y < W; ++y, dst += R, src += R) st<W>(dst, weighLanes<W>(ld<W>(dst), ld<W>(src), wab, add, sh));
}

// Modes 3 to 8, stored from index 0; the install loop subtracts 3.
void (*const kPred8[6])(uint8_t*, uint32_t) = {&pred8<3>, &pred8<4>, &pred8<5>, &pred8<6>, &pred8<7>, &pred8<8>};

const std::array<H264DecLumaMc8, 16> kLuma[2][3] = {
    {lumaRow<4, false>(std::make_index_sequence<16>{}), lumaRow<8, false>(std::make_index_sequence<16>{}),
     lumaRow<16, false>(std::make_index_sequence<16>{})},
    {lumaRow<4, true>(std::make_index_sequence<16>{}), lumaRow<8, true>(std::make_index_sequence<16>{}),
     lumaRow<16, true>(std::make_index_sequence<16>{})}};

}  // namespace

// Overwrites the listed slots and leaves the rest of the table as it was, so the set that supplies
// the others must be installed first. The luma rows are indexed by averaging, then by width 4, 8
// and 16.
void h264d_install_x86_ssse3(h264d_dsp_table* t) {
  for (int op = 0; op < 2; ++op)
    for (int size = 0; size < 3; ++size)
      std::memcpy(t->mc_luma[op][size], kLuma[op][size].data(), sizeof(t->mc_luma[op][size]));
  t->mc_chroma[0][0] = &chroma<2, false>;
  t->mc_chroma[0][1] = &chroma<4, false>;
  t->mc_chroma[0][2] = &chroma<8, false>;
  t->mc_chroma[1][0] = &chroma<2, true>;
  t->mc_chroma[1][1] = &chroma<4, true>;
  t->mc_chroma[1][2] = &chroma<8, true>;
  t->idct4x4_add = &idct4x4Add;
  t->idct8x8_add = &idct8x8Add;
  t->bypass4x4_add = &bypass4x4Add;
  t->bypass8x8_add = &bypass8x8Add;
  t->idct4x4_dc_add = &dcAdd4;
  t->chroma_dc_add = &chromaDcAdd;
  t->pred16x16[0] = &pred16Dc;
  t->pred16x16[1] = &predHorizontal<16>;
  t->pred16x16[2] = &predVertical<16>;
  t->pred16x16[3] = &predPlane<16>;
  // Slot 0 is the DC form with separate flags for the two left halves, slot 1 the one with a
  // single left flag.
  t->pred_chroma[0] = &chromaDcSplit;
  t->pred_chroma[1] = &chromaDc;
  t->pred_chroma[2] = &predHorizontal<8>;
  t->pred_chroma[3] = &predVertical<8>;
  t->pred_chroma[4] = &predPlane<8>;
  // The same order holds for the normal and the strong filters: luma then chroma across vertical
  // edges, then luma and chroma across horizontal ones. Swapping two entries would compile, since
  // the signatures match.
  t->deblock_normal[0] = &deblockLumaV;
  t->deblock_normal[1] = &deblockChromaV;
  t->deblock_normal[2] = &deblockLumaH;
  t->deblock_normal[3] = &deblockChromaH;
  t->deblock_chroma_pair[0] = &deblockChromaPairV;
  t->deblock_chroma_pair[1] = &deblockChromaPairH;
  t->copy_out[1] = &copyLag420;
  t->deblock_strong[0] = &strongLumaV;
  t->deblock_strong[1] = &strongChromaV;
  t->deblock_strong[2] = &strongLumaH;
  t->deblock_strong[3] = &strongChromaH;
  t->pred4x4[0] = &pred4<0>;
  t->pred4x4[1] = &pred4<1>;
  // DC needs its own kernel in slot 2: tapOf has no case for it and would fall through to its
  // default, mode 8.
  t->pred4x4[2] = &pred4Dc;
  t->pred8x8l[2] = &pred8Dc;
  t->pred4x4[3] = &pred4<3>;
  t->pred4x4[4] = &pred4<4>;
  t->pred4x4[5] = &pred4<5>;
  t->pred4x4[6] = &pred4<6>;
  t->pred4x4[7] = &pred4<7>;
  t->pred4x4[8] = &pred4<8>;
  t->pred8x8l[0] = &pred8<0>;
  t->pred8x8l[1] = &pred8<1>;
  for (int m = 3; m < 9; ++m) t->pred8x8l[m] = kPred8[m - 3];
  t->weight[0] = &weight<2>;
  t->weight[1] = &weight<4>;
  t->weight[2] = &weight<8>;
  t->weight[3] = &weight<16>;
  t->biweight[0] = &biweight<2>;
  t->biweight[1] = &biweight<4>;
  t->biweight[2] = &biweight<8>;
  t->biweight[3] = &biweight<16>;
}

#endif  // __x86_64__
