#pragma once
// The CABAC 4:2:0 slice-data units at 8, 9 and 10 bits: slice loops [I, P,
// B] of progressive frames, frames of interlaced sequences and field
// pictures, the CABAC syntax of the shared macroblock layer (h264/mblayer).

#include "h264/h264d_records.h"

#define H264D_CABAC_UNITS(bd)                                              \
  void h264d_slice_i_frame_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_frame_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_frame_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_i_frame_interlaced_420_##bd##_cabac(H264DecSliceCtx* ctx); \
  void h264d_slice_p_frame_interlaced_420_##bd##_cabac(H264DecSliceCtx* ctx); \
  void h264d_slice_b_frame_interlaced_420_##bd##_cabac(H264DecSliceCtx* ctx); \
  void h264d_slice_i_field_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_field_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_field_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_mbaff_slice_i_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_mbaff_slice_p_420_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_mbaff_slice_b_420_##bd##_cabac(H264DecSliceCtx* ctx);
H264D_CABAC_UNITS(8)
H264D_CABAC_UNITS(9)
H264D_CABAC_UNITS(10)
#undef H264D_CABAC_UNITS
