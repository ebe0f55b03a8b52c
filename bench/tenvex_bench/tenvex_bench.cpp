// Tenvex command parsing and bitmap decoding, beside LZ4 decompression of
// a buffer of the same size in the same run.

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <vector>

#include "channels/tenvex/tenvex.h"

namespace {

// A packet's worth of typical commands: fills, blits from the cache, new
// objects, text, end of frame.
std::vector<uint8_t> commandStream(size_t bytes) {
  std::mt19937 rng(7);
  std::vector<uint8_t> out;
  while (out.size() < bytes) {
    switch (rng() % 5) {
      case 0: out.insert(out.end(), {0x9D, 1, 2, 3, 0x45, 0x10, 0x80, 0x01, 0x20, 0x40}); break;
      case 1: out.insert(out.end(), {0xA1, uint8_t(rng()), uint8_t(rng()), 0x80, 0x01, 0x02, 0x03}); break;
      case 2: {
        uint8_t n = uint8_t(40 + rng() % 80);
        out.push_back(0xA6);
        out.push_back(n);
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(rng()));
        break;
      }
      case 3: out.insert(out.end(), {0xA4, 0x12, 0x40, 9, 3, 0x00, 1, 0, 2, 0, 3, 0, 4, 0}); break;
      default: out.insert(out.end(), {0x9C, 0x12, 0x40, 5, 0xBE, 0}); break;
    }
  }
  return out;
}

void BM_TenvexParseCommands(benchmark::State& state) {
  std::vector<uint8_t> s = commandStream(64 * 1024);
  for (auto _ : state) {
    uint8_t cs = 3;
    size_t n = 0;
    const uint8_t* end = s.data() + s.size();
    for (const uint8_t* p = s.data(); p && p < end; ++n) p = TwCommandEnd(p, end, &cs, nullptr);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_TenvexParseCommands);

// A 256 x 256 24-bit bitmap in the coded run-length form: rows of literal
// spans (cache and delta literals) and runs copied from the row above.
struct Coded {
  std::vector<uint8_t> src;
  TwDecodeDesc desc{256, 256, 8};
};
Coded codedBitmap() {
  Coded c;
  std::mt19937 rng(3);
  uint32_t literals = 0;
  for (uint32_t row = 0; row < c.desc.height; ++row) {
    uint32_t x = 0;
    while (x < c.desc.width) {
      uint32_t left = c.desc.width - x;
      if (row > 0 && rng() % 3 == 0) {
        uint32_t r = std::min<uint32_t>(left, 16 + rng() % 32);
        c.src.push_back(0xC0 | 23);  // run from above, no literals, extended R
        c.src.push_back(uint8_t(r - 1));
        x += r;
      } else if (left == 1) {
        c.src.push_back(0x40);  // one pixel of the last colour
        x += 1;
      } else {
        // l literals and one more pixel of the last colour, inside the row.
        uint32_t l = std::min<uint32_t>(left - 1, 8 + rng() % 8);
        c.src.push_back(0x40 | 53);  // explicit literals, extended L, R = 0 (one more pixel)
        c.src.push_back(uint8_t(l));
        for (uint32_t i = 0; i < l; ++i, ++literals) {
          if (literals < 11) {
            // Cache misses until the coder switches to deltas.
            c.src.insert(c.src.end(), {0x80, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
          } else {
            c.src.push_back(uint8_t(0x80 | (rng() & 0x3F)));  // one-byte delta
          }
        }
        x += l + 1;
      }
    }
  }
  return c;
}

void BM_TenvexDecodeBitmap(benchmark::State& state) {
  Coded c = codedBitmap();
  uint32_t need = TwDecodeRequiredSize(c.desc);
  std::vector<uint8_t> dest(need);
  uint32_t claimed = 0;
  uint8_t* bits = Tw2DecodeBitmap(c.src.data(), uint32_t(c.src.size()), c.desc, dest.data(), need, 2, &claimed);
  // Run-length output gets its flag bytes only when the whole image decoded.
  if (!bits || bits[256 * 256 * 4 - 1] != 0x01) {
    state.SkipWithError("the benchmark bitmap does not decode completely");
    return;
  }
  for (auto _ : state) {
    uint32_t claimed = 0;
    benchmark::DoNotOptimize(
        Tw2DecodeBitmap(c.src.data(), uint32_t(c.src.size()), c.desc, dest.data(), need, 2, &claimed));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 4);
  state.counters["input_bytes"] = double(c.src.size());
}
BENCHMARK(BM_TenvexDecodeBitmap);

// LZ4 decompressing to the same output size (256 x 256 x 4) from data of
// similar redundancy.
void BM_Lz4DecompressSameSize(benchmark::State& state) {
  const int size = 256 * 256 * 4;
  std::vector<char> raw(size);
  std::mt19937 rng(5);
  for (int i = 0; i < size; i += 4) {
    uint32_t v = (i / 4) % 7 == 0 ? uint32_t(rng()) : 0x01808080u + uint32_t((i / 64) & 0xFF);
    std::memcpy(&raw[i], &v, 4);
  }
  std::vector<char> packed(LZ4_compressBound(size));
  int n = LZ4_compress_default(raw.data(), packed.data(), size, int(packed.size()));
  std::vector<char> out(size);
  for (auto _ : state) benchmark::DoNotOptimize(LZ4_decompress_safe(packed.data(), out.data(), n, size));
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  state.counters["input_bytes"] = double(n);
}
BENCHMARK(BM_Lz4DecompressSameSize);

}  // namespace
