// The graphics layer's copies, fills, raster operations and region
// arithmetic on a 1920x1200x32 surface, each beside pixman (and memcpy or
// memset for the plain copies and fills) in the same run.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/graph.h"

namespace {

constexpr int W = 1920, H = 1200;

struct Surface {
  HGDC gdc = nullptr;
  GBitmap* bitmap = nullptr;
  uint32_t* words() const { return reinterpret_cast<uint32_t*>(bitmap->pixels); }
  int strideWords() const { return bitmap->rowStride / 4; }
};

// Three surfaces of one bitmap format (8: 32-bit, 6: 16-bit) filled from
// seeds first, first + 1, first + 2.
struct World {
  int window = 0;
  HGDC screen = nullptr;
  uint32_t format;
  Surface dst, srcA, srcB;
  explicit World(uint32_t format = 8, uint32_t first = 1) : format(format) {
    GDC_create(&window, &screen);
    dst = make(first);
    srcA = make(first + 1);
    srcB = make(first + 2);
  }
  Surface make(uint32_t seed) {
    Surface s;
    GDC_createCompatible(screen, &s.gdc);
    GBitmapInfo info{W, H, format, nullptr};
    Bitmap_create(s.gdc, &info, nullptr, &s.bitmap);
    GDC_selectBitmap(s.gdc, s.bitmap);
    std::mt19937 rng(seed);
    for (int i = 0; i < s.bitmap->rowStride / 4 * H; ++i) s.words()[i] = rng();
    return s;
  }
};

World& world() {
  static World w;
  return w;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 4); }

// Copies alternate between two sources so that no row is already equal;
// bpp is the world's bits per pixel.
void copyOurs(benchmark::State& state, World& w, int bpp) {
  int shift = int(state.range(0));
  bool flip = false;
  for (auto _ : state) {
    const Surface& s = flip ? w.srcA : w.srcB;
    flip = !flip;
    GDC_bitBlt(w.dst.gdc, shift, 0, W - shift, H, s.gdc, 0, 0, 0xCC, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H * bpp / 8);
}
void copyPixman(benchmark::State& state, World& w, int bpp) {
  int shift = int(state.range(0));
  bool flip = false;
  for (auto _ : state) {
    const Surface& s = flip ? w.srcA : w.srcB;
    flip = !flip;
    pixman_blt(s.words(), w.dst.words(), s.strideWords(), w.dst.strideWords(), bpp, bpp, 0, 0, shift, 0, W - shift,
               H);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H * bpp / 8);
}
void BM_Copy_Ours(benchmark::State& state) { copyOurs(state, world(), 32); }
void BM_Copy_Pixman(benchmark::State& state) { copyPixman(state, world(), 32); }
void BM_Copy_Memcpy(benchmark::State& state) {
  auto& w = world();
  bool flip = false;
  size_t bytes = size_t(w.dst.bitmap->rowStride) * H;
  for (auto _ : state) {
    const Surface& s = flip ? w.srcA : w.srcB;
    flip = !flip;
    std::memcpy(w.dst.words(), s.words(), bytes);
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
BENCHMARK(BM_Copy_Ours)->Arg(0)->Arg(3)->ArgName("dx");
BENCHMARK(BM_Copy_Pixman)->Arg(0)->Arg(3)->ArgName("dx");
BENCHMARK(BM_Copy_Memcpy);

// Scrolling within one surface by a row (source below: top-down; source
// above: bottom-up).
void BM_Scroll_Ours(benchmark::State& state) {
  auto& w = world();
  bool up = state.range(0) == 0;
  for (auto _ : state) {
    if (up)
      GDC_bitBlt(w.dst.gdc, 0, 0, W, H - 1, w.dst.gdc, 0, 1, 0xCC, nullptr);
    else
      GDC_bitBlt(w.dst.gdc, 0, 1, W, H - 1, w.dst.gdc, 0, 0, 0xCC, nullptr);
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
void BM_Scroll_Pixman(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    pixman_blt(w.dst.words(), w.dst.words(), w.dst.strideWords(), w.dst.strideWords(), 32, 32, 0, 1, 0, 0, W, H - 1);
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
BENCHMARK(BM_Scroll_Ours)->Arg(0)->Arg(1)->ArgName("down");
BENCHMARK(BM_Scroll_Pixman);

// Fills the rectangles with one of two colours per iteration, alternating
// unless `same`.
void fillOurs(benchmark::State& state, const std::vector<GraphRect>& rects, bool same) {
  auto& w = world();
  GBrush* a = nullptr;
  GBrush* b = nullptr;
  Brush_createSolid(0x01123456, &a);
  Brush_createSolid(0x01654321, &b);
  bool flip = false;
  for (auto _ : state) {
    GDC_selectBrush(w.dst.gdc, flip && !same ? b : a);
    flip = !flip;
    for (const GraphRect& r : rects) GDC_fillRect(w.dst.gdc, &r);
    benchmark::ClobberMemory();
  }
  GDC_selectBrush(w.dst.gdc, nullptr);
  Brush_destroy(&a);
  Brush_destroy(&b);
}

void BM_SolidFill_Ours(benchmark::State& state) {
  fillOurs(state, {GraphRect{0, 0, W, H}}, false);
  setBytes(state);
}
void BM_SolidFill_Pixman(benchmark::State& state) {
  auto& w = world();
  bool flip = false;
  for (auto _ : state) {
    pixman_fill(w.dst.words(), w.dst.strideWords(), 32, 0, 0, W, H, flip ? 0x563412 : 0x214365);
    flip = !flip;
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
void BM_SolidFill_Memset(benchmark::State& state) {
  auto& w = world();
  bool flip = false;
  size_t bytes = size_t(w.dst.bitmap->rowStride) * H;
  for (auto _ : state) {
    std::memset(w.dst.words(), flip ? 0x12 : 0x34, bytes);
    flip = !flip;
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
BENCHMARK(BM_SolidFill_Ours);
BENCHMARK(BM_SolidFill_Pixman);
BENCHMARK(BM_SolidFill_Memset);

uint32_t gPattern[64];

void BM_PatternFill_Ours(benchmark::State& state) {
  auto& w = world();
  for (int i = 0; i < 64; ++i) gPattern[i] = uint32_t(i * 0x01030507);
  GBitmapInfo info{8, 8, 8, nullptr};
  GBrush* brush = nullptr;
  Brush_create(w.dst.gdc, &info, gPattern, &brush);
  GDC_selectBrush(w.dst.gdc, brush);
  GraphRect r{0, 0, W, H};
  for (auto _ : state) {
    GDC_fillRect(w.dst.gdc, &r);
    benchmark::ClobberMemory();
  }
  GDC_selectBrush(w.dst.gdc, nullptr);
  Brush_destroy(&brush);
  setBytes(state);
}
void BM_PatternFill_Pixman(benchmark::State& state) {
  auto& w = world();
  pixman_image_t* tile = pixman_image_create_bits(PIXMAN_x8r8g8b8, 8, 8, gPattern, 32);
  pixman_image_set_repeat(tile, PIXMAN_REPEAT_NORMAL);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, w.dst.words(), w.dst.bitmap->rowStride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, tile, nullptr, d, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(tile);
  pixman_image_unref(d);
  setBytes(state);
}
BENCHMARK(BM_PatternFill_Ours);
BENCHMARK(BM_PatternFill_Pixman);

// Pattern XOR destination: a read-modify-write pass. pixman has no raster
// operations; its solid ADD is the same amount of memory work.
void BM_Rop5A_Ours(benchmark::State& state) {
  auto& w = world();
  GBrush* brush = nullptr;
  Brush_createSolid(0x01808080, &brush);
  GDC_selectBrush(w.dst.gdc, brush);
  for (auto _ : state) {
    GDC_bitBlt(w.dst.gdc, 0, 0, W, H, nullptr, 0, 0, 0x5A, nullptr);
    benchmark::ClobberMemory();
  }
  GDC_selectBrush(w.dst.gdc, nullptr);
  Brush_destroy(&brush);
  setBytes(state);
}
void BM_Rop5A_PixmanAdd(benchmark::State& state) {
  auto& w = world();
  pixman_color_t c{0x1010, 0x1010, 0x1010, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&c);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, w.dst.words(), w.dst.bitmap->rowStride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_ADD, solid, nullptr, d, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(solid);
  pixman_image_unref(d);
  setBytes(state);
}
BENCHMARK(BM_Rop5A_Ours);
BENCHMARK(BM_Rop5A_PixmanAdd);

// Two grids of n cells each, the second shifted by half a cell.
std::vector<GraphRect> grid(int n, int offset) {
  int side = 1;
  while (side * side < n) ++side;
  int cell = 1800 / side;
  std::vector<GraphRect> r;
  for (int y = 0; y < side && int(r.size()) < n; ++y)
    for (int x = 0; x < side && int(r.size()) < n; ++x)
      r.push_back({x * cell + offset, y * cell + offset, x * cell + offset + cell - 2, y * cell + offset + cell - 2});
  return r;
}

// One combine of two shifted grids of n rectangles each, ours against
// pixman's matching operation on the same rectangles.
void regionOurs(benchmark::State& state, uint32_t mode) {
  int n = int(state.range(0));
  auto a = grid(n, 0), b = grid(n, 3);
  GraphRegion ra = nullptr, rb = nullptr, out = nullptr;
  Region_create(uint32_t(n), a.data(), &ra);
  Region_create(uint32_t(n), b.data(), &rb);
  Region_create(1, a.data(), &out);
  for (auto _ : state) {
    Region_combine(ra, rb, mode, out);
    benchmark::DoNotOptimize(out->count);
  }
  state.counters["rects"] = out->count;
  Region_destroy(&ra);
  Region_destroy(&rb);
  Region_destroy(&out);
}
using PixmanCombine = pixman_bool_t (*)(pixman_region32_t*, const pixman_region32_t*, const pixman_region32_t*);
void regionPixman(benchmark::State& state, PixmanCombine combine) {
  int n = int(state.range(0));
  auto a = grid(n, 0), b = grid(n, 3);
  std::vector<pixman_box32_t> ba, bb;
  for (auto& r : a) ba.push_back({r.left, r.top, r.right, r.bottom});
  for (auto& r : b) bb.push_back({r.left, r.top, r.right, r.bottom});
  pixman_region32_t ra, rb, out;
  pixman_region32_init_rects(&ra, ba.data(), n);
  pixman_region32_init_rects(&rb, bb.data(), n);
  pixman_region32_init(&out);
  for (auto _ : state) {
    combine(&out, &ra, &rb);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["rects"] = pixman_region32_n_rects(&out);
  pixman_region32_fini(&ra);
  pixman_region32_fini(&rb);
  pixman_region32_fini(&out);
}
void BM_RegionUnion_Ours(benchmark::State& state) { regionOurs(state, GCL_RGN_UNION); }
void BM_RegionUnion_Pixman(benchmark::State& state) { regionPixman(state, pixman_region32_union); }
void BM_RegionIntersect_Ours(benchmark::State& state) { regionOurs(state, GCL_RGN_AND); }
void BM_RegionIntersect_Pixman(benchmark::State& state) { regionPixman(state, pixman_region32_intersect); }
void BM_RegionSubtract_Ours(benchmark::State& state) { regionOurs(state, GCL_RGN_DIFF); }
void BM_RegionSubtract_Pixman(benchmark::State& state) { regionPixman(state, pixman_region32_subtract); }
BENCHMARK(BM_RegionUnion_Ours)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384);
BENCHMARK(BM_RegionUnion_Pixman)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384);
BENCHMARK(BM_RegionIntersect_Ours)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384);
BENCHMARK(BM_RegionIntersect_Pixman)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384);
BENCHMARK(BM_RegionSubtract_Ours)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384);
BENCHMARK(BM_RegionSubtract_Pixman)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384);

// 64 squares of side n at fixed scattered places, the small rectangles of a
// desktop's drawing where per-call and per-row set-up count.
std::vector<GraphRect> scattered(int side) {
  std::mt19937 rng(11);
  std::vector<GraphRect> r;
  for (int i = 0; i < 64; ++i) {
    int x = int(rng() % unsigned(W - side)), y = int(rng() % unsigned(H - side));
    r.push_back({x, y, x + side, y + side});
  }
  return r;
}
void setSmallBytes(benchmark::State& state) {
  int side = int(state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * side * side * 4);
}

// range(1): 0 fills a new colour each time, 1 refills the colour the
// rectangles already hold.
void BM_SmallFill_Ours(benchmark::State& state) {
  fillOurs(state, scattered(int(state.range(0))), state.range(1) != 0);
  setSmallBytes(state);
}
void BM_SmallFill_Pixman(benchmark::State& state) {
  auto& w = world();
  auto rects = scattered(int(state.range(0)));
  bool same = state.range(1) != 0;
  bool flip = false;
  for (auto _ : state) {
    uint32_t c = flip && !same ? 0x214365 : 0x563412;
    flip = !flip;
    for (const GraphRect& r : rects)
      pixman_fill(w.dst.words(), w.dst.strideWords(), 32, r.left, r.top, r.right - r.left, r.bottom - r.top, c);
    benchmark::ClobberMemory();
  }
  setSmallBytes(state);
}
BENCHMARK(BM_SmallFill_Ours)->ArgsProduct({{8, 16, 64, 256}, {0, 1}})->ArgNames({"px", "same"});
BENCHMARK(BM_SmallFill_Pixman)->ArgsProduct({{8, 16, 64, 256}, {0, 1}})->ArgNames({"px", "same"});

// The same squares copied from the other surfaces' same places, alternating
// between two sources so that no row is already equal.
void BM_SmallCopy_Ours(benchmark::State& state) {
  auto& w = world();
  auto rects = scattered(int(state.range(0)));
  bool flip = false;
  for (auto _ : state) {
    const Surface& s = flip ? w.srcA : w.srcB;
    flip = !flip;
    for (const GraphRect& r : rects)
      GDC_bitBlt(w.dst.gdc, r.left, r.top, r.right - r.left, r.bottom - r.top, s.gdc, r.left, r.top, 0xCC, nullptr);
    benchmark::ClobberMemory();
  }
  setSmallBytes(state);
}
void BM_SmallCopy_Pixman(benchmark::State& state) {
  auto& w = world();
  auto rects = scattered(int(state.range(0)));
  bool flip = false;
  for (auto _ : state) {
    const Surface& s = flip ? w.srcA : w.srcB;
    flip = !flip;
    for (const GraphRect& r : rects)
      pixman_blt(s.words(), w.dst.words(), s.strideWords(), w.dst.strideWords(), 32, 32, r.left, r.top, r.left, r.top,
                 r.right - r.left, r.bottom - r.top);
    benchmark::ClobberMemory();
  }
  setSmallBytes(state);
}
BENCHMARK(BM_SmallCopy_Ours)->Arg(8)->Arg(16)->Arg(64)->Arg(256)->ArgName("px");
BENCHMARK(BM_SmallCopy_Pixman)->Arg(8)->Arg(16)->Arg(64)->Arg(256)->ArgName("px");

// Block copies on 16-bit surfaces shifted by 0 and 3 pixels: at 3 the
// source and destination start at different places in their words, so
// every row of ours is realigned before it is copied.
World& world16() {
  static World w(6, 4);
  return w;
}

void BM_Copy16_Ours(benchmark::State& state) { copyOurs(state, world16(), 16); }
void BM_Copy16_Pixman(benchmark::State& state) { copyPixman(state, world16(), 16); }
BENCHMARK(BM_Copy16_Ours)->Arg(0)->Arg(3)->ArgName("dx");
BENCHMARK(BM_Copy16_Pixman)->Arg(0)->Arg(3)->ArgName("dx");

// Sideways scrolls within one 32-bit surface by 3 pixels: to the right
// each row overlaps itself from above. pixman has no copy for an
// overlapping row, so the anchor is memmove row by row.
void BM_HScroll_Ours(benchmark::State& state) {
  auto& w = world();
  bool right = state.range(0) != 0;
  for (auto _ : state) {
    if (right)
      GDC_bitBlt(w.dst.gdc, 3, 0, W - 3, H, w.dst.gdc, 0, 0, 0xCC, nullptr);
    else
      GDC_bitBlt(w.dst.gdc, 0, 0, W - 3, H, w.dst.gdc, 3, 0, 0xCC, nullptr);
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
void BM_HScroll_Memmove(benchmark::State& state) {
  auto& w = world();
  bool right = state.range(0) != 0;
  for (auto _ : state) {
    for (int y = 0; y < H; ++y) {
      uint32_t* row = w.dst.words() + y * w.dst.strideWords();
      if (right)
        std::memmove(row + 3, row, (W - 3) * 4);
      else
        std::memmove(row, row + 3, (W - 3) * 4);
    }
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
BENCHMARK(BM_HScroll_Ours)->Arg(0)->Arg(1)->ArgName("right");
BENCHMARK(BM_HScroll_Memmove)->Arg(0)->Arg(1)->ArgName("right");

}  // namespace
