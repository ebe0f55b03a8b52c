// Nanoseconds per call of each kernel family of the 8-bit table (the
// portable set today; the ARM sets are measured beside it in the same run).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264/dsp/dsp.h"

namespace {

struct Fixture {
  std::unique_ptr<H264DecMbCtx> mb{new H264DecMbCtx{}};
  h264d_dsp_table* t;
  alignas(64) uint8_t work[3 * H264D_WORK_PLANE];
  alignas(64) uint8_t second[3 * H264D_WORK_PLANE];
  std::vector<uint8_t> ref = std::vector<uint8_t>(128 * 64);
  Fixture() {
    h264d_dsp_init(mb.get(), 0);
    t = h264d_dsp_for_depth(mb.get(), 0);
    std::mt19937 rng(1);
    for (uint8_t& s : work) s = static_cast<uint8_t>(rng());
    for (uint8_t& s : second) s = static_cast<uint8_t>(rng());
    for (uint8_t& s : ref) s = static_cast<uint8_t>(rng());
  }
  uint8_t* dst() { return work + 4 * 32 + 16; }
  const uint8_t* src() { return ref.data() + 8 * 128 + 8; }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

void McLuma(benchmark::State& st) {
  const int op = st.range(0), size = st.range(1), pos = st.range(2);
  Fixture& f = fx();
  for (auto _ : st) {
    f.t->mc_luma[op][size][pos](f.dst(), f.src(), 128);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(McLuma)->ArgsProduct({{0, 1}, {0, 1, 2}, benchmark::CreateDenseRange(0, 15, 1)});

void McChroma(benchmark::State& st) {
  const int op = st.range(0), size = st.range(1);
  Fixture& f = fx();
  for (auto _ : st) {
    f.t->mc_chroma[op][size](f.dst(), f.src(), 128, 3, 5);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(McChroma)->ArgsProduct({{0, 1}, {0, 1, 2}});

void Idct(benchmark::State& st) {
  const int n = st.range(0), last = st.range(1);
  Fixture& f = fx();
  int16_t coef[64];
  for (auto _ : st) {
    for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>((i * 37) % 64 - 32);
    if (n == 4)
      f.t->idct4x4_add(f.dst(), coef, last);
    else
      f.t->idct8x8_add(f.dst(), coef, last);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Idct)->Args({4, 2})->Args({4, 15})->Args({8, 0})->Args({8, 2})->Args({8, 9})->Args({8, 63});

void Deblock(benchmark::State& st) {
  const int slot = st.range(0), strong = st.range(1);
  Fixture& f = fx();
  std::memset(f.work, 100, sizeof(f.work));
  for (int i = 0; i < 16; ++i) f.work[(4 + i) * 32 + 20] = 104;  // an edge the filter takes
  for (auto _ : st) {
    if (strong)
      f.t->deblock_strong[slot](f.work + 8 * 32 + 20, 40, 10, slot & 1 ? 8 : 16);
    else
      f.t->deblock_normal[slot](f.work + 8 * 32 + 20, 0x03030303, 40, 10);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Deblock)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void Intra16x16Plane(benchmark::State& st) {
  Fixture& f = fx();
  for (auto _ : st) {
    f.t->pred16x16[3](f.dst(), 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Intra16x16Plane);

void Weight(benchmark::State& st) {
  const int n = st.range(0), bi = st.range(1);
  Fixture& f = fx();
  for (auto _ : st) {
    if (bi)
      f.t->biweight[n](f.dst(), f.second + 4 * 32 + 16, 6, 40, 24, 32);
    else
      f.t->weight[n](f.dst(), 5, 33, -3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Weight)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
