#pragma once
// The 32-bit packed media operations the ARMv6 set is written with. On ARM
// cores that have them they are the compiler's; elsewhere this header gives
// them in portable C++, so that the set builds, runs and is checked here.

#include <cstdint>

#if defined(__ARM_FEATURE_SIMD32)
#include <arm_acle.h>
#else

namespace h264simd32 {

inline uint32_t lane16(uint32_t x, int k) { return (x >> (16 * k)) & 0xFFFF; }
inline int32_t slane16(uint32_t x, int k) { return static_cast<int16_t>(lane16(x, k)); }
inline uint32_t pack16(uint32_t lo, uint32_t hi) { return (lo & 0xFFFF) | (hi << 16); }

}  // namespace h264simd32

// Lane-wise 16-bit add and subtract (modulo 2^16).
inline uint32_t __sadd16(uint32_t a, uint32_t b) {
  using namespace h264simd32;
  return pack16(lane16(a, 0) + lane16(b, 0), lane16(a, 1) + lane16(b, 1));
}
inline uint32_t __ssub16(uint32_t a, uint32_t b) {
  using namespace h264simd32;
  return pack16(lane16(a, 0) - lane16(b, 0), lane16(a, 1) - lane16(b, 1));
}
// Bytes 0 and 2 into the two halfword lanes.
inline uint32_t __uxtb16(uint32_t a) { return a & 0x00FF00FFu; }
// a + __uxtb16(b) lane-wise.
inline uint32_t __uxtab16(uint32_t a, uint32_t b) { return __sadd16(a, b & 0x00FF00FFu); }
// Each signed lane saturated to 0 .. 2^n - 1.
inline uint32_t __usat16(uint32_t a, unsigned n) {
  using namespace h264simd32;
  const int32_t top = (1 << n) - 1;
  auto sat = [top](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > top ? top : v); };
  return pack16(sat(slane16(a, 0)), sat(slane16(a, 1)));
}
// Byte-wise halving add, saturating add and subtract, on the whole word.
inline uint32_t __uhadd8(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }
inline uint32_t __uqadd8(uint32_t a, uint32_t b) {
  constexpr uint32_t H = 0x80808080u;
  const uint32_t sum = ((a & ~H) + (b & ~H)) ^ ((a ^ b) & H);
  const uint32_t carry = ((a & b) | ((a | b) & ~sum)) & H;  // out of each byte
  return sum | ((carry >> 7) * 0xFFu);
}
inline uint32_t __uqsub8(uint32_t a, uint32_t b) {
  constexpr uint32_t H = 0x80808080u;
  const uint32_t diff = ((a | H) - (b & ~H)) ^ ((a ^ ~b) & H);
  const uint32_t borrow = ((~a & b) | (~(a ^ b) & diff)) & H;
  return diff & ~((borrow >> 7) * 0xFFu);
}
// Dual signed 16x16 multiply with the sum of both products (and an addend).
// The sums wrap modulo 2^32, as the instructions' do.
inline int32_t __smlad(uint32_t a, uint32_t b, int32_t acc) {
  using namespace h264simd32;
  const int64_t sum = int64_t{acc} + int64_t{slane16(a, 0)} * slane16(b, 0) + int64_t{slane16(a, 1)} * slane16(b, 1);
  return static_cast<int32_t>(static_cast<uint32_t>(sum));
}
inline int32_t __smuad(uint32_t a, uint32_t b) { return __smlad(a, b, 0); }

#endif
