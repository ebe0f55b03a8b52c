#pragma once
// The CAVLC slice data's bit reader and the residual block reader: one
// residual_block_cavlc() into a coefficient block, scaled on placement.

#include <cstdint>
#include <cstring>

#include "h264/control/bitreader.h"
#include "h264/h264d_records.h"

// The slice data's reader: a bit address instead of a cache, each look
// loading the eight bytes at it, so that no read waits on a refill (whose
// being due follows the codes' lengths, which no predictor foresees). Past
// the payload it reads zeros and never touches memory there, as the
// control's reader; it takes that reader's place for a slice's data.
struct H264DecCavlcBits {
  uint64_t at;     // byte address * 8 + bit
  uint64_t limit;  // byte address of the payload's end
};

inline void h264d_cavlc_bits_from(H264DecCavlcBits* b, const H264DecBitReader* r) {
  // The cache holds the four bytes before next.
  b->at = (uint64_t{reinterpret_cast<uintptr_t>(r->next)} - 4) * 8 + static_cast<uint32_t>(r->pos);
  b->limit = uint64_t{reinterpret_cast<uintptr_t>(r->end)} - 4;
}

// The eight bytes at a byte address, the first most significant.
inline uint64_t h264d_cavlc_word(const H264DecCavlcBits* b, uint64_t byte) {
  uint64_t w = 0;
  if (__builtin_expect(byte + 8 <= b->limit, 1)) {
    std::memcpy(&w, reinterpret_cast<const void*>(static_cast<uintptr_t>(byte)), 8);
    return __builtin_bswap64(w);
  }
  for (uint64_t k = 0; k < 8; ++k)
    w = (w << 8) |
        (byte + k < b->limit ? *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(byte + k)) : 0u);
  return w;
}

// Back into the control's reader: the four bytes before next in the cache,
// the bit within the first of them in pos.
inline void h264d_cavlc_bits_to(const H264DecCavlcBits* b, H264DecBitReader* r) {
  const uint64_t byte = b->at >> 3;
  r->cache = static_cast<uint32_t>(h264d_cavlc_word(b, byte) >> 32);
  r->pos = static_cast<int32_t>(b->at & 7);
  r->next = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(byte + 4));
}

// The next 64 bits, the first most significant; at least 57 of them are
// the stream's (zeros past the payload).
inline uint64_t h264d_cavlc_peek(const H264DecCavlcBits* b) {
  return h264d_cavlc_word(b, b->at >> 3) << (b->at & 7);
}

// n from 1 to 32.
inline uint32_t h264d_cavlc_bits(H264DecCavlcBits* b, int n) {
  const uint32_t v = static_cast<uint32_t>(h264d_cavlc_peek(b) >> (64 - n));
  b->at += static_cast<uint32_t>(n);
  return v;
}

// Exp-Golomb code numbers of up to 31 leading zeros; a longer run of zeros
// takes 32 bits and gives H264D_UE_INVALID, as the control's long read.
inline uint32_t h264d_cavlc_ue(H264DecCavlcBits* b) {
  const uint64_t v = h264d_cavlc_peek(b);
  const int z = __builtin_clzll(v | 1);
  if (__builtin_expect(z <= 28, 1)) {
    // The whole code is within the look's 57 bits.
    const int len = 2 * z + 1;
    b->at += static_cast<uint32_t>(len);
    return static_cast<uint32_t>(v >> (64 - len)) - 1;
  }
  if (z > 31) {
    b->at += 32;
    return H264D_UE_INVALID;
  }
  b->at += static_cast<uint32_t>(z + 1);
  return ((1u << z) - 1) + h264d_cavlc_bits(b, z);
}

inline int32_t h264d_cavlc_se(H264DecCavlcBits* b) { return h264d_se_map(h264d_cavlc_ue(b)); }

// nC of a block from its neighbours' cache entries: a count 0-16, 0x80 for a
// neighbour that is not available, 0x40 added by 8x8-transform quadrants.
inline int h264d_cavlc_nc(uint8_t left, uint8_t above) {
  const int a = left & 0xBF, b = above & 0xBF;
  if (a & 0x80) return (b & 0x80) ? 0 : b;
  if (b & 0x80) return a;
  return (a + b + 1) >> 1;
}

// mb_skip_run and other codes of any length up to 31 leading zeros (zeros
// past the payload, never a read there), through the slice data's reader.
uint32_t h264d_bs_read_ue_full_420_8_cavlc(H264DecBitReader* r);

constexpr int H264D_CAVLC_CHROMA_DC = -1;  // nC of the 2x2 chroma DC block

// 64 at every place: the multipliers of a block placed as read ((x * 64 +
// 32) >> 6 is x).
extern const int32_t h264d_cavlc_unit_mul[64];

// The slice data's block reads. Coefficient k of the block (k = 0 the first
// in scan order) lands at coef[scan[k]], times mul[scan[k]] and rounded ((x
// * m + 32) >> 6); *last gets the index k of the last coefficient. They
// return TotalCoeff (0 for an empty block, which touches nothing), or -1 for
// a block the syntax does not allow (a code that is no code, more
// coefficients or zeros than the block holds): nothing is then written
// outside the scan's places. 16-bit coefficients at 8 bits, 32-bit ones at
// 9 and 10 (values cut to the type).
//  - block16 / block15: a 4x4 block of 16 or (AC, from scan place 1) 15
//    coefficients; coef[0..15] are cleared first when it has any.
//  - block8x8: the four parts of an 8x8 block (scan: the parts' 16 places
//    each, one after the other), nothing cleared; nC of part j from the
//    counts at nz[at[j] - 1] and nz[at[j] - 8], its count into nz[at[j]],
//    then, when the block has any, 0x40 into the first part's entry and
//    added to the others'. *last is raised to the last coefficient's 8x8
//    scan place; returns the block's count.
//  - chroma_dc: the 2x2 chroma DC block, coef[0..3] cleared first, as read.
#define H264D_CAVLC_BLOCK_READS(Coef)                                                                       \
  int h264d_cavlc_block16(H264DecCavlcBits* b, int nc, const uint8_t* scan, const int32_t* mul, Coef* coef, \
                          int* last);                                                                       \
  int h264d_cavlc_block15(H264DecCavlcBits* b, int nc, const uint8_t* scan, const int32_t* mul, Coef* coef, \
                          int* last);                                                                       \
  int h264d_cavlc_block8x8(H264DecCavlcBits* b, uint8_t* nz, const uint8_t* at, const uint8_t* scan,        \
                           const int32_t* mul, Coef* coef8, int* last);                                     \
  int h264d_cavlc_chroma_dc(H264DecCavlcBits* b, Coef* coef);
H264D_CAVLC_BLOCK_READS(int16_t)
H264D_CAVLC_BLOCK_READS(int32_t)
#undef H264D_CAVLC_BLOCK_READS

// The same read through the control's reader, of any block: max_coeff 4
// (chroma DC, nc H264D_CAVLC_CHROMA_DC), 15 or 16; coef[0 .. zero_count -
// 1] cleared first when the block has coefficients; mul null places the
// coefficients as read.
int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan,
                           const int32_t* mul, int16_t* coef, int zero_count, int* last);
int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan,
                           const int32_t* mul, int32_t* coef, int zero_count, int* last);
