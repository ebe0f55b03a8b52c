/*
 * Readies a slice for arithmetic decoding: one function derives the context states from the slice
 * QP, the other points the engine at the payload and resets per-slice neighbour state.
 */
#include "h264/cabac/cabac_engine.h"

#include <algorithm>
#include <cstring>

#include "h264/control/bitreader.h"

void h264d_cabac_init_contexts(uint8_t* contexts, int init_set, int slice_qp, int count, bool field_picture) {
  const int set = std::clamp(init_set, 0, 3);
  const int qp = std::clamp(slice_qp, 0, 51);
  const auto& mn = h264d_cabac_data::kInitMn[set];
  count = std::clamp(count, 0, 1024);
  for (int i = 0; i < count; ++i) {
    const int pre = mn[i][1] + ((mn[i][0] * qp) >> 4);
    uint8_t b;
    // Bit 1 holds the more probable symbol, the bits above it the state index: pre 63 gives 0, 64
    // gives 2, 126 gives 250.
    if (pre <= 63)
      b = static_cast<uint8_t>((63 - std::max(pre, 1)) << 2);
    else
      b = static_cast<uint8_t>(((std::min(pre, 126) - 64) << 2) | 2);
    contexts[i] = b;
  }
  if (field_picture) {
    // Must follow the loop, since it copies finished states: 277..398 over 105..226.
    std::memmove(contexts + 105, contexts + 277, 122);
    if (count > 460) std::memmove(contexts + 484, contexts + 776, 176);
  }
}

bool h264d_cabac_start_slice(H264DecSliceCtx* ctx) {
  H264DecBitReader* r = &ctx->bs;
  // Reader coordinates run 32 bits ahead of byte addresses.
  const uint64_t here = h264d_bs_position(r);
  // Rounds up to a whole byte: bit address 13 gives byte 2.
  const uintptr_t start = static_cast<uintptr_t>((here - 32 + 7) / 8);
  const uintptr_t end = reinterpret_cast<uintptr_t>(r->end) - 4;
  if (start >= end) return false;
  H264DecCabac& e = ctx->cabac;
  e.data = reinterpret_cast<const uint8_t*>(start);
  e.size = end - start;
  const uint64_t stop = ctx->rbsp_stop - 32;  // absolute bit address of the stop bit
  // The comparison keeps the unsigned subtraction from wrapping when the stop bit precedes start.
  e.limit = stop >= uint64_t{start} * 8 ? stop - uint64_t{start} * 8 + 64 : 64;
  h264d_cabac_init_decoder(e, 0);
  std::memset(ctx->col_chroma_pred_mode, 0, sizeof ctx->col_chroma_pred_mode);
  ctx->prev_qp_delta_nonzero = 0;
  return true;
}
