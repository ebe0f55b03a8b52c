#pragma once
// Ternary raster operations generated from their 8-bit codes. Bit
// (P*4 + S*2 + D) of a code is its result for those input bits; every word
// function below is derived from the code at compile time, so all 256 exist
// without being written out.

#include <cstdint>

namespace graphics {

constexpr bool ropUsesSource(uint32_t code) { return ((code ^ (code >> 2)) & 0x33) != 0; }
constexpr bool ropUsesPattern(uint32_t code) { return ((code >> 4) & 0xF) != (code & 0xF); }

// The 16 functions of S and D; bit (S*2 + D) of n is the result.
template <uint32_t N>
constexpr uint32_t rop2Word(uint32_t s, uint32_t d) {
  if constexpr (N == 0x0) return 0;
  else if constexpr (N == 0x1) return ~(s | d);
  else if constexpr (N == 0x2) return ~s & d;
  else if constexpr (N == 0x3) return ~s;
  else if constexpr (N == 0x4) return s & ~d;
  else if constexpr (N == 0x5) return ~d;
  else if constexpr (N == 0x6) return s ^ d;
  else if constexpr (N == 0x7) return ~(s & d);
  else if constexpr (N == 0x8) return s & d;
  else if constexpr (N == 0x9) return ~(s ^ d);
  else if constexpr (N == 0xA) return d;
  else if constexpr (N == 0xB) return ~s | d;
  else if constexpr (N == 0xC) return s;
  else if constexpr (N == 0xD) return s | ~d;
  else if constexpr (N == 0xE) return s | d;
  else return ~0u;
}

// f(P, S, D) = P ? hi(S, D) : lo(S, D).
template <uint32_t Code>
constexpr uint32_t rop3Word(uint32_t s, uint32_t d, uint32_t p) {
  constexpr uint32_t hi = (Code >> 4) & 0xF, lo = Code & 0xF;
  if constexpr (hi == lo) {
    return rop2Word<lo>(s, d);
  } else if constexpr ((hi ^ lo) == 0xF) {
    return p ^ rop2Word<lo>(s, d);
  } else if constexpr (hi == 0xF) {
    return p | rop2Word<lo>(s, d);
  } else if constexpr (lo == 0x0) {
    return p & rop2Word<hi>(s, d);
  } else if constexpr (hi == 0x0) {
    return ~p & rop2Word<lo>(s, d);
  } else if constexpr (lo == 0xF) {
    return ~p | rop2Word<hi>(s, d);
  } else {
    const uint32_t l = rop2Word<lo>(s, d);
    return l ^ (p & (rop2Word<hi>(s, d) ^ l));
  }
}

static_assert(rop3Word<0xCC>(0xCC, 0xAA, 0xF0) == 0xCC);
static_assert(rop3Word<0x5A>(0xCC, 0xAA, 0xF0) == 0x5A);
static_assert((rop3Word<0xE2>(0xCC, 0xAA, 0xF0) & 0xFF) == 0xE2);
static_assert((rop3Word<0xB8>(0xCC, 0xAA, 0xF0) & 0xFF) == 0xB8);
static_assert((rop3Word<0x01>(0xCC, 0xAA, 0xF0) & 0xFF) == 0x01);

}  // namespace graphics
