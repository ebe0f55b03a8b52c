// Nanoseconds per call of each kernel family of the 8-bit table, for the
// portable set, the CPU's set (on x86-64 the x86 set over the NEON set), the
// ARMv6 set and the NEON set alone (through the NEON-to-SSE mapping on
// x86-64), in the same run: the first argument is the set (0 portable,
// 1 the CPU's, 2 ARMv6, 3 NEON alone), named in the label.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264/control/cpu.h"
#include "h264/dsp/alt_sets.h"
#include "h264/dsp/dsp.h"

namespace {

constexpr uint32_t kSetFlags[4] = {0, CPU_FEATURE_NEON | CPU_FEATURE_ARMV6, CPU_FEATURE_ARMV6, 0};
const char* const kSetNames[4] = {"portable", "cpu", "armv6", "neon"};

struct Fixture {
  std::unique_ptr<H264DecMbCtx> mb[4] = {std::make_unique<H264DecMbCtx>(), std::make_unique<H264DecMbCtx>(),
                                         std::make_unique<H264DecMbCtx>(), std::make_unique<H264DecMbCtx>()};
  h264d_dsp_table* sets[4];
  h264d_dsp_table* t;
  alignas(64) uint8_t work[3 * H264D_WORK_PLANE];
  alignas(64) uint8_t second[3 * H264D_WORK_PLANE];
  std::vector<uint8_t> ref = std::vector<uint8_t>(128 * 64);
  Fixture() {
    for (int k = 0; k < 4; ++k) {
      h264d_dsp_init(mb[k].get(), kSetFlags[k]);
      sets[k] = h264d_dsp_for_depth(mb[k].get(), 0);
    }
    if (h264d_neon_runs_here()) h264d_install_neon(sets[3]);
    t = sets[0];
    std::mt19937 rng(1);
    for (uint8_t& s : work) s = static_cast<uint8_t>(rng());
    for (uint8_t& s : second) s = static_cast<uint8_t>(rng());
    for (uint8_t& s : ref) s = static_cast<uint8_t>(rng());
  }
  uint8_t* dst() { return work + 4 * 32 + 16; }
  const uint8_t* src() { return ref.data() + 8 * 128 + 8; }
};

// The fixture with the set of the state's first argument as `t`.
Fixture& fx(benchmark::State& st) {
  static Fixture f;
  const int set = static_cast<int>(st.range(0));
  f.t = f.sets[set];
  st.SetLabel(kSetNames[set]);
  if ((set == 1 || set == 3) && !h264d_neon_runs_here()) st.SkipWithError("the NEON build does not run on this CPU");
  return f;
}
const std::vector<int64_t> kSets = {0, 1, 2, 3};

void McLuma(benchmark::State& st) {
  const int op = st.range(1), size = st.range(2), pos = st.range(3);
  Fixture& f = fx(st);
  for (auto _ : st) {
    f.t->mc_luma[op][size][pos](f.dst(), f.src(), 128);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(McLuma)->ArgsProduct({kSets, {0, 1}, {0, 1, 2}, benchmark::CreateDenseRange(0, 15, 1)});

void McChroma(benchmark::State& st) {
  const int op = st.range(1), size = st.range(2);
  Fixture& f = fx(st);
  for (auto _ : st) {
    f.t->mc_chroma[op][size](f.dst(), f.src(), 128, 3, 5);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(McChroma)->ArgsProduct({kSets, {0, 1}, {0, 1, 2}});

void Idct(benchmark::State& st) {
  const int n = st.range(1), last = st.range(2);
  Fixture& f = fx(st);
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
BENCHMARK(Idct)->ArgsProduct({kSets, {4}, {2, 15}})->ArgsProduct({kSets, {8}, {0, 2, 9, 63}});

void Deblock(benchmark::State& st) {
  const int slot = st.range(1), strong = st.range(2);
  Fixture& f = fx(st);
  std::memset(f.work, 100, sizeof(f.work));
  for (int i = 0; i < 16; ++i) f.work[(4 + i) * 32 + 20] = 104;  // an edge the filter takes
  for (auto _ : st) {
    if (strong)
      f.t->deblock_strong[slot](f.work + 8 * 32 + 20, 32, 40, 10, slot & 1 ? 8 : 16);
    else
      f.t->deblock_normal[slot](f.work + 8 * 32 + 20, 32, 0x03030303, 40, 10);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Deblock)->ArgsProduct({kSets, {0, 1, 2, 3}, {0, 1}});

void Intra16x16Plane(benchmark::State& st) {
  Fixture& f = fx(st);
  for (auto _ : st) {
    f.t->pred16x16[3](f.dst(), 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Intra16x16Plane)->ArgsProduct({kSets});

void Weight(benchmark::State& st) {
  const int n = st.range(1), bi = st.range(2);
  Fixture& f = fx(st);
  for (auto _ : st) {
    if (bi)
      f.t->biweight[n](f.dst(), f.second + 4 * 32 + 16, 6, 40, 24, 32);
    else
      f.t->weight[n](f.dst(), 5, 33, -3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Weight)->ArgsProduct({kSets, {0, 1, 2, 3}, {0, 1}});

void Intra(benchmark::State& st) {
  const int which = st.range(1);
  Fixture& f = fx(st);
  for (auto _ : st) {
    if (which < 4)
      f.t->pred16x16[which](f.dst(), 0);
    else
      f.t->pred_chroma[which - 3](f.work + 24 * 32 + 16, 0);
    benchmark::ClobberMemory();
  }
}
// 16x16 DC, horizontal, vertical, plane; chroma DC, horizontal, vertical, plane.
BENCHMARK(Intra)->ArgsProduct({kSets, {0, 1, 2, 3, 4, 5, 6, 7}});

void ResidualAdd(benchmark::State& st) {
  const int which = st.range(1);
  Fixture& f = fx(st);
  int16_t res[64];
  for (int i = 0; i < 64; ++i) res[i] = static_cast<int16_t>((i * 29) % 21 - 10);
  for (auto _ : st) {
    if (which == 0) f.t->idct4x4_dc_add(f.dst(), 700);
    if (which == 1) f.t->chroma_dc_add(f.dst(), res);
    if (which == 2) f.t->bypass4x4_add(f.dst(), res);
    if (which == 3) f.t->bypass8x8_add(f.dst(), res, 63);
    benchmark::ClobberMemory();
  }
}
// DC-only 4x4, chroma DC, bypass 4x4, bypass 8x8.
BENCHMARK(ResidualAdd)->ArgsProduct({kSets, {0, 1, 2, 3}});

}  // namespace

BENCHMARK_MAIN();
