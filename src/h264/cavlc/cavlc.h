#pragma once
// The 8-bit CAVLC 4:2:0 slice-data units: slice loops of frame,
// interlaced-frame and field pictures, the macroblock layer, inter
// prediction with direct modes, residual and reconstruction.

#include "h264/h264d_records.h"

// Slice loops [I, P, B] of progressive frames, frames of interlaced
// sequences and field pictures.
void h264d_slice_i_frame_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_p_frame_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_b_frame_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_i_frame_interlaced_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_p_frame_interlaced_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_b_frame_interlaced_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_i_field_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_p_field_420_8_cavlc(H264DecSliceCtx* ctx);
void h264d_slice_b_field_420_8_cavlc(H264DecSliceCtx* ctx);
