#pragma once
// The CABAC slice-data units at 8, 9 and 10 bits, 4:2:0 and 4:4:4: slice
// loops [I, P, B] of progressive frames, frames of interlaced sequences,
// field pictures and MBAFF frames, the CABAC syntax of the shared
// macroblock layer (h264/mblayer).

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

#define H264D_CABAC_UNITS_444(bd)                                                    \
  void h264d_slice_i_frame_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_slice_p_frame_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_slice_b_frame_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_slice_i_interlaced_frame_444_##bd##_cabac(H264DecSliceCtx* ctx);        \
  void h264d_slice_p_interlaced_frame_444_##bd##_cabac(H264DecSliceCtx* ctx);        \
  void h264d_slice_b_interlaced_frame_444_##bd##_cabac(H264DecSliceCtx* ctx);        \
  void h264d_slice_i_field_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_slice_p_field_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_slice_b_field_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_mbaff_slice_i_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_mbaff_slice_p_444_##bd##_cabac(H264DecSliceCtx* ctx);                   \
  void h264d_mbaff_slice_b_444_##bd##_cabac(H264DecSliceCtx* ctx);
H264D_CABAC_UNITS_444(8)
H264D_CABAC_UNITS_444(9)
H264D_CABAC_UNITS_444(10)
#undef H264D_CABAC_UNITS_444
