// Window previews: the run-length expansion (presized from one pass over the
// counts, beside the same expansion growing its buffer by 100000 bytes), the
// conversion of a full preview (rows flipped, red and blue swapped) and the
// application of a difference preview, each in MB/s of picture made beside
// memcpy of as many bytes, in one run. The expansion makes a 12 MB picture.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "sdk/screen/preview_processor.h"

namespace {

constexpr size_t kExpanded = 12 * 1000 * 1000;

// Records of runs 1..64 pixels long: 12 MB when expanded.
std::vector<uint8_t> codedPicture() {
  std::vector<uint8_t> coded;
  size_t made = 0;
  uint32_t seed = 1;
  while (made < kExpanded) {
    seed = seed * 1103515245 + 12345;
    uint8_t count = uint8_t((seed >> 16) % 64);
    size_t bytes = size_t(count + 1) * 4;
    if (made + bytes > kExpanded) count = uint8_t((kExpanded - made) / 4 - 1), bytes = kExpanded - made;
    coded.insert(coded.end(), {count, uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 24), 0xFF});
    made += bytes;
  }
  return coded;
}

// The expansion as it grew before: 100000 bytes at a time.
int expandGrowing(const uint8_t* coded, uint32_t count, uint8_t** out, uint32_t* outCount) {
  constexpr uint32_t kStep = 100000;
  uint32_t capacity = kStep, used = 0;
  auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
  if (!buffer) return 0;
  for (uint32_t i = 0; i < count; i += 5) {
    uint32_t repeat = uint32_t(coded[i]) + 1;
    uint32_t pixelBytes = count - i - 1 < 4 ? count - i - 1 : 4;
    for (uint32_t k = 0; k < repeat; ++k) {
      if (used + pixelBytes > capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(buffer, capacity + kStep));
        if (!grown) {
          std::free(buffer);
          return 0;
        }
        buffer = grown;
        capacity += kStep;
      }
      std::memcpy(buffer + used, coded + i + 1, pixelBytes);
      used += pixelBytes;
    }
  }
  *out = buffer;
  *outCount = used;
  return 1;
}

void BM_ExpandPresized(benchmark::State& state) {
  std::vector<uint8_t> coded = codedPicture();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    TWI_ExpandPreviewRLE(coded.data(), uint32_t(coded.size()), &out, &n);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kExpanded));
}
BENCHMARK(BM_ExpandPresized)->Unit(benchmark::kMillisecond);

void BM_ExpandGrowing100000(benchmark::State& state) {
  std::vector<uint8_t> coded = codedPicture();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    expandGrowing(coded.data(), uint32_t(coded.size()), &out, &n);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kExpanded));
}
BENCHMARK(BM_ExpandGrowing100000)->Unit(benchmark::kMillisecond);

// A 1000 × 750 preview (3 MB of pixels) with its 52-byte header.
std::vector<uint8_t> decodedPicture(uint8_t seed) {
  constexpr uint32_t w = 1000, h = 750;
  std::vector<uint8_t> b(52 + size_t(w) * h * 4);
  base::storeLe32(b.data() + 4, w);
  base::storeLe32(b.data() + 8, h);
  for (size_t i = 52; i < b.size(); ++i) b[i] = uint8_t(i * 31 + seed);
  return b;
}

void BM_FullPreviewFlip(benchmark::State& state) {
  std::vector<uint8_t> full = decodedPicture(1);
  PreviewProcessor p;
  for (auto _ : state) benchmark::DoNotOptimize(p.createPreviewBitmap(&full, nullptr, nullptr));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(full.size() - 52));
}
BENCHMARK(BM_FullPreviewFlip)->Unit(benchmark::kMillisecond);

void BM_DifferencePreviewXor(benchmark::State& state) {
  std::vector<uint8_t> full = decodedPicture(1), diff = decodedPicture(2);
  PreviewProcessor p;
  MobilityPreviewData entry;
  p.createPreviewBitmap(&full, nullptr, &entry);
  std::vector<uint8_t> reference = entry.currentPreviewData;
  for (auto _ : state) {
    // Each pass applies to the same reference (the copy is not timed).
    state.PauseTiming();
    entry.currentPreviewData = reference;
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.createPreviewBitmap(&entry.currentPreviewData, &diff, &entry));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(diff.size() - 52));
}
BENCHMARK(BM_DifferencePreviewXor)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<uint8_t> from(n, 7), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Arg(3000000)->Arg(int64_t(kExpanded))->Unit(benchmark::kMillisecond);

}  // namespace
