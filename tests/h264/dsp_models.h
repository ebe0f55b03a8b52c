#pragma once
// Sample models of the standard's inter prediction (fractional luma and
// chroma sample interpolation, weighted prediction) over any full-sample
// accessor g(x, y), for the kernel harness and the driver tests.
#include <algorithm>

namespace h264model {

inline int clip1(int v, int max = 255) { return std::clamp(v, 0, max); }

// Luma sample at integer position (x, y) plus quarter fractions (fx, fy).
template <class G>
int lumaSample(const G& g, int x, int y, int fx, int fy, int max = 255) {
  auto tapH = [&](int u, int v) {
    return g(u - 2, v) - 5 * g(u - 1, v) + 20 * g(u, v) + 20 * g(u + 1, v) - 5 * g(u + 2, v) + g(u + 3, v);
  };
  auto tapV = [&](int u, int v) {
    return g(u, v - 2) - 5 * g(u, v - 1) + 20 * g(u, v) + 20 * g(u, v + 1) - 5 * g(u, v + 2) + g(u, v + 3);
  };
  auto b = [&](int u, int v) { return clip1((tapH(u, v) + 16) >> 5, max); };
  auto h = [&](int u, int v) { return clip1((tapV(u, v) + 16) >> 5, max); };
  auto j = [&](int u, int v) {
    const int j1 = tapH(u, v - 2) - 5 * tapH(u, v - 1) + 20 * tapH(u, v) + 20 * tapH(u, v + 1) - 5 * tapH(u, v + 2) +
                   tapH(u, v + 3);
    return clip1((j1 + 512) >> 10, max);
  };
  auto av = [](int a, int c) { return (a + c + 1) >> 1; };
  switch (fx + 4 * fy) {
    case 0: return g(x, y);
    case 1: return av(g(x, y), b(x, y));
    case 2: return b(x, y);
    case 3: return av(b(x, y), g(x + 1, y));
    case 4: return av(g(x, y), h(x, y));
    case 5: return av(b(x, y), h(x, y));
    case 6: return av(b(x, y), j(x, y));
    case 7: return av(b(x, y), h(x + 1, y));
    case 8: return h(x, y);
    case 9: return av(h(x, y), j(x, y));
    case 10: return j(x, y);
    case 11: return av(j(x, y), h(x + 1, y));
    case 12: return av(g(x, y + 1), h(x, y));
    case 13: return av(h(x, y), b(x, y + 1));
    case 14: return av(j(x, y), b(x, y + 1));
    default: return av(h(x + 1, y), b(x, y + 1));
  }
}

// Chroma sample at integer (x, y) plus eighth fractions (mx, my).
template <class G>
int chromaSample(const G& g, int x, int y, int mx, int my) {
  return ((8 - mx) * (8 - my) * g(x, y) + mx * (8 - my) * g(x + 1, y) + (8 - mx) * my * g(x, y + 1) +
          mx * my * g(x + 1, y + 1) + 32) >>
         6;
}

inline int weighted(int s, int logwd, int w, int o, int max = 255) {
  return clip1(logwd >= 1 ? ((s * w + (1 << (logwd - 1))) >> logwd) + o : s * w + o, max);
}

inline int biweighted(int p, int q, int logwd, int w0, int w1, int o0, int o1, int max = 255) {
  return clip1(((p * w0 + q * w1 + (1 << logwd)) >> (logwd + 1)) + ((o0 + o1 + 1) >> 1), max);
}

}  // namespace h264model
