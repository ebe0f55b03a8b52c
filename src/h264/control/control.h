#pragma once
// Decoder control's internal entry points: byte stream and NAL walk, SEI,
// parameter sets, dequantisation tables, slice contexts and allocation.

#include <cstddef>
#include <cstdint>

#include "h264/control/bitreader.h"
#include "h264/h264d_records.h"

// ---- allocation through the instance allocator
void* h264d_alloc(H264Decoder* dec, size_t size);
void h264d_free(H264Decoder* dec, void* block);
// Grows a buffer to (size + 4351) rounded down to 4 KiB; 1 when it holds at
// least size bytes afterwards, 0 when growing failed (the old block stays).
int h264d_buffer_reserve(H264Decoder* dec, uint8_t** data, uint32_t* capacity, uint32_t size);

// ---- byte stream
struct H264DecAccessUnit {
  const uint8_t* data;
  uint32_t len;
  const uint8_t* user_data;  // null: none
  uint8_t user_copy[H264D_MAX_USER_DATA];
};

// Appends to the instance buffer; H264D_ERR_NOMEM when it cannot grow (the
// portion is not kept, nothing already buffered is lost).
int32_t h264d_append_input(H264Decoder* dec, const uint8_t* bytes, uint32_t count);
const void* h264d_save_user_data(H264Decoder* dec, const void* user);
// Gathers the next access unit. 1: *au holds one; 0: none yet; < 0: error.
// Adds 0x4 and 0x8 to *flags when the unit lies in the instance buffer.
int32_t h264d_gather_input(H264Decoder* dec, const uint8_t* data, uint32_t len, const void* user_in,
                           uint32_t* flags, H264DecAccessUnit* au);
void h264d_reset_input(H264Decoder* dec);

// Removes emulation-prevention bytes (00 00 03 -> 00 00); dst may equal src.
// Returns the new length.
uint32_t h264d_remove_epb(uint8_t* dst, const uint8_t* src, uint32_t len);
// Offset of the first 00 00 03 in the unit, or len when there is none.
uint32_t h264d_find_epb(const uint8_t* p, uint32_t len);
// Offset of the first 00 00 01 at or after p, or len when none before the end.
uint32_t h264d_find_start_code(const uint8_t* p, uint32_t len);

int h264d_next_nal(H264DecSliceCtx* ctx);
// With length prefixes: cuts the context's access unit before the first
// slice of a further picture and gives the rest back to the instance buffer.
int32_t h264d_cut_length_prefixed_picture(H264Decoder* dec, H264DecSliceCtx* ctx);
uint64_t h264d_rbsp_bit_length(H264DecSliceCtx* ctx, const uint8_t* payload, const uint8_t* payload_end);

void h264d_parse_sei(H264DecSliceCtx* ctx, H264Decoder* dec);

// ---- parameter sets
int32_t h264d_parse_sps(H264DecSliceCtx* ctx, H264Decoder* dec);
int32_t h264d_parse_pps(H264DecSliceCtx* ctx, H264Decoder* dec);
int32_t h264d_parse_hrd(H264DecSliceCtx* ctx, H264DecSps* sps);
void h264d_parse_scaling_matrices(H264DecSliceCtx* ctx, H264DecScalingMatrix* m, int with_8x8, int chroma_format_idc,
                                  int depth_index);
int h264d_parse_scaling_list(H264DecSliceCtx* ctx, uint8_t* list, const uint8_t* scan, int size);
// Overlays the sent lists on a working set: unsent lists 0 and 3 and the Y
// 8x8 lists keep what the set holds, the others copy their predecessor.
void h264d_scaling_list_fallback(uint8_t lists4x4[6][16], uint8_t lists8x8[6][64], const H264DecScalingMatrix* sent,
                                 int chroma_lists);
H264DecSps* h264d_find_sps(H264Decoder* dec, uint32_t id);
H264DecPps* h264d_find_pps(H264Decoder* dec, uint32_t id);

// ---- dequantisation
const int32_t* h264d_build_dequant_tables(H264Decoder* dec, H264DecPps* pps, H264DecDequantStore* store, int index,
                                          const uint8_t* weights, int size);
void h264d_update_dequant_tables(H264Decoder* dec, H264DecPps* pps, H264DecSps* sps);
void h264d_dequant_store_release(H264Decoder* dec, H264DecDequantStore* store);

// ---- slice contexts
// Allocates count contexts in one block; returns the number made (0 on failure).
int h264d_alloc_slice_contexts(H264Decoder* dec, int count);
void h264d_init_slice_ctx(H264DecSliceCtx* ctx, H264Decoder* dec, uint32_t cpu_flags);

// The first slice of an access unit; later tasks complete the picture set-up.
int32_t h264d_decode_slice_header(H264DecSliceCtx* ctx, H264Decoder* dec, int nal_unit_type);

// ---- slice header helpers that check what the standard bounds
struct H264DecPredWeight {
  uint8_t luma_log2_denom;
  uint8_t chroma_log2_denom;
  int16_t luma[2][32][2];       // [list][ref] {weight, offset}
  int16_t chroma[2][32][2][2];  // [list][ref][Cb/Cr] {weight, offset}
};
// pred_weight_table(); H264D_ERR_DATA when a denominator, weight or offset is
// outside its range or the payload ends inside it.
int32_t h264d_parse_pred_weight_table(H264DecBitReader* r, int num_l0, int num_l1, int chroma_format_idc,
                                      H264DecPredWeight* out);

inline bool h264d_more_rbsp_data(const H264DecSliceCtx* ctx) { return h264d_bs_position(&ctx->bs) < ctx->rbsp_stop; }
