// SSSE3 and AVX2 versions of the row loops the session's conversions and the
// fixed BT.601 conversion spend their time in. Each gives the bytes of its
// portable loop (generic.cpp's 16-bit-lane pass and depth rows, kernels.cpp's
// fixed kernel at 1:1), which stays the reference:
// tests/h264/yuvconv_test.cpp compares them.
#include "h264/yuvconv/simd.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define YUVCONV_X86 1
#endif

namespace {

// 0 portable, 1 SSSE3, 2 SSSE3 and AVX2.
int detect() {
  const char* portable = std::getenv("PORTIVO_H264_PORTABLE");
  if (portable && *portable && std::strcmp(portable, "0") != 0) return 0;
#ifdef YUVCONV_X86
  if (!__builtin_cpu_supports("ssse3")) return 0;
  return __builtin_cpu_supports("avx2") ? 2 : 1;
#else
  return 0;
#endif
}

std::atomic<int> g_level{-1};  // -1 not yet decided

int level() {
  int v = g_level.load(std::memory_order_relaxed);
  if (v < 0) {
    v = detect();
    g_level.store(v, std::memory_order_relaxed);
  }
  return v;
}

}  // namespace

bool yuvconv_simd_enabled() { return level() > 0; }
int yuvconv_simd_level() { return level(); }
int yuvconv_set_simd(int max_level) {
  const int v = std::clamp(max_level, 0, detect());
  g_level.store(v, std::memory_order_relaxed);
  return v;
}

#ifdef YUVCONV_X86

namespace {

// Eight 4-byte pixels B, G, R, A from eight-lane 16-bit channels in
// 0..255.
__attribute__((target("ssse3"))) inline void bgra8(__m128i b, __m128i g, __m128i r, __m128i a, __m128i* lo,
                                                    __m128i* hi) {
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // per pixel: B | G << 8
  const __m128i ra = _mm_or_si128(r, _mm_slli_epi16(a, 8));
  *lo = _mm_unpacklo_epi16(bg, ra);
  *hi = _mm_unpackhi_epi16(bg, ra);
}

// Four 4-byte pixels to twelve bytes (B, G, R of each), in the low 12 bytes.
__attribute__((target("ssse3"))) inline __m128i drop_alpha(__m128i px) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm_shuffle_epi8(px, shuffle);
}

// Stores 8 pixels of 3 or 4 bytes; with 3 bytes the 16-byte stores write 4
// bytes past the pixels, which the caller leaves room for.
template <int Bytes>
__attribute__((target("ssse3"))) inline void store8(uint8_t* out, __m128i lo, __m128i hi) {
  if constexpr (Bytes == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), drop_alpha(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), drop_alpha(hi));
  }
}

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The chroma samples of 8 pixels (Sub 1: 4 samples each used twice).
template <int Sub>
__attribute__((target("ssse3"))) inline __m128i chroma8(const uint8_t* p) {
  if constexpr (Sub == 0) {
    return load8(p);
  } else {
    uint32_t four;
    std::memcpy(&four, p, 4);
    const __m128i s = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), _mm_setzero_si128());
    return _mm_unpacklo_epi16(s, s);
  }
}

// Sixteen pixels B, G, R, A from three registers of sixteen bytes.
template <int Bytes>
__attribute__((target("ssse3"))) inline void store16px(uint8_t* out, __m128i b, __m128i g, __m128i r) {
  const __m128i a = _mm_set1_epi8(-1);
  const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
  const __m128i ra_lo = _mm_unpacklo_epi8(r, a), ra_hi = _mm_unpackhi_epi8(r, a);
  store8<Bytes>(out, _mm_unpacklo_epi16(bg_lo, ra_lo), _mm_unpackhi_epi16(bg_lo, ra_lo));
  store8<Bytes>(out + 8 * Bytes, _mm_unpacklo_epi16(bg_hi, ra_hi), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

// Sixteen pixels a pass: the chroma terms once per chroma sample, as the
// portable pass computes them, then widened to their pixels.
template <int Bytes, int Sub>
__attribute__((target("ssse3"))) int32_t rgbBytes(const int16_t k[8], const uint8_t* l0, const uint8_t* l1,
                                                  const uint8_t* l2, uint8_t* out, int32_t n) {
  const __m128i lo = _mm_set1_epi16(k[0]), lg = _mm_set1_epi16(k[1]), uo = _mm_set1_epi16(k[2]),
                vo = _mm_set1_epi16(k[3]), ub = _mm_set1_epi16(k[4]), ug = _mm_set1_epi16(k[5]),
                vr = _mm_set1_epi16(k[6]), vg = _mm_set1_epi16(k[7]);
  // 3-byte pixels: the last pass's store runs 4 bytes on; keep it inside.
  const int32_t passes = Bytes == 4 ? n / 16 : (n - 2) / 16;
  for (int32_t pi = 0; pi < passes; ++pi) {
    const int32_t x = pi * 16;
    __m128i tr[2], tg[2], tb[2];
    for (int h = 0; h < (Sub == 0 ? 2 : 1); ++h) {
      const int32_t c = (x >> Sub) + 8 * h;
      const __m128i uu = _mm_add_epi16(_mm_slli_epi16(load8(l1 + c), 7), uo);
      const __m128i vv = _mm_add_epi16(_mm_slli_epi16(load8(l2 + c), 7), vo);
      tr[h] = _mm_mulhi_epi16(vv, vr);
      tg[h] = _mm_add_epi16(_mm_mulhi_epi16(vv, vg), _mm_mulhi_epi16(uu, ug));
      tb[h] = _mm_mulhi_epi16(uu, ub);
    }
    if constexpr (Sub == 1) {
      for (__m128i* t : {tr, tg, tb}) {
        const __m128i c = t[0];
        t[0] = _mm_unpacklo_epi16(c, c), t[1] = _mm_unpackhi_epi16(c, c);
      }
    }
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l0 + x));
    const __m128i yl[2] = {_mm_unpacklo_epi8(luma, _mm_setzero_si128()), _mm_unpackhi_epi8(luma, _mm_setzero_si128())};
    __m128i yt[2];
    for (int h = 0; h < 2; ++h) yt[h] = _mm_mulhi_epi16(_mm_add_epi16(_mm_slli_epi16(yl[h], 7), lo), lg);
    // A saturated sum clamps like the exact one: beyond 16 bits it is far
    // outside 0..255 after the shift, and the narrowing saturates to 0..255.
    auto channel = [&](const __m128i* t) {
      return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(yt[0], t[0]), 4),
                              _mm_srai_epi16(_mm_adds_epi16(yt[1], t[1]), 4));
    };
    store16px<Bytes>(out + Bytes * x, channel(tb), channel(tg), channel(tr));
  }
  return passes * 16;
}

__attribute__((target("ssse3"))) int32_t xrgb32(const uint8_t* ly, const uint8_t* lu, const uint8_t* lv,
                                                uint8_t* d, int32_t width, int32_t bright) {
  const __m128i ybias = _mm_set1_epi16(int16_t(bright - 16)), c128 = _mm_set1_epi16(128);
  // (y', u) . (9576, 16591) and so on: 32-bit sums of 16-bit products.
  const __m128i kb = _mm_set1_epi32(int32_t(uint32_t(16591) << 16 | 9576));
  const __m128i kr = _mm_set1_epi32(int32_t(uint32_t(13123) << 16 | 9576));
  const __m128i kgv = _mm_set1_epi32(int32_t(uint32_t(uint16_t(-6686)) << 16 | 9576));
  const __m128i kgu = _mm_set1_epi32(int32_t(uint16_t(-3218)));
  const __m128i alpha = _mm_set1_epi16(0xFF);
  const int32_t groups = width / 8;
  for (int32_t gi = 0; gi < groups; ++gi) {
    const int32_t x = gi * 8;
    const __m128i y = _mm_add_epi16(load8(ly + x), ybias);
    const __m128i u = _mm_sub_epi16(chroma8<1>(lu + (x >> 1)), c128);
    const __m128i v = _mm_sub_epi16(chroma8<1>(lv + (x >> 1)), c128);
    const __m128i yu_lo = _mm_unpacklo_epi16(y, u), yu_hi = _mm_unpackhi_epi16(y, u);
    const __m128i yv_lo = _mm_unpacklo_epi16(y, v), yv_hi = _mm_unpackhi_epi16(y, v);
    const __m128i u_lo = _mm_unpacklo_epi16(u, _mm_setzero_si128()), u_hi = _mm_unpackhi_epi16(u, _mm_setzero_si128());
    // Negative sums give 0 whether divided or shifted; positive ones agree.
    auto narrow = [](__m128i a, __m128i b) { return _mm_packs_epi32(_mm_srai_epi32(a, 13), _mm_srai_epi32(b, 13)); };
    auto clamp = [&](__m128i v16) { return _mm_min_epi16(_mm_max_epi16(v16, _mm_setzero_si128()), alpha); };
    const __m128i B = clamp(narrow(_mm_madd_epi16(yu_lo, kb), _mm_madd_epi16(yu_hi, kb)));
    const __m128i R = clamp(narrow(_mm_madd_epi16(yv_lo, kr), _mm_madd_epi16(yv_hi, kr)));
    const __m128i G = clamp(narrow(_mm_add_epi32(_mm_madd_epi16(yv_lo, kgv), _mm_madd_epi16(u_lo, kgu)),
                                   _mm_add_epi32(_mm_madd_epi16(yv_hi, kgv), _mm_madd_epi16(u_hi, kgu))));
    __m128i plo, phi;
    bgra8(B, G, R, alpha, &plo, &phi);
    store8<4>(d + 4 * x, plo, phi);
  }
  return groups * 8;
}

// The chroma samples of 16 pixels in 16-bit lanes (Sub 1: 8 samples each
// used twice).
template <int Sub>
__attribute__((target("avx2"))) inline __m256i chromaLanes16(const uint8_t* p) {
  if constexpr (Sub == 0) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else {
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, c));
  }
}

// 16 lanes of (yt + t) >> 4, saturated to bytes, in pixel order.
__attribute__((target("avx2"))) inline __m128i channel16(__m256i yt, __m256i t) {
  const __m256i v = _mm256_srai_epi16(_mm256_adds_epi16(yt, t), 4);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8));
}

// pshufb selectors that build 48 bytes of B, G, R pixels from three
// registers of 16 samples each (per 128-bit lane): [channel][output vector].
struct Rgb24Selectors {
  alignas(32) int8_t m[3][3][32];
};
constexpr Rgb24Selectors makeRgb24Selectors() {
  Rgb24Selectors s{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 32; ++i) {
        const int j = 16 * k + (i & 15);
        s.m[c][k][i] = static_cast<int8_t>(j % 3 == c ? j / 3 : -128);
      }
  return s;
}
constexpr Rgb24Selectors kRgb24 = makeRgb24Selectors();

__attribute__((target("avx2"))) inline __m256i ld256(const int8_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// 32 pixels of B, G, R bytes (pixels 0-15 in the low lanes, 16-31 in the
// high ones) as 96 bytes, or with alpha as 128.
template <int Bytes>
__attribute__((target("avx2"))) inline void store32px(uint8_t* out, __m256i b, __m256i g, __m256i r) {
  if constexpr (Bytes == 3) {
    __m256i o[3];
    for (int k = 0; k < 3; ++k)
      o[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, ld256(kRgb24.m[0][k])),
                                             _mm256_shuffle_epi8(g, ld256(kRgb24.m[1][k]))),
                             _mm256_shuffle_epi8(r, ld256(kRgb24.m[2][k])));
    // o[k]: bytes 16k.. of the low lanes' pixels, then of the high lanes'.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(o[0], o[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(o[2], o[0], 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(o[1], o[2], 0x31));
  } else {
    const __m256i a = _mm256_set1_epi8(-1);
    const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
    const __m256i ra_lo = _mm256_unpacklo_epi8(r, a), ra_hi = _mm256_unpackhi_epi8(r, a);
    // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
    const __m256i q0 = _mm256_unpacklo_epi16(bg_lo, ra_lo), q1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
    const __m256i q2 = _mm256_unpacklo_epi16(bg_hi, ra_hi), q3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(q0, q1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(q2, q3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(q0, q1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(q2, q3, 0x31));
  }
}

// 32 bytes of one channel: luma terms of pixels 0-7 | 16-23 and 8-15 |
// 24-31, chroma terms of samples 0-7 | 8-15, each taken for two pixels.
__attribute__((target("avx2"))) inline __m256i halvedChannel(__m256i yt0, __m256i yt1, __m256i t) {
  const __m256i t0 = _mm256_unpacklo_epi16(t, t), t1 = _mm256_unpackhi_epi16(t, t);
  return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(yt0, t0), 4),
                             _mm256_srai_epi16(_mm256_adds_epi16(yt1, t1), 4));
}

// The row loops' eight coefficients in 16-bit lanes.
struct Coef256 {
  __m256i lo, lg, uo, vo, ub, ug, vr, vg;
  __attribute__((target("avx2"))) explicit Coef256(const int16_t k[8])
      : lo(_mm256_set1_epi16(k[0])), lg(_mm256_set1_epi16(k[1])), uo(_mm256_set1_epi16(k[2])),
        vo(_mm256_set1_epi16(k[3])), ub(_mm256_set1_epi16(k[4])), ug(_mm256_set1_epi16(k[5])),
        vr(_mm256_set1_epi16(k[6])), vg(_mm256_set1_epi16(k[7])) {}
};

// The chroma terms of 16 lanes of Cb and Cr samples (as the portable pass).
struct ChromaTerms {
  __m256i r, g, b;
};
__attribute__((target("avx2"))) inline ChromaTerms chromaTerms(const Coef256& q, __m256i cu, __m256i cv) {
  const __m256i uu = _mm256_add_epi16(_mm256_slli_epi16(cu, 7), q.uo);
  const __m256i vv = _mm256_add_epi16(_mm256_slli_epi16(cv, 7), q.vo);
  return {_mm256_mulhi_epi16(vv, q.vr), _mm256_add_epi16(_mm256_mulhi_epi16(vv, q.vg), _mm256_mulhi_epi16(uu, q.ug)),
          _mm256_mulhi_epi16(uu, q.ub)};
}
// The luma term of 16 lanes of samples.
__attribute__((target("avx2"))) inline __m256i lumaTerm(const Coef256& q, __m256i y) {
  return _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_slli_epi16(y, 7), q.lo), q.lg);
}

// Halved chroma, 32 pixels a pass: the chroma terms once per sample, and
// luma unpacked so that the lanes' duplicated terms line up with it and the
// packing leaves the pixels in order. Every store lies inside the pixels.
template <int Bytes>
__attribute__((target("avx2"))) int32_t rgbBytesHalvedAvx2(const int16_t k[8], const uint8_t* l0, const uint8_t* l1,
                                                           const uint8_t* l2, uint8_t* out, int32_t n) {
  const Coef256 q(k);
  const __m256i zero = _mm256_setzero_si256();
  const int32_t passes = n / 32;
  for (int32_t pi = 0; pi < passes; ++pi) {
    const int32_t x = pi * 32;
    // Samples 0-7 | 8-15: pixels 0-15 | 16-31.
    const __m256i cu = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l1 + x / 2)));
    const __m256i cv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l2 + x / 2)));
    const ChromaTerms t = chromaTerms(q, cu, cv);
    // Pixels 0-7 | 16-23 and 8-15 | 24-31.
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + x));
    const __m256i yt0 = lumaTerm(q, _mm256_unpacklo_epi8(luma, zero));
    const __m256i yt1 = lumaTerm(q, _mm256_unpackhi_epi8(luma, zero));
    store32px<Bytes>(out + Bytes * x, halvedChannel(yt0, yt1, t.b), halvedChannel(yt0, yt1, t.g),
                     halvedChannel(yt0, yt1, t.r));
  }
  return passes * 32;
}

// rgbBytes with the arithmetic in 256-bit lanes (the chroma terms per pixel
// lane: the same values, as each is a function of its sample alone).
template <int Bytes, int Sub>
__attribute__((target("avx2"))) int32_t rgbBytesAvx2(const int16_t k[8], const uint8_t* l0, const uint8_t* l1,
                                                     const uint8_t* l2, uint8_t* out, int32_t n) {
  const Coef256 q(k);
  const int32_t first = Sub == 1 ? rgbBytesHalvedAvx2<Bytes>(k, l0, l1, l2, out, n) / 16 : 0;
  const int32_t passes = Bytes == 4 ? n / 16 : (n - 2) / 16;
  for (int32_t pi = first; pi < passes; ++pi) {
    const int32_t x = pi * 16;
    const ChromaTerms t = chromaTerms(q, chromaLanes16<Sub>(l1 + (x >> Sub)), chromaLanes16<Sub>(l2 + (x >> Sub)));
    const __m256i yt =
        lumaTerm(q, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l0 + x))));
    store16px<Bytes>(out + Bytes * x, channel16(yt, t.b), channel16(yt, t.g), channel16(yt, t.r));
  }
  return std::max(first, passes) * 16;
}

bool hasAvx2() { return level() >= 2; }

// The duplicated chroma of 16 pixels, less 128.
__attribute__((target("avx2"))) inline __m256i chroma16(const uint8_t* p) {
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, c)), _mm256_set1_epi16(128));
}

// Two halves of 32-bit sums / 8192 as 16 signed 16-bit lanes (the bytes'
// saturation comes with the packing below).
__attribute__((target("avx2"))) inline __m256i narrow16(__m256i a, __m256i b) {
  return _mm256_packs_epi32(_mm256_srai_epi32(a, 13), _mm256_srai_epi32(b, 13));
}

// The same at sixteen pixels a pass in 256-bit lanes.
__attribute__((target("avx2"))) int32_t xrgb32Avx2(const uint8_t* ly, const uint8_t* lu, const uint8_t* lv,
                                                   uint8_t* d, int32_t width, int32_t bright) {
  const __m256i ybias = _mm256_set1_epi16(int16_t(bright - 16));
  const __m256i kb = _mm256_set1_epi32(int32_t(uint32_t(16591) << 16 | 9576));
  const __m256i kr = _mm256_set1_epi32(int32_t(uint32_t(13123) << 16 | 9576));
  const __m256i kgv = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-6686)) << 16 | 9576));
  const __m256i kgu = _mm256_set1_epi32(int32_t(uint16_t(-3218)));
  const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi16(0xFF);
  const int32_t passes = width / 16;
  for (int32_t pi = 0; pi < passes; ++pi) {
    const int32_t x = pi * 16;
    const __m256i y =
        _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ly + x))), ybias);
    const __m256i u = chroma16(lu + (x >> 1)), v = chroma16(lv + (x >> 1));
    // Within each 128-bit half: lo holds pixels 0-3, hi 4-7; packing
    // restores the order.
    const __m256i yu_lo = _mm256_unpacklo_epi16(y, u), yu_hi = _mm256_unpackhi_epi16(y, u);
    const __m256i yv_lo = _mm256_unpacklo_epi16(y, v), yv_hi = _mm256_unpackhi_epi16(y, v);
    const __m256i u_lo = _mm256_unpacklo_epi16(u, zero), u_hi = _mm256_unpackhi_epi16(u, zero);
    const __m256i B = narrow16(_mm256_madd_epi16(yu_lo, kb), _mm256_madd_epi16(yu_hi, kb));
    const __m256i R = narrow16(_mm256_madd_epi16(yv_lo, kr), _mm256_madd_epi16(yv_hi, kr));
    const __m256i G = narrow16(_mm256_add_epi32(_mm256_madd_epi16(yv_lo, kgv), _mm256_madd_epi16(u_lo, kgu)),
                             _mm256_add_epi32(_mm256_madd_epi16(yv_hi, kgv), _mm256_madd_epi16(u_hi, kgu)));
    // Per 128-bit half: B0-7 G0-7 and R0-7 FF x 8, saturated to bytes,
    // then interleaved to B G pairs and R FF pairs.
    const __m256i pairs = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10,
                                           3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(B, G), pairs);
    const __m256i ra = _mm256_shuffle_epi8(_mm256_packus_epi16(R, alpha), pairs);
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return passes * 16;
}

// Deep samples to bytes (generic.cpp's depth rows without offset or gain):
// masked, shifted by in_shift, averaged with the row below when there is one,
// shifted by shift >= 1 (so every lane is below 32768 and the signed packing
// saturates at 255 as the portable loop's minimum does).
__attribute__((target("ssse3"))) inline __m128i deepValue8(const uint8_t* p, const uint8_t* q, __m128i mask,
                                                           __m128i ish, __m128i sh) {
  __m128i a = _mm_srl_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask), ish);
  if (q) a = _mm_avg_epu16(a, _mm_srl_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), mask), ish));
  return _mm_srl_epi16(a, sh);
}

template <int Step>
__attribute__((target("ssse3"))) inline __m128i deep8(const uint8_t* src, const uint8_t* below, __m128i mask,
                                                      __m128i ish, __m128i sh) {
  if constexpr (Step == 0) {
    return deepValue8(src, below, mask, ish, sh);
  } else {
    // The even samples of sixteen.
    const __m128i even = _mm_set1_epi32(0xFFFF);
    return _mm_packs_epi32(_mm_and_si128(deepValue8(src, below, mask, ish, sh), even),
                           _mm_and_si128(deepValue8(src + 16, below ? below + 16 : nullptr, mask, ish, sh), even));
  }
}

template <int Step>
__attribute__((target("ssse3"))) int32_t deepRow(const uint8_t* src, const uint8_t* below, uint16_t m, int in_shift,
                                                 int shift, uint8_t* out, int32_t n) {
  const __m128i mask = _mm_set1_epi16(int16_t(m)), ish = _mm_cvtsi32_si128(in_shift), sh = _mm_cvtsi32_si128(shift);
  const int32_t passes = n / 16;
  for (int32_t pi = 0; pi < passes; ++pi) {
    const uint8_t* p = src + int64_t(pi) * (32 << Step);
    const uint8_t* q = below ? below + int64_t(pi) * (32 << Step) : nullptr;
    const __m128i lo = deep8<Step>(p, q, mask, ish, sh);
    const __m128i hi = deep8<Step>(p + (16 << Step), q ? q + (16 << Step) : nullptr, mask, ish, sh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * pi), _mm_packus_epi16(lo, hi));
  }
  return passes * 16;
}

__attribute__((target("avx2"))) inline __m256i deepValue16(const uint8_t* p, const uint8_t* q, __m256i mask,
                                                           __m128i ish, __m128i sh) {
  __m256i a = _mm256_srl_epi16(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mask), ish);
  if (q)
    a = _mm256_avg_epu16(
        a, _mm256_srl_epi16(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), mask), ish));
  return _mm256_srl_epi16(a, sh);
}

template <int Step>
__attribute__((target("avx2"))) inline __m256i deep16(const uint8_t* src, const uint8_t* below, __m256i mask,
                                                      __m128i ish, __m128i sh) {
  if constexpr (Step == 0) {
    return deepValue16(src, below, mask, ish, sh);
  } else {
    const __m256i even = _mm256_set1_epi32(0xFFFF);
    const __m256i w =
        _mm256_packs_epi32(_mm256_and_si256(deepValue16(src, below, mask, ish, sh), even),
                           _mm256_and_si256(deepValue16(src + 32, below ? below + 32 : nullptr, mask, ish, sh), even));
    return _mm256_permute4x64_epi64(w, 0xD8);  // the packing works per 128-bit half
  }
}

template <int Step>
__attribute__((target("avx2"))) int32_t deepRowAvx2(const uint8_t* src, const uint8_t* below, uint16_t m,
                                                    int in_shift, int shift, uint8_t* out, int32_t n) {
  const __m256i mask = _mm256_set1_epi16(int16_t(m));
  const __m128i ish = _mm_cvtsi32_si128(in_shift), sh = _mm_cvtsi32_si128(shift);
  const int32_t passes = n / 32;
  for (int32_t pi = 0; pi < passes; ++pi) {
    const uint8_t* p = src + int64_t(pi) * (64 << Step);
    const uint8_t* q = below ? below + int64_t(pi) * (64 << Step) : nullptr;
    const __m256i lo = deep16<Step>(p, q, mask, ish, sh);
    const __m256i hi = deep16<Step>(p + (32 << Step), q ? q + (32 << Step) : nullptr, mask, ish, sh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * pi),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
  }
  return passes * 32;
}

}  // namespace

int32_t yuvconv_simd_rgb_bytes(const int16_t k[8], int bytes, int sub, const uint8_t* l0, const uint8_t* l1,
                               const uint8_t* l2, uint8_t* out, int32_t n) {
  if (!yuvconv_simd_enabled()) return 0;
  using Fn = int32_t (*)(const int16_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t);
  static const Fn kLoops[2][2][2] = {
      {{rgbBytes<3, 0>, rgbBytes<3, 1>}, {rgbBytes<4, 0>, rgbBytes<4, 1>}},
      {{rgbBytesAvx2<3, 0>, rgbBytesAvx2<3, 1>}, {rgbBytesAvx2<4, 0>, rgbBytesAvx2<4, 1>}}};
  if ((bytes != 3 && bytes != 4) || (sub != 0 && sub != 1)) return 0;
  return kLoops[hasAvx2()][bytes == 4][sub](k, l0, l1, l2, out, n);
}

int32_t yuvconv_simd_xrgb32(const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, uint8_t* d, int32_t width,
                            int64_t bright) {
  // y + brightness - 16 must stay a 16-bit lane.
  if (!yuvconv_simd_enabled() || bright < -4000 || bright > 4000) return 0;
  int32_t done = hasAvx2() ? xrgb32Avx2(ly, lu, lv, d, width, int32_t(bright)) : 0;
  return done + xrgb32(ly + done, lu + done / 2, lv + done / 2, d + 4 * done, width - done, int32_t(bright));
}

int32_t yuvconv_simd_depth_row(const uint8_t* src, const uint8_t* below, uint16_t mask, int in_shift, int shift,
                               int step, uint8_t* out, int32_t n) {
  if (!yuvconv_simd_enabled() || shift < 1 || shift > 15 || in_shift < 0 || in_shift > 15 || (step != 0 && step != 1))
    return 0;
  int32_t done = 0;
  const int64_t bytes = 2 << step;  // source bytes per output sample
  // Even samples: a pass reads the odd one after its last, which may lie past the row.
  if (step) n -= 1;
  if (hasAvx2())
    done = step ? deepRowAvx2<1>(src, below, mask, in_shift, shift, out, n)
                : deepRowAvx2<0>(src, below, mask, in_shift, shift, out, n);
  const uint8_t* s = src + done * bytes;
  const uint8_t* b = below ? below + done * bytes : nullptr;
  return done + (step ? deepRow<1>(s, b, mask, in_shift, shift, out + done, n - done)
                      : deepRow<0>(s, b, mask, in_shift, shift, out + done, n - done));
}

#else

int32_t yuvconv_simd_rgb_bytes(const int16_t*, int, int, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*,
                               int32_t) {
  return 0;
}
int32_t yuvconv_simd_xrgb32(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int64_t) { return 0; }
int32_t yuvconv_simd_depth_row(const uint8_t*, const uint8_t*, uint16_t, int, int, int, uint8_t*, int32_t) {
  return 0;
}

#endif
