// The CAVLC 4:4:4 slice-data units of frame, interlaced-frame, field and
// MBAFF pictures at 8, 9 and 10 bits: Cb and Cr coded like luma. Their own
// translation unit, so that neither format's build waits on the other's.
#include "h264/cavlc/cavlc.h"

#include "h264/cavlc/cavlc_unit.h"

using h264d_cavlc::entry;
using namespace h264d_mb;

#define H264D_CAVLC_UNITS(bd)                                                                                       \
  void h264d_slice_i_frame_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kFrame, bd, 2, true>(ctx); }               \
  void h264d_slice_p_frame_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kFrame, bd, 0, true>(ctx); }               \
  void h264d_slice_b_frame_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kFrame, bd, 1, true>(ctx); }               \
  void h264d_slice_i_frame_interlaced_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 2, true>(ctx); } \
  void h264d_slice_p_frame_interlaced_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 0, true>(ctx); } \
  void h264d_slice_b_frame_interlaced_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 1, true>(ctx); } \
  void h264d_slice_i_field_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kField, bd, 2, true>(ctx); }               \
  void h264d_slice_p_field_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kField, bd, 0, true>(ctx); }               \
  void h264d_slice_b_field_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kField, bd, 1, true>(ctx); }
H264D_CAVLC_UNITS(8)
H264D_CAVLC_UNITS(9)
H264D_CAVLC_UNITS(10)
#undef H264D_CAVLC_UNITS

// MBAFF frames: one template for every depth.
#define H264D_CAVLC_UNITS(bd)                                                                              \
  void h264d_slice_i_mbaff_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kPair, bd, 2, true>(ctx); }       \
  void h264d_slice_p_mbaff_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kPair, bd, 0, true>(ctx); }       \
  void h264d_slice_b_mbaff_444_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kPair, bd, 1, true>(ctx); }
H264D_CAVLC_UNITS(8)
H264D_CAVLC_UNITS(9)
H264D_CAVLC_UNITS(10)
#undef H264D_CAVLC_UNITS
