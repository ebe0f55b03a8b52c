// Deblocking of 4:4:4 frame and field pictures in the window
// (deblock_window.h) at 8, 9 and 10 bits; their own translation unit.
#include "h264/deblock/deblock.h"

#include "h264/deblock/deblock_window.h"

using h264d_window::Deblock;

#define H264D_DEBLOCK_444(bd)                                                                                   \
  void h264d_deblock_mb_444_##bd(H264DecSliceCtx* ctx) { Deblock<bd, false, true>::mb<2>(ctx); }                 \
  void h264d_deblock_mb_cross_slice_444_##bd(H264DecSliceCtx* ctx) { Deblock<bd, false, true>::mb<1>(ctx); }     \
  void h264d_deblock_mb_copy_444_##bd(H264DecSliceCtx* ctx) { Deblock<bd, false, true>::mb<0>(ctx); }            \
  void h264d_deblock_mb_444_##bd##_field(H264DecSliceCtx* ctx) { Deblock<bd, true, true>::mb<2>(ctx); }          \
  void h264d_deblock_mb_cross_slice_444_##bd##_field(H264DecSliceCtx* ctx) { Deblock<bd, true, true>::mb<1>(ctx); } \
  void h264d_deblock_mb_copy_444_##bd##_field(H264DecSliceCtx* ctx) { Deblock<bd, true, true>::mb<0>(ctx); }
H264D_DEBLOCK_444(8)
H264D_DEBLOCK_444(9)
H264D_DEBLOCK_444(10)
#undef H264D_DEBLOCK_444

void h264d_deblock_gap_444(H264DecSliceCtx* ctx, int to) {
  const bool field = ctx->structure != 0;
  switch (ctx->depth_index) {
    case 0: return field ? Deblock<8, true, true>::gap(ctx, to) : Deblock<8, false, true>::gap(ctx, to);
    case 1: return field ? Deblock<9, true, true>::gap(ctx, to) : Deblock<9, false, true>::gap(ctx, to);
    default: return field ? Deblock<10, true, true>::gap(ctx, to) : Deblock<10, false, true>::gap(ctx, to);
  }
}
