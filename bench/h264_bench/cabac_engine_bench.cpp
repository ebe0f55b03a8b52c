// The CABAC engine's steps alone: bins per second of decisions (over a
// residual-like spread of contexts) and of bypass bins, on random payload
// bytes (any bytes are a valid arithmetic code). No outside engine exposes
// these steps, so the anchor is a plain byte sum over the same payload.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "h264/cabac/cabac_engine.h"

namespace {

const std::vector<uint8_t>& payload() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(5);
    std::vector<uint8_t> b(1 << 20);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
  }();
  return bytes;
}

H264DecCabac start() {
  H264DecCabac e{};
  e.data = payload().data();
  e.size = payload().size();
  h264d_cabac_init_decoder(e, 0);
  return e;
}

void BM_CabacDecisions(benchmark::State& state) {
  uint8_t contexts[1024];
  h264d_cabac_init_contexts(contexts, 0, 26, 460, false);
  int64_t bins = 0;
  for (auto _ : state) {
    H264DecCabac e = start();
    uint32_t acc = 0;
    // Stop well before the payload's end: 8 Mbit of payload, a bin takes
    // about one bit on random data.
    for (int i = 0; i < 4000000; ++i) acc += h264d_cabac_decode_decision(e, contexts + 105 + (i & 63));
    benchmark::DoNotOptimize(acc);
    bins += 4000000;
  }
  state.counters["bins_per_s"] = benchmark::Counter(double(bins), benchmark::Counter::kIsRate);
}

void BM_CabacBypass(benchmark::State& state) {
  int64_t bins = 0;
  for (auto _ : state) {
    H264DecCabac e = start();
    uint32_t acc = 0;
    for (int i = 0; i < 8000000; ++i) acc += h264d_cabac_decode_bypass(e);
    benchmark::DoNotOptimize(acc);
    bins += 8000000;
  }
  state.counters["bins_per_s"] = benchmark::Counter(double(bins), benchmark::Counter::kIsRate);
}

// Anchor: one load and add per byte over the same payload.
void BM_CabacAnchorByteSum(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    uint32_t acc = 0;
    for (uint8_t v : payload()) acc += v;
    benchmark::DoNotOptimize(acc);
    bytes += int64_t(payload().size());
  }
  state.counters["bytes_per_s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CabacDecisions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CabacBypass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CabacAnchorByteSum)->Unit(benchmark::kMillisecond);
