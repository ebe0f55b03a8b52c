// The ARMv6 set: luma and chroma interpolation and the DC-only add on 32-bit
// words of four samples (two 16-bit lanes for the filter sums). Loads are
// whole words at any address; the filters need no multiplications.

#include <array>
#include <cstring>
#include <utility>

#include "h264/dsp/alt_sets.h"
#include "h264/dsp/simd32.h"

namespace {

constexpr int kRow = 32;

inline uint32_t ld(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void st(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t ror8(uint32_t x) { return (x >> 8) | (x << 24); }

// (p + q + 1) >> 1 per byte.
inline uint32_t avg4(uint32_t p, uint32_t q) { return __uhadd8(p, q) + ((p ^ q) & 0x01010101u); }

// The six-tap sum in both lanes; inputs are lane pairs of samples.
inline uint32_t tapSum(uint32_t ej, uint32_t fi, uint32_t gh) {
  uint32_t t = __ssub16(gh << 2, fi);                 // 4(G+H) - (F+I); G+H <= 510
  t = __sadd16(t, (t << 2) & 0xFFFCFFFCu);            // x5
  return __sadd16(t, ej);
}
inline uint32_t roundClip(uint32_t t) {
  t = __usat16(__sadd16(t, 0x00100010u), 13);
  return (t >> 5) & 0x00FF00FFu;
}

// Raw horizontal sums of four outputs at s: even lanes (columns 0, 2) and odd
// lanes (1, 3), from the windows at -2, 0, 2 and 4.
inline void hSums(const uint8_t* s, uint32_t& even, uint32_t& odd) {
  const uint32_t wm2 = ld(s - 2), w0 = ld(s), w2 = ld(s + 2), w4 = ld(s + 4);
  even = tapSum(__uxtab16(__uxtb16(wm2), ror8(w2)), __uxtab16(__uxtb16(ror8(wm2)), w2),
                __uxtab16(__uxtb16(w0), ror8(w0)));
  odd = tapSum(__uxtab16(__uxtb16(ror8(wm2)), w4), __uxtab16(__uxtb16(w0), ror8(w2)),
               __uxtab16(__uxtb16(ror8(w0)), w2));
}

template <int N>
void halfH(uint8_t* d, int ds, const uint8_t* s, ptrdiff_t ss) {
  for (int y = 0; y < N; ++y, d += ds, s += ss)
    for (int x = 0; x < N; x += 4) {
      uint32_t e, o;
      hSums(s + x, e, o);
      st(d + x, roundClip(e) | (roundClip(o) << 8));
    }
}

template <int N>
void halfV(uint8_t* d, int ds, const uint8_t* s, ptrdiff_t ss) {
  for (int x = 0; x < N; x += 4) {
    uint32_t w[N + 5];
    for (int r = 0; r < N + 5; ++r) w[r] = ld(s + (r - 2) * ss + x);
    for (int y = 0; y < N; ++y) {
      const uint32_t* r = w + y;
      const uint32_t e = tapSum(__uxtab16(__uxtb16(r[0]), r[5]), __uxtab16(__uxtb16(r[1]), r[4]),
                                __uxtab16(__uxtb16(r[2]), r[3]));
      const uint32_t o = tapSum(__uxtab16(__uxtb16(ror8(r[0])), ror8(r[5])),
                                __uxtab16(__uxtb16(ror8(r[1])), ror8(r[4])),
                                __uxtab16(__uxtb16(ror8(r[2])), ror8(r[3])));
      st(d + y * ds + x, roundClip(e) | (roundClip(o) << 8));
    }
  }
}

template <int N>
void halfHV(uint8_t* d, int ds, const uint8_t* s, ptrdiff_t ss) {
  // Pass one: raw sums of rows -2 .. N+2, two words per group of four.
  uint32_t mid[N + 5][N / 2];
  for (int r = 0; r < N + 5; ++r)
    for (int g = 0; g < N / 4; ++g) hSums(s + (r - 2) * ss + 4 * g, mid[r][2 * g], mid[r][2 * g + 1]);
  // Pass two per word column and lane, in 32-bit sums.
  for (int c = 0; c < N / 2; ++c)
    for (int lane = 0; lane < 2; ++lane) {
      const int col = 4 * (c / 2) + (c & 1) + 2 * lane;
      for (int y = 0; y < N; ++y) {
        int v[6];
        for (int k = 0; k < 6; ++k) v[k] = static_cast<int16_t>(mid[y + k][c] >> (16 * lane));
        const int j1 = v[0] - 5 * v[1] + 20 * v[2] + 20 * v[3] - 5 * v[4] + v[5];
        const int j = (j1 + 512) >> 10;
        d[y * ds + col] = static_cast<uint8_t>(j < 0 ? 0 : j > 255 ? 255 : j);
      }
    }
}

// dst = avg(a, b) or avg(dst, avg(a, b)); a and b rows of 32 bytes, or b the
// source at its stride.
template <int N, bool average>
void pair(uint8_t* dst, const uint8_t* a, int as, const uint8_t* b, ptrdiff_t bs) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 4) {
      uint32_t v = avg4(ld(a + y * as + x), ld(b + y * bs + x));
      if (average) v = avg4(ld(dst + y * kRow + x), v);
      st(dst + y * kRow + x, v);
    }
}

template <int N, bool average>
void full(uint8_t* dst, const uint8_t* s, ptrdiff_t ss) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += 4) {
      uint32_t v = ld(s + y * ss + x);
      if (average) v = avg4(ld(dst + y * kRow + x), v);
      st(dst + y * kRow + x, v);
    }
}

template <int N, int pos, bool average>
void luma(uint8_t* dst, const uint8_t* s, ptrdiff_t ss) {
  constexpr int fx = pos & 3, fy = pos >> 2;
  if constexpr (pos == 0) {
    full<N, average>(dst, s, ss);
  } else if constexpr (pos == 2 || pos == 8 || pos == 10) {
    alignas(8) uint8_t a[N * kRow];
    uint8_t* out = average ? a : dst;
    if constexpr (pos == 2) halfH<N>(out, kRow, s, ss);
    if constexpr (pos == 8) halfV<N>(out, kRow, s, ss);
    if constexpr (pos == 10) halfHV<N>(out, kRow, s, ss);
    if constexpr (average) full<N, true>(dst, a, kRow);
  } else if constexpr (fy == 0 || fx == 0) {  // a, c, d, n: a half sample with G
    alignas(8) uint8_t a[N * kRow];
    if constexpr (fy == 0)
      halfH<N>(a, kRow, s, ss);
    else
      halfV<N>(a, kRow, s, ss);
    const uint8_t* g = s + (fx == 3 ? 1 : 0) + (fy == 3 ? ss : 0);
    pair<N, average>(dst, a, kRow, g, ss);
  } else {
    // Two half samples side by side in one scratch block.
    alignas(8) uint8_t a[N * kRow];
    uint8_t* b = a + N;
    if constexpr (fx == 2) {  // f, q: j with b or s
      halfHV<N>(a, kRow, s, ss);
      halfH<N>(b, kRow, s + (fy == 3 ? ss : 0), ss);
    } else if constexpr (fy == 2) {  // i, k: j with h or m
      halfHV<N>(a, kRow, s, ss);
      halfV<N>(b, kRow, s + (fx == 3 ? 1 : 0), ss);
    } else {  // e, g, p, r: b or s with h or m
      halfH<N>(a, kRow, s + (fy == 3 ? ss : 0), ss);
      halfV<N>(b, kRow, s + (fx == 3 ? 1 : 0), ss);
    }
    pair<N, average>(dst, a, kRow, b, kRow);
  }
}

template <int N, bool average>
void chroma(uint8_t* dst, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  if (mx == 0 && my == 0) return full<N, average>(dst, s, ss);
  const uint32_t t = ((uint32_t(8 - my) << 16) + uint32_t(my)) << 2;
  const uint32_t w1 = t * uint32_t(8 - mx), w2 = t * uint32_t(mx);
  for (int y = 0; y < N; ++y, s += ss)
    for (int x = 0; x < N; x += 4) {
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        const uint8_t* p = s + x + c;
        const uint32_t left = (uint32_t(p[0]) << 16) | p[ss], right = (uint32_t(p[1]) << 16) | p[ss + 1];
        const int32_t sum4 = __smlad(right, w2, __smuad(left, w1));
        out |= uint32_t((sum4 + 128) >> 8) << (8 * c);
      }
      if (average) out = avg4(ld(dst + y * kRow + x), out);
      st(dst + y * kRow + x, out);
    }
}

template <int N, bool average, size_t... P>
constexpr std::array<H264DecLumaMc8, 16> lumaRow(std::index_sequence<P...>) {
  return {&luma<N, int(P), average>...};
}

constexpr std::array<std::array<H264DecLumaMc8, 16>, 6> kLuma = {
    lumaRow<4, false>(std::make_index_sequence<16>{}),  lumaRow<8, false>(std::make_index_sequence<16>{}),
    lumaRow<16, false>(std::make_index_sequence<16>{}), lumaRow<4, true>(std::make_index_sequence<16>{}),
    lumaRow<8, true>(std::make_index_sequence<16>{}),   lumaRow<16, true>(std::make_index_sequence<16>{})};

}  // namespace

const H264DecLumaMc8 h264d_armv6_luma[96] = {
#define H264D_ROW(r)                                                                                           \
  kLuma[r][0], kLuma[r][1], kLuma[r][2], kLuma[r][3], kLuma[r][4], kLuma[r][5], kLuma[r][6], kLuma[r][7],    \
      kLuma[r][8], kLuma[r][9], kLuma[r][10], kLuma[r][11], kLuma[r][12], kLuma[r][13], kLuma[r][14], kLuma[r][15]
    H264D_ROW(0), H264D_ROW(1), H264D_ROW(2), H264D_ROW(3), H264D_ROW(4), H264D_ROW(5)
#undef H264D_ROW
};

void h264d_put_chroma_4x4_armv6(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<4, false>(d, s, ss, mx, my);
}
void h264d_put_chroma_8x8_armv6(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<8, false>(d, s, ss, mx, my);
}
void h264d_avg_chroma_4x4_armv6(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<4, true>(d, s, ss, mx, my);
}
void h264d_avg_chroma_8x8_armv6(uint8_t* d, const uint8_t* s, ptrdiff_t ss, int mx, int my) {
  chroma<8, true>(d, s, ss, mx, my);
}

void h264d_idct4x4_dc_add_armv6(uint8_t* dst, int dc) {
  int r = (dc + 32) >> 6;
  r = r < -255 ? -255 : r > 255 ? 255 : r;
  const uint32_t rep = uint32_t(r < 0 ? -r : r) * 0x01010101u;
  for (int y = 0; y < 4; ++y) {
    uint8_t* p = dst + y * kRow;
    st(p, r >= 0 ? __uqadd8(ld(p), rep) : __uqsub8(ld(p), rep));
  }
}

void h264d_install_armv6(h264d_dsp_table* t) {
  std::memcpy(&t->mc_luma[0][0][0], h264d_armv6_luma, sizeof(h264d_armv6_luma));
  t->mc_chroma[0][1] = &h264d_put_chroma_4x4_armv6;
  t->mc_chroma[0][2] = &h264d_put_chroma_8x8_armv6;
  t->mc_chroma[1][1] = &h264d_avg_chroma_4x4_armv6;
  t->mc_chroma[1][2] = &h264d_avg_chroma_8x8_armv6;
  t->idct4x4_dc_add = &h264d_idct4x4_dc_add_armv6;
}
