// The NEON set: transforms, bypass adds, 16x16 and chroma intra, the bS 1-3
// edge filters, luma and chroma interpolation and weighting, on 8-bit samples.
// On x86-64 the same intrinsics compile through the NEON-to-SSE mapping
// header; this file is then built on its own with SSE4.2 enabled, and the
// set is installed only where the CPU has it (h264d_neon_runs_here).
//
// Coefficient and residual blocks are column-major (element 4x + y, 8x + y).

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include <array>
#include <cstring>
#include <utility>

#include "h264/dsp/alt_sets.h"

namespace {

// The prediction, residual and weighting kernels step through their destination by this fixed
// amount, and intra prediction finds its neighbours in the same buffer at p - R and p - 1. The
// edge filters and the interpolation sources take their own stride instead, so do not mix the two.
constexpr int R = 32;  // work-buffer row step

// Goes through memcpy because p may have any alignment and a cast to a word pointer would break
// the aliasing rules.
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void st32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Two rows of four samples as one vector.
inline uint8x8_t ld4x2(const uint8_t* p, ptrdiff_t s) {
  // The row at p lands in lanes 0 to 3 and the row at p + s in lanes 4 to 7; st4x2 undoes exactly
  // this order.
  return vreinterpret_u8_u32(vset_lane_u32(ld32(p + s), vdup_n_u32(ld32(p)), 1));
}
inline void st4x2(uint8_t* p, ptrdiff_t s, uint8x8_t v) {
  st32(p, vget_lane_u32(vreinterpret_u32_u8(v), 0));
  st32(p + s, vget_lane_u32(vreinterpret_u32_u8(v), 1));
}
// Zero extension leaves values of 0 to 255, so reading the lanes as signed changes nothing and
// signed sums can follow.
inline int16x8_t widen(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }
// Round-up average of eight samples, in a full vector: the x86-64 mapping of
// the 64-bit form has no single instruction.
inline uint8x8_t rhadd8(uint8x8_t a, uint8x8_t b) {
  return vget_low_u8(vrhaddq_u8(vcombine_u8(a, a), vcombine_u8(b, b)));
}
// (a + b) >> 1 per byte, from the round-up average.
inline uint8x16_t hadd16(uint8x16_t a, uint8x16_t b) {
  // The round-up average exceeds the truncated one by 1 exactly when a + b is odd, which is the
  // low bit of a ^ b. For 3 and 4 the average is 4, the low bit of 7 is 1, and the result is 3.
  return vsubq_u8(vrhaddq_u8(a, b), vandq_u8(veorq_u8(a, b), vdupq_n_u8(1)));
}

// ---------------------------------------------------------------------------
// Transforms.

inline void tr4(int16x4_t& a0, int16x4_t& a1, int16x4_t& a2, int16x4_t& a3) {
  // One pass of the 4-point inverse transform, run on four lanes at once. The four intermediates
  // are complete before any argument is overwritten, which is what lets it work in place. The
  // halvings are arithmetic shifts, so -3 becomes -2, and the additions wrap at 16 bits instead of
  // saturating.
  const int16x4_t e = vadd_s16(a0, a2), f = vsub_s16(a0, a2);
  const int16x4_t g = vsub_s16(vshr_n_s16(a1, 1), a3), h = vadd_s16(a1, vshr_n_s16(a3, 1));
  a0 = vadd_s16(e, h);
  a1 = vadd_s16(f, g);
  a2 = vsub_s16(f, g);
  a3 = vsub_s16(e, h);
}

inline void transpose4(int16x4_t& a0, int16x4_t& a1, int16x4_t& a2, int16x4_t& a3) {
  // The 16-bit step pairs lanes of neighbouring vectors and the 32-bit step joins those pairs.
  // t0.val[0] and t1.val[0] carry lanes 0 and 2, so u0 yields rows 0 and 2 while u1 yields rows 1
  // and 3; that is why the results are assigned in crossed order.
  const int16x4x2_t t0 = vtrn_s16(a0, a1), t1 = vtrn_s16(a2, a3);
  const int32x2x2_t u0 = vtrn_s32(vreinterpret_s32_s16(t0.val[0]), vreinterpret_s32_s16(t1.val[0]));
  const int32x2x2_t u1 = vtrn_s32(vreinterpret_s32_s16(t0.val[1]), vreinterpret_s32_s16(t1.val[1]));
  a0 = vreinterpret_s16_s32(u0.val[0]);
  a1 = vreinterpret_s16_s32(u1.val[0]);
  a2 = vreinterpret_s16_s32(u0.val[1]);
  a3 = vreinterpret_s16_s32(u1.val[1]);
}

inline void transpose8(int16x8_t v[8]) {
  // Three rounds: 16-bit pairs, then 32-bit pairs, then 64-bit halves. After two rounds b0.val[0]
  // holds lane 0 of v[0] to v[3] in its low half and lane 4 in its high half, so lo() builds rows
  // 0 to 3 and hi() rows 4 to 7. The b vectors are all computed first, so v can be overwritten.
  const int16x8x2_t a0 = vtrnq_s16(v[0], v[1]), a1 = vtrnq_s16(v[2], v[3]);
  const int16x8x2_t a2 = vtrnq_s16(v[4], v[5]), a3 = vtrnq_s16(v[6], v[7]);
  auto s32 = [](int16x8_t x) { return vreinterpretq_s32_s16(x); };
  const int32x4x2_t b0 = vtrnq_s32(s32(a0.val[0]), s32(a1.val[0])), b1 = vtrnq_s32(s32(a0.val[1]), s32(a1.val[1]));
  const int32x4x2_t b2 = vtrnq_s32(s32(a2.val[0]), s32(a3.val[0])), b3 = vtrnq_s32(s32(a2.val[1]), s32(a3.val[1]));
  auto lo = [](int32x4_t a, int32x4_t b) {
    return vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(a), vget_low_s32(b)));
  };
  auto hi = [](int32x4_t a, int32x4_t b) {
    return vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(a), vget_high_s32(b)));
  };
  v[0] = lo(b0.val[0], b2.val[0]);
  v[1] = lo(b1.val[0], b3.val[0]);
  v[2] = lo(b0.val[1], b2.val[1]);
  v[3] = lo(b1.val[1], b3.val[1]);
  v[4] = hi(b0.val[0], b2.val[0]);
  v[5] = hi(b1.val[0], b3.val[0]);
  v[6] = hi(b0.val[1], b2.val[1]);
  v[7] = hi(b1.val[1], b3.val[1]);
}

inline void tr8(int16x8_t v[8]) {
  // One pass of the 8-point inverse transform on eight lanes. Inputs 0, 2, 4 and 6 feed the even
  // half (e0, e2, e4, e6), inputs 1, 3, 5 and 7 the odd half. Every e is taken from the untouched
  // inputs before v is written.
  const int16x8_t e0 = vaddq_s16(v[0], v[4]), e2 = vsubq_s16(v[0], v[4]);
  // The multiplication by one and a half is made as x + (x >> 1), subtracted here in two steps.
  // The truncation of each shift is part of the result, so the terms cannot be merged into a
  // single product.
  const int16x8_t e1 = vsubq_s16(vsubq_s16(vsubq_s16(v[5], v[3]), v[7]), vshrq_n_s16(v[7], 1));
  const int16x8_t e3 = vsubq_s16(vsubq_s16(vaddq_s16(v[1], v[7]), v[3]), vshrq_n_s16(v[3], 1));
  const int16x8_t e4 = vsubq_s16(vshrq_n_s16(v[2], 1), v[6]);
  const int16x8_t e5 = vaddq_s16(vaddq_s16(vsubq_s16(v[7], v[1]), v[5]), vshrq_n_s16(v[5], 1));
  const int16x8_t e6 = vaddq_s16(v[2], vshrq_n_s16(v[6], 1));
  const int16x8_t e7 = vaddq_s16(vaddq_s16(vaddq_s16(v[3], v[5]), v[1]), vshrq_n_s16(v[1], 1));
  const int16x8_t f0 = vaddq_s16(e0, e6), f1 = vaddq_s16(e1, vshrq_n_s16(e7, 2));
  const int16x8_t f2 = vaddq_s16(e2, e4), f3 = vaddq_s16(e3, vshrq_n_s16(e5, 2));
  const int16x8_t f4 = vsubq_s16(e2, e4), f5 = vsubq_s16(vshrq_n_s16(e3, 2), e5);
  const int16x8_t f6 = vsubq_s16(e0, e6), f7 = vsubq_s16(e7, vshrq_n_s16(e1, 2));
  // Outputs k and 7 - k are the sum and the difference of the same even and odd terms: f0 with f7
  // gives 0 and 7, f2 with f5 gives 1 and 6.
  v[0] = vaddq_s16(f0, f7);
  v[1] = vaddq_s16(f2, f5);
  v[2] = vaddq_s16(f4, f3);
  v[3] = vaddq_s16(f6, f1);
  v[4] = vsubq_s16(f6, f1);
  v[5] = vsubq_s16(f4, f3);
  v[6] = vsubq_s16(f2, f5);
  v[7] = vsubq_s16(f0, f7);
}

// dst row += v (16-bit), saturated to 0..255; eight samples.
inline void addRow8(uint8_t* d, int16x8_t v) { vst1_u8(d, vqmovun_s16(vqaddq_s16(widen(vld1_u8(d)), v))); }
// Two rows of four.
inline void addRows4(uint8_t* d, int16x4_t r0, int16x4_t r1) {
  // r0 goes to the row at d and r1 to the row below it. The sum saturates at 16 bits and is then
  // clamped to 0..255, so a large residual cannot wrap into a wrong sample.
  st4x2(d, R, vqmovun_s16(vqaddq_s16(widen(ld4x2(d, R)), vcombine_s16(r0, r1))));
}

}  // namespace

// The rounding rides on the DC through both passes and the result is
// shifted in its lane, as in the other sets: a sum that leaves 16 bits
// wraps alike in all of them.
void h264d_idct4x4_add_neon(uint8_t* dst, int16_t* coef, int) {
  // Each vector is one column of the block, as storage is column-major. The coefficients are only
  // read; nothing is cleared here.
  int16x4_t c0 = vld1_s16(coef), c1 = vld1_s16(coef + 4), c2 = vld1_s16(coef + 8), c3 = vld1_s16(coef + 12);
  // 32 is half of the final divisor 64 and reaches all sixteen outputs through the DC. With
  // coef[0] = 64 and the rest zero, lane 0 holds 96, the first pass spreads 96 over row 0, the
  // second over every row, and 96 >> 6 adds 1 to each sample.
  c0 = vadd_s16(c0, vset_lane_s16(32, vdup_n_s16(0), 0));
  tr4(c0, c1, c2, c3);  // every row at once: the vectors are columns
  transpose4(c0, c1, c2, c3);
  tr4(c0, c1, c2, c3);  // down the columns: the vectors are rows
  addRows4(dst, vshr_n_s16(c0, 6), vshr_n_s16(c1, 6));
  addRows4(dst + 2 * R, vshr_n_s16(c2, 6), vshr_n_s16(c3, 6));
}

void h264d_idct8x8_add_neon(uint8_t* dst, int16_t* coef, int last) {
  // With last equal to 0 only coef[0] is looked at, so the caller must pass 0 only when the other
  // 63 coefficients are zero. The 32-bit sum matters at the top of the range: 32767 gives 32799 >>
  // 6 = 512, whereas a 16-bit sum would wrap to -32737 and give -512.
  if (last == 0) {
    // The rounding is the portable kernel's, in 32 bits.
    const int16x8_t dc = vdupq_n_s16(static_cast<int16_t>((coef[0] + 32) >> 6));
    for (int y = 0; y < 8; ++y) addRow8(dst + y * R, dc);
    return;
  }
  int16x8_t v[8];
  for (int k = 0; k < 8; ++k) v[k] = vld1q_s16(coef + 8 * k);
  // Same DC rounding as in the 4x4 transform: it must go in before the first pass, while element 0
  // still reaches every output.
  v[0] = vaddq_s16(v[0], vsetq_lane_s16(32, vdupq_n_s16(0), 0));
  tr8(v);
  // The first pass worked across the columns; after the transpose the vectors are rows, so the
  // second pass runs down the block and v[y] ends up as output row y.
  transpose8(v);
  tr8(v);
  for (int y = 0; y < 8; ++y) addRow8(dst + y * R, vshrq_n_s16(v[y], 6));
}

namespace {
// The DC value as the portable kernel rounds it, held where the saturated
// sums cannot tell it from larger ones.
inline int16_t dcValue(int dc) {
  // Beyond +-255 any offset already drives every sample to 0 or 255, so the clamp to +-512 does
  // not change the picture. It does protect the cast: a dc of 4194304 rounds to 65536, which would
  // become 0 in 16 bits. It also lets the 4x4 caller use a plain addition, since 255 + 512 is far
  // from overflow.
  const int a = (dc + 32) >> 6;
  return static_cast<int16_t>(a < -512 ? -512 : a > 512 ? 512 : a);
}
}  // namespace

void h264d_idct4x4_dc_add_neon(uint8_t* dst, int dc) {
  const int16x8_t v = vdupq_n_s16(dcValue(dc));
  for (int y = 0; y < 4; y += 2)
    st4x2(dst + y * R, R, vqmovun_s16(vaddq_s16(widen(ld4x2(dst + y * R, R)), v)));
}

void h264d_chroma_dc_add_neon(uint8_t* dst, const int16_t dc[4]) {
  // dc[0] and dc[1] are the upper left and upper right 4x4 blocks, dc[2] and dc[3] the lower two.
  // Each value is rounded and clamped separately, then four rows share one vector.
  const int16x8_t top = vcombine_s16(vdup_n_s16(dcValue(dc[0])), vdup_n_s16(dcValue(dc[1])));
  const int16x8_t bottom = vcombine_s16(vdup_n_s16(dcValue(dc[2])), vdup_n_s16(dcValue(dc[3])));
  for (int y = 0; y < 8; ++y) addRow8(dst + y * R, y < 4 ? top : bottom);
}

// Adds the residual as it stands, without transform, rounding or shift. The transpose is still
// needed because the residual is stored by columns and samples are added by rows.
void h264d_bypass4x4_add_neon(uint8_t* dst, const int16_t* res) {
  int16x4_t c0 = vld1_s16(res), c1 = vld1_s16(res + 4), c2 = vld1_s16(res + 8), c3 = vld1_s16(res + 12);
  transpose4(c0, c1, c2, c3);
  addRows4(dst, c0, c1);
  addRows4(dst + 2 * R, c2, c3);
}

// The last argument is ignored: unlike the 8x8 transform there is no short path, and all 64
// residuals are added.
void h264d_bypass8x8_add_neon(uint8_t* dst, const int16_t* res, int) {
  int16x8_t v[8];
  for (int k = 0; k < 8; ++k) v[k] = vld1q_s16(res + 8 * k);
  transpose8(v);
  for (int y = 0; y < 8; ++y) addRow8(dst + y * R, v[y]);
}

// ---------------------------------------------------------------------------
// Intra 16x16 and chroma.

namespace {

inline uint32_t sum8(uint8x8_t v) {
  // Each widening step doubles the lane width, so the total of at most 8 * 255 = 2040 cannot
  // overflow.
  const uint32x2_t s = vpaddl_u16(vpaddl_u8(v));
  return vget_lane_u32(s, 0) + vget_lane_u32(s, 1);
}
// Gathers the column just left of the block, one sample per row, into a vector; lane y belongs to
// row y.
inline uint8x8_t leftColumn8(const uint8_t* p) {
  alignas(8) uint8_t l[8];
  for (int y = 0; y < 8; ++y) l[y] = p[y * R - 1];
  return vld1_u8(l);
}

inline void fill16(uint8_t* d, uint8x16_t v) {
  for (int y = 0; y < 16; ++y) vst1q_u8(d + y * R, v);
}

// H or V of a plane predictor: sum of (k + 1) (far[k] - near[n - 2 - k]).
// `line` holds the n + 1 samples from the corner (index 0) on.
template <int n>
int planeGradient(const uint8_t* line) {
  // On a ramp with line[i] = i, each difference is 2 (k + 1), so the sum is 2 * 204 = 408 for n =
  // 16 and 2 * 30 = 60 for n = 8.
  static const int16_t kWeights[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  constexpr int h = n / 2;
  if constexpr (n == 16) {
    const uint8x8_t far = vld1_u8(line + 1 + h);
    // The reversal puts the sample nearest the centre in lane 0, where the weight is 1; the
    // corner, line[0], lands in lane 7 with weight 8.
    const uint8x8_t near = vrev64_u8(vld1_u8(line));  // samples 6 .. -1
    // The unsigned subtraction wraps for negative differences, and the reinterpretation as signed
    // recovers them. The products stay in 16 bits, as 255 * 8 = 2040, and the pairwise addition
    // then widens to 32.
    const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(far, near));
    const int32x4_t s = vpaddlq_s16(vmulq_s16(d, vld1q_s16(kWeights)));
    return vgetq_lane_s32(s, 0) + vgetq_lane_s32(s, 1) + vgetq_lane_s32(s, 2) + vgetq_lane_s32(s, 3);
  } else {
    int g = 0;
    alignas(8) int16_t d[4];
    // The same pairing for four terms, gathered one by one: k = 0 takes line[5] - line[3] and k =
    // 3 takes line[8] - line[0], the corner.
    for (int k = 0; k < h; ++k) d[k] = static_cast<int16_t>(line[1 + h + k] - line[h - 1 - k]);
    const int32x4_t s = vmull_s16(vld1_s16(d), vld1_s16(kWeights));
    g = vgetq_lane_s32(s, 0) + vgetq_lane_s32(s, 1) + vgetq_lane_s32(s, 2) + vgetq_lane_s32(s, 3);
    return g;
  }
}

template <int n>
void planePredict(uint8_t* p) {
  // Both edges are copied out first into arrays of the same layout, corner at index 0, so that one
  // gradient routine serves the row above and the column to the left.
  alignas(16) uint8_t top[n + 1], left[n + 1];
  top[0] = left[0] = p[-R - 1];
  for (int k = 0; k < n; ++k) {
    top[1 + k] = p[-R + k];
    left[1 + k] = p[k * R - 1];
  }
  const int H = planeGradient<n>(top), V = planeGradient<n>(left);
  // The scale differs by size so that both give slopes in 1/32 sample. The unit ramp's H of 408
  // gives (2040 + 32) >> 6 = 32 for n = 16, and its 60 gives (1020 + 16) >> 5 = 32 for n = 8: one
  // whole sample per column after the shift by 5.
  const int b = n == 16 ? (5 * H + 32) >> 6 : (17 * H + 16) >> 5;
  const int c = n == 16 ? (5 * V + 32) >> 6 : (17 * V + 16) >> 5;
  const int a = 16 * (left[n] + top[n]);
  static const int16_t kX[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Value of the plane at the top left sample, 7 steps (n = 16) or 3 steps (n = 8) before the
  // centre, with 16 added to round the later shift by 5. For n = 16 the slopes are at most 717 in
  // size, so no sample's sum exceeds 8160 + 16 + 8 * 1434 = 19648, and 16-bit lanes suffice.
  const int base = a - (n / 2 - 1) * (b + c) + 16;
  // r0 covers columns 0 to 7 and r1 columns 8 to 15; r1 is used only by the 16-wide case.
  int16x8_t r0 = vmlaq_n_s16(vdupq_n_s16(static_cast<int16_t>(base)), vld1q_s16(kX), static_cast<int16_t>(b));
  int16x8_t r1 = vaddq_s16(r0, vdupq_n_s16(static_cast<int16_t>(8 * b)));
  const int16x8_t vc = vdupq_n_s16(static_cast<int16_t>(c));
  for (int y = 0; y < n; ++y) {
    if constexpr (n == 16)
      vst1q_u8(p + y * R, vcombine_u8(vqshrun_n_s16(r0, 5), vqshrun_n_s16(r1, 5)));
    else
      vst1_u8(p + y * R, vqshrun_n_s16(r0, 5));
    // Moving down one row adds c to every column, so no multiplication is needed inside the loop.
    r0 = vaddq_s16(r0, vc);
    r1 = vaddq_s16(r1, vc);
  }
}

// Chroma DC by quadrant: the four sums, then the table of the two kernels.
void chromaDc(uint8_t* p, bool no_left_top, bool no_above, bool no_left_bottom) {
  // Two pairwise additions leave one sum per four samples: t0 and t1 for the halves of the row
  // above, l0 and l1 for the halves of the left column. They are read before the flags are
  // consulted, so that memory must be readable even when a neighbour is flagged as missing.
  const uint32x2_t ts = vpaddl_u16(vpaddl_u8(vld1_u8(p - R)));
  const uint32x2_t ls = vpaddl_u16(vpaddl_u8(leftColumn8(p)));
  const int t0 = int(vget_lane_u32(ts, 0)), t1 = int(vget_lane_u32(ts, 1));
  const int l0 = int(vget_lane_u32(ls, 0)), l1 = int(vget_lane_u32(ls, 1));
  auto both = [](int s, int t) { return (s + t + 4) >> 3; };
  auto one = [](int s) { return (s + 2) >> 2; };
  int ul, ur, ll, lr;
  // The two diagonal quadrants average both edges when they can. The upper right one prefers the
  // row above and the lower left one the left column, each falling back to the other edge, and 128
  // is used when neither remains. With t1 = 400 and l1 = 480 the lower right gets 884 >> 3 = 110
  // and the upper right 402 >> 2 = 100.
  ul = !no_above ? (!no_left_top ? both(t0, l0) : one(t0)) : !no_left_top ? one(l0) : 128;
  ur = !no_above ? one(t1) : !no_left_top ? one(l0) : 128;
  ll = !no_left_bottom ? one(l1) : !no_above ? one(t0) : 128;
  lr = !no_above ? (!no_left_bottom ? both(t1, l1) : one(t1)) : !no_left_bottom ? one(l1) : 128;
  // Multiplying by 0x01010101 repeats the value in four bytes; it stays below 256, so no carry
  // crosses into the next byte. Lane 0 of the pair is the left quadrant, lane 1 the right.
  const uint8x8_t up = vreinterpret_u8_u32(vset_lane_u32(uint32_t(ur) * 0x01010101u, vdup_n_u32(uint32_t(ul) * 0x01010101u), 1));
  const uint8x8_t down = vreinterpret_u8_u32(vset_lane_u32(uint32_t(lr) * 0x01010101u, vdup_n_u32(uint32_t(ll) * 0x01010101u), 1));
  for (int y = 0; y < 8; ++y) vst1_u8(p + y * R, y < 4 ? up : down);
}

}  // namespace

void h264d_pred16x16_dc_neon(uint8_t* p, int avail) {
  const uint8x16_t top = vld1q_u8(p - R);
  alignas(16) uint8_t l[16];
  for (int y = 0; y < 16; ++y) l[y] = p[y * R - 1];
  const uint8x16_t left = vld1q_u8(l);
  const int st = int(sum8(vget_low_u8(top)) + sum8(vget_high_u8(top)));
  const int sl = int(sum8(vget_low_u8(left)) + sum8(vget_high_u8(left)));
  // A set bit means a missing neighbour: bit 0 the left column, bit 1 the row above. So 1 averages
  // the row above only, 2 the left column only, and 3 leaves 128. With sums 1600 and 1920 and both
  // present, the value is 3536 >> 5 = 110.
  const int s = avail & 3;
  const int v = s == 0 ? (st + sl + 16) >> 5 : s == 1 ? (st + 8) >> 4 : s == 2 ? (sl + 8) >> 4 : 128;
  fill16(p, vdupq_n_u8(static_cast<uint8_t>(v)));
}
void h264d_pred16x16_horizontal_neon(uint8_t* p, int) {
  for (int y = 0; y < 16; ++y) vst1q_u8(p + y * R, vdupq_n_u8(p[y * R - 1]));
}
void h264d_pred16x16_vertical_neon(uint8_t* p, int) { fill16(p, vld1q_u8(p - R)); }
void h264d_pred16x16_plane_neon(uint8_t* p, int) { planePredict<16>(p); }

void h264d_pred_chroma_dc_neon(uint8_t* p, int avail) { chromaDc(p, avail & 1, avail & 2, avail & 1); }
// Here bit 2 reports the lower half of the left column separately from the upper half in bit 0;
// the plain variant above applies bit 0 to both halves.
void h264d_pred_chroma_dc_split_neon(uint8_t* p, int avail) { chromaDc(p, avail & 1, avail & 2, avail & 4); }
void h264d_pred_chroma_horizontal_neon(uint8_t* p, int) {
  for (int y = 0; y < 8; ++y) vst1_u8(p + y * R, vdup_n_u8(p[y * R - 1]));
}
void h264d_pred_chroma_vertical_neon(uint8_t* p, int) {
  const uint8x8_t top = vld1_u8(p - R);
  for (int y = 0; y < 8; ++y) vst1_u8(p + y * R, top);
}
void h264d_pred_chroma_plane_neon(uint8_t* p, int) { planePredict<8>(p); }

// ---------------------------------------------------------------------------
// Edge filters, bS 1 to 3. One lane per line; all lines of the edge at once.

namespace {

// tc bytes per lane: luma 4 lines a segment, chroma 2.
inline uint8x16_t lumaTc(uint32_t tc) {
  // tc packs one byte per segment, lowest byte first. Doubling twice gives each byte four lanes,
  // so 0x04030201 becomes four lanes of 1, then four of 2, of 3 and of 4.
  const uint8x8_t b = vreinterpret_u8_u32(vdup_n_u32(tc));
  const uint8x8_t twice = vzip_u8(b, b).val[0];  // t0 t0 t1 t1 t2 t2 t3 t3
  const uint8x8x2_t four = vzip_u8(twice, twice);
  return vcombine_u8(four.val[0], four.val[1]);
}
inline uint8x8_t chromaTc(uint32_t tc) {
  const uint8x8_t b = vreinterpret_u8_u32(vdup_n_u32(tc));
  return vzip_u8(b, b).val[0];
}

// The filters compare with less-or-equal, so the limit itself still passes. Differences of 8-bit
// samples never exceed 255, hence clamping there loses nothing, while a bare cast would turn 256
// into 0. Negative limits must be rejected beforehand, as -1 would become 255.
inline uint8x8_t lim(int v) { return vdup_n_u8(static_cast<uint8_t>(v > 255 ? 255 : v)); }

// p0' and q0' of eight lanes: the delta clipped to +-c (16-bit lanes).
inline void deltaStep(uint8x8_t p1, uint8x8_t& p0, uint8x8_t& q0, uint8x8_t q1, int16x8_t c) {
  // The differences are formed unsigned and reread as signed; the whole sum stays within about
  // +-1300, well inside 16 bits.
  const int16x8_t qp = vreinterpretq_s16_u16(vsubl_u8(q0, p0)), pq = vreinterpretq_s16_u16(vsubl_u8(p1, q1));
  // With p1 = 98, p0 = 100, q0 = 108 and q1 = 110 this is (32 - 12 + 4) >> 3 = 3. A limit c of 2
  // cuts it to 2, giving p0 = 102 and q0 = 106. A lane with c = 0 gets a delta of 0.
  int16x8_t d = vshrq_n_s16(vaddq_s16(vaddq_s16(vshlq_n_s16(qp, 2), pq), vdupq_n_s16(4)), 3);
  d = vmaxq_s16(vminq_s16(d, c), vnegq_s16(c));
  p0 = vqmovun_s16(vaddq_s16(widen(p0), d));
  q0 = vqmovun_s16(vsubq_s16(widen(q0), d));
}

void lumaNormal(uint8x16_t p2, uint8x16_t& p1, uint8x16_t& p0, uint8x16_t& q0, uint8x16_t& q1, uint8x16_t q2,
                uint32_t tc, int alpha, int beta) {
  // Each tc byte is the clipping limit plus one, which leaves 0 free to mean that the segment is
  // not filtered.
  const uint8x16_t t = lumaTc(tc);
  const uint8x16_t va = vcombine_u8(lim(alpha), lim(alpha)), vb = vcombine_u8(lim(beta), lim(beta));
  uint8x16_t on = vandq_u8(vcleq_u8(vabdq_u8(p0, q0), va), vcleq_u8(vabdq_u8(p1, p0), vb));
  // vtstq yields all ones where t is nonzero, so segments with a zero byte drop out of the mask
  // along with lines whose steps exceed the limits.
  on = vandq_u8(vandq_u8(on, vcleq_u8(vabdq_u8(q1, q0), vb)), vtstq_u8(t, t));
  // Where t is 0 the subtraction wraps to 255, but the mask clears those lanes.
  const uint8x16_t tc0 = vandq_u8(vsubq_u8(t, vdupq_n_u8(1)), on);
  // ap and aq mark the sides that are smooth up to the third sample. Each permits its own p1 or q1
  // to change and also widens the limit for p0 and q0 by one.
  const uint8x16_t ap = vandq_u8(vcleq_u8(vabdq_u8(p2, p0), vb), on);
  const uint8x16_t aq = vandq_u8(vcleq_u8(vabdq_u8(q2, q0), vb), on);
  const uint8x16_t m = vrhaddq_u8(p0, q0);
  // Clamping the new value to p1 +- tc0 equals clipping the change, without signed arithmetic.
  // With p2 = 100, m = 110, p1 = 100 and tc0 = 2 the average 105 is cut to 102. Saturation at 0
  // and 255 is harmless since the average lies in that range too.
  const uint8x16_t np1 = vminq_u8(vmaxq_u8(hadd16(p2, m), vqsubq_u8(p1, tc0)), vqaddq_u8(p1, tc0));
  const uint8x16_t nq1 = vminq_u8(vmaxq_u8(hadd16(q2, m), vqsubq_u8(q1, tc0)), vqaddq_u8(q1, tc0));
  // c = tc0 + ap + aq in 16 bits; lanes off have c 0 and keep their values.
  const uint8x16_t one = vdupq_n_u8(1);
  const uint8x16_t sides = vaddq_u8(vandq_u8(ap, one), vandq_u8(aq, one));
  const int16x8_t c_lo = vreinterpretq_s16_u16(vaddl_u8(vget_low_u8(tc0), vget_low_u8(sides)));
  const int16x8_t c_hi = vreinterpretq_s16_u16(vaddl_u8(vget_high_u8(tc0), vget_high_u8(sides)));
  // The steps run on copies of p0 and q0 and read the unfiltered p1 and q1. That is why p1 and q1
  // are replaced only at the end, after both halves are done.
  uint8x8_t p0l = vget_low_u8(p0), q0l = vget_low_u8(q0), p0h = vget_high_u8(p0), q0h = vget_high_u8(q0);
  deltaStep(vget_low_u8(p1), p0l, q0l, vget_low_u8(q1), c_lo);
  deltaStep(vget_high_u8(p1), p0h, q0h, vget_high_u8(q1), c_hi);
  p0 = vbslq_u8(on, vcombine_u8(p0l, p0h), p0);
  q0 = vbslq_u8(on, vcombine_u8(q0l, q0h), q0);
  p1 = vbslq_u8(ap, np1, p1);
  q1 = vbslq_u8(aq, nq1, q1);
}

void chromaNormal(uint8x8_t p1, uint8x8_t& p0, uint8x8_t& q0, uint8x8_t q1, uint32_t tc, int alpha, int beta) {
  const uint8x8_t t = chromaTc(tc), va = lim(alpha), vb = lim(beta);
  uint8x8_t on = vand_u8(vcle_u8(vabd_u8(p0, q0), va), vcle_u8(vabd_u8(p1, p0), vb));
  on = vand_u8(vand_u8(on, vcle_u8(vabd_u8(q1, q0), vb)), vtst_u8(t, t));
  // Chroma uses the byte as it is: the plus one already contained in it is the whole allowance,
  // with no terms for the sides. Only p0 and q0 change.
  const int16x8_t c = widen(vand_u8(t, on));
  uint8x8_t np0 = p0, nq0 = q0;
  deltaStep(p1, np0, nq0, q1, c);
  p0 = vbsl_u8(on, np0, p0);
  q0 = vbsl_u8(on, nq0, q0);
}

// Sixteen lines of eight bytes (p3 .. q3) into eight column vectors.
void lumaColumns(const uint8_t* pix, ptrdiff_t rs, uint8x16_t col[8]) {
  uint8x16_t r[8];
  for (int k = 0; k < 8; ++k) r[k] = vcombine_u8(vld1_u8(pix + 2 * k * rs - 4), vld1_u8(pix + (2 * k + 1) * rs - 4));
  uint8x16_t e[4], o[4];  // even and odd bytes of lines 4k .. 4k+3
  for (int k = 0; k < 4; ++k) {
    const uint8x16x2_t u = vuzpq_u8(r[2 * k], r[2 * k + 1]);
    e[k] = u.val[0];
    o[k] = u.val[1];
  }
  // Bytes {0,4}, {2,6}, {1,5}, {3,7} of lines 8h .. 8h+7.
  uint8x16_t g04[2], g26[2], g15[2], g37[2];
  for (int h = 0; h < 2; ++h) {
    const uint8x16x2_t ue = vuzpq_u8(e[2 * h], e[2 * h + 1]), uo = vuzpq_u8(o[2 * h], o[2 * h + 1]);
    g04[h] = ue.val[0];
    g26[h] = ue.val[1];
    g15[h] = uo.val[0];
    g37[h] = uo.val[1];
  }
  // The last round splits each pair of positions four apart, leaving sixteen lines of one column
  // per vector. Columns 0 and 7 come out as well, though the luma filter uses only 1 to 6.
  const uint8x16x2_t a = vuzpq_u8(g04[0], g04[1]), b = vuzpq_u8(g26[0], g26[1]);
  const uint8x16x2_t c = vuzpq_u8(g15[0], g15[1]), d = vuzpq_u8(g37[0], g37[1]);
  col[0] = a.val[0];
  col[4] = a.val[1];
  col[2] = b.val[0];
  col[6] = b.val[1];
  col[1] = c.val[0];
  col[5] = c.val[1];
  col[3] = d.val[0];
  col[7] = d.val[1];
}

// Four column vectors of n lines (p1 p0 q0 q1) back to 4 bytes per line at pix - 2.
void storeFour(uint8_t* pix, ptrdiff_t rs, uint8x16_t p1, uint8x16_t p0, uint8x16_t q0, uint8x16_t q1, int n) {
  // Zipping bytes and then 16-bit pairs rebuilds p1 p0 q0 q1 for each line as one 32-bit word,
  // with w[i] belonging to line i. All sixteen words are built, and n decides how many are
  // written.
  const uint8x16x2_t a = vzipq_u8(p1, p0), b = vzipq_u8(q0, q1);
  alignas(16) uint32_t w[16];
  for (int h = 0; h < 2; ++h) {
    const uint16x8x2_t z = vzipq_u16(vreinterpretq_u16_u8(a.val[h]), vreinterpretq_u16_u8(b.val[h]));
    vst1q_u32(w + 8 * h, vreinterpretq_u32_u16(z.val[0]));
    vst1q_u32(w + 8 * h + 4, vreinterpretq_u32_u16(z.val[1]));
  }
  for (int i = 0; i < n; ++i) st32(pix + i * rs - 2, w[i]);
}

}  // namespace

void h264d_deblock_luma_h_neon(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  // tc of 0 means all four segments are off. The sign tests must stay ahead of the filter, because
  // lim() would turn a negative limit into a large one.
  if (tc == 0 || alpha < 0 || beta < 0) return;
  // pix is the first row below the edge: the p rows lie above it, the q rows start at it. p2 and
  // q2 are only read, so four rows are written back.
  uint8x16_t p2 = vld1q_u8(pix - 3 * rs), p1 = vld1q_u8(pix - 2 * rs), p0 = vld1q_u8(pix - rs);
  uint8x16_t q0 = vld1q_u8(pix), q1 = vld1q_u8(pix + rs), q2 = vld1q_u8(pix + 2 * rs);
  lumaNormal(p2, p1, p0, q0, q1, q2, tc, alpha, beta);
  vst1q_u8(pix - 2 * rs, p1);
  vst1q_u8(pix - rs, p0);
  vst1q_u8(pix, q0);
  vst1q_u8(pix + rs, q1);
}

void h264d_deblock_luma_v_neon(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0 || alpha < 0 || beta < 0) return;
  uint8x16_t c[8];
  // The edge runs down the picture, so the samples across it are first turned into columns; c[3]
  // is p0, just left of pix, and c[4] is q0.
  lumaColumns(pix, rs, c);
  lumaNormal(c[1], c[2], c[3], c[4], c[5], c[6], tc, alpha, beta);
  storeFour(pix, rs, c[2], c[3], c[4], c[5], 16);
}

void h264d_deblock_chroma_h_neon(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0 || alpha < 0 || beta < 0) return;
  const uint8x8_t p1 = vld1_u8(pix - 2 * rs), q1 = vld1_u8(pix + rs);
  uint8x8_t p0 = vld1_u8(pix - rs), q0 = vld1_u8(pix);
  chromaNormal(p1, p0, q0, q1, tc, alpha, beta);
  vst1_u8(pix - rs, p0);
  vst1_u8(pix, q0);
}

void h264d_deblock_chroma_v_neon(uint8_t* pix, ptrdiff_t rs, uint32_t tc, int alpha, int beta) {
  if (tc == 0 || alpha < 0 || beta < 0) return;
  alignas(16) uint32_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = ld32(pix + i * rs - 2);
  // Even bytes of each line are p1 and q0, odd bytes p0 and q1. The second separation pulls each
  // pair apart, which explains the crossed picks from even and odd.
  const uint8x16x2_t u = vuzpq_u8(vreinterpretq_u8_u32(vld1q_u32(w)), vreinterpretq_u8_u32(vld1q_u32(w + 4)));
  const uint8x16x2_t even = vuzpq_u8(u.val[0], u.val[0]), odd = vuzpq_u8(u.val[1], u.val[1]);
  const uint8x8_t p1 = vget_low_u8(even.val[0]), q1 = vget_low_u8(odd.val[1]);
  uint8x8_t q0 = vget_low_u8(even.val[1]), p0 = vget_low_u8(odd.val[0]);
  chromaNormal(p1, p0, q0, q1, tc, alpha, beta);
  const uint8x16_t z = vdupq_n_u8(0);
  // p1 and q1 go back unchanged, only because storeFour writes four bytes a line. The upper halves
  // are zero filler for lines that n = 8 leaves unwritten.
  storeFour(pix, rs, vcombine_u8(p1, vget_low_u8(z)), vcombine_u8(p0, vget_low_u8(z)), vcombine_u8(q0, vget_low_u8(z)),
            vcombine_u8(q1, vget_low_u8(z)), 8);
}

// ---------------------------------------------------------------------------
// Luma interpolation, 8x8 and 16x16, in bands of eight columns.

namespace {

// Raw six-tap sums of eight outputs at s (reads s - 2 .. s + 13).
inline int16x8_t tapH(const uint8_t* s) {
  // The load takes 16 bytes although only 13, s - 2 to s + 10, enter the sums, so the source must
  // be readable up to s + 13.
  const uint8x16_t q = vld1q_u8(s - 2);
  const uint8x8_t s0 = vget_low_u8(q), s1 = vget_low_u8(vextq_u8(q, q, 1)), s2 = vget_low_u8(vextq_u8(q, q, 2));
  const uint8x8_t s3 = vget_low_u8(vextq_u8(q, q, 3)), s4 = vget_low_u8(vextq_u8(q, q, 4));
  const uint8x8_t s5 = vget_low_u8(vextq_u8(q, q, 5));
  const int16x8_t a = vreinterpretq_s16_u16(vaddl_u8(s0, s5));
  const int16x8_t b = vreinterpretq_s16_u16(vaddl_u8(s2, s3));
  const int16x8_t c = vreinterpretq_s16_u16(vaddl_u8(s1, s4));
  // Weights 1, -5, 20, 20, -5, 1, adding up to 32. Sums range from -2550 to 10710, within 16 bits.
  // A flat area of 100 gives 200 + 4000 - 1000 = 3200, and the callers' rounded shift by 5 returns
  // 100.
  return vmlsq_n_s16(vmlaq_n_s16(a, b, 20), c, 5);
}
inline int16x8_t tapV(uint8x8_t r0, uint8x8_t r1, uint8x8_t r2, uint8x8_t r3, uint8x8_t r4, uint8x8_t r5) {
  const int16x8_t a = vreinterpretq_s16_u16(vaddl_u8(r0, r5));
  const int16x8_t b = vreinterpretq_s16_u16(vaddl_u8(r2, r3));
  const int16x8_t c = vreinterpretq_s16_u16(vaddl_u8(r1, r4));
  return vmlsq_n_s16(vmlaq_n_s16(a, b, 20), c, 5);
}
inline int32x4_t tap32(int16x4_t t0, int16x4_t t1, int16x4_t t2, int16x4_t t3, int16x4_t t4, int16x4_t t5) {
  // The same taps over raw first-pass sums. Twenty times two such sums no longer fits 16 bits, so
  // everything widens to 32.
  const int32x4_t a = vaddl_s16(t0, t5), b = vaddl_s16(t2, t3), c = vaddl_s16(t1, t4);
  return vmlsq_n_s32(vmlaq_n_s32(a, b, 20), c, 5);
}

template <int W>
void halfH(uint8_t* d, int ds, const uint8_t* s, ptrdiff_t ss) {
  for (int y = 0; y < W; ++y, d += ds, s += ss)
    for (int x = 0; x < W; x += 8) vst1_u8(d + x, vqrshrun_n_s16(tapH(s + x), 5));
}

template <int W>
void halfV(uint8_t* d, int ds, const uint8_t* s, ptrdiff_t ss) {
  for (int x = 0; x < W; x += 8) {
    // Starts two rows above the block. Five rows are held in registers and each output row loads
    // one more, so W + 5 source rows are read, each once per band.
    const uint8_t* p = s + x - 2 * ss;
    uint8x8_t r0 = vld1_u8(p), r1 = vld1_u8(p + ss), r2 = vld1_u8(p + 2 * ss), r3 = vld1_u8(p + 3 * ss);
    uint8x8_t r4 = vld1_u8(p + 4 * ss);
    p += 5 * ss;
    for (int y = 0; y < W; ++y, p += ss) {
      const uint8x8_t r5 = vld1_u8(p);
      vst1_u8(d + y * ds + x, vqrshrun_n_s16(tapV(r0, r1, r2, r3, r4, r5), 5));
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  }
}

template <int W>
void halfHV(uint8_t* d, int ds, const uint8_t* s, ptrdiff_t ss) {
  for (int x = 0; x < W; x += 8) {
    int16x8_t t[W + 5];
    // t[r] is the raw horizontal sum of source row r - 2; output row y then needs t[y] to t[y +
    // 5]. The sums stay unrounded here, since rounding between the passes would change the result.
    for (int r = 0; r < W + 5; ++r) t[r] = tapH(s + (r - 2) * ss + x);
    for (int y = 0; y < W; ++y) {
      const int16x8_t* m = t + y;
      const int32x4_t lo = tap32(vget_low_s16(m[0]), vget_low_s16(m[1]), vget_low_s16(m[2]), vget_low_s16(m[3]),
                                 vget_low_s16(m[4]), vget_low_s16(m[5]));
      const int32x4_t hi = tap32(vget_high_s16(m[0]), vget_high_s16(m[1]), vget_high_s16(m[2]),
                                 vget_high_s16(m[3]), vget_high_s16(m[4]), vget_high_s16(m[5]));
      // The two gains of 32 are removed in a single rounded shift by 10: a flat 100 gives 3200,
      // then 102400, then 100. Negative results clamp to 0 in the first narrowing, large ones to
      // 255 in the second.
      vst1_u8(d + y * ds + x, vqmovn_u16(vcombine_u16(vqrshrun_n_s32(lo, 10), vqrshrun_n_s32(hi, 10))));
    }
  }
}

// dst = a, avg(a, b), or those averaged into dst; a and b any stride.
// Sixteen samples: one row of 16, or two rows of 8.
template <int W>
inline uint8x16_t ld16(const uint8_t* p, ptrdiff_t s) {
  if constexpr (W == 16)
    return vld1q_u8(p);
  else
    return vcombine_u8(vld1_u8(p), vld1_u8(p + s));
}
template <int W>
inline void st16(uint8_t* p, ptrdiff_t s, uint8x16_t v) {
  if constexpr (W == 16) {
    vst1q_u8(p, v);
  } else {
    vst1_u8(p, vget_low_u8(v));
    vst1_u8(p + s, vget_high_u8(v));
  }
}

template <int W, bool average, bool two>
void combine(uint8_t* dst, const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs) {
  constexpr int step = W == 16 ? 1 : 2;
  for (int y = 0; y < W; y += step) {
    // The order of the averages matters because each rounds up. With a = 0, b = 3 and dst = 0,
    // joining a and b first gives 2 and then 1, whereas averaging a into dst first would end at 2.
    // b is not read when two is false, so it may be null.
    uint8x16_t v = ld16<W>(a + y * as, as);
    if (two) v = vrhaddq_u8(v, ld16<W>(b + y * bs, bs));
    if (average) v = vrhaddq_u8(ld16<W>(dst + y * R, R), v);
    st16<W>(dst + y * R, R, v);
  }
}

template <int W, int pos, bool average>
void luma(uint8_t* dst, const uint8_t* s, ptrdiff_t ss) {
  // pos is 4 fy + fx, both in quarter samples. Position 0 copies, the pure half positions need one
  // filter, and the rest average two intermediate predictions.
  constexpr int fx = pos & 3, fy = pos >> 2;
  if constexpr (pos == 0) {
    combine<W, average, false>(dst, s, ss, nullptr, 0);
  } else if constexpr (pos == 2 || pos == 8 || pos == 10) {
    alignas(16) uint8_t a[W * W];
    // Without averaging the filter can write straight into the destination; otherwise its output
    // must stay apart until it has been averaged with what dst holds.
    uint8_t* out = average ? a : dst;
    const int os = average ? W : R;
    if constexpr (pos == 2) halfH<W>(out, os, s, ss);
    if constexpr (pos == 8) halfV<W>(out, os, s, ss);
    if constexpr (pos == 10) halfHV<W>(out, os, s, ss);
    if constexpr (average) combine<W, true, false>(dst, a, W, nullptr, 0);
  } else if constexpr (fy == 0 || fx == 0) {  // a, c, d, n: with G
    alignas(16) uint8_t a[W * W];
    if constexpr (fy == 0)
      halfH<W>(a, W, s, ss);
    else
      halfV<W>(a, W, s, ss);
    // A quarter position lies between the half sample and its nearer whole sample. For pos 1 that
    // is s itself, for pos 3 the sample to the right, and for pos 12 the one below.
    combine<W, average, true>(dst, a, W, s + (fx == 3 ? 1 : 0) + (fy == 3 ? ss : 0), ss);
  } else {
    alignas(16) uint8_t a[W * W], b[W * W];
    if constexpr (fx == 2) {  // f, q: j with b or s
      halfHV<W>(a, W, s, ss);
      // fy = 3 is nearer to the half samples of the next row, so pos 14 takes its second
      // prediction one row lower than pos 6 does.
      halfH<W>(b, W, s + (fy == 3 ? ss : 0), ss);
    } else if constexpr (fy == 2) {  // i, k: j with h or m
      halfHV<W>(a, W, s, ss);
      halfV<W>(b, W, s + (fx == 3 ? 1 : 0), ss);
    } else {  // e, g, p, r: b or s with h or m
      // Diagonal quarters average the nearest horizontal and vertical half samples: pos 5 uses the
      // block's own row and column, pos 15 the row below and the column to the right.
      halfH<W>(a, W, s + (fy == 3 ? ss : 0), ss);
      halfV<W>(b, W, s + (fx == 3 ? 1 : 0), ss);
    }
    combine<W, average, true>(dst, a, W, b, W);
  }
}

template <int W, bool average, size_t... P>
constexpr std::array<H264DecLumaMc8, 16> lumaRow(std::index_sequence<P...>) {
  // Expands to one function per position, in order, so the array index is the pos value that
  // luma() decodes.
  return {&luma<W, int(P), average>...};
}

// ---------------------------------------------------------------------------
// Chroma interpolation and weighting.

template <int W, bool average>
void chroma(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  // At whole positions the blend would return the sample unchanged. Handling that apart also
  // avoids reading the extra column and row to the right and below.
  if (mx == 0 && my == 0) {
    for (int y = 0; y < W; ++y, s += ss, d += R) {
      if constexpr (W == 8) {
        uint8x8_t v = vld1_u8(s);
        if (average) v = rhadd8(vld1_u8(d), v);
        vst1_u8(d, v);
      } else {
        for (int x = 0; x < W; ++x) d[x] = average ? static_cast<uint8_t>((d[x] + s[x] + 1) >> 1) : s[x];
      }
    }
    return;
  }
  // The four weights add up to 64: mx = 2 and my = 4 give 24, 8, 24 and 8. Hence the sum is at
  // most 64 * 255 = 16320, which fits 16 bits, and the rounded shift by 6 restores the sample
  // range.
  const uint8x8_t wa = vdup_n_u8(uint8_t((8 - mx) * (8 - my))), wb = vdup_n_u8(uint8_t(mx * (8 - my)));
  const uint8x8_t wc = vdup_n_u8(uint8_t((8 - mx) * my)), wd = vdup_n_u8(uint8_t(mx * my));
  auto mix = [&](uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t e) {
    uint16x8_t sum = vmull_u8(a, wa);
    sum = vmlal_u8(sum, b, wb);
    sum = vmlal_u8(sum, c, wc);
    sum = vmlal_u8(sum, e, wd);
    return vrshrn_n_u16(sum, 6);
  };
  if constexpr (W == 8) {
    uint8x8_t a = vld1_u8(s), b = vld1_u8(s + 1);
    for (int y = 0; y < 8; ++y, d += R) {
      s += ss;
      const uint8x8_t c = vld1_u8(s), e = vld1_u8(s + 1);
      uint8x8_t v = mix(a, b, c, e);
      if (average) v = rhadd8(vld1_u8(d), v);
      vst1_u8(d, v);
      // The lower row of this step is the upper row of the next, so each source row is loaded
      // once, nine in all.
      a = c;
      b = e;
    }
  } else if constexpr (W == 4) {
    for (int y = 0; y < 4; y += 2, s += 2 * ss, d += 2 * R) {
      const uint8x8_t a = ld4x2(s, ss), b = ld4x2(s + 1, ss), c = ld4x2(s + ss, ss), e = ld4x2(s + ss + 1, ss);
      uint8x8_t v = mix(a, b, c, e);
      if (average) v = rhadd8(ld4x2(d, R), v);
      st4x2(d, R, v);
    }
  } else {
    // Loads just two bytes per row, so no sample past the third column is touched. The two rows
    // sit side by side in the low four lanes, and out[] then holds the block row by row.
    auto two = [](const uint8_t* p, ptrdiff_t st) {
      uint16_t x, y;
      std::memcpy(&x, p, 2);
      std::memcpy(&y, p + st, 2);
      return vreinterpret_u8_u16(vset_lane_u16(y, vdup_n_u16(x), 1));
    };
    uint8x8_t v = mix(two(s, ss), two(s + 1, ss), two(s + ss, ss), two(s + ss + 1, ss));
    const uint16_t r0 = vget_lane_u16(vreinterpret_u16_u8(v), 0), r1 = vget_lane_u16(vreinterpret_u16_u8(v), 1);
    uint8_t out[4];
    std::memcpy(out, &r0, 2);
    std::memcpy(out + 2, &r1, 2);
    for (int k = 0; k < 4; ++k) {
      uint8_t& t = d[(k >> 1) * R + (k & 1)];
      t = average ? static_cast<uint8_t>((t + out[k] + 1) >> 1) : out[k];
    }
  }
}

// Eight samples at a time (W 4: two rows of four).
template <int W, class Row>
void eachEight(uint8_t* d, Row row) {
  if constexpr (W == 4) {
    // The functor gets two rows at once here, and y is the upper one; whatever else it loads must
    // follow the same layout, as Weight::second does.
    for (int y = 0; y < 4; y += 2) st4x2(d + y * R, R, row(ld4x2(d + y * R, R), y, 0));
  } else {
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; x += 8) vst1_u8(d + y * R + x, row(vld1_u8(d + y * R + x), y, x));
  }
}

// Both narrowings saturate, so a 32-bit result far outside the sample range still ends as 0 or
// 255.
inline uint8x8_t narrow(int32x4_t lo, int32x4_t hi) { return vqmovun_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi))); }


// Shifts by a constant: a shift by a register count has no single x86-64
// instruction in the mapping, so the shift count picks an instantiation.
template <int S>
inline int16x8_t sra16(int16x8_t v) {
  // The immediate shift intrinsic does not accept a count of 0, so that case returns the input.
  if constexpr (S == 0)
    return v;
  else
    return vshrq_n_s16(v, S);
}
template <int S>
inline int32x4_t sra32(int32x4_t v) {
  if constexpr (S == 0)
    return v;
  else
    return vshrq_n_s32(v, S);
}
template <template <int> class Body, class... Args>
void byShift(int shift, Args&&... args) {
  // Counts 0 to 8 are told apart; any other value runs as 8, so callers must stay in that range.
  switch (shift) {
    case 0: return Body<0>::run(args...);
    case 1: return Body<1>::run(args...);
    case 2: return Body<2>::run(args...);
    case 3: return Body<3>::run(args...);
    case 4: return Body<4>::run(args...);
    case 5: return Body<5>::run(args...);
    case 6: return Body<6>::run(args...);
    case 7: return Body<7>::run(args...);
    default: return Body<8>::run(args...);
  }
}

// Holds the kernel bodies as class templates over the shift, because byShift can take a class
// template as an argument but not a function template. Narrow and BiNarrow calculate in 16-bit
// lanes and rely on fits16 having been checked; Wide and BiWide calculate in 32.
template <int W>
struct Weight {
  template <int S>
  struct Narrow {  // every sum within 16 bits
    static void run(uint8_t* d, int round, int w) {
      const int16x8_t vr = vdupq_n_s16(static_cast<int16_t>(round)), vw = vdupq_n_s16(static_cast<int16_t>(w));
      eachEight<W>(d, [&](uint8x8_t px, int, int) { return vqmovun_s16(sra16<S>(vmlaq_s16(vr, widen(px), vw))); });
    }
  };
  template <int S>
  struct Wide {
    static void run(uint8_t* d, int round, int w) {
      const int32x4_t vr = vdupq_n_s32(round);
      const int16x4_t vw = vdup_n_s16(static_cast<int16_t>(w));
      eachEight<W>(d, [&](uint8x8_t px, int, int) {
        const int16x8_t x = widen(px);
        return narrow(sra32<S>(vmlal_s16(vr, vget_low_s16(x), vw)), sra32<S>(vmlal_s16(vr, vget_high_s16(x), vw)));
      });
    }
  };
  template <int S>
  struct BiNarrow {
    static void run(uint8_t* d, const uint8_t* src, int rounding, int wd, int ws) {
      const int16x8_t vr = vdupq_n_s16(static_cast<int16_t>(rounding));
      const int16x8_t vd = vdupq_n_s16(static_cast<int16_t>(wd)), vs = vdupq_n_s16(static_cast<int16_t>(ws));
      eachEight<W>(d, [&](uint8x8_t px, int y, int x) {
        return vqmovun_s16(sra16<S>(vmlaq_s16(vmlaq_s16(vr, widen(px), vd), second(src, y, x), vs)));
      });
    }
  };
  template <int S>
  struct BiWide {
    static void run(uint8_t* d, const uint8_t* src, int rounding, int wd, int ws) {
      const int32x4_t vr = vdupq_n_s32(rounding);
      const int16x4_t vd = vdup_n_s16(static_cast<int16_t>(wd)), vs = vdup_n_s16(static_cast<int16_t>(ws));
      eachEight<W>(d, [&](uint8x8_t px, int y, int x) {
        const int16x8_t p = widen(px), q = second(src, y, x);
        const int32x4_t lo = vmlal_s16(vmlal_s16(vr, vget_low_s16(p), vd), vget_low_s16(q), vs);
        const int32x4_t hi = vmlal_s16(vmlal_s16(vr, vget_high_s16(p), vd), vget_high_s16(q), vs);
        return narrow(sra32<S>(lo), sra32<S>(hi));
      });
    }
  };
  static int16x8_t second(const uint8_t* src, int y, int x) {
    // The second prediction uses the same row step R as the destination. For W = 4 it loads two
    // rows, matching the way eachEight hands out samples.
    return widen(W == 4 ? ld4x2(src + y * R, R) : vld1_u8(src + y * R + x));
  }
};

// Whether every sum of the weighting stays within 16 bits: then it runs in
// 16-bit lanes, else in 32-bit ones (the same values either way).
inline bool fits16(int weights_abs, int round) { return 255 * weights_abs + (round < 0 ? -round : round) <= 32767; }
inline int iabs(int v) { return v < 0 ? -v : v; }

template <int W>
void weight(uint8_t* d, int log2_denom, int w, int offset) {
  // The offset is scaled up and added before the shift, which gives the same value as adding it
  // afterwards. For sample 100, w = 48, denominator 5 and offset -3, round is -96 + 16 = -80 and
  // 4720 >> 5 = 147, the same as 150 - 3. The rounding half is left out at denominator 0, where
  // the shift count would be negative.
  const int round = offset * (1 << log2_denom) + (log2_denom >= 1 ? 1 << (log2_denom - 1) : 0);
  // With w = 64 and round = 112 the bound is 16432 and 16-bit lanes do. With w = 127 and round =
  // 1344 it is 33729, above 32767, so the wide body runs.
  if (fits16(iabs(w), round))
    byShift<Weight<W>::template Narrow>(log2_denom, d, round, w);
  else
    byShift<Weight<W>::template Wide>(log2_denom, d, round, w);
}

template <int W>
void biweight(uint8_t* d, const uint8_t* src, int shift, int wd, int ws, int rounding) {
  // Both products can add up, so the bound uses the sum of the weights' magnitudes; two weights of
  // 64 still fit as long as the rounding is at most 127. The rounding term arrives complete, with
  // any offset already in it.
  if (fits16(iabs(wd) + iabs(ws), rounding))
    byShift<Weight<W>::template BiNarrow>(shift, d, src, rounding, wd, ws);
  else
    byShift<Weight<W>::template BiWide>(shift, d, src, rounding, wd, ws);
}

// Order is 8 wide then 16 wide, storing first and averaging after; the installer indexes it as 2 *
// op plus 1 for the 16-wide row.
constexpr std::array<std::array<H264DecLumaMc8, 16>, 4> kLuma = {
    lumaRow<8, false>(std::make_index_sequence<16>{}), lumaRow<16, false>(std::make_index_sequence<16>{}),
    lumaRow<8, true>(std::make_index_sequence<16>{}), lumaRow<16, true>(std::make_index_sequence<16>{})};

}  // namespace

void h264d_put_chroma_2x2_neon(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<2, false>(d, s, ss, mx, my);
}
void h264d_put_chroma_4x4_neon(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<4, false>(d, s, ss, mx, my);
}
void h264d_put_chroma_8x8_neon(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<8, false>(d, s, ss, mx, my);
}
void h264d_avg_chroma_2x2_neon(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<2, true>(d, s, ss, mx, my);
}
void h264d_avg_chroma_4x4_neon(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<4, true>(d, s, ss, mx, my);
}
void h264d_avg_chroma_8x8_neon(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<8, true>(d, s, ss, mx, my);
}
void h264d_weight_4x4_neon(uint8_t* d, int l, int w, int o) { weight<4>(d, l, w, o); }
void h264d_weight_8x8_neon(uint8_t* d, int l, int w, int o) { weight<8>(d, l, w, o); }
void h264d_weight_16x16_neon(uint8_t* d, int l, int w, int o) { weight<16>(d, l, w, o); }
void h264d_biweight_4x4_neon(uint8_t* d, const uint8_t* s, int sh, int wd, int ws, int r) {
  biweight<4>(d, s, sh, wd, ws, r);
}
void h264d_biweight_8x8_neon(uint8_t* d, const uint8_t* s, int sh, int wd, int ws, int r) {
  biweight<8>(d, s, sh, wd, ws, r);
}
void h264d_biweight_16x16_neon(uint8_t* d, const uint8_t* s, int sh, int wd, int ws, int r) {
  biweight<16>(d, s, sh, wd, ws, r);
}

// Overwrites only the slots named here; the others, such as weight[0] and biweight[0], keep what
// the table already held.
void h264d_install_neon(h264d_dsp_table* t) {
  t->scan4x4_offset = 32;
  // The transform and bypass kernels installed below read their blocks by columns. A block filled
  // by rows would be added transposed, so this setting and those kernels have to change together.
  t->coef_transposed = 1;
  t->pred16x16[0] = &h264d_pred16x16_dc_neon;
  t->pred16x16[1] = &h264d_pred16x16_horizontal_neon;
  t->pred16x16[2] = &h264d_pred16x16_vertical_neon;
  t->pred16x16[3] = &h264d_pred16x16_plane_neon;
  // Slot 0 takes the variant with separate flags for the two halves of the left column, slot 1 the
  // one with a single flag.
  t->pred_chroma[0] = &h264d_pred_chroma_dc_split_neon;
  t->pred_chroma[1] = &h264d_pred_chroma_dc_neon;
  t->pred_chroma[2] = &h264d_pred_chroma_horizontal_neon;
  t->pred_chroma[3] = &h264d_pred_chroma_vertical_neon;
  t->pred_chroma[4] = &h264d_pred_chroma_plane_neon;
  // 4x4 luma blocks keep the ARMv6 kernels, with or without that flag.
  for (int op = 0; op < 2; ++op) {
    // op 0 stores and op 1 averages, the latter starting 48 entries into the source table. The
    // byte count comes from the destination, so its rows must not be longer than the sources they
    // are filled from.
    std::memcpy(t->mc_luma[op][0], &h264d_armv6_luma[48 * op], sizeof(t->mc_luma[op][0]));
    std::memcpy(t->mc_luma[op][1], kLuma[2 * op].data(), sizeof(t->mc_luma[op][1]));
    std::memcpy(t->mc_luma[op][2], kLuma[2 * op + 1].data(), sizeof(t->mc_luma[op][2]));
  }
  t->mc_chroma[0][0] = &h264d_put_chroma_2x2_neon;
  t->mc_chroma[0][1] = &h264d_put_chroma_4x4_neon;
  t->mc_chroma[0][2] = &h264d_put_chroma_8x8_neon;
  t->mc_chroma[1][0] = &h264d_avg_chroma_2x2_neon;
  t->mc_chroma[1][1] = &h264d_avg_chroma_4x4_neon;
  t->mc_chroma[1][2] = &h264d_avg_chroma_8x8_neon;
  t->idct4x4_dc_add = &h264d_idct4x4_dc_add_neon;
  t->chroma_dc_add = &h264d_chroma_dc_add_neon;
  t->idct4x4_add = &h264d_idct4x4_add_neon;
  t->idct8x8_add = &h264d_idct8x8_add_neon;
  // The v kernels filter across a vertical edge, reading along each line, and the h kernels across
  // a horizontal one, reading row by row. Swapping them would still compile, since the signatures
  // are the same.
  t->deblock_normal[0] = &h264d_deblock_luma_v_neon;
  t->deblock_normal[1] = &h264d_deblock_chroma_v_neon;
  t->deblock_normal[2] = &h264d_deblock_luma_h_neon;
  t->deblock_normal[3] = &h264d_deblock_chroma_h_neon;
  // The pair entries are built from the single-plane chroma filters, so a change to those reaches
  // both tables.
  t->deblock_chroma_pair[0] = &h264d_chroma_pair_of<uint8_t, &h264d_deblock_chroma_v_neon>;
  t->deblock_chroma_pair[1] = &h264d_chroma_pair_of<uint8_t, &h264d_deblock_chroma_h_neon>;
  // Index 1, 2 and 3 stand for blocks 4, 8 and 16 wide, in both weighting tables.
  t->weight[1] = &h264d_weight_4x4_neon;
  t->weight[2] = &h264d_weight_8x8_neon;
  t->weight[3] = &h264d_weight_16x16_neon;
  t->biweight[1] = &h264d_biweight_4x4_neon;
  t->biweight[2] = &h264d_biweight_8x8_neon;
  t->biweight[3] = &h264d_biweight_16x16_neon;
  t->bypass4x4_add = &h264d_bypass4x4_add_neon;
  t->bypass8x8_add = &h264d_bypass8x8_add_neon;
}
