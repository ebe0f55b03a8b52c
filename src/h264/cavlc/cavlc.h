#pragma once
// The CAVLC 4:2:0 slice-data units at 8, 9 and 10 bits: slice loops of
// frame, interlaced-frame and field pictures, the macroblock layer, inter
// prediction with direct modes, residual and reconstruction.

#include "h264/h264d_records.h"

// Slice loops [I, P, B] of progressive frames, frames of interlaced
// sequences and field pictures, per depth.
#define H264D_CAVLC_UNITS(bd)                                              \
  void h264d_slice_i_frame_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_frame_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_frame_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_i_frame_interlaced_420_##bd##_cavlc(H264DecSliceCtx* ctx); \
  void h264d_slice_p_frame_interlaced_420_##bd##_cavlc(H264DecSliceCtx* ctx); \
  void h264d_slice_b_frame_interlaced_420_##bd##_cavlc(H264DecSliceCtx* ctx); \
  void h264d_slice_i_field_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_field_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_field_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_i_mbaff_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_mbaff_420_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_mbaff_420_##bd##_cavlc(H264DecSliceCtx* ctx);
H264D_CAVLC_UNITS(8)
H264D_CAVLC_UNITS(9)
H264D_CAVLC_UNITS(10)
#undef H264D_CAVLC_UNITS

// The same for 4:4:4 (three full planes).
#define H264D_CAVLC_UNITS(bd)                                              \
  void h264d_slice_i_frame_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_frame_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_frame_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_i_frame_interlaced_444_##bd##_cavlc(H264DecSliceCtx* ctx); \
  void h264d_slice_p_frame_interlaced_444_##bd##_cavlc(H264DecSliceCtx* ctx); \
  void h264d_slice_b_frame_interlaced_444_##bd##_cavlc(H264DecSliceCtx* ctx); \
  void h264d_slice_i_field_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_field_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_field_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_i_mbaff_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_mbaff_444_##bd##_cavlc(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_mbaff_444_##bd##_cavlc(H264DecSliceCtx* ctx);
H264D_CAVLC_UNITS(8)
H264D_CAVLC_UNITS(9)
H264D_CAVLC_UNITS(10)
#undef H264D_CAVLC_UNITS
