// Damaged streams through the kernel set the session decodes with (on
// x86-64 the vector set built through the NEON mapping): a damaged residual
// drives the transforms' 16-bit lanes past their range, which the hardware
// wraps; under the sanitizers that must stay defined behaviour, and nothing
// is read or written out of bounds.
#include <random>

#include "h264/control/cpu.h"
#include "h264_test_support.h"

namespace h264test {
namespace {

// count bytes inside the units changed at random, past the parameter sets;
// start codes are left alone, so the units stay where they were.
std::vector<uint8_t> damaged(const std::vector<uint8_t>& clean, uint32_t seed, int count) {
  std::vector<uint8_t> s = clean;
  std::mt19937 rng(seed);
  if (s.size() < 80) return s;
  std::uniform_int_distribution<size_t> at(64, s.size() - 5);
  for (int n = 0; n < count; ++n) {
    const size_t i = at(rng);
    if (s[i] <= 3 || s[i + 1] <= 3 || s[i - 1] <= 3) continue;
    s[i] ^= static_cast<uint8_t>(1 + rng() % 255);
  }
  return s;
}

TEST(H264DamagedStreams, TheDefaultSetDecodesTwoHundredDamagedStreamsWithinBounds) {
  const uint32_t kernels = cpu_get_flags();
  int decoded = 0;
  for (const char* name : {"cavlc", "cavlc_intra8x8", "cavlc_weightp", "cavlc_interlaced", "cabac_ippp",
                           "cabac_intra8x8", "cabac_bpyramid", "cabac_temporal", "cabac_slices4", "cabac_cqm_jvt"}) {
    const std::vector<uint8_t> clean = stream(name);
    const size_t units = accessUnits(clean).size();
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << name << " seed " << seed);
      const std::vector<uint8_t> s = damaged(clean, seed, 4 + int(seed % 5) * 8);
      // Every fifth with workers: the row waits see damaged pictures too.
      const std::vector<OutputPicture> got = decodeAll(s, seed % 5 == 0 ? 4 : 0, 0, nullptr, kernels);
      EXPECT_LE(got.size(), units);
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 200);
}

}  // namespace
}  // namespace h264test
