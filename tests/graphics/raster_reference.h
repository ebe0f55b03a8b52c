#pragma once
// What the raster tests check the library against: a ternary raster code
// applied bit by bit, and pixels read straight from a bitmap's rows.

#include <cstdint>
#include <cstring>

namespace rastertest {

// Bit (P*4 + S*2 + D) of the code, applied to every one of the low bits.
inline uint32_t evaluate(uint32_t code, uint32_t s, uint32_t d, uint32_t p, int bits) {
  uint32_t r = 0;
  for (int k = 0; k < bits; ++k) {
    int index = int(((p >> k) & 1) * 4 + ((s >> k) & 1) * 2 + ((d >> k) & 1));
    r |= ((code >> index) & 1u) << k;
  }
  return r;
}

// Pixel x of a row of a surface of the given depth (bits per pixel).
inline uint32_t pixelAt(const uint8_t* row, int x, int depth) {
  switch (depth) {
    case 1: case 2: case 4: {
      int bit = x * depth;
      return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

// The bitmap format code of a depth.
inline uint32_t formatOf(int depth) {
  switch (depth) {
    case 1: return 1;
    case 4: return 3;
    case 8: return 4;
    case 16: return 6;
    default: return 8;
  }
}

}  // namespace rastertest
