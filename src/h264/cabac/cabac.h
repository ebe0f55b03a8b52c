#pragma once
// The CABAC slice-data units at 8, 9 and 10 bits, 4:2:0 and 4:4:4: slice
// loops [I, P, B] of progressive frames, frames of interlaced sequences,
// field pictures and MBAFF frames, the CABAC syntax of the shared
// macroblock layer (h264/mblayer).

#include "h264/h264d_records.h"

#define H264D_CABAC_UNITS(fmt, bd)                                                \
  void h264d_slice_i_frame_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_frame_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_frame_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_i_frame_interlaced_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx); \
  void h264d_slice_p_frame_interlaced_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx); \
  void h264d_slice_b_frame_interlaced_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx); \
  void h264d_slice_i_field_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_p_field_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_slice_b_field_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_mbaff_slice_i_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_mbaff_slice_p_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);            \
  void h264d_mbaff_slice_b_##fmt##_##bd##_cabac(H264DecSliceCtx* ctx);
H264D_CABAC_UNITS(420, 8)
H264D_CABAC_UNITS(420, 9)
H264D_CABAC_UNITS(420, 10)
H264D_CABAC_UNITS(444, 8)
H264D_CABAC_UNITS(444, 9)
H264D_CABAC_UNITS(444, 10)
#undef H264D_CABAC_UNITS
