// The CABAC 4:2:0 slice-data units of frame, interlaced-frame, field and
// MBAFF pictures at 8, 9 and 10 bits, over the CABAC syntax of
// cabac_unit.h.
#include "h264/cabac/cabac.h"

#include "h264/cabac/cabac_unit.h"

using h264d_cabac::entry;
using namespace h264d_mb;

// Defines one plain function per picture kind and slice type, each building a CabacUnit over the
// slice context and calling its run. The unit copies the arithmetic engine out of the context but
// adapts the context states in place through a pointer, so both must be set up before the call.
// The slice letter maps to the number readSkip and readMbType test: i is 2, p is 0, b is 1. A
// mismatch would still compile but pick the wrong binarisation.
#define H264D_CABAC_UNITS(bd)                                                                                     \
  void h264d_slice_i_frame_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kFrame, bd, 2>(ctx); }                   \
  void h264d_slice_p_frame_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kFrame, bd, 0>(ctx); }                   \
  void h264d_slice_b_frame_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kFrame, bd, 1>(ctx); }                   \
  void h264d_slice_i_frame_interlaced_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 2>(ctx); }   \
  void h264d_slice_p_frame_interlaced_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 0>(ctx); }   \
  void h264d_slice_b_frame_interlaced_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 1>(ctx); }   \
  void h264d_slice_i_field_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kField, bd, 2>(ctx); }                   \
  void h264d_slice_p_field_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kField, bd, 0>(ctx); }                   \
  void h264d_slice_b_field_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kField, bd, 1>(ctx); }                   \
  void h264d_mbaff_slice_i_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kPair, bd, 2>(ctx); }                  \
  void h264d_mbaff_slice_p_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kPair, bd, 0>(ctx); }                  \
  void h264d_mbaff_slice_b_420_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kPair, bd, 1>(ctx); }
// The depth is pasted into the names and passed on as BD, so it must be a bare literal: 8 gives
// h264d_slice_p_frame_420_8_cabac, which calls entry<kFrame, 8, 0>.
H264D_CABAC_UNITS(8)
H264D_CABAC_UNITS(9)
H264D_CABAC_UNITS(10)
#undef H264D_CABAC_UNITS
