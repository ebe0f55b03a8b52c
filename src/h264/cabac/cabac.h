#pragma once
// The 8-bit CABAC 4:2:0 slice-data units: slice loops [I, P, B] of
// progressive frames, frames of interlaced sequences and field pictures,
// the CABAC syntax of the shared macroblock layer (h264/mblayer).

#include "h264/h264d_records.h"

void h264d_slice_i_frame_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_p_frame_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_b_frame_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_i_frame_interlaced_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_p_frame_interlaced_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_b_frame_interlaced_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_i_field_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_p_field_420_8_cabac(H264DecSliceCtx* ctx);
void h264d_slice_b_field_420_8_cabac(H264DecSliceCtx* ctx);
