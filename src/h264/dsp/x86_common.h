#pragma once
// What the x86 kernel files share: the 8x8 transpose of 16-bit lanes, the
// eight-point butterfly over 16- or 32-bit lanes, the gathers of the
// directional intra modes and the strong edge filter's masks. Included only by files
// built with SSSE3 or wider.
#include <immintrin.h>

#include <cstdint>

namespace h264x86 {

// Lane arithmetic of the butterfly: 16-bit (8-bit samples) or 32-bit lanes.
struct Lanes16 {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  template <int n>
  static __m128i sra(__m128i a) { return _mm_srai_epi16(a, n); }
};
struct Lanes32 {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  template <int n>
  static __m128i sra(__m128i a) { return _mm_srai_epi32(a, n); }
};

// The eight-point inverse transform of v[0..7], lane by lane.
template <class L>
inline void tr8(__m128i* v) {
  const __m128i e0 = L::add(v[0], v[4]), e2 = L::sub(v[0], v[4]);
  const __m128i e1 = L::sub(L::sub(L::sub(v[5], v[3]), v[7]), L::template sra<1>(v[7]));
  const __m128i e3 = L::sub(L::sub(L::add(v[1], v[7]), v[3]), L::template sra<1>(v[3]));
  const __m128i e4 = L::sub(L::template sra<1>(v[2]), v[6]);
  const __m128i e5 = L::add(L::add(L::sub(v[7], v[1]), v[5]), L::template sra<1>(v[5]));
  const __m128i e6 = L::add(v[2], L::template sra<1>(v[6]));
  const __m128i e7 = L::add(L::add(L::add(v[3], v[5]), v[1]), L::template sra<1>(v[1]));
  const __m128i f0 = L::add(e0, e6), f1 = L::add(e1, L::template sra<2>(e7));
  const __m128i f2 = L::add(e2, e4), f3 = L::add(e3, L::template sra<2>(e5));
  const __m128i f4 = L::sub(e2, e4), f5 = L::sub(L::template sra<2>(e3), e5);
  const __m128i f6 = L::sub(e0, e6), f7 = L::sub(e7, L::template sra<2>(e1));
  v[0] = L::add(f0, f7);
  v[1] = L::add(f2, f5);
  v[2] = L::add(f4, f3);
  v[3] = L::add(f6, f1);
  v[4] = L::sub(f6, f1);
  v[5] = L::sub(f4, f3);
  v[6] = L::sub(f2, f5);
  v[7] = L::sub(f0, f7);
}

// 8x8 transpose of 16-bit lanes.
inline void transpose8x8(__m128i* v) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Intra 4x4 and 8x8: every directional sample is an edge sample, a three-tap
// or a two-tap of the edge array (left column bottom-up, corner, above row),
// so a mode is one shuffle per output and source register out of the edge,
// its three-taps and its two-taps. The indexes come from the portable mode
// formulas at compile time.
struct Tap {
  int kind;  // 0 edge sample, 1 three-tap (ends repeat), 2 two-tap of i and i + 1
  int i;
};

// Mode m (pred4x4 slot order) at (x, y) of an N x N block; c is the corner's index.
constexpr Tap tapOf(int N, int m, int x, int y) {
  const int c = N;
  switch (m) {
    case 0: return {0, c + 1 + x};
    case 1: return {0, c - 1 - y};
    case 3: return x == N - 1 && y == N - 1 ? Tap{1, c + 2 * N} : Tap{1, c + 2 + x + y};
    case 4: return {1, c + x - y};
    case 5: {
      const int z = 2 * x - y, k = x - (y >> 1);
      if (z >= 0) return (z & 1) ? Tap{1, c + k} : Tap{2, c + k};
      return z == -1 ? Tap{1, c} : Tap{1, c + 1 + 2 * x - y};
    }
    case 6: {
      const int z = 2 * y - x, k = y - (x >> 1);
      if (z >= 0) return (z & 1) ? Tap{1, c - k} : Tap{2, c - k - 1};
      return z == -1 ? Tap{1, c} : Tap{1, c - 1 + x - 2 * y};
    }
    case 7: {
      const int k = x + (y >> 1);
      return (y & 1) ? Tap{1, c + 2 + k} : Tap{2, c + 1 + k};
    }
    default: {  // 8
      const int top = 2 * N - 3, z = x + 2 * y, k = y + (x >> 1);
      if (z > top) return {0, 0};
      if (z == top) return {1, 0};
      return (z & 1) ? Tap{1, c - 2 - k} : Tap{2, c - 2 - k};
    }
  }
}

// Shuffle masks of B-byte samples: [output register][source register] with
// source registers edge, three-tap, two-tap, each `halves` registers long.
template <int N, int m, int B>
struct Gather {
  static constexpr int lanes = 16 / B, outs = N * N / lanes, halves = (3 * N + 1 + lanes - 1) / lanes,
                       srcs = 3 * halves;
  struct Masks {
    alignas(16) int8_t b[outs][srcs][16];
    bool used[outs][srcs];
  };
  static constexpr Masks make() {
    Masks k{};
    for (int o = 0; o < outs; ++o)
      for (int s = 0; s < srcs; ++s) {
        k.used[o][s] = false;
        for (int l = 0; l < 16; ++l) k.b[o][s][l] = int8_t(-128);
      }
    for (int n = 0; n < N * N; ++n) {
      const Tap t = tapOf(N, m, n % N, n / N);
      const int s = t.kind * halves + t.i / lanes;
      for (int j = 0; j < B; ++j) k.b[n / lanes][s][(n % lanes) * B + j] = int8_t((t.i % lanes) * B + j);
      k.used[n / lanes][s] = true;
    }
    return k;
  }
  static constexpr Masks masks = make();
  static inline __m128i out(int o, const __m128i* src) {
    __m128i v = _mm_setzero_si128();
    for (int s = 0; s < srcs; ++s)
      if (masks.used[o][s])
        v = _mm_or_si128(v, _mm_shuffle_epi8(src[s], _mm_load_si128(reinterpret_cast<const __m128i*>(masks.b[o][s]))));
    return v;
  }
};

// The bS 4 luma filter's masks of v (p3 p2 p1 p0 q0 q1 q2 q3) over lanes
// of either width: Ops gives that width's |a - b|, a <= limit and limit.
struct StrongMasks {
  __m128i on, ap, aq;  // filtered; p side and q side take the strong filter
};
template <class Ops>
inline StrongMasks strongMasks(const __m128i* v, int alpha, int beta) {
  const __m128i va = Ops::limit(alpha), vb = Ops::limit(beta), vs = Ops::limit(((alpha + 1) >> 2) + 1);
  const __m128i d0 = Ops::diff(v[3], v[4]);
  __m128i on = _mm_and_si128(Ops::atMost(d0, va), Ops::atMost(Ops::diff(v[2], v[3]), vb));
  on = _mm_and_si128(on, Ops::atMost(Ops::diff(v[5], v[4]), vb));
  const __m128i strong = _mm_and_si128(on, Ops::atMost(d0, vs));
  return {on, _mm_and_si128(strong, Ops::atMost(Ops::diff(v[1], v[3]), vb)),
          _mm_and_si128(strong, Ops::atMost(Ops::diff(v[6], v[4]), vb))};
}

// The plane predictor's gradients of an N x N block (16 luma, 8 chroma) at
// p, rows Step samples apart: a, b and c of its sample sums.
struct PlaneTerms {
  int a, b, c;
};
template <int N, int Step, class Pixel>
inline PlaneTerms planeTerms(const Pixel* p) {
  constexpr int h = N / 2;
  int H = 0, V = 0;
  for (int i = 0; i < h; ++i) {
    H += (i + 1) * (p[-Step + h + i] - p[-Step + h - 2 - i]);
    V += (i + 1) * (p[(h + i) * Step - 1] - p[(h - 2 - i) * Step - 1]);
  }
  return {16 * (p[(N - 1) * Step - 1] + p[-Step + N - 1]), N == 16 ? (5 * H + 32) >> 6 : (17 * H + 16) >> 5,
          N == 16 ? (5 * V + 32) >> 6 : (17 * V + 16) >> 5};
}

}  // namespace h264x86
