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
// Cuts the context's access unit before the first slice of a further
// picture and gives the rest back to the instance buffer (not for whole
// units of the byte stream from the caller). user: the picture's user data.
int32_t h264d_cut_picture(H264Decoder* dec, H264DecSliceCtx* ctx, const void* user);
// Whether a slice NAL unit (from its header byte, emulation prevention in
// place) belongs to another picture than the one ctx's first slice began.
bool h264d_slice_of_other_picture(const H264DecSliceCtx* ctx, H264Decoder* dec, const uint8_t* unit, uint32_t len);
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
// Puts new_rec where old_rec was (at the head when old_rec is null).
void h264d_list_replace(void** head, void* old_rec, void* new_rec, size_t next_offset);
// Drop one reference; the last frees the record (a replaced one).
void h264d_sps_release(H264Decoder* dec, H264DecSps* sps);
void h264d_pps_release(H264Decoder* dec, H264DecPps* pps);
void h264d_params_release(H264Decoder* dec, H264DecSps* sps, H264DecPps* pps);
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

inline H264DecSliceCtx* h264d_first_context(H264Decoder* dec) {
  return reinterpret_cast<H264DecSliceCtx*>((reinterpret_cast<uintptr_t>(dec->context_block) + 63) & ~uintptr_t{63});
}

// ---- slice header and driver
// dec: the instance for the first slice of a picture, null for later ones.
int32_t h264d_decode_slice_header(H264DecSliceCtx* ctx, H264Decoder* dec, const void* user);
// The first slice's header failed after its picture had started (it may
// already be a reference or wait for output): its slice is not decoded and
// the picture is concealed, with whatever later slices of it decode, rather
// than left holding a pooled picture's old samples. False: none started.
bool h264d_conceal_failed_picture(H264DecSliceCtx* ctx);
// Decodes the picture's slices and returns the context.
void h264d_decode_picture_slices(H264DecSliceCtx* ctx);
// Row end of a slice-data unit: publishes progress of a reference picture.
void h264d_publish_rows(H264DecSliceCtx* ctx, int32_t pos_y);

// ---- pictures and output
// own_planes: never from the caller's allocator (whose buffers are for output).
H264DecPicture* h264d_alloc_picture(H264Decoder* dec, const H264DecSps* sps, bool own_planes = false);
H264DecPicture* h264d_take_picture(H264Decoder* dec, const H264DecSps* sps);
// Zeroes a new picture's block (but its progress words) once; the first to
// write or publish it calls it.
void h264d_clear_new_planes(H264DecPicture* pic);
// Mid-grey planes of the sequence's geometry, every progress word done: what
// a missing reference (or the field being decoded, named as its own
// reference) is read as. Null when out of memory.
H264DecPicture* h264d_stand_in_picture(H264Decoder* dec, const H264DecSps* sps);
void h264d_picture_drop(H264Decoder* dec, H264DecPicture* pic);  // under the mutex
void h264d_release_current_picture(H264Decoder* dec);
void h264d_release_kept_picture(H264Decoder* dec);
// keep_waiting: pictures waiting for output stay (a size change: they still
// come out, and are freed, not pooled, when dropped).
void h264d_release_all_pictures(H264Decoder* dec, bool keep_waiting = false);
void h264d_empty_ref_sets(H264Decoder* dec);
void h264d_free_pool(H264Decoder* dec);
void h264d_alloc_motion_buffers(H264DecSliceCtx* ctx, const H264DecSps* sps, H264DecPicture* pic);
int h264d_picture_complete(H264DecPicture* pic, const H264DecSps* sps);
// One output step: chooses the next picture for display (unless
// may_choose is false) and hands the oldest chosen one out once it is done.
int32_t h264d_output_picture(H264Decoder* dec, H264DecOutPicture* out_pic, void* out_user,
                             H264DecPictureInfo* out_info, uint32_t flags, const void* user, bool draining,
                             bool may_choose = true);
void h264d_userdata_push(H264Decoder* dec, const void* user);
void h264d_rebase_output_order(H264Decoder* dec);
void h264d_reset_refs(H264Decoder* dec);
void h264d_flush(H264Decoder* dec);

// ---- references
void h264d_compute_poc(H264DecSliceCtx* ctx, H264Decoder* dec, const H264DecSps* sps, int32_t frame_num, int32_t a,
                       int32_t b, H264DecPicture* pic);
void h264d_snapshot_refs(H264DecSliceCtx* ctx, H264Decoder* dec);
void h264d_drop_snapshot(H264Decoder* dec, H264DecSliceCtx* ctx);
int32_t h264d_ref_poc(const H264DecSliceCtx* ctx, int id);
int h264d_fill_ref_list(H264DecSliceCtx* ctx, uint8_t* list, int start, H264DecPicture* const* cand, int first,
                        int count, int target);
// Lists, their modification (always read), occurrence ids, co-located
// picture; 0 when the slice cannot be decoded.
int h264d_init_ref_lists(H264DecSliceCtx* ctx, bool first_slice);
int h264d_compute_dist_scale(H264DecSliceCtx* ctx, int8_t* table, const uint8_t* l0, int n0, int n1, int32_t cur);
void h264d_store_weights(H264DecSliceCtx* ctx);
int h264d_weights_differ(const H264DecSliceCtx* ctx);
// dec null: only the syntax is read. 0 when the syntax is broken.
int h264d_ref_pic_marking(H264DecSliceCtx* ctx, H264Decoder* dec, const H264DecSps* sps);
void h264d_set_long_term(H264Decoder* dec, uint32_t index, H264DecPicture* pic);
bool h264d_assign_slot(H264Decoder* dec, H264DecPicture* pic);

// ---- workers
void h264d_start_workers(H264Decoder* dec);
void h264d_stop_workers(H264Decoder* dec);
void h264d_destroy_sync(H264Decoder* dec);
H264DecSliceCtx* h264d_obtain_context(H264Decoder* dec);
H264DecSliceCtx* h264d_take_queued_context(H264Decoder* dec, int32_t identity, bool* wait_flag);
void h264d_queue_context(H264Decoder* dec, H264DecSliceCtx* ctx);
void h264d_release_slice_context(H264DecSliceCtx* ctx);
void h264d_return_queued_contexts(H264Decoder* dec);

// ---- slice header helpers that check what the standard bounds
// pred_weight_table(); H264D_ERR_DATA when a denominator, weight or offset is
// outside its range or the payload ends inside it.
int32_t h264d_parse_pred_weight_table(H264DecBitReader* r, int num_l0, int num_l1, int chroma_format_idc,
                                      H264DecPredWeight* out);

inline bool h264d_more_rbsp_data(const H264DecSliceCtx* ctx) { return h264d_bs_position(&ctx->bs) < ctx->rbsp_stop; }
