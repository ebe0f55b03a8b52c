// The x86 set of the 9- and 10-bit tables (SSSE3): the transforms with their
// adds (32-bit coefficients, row-major as the portable set keeps them), the
// edge filters, luma and chroma interpolation, intra prediction, weighted
// prediction and the lagged copy-out on 16-bit lanes. Built as its own object with
// -mssse3; installed only where the CPU has SSSE3.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <utility>

#include "h264/dsp/alt_sets.h"
#include "h264/dsp/x86_common.h"

namespace {

// Interpolation, intra prediction, weighting and the transforms step their destination by R
// samples a row; the edge filters take their row step as rs, and the copy-out takes a stride for
// its output.
constexpr int R = 32;  // work-buffer row step in samples

inline __m128i ld(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void st(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Loads four samples and zeroes the upper four lanes; sum8 and the chroma edge transposes rely on
// those zeros.
inline __m128i ld64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void st64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

template <int BD>
inline __m128i clipPixels(__m128i v) {
  // The compares are signed, so a lane below zero becomes 0 and one above the top sample value
  // becomes 511 at 9 bits or 1023 at 10 bits.
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16((1 << BD) - 1));
}

// Rows of 32-bit sums >> 6 added to 16-bit samples, clipped: a and b are
// the row's two halves (b unused for rows of four).
template <int BD, int N>
inline void addRow(uint16_t* d, __m128i a, __m128i b) {
  // The pack saturates to 16 bits and the add below saturates too, so a huge residual ends at the
  // pixel limit instead of wrapping round to the other end.
  const __m128i res = _mm_packs_epi32(_mm_srai_epi32(a, 6), _mm_srai_epi32(b, 6));
  if constexpr (N == 4) st64(d, clipPixels<BD>(_mm_adds_epi16(ld64(d), res)));
  else st(d, clipPixels<BD>(_mm_adds_epi16(ld(d), res)));
}

// Interleaving 32-bit lanes and then 64-bit halves turns rows into columns in place: t0 is a0 b0
// a1 b1 and t2 is c0 d0 c1 d1, so a becomes a0 b0 c0 d0.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// One 4-point inverse pass across the four vectors, each lane on its own. e and f come from inputs
// 0 and 2, g and h from 1 and 3 with halved terms. With a1 = 2 and the rest 0, the outputs are 2,
// 1, -1, -2.
inline void tr4(__m128i& a0, __m128i& a1, __m128i& a2, __m128i& a3) {
  const __m128i e = _mm_add_epi32(a0, a2), f = _mm_sub_epi32(a0, a2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(a1, 1), a3), h = _mm_add_epi32(a1, _mm_srai_epi32(a3, 1));
  a0 = _mm_add_epi32(e, h);
  a1 = _mm_add_epi32(f, g);
  a2 = _mm_sub_epi32(f, g);
  a3 = _mm_sub_epi32(e, h);
}

// The first pass runs along the rows and the second down the columns. The halving shifts in tr4
// drop bits, so swapping the passes could change the result. coef is read and left as it was.
template <int BD>
void idct4x4Add(uint16_t* dst, int32_t* coef, int) {
  __m128i r0 = ld(coef), r1 = ld(coef + 4), r2 = ld(coef + 8), r3 = ld(coef + 12);
  r0 = _mm_add_epi32(r0, _mm_cvtsi32_si128(32));  // the rounding rides on the DC through both passes
  transpose4(r0, r1, r2, r3);  // columns: the row pass works across vectors
  tr4(r0, r1, r2, r3);
  transpose4(r0, r1, r2, r3);
  tr4(r0, r1, r2, r3);
  addRow<BD, 4>(dst, r0, r0);
  addRow<BD, 4>(dst + R, r1, r1);
  addRow<BD, 4>(dst + 2 * R, r2, r2);
  addRow<BD, 4>(dst + 3 * R, r3, r3);
}


// An 8x8 block of 32-bit values as lo[k] (lanes 0-3) and hi[k] (lanes 4-7)
// of vector k, transposed.
inline void transpose8(__m128i* lo, __m128i* hi) {
  // The four quadrants are copied out first because lo and hi are overwritten. Each is transposed
  // by itself, then the top right (b) and the bottom left (c) change places.
  __m128i a[4] = {lo[0], lo[1], lo[2], lo[3]}, b[4] = {hi[0], hi[1], hi[2], hi[3]};
  __m128i c[4] = {lo[4], lo[5], lo[6], lo[7]}, d[4] = {hi[4], hi[5], hi[6], hi[7]};
  transpose4(a[0], a[1], a[2], a[3]);
  transpose4(b[0], b[1], b[2], b[3]);
  transpose4(c[0], c[1], c[2], c[3]);
  transpose4(d[0], d[1], d[2], d[3]);
  for (int k = 0; k < 4; ++k) {
    lo[k] = a[k];
    hi[k] = c[k];
    lo[4 + k] = b[k];
    hi[4 + k] = d[k];
  }
}

// With last at 0 coef[0] alone is used; otherwise two passes run with a transpose before each, lo
// and hi carrying four lanes apiece through the same butterfly.
template <int BD>
void idct8x8Add(uint16_t* dst, int32_t* coef, int last) {
  if (last == 0) {
    // The rounded DC is one value for all 64 samples: coef[0] = 100 gives (100 + 32) >> 6 = 2.
    const int a = (coef[0] + 32) >> 6;
    // The clamp comes before the narrowing cast, which would otherwise wrap a large DC; it matches
    // the saturating pack that addRow uses on the full path.
    const __m128i dc = _mm_set1_epi16(static_cast<int16_t>(a < -32768 ? -32768 : a > 32767 ? 32767 : a));
    for (int y = 0; y < 8; ++y) st(dst + y * R, clipPixels<BD>(_mm_adds_epi16(ld(dst + y * R), dc)));
    return;
  }
  __m128i lo[8], hi[8];
  for (int k = 0; k < 8; ++k) {
    lo[k] = ld(coef + 8 * k);
    hi[k] = ld(coef + 8 * k + 4);
  }
  lo[0] = _mm_add_epi32(lo[0], _mm_cvtsi32_si128(32));
  // After this transpose vector k holds column k, so combining vectors works along the rows. The
  // second transpose restores row order for the column pass and for the row-by-row adds.
  transpose8(lo, hi);
  h264x86::tr8<h264x86::Lanes32>(lo);
  h264x86::tr8<h264x86::Lanes32>(hi);
  transpose8(lo, hi);
  h264x86::tr8<h264x86::Lanes32>(lo);
  h264x86::tr8<h264x86::Lanes32>(hi);
  for (int y = 0; y < 8; ++y) addRow<BD, 8>(dst + y * R, lo[y], hi[y]);
}

// ---------------------------------------------------------------------------
// Edge filters, bS 1 to 3, on 16-bit lanes: one lane a line, eight lines a
// vector.

inline __m128i absDiff(__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
// SSE2 has a signed greater-than for these lanes but no less-or-equal, so a <= limit is tested as
// limit + 1 > a. A difference equal to the limit passes.
inline __m128i le(__m128i a, __m128i limit) { return _mm_cmpgt_epi16(_mm_add_epi16(limit, _mm_set1_epi16(1)), a); }
// The upper clamp at 32766 keeps the + 1 in le from wrapping. The lower clamp at -1 gives a limit
// that no absolute difference meets, which turns the test off.
inline __m128i lim(int v) { return _mm_set1_epi16(static_cast<int16_t>(v < -1 ? -1 : v > 32766 ? 32766 : v)); }
// Picks a where the mask is all ones and b where it is zero; the mask has to be uniform across a
// lane, as the compares produce it.
inline __m128i sel(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// tc bytes of eight lines starting at line `first`, seg lines a segment.
template <int seg>
inline __m128i tcLanes(uint32_t tc, int first) {
  alignas(16) int16_t t[8];
  // Byte k of tc serves segment k. For luma (seg 4) with first = 8, lanes 0-3 take byte 2 and
  // lanes 4-7 byte 3; for chroma (seg 2) the bytes spread as 0 0 1 1 2 2 3 3.
  for (int i = 0; i < 8; ++i) t[i] = static_cast<int16_t>((tc >> (8 * ((first + i) / seg))) & 0xFF);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

// Each lane is computed without branches and the result is kept only where its mask is set. alpha
// and beta are inclusive limits here. A lane of t holds the clipping bound plus one, which leaves
// 0 free to mean that the line is not filtered.
template <int BD, bool chroma>
void filterLanes(__m128i p2, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i q2, __m128i t, int alpha,
                 int beta) {
  const __m128i va = lim(alpha), vb = lim(beta), zero = _mm_setzero_si128();
  // The luma branch overwrites p1 and q1, while the step across the edge further down needs their
  // unfiltered values.
  const __m128i P1 = p1, Q1 = q1;
  __m128i on = _mm_and_si128(le(absDiff(p0, q0), va), le(absDiff(P1, p0), vb));
  on = _mm_and_si128(on, le(absDiff(Q1, q0), vb));
  // This must mask the luma case too: with t = 0 the bound tc0 would be -1 and the clamps below
  // would yield nonsense in that lane.
  on = _mm_andnot_si128(_mm_cmpeq_epi16(t, zero), on);
  __m128i c = t;
  if constexpr (!chroma) {
    // Undoes the plus one of t to get the bound for p1 and q1. Chroma skips this and uses t itself
    // as the bound for p0 and q0.
    const __m128i tc0 = _mm_sub_epi16(t, _mm_set1_epi16(1));
    const __m128i ap = le(absDiff(p2, p0), vb), aq = le(absDiff(q2, q0), vb);
    const __m128i avg = _mm_avg_epu16(p0, q0);
    const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
    auto side = [&](__m128i x2, __m128i x1) {
      // Half the distance from x1 to the mean of x2 and avg. With x2 = 100, x1 = 104, p0 = 110 and
      // q0 = 120, avg is 115 and d is (215 - 208) >> 1 = 3; a bound of 2 makes the new x1 106. The
      // result lies between existing sample values, so it needs no pixel clip.
      const __m128i d = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(x2, avg), _mm_slli_epi16(x1, 1)), 1);
      return _mm_add_epi16(x1, _mm_max_epi16(_mm_min_epi16(d, tc0), ntc0));
    };
    // Subtracting a mask adds one for each side that is smooth: tc0 = 2 with both ap and aq set
    // gives a bound of 4.
    c = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);  // the masks are -1
    p1 = sel(_mm_and_si128(on, ap), side(p2, P1), P1);
    q1 = sel(_mm_and_si128(on, aq), side(q2, Q1), Q1);
  }
  // Example: p1 = 98, p0 = 100, q0 = 112, q1 = 114 gives 4 * 12 - 16 = 32, then (32 + 4) >> 3 = 4.
  // A bound of 3 cuts it to 3, and p0 and q0 become 103 and 109. At 10 bits the sum stays near
  // 5100, well inside a lane.
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(P1, Q1));
  d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
  d = _mm_max_epi16(_mm_min_epi16(d, c), _mm_sub_epi16(zero, c));
  p0 = sel(on, clipPixels<BD>(_mm_add_epi16(p0, d)), p0);
  q0 = sel(on, clipPixels<BD>(_mm_sub_epi16(q0, d)), q0);
}


// Vertical chroma edges: p0 and q0 of eight lines back to their rows, the
// only samples the filters change.
inline void storeP0Q0(uint16_t* x, ptrdiff_t rs, __m128i p0, __m128i q0) {
  // Lane pairs through memory: a byte shift takes only a constant count.
  alignas(16) int32_t lo[4], hi[4];
  // Interleaving makes each 32-bit element one line's p0 and q0, which lie side by side in memory.
  _mm_store_si128(reinterpret_cast<__m128i*>(lo), _mm_unpacklo_epi16(p0, q0));
  _mm_store_si128(reinterpret_cast<__m128i*>(hi), _mm_unpackhi_epi16(p0, q0));
  for (int i = 0; i < 4; ++i) {
    // Four bytes cover exactly x[-1] and x[0] of the line, so p1 and q1 are not rewritten. memcpy
    // also avoids an alignment demand on the odd sample position.
    __builtin_memcpy(x + i * rs - 1, &lo[i], 4);
    __builtin_memcpy(x + (i + 4) * rs - 1, &hi[i], 4);
  }
}

// Horizontal edges: lanes are columns, rows of samples load straight.
template <int BD, bool chroma>
void edgeH(uint16_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  // No segment has a bound, so the edge is left without reading a pixel.
  if (tc == 0) return;
  constexpr int lines = chroma ? 8 : 16, seg = chroma ? 2 : 4;
  for (int h = 0; h < lines; h += 8) {
    uint16_t* x = pix + h;
    const __m128i t = tcLanes<seg>(tc, h);
    // Chroma never uses p2 and q2, so zeros stand in and the rows three above and two below the
    // edge are not read.
    __m128i p2 = chroma ? _mm_setzero_si128() : ld(x - 3 * rs), p1 = ld(x - 2 * rs), p0 = ld(x - rs);
    __m128i q0 = ld(x), q1 = ld(x + rs), q2 = chroma ? _mm_setzero_si128() : ld(x + 2 * rs);
    filterLanes<BD, chroma>(p2, p1, p0, q0, q1, q2, t, alpha, beta);
    // Luma can change two samples on each side, chroma one; p2 and q2 are inputs to the test and
    // are not stored.
    if constexpr (!chroma) st(x - 2 * rs, p1);
    st(x - rs, p0);
    st(x, q0);
    if constexpr (!chroma) st(x + rs, q1);
  }
}

// Vertical edges: eight lines of eight samples (pix - 4 .. pix + 3) transposed.
template <int BD, bool chroma>
void edgeV(uint16_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0) return;
  constexpr int lines = chroma ? 8 : 16, seg = chroma ? 2 : 4;
  for (int h = 0; h < lines; h += 8) {
    uint16_t* x = pix + h * rs;
    __m128i v[8];
    if constexpr (chroma) {
      // Four samples a line (pix - 2 .. pix + 1): columns p1 p0 q0 q1 in v[2..5].
      for (int i = 0; i < 8; ++i) v[i] = ld64(x + i * rs - 2);
      // The four-sample loads left the upper lanes zero, so the transpose packs the four columns
      // into the first four vectors and the other four come out as zeros.
      h264x86::transpose8x8(v);
      // v[0..3] now hold p1 p0 q0 q1.
      __m128i p1 = v[0], p0 = v[1], q0 = v[2], q1 = v[3];
      // p1 and q1 fill the unused p2 and q2 arguments; the chroma instance does not look at them.
      filterLanes<BD, true>(p1, p1, p0, q0, q1, q1, tcLanes<seg>(tc, h), alpha, beta);
      storeP0Q0(x, rs, p0, q0);
    } else {
      for (int i = 0; i < 8; ++i) v[i] = ld(x + i * rs - 4);
      h264x86::transpose8x8(v);
      filterLanes<BD, false>(v[1], v[2], v[3], v[4], v[5], v[6], tcLanes<seg>(tc, h), alpha, beta);
      // v[0] and v[7] went through unfiltered, so transposing back and storing whole rows writes
      // the outermost columns with the values they already had.
      h264x86::transpose8x8(v);
      for (int i = 0; i < 8; ++i) st(x + i * rs - 4, v[i]);
    }
  }
}


// ---------------------------------------------------------------------------
// Edge filters, bS 4, on 16-bit lanes: every sum of eight 10-bit samples
// fits, so no widening.

inline __m128i shr(__m128i v, int n) { return _mm_srli_epi16(v, n); }

// Gives the shared strongMasks its compares on 16-bit lanes, with the same inclusive limits as the
// bS 1 to 3 filters.
struct Ops16 {
  static __m128i diff(__m128i a, __m128i b) { return absDiff(a, b); }
  static __m128i atMost(__m128i a, __m128i limit) { return le(a, limit); }
  static __m128i limit(int v) { return lim(v); }
};

// v: p3 p2 p1 p0 q0 q1 q2 q3, eight lines a vector.
inline void lumaStrongLanes(__m128i* v, int alpha, int beta) {
  // The originals are named before v is overwritten, since each output mixes samples from both
  // sides of the edge.
  const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
  // ap and aq are used below without on, so they have to be clear wherever on is clear.
  const auto [on, ap, aq] = h264x86::strongMasks<Ops16>(v, alpha, beta);
  const __m128i k2 = _mm_set1_epi16(2), k4 = _mm_set1_epi16(4);
  const __m128i pq = _mm_add_epi16(p0, q0);
  const __m128i sp = _mm_add_epi16(_mm_add_epi16(p2, p1), pq), sq = _mm_add_epi16(_mm_add_epi16(q2, q1), pq);
  // Computes (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3. For a step from 100 on the p side to 108 on
  // the q side this gives 828 >> 3 = 103, while np1 gives 102 and np2 gives 101: a ramp. The
  // largest 10-bit sum is 8 * 1023 + 4 = 8188.
  const __m128i np0 = shr(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, q1), _mm_slli_epi16(_mm_add_epi16(p1, pq), 1)), k4), 3);
  const __m128i np1 = shr(_mm_add_epi16(sp, k2), 2);
  const __m128i np2 = shr(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), sp), k4), 3);
  const __m128i nq0 = shr(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, p1), _mm_slli_epi16(_mm_add_epi16(q1, pq), 1)), k4), 3);
  const __m128i nq1 = shr(_mm_add_epi16(sq, k2), 2);
  const __m128i nq2 = shr(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), sq), k4), 3);
  // The weaker form, (2 p1 + p0 + q1 + 2) >> 2, for lines that pass the edge test but are not
  // smooth on this side.
  const __m128i wp0 = shr(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), k2), 2);
  const __m128i wq0 = shr(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), k2), 2);
  v[1] = sel(ap, np2, p2);
  v[2] = sel(ap, np1, p1);
  // Three outcomes a lane: the long filter where ap is set, the short one where only on is set,
  // else the old sample. The two sides choose independently.
  v[3] = sel(ap, np0, sel(on, wp0, p0));
  v[4] = sel(aq, nq0, sel(on, wq0, q0));
  v[5] = sel(aq, nq1, q1);
  v[6] = sel(aq, nq2, q2);
}

// Changes p0 and q0 alone. Both new values are worked out before either is stored, because nq
// reads p1 and the old q0 and np reads q1 and the old p0.
inline void chromaStrongLanes(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, int alpha, int beta) {
  const __m128i va = lim(alpha), vb = lim(beta), k2 = _mm_set1_epi16(2);
  __m128i on = _mm_and_si128(le(absDiff(p0, q0), va), le(absDiff(p1, p0), vb));
  on = _mm_and_si128(on, le(absDiff(q1, q0), vb));
  const __m128i np = shr(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), k2), 2);
  const __m128i nq = shr(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), k2), 2);
  p0 = sel(on, np, p0);
  q0 = sel(on, nq, q0);
}

// Fewer than eight lines (none the drivers pass today): through lane arrays.
template <bool chroma>
void strongTail(uint16_t* pix, ptrdiff_t step, ptrdiff_t next, int alpha, int beta, int lines) {
  // The zeros fill the lanes past the given line count; those lanes are filtered along with the
  // rest but never written back.
  alignas(16) uint16_t lane[8][8] = {};
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < lines; ++i) lane[k][i] = pix[i * next + (k - 4) * step];
  __m128i v[8];
  for (int k = 0; k < 8; ++k) v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(lane[k]));
  if constexpr (chroma) chromaStrongLanes(v[2], v[3], v[4], v[5], alpha, beta);
  else lumaStrongLanes(v, alpha, beta);
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(lane[k]), v[k]);
  // Writes back the samples the filter may change: p2 to q2 for luma, p0 and q0 for chroma.
  for (int k = chroma ? 3 : 1; k < (chroma ? 5 : 7); ++k)
    for (int i = 0; i < lines; ++i) pix[i * next + (k - 4) * step] = lane[k][i];
}

// Horizontal edges: the lines are columns and load as rows.
template <bool chroma>
void strongH(uint16_t* pix, ptrdiff_t rs, int alpha, int beta, int lines) {
  for (; lines >= 8; lines -= 8, pix += 8) {
    __m128i v[8];
    // For chroma v[0], v[1], v[6] and v[7] stay unset, which is fine because chromaStrongLanes
    // gets just the four middle rows.
    for (int k = chroma ? 2 : 0; k < (chroma ? 6 : 8); ++k) v[k] = ld(pix + (k - 4) * rs);
    if constexpr (chroma) chromaStrongLanes(v[2], v[3], v[4], v[5], alpha, beta);
    else lumaStrongLanes(v, alpha, beta);
    for (int k = chroma ? 3 : 1; k < (chroma ? 5 : 7); ++k) st(pix + (k - 4) * rs, v[k]);
  }
  // step is the distance across the edge and next the distance from line to line, so here they are
  // rs and 1.
  if (lines > 0) strongTail<chroma>(pix, rs, 1, alpha, beta, lines);
}

// Vertical edges: eight lines transposed into lanes.
template <bool chroma>
void strongV(uint16_t* pix, ptrdiff_t rs, int alpha, int beta, int lines) {
  for (; lines >= 8; lines -= 8, pix += 8 * rs) {
    __m128i v[8];
    if constexpr (chroma) {
      for (int i = 0; i < 8; ++i) v[i] = ld64(pix + i * rs - 2);
      h264x86::transpose8x8(v);
      // Each line was loaded from pix - 2, so after the transpose v[0..3] are p1 p0 q0 q1, not
      // v[2..5] as in strongH.
      chromaStrongLanes(v[0], v[1], v[2], v[3], alpha, beta);
      storeP0Q0(pix, rs, v[1], v[2]);
    } else {
      for (int i = 0; i < 8; ++i) v[i] = ld(pix + i * rs - 4);
      h264x86::transpose8x8(v);
      lumaStrongLanes(v, alpha, beta);
      h264x86::transpose8x8(v);
      for (int i = 0; i < 8; ++i) st(pix + i * rs - 4, v[i]);
    }
  }
  // The reverse of strongH: the edge is crossed one sample at a time and the lines are rs apart.
  if (lines > 0) strongTail<chroma>(pix, 1, rs, alpha, beta, lines);
}

// ---------------------------------------------------------------------------
// Copy-out of the lagged macroblock: per row the previous macroblock's own
// columns from 16 on, then the four the current buffer filtered (12-15).

inline void lagRowsLuma(uint16_t* d, ptrdiff_t stride, const uint16_t* prev, const uint16_t* cur) {
  // d moves by its own stride, counted in samples because the pointers are 16-bit, while both work
  // buffers move by R.
  for (int r = 0; r < 16; ++r, d += stride, prev += R, cur += R) {
    st(d, ld(prev + 16));
    // Output columns 8-11 come from prev 24-27 and columns 12-15 from cur 12-15, so cur must have
    // had its left edge filtered before this runs.
    st(d + 8, _mm_unpacklo_epi64(ld64(prev + 24), ld64(cur + 12)));
  }
}

inline void lagRowsChroma(uint16_t* d, ptrdiff_t stride, const uint16_t* prev, const uint16_t* cur) {
  // Eight output samples a row: prev 16-19, then cur 12-15.
  for (int r = 0; r < 8; ++r, d += stride, prev += R, cur += R) st(d, _mm_unpacklo_epi64(ld64(prev + 16), ld64(cur + 12)));
}

inline uint16_t* outPlane(const H264DecMbOut* out, int k) { return static_cast<uint16_t*>(out->mb_ptr[k]); }

// The chroma planes sit H264D_WORK_PLANE samples apart, and their rows start two row steps further
// down than luma's.
void copyLag420(const H264DecMbOut* out, const uint16_t* prev, const uint16_t* cur) {
  lagRowsLuma(outPlane(out, 0), out->cur_stride, prev, cur);
  for (int k = 1; k < 3; ++k)
    lagRowsChroma(outPlane(out, k), out->cur_stride, prev + k * H264D_WORK_PLANE + 2 * R,
                  cur + k * H264D_WORK_PLANE + 2 * R);
}

// All three planes have full luma size here, so each takes the luma copy with no extra row offset.
void copyLag444(const H264DecMbOut* out, const uint16_t* prev, const uint16_t* cur) {
  for (int k = 0; k < 3; ++k)
    lagRowsLuma(outPlane(out, k), out->cur_stride, prev + k * H264D_WORK_PLANE, cur + k * H264D_WORK_PLANE);
}

// ---------------------------------------------------------------------------
// Luma six-tap and chroma bilinear on 16-bit lanes. Sums that leave 16 bits
// are carried with a bias that keeps them inside (exact for 9 and 10 bits).

template <int N>
inline __m128i ldn(const uint16_t* p) {
  // Two samples go through a 4-byte memcpy, so nothing past a narrow block's own samples is read
  // and no alignment is needed.
  if constexpr (N == 2) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (N == 4) {
    return ld64(p);
  } else {
    return ld(p);
  }
}
template <int N>
inline void stn(uint16_t* p, __m128i v) {
  // Stores exactly N samples; the lanes above N may hold leftovers and must not reach the
  // neighbouring block.
  if constexpr (N == 2) {
    const int32_t w = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &w, 4);
  } else if constexpr (N == 4) {
    st64(p, v);
  } else {
    st(p, v);
  }
}

// 20(c + d) - 5(b + e) + a + f + bias, wrapping in 16 bits.
inline __m128i tap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f, __m128i bias) {
  // Builds 4(c + d) - (b + e) and multiplies it by five with a shift and an add. Steps on the way
  // may wrap, which does no harm: arithmetic is modulo 65536 and the final biased sum fits.
  __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
  t = _mm_add_epi16(t, _mm_slli_epi16(t, 2));
  return _mm_add_epi16(_mm_add_epi16(t, _mm_add_epi16(a, f)), bias);
}

// A half-sample row from six taps: the sum lies in [-10230, 42966], so with
// 16 + 320 * 32 added it is a 16-bit unsigned value.
template <int BD>
inline __m128i roundTap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  // The 320 * 32 part of the bias comes off again as 320 after the shift, which makes a logical
  // shift act like an arithmetic one. With all taps at 1023: 32736 + 10256 = 42992, >> 5 is 1343,
  // less 320 is 1023.
  const __m128i t = tap16(a, b, c, d, e, f, _mm_set1_epi16(16 + 320 * 32));
  return clipPixels<BD>(_mm_sub_epi16(_mm_srli_epi16(t, 5), _mm_set1_epi16(320)));
}

// Reads two samples to the left of the block and three to the right, which the caller must have
// readable.
template <int BD, int N>
inline __m128i rowH(const uint16_t* s) {
  return roundTap<BD>(ldn<N>(s - 2), ldn<N>(s - 1), ldn<N>(s), ldn<N>(s + 1), ldn<N>(s + 2), ldn<N>(s + 3));
}
// The same filter down a column: needs two rows above the block's first row and three below its
// last.
template <int BD, int N>
inline __m128i rowV(const uint16_t* s, ptrdiff_t ss) {
  return roundTap<BD>(ldn<N>(s - 2 * ss), ldn<N>(s - ss), ldn<N>(s), ldn<N>(s + ss), ldn<N>(s + 2 * ss),
                      ldn<N>(s + 3 * ss));
}

// Raw horizontal sums less kMidBias, which centres them in 16 bits.
constexpr int kMidBias = 16368;
// At 10 bits the raw range [-10230, 42966] becomes [-26598, 26598], which fits signed lanes as the
// multiply in tapJ needs.
template <int N>
inline __m128i midH(const uint16_t* s) {
  return tap16(ldn<N>(s - 2), ldn<N>(s - 1), ldn<N>(s), ldn<N>(s + 1), ldn<N>(s + 2), ldn<N>(s + 3),
               _mm_set1_epi16(-kMidBias));
}
// The vertical six-tap of biased sums in 32 bits, rounded by 10.
template <int BD>
inline __m128i tapJ(const __m128i* m) {
  // The six weights sum to 32, so the bias inside the inputs grows to 32 * kMidBias, and add takes
  // it out along with the rounding 512. Flat samples of 100 are stored as 3200 - 16368 = -13168;
  // times 32 plus 524288 is 102912, and >> 10 gives 100.
  const __m128i k20 = _mm_set1_epi16(20), k5 = _mm_set1_epi16(-5), k1 = _mm_set1_epi16(1);
  const __m128i add = _mm_set1_epi32(32 * kMidBias + 512);
  // unpack chooses the low or high four lanes, so one body does both halves. Pairing rows of equal
  // weight lets each multiply-add handle two taps.
  auto half = [&](auto unpack) {
    __m128i v = _mm_madd_epi16(unpack(m[2], m[3]), k20);
    v = _mm_add_epi32(v, _mm_madd_epi16(unpack(m[1], m[4]), k5));
    v = _mm_add_epi32(v, _mm_madd_epi16(unpack(m[0], m[5]), k1));
    return _mm_srai_epi32(_mm_add_epi32(v, add), 10);
  };
  const __m128i lo = half([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
  const __m128i hi = half([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
  return clipPixels<BD>(_mm_packs_epi32(lo, hi));
}

// One column of N (4 or 8) samples of a W-row block.
template <int BD, int W, int N, int pos, bool average>
void lumaColumn(uint16_t* dst, const uint16_t* s, ptrdiff_t ss) {
  // pos packs the quarter-sample offset as fx + 4 * fy. It is a template argument, so every branch
  // below is settled at compile time.
  constexpr int fx = pos & 3, fy = pos >> 2;
  // True for positions 6, 9, 10, 11 and 14, the ones that use the centre half-sample filtered both
  // ways.
  constexpr bool needJ = (fx == 2 && fy != 0) || (fy == 2 && fx != 0);
  __m128i mid[needJ ? W + 5 : 1];
  // mid[0] is source row -2, so mid + y is the six-row window y - 2 to y + 3 for output row y.
  // Keeping the rows means each horizontal sum is computed once.
  if constexpr (needJ)
    for (int y = 0; y < W + 5; ++y) mid[y] = midH<N>(s + (y - 2) * ss);
  for (int y = 0; y < W; ++y) {
    const uint16_t* r = s + y * ss;
    __m128i v;
    // Quarter positions are the rounded-up mean of two nearby whole or half samples, and an offset
    // of 3 selects the farther one. Position 7 (fx 3, fy 1) averages the horizontal half-sample of
    // this row with the vertical one a column to the right.
    if constexpr (pos == 0) v = ldn<N>(r);
    else if constexpr (pos == 2) v = rowH<BD, N>(r);
    else if constexpr (pos == 8) v = rowV<BD, N>(r, ss);
    else if constexpr (pos == 10) v = tapJ<BD>(mid + y);
    else if constexpr (fy == 0) v = _mm_avg_epu16(rowH<BD, N>(r), ldn<N>(r + (fx == 3)));
    else if constexpr (fx == 0) v = _mm_avg_epu16(rowV<BD, N>(r, ss), ldn<N>(r + (fy == 3) * ss));
    else if constexpr (fx == 2) v = _mm_avg_epu16(tapJ<BD>(mid + y), rowH<BD, N>(r + (fy == 3) * ss));
    else if constexpr (fy == 2) v = _mm_avg_epu16(tapJ<BD>(mid + y), rowV<BD, N>(r + (fx == 3), ss));
    else v = _mm_avg_epu16(rowH<BD, N>(r + (fy == 3) * ss), rowV<BD, N>(r + (fx == 3), ss));
    uint16_t* d = dst + y * R;
    // The averaging variant blends with the prediction already in dst, so that one must have been
    // written first.
    if constexpr (average) v = _mm_avg_epu16(v, ldn<N>(d));
    stn<N>(d, v);
  }
}

template <int BD, int W, int pos, bool average>
void luma(uint16_t* dst, const uint16_t* s, ptrdiff_t ss) {
  if constexpr (W == 4) {
    lumaColumn<BD, 4, 4, pos, average>(dst, s, ss);
  } else {
    // Wide blocks go in columns of eight samples, each running through all W rows before the next.
    for (int x = 0; x < W; x += 8) lumaColumn<BD, W, 8, pos, average>(dst + x, s + x, ss);
  }
}

// The index pack turns the slot number into the template argument pos, so slots[6] holds the code
// for fx 2, fy 1.
template <int BD, int W, bool average, size_t... P>
void fillLuma(void (*(&slots)[16])(uint16_t*, const uint16_t*, ptrdiff_t), std::index_sequence<P...>) {
  ((slots[P] = &luma<BD, W, int(P), average>), ...);
}

// Weights sum to 64, so every partial sum of 10-bit samples fits 16 unsigned bits.
template <int W, bool average>
void chroma(uint16_t* d, const uint16_t* s, ptrdiff_t ss, int mx, int my) {
  // Bilinear weights in eighths: mx = 2, my = 4 gives 24, 8, 24, 8. The largest sum, 64 * 1023 +
  // 32 = 65504, fits unsigned, hence the logical shift below.
  const __m128i wa = _mm_set1_epi16(short((8 - mx) * (8 - my))), wb = _mm_set1_epi16(short(mx * (8 - my)));
  const __m128i wc = _mm_set1_epi16(short((8 - mx) * my)), wd = _mm_set1_epi16(short(mx * my));
  const __m128i k32 = _mm_set1_epi16(32);
  if (mx == 0 && my == 0) {  // a copy, reading only the block
    for (int y = 0; y < W; ++y, d += R, s += ss) stn<W>(d, average ? _mm_avg_epu16(ldn<W>(s), ldn<W>(d)) : ldn<W>(s));
    return;
  }
  // The bottom row of one line is the top of the next, so it is carried over, not loaded again.
  // This path reads one extra row and one extra column even when mx or my alone is 0.
  __m128i top = ldn<W>(s), topr = ldn<W>(s + 1);
  for (int y = 0; y < W; ++y, d += R) {
    s += ss;
    const __m128i bot = ldn<W>(s), botr = ldn<W>(s + 1);
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(top, wa), _mm_mullo_epi16(topr, wb));
    v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(bot, wc), _mm_mullo_epi16(botr, wd)));
    v = _mm_srli_epi16(_mm_add_epi16(v, k32), 6);
    if constexpr (average) v = _mm_avg_epu16(v, ldn<W>(d));
    stn<W>(d, v);
    top = bot;
    topr = botr;
  }
}

// ---------------------------------------------------------------------------
// Intra 4x4 and 8x8 as gathers (x86_common.h) of 16-bit samples.

inline __m128i avg3(__m128i a, __m128i b, __m128i c) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(_mm_slli_epi16(b, 1), _mm_set1_epi16(2))), 2);
}
// All ones in the given lane and zeros elsewhere, for use with sel or as a plain AND.
inline __m128i laneMask(int lane) {
  return _mm_cmpeq_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(short(lane)));
}
inline __m128i bytes(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4, int8_t a5, int8_t a6, int8_t a7,
                     int8_t a8, int8_t a9, int8_t a10, int8_t a11, int8_t a12, int8_t a13, int8_t a14, int8_t a15) {
  return _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}
inline __m128i broadcast(__m128i v, int lane) {
  // Builds the byte pair that selects one lane: lane 7 gives 0x0F0E, bytes 14 and 15, in each
  // output lane.
  const __m128i two = _mm_set1_epi16(short(0x0100 * (2 * lane + 1) + 2 * lane));
  return _mm_shuffle_epi8(v, two);
}

// Each sample's neighbours over K registers: before (the first repeated)
// and after (the last register already repeats its last sample).
template <int K>
inline void neighbours(const __m128i* v, __m128i* before, __m128i* after) {
  // The byte shift leaves lane 0 empty, and the masked first sample fills it, so the first sample
  // is its own predecessor.
  before[0] = _mm_or_si128(_mm_slli_si128(v[0], 2), _mm_and_si128(v[0], laneMask(0)));
  // Takes the last sample of the previous register followed by the first seven of this one, so the
  // edge is continuous across registers.
  for (int k = 1; k < K; ++k) before[k] = _mm_alignr_epi8(v[k], v[k - 1], 14);
  for (int k = 0; k + 1 < K; ++k) after[k] = _mm_alignr_epi8(v[k + 1], v[k], 2);
  after[K - 1] = _mm_shuffle_epi8(v[K - 1], bytes(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15));
}

// The three-taps and two-taps of an edge of K registers into src[K .. 3K).
template <int K>
inline void taps(__m128i* src) {
  __m128i before[K], after[K];
  neighbours<K>(src, before, after);
  for (int k = 0; k < K; ++k) {
    // The second group is centred on each sample, (before + 2 * here + after + 2) >> 2; the third
    // holds the rounded mean of each sample and the next one along the edge.
    src[K + k] = avg3(before[k], src[k], after[k]);
    src[2 * K + k] = _mm_avg_epu16(src[k], after[k]);
  }
}

// The edge of a 4x4 block: left 3..0, corner, above 0..7; lanes past 12 repeat it.
inline void edge4(const uint16_t* p, int avail, __m128i* e) {
  __m128i t = ld(p - R);
  // Bit 4 means the above-right samples are not usable, so above[3] is repeated in lanes 4-7. The
  // other neighbours are read whatever avail says.
  if (avail & 4) t = _mm_unpacklo_epi64(t, _mm_shufflelo_epi16(t, 0xFF));
  // Lanes 0-4 are the left column from the bottom up and then the corner. Shifting t by ten bytes
  // puts above 0-2 in lanes 5-7, and the OR joins the two parts.
  e[0] = _mm_or_si128(_mm_setr_epi16(short(p[3 * R - 1]), short(p[2 * R - 1]), short(p[R - 1]), short(p[-1]),
                                     short(p[-R - 1]), 0, 0, 0),
                      _mm_slli_si128(t, 10));
  // Continues with above 3-7 in lanes 0-4, then repeats above 7, so the edge index reaches 12 in
  // lane 4.
  e[1] = _mm_shuffle_epi8(_mm_srli_si128(t, 6), bytes(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 8, 9, 8, 9));
}

template <int BD, int m>
void pred4(uint16_t* p, int avail) {
  // Two registers each of edge samples, three-taps and two-taps, the layout that taps fills.
  __m128i src[6];
  edge4(p, avail, src);
  taps<2>(src);
  for (int o = 0; o < 2; ++o) {
    // One gathered vector holds two rows of four predicted samples.
    const __m128i v = h264x86::Gather<4, m, 2>::out(o, src);
    st64(p + 2 * o * R, v);
    st64(p + (2 * o + 1) * R, _mm_srli_si128(v, 8));
  }
}

// The filtered edge of an 8x8 block (25 samples; lanes past 24 repeat it).
inline void edge8(const uint16_t* p, uint32_t avail4, __m128i* e) {
  const __m128i tlo = ld(p - R);
  // With the above-right block unusable its eight samples are replaced by above[7], and the memory
  // there is not read.
  const __m128i thi = (avail4 & 0x400) ? broadcast(tlo, 7) : ld(p - R + 8);
  __m128i c[4], before[4], after[4];
  c[0] = _mm_setr_epi16(short(p[7 * R - 1]), short(p[6 * R - 1]), short(p[5 * R - 1]), short(p[4 * R - 1]),
                        short(p[3 * R - 1]), short(p[2 * R - 1]), short(p[R - 1]), short(p[-1]));
  c[1] = _mm_or_si128(_mm_slli_si128(tlo, 2), _mm_cvtsi32_si128(p[-R - 1]));
  // The edge is left 7..0, corner, above 0..15: c[1] ends at above 6, this register runs from
  // above 7 to 14, and c[3] is above 15 repeated.
  c[2] = _mm_alignr_epi8(thi, tlo, 14);
  c[3] = broadcast(thi, 7);
  neighbours<4>(c, before, after);
  if (avail4 & 8) {  // no corner: the first above and left samples stand in for it
    // Lane 1 of c[1] is above[0] and lane 7 of c[0] is left[0]; each replaces the corner as its
    // own neighbour. With above[0] = 100 and above[1] = 104 the filtered value is (100 + 200 + 104
    // + 2) >> 2 = 101.
    before[1] = sel(laneMask(1), c[1], before[1]);
    after[0] = sel(laneMask(7), c[0], after[0]);
  }
  for (int k = 0; k < 4; ++k) e[k] = avg3(before[k], c[k], after[k]);
  // Lane 0 is the true filtered last sample, (above 14 + 3 * above 15 + 2) >> 2. The later lanes
  // came out as plain above 15, so they are replaced to keep the repeated tail equal to the
  // filtered end.
  e[3] = broadcast(e[3], 0);
}

template <int BD, int m>
void pred8(uint16_t* p, uint32_t avail4) {
  __m128i src[12];
  edge8(p, avail4, src);
  taps<4>(src);
  for (int o = 0; o < 8; ++o) st(p + o * R, h264x86::Gather<8, m, 2>::out(o, src));
}

inline int sum8(__m128i v) {
  // Pairs are widened to 32 bits, then folded twice to one total. The lanes are taken as signed
  // 16-bit.
  __m128i s = _mm_madd_epi16(v, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

template <int BD>
void pred4Dc(uint16_t* p, int avail) {
  const int st4 = sum8(ld64(p - R));
  const int sl = p[-1] + p[R - 1] + p[2 * R - 1] + p[3 * R - 1];
  // Bit 0 rules out the left column and bit 1 the row above, so s == 1 averages the above samples
  // alone. With neither, the value is mid-grey: 256 at 9 bits, 512 at 10.
  const int s = avail & 3;
  const int v = s == 0 ? (st4 + sl + 4) >> 3 : s == 1 ? (st4 + 2) >> 2 : s == 2 ? (sl + 2) >> 2 : 1 << (BD - 1);
  const __m128i f = _mm_set1_epi16(short(v));
  for (int y = 0; y < 4; ++y) st64(p + y * R, f);
}

template <int BD>
void pred8Dc(uint16_t* p, uint32_t avail4) {
  __m128i e[4];
  edge8(p, avail4, e);
  // The sums use the filtered edge. Shifting across e[1] and e[2] by one sample skips the corner,
  // leaving the eight filtered above samples.
  const int sl = sum8(e[0]), st8 = sum8(_mm_alignr_epi8(e[2], e[1], 2));
  const int s = avail4 & 3;
  const int v = s == 0 ? (st8 + sl + 8) >> 4 : s == 1 ? (st8 + 4) >> 3 : s == 2 ? (sl + 4) >> 3 : 1 << (BD - 1);
  const __m128i f = _mm_set1_epi16(short(v));
  for (int y = 0; y < 8; ++y) st(p + y * R, f);
}

// ---------------------------------------------------------------------------
// Intra 16x16 and chroma: fills of rows, and the plane in 32-bit lanes (its
// running sums leave 16 bits at 10-bit depth). avail bits set mean "not
// usable": 0 left, 1 above (chroma DC: 2 the left column's lower half).

template <int W>
inline void fillRows(uint16_t* p, int rows, __m128i v) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < W; x += 8) st(p + y * R + x, v);
}

template <int W>
inline int sumAbove(const uint16_t* p) {
  __m128i s = ld(p - R);
  // The two halves of the row are added lane by lane first; at 10 bits a lane reaches at most
  // 2046, so the sum stays within the signed range.
  if constexpr (W == 16) s = _mm_add_epi16(s, ld(p - R + 8));
  return sum8(s);
}

template <int N>
inline int sumLeft(const uint16_t* p) {
  int s = 0;
  for (int k = 0; k < N; ++k) s += p[k * R - 1];
  return s;
}

template <int BD>
void pred16Dc(uint16_t* p, int avail) {
  const int s = avail & 3;
  // An edge marked unusable is neither read nor counted.
  const int st16 = s & 2 ? 0 : sumAbove<16>(p), sl = s & 1 ? 0 : sumLeft<16>(p);
  const int v = s == 0 ? (st16 + sl + 16) >> 5 : s == 1 ? (st16 + 8) >> 4 : s == 2 ? (sl + 8) >> 4 : 1 << (BD - 1);
  fillRows<16>(p, 16, _mm_set1_epi16(short(v)));
}

template <int W>
void predHorizontal(uint16_t* p, int) {
  for (int y = 0; y < W; ++y) {
    const __m128i v = _mm_set1_epi16(short(p[y * R - 1]));
    for (int x = 0; x < W; x += 8) st(p + y * R + x, v);
  }
}

template <int W>
void predVertical(uint16_t* p, int) {
  // The right half is loaded for the 16-wide block alone, so the 8-wide one reads no more than its
  // own eight columns above.
  const __m128i a = ld(p - R), b = W == 16 ? ld(p - R + 8) : a;
  for (int y = 0; y < W; ++y) {
    st(p + y * R, a);
    if constexpr (W == 16) st(p + y * R + 8, b);
  }
}

// Plane prediction of an N x N block; the gradients are scalar, the rows
// four 32-bit lanes at a time.
template <int BD, int N>
void predPlane(uint16_t* p, int) {
  constexpr int h = N / 2;
  const auto [a, b, c] = h264x86::planeTerms<N, R>(p);
  const __m128i vb = _mm_set1_epi32(b), vc = _mm_set1_epi32(c);
  const __m128i step = _mm_setr_epi32(0, b, 2 * b, 3 * b);
  __m128i row[N / 4];
  // The value for the top left sample with the rounding 16 already in it. For N = 16, a = 16000, b
  // = 32, c = 0 it is 16000 - 224 + 16 = 15792, and >> 5 gives 493; seven columns on, 16016 >> 5
  // gives 500.
  const __m128i start = _mm_add_epi32(_mm_set1_epi32(a - (h - 1) * b - (h - 1) * c + 16), step);
  const __m128i four = _mm_slli_epi32(vb, 2);
  row[0] = start;
  // row[k] covers columns 4k to 4k + 3. Each later row just adds c to all of them, so no
  // multiplication is needed inside the loop.
  for (int k = 1; k < N / 4; ++k) row[k] = _mm_add_epi32(row[k - 1], four);
  for (int y = 0; y < N; ++y) {
    // Two vectors of four pack into one store of eight samples, hence the step of two.
    for (int k = 0; k < N / 4; k += 2) {
      const __m128i v = _mm_packs_epi32(_mm_srai_epi32(row[k], 5), _mm_srai_epi32(row[k + 1], 5));
      st(p + y * R + 4 * k, clipPixels<BD>(v));
    }
    for (int k = 0; k < N / 4; ++k) row[k] = _mm_add_epi32(row[k], vc);
  }
}

// Chroma DC per 4x4 quadrant; no_left_top / no_left_bottom for the two
// halves of the left column (equal outside MBAFF).
template <int BD>
inline void chromaDcQuads(uint16_t* p, bool no_left_top, bool no_above, bool no_left_bottom) {
  const __m128i t = ld(p - R);
  const __m128i tsum = _mm_madd_epi16(t, _mm_set1_epi16(1));  // pairs
  // Adding the neighbouring pair sum leaves the total of above 0-3 in lane 0 and of above 4-7 in
  // lane 2; the other two lanes are not used.
  const __m128i quads = _mm_add_epi32(tsum, _mm_srli_si128(tsum, 4));
  const int st0 = _mm_cvtsi128_si32(quads), st1 = _mm_cvtsi128_si32(_mm_srli_si128(quads, 8));
  const int sl0 = sumLeft<4>(p), sl1 = sumLeft<4>(p + 4 * R);
  const int mid = 1 << (BD - 1);
  // For the two quadrants on the diagonal: the mean of both edges if usable, else of the one that
  // is, else mid-grey.
  auto both = [&](int ts, int ls, bool nl) {
    return !nl && !no_above ? (ts + ls + 4) >> 3 : !no_above ? (ts + 2) >> 2 : !nl ? (ls + 2) >> 2 : mid;
  };
  const int ul = both(st0, sl0, no_left_top);
  // The upper right quadrant does not touch the left column, so it prefers the above samples even
  // when both edges are usable. The lower left does the opposite and prefers its own left half.
  const int ur = !no_above ? (st1 + 2) >> 2 : !no_left_top ? (sl0 + 2) >> 2 : mid;
  const int ll = !no_left_bottom ? (sl1 + 2) >> 2 : !no_above ? (st0 + 2) >> 2 : mid;
  const int lr = both(st1, sl1, no_left_bottom);
  fillRows<8>(p, 4, _mm_setr_epi16(short(ul), short(ul), short(ul), short(ul), short(ur), short(ur), short(ur), short(ur)));
  fillRows<8>(p + 4 * R, 4,
              _mm_setr_epi16(short(ll), short(ll), short(ll), short(ll), short(lr), short(lr), short(lr), short(lr)));
}

// One left flag serves both halves of the column.
template <int BD>
void chromaDc(uint16_t* p, int avail) {
  chromaDcQuads<BD>(p, avail & 1, avail & 2, avail & 1);
}
// Bit 2 governs the lower half separately, so the top quadrants can use the left column while the
// bottom ones do not, or the other way round.
template <int BD>
void chromaDcSplit(uint16_t* p, int avail) {
  chromaDcQuads<BD>(p, avail & 1, avail & 2, avail & 4);
}

// ---------------------------------------------------------------------------
// Weighted prediction in 32-bit lanes, any weight, offset and rounding.

template <int BD>
inline __m128i weigh8(__m128i a, __m128i b, __m128i wab, __m128i add, __m128i shift) {
  // Interleaving a and b lets one multiply-add produce a * wa + b * wb in 32 bits. The shift is
  // arithmetic, so negative sums stay negative until the clip sets them to 0.
  const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), wab), add), shift);
  const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), wab), add), shift);
  return clipPixels<BD>(_mm_packs_epi32(lo, hi));
}

// Both weights are cut to 16 bits first; otherwise the sign bits of a negative wa would spill over
// wb. For wa = -1 and wb = 2 the pair is 0x0002FFFF.
inline __m128i weightPair(int wa, int wb) { return _mm_set1_epi32(int((uint32_t(uint16_t(wb)) << 16) | uint16_t(wa))); }

// Rows of dst weighed alone or (two) with src's.
template <int BD, int W, bool two>
inline void weighRows(uint16_t* dst, const uint16_t* src, __m128i wab, __m128i add, __m128i shift) {
  constexpr int N = W < 8 ? W : 8;
  // Covers W rows of W samples, and src advances by R like dst, so both must be laid out as work
  // buffers.
  for (int y = 0; y < W; ++y, dst += R)
    for (int x = 0; x < W; x += N)
      stn<N>(dst + x,
             weigh8<BD>(ldn<N>(dst + x), two ? ldn<N>(src + y * R + x) : _mm_setzero_si128(), wab, add, shift));
}

template <int BD, int W>
void weight(uint16_t* dst, int log2_denom, int w, int offset) {
  // The offset is scaled up so that it can be added before the shift with the same result. With
  // log2_denom 5, w 40, offset 3 and sample 100: 4000 + 96 + 16 = 4112, >> 5 is 128, equal to 125
  // + 3. A denominator of 0 gets no rounding term.
  const int round = offset * (1 << log2_denom) + (log2_denom >= 1 ? 1 << (log2_denom - 1) : 0);
  weighRows<BD, W, false>(dst, nullptr, weightPair(w, 0), _mm_set1_epi32(round), _mm_cvtsi32_si128(log2_denom));
}

template <int BD, int W>
void biweight(uint16_t* dst, const uint16_t* src, int shift, int weight_dst, int weight_src, int rounding) {
  // dst is the first input as well as the output. rounding goes in before the shift exactly as
  // given, so an offset has to be folded into it by the caller.
  weighRows<BD, W, true>(dst, src, weightPair(weight_dst, weight_src), _mm_set1_epi32(rounding), _mm_cvtsi32_si128(shift));
}

template <int BD>
void install(h264d_dsp_table16* t) {
  // Fills the table for one bit depth; entries not assigned in this function keep what they held,
  // such as the copy_out slots other than 1 and 3.
  t->idct4x4_add = &idct4x4Add<BD>;
  t->idct8x8_add = &idct8x8Add<BD>;
  t->deblock_normal[0] = &edgeV<BD, false>;
  t->deblock_normal[1] = &edgeV<BD, true>;
  t->deblock_normal[2] = &edgeH<BD, false>;
  t->deblock_normal[3] = &edgeH<BD, true>;
  t->deblock_chroma_pair[0] = &h264d_chroma_pair_of<uint16_t, &edgeV<BD, true>>;
  t->deblock_chroma_pair[1] = &h264d_chroma_pair_of<uint16_t, &edgeH<BD, true>>;
  t->copy_out[1] = &copyLag420;
  t->copy_out[3] = &copyLag444;
  // The strong filters have no bit depth parameter: each output is a weighted mean of samples, so
  // it cannot leave the sample range and needs no clip.
  t->deblock_strong[0] = &strongV<false>;
  t->deblock_strong[1] = &strongV<true>;
  t->deblock_strong[2] = &strongH<false>;
  t->deblock_strong[3] = &strongH<true>;
  const auto seq = std::make_index_sequence<16>{};
  // The first index of mc_luma and mc_chroma selects plain store (0) or averaging with dst (1),
  // the second the block width. The averaging flag here must agree with that index.
  fillLuma<BD, 4, false>(t->mc_luma[0][0], seq);
  fillLuma<BD, 8, false>(t->mc_luma[0][1], seq);
  fillLuma<BD, 16, false>(t->mc_luma[0][2], seq);
  fillLuma<BD, 4, true>(t->mc_luma[1][0], seq);
  fillLuma<BD, 8, true>(t->mc_luma[1][1], seq);
  fillLuma<BD, 16, true>(t->mc_luma[1][2], seq);
  t->mc_chroma[0][0] = &chroma<2, false>;
  t->mc_chroma[0][1] = &chroma<4, false>;
  t->mc_chroma[0][2] = &chroma<8, false>;
  t->mc_chroma[1][0] = &chroma<2, true>;
  t->mc_chroma[1][1] = &chroma<4, true>;
  t->mc_chroma[1][2] = &chroma<8, true>;
  t->pred4x4[0] = &pred4<BD, 0>;
  t->pred4x4[1] = &pred4<BD, 1>;
  t->pred4x4[2] = &pred4Dc<BD>;
  t->pred4x4[3] = &pred4<BD, 3>;
  t->pred4x4[4] = &pred4<BD, 4>;
  t->pred4x4[5] = &pred4<BD, 5>;
  t->pred4x4[6] = &pred4<BD, 6>;
  t->pred4x4[7] = &pred4<BD, 7>;
  t->pred4x4[8] = &pred4<BD, 8>;
  t->pred8x8l[0] = &pred8<BD, 0>;
  t->pred8x8l[1] = &pred8<BD, 1>;
  t->pred8x8l[2] = &pred8Dc<BD>;
  t->pred8x8l[3] = &pred8<BD, 3>;
  t->pred8x8l[4] = &pred8<BD, 4>;
  t->pred8x8l[5] = &pred8<BD, 5>;
  t->pred8x8l[6] = &pred8<BD, 6>;
  t->pred8x8l[7] = &pred8<BD, 7>;
  t->pred8x8l[8] = &pred8<BD, 8>;
  t->pred16x16[0] = &pred16Dc<BD>;
  t->pred16x16[1] = &predHorizontal<16>;
  t->pred16x16[2] = &predVertical<16>;
  t->pred16x16[3] = &predPlane<BD, 16>;
  // Slot 0 reads a separate flag for the lower left half, slot 1 does not, so callers must set bit
  // 2 of avail when they use slot 0.
  t->pred_chroma[0] = &chromaDcSplit<BD>;
  t->pred_chroma[1] = &chromaDc<BD>;
  t->pred_chroma[2] = &predHorizontal<8>;
  t->pred_chroma[3] = &predVertical<8>;
  t->pred_chroma[4] = &predPlane<BD, 8>;
  t->weight[0] = &weight<BD, 2>;
  t->weight[1] = &weight<BD, 4>;
  t->weight[2] = &weight<BD, 8>;
  t->weight[3] = &weight<BD, 16>;
  t->biweight[0] = &biweight<BD, 2>;
  t->biweight[1] = &biweight<BD, 4>;
  t->biweight[2] = &biweight<BD, 8>;
  t->biweight[3] = &biweight<BD, 16>;
}

}  // namespace

void h264d_install_x86_16(h264d_dsp_table16* t, int bit_depth) {
  // Every depth other than 9 gets the 10-bit kernels, so callers should pass just 9 or 10; the
  // biased sums above are sized for no more than 10 bits.
  if (bit_depth == 9) install<9>(t);
  else install<10>(t);
}

#endif  // __x86_64__
