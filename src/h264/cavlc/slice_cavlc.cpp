// The CAVLC 4:2:0 slice-data units of frame, interlaced-frame, field and
// MBAFF pictures at 8, 9 and 10 bits, over the CAVLC syntax of
// cavlc_unit.h. Corrupt data end the slice (slice_failed); nothing is
// written outside the context's buffers and the picture.
#include "h264/cavlc/cavlc.h"

#include "h264/cavlc/cavlc_unit.h"

using h264d_cavlc::entry;
using namespace h264d_mb;

// Each use defines nine functions for one bit depth, three slice types by three picture
// structures. The depth is pasted into the name and also passed as a template argument, so it has
// to be a plain literal: 9 yields h264d_slice_p_field_420_9_cavlc, which runs entry<kField, 9, 0>.
// The last argument is the slice type as H.264 numbers it, 0 for P, 1 for B and 2 for I; swapping
// two would still compile.
#define H264D_CAVLC_UNITS(bd)                                                                                     \
  void h264d_slice_i_frame_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kFrame, bd, 2>(ctx); }                   \
  void h264d_slice_p_frame_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kFrame, bd, 0>(ctx); }                   \
  void h264d_slice_b_frame_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kFrame, bd, 1>(ctx); }                   \
  void h264d_slice_i_frame_interlaced_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 2>(ctx); }   \
  void h264d_slice_p_frame_interlaced_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 0>(ctx); }   \
  void h264d_slice_b_frame_interlaced_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 1>(ctx); }   \
  void h264d_slice_i_field_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kField, bd, 2>(ctx); }                   \
  void h264d_slice_p_field_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kField, bd, 0>(ctx); }                   \
  void h264d_slice_b_field_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kField, bd, 1>(ctx); }
// Three depths give 27 functions here. The #undef after them is required, because the same macro
// name is then defined again with a different body for the kPair functions.
H264D_CAVLC_UNITS(8)
H264D_CAVLC_UNITS(9)
H264D_CAVLC_UNITS(10)
#undef H264D_CAVLC_UNITS

#define H264D_CAVLC_UNITS(bd)                                                                                    \
  void h264d_slice_i_mbaff_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kPair, bd, 2>(ctx); }                  \
  void h264d_slice_p_mbaff_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kPair, bd, 0>(ctx); }                  \
  void h264d_slice_b_mbaff_420_##bd##_cavlc(H264DecSliceCtx* ctx) { entry<kPair, bd, 1>(ctx); }
H264D_CAVLC_UNITS(8)
H264D_CAVLC_UNITS(9)
H264D_CAVLC_UNITS(10)
#undef H264D_CAVLC_UNITS
