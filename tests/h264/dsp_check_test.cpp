// Differential check of every kernel slot against plain models written from
// the standard's sample processes (intra prediction, interpolation,
// weighting, transforms, deblocking), on random and extreme inputs at every
// block position and source alignment. Run against the tables of every
// depth: 8 bits, and 9 and 10 bits (maxima 511 and 1023, 32-bit
// coefficients). The ARMv6, NEON and x86 sets are checked against the
// portable set below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "dsp_models.h"
#include "h264/control/cpu.h"
#include "h264/dsp/alt_sets.h"
#include "h264/dsp/dsp.h"
#include "h264/dsp/simd32.h"
#include "h264/tables.h"

namespace {

// Whether a raster block's transform keeps every sum inside 16 bits.
bool fitsIn16(const std::vector<int>& block, int n);

// The step counts samples, not bytes, so the 16-bit buffers of the higher depths use the same
// offsets. The macroblock of a plane starts at row 4, column 16, which is 4 * 32 + 16 = 144; row 3
// and column 15 beside it hold the neighbours that prediction reads.
constexpr int R = 32;  // work-buffer row step

// ---------------------------------------------------------------------------
// Intra prediction models (clauses 8.3.1.2, 8.3.2.2, 8.3.3, 8.3.4).

// Directional modes on reference samples p(x, y), x or y = -1.
int directional(int mode, int n, int x, int y, const std::function<int(int, int)>& p) {
  // Mode 2 is missing because both callers send DC to dcOf instead. The formulas take n as a
  // parameter where the 4x4 and 8x8 blocks differ, so one function serves both sizes.
  switch (mode) {
    case 0:
      return p(x, -1);
    case 1:
      return p(-1, y);
    case 3:
      // The last sample would need a reference at x = 2n, one past the 2n samples above. The
      // outermost sample counts three times instead: for n = 4 this is (p(6) + 3 * p(7) + 2) >> 2.
      if (x == n - 1 && y == n - 1) return (p(2 * n - 2, -1) + 3 * p(2 * n - 1, -1) + 2) >> 2;
      return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      // The sample lies above, below or on the diagonal through the corner, and that decides
      // whether the three taps come from the row above, the left column or around the corner p(-1,
      // -1).
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      // The value z picks the filter: even takes two taps and odd three taps on the row above, -1
      // sits on the corner, and anything lower reads the left column. For x = 1, y = 0, z is 2 and
      // the result is the rounded mean of p(0, -1) and p(1, -1).
      const int z = 2 * x - y;
      if (z >= 0 && !(z & 1)) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z >= 0)
        return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      // In a 4x4 block this is reached only at x = 0, where 2 * x drops out; the 8x8 block needs
      // the term for its further columns. With x = 0, y = 2 the taps are left samples 1 and 0 and
      // the corner.
      return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 5 with the axes exchanged: the even, odd and -1 cases read the left column first, and
      // values under -1 move on to the row above.
      const int z = 2 * y - x;
      if (z >= 0 && !(z & 1)) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z >= 0)
        return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      // Even rows average two samples, odd rows filter three, and the start moves right by one
      // sample every two rows. The furthest read for n = 4 is at x = 3, y = 3: 3 + 1 + 2 = 6,
      // inside the eight samples above.
      if (!(y & 1)) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    case 8: {
      // The left column ends at n - 1, so positions past z = 2n - 3 have nothing more to
      // interpolate and repeat its last sample. For n = 4 the limit is 5: x = 1, y = 2 gives the
      // 1:3 blend and x = 2, y = 2 the plain last sample.
      const int z = x + 2 * y, top = 2 * n - 3;
      if (z > top) return p(-1, n - 1);
      if (z == top) return (p(-1, n - 2) + 3 * p(-1, n - 1) + 2) >> 2;
      if (!(z & 1)) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
  }
  // Reached for a mode with no case above. Cast to an unsigned sample, -1 becomes the type's
  // largest value.
  return -1;
}

// Bit 0 of avail set means the left side is missing, bit 1 the top. Both sums are taken before the
// bits are looked at, so the reads happen for a missing side too, and the sum is then left out of
// the result.
int dcOf(int n, int avail, int mid, const std::function<int(int, int)>& p) {
  int st = 0, sl = 0;
  for (int i = 0; i < n; ++i) st += p(i, -1), sl += p(-1, i);
  // The shift is the base-2 logarithm of n. One side divides by n with n / 2 for rounding; both
  // sides divide by 2n with n for rounding. For n = 4 that is (st + 2) >> 2 or (st + sl + 4) >> 3.
  const int sh = n == 4 ? 2 : n == 8 ? 3 : 4;
  switch (avail & 3) {
    case 0:
      return (st + sl + n) >> (sh + 1);
    case 1:
      return (st + n / 2) >> sh;
    case 2:
      return (sl + n / 2) >> sh;
  }
  return mid;
}

// Holds the checks as static functions so that one body compiles for each bit depth; the typed
// tests further down only call them. A check fills a buffer, gives one copy to the kernel and one
// to the model, and compares the two as a whole.
template <int BD>
struct Check {
  using Pixel = typename H264DecDepth<BD>::Pixel;
  using Coef = typename H264DecDepth<BD>::Coef;
  using Table = typename H264DecDepth<BD>::Table;
  static constexpr int kMax = (1 << BD) - 1;
  // The DC value when no neighbour is available: 128 at 8 bits, 256 at 9 and 512 at 10.
  static constexpr int kMid = 1 << (BD - 1);
  static constexpr int kScale = 1 << (BD - 8);  // of thresholds, offsets and coefficient ranges
  static int clip1(int v) { return h264model::clip1(v, kMax); }

  // Three planes in one array, luma first and the two chroma planes at one and two times
  // H264D_WORK_PLANE. Keeping them in one array lets a comparison notice a kernel that writes into
  // the wrong plane.
  struct Work {
    alignas(64) Pixel s[3 * H264D_WORK_PLANE];
  };

  // One decoder context with its table and a generator of fixed seed, made anew by each check, so
  // a failure repeats on the next run. The table pointer is not owned: mb has to outlive its use.
  struct Env {
    std::unique_ptr<H264DecMbCtx> mb{new H264DecMbCtx{}};
    Table* t;
    std::mt19937 rng{1234};
    Env() {
      // Flags of 0 name no CPU feature, which gives the portable kernels; the other sets are then
      // measured against these. The init has to come before the table is used, as the context
      // starts out zeroed.
      h264d_dsp_init(mb.get(), 0);
      t = H264DecDepth<BD>::table(mb.get());
    }
    // Both ends are inclusive, so rand(0, 1) is a coin toss and rand(0, kMax) reaches the maximum
    // sample.
    int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // Random samples, or only the extremes 0 and the maximum (which stress clipping).
    void fill(Pixel* p, size_t n, bool extreme) {
      for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<Pixel>(extreme ? (rand(0, 1) ? kMax : 0) : rand(0, kMax));
    }
  };

  // Runs `kernel` on one copy of a buffer and `model` on another; every sample
  // of the buffers must agree (so nothing outside the block is written).
  template <size_t N>
  static ::testing::AssertionResult same(const Pixel (&a)[N], const Pixel (&b)[N]) {
    // Stops at the first difference. The row in the message runs on through the planes, so an
    // error in a chroma plane shows a row number beyond those of luma.
    for (size_t i = 0; i < N; ++i)
      if (a[i] != b[i])
        return ::testing::AssertionFailure() << "byte " << i << " (row " << i / R << ", col " << i % R
                                             << "): kernel " << int(a[i]) << ", model " << int(b[i]);
    return ::testing::AssertionSuccess();
  }

  // Bits 0 and 1 of avail matter to DC alone, bit 2 says the four samples above and to the right
  // are missing. Other bits are ignored here, so a kernel that reacts to them fails the
  // comparison.
  static void model4x4(Pixel* d, int mode, int avail) {
    // Maps the standard's coordinates to the buffer: y = -1 is the row above, including the corner
    // at x = -1, and anything else is taken from the left column whatever x is.
    auto p = [&](int x, int y) -> int {
      // With above-right missing, x = 4 to 7 all read sample 3, the last one above the block. What
      // the buffer really holds there must then have no influence on the kernel.
      if (y == -1 && x >= 4 && (avail & 4)) x = 3;  // above-right substitution
      return y == -1 ? d[-R + x] : d[y * R - 1];
    };
    Pixel out[16];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        out[y * 4 + x] =
            static_cast<Pixel>(mode == 2 ? dcOf(4, avail, kMid, p) : directional(mode, 4, x, y, p));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) d[y * R + x] = out[y * 4 + x];
  }

  // The 8x8 flags sit elsewhere than the 4x4 ones: bits 0 and 1 for DC as before, 8 for a missing
  // corner and 0x400 for a missing above-right half. Prediction runs on references that are
  // smoothed first, DC included.
  static void model8x8(Pixel* d, int mode, uint32_t avail4) {
    auto raw = [&](int x, int y) -> int {
      if (y == -1 && x >= 8 && (avail4 & 0x400)) x = 7;
      return y == -1 ? d[-R + x] : d[y * R - 1];
    };
    // The corner bit changes only how the two references next to the corner are filtered. Modes
    // that use the corner itself still read it from the buffer, in the kernel as in the model.
    const bool tl = !(avail4 & 8);
    // Reference sample filtering (8.3.2.2.1).
    auto p = [&](int x, int y) -> int {
      if (y == -1 && x == -1) return (raw(0, -1) + 2 * raw(-1, -1) + raw(-1, 0) + 2) >> 2;
      if (y == -1) {
        // Without the corner the sample takes its weight as well, so the weights still add up to
        // 4. Raw values 10 and 20 give (30 + 20 + 2) >> 2 = 13.
        if (x == 0)
          return tl ? (raw(-1, -1) + 2 * raw(0, -1) + raw(1, -1) + 2) >> 2
                    : (3 * raw(0, -1) + raw(1, -1) + 2) >> 2;
        // Sample 15 is the last above the block and has no right neighbour, so it counts three
        // times, as the first does when the corner is missing.
        if (x == 15) return (raw(14, -1) + 3 * raw(15, -1) + 2) >> 2;
        return (raw(x - 1, -1) + 2 * raw(x, -1) + raw(x + 1, -1) + 2) >> 2;
      }
      // From here x is -1 and y runs down the left column, with the same end rules as the row
      // above: the corner or a triple weight at y = 0, a triple weight at y = 7.
      if (y == 0)
        return tl ? (raw(-1, -1) + 2 * raw(-1, 0) + raw(-1, 1) + 2) >> 2
                  : (3 * raw(-1, 0) + raw(-1, 1) + 2) >> 2;
      if (y == 7) return (raw(-1, 6) + 3 * raw(-1, 7) + 2) >> 2;
      return (raw(-1, y - 1) + 2 * raw(-1, y) + raw(-1, y + 1) + 2) >> 2;
    };
    Pixel out[64];
    // The filter is evaluated again for each reference a sample needs. That is slow but keeps the
    // model free of intermediate arrays that could share a mistake with a kernel.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        out[y * 8 + x] =
            static_cast<Pixel>(mode == 2 ? dcOf(8, avail4, kMid, p) : directional(mode, 8, x, y, p));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) d[y * R + x] = out[y * 8 + x];
  }

  // Plane prediction of an n x n block (16 luma, 8 chroma 4:2:0).
  static void modelPlane(Pixel* d, int n) {
    // Both gradients reach p(-1, -1) in their last step, and this mapping resolves it to the same
    // corner sample for the row and for the column.
    auto p = [&](int x, int y) -> int { return y == -1 ? d[-R + x] : d[y * R - 1]; };
    const int h = n / 2;
    int H = 0, V = 0;
    // Differences of samples mirrored about position h - 1, weighted by their distance. For n = 16
    // the last step, i = 7, adds 8 * (p(15) - p(-1)).
    for (int i = 0; i < h; ++i) {
      H += (i + 1) * (p(h + i, -1) - p(h - 2 - i, -1));
      V += (i + 1) * (p(-1, h + i) - p(-1, h - 2 - i));
    }
    const int a = 16 * (p(-1, n - 1) + p(n - 1, -1));
    // The slopes are scaled by size: 5/64 for 16 samples and 34/64 for 8. An edge of eight zeros
    // and eight 255s gives H = 255 * 36 = 9180 and a slope of (45900 + 32) >> 6 = 717.
    const int b = n == 16 ? (5 * H + 32) >> 6 : (34 * H + 32) >> 6;
    const int c = n == 16 ? (5 * V + 32) >> 6 : (34 * V + 32) >> 6;
    // Writing straight into the block is fine here, because the three coefficients are complete
    // and nothing more is read from the neighbours.
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        d[y * R + x] = static_cast<Pixel>(clip1((a + b * (x - h + 1) + c * (y - h + 1) + 16) >> 5));
  }

  // The table's slot order is not the standard's mode order: 0 is DC, 1 horizontal, 2 vertical and
  // 3 plane. Whoever reorders the table has to change this model with it.
  static void model16x16(Pixel* d, int slot, int avail) {
    auto p = [&](int x, int y) -> int { return y == -1 ? d[-R + x] : d[y * R - 1]; };
    if (slot == 3) return modelPlane(d, 16);
    // One value for the whole block, so it is computed once and not per sample. The other slots
    // leave it at 0 and do not use it.
    const int dc = slot == 0 ? dcOf(16, avail, kMid, p) : 0;
    Pixel out[256];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        out[y * 16 + x] = static_cast<Pixel>(slot == 0 ? dc : slot == 1 ? p(-1, y) : p(x, -1));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) d[y * R + x] = out[y * 16 + x];
  }

  static void modelChroma(Pixel* d, int slot, int avail) {
    // Slots 5 to 7 leave the buffer as it was in this model, so the comparison demands that those
    // kernels write nothing at all.
    if (slot >= 5) return;
    if (slot == 4) return modelPlane(d, 8);
    auto p = [&](int x, int y) -> int { return y == -1 ? d[-R + x] : d[y * R - 1]; };
    Pixel out[64];
    // Chroma slots are 0 and 1 for DC, 2 horizontal, 3 vertical and 4 plane. The top flag is bit 1
    // for both DC kernels.
    const bool top = !(avail & 2);
    for (int yo = 0; yo < 8; yo += 4)
      for (int xo = 0; xo < 8; xo += 4) {
        // Left availability of these rows: the split kernel has one bit per half.
        const bool left = !(avail & (slot == 0 && yo ? 4 : 1));
        int st = 0, sl = 0;
        for (int i = 0; i < 4; ++i) st += p(xo + i, -1), sl += p(-1, yo + i);
        int v = kMid;
        // The two blocks on the main diagonal average both sides. The upper right one prefers the
        // samples above it and the lower left one those beside it; each falls back to the other
        // side and then to mid grey.
        if ((xo == 0 && yo == 0) || (xo && yo)) {
          v = top && left ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : kMid;
        } else if (xo) {
          v = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : kMid;
        } else {
          v = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : kMid;
        }
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) out[(yo + y) * 8 + xo + x] = static_cast<Pixel>(v);
      }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        d[y * R + x] =
            slot == 1 || slot == 0 ? out[y * 8 + x] : static_cast<Pixel>(slot == 2 ? p(-1, y) : p(x, -1));
  }

  // Block positions inside the macroblock for each size.
  static std::vector<int> positions(int n, int rows = 16) {
    // Offsets of the n x n blocks in raster order, each a multiple of n from the macroblock's
    // origin. For n = 8 they are 144, 152, 400 and 408.
    std::vector<int> v;
    for (int y = 0; y < rows; y += n)
      for (int x = 0; x < 16; x += n) v.push_back((4 + y) * R + 16 + x);
    return v;
  }

  static void EverySlotOfTheTableHoldsAKernel() {
    // Slots 3-162 and 167-170 are checked below family by family; the hooks
    // 163-166 have no producer and stay null.
    Env e;
    // The table is read as an array of pointer-sized words, so a slot number is a position in the
    // declaration. Adding or moving an entry there shifts the numbers here and in the set tests
    // below.
    void** slots = reinterpret_cast<void**>(e.t);
    for (size_t i = 3; i < H264D_DSP_SLOTS; ++i) EXPECT_EQ(slots[i] == nullptr, i >= 163 && i <= 166) << i;
  }

  static void IntraPredictionMatchesTheModels() {
    Env e;
    for (int extreme = 0; extreme < 2; ++extreme)
      for (int iter = 0; iter < 40; ++iter) {
        Work w;
        e.fill(w.s, std::size(w.s), extreme);
        // Drawn once per iteration and shared by all modes and positions. Forty iterations for
        // each of two fill patterns cover the sixteen values many times over.
        const int avail = e.rand(0, 15);
        // Two random nibbles, at bits 0 to 3 and 8 to 11. This hits the four bits the model looks
        // at (1, 2, 8 and 0x400) and also sets neighbours of them, which must not change the
        // result.
        const uint32_t avail4 = uint32_t(e.rand(0, 15)) | uint32_t(e.rand(0, 15)) << 8;
        for (int mode = 0; mode < 9; ++mode) {
          for (int pos : positions(4)) {
            // Both copies start from the same w at each position, so an error at one block does
            // not carry over into the next.
            Work a = w, b = w;
            e.t->pred4x4[mode](a.s + pos, avail);
            model4x4(b.s + pos, mode, avail);
            ASSERT_TRUE(same(a.s, b.s)) << "pred4x4 mode " << mode << " avail " << avail << " at " << pos;
          }
          for (int pos : positions(8)) {
            Work a = w, b = w;
            e.t->pred8x8l[mode](a.s + pos, avail4);
            model8x8(b.s + pos, mode, avail4);
            ASSERT_TRUE(same(a.s, b.s)) << "pred8x8l mode " << mode << " avail " << std::hex << avail4;
          }
        }
        for (int slot = 0; slot < 4; ++slot) {
          Work a = w, b = w;
          e.t->pred16x16[slot](a.s + 4 * R + 16, avail);
          model16x16(b.s + 4 * R + 16, slot, avail);
          ASSERT_TRUE(same(a.s, b.s)) << "pred16x16 " << slot << " avail " << avail;
        }
        for (int slot = 0; slot < 8; ++slot)
          for (int plane = 1; plane < 3; ++plane) {
            Work a = w, b = w;
            // The chroma block stands at the same row and column of its plane as luma does in
            // plane 0. Both chroma planes are tried, which catches a kernel that assumes one fixed
            // distance from the start of the buffer.
            const int pos = plane * H264D_WORK_PLANE + 4 * R + 16;
            e.t->pred_chroma[slot](a.s + pos, avail & 7);
            modelChroma(b.s + pos, slot, avail & 7);
            ASSERT_TRUE(same(a.s, b.s)) << "pred_chroma " << slot << " avail " << (avail & 7);
          }
      }
  }

  // ---------------------------------------------------------------------------
  // Transforms (8.5.12, 8.5.13) and bypass.

  // Full separable transform in 32-bit arithmetic, then (x + 32) >> 6 and clip.
  static void modelIdct(Pixel* d, const int* c, int n) {
    // Rows are transformed first, then columns. The order matters for exact results, because the
    // halved terms lose their low bit in each pass. Coefficients are in raster order, row by row.
    std::vector<int> t(n * n);
    // One pass over a single line, in int, so that sums a 16-bit kernel could not hold stay exact
    // here.
    auto line = [n](const int* a, int* o) {
      if (n == 4) {
        const int e = a[0] + a[2], f = a[0] - a[2], g = (a[1] >> 1) - a[3], h = a[1] + (a[3] >> 1);
        o[0] = e + h, o[1] = f + g, o[2] = f - g, o[3] = e - h;
        return;
      }
      // The even inputs make the values a0 to a6 and b0 to b6, the odd inputs the odd-numbered
      // ones. Each output pair is a sum and a difference of one of each, as o[0] and o[7] are b0 +
      // b7 and b0 - b7.
      const int a0 = a[0] + a[4], a4 = a[0] - a[4], a2 = (a[2] >> 1) - a[6], a6 = a[2] + (a[6] >> 1);
      const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
      const int a1 = -a[3] + a[5] - a[7] - (a[7] >> 1), a3 = a[1] + a[7] - a[3] - (a[3] >> 1);
      const int a5 = -a[1] + a[7] + a[5] + (a[5] >> 1), a7 = a[3] + a[5] + a[1] + (a[1] >> 1);
      const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
      o[0] = b0 + b7, o[1] = b2 + b5, o[2] = b4 + b3, o[3] = b6 + b1;
      o[4] = b6 - b1, o[5] = b4 - b3, o[6] = b2 - b5, o[7] = b0 - b7;
    };
    for (int i = 0; i < n; ++i) line(c + n * i, &t[n * i]);
    // The result is added to the prediction already in the block. A lone DC of 64 passes both
    // passes unchanged and adds (64 + 32) >> 6 = 1 to each sample.
    for (int x = 0; x < n; ++x) {
      int col[8], out[8];
      for (int y = 0; y < n; ++y) col[y] = t[n * y + x];
      line(col, out);
      for (int y = 0; y < n; ++y)
        d[y * R + x] = static_cast<Pixel>(clip1(d[y * R + x] + ((out[y] + 32) >> 6)));
    }
  }

  // Raster positions of the first ten coefficients in zigzag order: 24, for example, is row 3,
  // column 0. A block whose last index is k has non-zero values at most in the first k + 1 of
  // them.
  static constexpr uint8_t kZigzag8[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};

  static void TransformsMatchTheModelAndReducedPathsEqualTheFull() {
    Env e;
    for (int iter = 0; iter < 300; ++iter) {
      Work w;
      e.fill(w.s, std::size(w.s), iter & 1);
      // Coefficients of conforming size: the intermediates stay exact.
      const int range = (iter % 3 == 0 ? 2000 : 300) * kScale;
      for (int n : {4, 8}) {
        // last: the reduced paths take only their own coefficients.
        const int lasts4[] = {0, 1, 2, 3, 15}, lasts8[] = {0, 1, 2, 5, 9, 10, 63, 66};
        const int* lasts = n == 4 ? lasts4 : lasts8;
        const int nl = n == 4 ? 5 : 8;
        for (int li = 0; li < nl; ++li) {
          const int last = lasts[li];
          Coef c[64] = {};
          int ci[64] = {};
          // Keeps the int copy for the model and the kernel's narrower copy equal. Setting one
          // without the other would compare two different blocks.
          auto set = [&](int i) { ci[i] = e.rand(-range, range), c[i] = static_cast<Coef>(ci[i]); };
          if (n == 4) {
            // The first three 4x4 zigzag positions in raster numbering. From last = 3 on, all 16
            // coefficients are filled, so a kernel may skip work only for 0, 1 and 2.
            const int raster4[] = {0, 1, 4};
            if (last < 3)
              for (int k = 0; k <= last; ++k) set(raster4[k]);
            else
              for (int k = 0; k < 16; ++k) set(k);
          } else if (last <= 9) {
            for (int k = 0; k <= last; ++k) set(kZigzag8[k]);
          } else {
            for (int k = 0; k < 64; ++k) set(k);
          }
          // At 8 bits the kernels hold the sums in 16 bits, as conforming
          // streams keep them: larger blocks are halved until they fit.
          if (kScale == 1) {
            // Ends at the latest when the block has become all zero, which fits. Division leaves
            // zeros at zero, so a block meant for a reduced path keeps its shape.
            while (!fitsIn16(std::vector<int>(ci, ci + n * n), n))
              for (int k = 0; k < 64; ++k) ci[k] /= 2, c[k] = static_cast<Coef>(ci[k]);
          }
          for (int pos : positions(n)) {
            Work a = w, b = w;
            // A fresh copy for each position, so that a kernel which alters its coefficients
            // cannot spoil the next call.
            Coef cc[64];
            std::memcpy(cc, c, sizeof(cc));
            if (n == 4 && last == 0)
              e.t->idct4x4_dc_add(a.s + pos, cc[0]);
            else if (n == 4)
              e.t->idct4x4_add(a.s + pos, cc, last);
            else
              e.t->idct8x8_add(a.s + pos, cc, last);
            // The model runs the full transform whatever last is. That is how the reduced paths
            // are proved equal to it.
            modelIdct(b.s + pos, ci, n);
            ASSERT_TRUE(same(a.s, b.s)) << "idct" << n << " last " << last << " iter " << iter;
          }
        }
      }
      // Chroma DC: four DC-only transforms on the quadrants of one 8x8 block.
      for (int plane = 1; plane < 3; ++plane) {
        Work a = w, b = w;
        Coef dc[4];
        const int pos = plane * H264D_WORK_PLANE + 4 * R + 16;
        for (int q = 0; q < 4; ++q) {
          // Only element 0 is set, the rest are zero. The four values belong to the upper left,
          // upper right, lower left and lower right quadrant, as q >> 1 picks the row and q & 1
          // the column.
          int ci[16] = {e.rand(-4000 * kScale, 4000 * kScale)};
          dc[q] = static_cast<Coef>(ci[0]);
          modelIdct(b.s + pos + (q >> 1) * 4 * R + (q & 1) * 4, ci, 4);
        }
        e.t->chroma_dc_add(a.s + pos, dc);
        ASSERT_TRUE(same(a.s, b.s)) << "chroma_dc_add";
      }
      // Bypass: sums saturated at 0 and the maximum.
      {
        Work a = w, b = w;
        Coef res[64];
        // A residual of up to 300 exceeds the 8-bit sample range, so both clipping ends are
        // reached even from a mid value; the scale keeps this true at 9 and 10 bits.
        for (Coef& r : res) r = static_cast<Coef>(e.rand(-300 * kScale, 300 * kScale));
        const int pos = 4 * R + 16;
        e.t->bypass4x4_add(a.s + pos, res);
        // The kernel is told a last index of 5 while all 64 residuals are set, and the model adds
        // all of them. A bypass kernel may therefore not shorten its work by that argument.
        e.t->bypass8x8_add(a.s + pos + 8, res, 5);
        // The DC form changes a single sample, the first of its block, since without a transform
        // the value is not spread. Its column, 4, lies between the 4x4 block at 0 to 3 and the 8x8
        // block at 8 to 15.
        e.t->bypass_dc_add(a.s + pos + 4, res[3]);
        e.t->bypass_chroma_dc_add(a.s + H264D_WORK_PLANE + pos, res);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            b.s[pos + y * R + x] = static_cast<Pixel>(clip1(b.s[pos + y * R + x] + res[4 * y + x]));
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            b.s[pos + 8 + y * R + x] = static_cast<Pixel>(clip1(b.s[pos + 8 + y * R + x] + res[8 * y + x]));
        b.s[pos + 4] = static_cast<Pixel>(clip1(b.s[pos + 4] + res[3]));
        for (int q = 0; q < 4; ++q) {
          // The chroma form likewise touches just the first sample of each 4x4 quadrant.
          Pixel& s = b.s[H264D_WORK_PLANE + pos + (q >> 1) * 4 * R + (q & 1) * 4];
          s = static_cast<Pixel>(clip1(s + res[q]));
        }
        ASSERT_TRUE(same(a.s, b.s)) << "bypass";
      }
    }
  }

  static void AdversarialCoefficientsStayInsideTheBlock() {
    // Crafted coefficients far outside what a stream can produce: the kernels
    // saturate by compare and write only their block (sanitizers watch reads).
    Env e;
    // 16-bit coefficients hold any value; 32-bit ones as the units store them
    // (within +-2^20).
    constexpr bool k16 = sizeof(Coef) == 2;
    // The last entry is 32 below the end of the range: at 16 bits 32736 + 32 = 32768, the first
    // value that no longer fits once the rounding term is added.
    const int32_t extremes[] = {k16 ? INT16_MIN : -(1 << 20), k16 ? INT16_MAX : 1 << 20, -1, 0, 1,
                                k16 ? 32736 : (1 << 20) - 32};
    for (int iter = 0; iter < 200; ++iter) {
      Work w, before;
      e.fill(w.s, std::size(w.s), false);
      before = w;
      Coef c[64];
      for (Coef& v : c) v = static_cast<Coef>(extremes[e.rand(0, 5)]);
      const int pos = 4 * R + 16;
      Coef a[64];
      std::memcpy(a, c, sizeof(a));
      // The last index is random while the whole block is filled, so it often claims fewer
      // coefficients than there are. The kernel has to stay in its block with such an index too.
      e.t->idct4x4_add(w.s + pos, a, e.rand(0, 15));
      std::memcpy(a, c, sizeof(a));
      // Up to 127, to include the values with the field-scan bit of 64 added.
      e.t->idct8x8_add(w.s + pos + 8, a, e.rand(0, 127));
      e.t->idct4x4_dc_add(w.s + pos + 8 * R, c[0]);
      e.t->chroma_dc_add(w.s + pos + 8 * R + 8, c);
      // Samples are compared only outside the region from row 4, column 16 of the first plane to
      // that plane's end. Inside it the values are not judged, as wrapped sums have no one right
      // answer here.
      for (int i = 0; i < int(std::size(w.s)); ++i) {
        const int row = (i % H264D_WORK_PLANE) / R, col = i % R;
        const bool inside = i < H264D_WORK_PLANE && row >= 4 && col >= 16;
        if (!inside) { ASSERT_EQ(w.s[i], before.s[i]) << i; }
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Interpolation (8.4.2.2.1, 8.4.2.2.2) on a reference plane.

  struct Plane {
    // A variable in spite of its name: the tests set it to move rows to other alignments. The
    // buffer keeps its size, so a larger stride must still leave room for the last row read.
    int kStride = 96;
    std::vector<Pixel> s = std::vector<Pixel>(200 * 64 + 64);
    // The origin is 16 rows and 16 samples into the buffer, which leaves room for the filter's
    // taps before the block. At stride 146 a 16x16 block from (15, 20) reaches down to row 38 with
    // its taps, and (38 + 16) * 146 is well inside the 12864 samples.
    Pixel* at(int x, int y) { return s.data() + 16 + (y + 16) * kStride + x; }
  };

  // A thin adapter: h264model works on a function of coordinates, so the model never sees the
  // stride and cannot repeat a kernel's addressing mistake.
  static int lumaModel(Plane& p, int xi, int yi, int fx, int fy) {
    return h264model::lumaSample([&](int x, int y) { return int(*p.at(x, y)); }, xi, yi, fx, fy, kMax);
  }

  static void LumaInterpolationMatchesTheModelAtEveryPositionAndAlignment() {
    Env e;
    Plane p;
    for (int extreme = 0; extreme < 2; ++extreme)
      for (int iter = 0; iter < 3; ++iter) {
        e.fill(p.s.data(), p.s.size(), extreme);
        // Gives 40, 93 and 146. With the odd one each source row has another alignment than the
        // row before it.
        p.kStride = 40 + 53 * iter;  // odd and even source strides
        for (int op = 0; op < 2; ++op)
          for (int size = 0; size < 3; ++size)
            for (int pos = 0; pos < 16; ++pos)
              for (int align = 0; align < 16; align += (size == 2 ? 3 : 1)) {
                // Sizes 0, 1 and 2 are 4, 8 and 16. The largest steps through the alignments by 3
                // (0, 3, 6 and so on up to 15), which saves time in the slow model and still mixes
                // odd and even starts.
                const int n = 4 << size;
                Work w;
                e.fill(w.s, std::size(w.s), extreme);
                Work a = w, b = w;
                // A random place on the 4-sample grid that keeps the block in the macroblock: up
                // to 12 samples in for size 4, up to 8 for size 8. A 16x16 block has just the one
                // place.
                const int dpos =
                    4 * R + 16 +
                    (n == 16 ? 0 : 4 * e.rand(0, (16 - n) / 4) + R * 4 * e.rand(0, (16 - n) / 4));
                const int x0 = align, y0 = e.rand(0, 20);
                e.t->mc_luma[op][size][pos](a.s + dpos, p.at(x0, y0), p.kStride);
                for (int y = 0; y < n; ++y)
                  for (int x = 0; x < n; ++x) {
                    // The position packs two quarter-sample fractions, x in the low two bits and y
                    // above. Position 6 is x = 2/4 and y = 1/4.
                    const int v = lumaModel(p, x0 + x, y0 + y, pos & 3, pos >> 2);
                    Pixel& d = b.s[dpos + y * R + x];
                    // Op 1 averages with what the block already holds, rounding halves up, as the
                    // second reference of a bi-predicted block needs; op 0 overwrites.
                    d = static_cast<Pixel>(op ? (d + v + 1) >> 1 : v);
                  }
                ASSERT_TRUE(same(a.s, b.s))
                    << "mc_luma op " << op << " size " << size << " pos " << pos << " align " << align;
              }
      }
  }

  static void Luma16x16EqualsFour8x8Calls() {
    Env e;
    Plane p;
    e.fill(p.s.data(), p.s.size(), false);
    for (int op = 0; op < 2; ++op)
      for (int pos = 0; pos < 16; ++pos) {
        Work w;
        e.fill(w.s, std::size(w.s), false);
        Work a = w, b = w;
        const int d = 4 * R + 16;
        const Pixel* s = p.at(5, 7);
        e.t->mc_luma[op][2][pos](a.s + d, s, p.kStride);
        // Source and destination move by the same quadrant offset. The filter windows of
        // neighbouring quadrants overlap, so a kernel that carries state wrongly from one half to
        // the other shows up here.
        for (int q = 0; q < 4; ++q)
          e.t->mc_luma[op][1][pos](b.s + d + (q >> 1) * 8 * R + (q & 1) * 8,
                                   s + (q >> 1) * 8 * p.kStride + (q & 1) * 8, p.kStride);
        ASSERT_TRUE(same(a.s, b.s)) << op << " " << pos;
      }
  }

  static void ChromaInterpolationMatchesTheModel() {
    Env e;
    Plane p;
    for (int extreme = 0; extreme < 2; ++extreme) {
      e.fill(p.s.data(), p.s.size(), extreme);
      // The second stride is odd, 33, so successive rows start at changing alignments.
      p.kStride = extreme ? 33 : 96;
      for (int op = 0; op < 2; ++op)
        for (int size = 0; size < 3; ++size)
          for (int mx = 0; mx < 8; ++mx)
            for (int my = 0; my < 8; ++my)
              for (int align = 0; align < 4; ++align) {
                // Chroma sizes are 2, 4 and 8, half of the luma ones.
                const int n = 2 << size;
                Work w;
                e.fill(w.s, std::size(w.s), extreme);
                Work a = w, b = w;
                // An even column offset that keeps the block in the 8-wide chroma block: for n = 2
                // it is 0, 2, 4 or 6, for n = 8 always 0. The rows always start at row 4.
                const int dpos = H264D_WORK_PLANE + 4 * R + 16 + 2 * e.rand(0, (8 - n) / 2);
                const int x0 = align, y0 = e.rand(0, 20);
                e.t->mc_chroma[op][size](a.s + dpos, p.at(x0, y0), p.kStride, mx, my);
                for (int y = 0; y < n; ++y)
                  for (int x = 0; x < n; ++x) {
                    // The fractions mx and my are eighths of a sample and pass unchanged to the
                    // model, which reads the plane by coordinates.
                    const int v = h264model::chromaSample([&](int u, int w2) { return int(*p.at(u, w2)); },
                                                          x0 + x, y0 + y, mx, my);
                    Pixel& d = b.s[dpos + y * R + x];
                    d = static_cast<Pixel>(op ? (d + v + 1) >> 1 : v);
                  }
                ASSERT_TRUE(same(a.s, b.s)) << "mc_chroma " << op << size << " " << mx << my;
              }
    }
  }

  // ---------------------------------------------------------------------------
  // Weighted prediction (8.4.2.3.2), saturating weights included.

  static void WeightingMatchesTheModelOverTheWholeArgumentRange() {
    Env e;
    for (int iter = 0; iter < 400; ++iter) {
      const bool extreme = iter & 1;
      Work w, src;
      e.fill(w.s, std::size(w.s), extreme);
      e.fill(src.s, std::size(src.s), extreme);
      const int logwd = e.rand(0, 7);
      // In the extreme rounds each argument is one end of its range, so products and offsets reach
      // their largest size together with samples of 0 and the maximum.
      auto pick = [&](int lo, int hi) { return extreme ? (e.rand(0, 1) ? lo : hi) : e.rand(lo, hi); };
      // Offsets as the slice sends them, scaled to the depth.
      const int w0 = pick(-128, 127), w1 = pick(-128, 127), o0 = pick(-128, 127) * kScale,
                o1 = pick(-128, 127) * kScale;
      for (int n = 0; n < 4; ++n) {
        // Slots 0 to 3 are the widths 2, 4, 8 and 16; the blocks checked are square.
        const int size = 2 << n, pos = 4 * R + 16;
        {
          Work a = w, b = w;
          e.t->weight[n](a.s + pos, logwd, w0, o0);
          for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
              Pixel& s = b.s[pos + y * R + x];
              s = static_cast<Pixel>(h264model::weighted(s, logwd, w0, o0, kMax));
            }
          ASSERT_TRUE(same(a.s, b.s)) << "weight " << n << " " << logwd << " " << w0 << " " << o0;
        }
        for (int implicit = 0; implicit < 2; ++implicit) {
          Work a = w, b = w;
          // Implicit weights add up to 64. Both run from -64 to 128, so one of them may be
          // negative and the other above 64.
          const int iw0 = e.rand(-64, 128), iw1 = 64 - iw0;
          // The explicit call folds the offsets into the rounding term. The standard adds (o0 + o1
          // + 1) >> 1 after the shift; moved before it, together with the half, that is ((o0 + o1
          // + 1) | 1) << logwd. Offsets 3 and 2 give 6 | 1 = 7, which is 2 * 3 + 1. The
          // multiplication avoids shifting a negative value.
          if (implicit)
            e.t->biweight[n](a.s + pos, src.s + pos, 6, iw0, iw1, 32);
          else
            e.t->biweight[n](a.s + pos, src.s + pos, logwd + 1, w0, w1, ((o0 + o1 + 1) | 1) * (1 << logwd));
          for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
              Pixel& s = b.s[pos + y * R + x];
              const int q = src.s[pos + y * R + x];
              // The model gets the offsets apart from each other, as the standard has them, so a
              // mistake in the folding would show. The implicit case has no offsets and a fixed
              // shift of 6.
              s = static_cast<Pixel>(implicit ? clip1((s * iw0 + q * iw1 + 32) >> 6)
                                              : h264model::biweighted(s, q, logwd, w0, w1, o0, o1, kMax));
            }
          ASSERT_TRUE(same(a.s, b.s)) << "biweight " << n << " implicit " << implicit;
        }
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Deblocking (8.7.2.3, 8.7.2.4): alpha, beta and tc0 as the standard gives
  // them; the kernels take alpha - 1, beta - 1 and tc0 + 1.

  static void modelEdgeLine(Pixel* q, ptrdiff_t step, bool chroma, int bs, int alpha, int beta, int tc0) {
    // Samples on both sides counted away from the edge: p[0] and qq[0] touch it. The step is 1
    // across a vertical edge and R across a horizontal one.
    int p[4], qq[4];
    for (int i = 0; i < 4; ++i) p[i] = q[-(i + 1) * step], qq[i] = q[i * step];
    // All three differences must be strictly below their limits, otherwise the line stays as it
    // is. With alpha at 10 a step of 10 across the edge is already kept as real picture content.
    if (!(std::abs(p[0] - qq[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(qq[1] - qq[0]) < beta))
      return;
    const int ap = std::abs(p[2] - p[0]), aq = std::abs(qq[2] - qq[0]);
    // The new values start as copies, so samples that no branch changes are written back as they
    // were, and all formulas below read the unfiltered ones.
    int np[3] = {p[0], p[1], p[2]}, nq[3] = {qq[0], qq[1], qq[2]};
    if (bs < 4) {
      // Luma earns one extra step of correction for each side that is smooth, chroma gets a fixed
      // one. With tc0 = 2 and both sides smooth, luma may move by 4 and chroma by 3.
      const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta) + (aq < beta);
      // The same delta goes onto one side and off the other. For p = 10, 10 and q = 18, 18 it is
      // (32 - 8 + 4) >> 3 = 3; a tc of 2 limits it, which leaves 12 and 16 at the edge.
      const int delta = std::clamp((((qq[0] - p[0]) << 2) + (p[1] - qq[1]) + 4) >> 3, -tc, tc);
      np[0] = clip1(p[0] + delta), nq[0] = clip1(qq[0] - delta);
      // The second sample moves by at most tc0, without the extra steps, and is computed from the
      // old p[0] and qq[0], not from the values just set.
      if (!chroma && ap < beta)
        np[1] = p[1] + std::clamp((p[2] + ((p[0] + qq[0] + 1) >> 1) - (p[1] << 1)) >> 1, -tc0, tc0);
      if (!chroma && aq < beta)
        nq[1] = qq[1] + std::clamp((qq[2] + ((p[0] + qq[0] + 1) >> 1) - (qq[1] << 1)) >> 1, -tc0, tc0);
    } else {
      // Filters side a, with b as the other one, and is called once for each. Both calls read p
      // and qq and write np and nq, so their order does not matter.
      auto side = [&](const int* a, const int* b, int* out, int aa) {
        // The long filter needs a smooth side and a small step over the edge, under alpha / 4 + 2.
        // Otherwise, and for chroma, only the sample at the edge changes.
        if (!chroma && aa < beta && std::abs(p[0] - qq[0]) < ((alpha >> 2) + 2)) {
          out[0] = (a[2] + 2 * a[1] + 2 * a[0] + 2 * b[0] + b[1] + 4) >> 3;
          out[1] = (a[2] + a[1] + a[0] + b[0] + 2) >> 2;
          out[2] = (2 * a[3] + 3 * a[2] + a[1] + a[0] + b[0] + 4) >> 3;
        } else {
          out[0] = (2 * a[1] + a[0] + b[1] + 2) >> 2;
        }
      };
      side(p, qq, np, ap);
      side(qq, p, nq, aq);
    }
    for (int i = 0; i < 3; ++i)
      q[-(i + 1) * step] = static_cast<Pixel>(np[i]), q[i * step] = static_cast<Pixel>(nq[i]);
  }

  static void DeblockingMatchesTheModel() {
    Env e;
    for (int iter = 0; iter < 600; ++iter) {
      Work w;
      // Smooth areas with small steps reach every branch; noise reaches few.
      // Thresholds as the tables give them at this depth (scaled by 2^(BD - 8)).
      const int base = e.rand(0, kMax), spread = iter % 3 == 0 ? kMax : e.rand(1, 24) * kScale;
      for (Pixel& s : w.s) s = static_cast<Pixel>(std::clamp(base + e.rand(-spread, spread), 0, kMax));
      // Both start at 1 times the scale: the kernels take the values less one, and a limit of 0
      // would become -1 there.
      const int alpha = e.rand(1, 255) * kScale, beta = e.rand(1, 18) * kScale;
      for (int slot = 0; slot < 4; ++slot) {
        // Bit 0 of the slot selects chroma and bit 1 a horizontal edge, so 0 to 3 are luma
        // vertical, chroma vertical, luma horizontal and chroma horizontal.
        const bool chroma = slot & 1, horizontal = slot & 2;
        const ptrdiff_t step = horizontal ? R : 1, along = horizontal ? 1 : R;
        const int pos = 8 * R + 20;  // q0 of the first line: four samples on each side
        // Each of the four tc values covers 4 lines in luma and 2 in chroma, which makes 16 or 8
        // lines for a whole edge.
        const int seg = chroma ? 2 : 4;
        {  // bS 4
          Work a = w, b = w;
          const int lines = chroma ? 8 : 16;
          // A random number of lines from 1 up: lines after it must stay unchanged, which the
          // comparison of the whole buffer proves.
          const int l = e.rand(1, lines);
          e.t->deblock_strong[slot](a.s + pos - (horizontal ? 0 : 0), R, alpha - 1, beta - 1, l);
          for (int i = 0; i < l; ++i) modelEdgeLine(b.s + pos + i * along, step, chroma, 4, alpha, beta, 0);
          ASSERT_TRUE(same(a.s, b.s)) << "strong " << slot << " a " << alpha << " b " << beta;
        }
        {  // bS 1-3: a tc0 + 1 byte per segment, 0 = not filtered
          Work a = w, b = w;
          uint32_t tc = 0;
          int tc0s[4];
          for (int sgm = 0; sgm < 4; ++sgm) {
            const int r = e.rand(-1, 25);
            // Mostly a multiple of the depth's scale, sometimes a small unscaled number. The
            // largest is 25 * 4 + 1 = 101 at 10 bits, so tc0 + 1 fits its byte.
            tc0s[sgm] = r < 0 ? -1 : r * (e.rand(0, 3) ? kScale : 1);
            // A tc0 of -1 becomes the byte 0, which switches the segment off, while a tc0 of 0
            // becomes 1 and still filters. Segment 0 is in the lowest byte.
            tc |= uint32_t(tc0s[sgm] + 1) << (8 * sgm);
          }
          e.t->deblock_normal[slot](a.s + pos, R, tc, alpha - 1, beta - 1);
          for (int sgm = 0; sgm < 4; ++sgm)
            if (tc0s[sgm] >= 0)
              for (int i = 0; i < seg; ++i)
                modelEdgeLine(b.s + pos + (sgm * seg + i) * along, step, chroma, 2, alpha, beta, tc0s[sgm]);
          ASSERT_TRUE(same(a.s, b.s)) << "normal " << slot << " tc " << std::hex << tc;
        }
        if (chroma) {  // both planes at once: Cr beside Cb with its own tc and thresholds
          Work a = w, b = w;
          // Cr stands 16 columns left of Cb for horizontal edges and 8 rows below it for vertical
          // ones. The two filtered areas do not touch, so the planes can be modelled one after the
          // other.
          const ptrdiff_t cr = horizontal ? -16 : 8 * R;
          // Each plane draws its own thresholds, so a kernel that uses Cb's limits for Cr is found
          // out.
          const int alphas[2] = {alpha, e.rand(1, 255) * kScale}, betas[2] = {beta, e.rand(1, 18) * kScale};
          uint32_t tc[2] = {0, 0};
          int tc0s[2][4];
          for (int c = 0; c < 2; ++c)
            for (int sgm = 0; sgm < 4; ++sgm) {
              const int r = e.rand(-1, 25);
              tc0s[c][sgm] = r < 0 ? -1 : r * (e.rand(0, 3) ? kScale : 1);
              tc[c] |= uint32_t(tc0s[c][sgm] + 1) << (8 * sgm);
            }
          e.t->deblock_chroma_pair[horizontal ? 1 : 0](a.s + pos, a.s + pos + cr, R, tc[0], tc[1], alphas[0] - 1,
                                                       alphas[1] - 1, betas[0] - 1, betas[1] - 1);
          for (int c = 0; c < 2; ++c)
            for (int sgm = 0; sgm < 4; ++sgm)
              if (tc0s[c][sgm] >= 0)
                for (int i = 0; i < seg; ++i)
                  modelEdgeLine(b.s + pos + c * cr + (sgm * seg + i) * along, step, true, 2, alphas[c], betas[c],
                                tc0s[c][sgm]);
          ASSERT_TRUE(same(a.s, b.s)) << "chroma pair " << slot << " tc " << std::hex << tc[0] << " " << tc[1];
        }
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Lossless intra (running sums) and output copy.

  static void CopyOutWritesTheMacroblockAndTheLaggedMacroblock() {
    Env e;
    Work cur, prev;
    e.fill(cur.s, std::size(cur.s), false);
    e.fill(prev.s, std::size(prev.s), false);
    for (int slot = 0; slot < 4; ++slot) {
      // Bit 0 of the slot is the lagged form and bit 1 selects 4:4:4, in which the chroma planes
      // are 16 x 16 like luma.
      const bool c444 = slot >= 2, lag = slot & 1;
      constexpr int kStride = 64;
      // The picture starts at a constant 0xEE and the expected picture as its copy, so any sample
      // written outside the three blocks differs.
      std::vector<Pixel> pic(3 * kStride * 40, 0xEE), want = pic;
      // The three blocks start at rows 8, 54 and 80, column 8, of a picture 64 samples wide. At
      // most 16 rows each, they do not overlap.
      H264DecMbOut out{{pic.data() + 8 * kStride + 8, pic.data() + 48 * kStride / 2 * 1 + kStride * 30 + 8,
                        pic.data() + kStride * 80 + 8},
                       kStride};
      // Finds the place in want that matches the block pointer in pic. Both vectors must keep
      // their size while out is in use, or the pointers would dangle.
      auto at = [&](int k, int r, int c) -> Pixel& {
        return want[static_cast<Pixel*>(out.mb_ptr[k]) - pic.data() + r * kStride + c];
      };
      for (int k = 0; k < 3; ++k) {
        // The lagged form starts above the macroblock's own first row: 4 rows up for a 16-row
        // plane and 2 rows up for an 8-row one. Its last four columns come from the current
        // buffer's columns 12 to 15, the ones just left of the macroblock, and those before from
        // prev's columns 16 on.
        const int n = (k == 0 || c444) ? 16 : 8, first = lag ? (n == 16 ? 0 : 2) : 4, own = n - 4;
        for (int r = 0; r < n; ++r)
          for (int c = 0; c < n; ++c)
            at(k, r, c) = !lag      ? cur.s[k * H264D_WORK_PLANE + (4 + r) * R + 16 + c]
                          : c < own ? prev.s[k * H264D_WORK_PLANE + (first + r) * R + 16 + c]
                                    : cur.s[k * H264D_WORK_PLANE + (first + r) * R + 12 + c - own];
      }
      // The plain slots take the current buffer for both arguments, the lagged ones the previous
      // buffer first.
      e.t->copy_out[slot](&out, lag ? prev.s : cur.s, cur.s);
      ASSERT_EQ(pic, want) << "copy_out " << slot;
    }
  }
};

// An empty fixture: Depth is an integral constant that carries the bit depth as a type, which is
// what googletest's typed suites need.
template <class Depth>
class H264DspCheck : public ::testing::Test {};
using Depths = ::testing::Types<std::integral_constant<int, 8>, std::integral_constant<int, 9>,
                                std::integral_constant<int, 10>>;
struct DepthName {
  template <class Depth>
  static std::string GetName(int) {
    // Names the suites 8bit, 9bit and 10bit in place of googletest's running index.
    return std::to_string(Depth::value) + "bit";
  }
};
TYPED_TEST_SUITE(H264DspCheck, Depths, DepthName);

// The check is a plain function, so a fatal assertion leaves only that function. The test bodies
// do nothing after the call, and this ends the test as well.
TYPED_TEST(H264DspCheck, EverySlotOfTheTableHoldsAKernel) {
  Check<TypeParam::value>::EverySlotOfTheTableHoldsAKernel();
}
TYPED_TEST(H264DspCheck, IntraPredictionMatchesTheModels) {
  Check<TypeParam::value>::IntraPredictionMatchesTheModels();
}
TYPED_TEST(H264DspCheck, TransformsMatchTheModelAndReducedPathsEqualTheFull) {
  Check<TypeParam::value>::TransformsMatchTheModelAndReducedPathsEqualTheFull();
}
TYPED_TEST(H264DspCheck, AdversarialCoefficientsStayInsideTheBlock) {
  Check<TypeParam::value>::AdversarialCoefficientsStayInsideTheBlock();
}
TYPED_TEST(H264DspCheck, LumaInterpolationMatchesTheModelAtEveryPositionAndAlignment) {
  Check<TypeParam::value>::LumaInterpolationMatchesTheModelAtEveryPositionAndAlignment();
}
TYPED_TEST(H264DspCheck, Luma16x16EqualsFour8x8Calls) {
  Check<TypeParam::value>::Luma16x16EqualsFour8x8Calls();
}
TYPED_TEST(H264DspCheck, ChromaInterpolationMatchesTheModel) {
  Check<TypeParam::value>::ChromaInterpolationMatchesTheModel();
}
TYPED_TEST(H264DspCheck, WeightingMatchesTheModelOverTheWholeArgumentRange) {
  Check<TypeParam::value>::WeightingMatchesTheModelOverTheWholeArgumentRange();
}
TYPED_TEST(H264DspCheck, DeblockingMatchesTheModel) { Check<TypeParam::value>::DeblockingMatchesTheModel(); }
TYPED_TEST(H264DspCheck, CopyOutWritesTheMacroblockAndTheLaggedMacroblock) {
  Check<TypeParam::value>::CopyOutWritesTheMacroblockAndTheLaggedMacroblock();
}

// ---------------------------------------------------------------------------
// The ARMv6, NEON and x86 sets against the portable set: every slot a set fills
// runs on the same inputs in both tables (random data, 0/255 extremes, every
// source alignment) and must leave the same buffer. Coefficient blocks go
// in the layout each table asks for.

struct AltSet {
  // Also becomes the end of the test's name, so it must be unique in the list and consist of
  // letters, digits and underscores.
  const char* name;
  // These also seed the fixture's generator, so the entries that differ only in their x86 level
  // meet the same random sequence.
  uint32_t flags;
  int x86 = -1;  // the x86 set's level over the NEON set; -1 as the CPU chooses
};
// Found by googletest through the type's namespace. Without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const AltSet& s, std::ostream* os) { *os << s.name; }

// Two contexts side by side, one with the portable table and one with the set under test. A test
// hands agree a call, which runs on both tables from the same start.
class H264DspCheckSets : public ::testing::TestWithParam<AltSet> {
 protected:
  using Table = h264d_dsp_table;
  std::unique_ptr<H264DecMbCtx> pmb{new H264DecMbCtx{}}, amb{new H264DecMbCtx{}};
  Table* p = nullptr;  // portable
  Table* a = nullptr;  // the set
  std::mt19937 rng{GetParam().flags};
  void SetUp() override {
    h264d_dsp_init(pmb.get(), 0);
    h264d_dsp_init(amb.get(), GetParam().flags);
    p = h264d_dsp_for_depth(pmb.get(), 0);
    a = h264d_dsp_for_depth(amb.get(), 0);
    // For a fixed level the table is built by hand: portable, then NEON, then x86 over it. The
    // order matters, since each install replaces slots of the one before, and the result does not
    // depend on what the CPU would choose by itself.
    if (const int level = GetParam().x86; level >= 0) {
      // Skipping in SetUp keeps the test body from running, which on such a CPU would execute
      // unknown instructions.
      if (level > h264d_x86_level()) GTEST_SKIP() << "this CPU has no x86 set of level " << level;
      h264d_dsp_init(amb.get(), 0);
      h264d_install_neon(a);
      if (level > 0) {
        h264d_install_x86(a, level);
        // The tables of 9 and 10 bits have indexes 1 and 2, the depth less 8, and get their own
        // x86 kernels from the same level.
        for (int depth = 9; depth <= 10; ++depth)
          h264d_install_x86_16(reinterpret_cast<h264d_dsp_table16*>(h264d_dsp_for_depth(amb.get(), depth - 8)), depth);
      }
    }
  }
  // The x86 set this table carries over NEON (0 none).
  int x86Level() const {
    // Without the NEON flag there is no x86 set at all. Otherwise the parameter decides, and -1
    // asks the CPU, the same choice the table's init is expected to have made.
    const int level = GetParam().x86;
    return !(GetParam().flags & CPU_FEATURE_NEON) ? 0 : level >= 0 ? level : h264d_x86_level();
  }
  int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  void fill(uint8_t* s, size_t n, int pattern) {
    // 0 random, 1 only 0 and 255, 2 a smooth ramp with noise (edges the
    // deblocking filters take)
    const int base = rand(0, 255);
    // The base is drawn once per call, so pattern 2 stays within 6 of one value over the whole
    // buffer. Steps that small pass the deblocking thresholds often.
    for (size_t i = 0; i < n; ++i)
      s[i] = pattern == 0   ? uint8_t(rand(0, 255))
             : pattern == 1 ? uint8_t(rand(0, 1) ? 255 : 0)
                            : uint8_t(std::clamp(base + rand(-6, 6), 0, 255));
  }
  struct Buf {
    alignas(64) uint8_t s[3 * H264D_WORK_PLANE];
  };
  // Runs `run(table, buffer)` on two copies; both must agree byte for byte.
  template <class Run>
  ::testing::AssertionResult agree(const Buf& start, Run run) {
    // The start buffer is left unchanged, so callers can use it for many kernels. The call runs
    // twice and must not draw random numbers itself, or the two tables would get different inputs.
    Buf x = start, y = start;
    run(p, x.s);
    run(a, y.s);
    for (size_t i = 0; i < sizeof(x.s); ++i)
      if (x.s[i] != y.s[i])
        return ::testing::AssertionFailure() << "byte " << i << " (row " << i / R << ", col " << i % R
                                             << "): portable " << int(x.s[i]) << ", set " << int(y.s[i]);
    return ::testing::AssertionSuccess();
  }
  // The row goes past the first plane if it is large enough; the callers choose rows that keep the
  // block and its neighbours in the buffer.
  static uint8_t* at(uint8_t* s, int row, int col) { return s + row * R + col; }
};

TEST_P(H264DspCheckSets, TheSetFillsItsSlotsAndOnlyThe8BitTable) {
  const bool neon = GetParam().flags & CPU_FEATURE_NEON, armv6 = GetParam().flags & CPU_FEATURE_ARMV6;
  void** ps = reinterpret_cast<void**>(p);
  void** as = reinterpret_cast<void**>(a);
  // Under NEON the coefficients are stored column by column, and these two fields tell the
  // producer so. Code that fills a block has to look at them, as the transform tests below do.
  EXPECT_EQ(a->scan4x4_offset, neon ? 32 : 0);
  EXPECT_EQ(a->coef_transposed, neon ? 1 : 0);
  // Slots (word indexes) each set replaces.
  std::vector<int> want;
  // Both ends are included. The ranges must be added in rising order, as the vector is later
  // compared element by element with one collected by slot number.
  auto range = [&](int from, int to) {
    for (int i = from; i <= to; ++i) want.push_back(i);
  };
  if (neon) {
    if (x86Level() > 0) range(3, 20);  // pred4x4, pred8x8l
    range(21, 24);   // pred16x16
    range(25, 29);   // pred_chroma 0-4
    range(33, 128);  // mc_luma (4x4 ones from the ARMv6 set)
    range(129, 138); // mc_chroma, the four transform slots
    if (x86Level() > 0) range(139, 142);  // deblock_strong
    range(143, 146); // deblock_normal
    range(x86Level() > 0 ? 147 : 148, 150); // weight (2,) 4, 8, 16
    range(x86Level() > 0 ? 151 : 152, 154); // biweight (2,) 4, 8, 16
    if (x86Level() > 0) want.push_back(156);  // copy_out, lagged 4:2:0
    range(161, 162); // bypass 4x4, 8x8
    range(169, 170); // deblock_chroma_pair
  } else if (armv6) {
    // All luma slots, then chroma without 129 and 132, the two-sample wide kernels of the put and
    // the average form, which stay portable; 135 is the first of the transform slots.
    range(33, 128);
    want.insert(want.end(), {130, 131, 133, 134, 135});
  }
  std::vector<int> got;
  // A slot counts as replaced when its pointer differs from the portable one. A kernel that is
  // missing from the set and one that was added without being listed both fail the comparison.
  for (int slot = 3; slot < int(H264D_DSP_SLOTS); ++slot)
    if (ps[slot] != as[slot]) got.push_back(slot);
  EXPECT_EQ(got, want);
  // Under NEON alone the 4x4 luma kernels are the ARMv6 ones, with or
  // without its flag; the x86 set has its own.
  if (neon && x86Level() == 0) {
    // A third context with the ARMv6 flag alone supplies the pointers to compare with.
    auto both = std::make_unique<H264DecMbCtx>();
    h264d_dsp_init(both.get(), CPU_FEATURE_ARMV6);
    Table* v6 = h264d_dsp_for_depth(both.get(), 0);
    for (int op = 0; op < 2; ++op)
      for (int pos = 0; pos < 16; ++pos) EXPECT_EQ(a->mc_luma[op][0][pos], v6->mc_luma[op][0][pos]);
  }
  // Over the NEON set the x86 set has its own kernel in every slot the NEON
  // set fills: on x86 none runs through the NEON mapping.
  if (neon && x86Level() > 0) {
    // A table of NEON over portable, with no x86 kernels. Wherever it differs from the portable
    // one NEON has a kernel, and the set under test must hold another pointer there.
    auto only = std::make_unique<H264DecMbCtx>();
    h264d_dsp_init(only.get(), 0);
    Table* n = h264d_dsp_for_depth(only.get(), 0);
    h264d_install_neon(n);
    void** ns = reinterpret_cast<void**>(n);
    for (int slot = 3; slot < int(H264D_DSP_SLOTS); ++slot)
      if (ns[slot] != ps[slot]) { EXPECT_NE(as[slot], ns[slot]) << "slot " << slot; }
  }
  // The 9- and 10-bit tables take no ARM set; under the NEON flag on x86-64
  // they take the x86 set (H264DspCheckSets16).
  const bool x86_16 = x86Level() > 0;
  // intra 4x4 to chroma plane, mc, idct 4x4 and 8x8, both edge filters and
  // the weights, the lagged copy-outs.
  const std::pair<size_t, size_t> x86_ranges[] = {{3, 29},    {33, 134},  {137, 154},
                                                  {156, 156}, {158, 158}, {169, 170}};
  // Indexes 1 and 2 are the tables for 9 and 10 bits.
  for (int depth = 1; depth < 3; ++depth) {
    void** pd = reinterpret_cast<void**>(h264d_dsp_for_depth(pmb.get(), depth));
    void** ad = reinterpret_cast<void**>(h264d_dsp_for_depth(amb.get(), depth));
    for (size_t slot = 2; slot < H264D_DSP_SLOTS; ++slot) {
      // The ranges are inclusive. A slot in one of them has to differ when an x86 set is active;
      // any other slot, and every slot without x86, has to equal the portable one.
      const bool x86_slot = std::any_of(std::begin(x86_ranges), std::end(x86_ranges),
                                        [slot](auto r) { return slot >= r.first && slot <= r.second; });
      if (x86_16 && x86_slot) EXPECT_NE(pd[slot], ad[slot]) << depth << " " << slot;
      else EXPECT_EQ(pd[slot], ad[slot]) << depth << " " << slot;
    }
  }
}

TEST_P(H264DspCheckSets, LumaInterpolationAtEveryPositionAlignmentAndStride) {
  constexpr int kStrides[] = {96, 24 * 4, 200};
  std::vector<uint8_t> plane(64 * 256);
  for (int stride : kStrides)
    for (int pattern = 0; pattern < 2; ++pattern)
      for (int align = 0; align < 16; ++align) {
        fill(plane.data(), plane.size(), pattern);
        // Eight rows and at least 16 samples into the plane, so the filter's taps above and to the
        // left of the block are in the buffer at each stride.
        const uint8_t* src = plane.data() + 8 * stride + 16 + align;
        Buf start;
        // The destination is random even when the source holds extremes: op 1 averages with it,
        // and op 0 must replace it completely.
        fill(start.s, sizeof(start.s), 0);
        for (int op = 0; op < 2; ++op)
          for (int size = 0; size < 3; ++size)
            for (int pos = 0; pos < 16; ++pos)
              ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->mc_luma[op][size][pos](at(s, 4, 16), src, stride); }))
                  << "op " << op << " size " << size << " pos " << pos << " align " << align << " stride " << stride
                  << " pattern " << pattern;
      }
}

TEST_P(H264DspCheckSets, ChromaInterpolationAtEveryFraction) {
  std::vector<uint8_t> plane(32 * 128);
  for (int pattern = 0; pattern < 2; ++pattern)
    for (int align = 0; align < 8; ++align) {
      fill(plane.data(), plane.size(), pattern);
      // Four rows down, as the two-tap filter reads no row above the block and one below it.
      const uint8_t* src = plane.data() + 4 * 128 + 8 + align;
      Buf start;
      fill(start.s, sizeof(start.s), 0);
      for (int op = 0; op < 2; ++op)
        for (int size = 0; size < 3; ++size)
          for (int mx = 0; mx < 8; ++mx)
            for (int my = 0; my < 8; ++my)
              ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->mc_chroma[op][size](at(s, 24, 16), src, 128, mx, my); }))
                  << "op " << op << " size " << size << " mx " << mx << " my " << my << " align " << align;
    }
  // A block of 255 at the largest fractions stays 255.
  std::fill(plane.begin(), plane.end(), 255);
  Buf start{};
  for (int size = 1; size < 3; ++size) {
    Buf x = start;
    // With both fractions at 7 the weights are 1, 7, 7 and 49, which add up to 64. The sum 64 *
    // 255 + 32 = 16352 shifts to 255; a weight held one too small would show as 254 or less.
    a->mc_chroma[0][size](at(x.s, 24, 16), plane.data() + 4 * 128 + 8, 128, 7, 7);
    EXPECT_EQ(*at(x.s, 24, 16), 255);
  }
}

TEST_P(H264DspCheckSets, WeightingOverTheArgumentRange) {
  for (int round = 0; round < 200; ++round) {
    Buf start;
    fill(start.s, sizeof(start.s), round % 3 == 1 ? 1 : 0);
    // Round 1 of 4 puts the weight at an end of its range and round 2 the offset, while the other
    // rounds draw both freely.
    const int extreme = round % 4;
    const int log2 = rand(0, 7);
    const int w = extreme == 1 ? (rand(0, 1) ? 127 : -128) : rand(-128, 127);
    const int o = extreme == 2 ? (rand(0, 1) ? 127 : -128) : rand(-128, 127);
    for (int k = 0; k < 4; ++k)
      ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->weight[k](at(s, 4, 16), log2, w, o); }))
          << "weight " << k << " log2 " << log2 << " w " << w << " o " << o;
    // Two lists: explicit (shift logWD + 1, rounding from the offsets) or implicit.
    int shift, wd, ws, rounding;
    if (round % 2) {
      const int logwd = rand(0, 7);
      wd = rand(-128, 127);
      // Keeps the sum of the two weights between -128 and 128, the limit that bounds the weighted
      // sum of two samples. With wd = 100 and a draw of -128, ws would be -228 and is held at
      // -128, for a sum of -28.
      ws = std::clamp(rand(-128, 128) - wd, -128, 127);
      shift = logwd + 1;
      // The averaged offset is moved in front of the shift, and the half of the divisor is added:
      // for logwd 2 and an averaged offset of 3 it is 3 * 8 + 4 = 28.
      rounding = ((rand(-128, 127) + rand(-128, 127) + 1) >> 1) * (1 << shift) + (1 << logwd);
    } else {
      ws = rand(-64, 128);
      wd = 64 - ws;
      shift = 6;
      rounding = 32;
    }
    for (int k = 0; k < 4; ++k)
      ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
        // The second source is row 24 of the same buffer, below the 16 rows from row 4 that are
        // written, so destination and source do not overlap.
        t->biweight[k](at(s, 4, 16), at(s, 24, 16), shift, wd, ws, rounding);
      })) << "biweight " << k << " shift " << shift << " wd " << wd << " ws " << ws << " rounding " << rounding;
  }
}

TEST_P(H264DspCheckSets, WeightingAtTheEndsOfItsRange) {
  struct One {
    int log2, w, o, sample, want;
  };
  // Worked for the third entry: (255 * 127 + 64) >> 7 = 253, less 128 is 125. The first two clip
  // at 0 and 255, and the last leaves the offset alone, because the sample is 0.
  for (const One& c : {One{1, -128, -128, 255, 0}, One{0, 127, 127, 255, 255}, One{7, 127, -128, 255, 125},
                       One{7, -128, 127, 0, 127}})
    for (int k = 1; k < 4; ++k) {
      Buf x;
      std::fill(std::begin(x.s), std::end(x.s), uint8_t(c.sample));
      a->weight[k](at(x.s, 4, 16), c.log2, c.w, c.o);
      EXPECT_EQ(*at(x.s, 4, 16), c.want) << c.log2 << " " << c.w << " " << c.o;
    }
  struct Two {
    int shift, wd, ws, rounding, p, q, want;
  };
  // Explicit logWD 7 with offsets 1 and 0; implicit 128 and -64.
  for (const Two& c : {Two{8, 64, 63, 384, 255, 255, 128}, Two{6, 128, -64, 32, 255, 0, 255},
                       Two{6, 128, -64, 32, 0, 255, 0}})
    for (int k = 1; k < 4; ++k) {
      Buf x;
      std::fill(std::begin(x.s), std::end(x.s), uint8_t(c.p));
      // The rows from 24 to 39 hold the second source in all 32 columns; the rest of the buffer
      // keeps the first sample value.
      std::fill(at(x.s, 24, 0), at(x.s, 40, 0), uint8_t(c.q));
      a->biweight[k](at(x.s, 4, 16), at(x.s, 24, 16), c.shift, c.wd, c.ws, c.rounding);
      EXPECT_EQ(*at(x.s, 4, 16), c.want) << c.wd << " " << c.ws;
    }
}

// A 4x4 or 8x8 block as the standard's transform computes it, refused when
// a sum leaves 16 bits (H.264 keeps conforming streams inside).
bool fitsIn16(const std::vector<int>& block, int n) {
  // The sums are held in 64 bits, so the check itself cannot overflow on a block it is about to
  // refuse.
  auto ok = [](int64_t v) { return v >= -32768 && v <= 32767; };
  std::vector<int64_t> m(block.begin(), block.end());
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int64_t> out(n * n);
    for (int line = 0; line < n; ++line) {
      int64_t v[8];
      // Pass 0 takes the rows and pass 1 the columns of its result, the order the kernels have to
      // match.
      for (int i = 0; i < n; ++i) v[i] = pass == 0 ? m[line * n + i] : m[i * n + line];
      int64_t r[8];
      if (n == 4) {
        const int64_t e = v[0] + v[2], f = v[0] - v[2], g = (v[1] >> 1) - v[3], h = v[1] + (v[3] >> 1);
        if (!ok(e) || !ok(f) || !ok(g) || !ok(h)) return false;
        r[0] = e + h, r[1] = f + g, r[2] = f - g, r[3] = e - h;
      } else {
        // The intermediate sums are checked as well as the outputs: a lane that overflows on the
        // way counts as a failure even if a later subtraction would bring it back.
        const int64_t e[8] = {v[0] + v[4], -v[3] + v[5] - v[7] - (v[7] >> 1), v[0] - v[4],
                              v[1] + v[7] - v[3] - (v[3] >> 1), (v[2] >> 1) - v[6], -v[1] + v[7] + v[5] + (v[5] >> 1),
                              v[2] + (v[6] >> 1), v[3] + v[5] + v[1] + (v[1] >> 1)};
        const int64_t f[8] = {e[0] + e[6], e[1] + (e[7] >> 2), e[2] + e[4], e[3] + (e[5] >> 2),
                              e[2] - e[4], (e[3] >> 2) - e[5], e[0] - e[6], e[7] - (e[1] >> 2)};
        for (int i = 0; i < 8; ++i)
          if (!ok(e[i]) || !ok(f[i])) return false;
        const int64_t o[8] = {f[0] + f[7], f[2] + f[5], f[4] + f[3], f[6] + f[1],
                              f[6] - f[1], f[4] - f[3], f[2] - f[5], f[0] - f[7]};
        std::copy(o, o + 8, r);
      }
      for (int i = 0; i < n; ++i) {
        // The rounding constant must fit on top: 32740 is a valid 16-bit number but 32772 is not.
        // The check applies in both passes, which is stricter than the second pass alone needs.
        if (!ok(r[i]) || !ok(r[i] + 32)) return false;
        if (pass == 0)
          out[line * n + i] = r[i];
        else
          out[i * n + line] = r[i];
      }
    }
    m = out;
  }
  return true;
}

TEST_P(H264DspCheckSets, TransformsAndResidualAddsInEachTablesLayout) {
  const bool transposed = a->coef_transposed;
  for (int round = 0; round < 600; ++round) {
    Buf start;
    fill(start.s, sizeof(start.s), round % 3 == 1 ? 1 : 0);
    for (int n : {4, 8}) {
      // Coefficients up to the last scan position, as big as 16 bits allow.
      const int count = n * n;
      // Every fifth round has the DC coefficient alone, the rest end at a random scan position.
      const int last = round % 5 == 0 ? 0 : rand(1, count - 1);
      const uint8_t* scan = n == 4 ? h264d_scan4x4_set.data() : h264d_scan8x8_set.data();
      // The second 64 entries of the 8x8 scan table are the field scan, taken in about half of the
      // 8x8 rounds.
      const int field = n == 8 && rand(0, 1) ? 64 : 0;
      const int limit = round % 2 ? 4096 : 300;
      std::vector<int> raster(count, 0);
      // Positions come from the scan, so the coefficients lie exactly where a decoder would put
      // them for this last index, and a shorter path may rely on the zeros elsewhere.
      for (int k = 0; k <= last; ++k) raster[scan[field + k]] = rand(-limit, limit);
      while (!fitsIn16(raster, n))
        for (int& c : raster) c /= 2;
      // Builds the block in the layout a table asks for: transposed, the coefficient of row y and
      // column x goes to x * n + y. Both tables thus get the same block, stored differently.
      auto coefs = [&](bool t) {
        std::vector<int16_t> c(64, 0);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) c[t ? x * n + y : y * n + x] = int16_t(raster[y * n + x]);
        return c;
      };
      ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
        std::vector<int16_t> c = coefs(t->coef_transposed);
        // A field-scanned 8x8 block passes last + 64, so the kernel does not judge it by zigzag
        // positions. DC alone passes a plain 0, as it is the first entry in both scans.
        if (n == 4)
          t->idct4x4_add(at(s, 8, 20), c.data(), last);
        else
          t->idct8x8_add(at(s, 8, 24), c.data(), last ? last + field : 0);
      })) << "idct " << n << " last " << last << " field " << field << " round " << round;
      // Bypass: any 16-bit residual, saturated.
      std::vector<int> res(count);
      // In every fourth round the residuals are the ends of the 16-bit range, where adding a
      // sample in 16 bits without saturation would wrap.
      for (int& r : res) r = round % 4 == 3 ? (rand(0, 1) ? 32767 : -32768) : rand(-300, 300);
      ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
        std::vector<int16_t> c(64);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) c[t->coef_transposed ? x * n + y : y * n + x] = int16_t(res[y * n + x]);
        if (n == 4)
          t->bypass4x4_add(at(s, 8, 20), c.data());
        else
          t->bypass8x8_add(at(s, 8, 24), c.data(), 63);
      })) << "bypass " << n << " round " << round;
    }
    // DC-only adds over the whole stored range, 32-bit extremes included.
    const int dcs[] = {rand(-3000, 3000), rand(-(1 << 20), 1 << 20), 31, -32, -33, 16352, -16353, 32767, -32768};
    const int dc = dcs[round % 9];
    ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->idct4x4_dc_add(at(s, 8, 20), dc); })) << dc;
    // The third value narrows dc to 16 bits, so a large one wraps. This happens once, before the
    // calls, and both tables see the same number.
    const int16_t quad[4] = {int16_t(rand(-32768, 32767)), int16_t(rand(-3000, 3000)), int16_t(dc),
                             int16_t(rand(-600, 600))};
    ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->chroma_dc_add(at(s, 24, 16), quad); }));
  }
  // A lone coefficient at row 0, column 1 lands where each layout puts it.
  Buf start{};
  std::fill(std::begin(start.s), std::end(start.s), uint8_t(128));
  ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
    int16_t c[16] = {};
    // In the transposed layout the coefficient of row 0, column 1 is at index 4, in the plain one
    // at 1.
    c[t->coef_transposed ? 4 : 1] = 640;
    t->idct4x4_add(at(s, 8, 20), c, 1);
  }));
  Buf x = start;
  int16_t c[16] = {};
  c[transposed ? 4 : 1] = 640;
  a->idct4x4_add(at(x.s, 8, 20), c, 1);
  // The lone 640 makes a row of 640, 320, -320, -640, that is +10 at the first sample and -10 at
  // the fourth, equal in all four rows. A set that read the block in the wrong layout would vary
  // down the column instead, and comparing two tables with the same mistake would not reveal it.
  EXPECT_NE(*at(x.s, 8, 20), *at(x.s, 8, 23));  // it varies along the row
  EXPECT_EQ(*at(x.s, 8, 20), *at(x.s, 11, 20));
}

// Damaged residuals: coefficients anywhere in 16 bits, whose sums leave the
// range. Every set holds the sums in 16-bit lanes, so they wrap alike and
// a damaged stream decodes to the same samples with each set.
TEST_P(H264DspCheckSets, TransformsOfOutOfRangeResidualsWrapAlike) {
  for (int round = 0; round < 400; ++round) {
    Buf start;
    fill(start.s, sizeof(start.s), round % 3 == 1 ? 1 : 0);
    for (int n : {4, 8}) {
      const int count = n * n;
      // At least 1, so the DC-only path is not part of this comparison. Every seventh round stays
      // at 1 or 2, where a reduced path could apply.
      const int last = round % 7 == 0 ? rand(1, 2) : rand(1, count - 1);
      const uint8_t* scan = n == 4 ? h264d_scan4x4_set.data() : h264d_scan8x8_set.data();
      std::vector<int> raster(count, 0);
      // Every third round stays within 40 of either end, so that nearly every sum overflows.
      // Unlike in the test above the block is not halved to fit.
      for (int k = 0; k <= last; ++k)
        raster[scan[k]] = round % 3 == 0 ? (rand(0, 1) ? 32767 - rand(0, 40) : -32768 + rand(0, 40))
                                         : rand(-32768, 32767);
      ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
        std::vector<int16_t> c(64, 0);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) c[t->coef_transposed ? x * n + y : y * n + x] = int16_t(raster[y * n + x]);
        if (n == 4)
          t->idct4x4_add(at(s, 8, 20), c.data(), last);
        else
          t->idct8x8_add(at(s, 8, 24), c.data(), last);
      })) << "idct " << n << " last " << last << " round " << round;
    }
  }
}

TEST_P(H264DspCheckSets, IntraPredictionAtEveryAvailability) {
  for (int round = 0; round < 40; ++round) {
    Buf start;
    // Even rounds are random and odd ones hold only 0 and 255. The whole buffer is filled, so
    // every neighbour a predictor may read has a value even when its bit says it is missing.
    fill(start.s, sizeof(start.s), round % 2);
    for (int avail = 0; avail < 16; ++avail) {
      for (int mode = 0; mode < 4; ++mode)
        ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->pred16x16[mode](at(s, 4, 16), avail); }))
            << "16x16 mode " << mode << " avail " << avail;
      for (int mode = 0; mode < 8; ++mode)
        ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->pred_chroma[mode](at(s, 20 + 4, 16), avail); }))
            << "chroma mode " << mode << " avail " << avail;
      for (int mode = 0; mode < 9; ++mode)
        ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->pred4x4[mode](at(s, 8, 12), avail); }))
            << "4x4 mode " << mode << " avail " << avail;
      // 8x8: DC's two sides, no above-left (8), no above-right (0x400).
      const uint32_t avail4 = (avail & 3) | (avail & 4 ? 8u : 0u) | (avail & 8 ? 0x400u : 0u);
      for (int mode = 0; mode < 9; ++mode)
        ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->pred8x8l[mode](at(s, 8, 8), avail4); }))
            << "8x8 mode " << mode << " avail " << std::hex << avail4;
    }
  }
  // The plane predictor's largest lanes: first halves 0, second halves 255.
  Buf start{};
  // The gradient is then 255 * 36 = 9180, and five times that, 45900, no longer fits a signed
  // 16-bit lane. The corner stays at 0 from the cleared buffer.
  for (int k = 0; k < 16; ++k) {
    *at(start.s, 3, 16 + k) = k < 8 ? 0 : 255;
    *at(start.s, 4 + k, 15) = k < 8 ? 0 : 255;
  }
  ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->pred16x16[3](at(s, 4, 16), 0); }));
  Buf x = start;
  a->pred16x16[3](at(x.s, 4, 16), 0);
  // With slopes of 717 and a = 16 * 510 = 8160, column 3 of the first row is (8160 - 4 * 717 - 7 *
  // 717 + 16) >> 5 = 9. Each further column adds 717 / 32, about 22, until the clip at 255. The
  // fixed numbers guard against both sets being wrong in the same way.
  const uint8_t row0[16] = {0, 0, 0, 9, 31, 53, 76, 98, 121, 143, 165, 188, 210, 233, 255, 255};
  EXPECT_TRUE(std::equal(row0, row0 + 16, at(x.s, 4, 16)));
}

TEST_P(H264DspCheckSets, EdgeFiltersOverThresholdsAndSegments) {
  for (int round = 0; round < 3000; ++round) {
    Buf start;
    fill(start.s, sizeof(start.s), round % 3);
    // tc bytes as the drivers pack them (tC0 + 1, 0 = segment off), or any byte.
    uint32_t tc = 0;
    // A byte is off in about a quarter of the draws and otherwise 0 to 26. Every seventh round
    // takes any byte, beyond what the tables give, and the sets must agree there too.
    for (int k = 0; k < 4; ++k) tc |= uint32_t(round % 7 == 6 ? rand(0, 255) : rand(0, 3) ? rand(0, 26) : 0) << (8 * k);
    // The kernels take the threshold less one, so 0 stands for an alpha of 1. Every eleventh round
    // goes to one end, 0 or 255.
    const int alpha = round % 11 == 0 ? rand(0, 1) * 255 : rand(0, 64);
    const int beta = round % 13 == 0 ? rand(0, 1) * 255 : rand(0, 18);
    // At the work buffer's line step and at a picture's (three times it).
    for (int slot = 0; slot < 4; ++slot)
      for (const ptrdiff_t rs : {ptrdiff_t{R}, ptrdiff_t{3 * R}}) {
        // Vertical edges at column 20 of rows 4-19, horizontal ones at row 8.
        const int row = slot < 2 ? 4 : 8, col = slot < 2 ? 20 : 16;
        ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) { t->deblock_normal[slot](s + row * rs + col, rs, tc, alpha, beta); })) << "slot " << slot << " stride " << rs << " tc " << std::hex << tc << std::dec << " alpha " << alpha
            << " beta " << beta;
      }
  }
}

// The two-plane chroma edges against the portable single-plane kernel on
// each plane, with thresholds apart per plane and planes the single kernel
// leaves alone (tc 0, alpha or beta below 0) beside filtered ones.
TEST_P(H264DspCheckSets, ChromaPairEdgesFilterAsTheSingleEdgeOnEachPlane) {
  for (int round = 0; round < 3000; ++round) {
    Buf start;
    fill(start.s, sizeof(start.s), round % 3);
    uint32_t tc[2] = {0, 0};
    int alpha[2], beta[2];
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 4; ++k)
        tc[c] |= uint32_t(round % 7 == 6 ? rand(0, 255) : rand(0, 3) ? rand(0, 26) : 0) << (8 * k);
      // One plane in ten is switched off completely, beside a plane that may be filtered. A kernel
      // that leaves early must look at both.
      if (rand(0, 9) == 0) tc[c] = 0;
      // A threshold of -1 means a limit of 0, which no difference can be below, so the plane stays
      // unchanged.
      alpha[c] = round % 11 == 0 ? rand(0, 1) * 255 : rand(0, 5) == 0 ? -1 : rand(0, 64);
      beta[c] = round % 13 == 0 ? rand(0, 1) * 255 : rand(0, 5) == 0 ? -1 : rand(0, 18);
    }
    for (int dir = 0; dir < 2; ++dir)
      for (const ptrdiff_t rs : {ptrdiff_t{R}, ptrdiff_t{3 * R}}) {
        // Vertical edges at column 20 of rows 4-11, horizontal ones at row 8;
        // Cr eight columns right of Cb.
        const int row = dir == 0 ? 4 : 8, col = dir == 0 ? 20 : 16;
        ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
          uint8_t* cb = s + row * rs + col;
          // The portable side runs the single-plane kernel twice, at 2 * dir + 1, the chroma slot
          // of that direction. The other side makes one call for both, so for a set without its
          // own pair kernel this checks the portable pair.
          if (t == p) {
            for (int c = 0; c < 2; ++c) t->deblock_normal[2 * dir + 1](cb + 8 * c, rs, tc[c], alpha[c], beta[c]);
          } else {
            t->deblock_chroma_pair[dir](cb, cb + 8, rs, tc[0], tc[1], alpha[0], alpha[1], beta[0], beta[1]);
          }
        })) << "dir " << dir << " stride " << rs << std::hex << " tc " << tc[0] << " " << tc[1] << std::dec << " alpha "
            << alpha[0] << " " << alpha[1] << " beta " << beta[0] << " " << beta[1];
      }
  }
}

TEST_P(H264DspCheckSets, CopyOutWritesWhatThePortableSetWrites) {
  constexpr int kStride = 48, kRows = 24;
  for (int round = 0; round < 50; ++round) {
    Buf prev, cur;
    fill(prev.s, sizeof(prev.s), round % 2);
    fill(cur.s, sizeof(cur.s), round % 2);
    for (int slot = 0; slot < 4; ++slot) {
      // The pictures start with equal random contents, so a set that writes more or fewer bytes
      // than the portable one is seen.
      std::vector<uint8_t> want(3 * kStride * kRows), got;
      fill(want.data(), want.size(), 0);
      got = want;
      auto run = [&](Table* t, std::vector<uint8_t>& pic) {
        H264DecMbOut out{};
        // Each plane has 24 rows and the block starts at row 2, column 8, which leaves a margin on
        // all sides for stray writes to land in.
        for (int k = 0; k < 3; ++k) out.mb_ptr[k] = pic.data() + k * kStride * kRows + 2 * kStride + 8;
        out.cur_stride = kStride;
        t->copy_out[slot](&out, prev.s, cur.s);
      };
      run(p, want);
      run(a, got);
      ASSERT_EQ(got, want) << "slot " << slot << " round " << round;
    }
  }
}

TEST_P(H264DspCheckSets, StrongEdgeFiltersOverThresholdsAndLineCounts) {
  for (int round = 0; round < 2000; ++round) {
    Buf start;
    fill(start.s, sizeof(start.s), round % 3);
    const int alpha = round % 11 == 0 ? rand(0, 1) * 255 : rand(0, 64);
    const int beta = round % 13 == 0 ? rand(0, 1) * 255 : rand(0, 18);
    for (int slot = 0; slot < 4; ++slot)
      for (int lines : {16, 8, 4})
        for (const ptrdiff_t rs : {ptrdiff_t{R}, ptrdiff_t{3 * R}}) {
          // Vertical edges at column 20 from row 2, horizontal ones at row 8.
          const int row = slot < 2 ? 2 : 8, col = slot < 2 ? 20 : 8;
          ASSERT_TRUE(agree(start, [&](Table* t, uint8_t* s) {
            t->deblock_strong[slot](s + row * rs + col, rs, alpha, beta, lines);
          })) << "slot " << slot << " stride " << rs << " lines " << lines << " alpha " << alpha << " beta " << beta;
        }
  }
}

// The 9- and 10-bit tables' x86 kernels against their portable ones:
// transforms over the whole stored coefficient range and the edge filters.
template <class BdTag>
class H264DspCheckSets16 : public ::testing::Test {
 protected:
  static constexpr int BD = BdTag::value, kMax = (1 << BD) - 1;
  using T16 = h264d_dsp_table16;
  struct Buf {
    alignas(64) uint16_t s[3 * H264D_WORK_PLANE];
  };
  std::unique_ptr<H264DecMbCtx> pmb = std::make_unique<H264DecMbCtx>(), amb = std::make_unique<H264DecMbCtx>();
  T16* p = nullptr;
  T16* a = nullptr;
  std::mt19937 rng{BD};
  void SetUp() override {
    // Without x86 kernels both tables would be the same and the comparison would prove nothing, so
    // the test is skipped.
    if (h264d_x86_level() == 0) GTEST_SKIP() << "no x86 set on this CPU";
    h264d_dsp_init(pmb.get(), 0);
    // The NEON flag is what brings in the x86 kernels of the high-depth tables, which have no NEON
    // ones.
    h264d_dsp_init(amb.get(), CPU_FEATURE_NEON);
    p = reinterpret_cast<T16*>(h264d_dsp_for_depth(pmb.get(), BD - 8));
    a = reinterpret_cast<T16*>(h264d_dsp_for_depth(amb.get(), BD - 8));
  }
  int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  // 0 random, 1 only 0 and the maximum, 2 a noisy flat area
  void fill(uint16_t* s, size_t n, int pattern) {
    const int base = rand(0, kMax);
    for (size_t i = 0; i < n; ++i)
      s[i] = uint16_t(pattern == 0   ? rand(0, kMax)
                      : pattern == 1 ? (rand(0, 1) ? kMax : 0)
                                     : std::clamp(base + rand(-24, 24), 0, kMax));
  }
  template <class Run>
  ::testing::AssertionResult agree(const Buf& start, Run run) {
    // As in the 8-bit fixture, the call runs once per table on copies of one start and has to use
    // the same inputs both times.
    Buf x = start, y = start;
    run(p, x.s);
    run(a, y.s);
    for (size_t i = 0; i < std::size(x.s); ++i)
      if (x.s[i] != y.s[i])
        return ::testing::AssertionFailure() << "sample " << i << " (row " << i / R << ", col " << i % R
                                             << "): portable " << x.s[i] << ", set " << y.s[i];
    return ::testing::AssertionSuccess();
  }
};
using HighDepths = ::testing::Types<std::integral_constant<int, 9>, std::integral_constant<int, 10>>;
TYPED_TEST_SUITE(H264DspCheckSets16, HighDepths);

TYPED_TEST(H264DspCheckSets16, TransformsAndEdgeFiltersAgreeWithThePortableSet) {
  constexpr int BD = TestFixture::BD;
  using T16 = typename TestFixture::T16;
  using Buf = typename TestFixture::Buf;
  T16* p = this->p;
  T16* a = this->a;
  // The fixture depends on the template parameter, so its members are reached through this-> or
  // TestFixture. The two lambdas bring the short names back.
  auto rand = [this](int lo, int hi) { return this->rand(lo, hi); };
  auto agree = [this](const Buf& start, auto run) { return this->agree(start, run); };
  // Makes sure the second table really holds another kernel; if it did not, all comparisons below
  // would pass without testing anything.
  EXPECT_NE(p->idct4x4_add, a->idct4x4_add);
  for (int round = 0; round < 1500; ++round) {
    Buf start;
    this->fill(start.s, std::size(start.s), round % 3);
    for (int n : {4, 8}) {
      const int last = round % 7 == 0 ? 0 : rand(1, n * n - 1);
      // One round in five goes up to 2^20 either way, the size of the stored 32-bit coefficients;
      // the others stay at 4096 or 1200.
      const int limit = round % 5 == 0 ? 1 << 20 : round % 2 ? 1 << 12 : 1200;
      ASSERT_TRUE(agree(start, [&](T16* t, uint16_t* s) {
        // The seed is made of round and size, and round * 8 + 4 never equals round * 8 + 8 of
        // another round, so each block is different.
        std::mt19937 same(round * 8 + n);  // the same coefficients for both tables
        std::vector<int32_t> c(64, 0);
        const uint8_t* scan = n == 4 ? h264d_scan4x4_set.data() : h264d_scan8x8_set.data();
        for (int k = 0; k <= last; ++k) c[scan[k]] = std::uniform_int_distribution<int>(-limit, limit)(same);
        if (n == 4) t->idct4x4_add(s + 8 * R + 20, c.data(), last);
        else t->idct8x8_add(s + 8 * R + 24, c.data(), last);
      })) << "idct " << n << " last " << last << " round " << round;
    }
    uint32_t tc = 0;
    // The scaled limit is 26 << 2 = 104 at 10 bits, which still fits a byte.
    for (int k = 0; k < 4; ++k) tc |= uint32_t(round % 7 == 6 ? rand(0, 255) : rand(0, 3) ? rand(0, 26 << (BD - 8)) : 0) << (8 * k);
    // The rare rounds take minus, zero or plus the largest threshold; with a negative one no line
    // may be filtered.
    const int alpha = round % 11 == 0 ? rand(-1, 1) * (255 << (BD - 8)) : rand(0, 64 << (BD - 8));
    const int beta = round % 13 == 0 ? rand(-1, 1) * (255 << (BD - 8)) : rand(0, 18 << (BD - 8));
    // At the work buffer's line step and at a picture's (three times it).
    for (int slot = 0; slot < 4; ++slot)
      for (const ptrdiff_t rs : {ptrdiff_t{R}, ptrdiff_t{3 * R}}) {
        const int row = slot < 2 ? 4 : 8, col = slot < 2 ? 20 : 16;
        ASSERT_TRUE(agree(start, [&](T16* t, uint16_t* s) { t->deblock_normal[slot](s + row * rs + col, rs, tc, alpha, beta); }))
            << "slot " << slot << " stride " << rs << " tc " << std::hex << tc << std::dec << " alpha " << alpha
            << " beta " << beta;
        // Both chroma planes at once (Cr eight samples right of Cb, its tc
        // the bytes reversed) against the portable kernel on each.
        if (slot & 1) {
          ASSERT_TRUE(agree(start, [&](T16* t, uint16_t* s) {
            uint16_t* cb = s + row * rs + col;
            // Cr also gets alpha and beta exchanged, which makes the two planes differ in all
            // their arguments without further draws.
            const uint32_t tcr = __builtin_bswap32(tc);
            if (t == p) {
              t->deblock_normal[slot](cb, rs, tc, alpha, beta);
              t->deblock_normal[slot](cb + 8, rs, tcr, beta, alpha);
            } else {
              // The arguments are grouped by kind, both alphas and then both betas, so the
              // exchange reads alpha, beta, beta, alpha. The pair table has one entry per
              // direction, hence slot >> 1.
              t->deblock_chroma_pair[slot >> 1](cb, cb + 8, rs, tc, tcr, alpha, beta, beta, alpha);
            }
          })) << "pair slot " << slot << " stride " << rs << " tc " << std::hex << tc;
        }
        // bS 4: vertical edges at column 20 from row 2, horizontal ones at row 8.
        for (int lines : {16, 8, 4})
          ASSERT_TRUE(agree(start, [&](T16* t, uint16_t* s) {
            t->deblock_strong[slot](s + (slot < 2 ? 2 : 8) * rs + (slot < 2 ? 20 : 8), rs, alpha, beta, lines);
          })) << "strong slot " << slot << " stride " << rs << " lines " << lines << " alpha " << alpha
              << " beta " << beta;
      }
  }
}

TYPED_TEST(H264DspCheckSets16, InterpolationAtEveryPositionAlignmentAndFraction) {
  using T16 = typename TestFixture::T16;
  using Buf = typename TestFixture::Buf;
  constexpr int kStride = 120;
  std::vector<uint16_t> plane(64 * kStride);
  for (int pattern = 0; pattern < 3; ++pattern)
    for (int align = 0; align < 8; ++align) {
      this->fill(plane.data(), plane.size(), pattern);
      // Eight rows and 16 samples of margin for the taps, as in the 8-bit test. The alignment
      // moves by samples, two bytes each, so 8 steps cover 16 bytes.
      const uint16_t* src = plane.data() + 8 * kStride + 16 + align;
      Buf start;
      this->fill(start.s, std::size(start.s), 0);
      for (int op = 0; op < 2; ++op) {
        for (int size = 0; size < 3; ++size)
          for (int pos = 0; pos < 16; ++pos)
            ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) { t->mc_luma[op][size][pos](s + 4 * R + 16, src, kStride); }))
                << "luma op " << op << " size " << size << " pos " << pos << " align " << align << " pattern " << pattern;
        for (int size = 0; size < 3; ++size)
          for (int mx = 0; mx < 8; ++mx)
            for (int my = 0; my < 8; ++my)
              ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) {
                t->mc_chroma[op][size](s + 24 * R + 16, src, kStride, mx, my);
              })) << "chroma op " << op << " size " << size << " mx " << mx << " my " << my << " align " << align;
      }
    }
}

TYPED_TEST(H264DspCheckSets16, IntraAndWeightingAgreeWithThePortableSet) {
  using T16 = typename TestFixture::T16;
  using Buf = typename TestFixture::Buf;
  constexpr int BD = TestFixture::BD;
  for (int round = 0; round < 200; ++round) {
    Buf start;
    this->fill(start.s, std::size(start.s), round % 3);
    for (int avail = 0; avail < 16; ++avail) {
      for (int mode = 0; mode < 4; ++mode)
        ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) { t->pred16x16[mode](s + 4 * R + 16, avail); }))
            << "16x16 mode " << mode << " avail " << avail;
      for (int mode = 0; mode < 8; ++mode)
        ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) { t->pred_chroma[mode](s + 24 * R + 16, avail); }))
            << "chroma mode " << mode << " avail " << avail;
      for (int mode = 0; mode < 9; ++mode)
        ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) { t->pred4x4[mode](s + 8 * R + 12, avail); }))
            << "4x4 mode " << mode << " avail " << avail;
      // The same spreading of bits as in the 8-bit test, since both depths share the meaning of
      // the flags.
      const uint32_t avail4 = (avail & 3) | (avail & 4 ? 8u : 0u) | (avail & 8 ? 0x400u : 0u);
      for (int mode = 0; mode < 9; ++mode)
        ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) { t->pred8x8l[mode](s + 8 * R + 8, avail4); }))
            << "8x8 mode " << mode << " avail " << std::hex << avail4;
    }
    // Offsets are scaled to the depth; explicit (logWD + 1) or implicit pairs.
    const int log2 = this->rand(0, 7), w = this->rand(-128, 127);
    const int o = this->rand(-128, 127) * (1 << (BD - 8));
    for (int k = 0; k < 4; ++k)
      ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) { t->weight[k](s + 4 * R + 16, log2, w, o); }))
          << "weight " << k << " log2 " << log2 << " w " << w << " o " << o;
    // The implicit values are the starting point, and odd rounds replace all four numbers by an
    // explicit set.
    int shift = 6, wd, ws, rounding = 32;
    if (round % 2) {
      const int logwd = this->rand(0, 7);
      wd = this->rand(-128, 127);
      ws = std::clamp(this->rand(-128, 128) - wd, -128, 127);
      shift = logwd + 1;
      // The extra factor scales the offset to the depth before it goes in front of the shift,
      // while the rounding half stays unscaled. Factors are multiplied because the offset may be
      // negative.
      rounding = ((this->rand(-128, 127) + this->rand(-128, 127) + 1) >> 1) * (1 << (BD - 8)) * (1 << shift) +
                 (1 << logwd);
    } else {
      ws = this->rand(-64, 128);
      wd = 64 - ws;
    }
    for (int k = 0; k < 4; ++k)
      ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) {
        t->biweight[k](s + 4 * R + 16, s + 24 * R + 16, shift, wd, ws, rounding);
      })) << "biweight " << k << " shift " << shift << " wd " << wd << " ws " << ws << " rounding " << rounding;
  }
}

TYPED_TEST(H264DspCheckSets16, ThePlanesLargestLanesAndTheCopyOutsAgree) {
  using T16 = typename TestFixture::T16;
  using Buf = typename TestFixture::Buf;
  constexpr int kMax = TestFixture::kMax;
  // First halves of the edges 0, second halves the maximum: the plane's
  // gradients at their largest, for luma and chroma.
  for (int n : {16, 8}) {
    Buf start{};
    uint16_t* blk = start.s + (n == 16 ? 4 * R + 16 : 24 * R + 16);
    // The loop starts at -1 to set the corner, which both the row and the column writes reach. At
    // 10 bits the luma gradient is 1023 * 36 = 36828, too large for a signed 16-bit lane even
    // before it is scaled.
    for (int k = -1; k < n; ++k) {
      blk[-R + k] = k < n / 2 ? 0 : kMax;
      blk[k * R - 1] = k < n / 2 ? 0 : kMax;
    }
    ASSERT_TRUE(this->agree(start, [&](T16* t, uint16_t* s) {
      // Slot 3 is the plane of the 16x16 predictors and slot 4 that of chroma; both run with all
      // neighbours available.
      if (n == 16) t->pred16x16[3](s + 4 * R + 16, 0);
      else t->pred_chroma[4](s + 24 * R + 16, 0);
    })) << "plane " << n;
  }
  constexpr int kStride = 48, kRows = 24;
  for (int round = 0; round < 50; ++round) {
    Buf prev, cur;
    this->fill(prev.s, std::size(prev.s), round % 3);
    this->fill(cur.s, std::size(cur.s), round % 3);
    for (int slot = 0; slot < 4; ++slot) {
      std::vector<uint16_t> want(3 * kStride * kRows), got;
      this->fill(want.data(), want.size(), 0);
      got = want;
      auto run = [&](T16* t, std::vector<uint16_t>& pic) {
        H264DecMbOut out{};
        for (int k = 0; k < 3; ++k) out.mb_ptr[k] = pic.data() + k * kStride * kRows + 2 * kStride + 8;
        out.cur_stride = kStride;
        // Both buffers are passed to each slot, so the plain forms show which of the two they read
        // as well.
        t->copy_out[slot](&out, prev.s, cur.s);
      };
      run(this->p, want);
      run(this->a, got);
      ASSERT_EQ(got, want) << "slot " << slot << " round " << round;
    }
  }
}

// The packed word operations the ARMv6 set is written with (the compiler's on
// ARM, simd32.h's elsewhere) against their per-lane definitions.
TEST(H264DspCheckSimd32, WordOperationsMatchTheirLaneDefinitions) {
  std::mt19937 rng(7);
  // Bytes and halves at the points where carries, signs and saturation change.
  const uint32_t edges[] = {0, 0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu, 0x01010101u, 0xFF00FF00u, 0x00800080u, 0x7FFF8000u};
  auto byte = [](uint32_t x, int k) { return int((x >> (8 * k)) & 0xFF); };
  auto half = [](uint32_t x, int k) { return int(int16_t(x >> (16 * k))); };
  for (int i = 0; i < 20000; ++i) {
    // The first 64 rounds go through all pairs of the eight edge values, i % 8 for one operand and
    // i / 8 for the other; after that both are random.
    const uint32_t a = i < 64 ? edges[i % 8] : rng(), b = i < 64 ? edges[i / 8] : rng();
    for (int k = 0; k < 4; ++k) {
      // The mean rounds down and must not lose the carry: 255 and 255 give 255, which takes nine
      // bits on the way.
      ASSERT_EQ(byte(__uhadd8(a, b), k), (byte(a, k) + byte(b, k)) >> 1) << std::hex << a << " " << b;
      ASSERT_EQ(byte(__uqadd8(a, b), k), std::min(255, byte(a, k) + byte(b, k))) << std::hex << a << " " << b;
      ASSERT_EQ(byte(__uqsub8(a, b), k), std::max(0, byte(a, k) - byte(b, k))) << std::hex << a << " " << b;
    }
    for (int k = 0; k < 2; ++k) {
      // The cast wraps the expected sum to 16 bits, as the operation does not saturate: 32767 + 1
      // becomes -32768.
      ASSERT_EQ(half(__sadd16(a, b), k), int16_t(half(a, k) + half(b, k)));
      ASSERT_EQ(half(__ssub16(a, b), k), int16_t(half(a, k) - half(b, k)));
      // Adds bytes 0 and 2 of b, taken as unsigned, to the two halves of a; bytes 1 and 3 must
      // have no effect.
      ASSERT_EQ(half(__uxtab16(a, b), k), int16_t(half(a, k) + byte(b, 2 * k)));
      // Saturates to 13 unsigned bits, so negative halves become 0 and large ones 8191.
      ASSERT_EQ(half(__usat16(a, 13), k), std::clamp(half(a, k), 0, 8191));
    }
    // Two products of -32768 by itself plus 5 make 2147483653, beyond a signed 32-bit number. The
    // sum is therefore taken in 64 bits and only its low 32 bits are compared.
    const int64_t dual = 5 + int64_t{half(a, 0)} * half(b, 0) + int64_t{half(a, 1)} * half(b, 1);
    ASSERT_EQ(uint32_t(__smlad(a, b, 5)), uint32_t(dual));
  }
}

// The entry neon is pinned to level 0 so that its own kernels are tested on x86 too, and both
// leaves the choice to the CPU. The two x86 entries force one level each and skip themselves where
// it is not supported.
INSTANTIATE_TEST_SUITE_P(Sets, H264DspCheckSets,
                         ::testing::Values(AltSet{"armv6", CPU_FEATURE_ARMV6}, AltSet{"neon", CPU_FEATURE_NEON, 0},
                                           AltSet{"both", CPU_FEATURE_ARMV6 | CPU_FEATURE_NEON},
                                           AltSet{"x86_ssse3", CPU_FEATURE_NEON, 1},
                                           AltSet{"x86_avx2", CPU_FEATURE_NEON, 2}),
                         [](const ::testing::TestParamInfo<AltSet>& i) { return std::string(i.param.name); });

}  // namespace
