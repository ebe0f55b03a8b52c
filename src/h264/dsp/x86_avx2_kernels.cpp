// The AVX2 kernels of the x86 set: 16-wide luma interpolation with sixteen
// 16-bit lanes a row. Built as its own object with -mavx2; installed over the
// SSSE3 set only where the CPU has AVX2.
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "h264/dsp/alt_sets.h"

namespace {

// Destination rows in this file are R bytes apart; source rows take their own step ss.
constexpr int R = 32;  // work-buffer row step

inline __m256i wide(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m128i ld16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void st16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// a - 5b + 20c + 20d - 5e + f on sixteen 16-bit lanes.
inline __m256i tap(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
  // Builds 4(c + d) - (b + e), then multiplies by 5 with a shift and an add. From 8-bit samples
  // the result lies in -2550 .. 10710, so 16 bits hold it. Six samples of 100 give 600, then 3000,
  // then 3200.
  __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
  t = _mm256_add_epi16(t, _mm256_slli_epi16(t, 2));
  return _mm256_add_epi16(t, _mm256_add_epi16(a, f));
}
// Sixteen 16-bit lanes to sixteen bytes, saturated.
inline __m128i pack(__m256i v) {
  // Packing the two 128-bit halves against each other keeps lanes 0-15 in order; a 256-bit pack
  // would work within each half and need a permute afterwards.
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
inline __m128i round5(__m256i v) { return pack(_mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5)); }

inline __m256i sumsH(const uint8_t* s) {
  return tap(wide(s - 2), wide(s - 1), wide(s), wide(s + 1), wide(s + 2), wide(s + 3));
}
inline __m128i rowH(const uint8_t* s) { return round5(sumsH(s)); }
inline __m128i rowV(const uint8_t* s, ptrdiff_t ss) {
  return round5(tap(wide(s - 2 * ss), wide(s - ss), wide(s), wide(s + ss), wide(s + 2 * ss), wide(s + 3 * ss)));
}

// The vertical six-tap of raw sums in 32 bits, rounded by 10.
inline __m128i tap32(__m256i m0, __m256i m1, __m256i m2, __m256i m3, __m256i m4, __m256i m5) {
  // Each pairwise sum is at most 2 * 10710 = 21420 and still fits a signed lane; the weighting by
  // 20 and -5 does not, so it is done by madd into 32 bits.
  const __m256i cd = _mm256_add_epi16(m2, m3), be = _mm256_add_epi16(m1, m4), af = _mm256_add_epi16(m0, m5);
  const __m256i k = _mm256_set1_epi32(static_cast<int>(0xFFFB0014u));  // (20, -5) pairs
  const __m256i one = _mm256_set1_epi32(0x00010001);
  const __m256i r512 = _mm256_set1_epi16(512);
  const __m256i x0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(cd, be), k);
  const __m256i x1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(cd, be), k);
  // Pairing af with 512 and multiplying by ones sign-extends af and adds the rounding half of 1024
  // in one step.
  const __m256i y0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(af, r512), one);
  const __m256i y1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(af, r512), one);
  // unpack and pack work within 128-bit halves, so the lanes come back in order.
  const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(x0, y0), 10),
                                       _mm256_srai_epi32(_mm256_add_epi32(x1, y1), 10));
  return pack(v);
}

void planeJ(const uint8_t* s, ptrdiff_t ss, __m128i* out) {
  // Sixteen output rows need six sum rows each, from two above to three below: 16 + 5 = 21, with
  // m[y + 2] the sums of row y itself.
  __m256i m[21];
  for (int y = 0; y < 21; ++y) m[y] = sumsH(s + (y - 2) * ss);
  for (int y = 0; y < 16; ++y) out[y] = tap32(m[y], m[y + 1], m[y + 2], m[y + 3], m[y + 4], m[y + 5]);
}

template <int pos, bool average>
void luma16(uint8_t* dst, const uint8_t* s, ptrdiff_t ss) {
  // pos is fx + 4 * fy in quarter samples. The plane j is needed where one fraction is 2 and the
  // other is not 0.
  constexpr int fx = pos & 3, fy = pos >> 2;
  constexpr bool needJ = (fx == 2 && fy != 0) || (fy == 2 && fx != 0);
  __m128i j[needJ ? 16 : 1];
  if constexpr (needJ) planeJ(s, ss, j);
  for (int y = 0; y < 16; ++y) {
    const uint8_t* r = s + y * ss;
    __m128i v;
    if constexpr (pos == 0) v = ld16(r);
    else if constexpr (pos == 2) v = rowH(r);
    else if constexpr (pos == 8) v = rowV(r, ss);
    else if constexpr (pos == 10) v = j[y];
    else if constexpr (fy == 0) v = _mm_avg_epu8(rowH(r), ld16(r + (fx == 3)));
    else if constexpr (fx == 0) v = _mm_avg_epu8(rowV(r, ss), ld16(r + (fy == 3) * ss));
    else if constexpr (fx == 2) v = _mm_avg_epu8(j[y], rowH(r + (fy == 3) * ss));
    else if constexpr (fy == 2) v = _mm_avg_epu8(j[y], rowV(r + (fx == 3), ss));
    else v = _mm_avg_epu8(rowH(r + (fy == 3) * ss), rowV(r + (fx == 3), ss));
    uint8_t* d = dst + y * R;
    // The averaging form reads dst, so an earlier prediction must already be there.
    if constexpr (average) v = _mm_avg_epu8(v, ld16(d));
    st16(d, v);
  }
}

template <bool average, size_t... P>
constexpr std::array<H264DecLumaMc8, 16> lumaRow(std::index_sequence<P...>) {
  return {&luma16<int(P), average>...};
}

const std::array<H264DecLumaMc8, 16> kLuma16[2] = {lumaRow<false>(std::make_index_sequence<16>{}),
                                                    lumaRow<true>(std::make_index_sequence<16>{})};

}  // namespace

// Replaces just the 16-wide luma rows. The SSSE3 install writes the same slots, so it has to run
// before this one.
void h264d_install_x86_avx2(h264d_dsp_table* t) {
  for (int op = 0; op < 2; ++op) std::memcpy(t->mc_luma[op][2], kLuma16[op].data(), sizeof(t->mc_luma[op][2]));
}

#endif  // __x86_64__
