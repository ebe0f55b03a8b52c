#pragma once
// The portable sample kernels, written once over the bit depth. Every kernel
// works in a macroblock work buffer whose rows are 32 samples apart; sources
// of the interpolation kernels are reference planes with their own stride.
// Saturation is a compare, never a table lookup, so coefficients and weights
// of any value stay inside memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "h264/dsp/dsp.h"

namespace h264dsp {

constexpr int kRow = 32;  // work-buffer row step in samples

template <int BD>
struct Depth {
  using Pixel = typename H264DecDepth<BD>::Pixel;
  using Coef = typename H264DecDepth<BD>::Coef;
  static constexpr int max = (1 << BD) - 1;
  static constexpr int mid = 1 << (BD - 1);
  static inline Pixel clip(int v) { return static_cast<Pixel>(v < 0 ? 0 : v > max ? max : v); }
};

inline int abs32(int v) { return v < 0 ? -v : v; }

// ---------------------------------------------------------------------------
// Transforms and residual add.

template <int BD>
void idct4x4DcAdd(typename Depth<BD>::Pixel* dst, int dc) {
  const int a = (dc + 32) >> 6;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * kRow + x] = Depth<BD>::clip(dst[y * kRow + x] + a);
}

template <int BD>
void chromaDcAdd(typename Depth<BD>::Pixel* dst, const typename Depth<BD>::Coef dc[4]) {
  idct4x4DcAdd<BD>(dst, dc[0]);
  idct4x4DcAdd<BD>(dst + 4, dc[1]);
  idct4x4DcAdd<BD>(dst + 4 * kRow, dc[2]);
  idct4x4DcAdd<BD>(dst + 4 * kRow + 4, dc[3]);
}

// At 8 bits every sum of a transform is held in 16 bits, as the vector sets'
// lanes hold it: a damaged residual that leaves the range wraps the same way
// in every set (the sums before each shift are the lanes' values). Deeper
// coefficients are saturated where they are read, so their sums never wrap.
template <int BD>
inline int lane(int v) {
  if constexpr (BD == 8)
    return static_cast<int16_t>(v);
  else
    return v;
}

template <int BD>
void idct4x4Add(typename Depth<BD>::Pixel* dst, typename Depth<BD>::Coef* coef, int last) {
  using Coef = typename Depth<BD>::Coef;
  if (last < 3) {
    // Only raster positions 0, 1 and 4 can be set: separable sums, no storage.
    const int d = coef[0] + 32, c1 = coef[1], c4 = coef[4];
    const int t[4] = {d + c1, d + (c1 >> 1), d - (c1 >> 1), d - c1};
    const int r[4] = {c4, c4 >> 1, -(c4 >> 1), -c4};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        dst[y * kRow + x] = Depth<BD>::clip(dst[y * kRow + x] + (lane<BD>(t[x] + r[y]) >> 6));
    return;
  }
  coef[0] = static_cast<Coef>(coef[0] + 32);
  for (int i = 0; i < 4; ++i) {
    Coef* a = coef + 4 * i;
    const int e = a[0] + a[2], f = a[0] - a[2], g = (a[1] >> 1) - a[3], h = a[1] + (a[3] >> 1);
    a[0] = static_cast<Coef>(e + h);
    a[1] = static_cast<Coef>(f + g);
    a[2] = static_cast<Coef>(f - g);
    a[3] = static_cast<Coef>(e - h);
  }
  for (int x = 0; x < 4; ++x) {
    const int b0 = coef[x], b1 = coef[4 + x], b2 = coef[8 + x], b3 = coef[12 + x];
    const int e = b0 + b2, f = b0 - b2, g = (b1 >> 1) - b3, h = b1 + (b3 >> 1);
    const int out[4] = {e + h, f + g, f - g, e - h};
    for (int y = 0; y < 4; ++y) dst[y * kRow + x] = Depth<BD>::clip(dst[y * kRow + x] + (lane<BD>(out[y]) >> 6));
  }
}

// One 8-point butterfly; inputs beyond n are zero.
template <int BD>
inline void idct8Line(const int* a, int n, int* out) {
  int v[8] = {};
  for (int i = 0; i < n; ++i) v[i] = a[i];
  const int e0 = v[0] + v[4], e1 = lane<BD>(-v[3] + v[5] - v[7] - (v[7] >> 1));
  const int e2 = v[0] - v[4], e3 = lane<BD>(v[1] + v[7] - v[3] - (v[3] >> 1));
  const int e4 = (v[2] >> 1) - v[6], e5 = lane<BD>(-v[1] + v[7] + v[5] + (v[5] >> 1));
  const int e6 = v[2] + (v[6] >> 1), e7 = lane<BD>(v[3] + v[5] + v[1] + (v[1] >> 1));
  const int f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  out[0] = f0 + f7;
  out[1] = f2 + f5;
  out[2] = f4 + f3;
  out[3] = f6 + f1;
  out[4] = f6 - f1;
  out[5] = f4 - f3;
  out[6] = f2 - f5;
  out[7] = f0 - f7;
}

template <int BD>
void idct8x8Add(typename Depth<BD>::Pixel* dst, typename Depth<BD>::Coef* coef, int last) {
  using Coef = typename Depth<BD>::Coef;
  if (last == 0) {
    const int a = (coef[0] + 32) >> 6;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) dst[y * kRow + x] = Depth<BD>::clip(dst[y * kRow + x] + a);
    return;
  }
  // Frame-scan blocks that end early: positions 0, 1, 8 (last 1-2) or the
  // upper-left quadrant (last 3-9). Field-scanned blocks carry +64.
  const int n = last <= 2 ? 2 : last <= 9 ? 4 : 8;
  coef[0] = static_cast<Coef>(coef[0] + 32);
  for (int r = 0; r < n; ++r) {
    int in[8], out[8];
    for (int i = 0; i < 8; ++i) in[i] = coef[8 * r + i];
    idct8Line<BD>(in, n, out);
    for (int i = 0; i < 8; ++i) coef[8 * r + i] = static_cast<Coef>(out[i]);
  }
  for (int x = 0; x < 8; ++x) {
    int in[8], out[8];
    for (int r = 0; r < 8; ++r) in[r] = coef[8 * r + x];
    idct8Line<BD>(in, n, out);
    for (int y = 0; y < 8; ++y) dst[y * kRow + x] = Depth<BD>::clip(dst[y * kRow + x] + (lane<BD>(out[y]) >> 6));
  }
}

// Bypass adds saturate at the sample maximum: lossless streams never leave
// the range, damaged ones cannot put samples above it into a picture.
template <int BD>
void bypassDcAdd(typename Depth<BD>::Pixel* dst, int value) {
  dst[0] = Depth<BD>::clip(dst[0] + value);
}

template <int BD>
void bypassChromaDcAdd(typename Depth<BD>::Pixel* dst, const typename Depth<BD>::Coef value[4]) {
  bypassDcAdd<BD>(dst, value[0]);
  bypassDcAdd<BD>(dst + 4, value[1]);
  bypassDcAdd<BD>(dst + 4 * kRow, value[2]);
  bypassDcAdd<BD>(dst + 4 * kRow + 4, value[3]);
}

template <int BD, int N>
void bypassAdd(typename Depth<BD>::Pixel* dst, const typename Depth<BD>::Coef* res) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) dst[y * kRow + x] = Depth<BD>::clip(dst[y * kRow + x] + res[N * y + x]);
}

template <int BD>
void bypass4x4Add(typename Depth<BD>::Pixel* dst, const typename Depth<BD>::Coef* res) {
  bypassAdd<BD, 4>(dst, res);
}

template <int BD>
void bypass8x8Add(typename Depth<BD>::Pixel* dst, const typename Depth<BD>::Coef* res, int) {
  bypassAdd<BD, 8>(dst, res);
}

// Lossless intra: running sums along rows (horizontal) or columns (vertical)
// of the bare residual the block holds, from the sample before it. At 8 bits
// the residual is held modulo 256 and the sums wrap; at 9 and 10 bits it is
// held as a signed 16-bit value and each sum saturates.
template <int BD>
inline void losslessStep(typename Depth<BD>::Pixel& cur, int prev) {
  using Pixel = typename Depth<BD>::Pixel;
  if constexpr (BD == 8)
    cur = static_cast<Pixel>(cur + prev);
  else
    cur = Depth<BD>::clip(static_cast<int16_t>(cur) + prev);
}

template <int BD>
void losslessH4(typename Depth<BD>::Pixel* p) {
  using Pixel = typename Depth<BD>::Pixel;
  for (int y = 0; y < 4; ++y) {
    Pixel* r = p + y * kRow;
    for (int x = 0; x < 4; ++x) losslessStep<BD>(r[x], r[x - 1]);
  }
}

template <int BD>
void losslessV4(typename Depth<BD>::Pixel* p) {
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) losslessStep<BD>(p[y * kRow + x], p[(y - 1) * kRow + x]);
}

// Larger shapes chain the quadrants in decoding order.
template <int BD, void (*Inner)(typename Depth<BD>::Pixel*), int Half>
void losslessQuad(typename Depth<BD>::Pixel* p) {
  Inner(p);
  Inner(p + Half);
  Inner(p + Half * kRow);
  Inner(p + Half * kRow + Half);
}

template <int BD>
struct Lossless {
  static constexpr auto h4 = &losslessH4<BD>;
  static constexpr auto v4 = &losslessV4<BD>;
  static constexpr auto h8 = &losslessQuad<BD, &losslessH4<BD>, 4>;
  static constexpr auto v8 = &losslessQuad<BD, &losslessV4<BD>, 4>;
  static constexpr auto h16 = &losslessQuad<BD, h8, 8>;
  static constexpr auto v16 = &losslessQuad<BD, v8, 8>;
};

// ---------------------------------------------------------------------------
// Intra prediction. avail bits: 0 left, 1 above, 2 above-right, 3 above-left
// not usable.

template <int BD, int N>
inline void fillBlock(typename Depth<BD>::Pixel* dst, int v) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) dst[y * kRow + x] = static_cast<typename Depth<BD>::Pixel>(v);
}

inline int f2(int a, int b) { return (a + b + 1) >> 1; }
inline int f3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// The directional modes on an edge array: e[c - 1 - k] = left sample k,
// e[c] = above-left, e[c + 1 + k] = above sample k (N left, 2N above).
template <int BD, int N>
struct Directional {
  using Pixel = typename Depth<BD>::Pixel;
  static constexpr int c = N;
  static int T(const int* e, int k) { return e[c + 1 + k]; }
  static int L(const int* e, int k) { return e[c - 1 - k]; }
  static int F3(const int* e, int i) { return f3(e[i - 1], e[i], e[i + 1]); }

  static void vertical(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) d[y * kRow + x] = static_cast<Pixel>(T(e, x));
  }
  static void horizontal(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) d[y * kRow + x] = static_cast<Pixel>(L(e, y));
  }
  static void downLeft(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const int v = (x == N - 1 && y == N - 1) ? (T(e, 2 * N - 2) + 3 * T(e, 2 * N - 1) + 2) >> 2
                                                  : F3(e, c + 2 + x + y);
        d[y * kRow + x] = static_cast<Pixel>(v);
      }
  }
  static void downRight(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) d[y * kRow + x] = static_cast<Pixel>(F3(e, c + x - y));
  }
  static void verticalRight(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const int z = 2 * x - y, k = x - (y >> 1);
        int v;
        if (z >= 0)
          v = (z & 1) ? F3(e, c + k) : f2(e[c + k], e[c + k + 1]);
        else if (z == -1)
          v = F3(e, c);
        else
          v = F3(e, c + 1 + 2 * x - y);
        d[y * kRow + x] = static_cast<Pixel>(v);
      }
  }
  static void horizontalDown(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const int z = 2 * y - x, k = y - (x >> 1);
        int v;
        if (z >= 0)
          v = (z & 1) ? F3(e, c - k) : f2(e[c - k], e[c - k - 1]);
        else if (z == -1)
          v = F3(e, c);
        else
          v = F3(e, c - 1 + x - 2 * y);
        d[y * kRow + x] = static_cast<Pixel>(v);
      }
  }
  static void verticalLeft(Pixel* d, const int* e) {
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const int k = x + (y >> 1);
        const int v = (y & 1) ? F3(e, c + 2 + k) : f2(T(e, k), T(e, k + 1));
        d[y * kRow + x] = static_cast<Pixel>(v);
      }
  }
  static void horizontalUp(Pixel* d, const int* e) {
    constexpr int top = 2 * N - 3;  // 5 for 4x4, 13 for 8x8
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const int z = x + 2 * y, k = y + (x >> 1);
        int v;
        if (z > top)
          v = L(e, N - 1);
        else if (z == top)
          v = (L(e, N - 2) + 3 * L(e, N - 1) + 2) >> 2;
        else
          v = (z & 1) ? F3(e, c - 2 - k) : f2(L(e, k), L(e, k + 1));
        d[y * kRow + x] = static_cast<Pixel>(v);
      }
  }
};

template <int BD>
struct Intra4 {
  using Pixel = typename Depth<BD>::Pixel;
  using D = Directional<BD, 4>;
  // Reads left, above-left and above (eight, the last four replaced by the
  // fourth when the above-right ones are not usable).
  static void edge(const Pixel* p, int avail, int* e) {
    for (int k = 0; k < 4; ++k) e[3 - k] = p[k * kRow - 1];
    e[4] = p[-kRow - 1];
    for (int k = 0; k < 8; ++k) e[5 + k] = p[-kRow + k];
    if (avail & 4)
      for (int k = 4; k < 8; ++k) e[5 + k] = e[5 + 3];
  }
  template <void (*Mode)(Pixel*, const int*)>
  static void run(Pixel* p, int avail) {
    int e[13];
    edge(p, avail, e);
    Mode(p, e);
  }
  static void dc(Pixel* p, int avail) {
    int st = 0, sl = 0;
    for (int k = 0; k < 4; ++k) {
      st += p[-kRow + k];
      sl += p[k * kRow - 1];
    }
    const int v = (avail & 3) == 0 ? (st + sl + 4) >> 3
                  : (avail & 3) == 1 ? (st + 2) >> 2
                  : (avail & 3) == 2 ? (sl + 2) >> 2
                                     : Depth<BD>::mid;
    fillBlock<BD, 4>(p, v);
  }
};

template <int BD>
struct Intra8 {
  using Pixel = typename Depth<BD>::Pixel;
  using D = Directional<BD, 8>;
  // The filtered reference samples of clause 8.3.2.2.1 as an edge array.
  static void edge(const Pixel* p, uint32_t avail4, int* e) {
    const bool no_tl = avail4 & 8, no_tr = avail4 & 0x400;
    int t[17], l[8];
    const int tl = p[-kRow - 1];
    for (int k = 0; k < 16; ++k) t[k] = p[-kRow + k];
    if (no_tr)
      for (int k = 8; k < 16; ++k) t[k] = t[7];
    for (int k = 0; k < 8; ++k) l[k] = p[k * kRow - 1];
    e[9] = no_tl ? (3 * t[0] + t[1] + 2) >> 2 : f3(tl, t[0], t[1]);
    for (int k = 1; k < 15; ++k) e[9 + k] = f3(t[k - 1], t[k], t[k + 1]);
    e[9 + 15] = (t[14] + 3 * t[15] + 2) >> 2;
    e[7] = no_tl ? (3 * l[0] + l[1] + 2) >> 2 : f3(tl, l[0], l[1]);
    for (int k = 1; k < 7; ++k) e[7 - k] = f3(l[k - 1], l[k], l[k + 1]);
    e[0] = (l[6] + 3 * l[7] + 2) >> 2;
    e[8] = f3(t[0], tl, l[0]);
  }
  template <void (*Mode)(Pixel*, const int*)>
  static void run(Pixel* p, uint32_t avail4) {
    int e[25];
    edge(p, avail4, e);
    Mode(p, e);
  }
  static void dc(Pixel* p, uint32_t avail4) {
    int e[25];
    edge(p, avail4, e);
    int st = 0, sl = 0;
    for (int k = 0; k < 8; ++k) {
      st += e[9 + k];
      sl += e[7 - k];
    }
    const int s = avail4 & 3;
    const int v = s == 0 ? (st + sl + 8) >> 4 : s == 1 ? (st + 4) >> 3 : s == 2 ? (sl + 4) >> 3 : Depth<BD>::mid;
    fillBlock<BD, 8>(p, v);
  }
};

template <int BD>
struct Intra16 {
  using Pixel = typename Depth<BD>::Pixel;
  static void dc(Pixel* p, int avail) {
    int st = 0, sl = 0;
    for (int k = 0; k < 16; ++k) {
      st += p[-kRow + k];
      sl += p[k * kRow - 1];
    }
    const int s = avail & 3;
    const int v = s == 0 ? (st + sl + 16) >> 5 : s == 1 ? (st + 8) >> 4 : s == 2 ? (sl + 8) >> 4 : Depth<BD>::mid;
    fillBlock<BD, 16>(p, v);
  }
  static void horizontal(Pixel* p, int) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) p[y * kRow + x] = p[y * kRow - 1];
  }
  static void vertical(Pixel* p, int) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) p[y * kRow + x] = p[-kRow + x];
  }
};

// Plane prediction of an N x N block (16 luma, 8 chroma); T[-1] = L[-1].
template <int BD, int N>
void planePred(typename Depth<BD>::Pixel* p) {
  constexpr int h = N / 2;
  auto T = [p](int k) { return int(p[-kRow + k]); };
  auto L = [p](int k) { return int(p[k * kRow - 1]); };
  int H = 0, V = 0;
  for (int i = 0; i < h; ++i) {
    H += (i + 1) * (T(h + i) - T(h - 2 - i));
    V += (i + 1) * (L(h + i) - L(h - 2 - i));
  }
  const int a = 16 * (L(N - 1) + T(N - 1));
  const int b = N == 16 ? (5 * H + 32) >> 6 : (17 * H + 16) >> 5;
  const int c = N == 16 ? (5 * V + 32) >> 6 : (17 * V + 16) >> 5;
  int row = a - (h - 1) * b - (h - 1) * c + 16;
  for (int y = 0; y < N; ++y, row += c) {
    int v = row;
    for (int x = 0; x < N; ++x, v += b) p[y * kRow + x] = Depth<BD>::clip(v >> 5);
  }
}

template <int BD>
struct IntraChroma {
  using Pixel = typename Depth<BD>::Pixel;
  // DC per quadrant; no_left_top / no_left_bottom for the two halves of the
  // left column (equal outside MBAFF).
  static void dcQuads(Pixel* p, bool no_left_top, bool no_above, bool no_left_bottom) {
    int st[2] = {}, sl[2] = {};
    for (int k = 0; k < 4; ++k) {
      st[0] += p[-kRow + k];
      st[1] += p[-kRow + 4 + k];
      sl[0] += p[k * kRow - 1];
      sl[1] += p[(4 + k) * kRow - 1];
    }
    const int mid = Depth<BD>::mid;
    // Upper-left and lower-right: both sums; the others prefer their own side.
    auto both = [&](int t, int l, bool nl) {
      return !nl && !no_above ? (t + l + 4) >> 3 : !no_above ? (t + 2) >> 2 : !nl ? (l + 2) >> 2 : mid;
    };
    const int ul = both(st[0], sl[0], no_left_top);
    const int ur = !no_above ? (st[1] + 2) >> 2 : !no_left_top ? (sl[0] + 2) >> 2 : mid;
    const int ll = !no_left_bottom ? (sl[1] + 2) >> 2 : !no_above ? (st[0] + 2) >> 2 : mid;
    const int lr = both(st[1], sl[1], no_left_bottom);
    fillBlock<BD, 4>(p, ul);
    fillBlock<BD, 4>(p + 4, ur);
    fillBlock<BD, 4>(p + 4 * kRow, ll);
    fillBlock<BD, 4>(p + 4 * kRow + 4, lr);
  }
  static void dc(Pixel* p, int avail) { dcQuads(p, avail & 1, avail & 2, avail & 1); }
  static void dcSplit(Pixel* p, int avail) { dcQuads(p, avail & 1, avail & 2, avail & 4); }
  static void horizontal(Pixel* p, int) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) p[y * kRow + x] = p[y * kRow - 1];
  }
  static void vertical(Pixel* p, int) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) p[y * kRow + x] = p[-kRow + x];
  }
  static void plane(Pixel* p, int) { planePred<BD, 8>(p); }
  static void none(Pixel*, int) {}
};

// ---------------------------------------------------------------------------
// Deblocking edge kernels. pix is q0 of the first line, stride the line
// step of the buffer; `step` walks across the edge, `next` along it (a
// vertical edge's lines are the buffer's lines).

template <int BD, bool Vertical>
void lumaStrong(typename Depth<BD>::Pixel* pix, ptrdiff_t stride, int alpha, int beta, int lines) {
  using Pixel = typename Depth<BD>::Pixel;
  const ptrdiff_t step = Vertical ? 1 : stride, next = Vertical ? stride : 1;
  // As edgeNormal: rows of lanes, every lane filtered, masks keep the
  // samples of lanes not filtered (and choose the weaker filter's).
  for (; lines > 0; lines -= 16, pix += 16 * next) {
    const int n = std::min(lines, 16);
    int v[8][16];  // p3 p2 p1 p0 q0 q1 q2 q3
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < n; ++i) v[k][i] = pix[i * next + (k - 4) * step];
    auto sel = [](int mask, int a, int b) { return b + ((a - b) & mask); };
    for (int i = 0; i < n; ++i) {
      const int p3 = v[0][i], p2 = v[1][i], p1 = v[2][i], p0 = v[3][i];
      const int q0 = v[4][i], q1 = v[5][i], q2 = v[6][i], q3 = v[7][i];
      const int on = -(int(abs32(p0 - q0) <= alpha) & (abs32(p1 - p0) <= beta) & (abs32(q1 - q0) <= beta));
      const int strong = -(abs32(p0 - q0) <= ((alpha + 1) >> 2) + 1);
      const int ap = on & strong & -(abs32(p2 - p0) <= beta), aq = on & strong & -(abs32(q2 - q0) <= beta);
      const int wp0 = (2 * p1 + p0 + q1 + 2) >> 2, wq0 = (2 * q1 + q0 + p1 + 2) >> 2;
      v[3][i] = sel(on, sel(ap, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3, wp0), p0);
      v[2][i] = sel(ap, (p2 + p1 + p0 + q0 + 2) >> 2, p1);
      v[1][i] = sel(ap, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3, p2);
      v[4][i] = sel(on, sel(aq, (q2 + 2 * q1 + 2 * q0 + 2 * p0 + p1 + 4) >> 3, wq0), q0);
      v[5][i] = sel(aq, (q2 + q1 + q0 + p0 + 2) >> 2, q1);
      v[6][i] = sel(aq, (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3, q2);
    }
    for (int k = 1; k < 7; ++k)
      for (int i = 0; i < n; ++i) pix[i * next + (k - 4) * step] = static_cast<Pixel>(v[k][i]);
  }
}

template <int BD, bool Vertical>
void chromaStrong(typename Depth<BD>::Pixel* pix, ptrdiff_t stride, int alpha, int beta, int lines) {
  using Pixel = typename Depth<BD>::Pixel;
  const ptrdiff_t step = Vertical ? 1 : stride, next = Vertical ? stride : 1;
  for (; lines > 0; lines -= 16, pix += 16 * next) {
    const int n = std::min(lines, 16);
    int v[4][16] = {};  // p1 p0 q0 q1; cleared: gcc takes the unused lanes past n for read
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < n; ++i) v[k][i] = pix[i * next + (k - 2) * step];
    for (int i = 0; i < n; ++i) {
      const int p1 = v[0][i], p0 = v[1][i], q0 = v[2][i], q1 = v[3][i];
      const int on = -(int(abs32(p0 - q0) <= alpha) & (abs32(p1 - p0) <= beta) & (abs32(q1 - q0) <= beta));
      v[1][i] = p0 + ((((2 * p1 + p0 + q1 + 2) >> 2) - p0) & on);
      v[2][i] = q0 + ((((2 * q1 + q0 + p1 + 2) >> 2) - q0) & on);
    }
    for (int k = 1; k < 3; ++k)
      for (int i = 0; i < n; ++i) pix[i * next + (k - 2) * step] = static_cast<Pixel>(v[k][i]);
  }
}

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

template <int BD, bool Vertical, bool chroma>
void edgeNormal(typename Depth<BD>::Pixel* pix, ptrdiff_t stride, uint32_t tc, int alpha, int beta) {
  using Pixel = typename Depth<BD>::Pixel;
  const ptrdiff_t step = Vertical ? 1 : stride, next = Vertical ? stride : 1;
  constexpr int seg = chroma ? 2 : 4;
  // All lines at once without branches: the samples across the edge go
  // into rows of lanes (one lane a line), every lane is filtered and keeps
  // its samples where it is not (the masks), so the pass vectorises.
  if (tc == 0) return;
  constexpr int lines = 4 * seg;
  constexpr int top = (1 << BD) - 1;
  constexpr int taps = chroma ? 4 : 6;  // p2 (luma), p1, p0, q0, q1, q2 (luma)
  constexpr int first = chroma ? -2 : -3;
  int tcs[lines], v[taps][lines];
  for (int i = 0; i < lines; ++i) tcs[i] = (tc >> (8 * (i / seg))) & 0xFF;
  for (int k = 0; k < taps; ++k)
    for (int i = 0; i < lines; ++i) v[k][i] = pix[i * next + (first + k) * step];
  int* const P1 = v[chroma ? 0 : 1];
  int* const P0 = P1 + lines;
  int* const Q0 = P0 + lines;
  int* const Q1 = Q0 + lines;
  for (int i = 0; i < lines; ++i) {
    const int t = tcs[i], p0 = P0[i], p1 = P1[i], q0 = Q0[i], q1 = Q1[i];
    const int on = -(int(t != 0) & (abs32(p0 - q0) <= alpha) & (abs32(p1 - p0) <= beta) & (abs32(q1 - q0) <= beta));
    int c = t;
    if constexpr (!chroma) {
      const int tc0 = t - 1, p2 = v[0][i], q2 = v[5][i];
      const int ap = abs32(p2 - p0) <= beta, aq = abs32(q2 - q0) <= beta;
      const int avg = (p0 + q0 + 1) >> 1;
      const int np1 = p1 + std::min(std::max((p2 + avg - 2 * p1) >> 1, -tc0), tc0);
      const int nq1 = q1 + std::min(std::max((q2 + avg - 2 * q1) >> 1, -tc0), tc0);
      c = tc0 + ap + aq;
      P1[i] = p1 + ((np1 - p1) & on & -ap);
      Q1[i] = q1 + ((nq1 - q1) & on & -aq);
    }
    const int delta = std::min(std::max((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -c), c);
    P0[i] = p0 + ((std::min(std::max(p0 + delta, 0), top) - p0) & on);
    Q0[i] = q0 + ((std::min(std::max(q0 - delta, 0), top) - q0) & on);
  }
  for (int k = chroma ? 0 : 1; k < (chroma ? 4 : 5); ++k)
    for (int i = 0; i < lines; ++i) pix[i * next + (first + k) * step] = static_cast<Pixel>(v[k][i]);
}

// ---------------------------------------------------------------------------
// Luma interpolation (six-tap) and chroma interpolation (bilinear).

inline int tap6(int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; }

template <int BD>
struct LumaMc {
  using Pixel = typename Depth<BD>::Pixel;
  template <int W>
  static void halfH(Pixel* d, int ds, const Pixel* s, ptrdiff_t ss) {
    for (int y = 0; y < W; ++y, d += ds, s += ss)
      for (int x = 0; x < W; ++x)
        d[x] = Depth<BD>::clip((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
  }
  template <int W>
  static void halfV(Pixel* d, int ds, const Pixel* s, ptrdiff_t ss) {
    for (int y = 0; y < W; ++y, d += ds, s += ss)
      for (int x = 0; x < W; ++x)
        d[x] = Depth<BD>::clip(
            (tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5);
  }
  template <int W>
  static void halfHV(Pixel* d, int ds, const Pixel* s, ptrdiff_t ss) {
    // Unrounded horizontal sums of rows -2 .. W+2; 8-bit sums fit 16 bits.
    using Mid = std::conditional_t<BD == 8, int16_t, int32_t>;
    Mid mid[(W + 5) * W];
    const Pixel* r = s - 2 * ss;
    for (int y = 0; y < W + 5; ++y, r += ss)
      for (int x = 0; x < W; ++x)
        mid[y * W + x] = static_cast<Mid>(tap6(r[x - 2], r[x - 1], r[x], r[x + 1], r[x + 2], r[x + 3]));
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; ++x) {
        const Mid* m = mid + y * W + x;
        d[y * ds + x] = Depth<BD>::clip((tap6(m[0], m[W], m[2 * W], m[3 * W], m[4 * W], m[5 * W]) + 512) >> 10);
      }
  }
  template <int W>
  static void copy(Pixel* d, int ds, const Pixel* s, ptrdiff_t ss) {
    for (int y = 0; y < W; ++y, d += ds, s += ss) std::memcpy(d, s, W * sizeof(Pixel));
  }
  static inline Pixel avg(int a, int b) { return static_cast<Pixel>((a + b + 1) >> 1); }

  // Writes (or averages into dst) the mean of two W x W scratch blocks.
  template <int W, bool average>
  static void store(Pixel* dst, const Pixel* a, const Pixel* b) {
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; ++x) {
        const int v = (a[y * W + x] + b[y * W + x] + 1) >> 1;
        Pixel& d = dst[y * kRow + x];
        d = average ? avg(d, v) : static_cast<Pixel>(v);
      }
  }
  template <int W, bool average>
  static void storeOne(Pixel* dst, const Pixel* a) {
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; ++x) {
        Pixel& d = dst[y * kRow + x];
        d = average ? avg(d, a[y * W + x]) : a[y * W + x];
      }
  }

  template <int W, int pos, bool average>
  static void kernel(Pixel* dst, const Pixel* s, ptrdiff_t ss) {
    constexpr int fx = pos & 3, fy = pos >> 2;
    if constexpr (pos == 0) {
      for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
          Pixel& d = dst[y * kRow + x];
          d = average ? avg(d, s[y * ss + x]) : s[y * ss + x];
        }
    } else if constexpr (W == 16) {
      kernel<8, pos, average>(dst, s, ss);
      kernel<8, pos, average>(dst + 8, s + 8, ss);
      kernel<8, pos, average>(dst + 8 * kRow, s + 8 * ss, ss);
      kernel<8, pos, average>(dst + 8 * kRow + 8, s + 8 * ss + 8, ss);
    } else if constexpr (pos == 2 || pos == 8 || pos == 10) {
      // One half-sample plane: straight into dst for put.
      Pixel a[W * W];
      Pixel* out = average ? a : dst;
      const int os = average ? W : kRow;
      if constexpr (pos == 2) halfH<W>(out, os, s, ss);
      if constexpr (pos == 8) halfV<W>(out, os, s, ss);
      if constexpr (pos == 10) halfHV<W>(out, os, s, ss);
      if constexpr (average) storeOne<W, true>(dst, a);
    } else {
      Pixel a[W * W], b[W * W];
      if constexpr (fy == 0) {  // a, c: b with G or G one right
        halfH<W>(a, W, s, ss);
        copy<W>(b, W, s + (fx == 3 ? 1 : 0), ss);
      } else if constexpr (fx == 0) {  // d, n: h with G or G one down
        halfV<W>(a, W, s, ss);
        copy<W>(b, W, s + (fy == 3 ? ss : 0), ss);
      } else if constexpr (fx == 2) {  // f, q: j with b or s
        halfHV<W>(a, W, s, ss);
        halfH<W>(b, W, s + (fy == 3 ? ss : 0), ss);
      } else if constexpr (fy == 2) {  // i, k: j with h or m
        halfHV<W>(a, W, s, ss);
        halfV<W>(b, W, s + (fx == 3 ? 1 : 0), ss);
      } else {  // e, g, p, r: b or s with h or m
        halfH<W>(a, W, s + (fy == 3 ? ss : 0), ss);
        halfV<W>(b, W, s + (fx == 3 ? 1 : 0), ss);
      }
      store<W, average>(dst, a, b);
    }
  }
};

template <int BD>
struct ChromaMc {
  using Pixel = typename Depth<BD>::Pixel;
  template <int W>
  static void put(Pixel* d, const Pixel* s, ptrdiff_t ss, int mx, int my) {
    if (mx == 0 && my == 0) {
      for (int y = 0; y < W; ++y) std::memcpy(d + y * kRow, s + y * ss, W * sizeof(Pixel));
      return;
    }
    const int wa = (8 - mx) * (8 - my), wb = mx * (8 - my), wc = (8 - mx) * my, wd = mx * my;
    for (int y = 0; y < W; ++y, s += ss)
      for (int x = 0; x < W; ++x)
        d[y * kRow + x] = static_cast<Pixel>((wa * s[x] + wb * s[x + 1] + wc * s[x + ss] + wd * s[x + ss + 1] + 32) >> 6);
  }
  template <int W>
  static void avg(Pixel* d, const Pixel* s, ptrdiff_t ss, int mx, int my) {
    Pixel t[W * kRow];
    put<W>(t, s, ss, mx, my);
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; ++x) d[y * kRow + x] = static_cast<Pixel>((d[y * kRow + x] + t[y * kRow + x] + 1) >> 1);
  }
};

// ---------------------------------------------------------------------------
// Weighted prediction; results saturate by compare over the whole range.

template <int BD, int W>
void weightBlock(typename Depth<BD>::Pixel* dst, int log2_denom, int weight, int offset) {
  const int round = offset * (1 << log2_denom) + (log2_denom >= 1 ? 1 << (log2_denom - 1) : 0);
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      auto& s = dst[y * kRow + x];
      s = Depth<BD>::clip((s * weight + round) >> log2_denom);
    }
}

template <int BD, int W>
void biweightBlock(typename Depth<BD>::Pixel* dst, const typename Depth<BD>::Pixel* src, int shift, int weight_dst,
                   int weight_src, int rounding) {
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      auto& s = dst[y * kRow + x];
      s = Depth<BD>::clip((s * weight_dst + src[y * kRow + x] * weight_src + rounding) >> shift);
    }
}

// ---------------------------------------------------------------------------
// Output copy from the work buffers.

template <int BD>
struct CopyOut {
  using Pixel = typename Depth<BD>::Pixel;
  static Pixel* plane(const H264DecMbOut* out, int k) { return static_cast<Pixel*>(out->mb_ptr[k]); }
  static void rows(Pixel* d, ptrdiff_t stride, const Pixel* s, int count, int width) {
    for (int r = 0; r < count; ++r) std::memcpy(d + r * stride, s + r * kRow, width * sizeof(Pixel));
  }
  static void c420(const H264DecMbOut* out, const Pixel* buf, const Pixel*) {
    rows(plane(out, 0), out->cur_stride, buf + 4 * kRow + 16, 16, 16);
    for (int k = 1; k < 3; ++k) rows(plane(out, k), out->cur_stride, buf + k * H264D_WORK_PLANE + 4 * kRow + 16, 8, 8);
  }
  static void c444(const H264DecMbOut* out, const Pixel* buf, const Pixel*) {
    for (int k = 0; k < 3; ++k)
      rows(plane(out, k), out->cur_stride, buf + k * H264D_WORK_PLANE + 4 * kRow + 16, 16, 16);
  }
  // One macroblock left and four (4:2:0 chroma two) lines up: the previous
  // macroblock's own columns, then its last four as filtered in the current buffer.
  static void lagRows(Pixel* d, ptrdiff_t stride, const Pixel* prev, const Pixel* cur, int first, int count,
                      int own) {
    for (int r = 0; r < count; ++r) {
      std::memcpy(d + r * stride, prev + (first + r) * kRow + 16, own * sizeof(Pixel));
      std::memcpy(d + r * stride + own, cur + (first + r) * kRow + 12, 4 * sizeof(Pixel));
    }
  }
  static void lag420(const H264DecMbOut* out, const Pixel* prev, const Pixel* cur) {
    lagRows(plane(out, 0), out->cur_stride, prev, cur, 0, 16, 12);
    for (int k = 1; k < 3; ++k)
      lagRows(plane(out, k), out->cur_stride, prev + k * H264D_WORK_PLANE, cur + k * H264D_WORK_PLANE, 2, 8, 4);
  }
  static void lag444(const H264DecMbOut* out, const Pixel* prev, const Pixel* cur) {
    for (int k = 0; k < 3; ++k)
      lagRows(plane(out, k), out->cur_stride, prev + k * H264D_WORK_PLANE, cur + k * H264D_WORK_PLANE, 0, 16, 12);
  }
};

}  // namespace h264dsp
