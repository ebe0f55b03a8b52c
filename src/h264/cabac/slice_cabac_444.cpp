// The CABAC 4:4:4 slice-data units of frame, interlaced-frame, field and
// MBAFF pictures at 8, 9 and 10 bits: Cb and Cr coded like luma. Their own
// translation unit, so that neither format's build waits on the other's.
#include "h264/cabac/cabac.h"

#include "h264/cabac/cabac_unit.h"

using h264d_cabac::entry;
using namespace h264d_mb;

// Defines the entry points whose units have C444 set, which makes Cb and Cr two further luma-like
// planes. readCbp then stops after the four luma bins, and 8x8 blocks gain a coded_block_flag. An
// 8x8 block with k = 6, for example, lies in plane 6 >> 2 = 1, so planeCat(5, 1) selects category
// 9. The last template argument defaults to false, so a line without it would still compile but
// parse its slices as 4:2:0.
#define H264D_CABAC_UNITS(bd)                                                                                        \
  void h264d_slice_i_frame_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kFrame, bd, 2, true>(ctx); }                 \
  void h264d_slice_p_frame_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kFrame, bd, 0, true>(ctx); }                 \
  void h264d_slice_b_frame_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kFrame, bd, 1, true>(ctx); }                 \
  void h264d_slice_i_frame_interlaced_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 2, true>(ctx); } \
  void h264d_slice_p_frame_interlaced_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 0, true>(ctx); } \
  void h264d_slice_b_frame_interlaced_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kInterlaced, bd, 1, true>(ctx); } \
  void h264d_slice_i_field_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kField, bd, 2, true>(ctx); }                 \
  void h264d_slice_p_field_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kField, bd, 0, true>(ctx); }                 \
  void h264d_slice_b_field_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kField, bd, 1, true>(ctx); }                 \
  void h264d_mbaff_slice_i_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kPair, bd, 2, true>(ctx); }                  \
  void h264d_mbaff_slice_p_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kPair, bd, 0, true>(ctx); }                  \
  void h264d_mbaff_slice_b_444_##bd##_cabac(H264DecSliceCtx* ctx) { entry<kPair, bd, 1, true>(ctx); }
// Each depth adds twelve functions, four picture kinds by three slice types; the 444 in their
// names keeps them from clashing with the 4:2:0 set at link time.
H264D_CABAC_UNITS(8)
H264D_CABAC_UNITS(9)
H264D_CABAC_UNITS(10)
#undef H264D_CABAC_UNITS
