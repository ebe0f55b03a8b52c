#pragma once
// The CAVLC residual block reader: one residual_block_cavlc() from the bit
// reader into a coefficient block, scaled on placement.

#include <cstdint>

#include "h264/h264d_records.h"

// nC of a block from its neighbours' cache entries: a count 0-16, 0x80 for a
// neighbour that is not available, 0x40 added by 8x8-transform quadrants.
inline int h264d_cavlc_nc(uint8_t left, uint8_t above) {
  const int a = left & 0xBF, b = above & 0xBF;
  if (a & 0x80) return (b & 0x80) ? 0 : b;
  if (b & 0x80) return a;
  return (a + b + 1) >> 1;
}

// mb_skip_run and other codes of any length up to 31 leading zeros (the
// bounded control reader: zeros past the payload, never a read there).
uint32_t h264d_bs_read_ue_full_420_8_cavlc(H264DecBitReader* r);

constexpr int H264D_CAVLC_CHROMA_DC = -1;  // nC of the 2x2 chroma DC block

// Reads one block of max_coeff (4, 15 or 16) coefficients coded with nC nc.
// Coefficient k of the block (k = 0 the first in scan order) lands at
// coef[scan[k]], times mul[scan[k]] and rounded ((x * m + 32) >> 6) when mul
// is given, as read otherwise; when the block has coefficients, coef[0 ..
// zero_count - 1] are cleared first. *last gets the index k of the last
// coefficient. Returns TotalCoeff (0 for an empty block, which touches
// nothing), or -1 for a block the syntax does not allow (a code that is no
// code, more coefficients or zeros than the block holds): nothing is then
// written outside the scan's max_coeff places. 16-bit coefficients at 8
// bits, 32-bit ones at 9 and 10 (values cut to the type).
int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan, const int32_t* mul,
                           int16_t* coef, int zero_count, int* last);
int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan, const int32_t* mul,
                           int32_t* coef, int zero_count, int* last);
