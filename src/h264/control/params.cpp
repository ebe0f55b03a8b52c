// Sequence and picture parameter sets, VUI, HRD and scaling matrices.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "h264/control/control.h"
#include "h264/tables.h"

namespace {

// The standard's largest frame dimension in macroblocks (sqrt(8 x MaxFS) at
// the highest level): keeps plane sizes, 16-bit 4:4:4 buffers and mb_end far
// inside 32 bits.
constexpr uint32_t kMaxHeightMbs = 1055;

constexpr uint64_t kFormatByChroma[4][3] = {
    {0, 0, 0},
    {H264D_FMT_420_8, H264D_FMT_420_9, H264D_FMT_420_10},
    {0, 0, 0},
    {H264D_FMT_444_8, H264D_FMT_444_9, H264D_FMT_444_10},
};

int32_t clampOffset(int32_t v) { return std::clamp(v, -12, 12); }

// Profiles whose SPS carries chroma_format_idc, the depths and the scaling
// matrices (and whose PPS may carry the 8x8 fields): the high ones and the
// three below 100, CAVLC 4:4:4 Intra (44) and the scalable 83 and 86.
bool highFields(uint32_t profile_idc) {
  return profile_idc >= 100 || profile_idc == 44 || profile_idc == 83 || profile_idc == 86;
}

int32_t clampedSum(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

int32_t refuseSps(H264DecSps* sps, int32_t rc) {
  sps->valid = 0;
  return rc;
}

}  // namespace

void h264d_list_replace(void** head, void* old_rec, void* new_rec, size_t next_offset) {
  auto link = [next_offset](void* rec) { return reinterpret_cast<void**>(static_cast<uint8_t*>(rec) + next_offset); };
  if (!old_rec) {
    *link(new_rec) = *head;
    *head = new_rec;
    return;
  }
  for (void** at = head; *at; at = link(*at))
    if (*at == old_rec) {
      *link(new_rec) = *link(old_rec);
      *at = new_rec;
      *link(old_rec) = nullptr;
      return;
    }
}

void h264d_sps_release(H264Decoder* dec, H264DecSps* sps) {
  if (sps && --sps->refcount <= 0) h264d_free(dec, sps);
}

void h264d_pps_release(H264Decoder* dec, H264DecPps* pps) {
  if (!pps || --pps->refcount > 0) return;
  h264d_dequant_store_release(dec, pps->dequant_store);
  h264d_free(dec, pps);
}

void h264d_params_release(H264Decoder* dec, H264DecSps* sps, H264DecPps* pps) {
  h264d_sps_release(dec, sps);
  h264d_pps_release(dec, pps);
}

namespace {

// The record to parse into: a new one when none exists or a picture in
// flight still reads the old one, which is then replaced, never rewritten.
template <typename Rec>
Rec* writableRecord(H264Decoder* dec, Rec** head, Rec* found, void (*release)(H264Decoder*, Rec*)) {
  if (found && found->refcount <= 1) return found;
  Rec* fresh = static_cast<Rec*>(h264d_alloc(dec, sizeof(Rec)));
  if (!fresh) return nullptr;
  std::memset(static_cast<void*>(fresh), 0, sizeof(Rec));
  fresh->refcount = 1;
  h264d_list_replace(reinterpret_cast<void**>(head), found, fresh, offsetof(Rec, next));
  if (found) release(dec, found);
  return fresh;
}

}  // namespace

H264DecSps* h264d_find_sps(H264Decoder* dec, uint32_t id) {
  for (H264DecSps* s = dec->sps_list; s; s = s->next)
    if (s->sps_id == id) return s;
  return nullptr;
}

H264DecPps* h264d_find_pps(H264Decoder* dec, uint32_t id) {
  for (H264DecPps* p = dec->pps_list; p; p = p->next)
    if (p->pps_id == id) return p;
  return nullptr;
}

int h264d_parse_scaling_list(H264DecSliceCtx* ctx, uint8_t* list, const uint8_t* scan, int size) {
  H264DecBitReader* r = &ctx->bs;
  if (!h264d_bs_read_bit(r)) return 0;
  int last = 8;
  for (int i = 0; i < size; ++i) {
    int32_t delta = h264d_bs_read_se(r);
    int next = (last + delta) & 255;
    if (next == 0) {
      // First value 0: the default list stays; later: the last value repeats.
      if (i > 0)
        for (int j = i; j < size; ++j) list[scan[j]] = static_cast<uint8_t>(last);
      return 1;
    }
    list[scan[i]] = static_cast<uint8_t>(next);
    last = next;
  }
  return 1;
}

void h264d_parse_scaling_matrices(H264DecSliceCtx* ctx, H264DecScalingMatrix* m, int with_8x8, int chroma_format_idc,
                                  int depth_index) {
  m->present = static_cast<int32_t>(h264d_bs_read_bit(&ctx->bs));
  if (!m->present) return;
  std::memset(m->list_present, 0, sizeof(m->list_present));
  for (int i = 0; i < 6; ++i) std::memcpy(m->lists4x4[i], h264d_default_4x4[i < 3 ? 0 : 1], 16);
  static constexpr int kDefault8[6] = {0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 6; ++i) std::memcpy(m->lists8x8[i], h264d_default_8x8[kDefault8[i]], 64);

  // The kernels' coefficient layout decides where each weight goes.
  const h264d_dsp_table* dsp = h264d_dsp_for_depth(&ctx->mb, depth_index);
  const uint8_t* scan4 = h264d_scan4x4_set.data() + dsp->scan4x4_offset;
  const uint8_t* scan8 = h264d_scan8x8_set.data() + (dsp->coef_transposed ? H264D_SCAN8X8_TRANSPOSED : 0);

  for (int i = 0; i < 6; ++i) m->list_present[i] = static_cast<uint8_t>(h264d_parse_scaling_list(ctx, m->lists4x4[i], scan4, 16));
  if (!with_8x8) return;
  // Transmission order intra Y, inter Y, intra Cb, inter Cb, intra Cr, inter Cr
  // into storage slots intra Y, inter Y, intra Cb, intra Cr, inter Cb, inter Cr.
  static constexpr int kSlot[6] = {0, 1, 2, 4, 3, 5};
  int count = chroma_format_idc == 3 ? 6 : 2;
  for (int t = 0; t < count; ++t) {
    int s = kSlot[t];
    m->list_present[6 + s] = static_cast<uint8_t>(h264d_parse_scaling_list(ctx, m->lists8x8[s], scan8, 64));
  }
}

void h264d_scaling_list_fallback(uint8_t lists4x4[6][16], uint8_t lists8x8[6][64], const H264DecScalingMatrix* sent,
                                 int chroma_lists) {
  // What the working set holds is the default at sequence level and the
  // sequence's result at picture level.
  for (int i = 0; i < 6; ++i) {
    if (sent->list_present[i])
      std::memcpy(lists4x4[i], sent->lists4x4[i], 16);
    else if (i != 0 && i != 3)
      std::memcpy(lists4x4[i], lists4x4[i - 1], 16);
  }
  for (int s = 0; s < 2; ++s)
    if (sent->list_present[6 + s]) std::memcpy(lists8x8[s], sent->lists8x8[s], 64);
  if (!chroma_lists) return;
  // Storage 2 intra Cb <- 0, 4 inter Cb <- 1, 3 intra Cr <- 2, 5 inter Cr <- 4.
  static constexpr int kOrder[4][2] = {{2, 0}, {4, 1}, {3, 2}, {5, 4}};
  for (const auto& o : kOrder) {
    if (sent->list_present[6 + o[0]])
      std::memcpy(lists8x8[o[0]], sent->lists8x8[o[0]], 64);
    else
      std::memcpy(lists8x8[o[0]], lists8x8[o[1]], 64);
  }
}

int32_t h264d_parse_hrd(H264DecSliceCtx* ctx, H264DecSps* sps) {
  H264DecBitReader* r = &ctx->bs;
  uint32_t cpb_cnt_minus1 = h264d_bs_read_ue_long(r);
  if (cpb_cnt_minus1 > 31) return H264D_ERR_LIMITS;
  h264d_bs_read_bits(r, 8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
    h264d_bs_read_ue_long(r);  // bit_rate_value_minus1
    h264d_bs_read_ue_long(r);  // cpb_size_value_minus1
    h264d_bs_read_bit(r);      // cbr_flag
  }
  h264d_bs_read_bits(r, 5);  // initial_cpb_removal_delay_length_minus1
  sps->cpb_removal_delay_length = static_cast<uint8_t>(h264d_bs_read_bits(r, 5) + 1);
  sps->dpb_output_delay_length = static_cast<uint8_t>(h264d_bs_read_bits(r, 5) + 1);
  h264d_bs_read_bits(r, 5);  // time_offset_length
  return H264D_OK;
}

namespace {

int32_t parseVui(H264DecSliceCtx* ctx, H264DecSps* sps) {
  H264DecBitReader* r = &ctx->bs;
  if (h264d_bs_read_bit(r)) {
    uint32_t idc = h264d_bs_read_bits(r, 8);
    if (idc <= 16) {
      sps->sample_aspect_ratio = h264d_sample_aspect[idc];
    } else if (idc == 255) {
      uint32_t w = h264d_bs_read_bits(r, 16);
      uint32_t h = h264d_bs_read_bits(r, 16);
      if (h != 0) sps->sample_aspect_ratio = static_cast<uint32_t>((uint64_t{w} << 16) / h);
    }
  }
  if (h264d_bs_read_bit(r)) h264d_bs_read_bit(r);  // overscan_appropriate_flag
  if (h264d_bs_read_bit(r)) {
    h264d_bs_read_bits(r, 3);  // video_format
    if (h264d_bs_read_bit(r)) sps->format_flags |= H264D_FMT_FULL_RANGE;
    if (h264d_bs_read_bit(r)) {
      h264d_bs_read_bits(r, 16);  // colour_primaries, transfer_characteristics
      if (h264d_bs_read_bits(r, 8) == 1) sps->format_flags |= H264D_FMT_BT709;
    }
  }
  if (h264d_bs_read_bit(r)) {
    h264d_bs_read_ue_long(r);
    h264d_bs_read_ue_long(r);
  }
  if (h264d_bs_read_bit(r)) {
    sps->num_units_in_tick = (h264d_bs_read_bits(r, 16) << 16) | h264d_bs_read_bits(r, 16);
    sps->time_scale = (h264d_bs_read_bits(r, 16) << 16) | h264d_bs_read_bits(r, 16);
    h264d_bs_read_bit(r);  // fixed_frame_rate_flag
  }
  bool nal_hrd = h264d_bs_read_bit(r);
  if (nal_hrd) {
    int32_t rc = h264d_parse_hrd(ctx, sps);
    if (rc != H264D_OK) return rc;
  }
  bool vcl_hrd = h264d_bs_read_bit(r);
  if (vcl_hrd) {
    int32_t rc = h264d_parse_hrd(ctx, sps);
    if (rc != H264D_OK) return rc;
  }
  sps->hrd_present = (nal_hrd || vcl_hrd) ? 1 : 0;
  if (sps->hrd_present) h264d_bs_read_bit(r);  // low_delay_hrd_flag
  sps->pic_struct_present_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  if (h264d_bs_read_bit(r)) {
    h264d_bs_read_bit(r);  // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) h264d_bs_read_ue_long(r);
    uint32_t reorder = h264d_bs_read_ue_long(r);
    sps->max_num_reorder_frames = static_cast<int32_t>(std::min<uint32_t>(reorder, 15));
    h264d_bs_read_ue_long(r);  // max_dec_frame_buffering
  }
  return H264D_OK;
}

}  // namespace

int32_t h264d_parse_sps(H264DecSliceCtx* ctx, H264Decoder* dec) {
  H264DecBitReader* r = &ctx->bs;
  int32_t profile_idc = static_cast<int32_t>(h264d_bs_read_bits(r, 8));
  h264d_bs_read_bits(r, 8);  // constraint flags, reserved bits
  uint32_t level_idc = h264d_bs_read_bits(r, 8);
  uint32_t id = h264d_bs_read_ue_long(r);
  // Out-of-range ids would grow the list without bound: no record at all.
  if (id > H264D_MAX_SPS_ID || h264d_bs_overrun(r)) return H264D_ERR_DATA;

  H264DecSps* sps = writableRecord(dec, &dec->sps_list, h264d_find_sps(dec, id), h264d_sps_release);
  if (!sps) return H264D_ERR_NOMEM;
  sps->sps_id = id;
  sps->valid = 1;
  sps->profile_idc = profile_idc;
  sps->level_idc = level_idc;
  sps->scaling.present = 0;

  uint32_t depth = 0;
  if (!highFields(profile_idc)) {
    sps->transform_bypass_flag = 0;
    sps->chroma_format_idc = 1;
  } else {
    uint32_t chroma = h264d_bs_read_ue_long(r);
    if (chroma == 3 && h264d_bs_read_bit(r)) return refuseSps(sps, H264D_ERR_CHROMA);
    if (chroma != 1 && chroma != 3) return refuseSps(sps, H264D_ERR_CHROMA);
    sps->chroma_format_idc = static_cast<uint8_t>(chroma);
    uint32_t luma_depth = h264d_bs_read_ue_long(r);
    uint32_t chroma_depth = h264d_bs_read_ue_long(r);
    if (luma_depth != chroma_depth || luma_depth > 2) return refuseSps(sps, H264D_ERR_BITDEPTH);
    depth = luma_depth;
    sps->transform_bypass_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
    h264d_parse_scaling_matrices(ctx, &sps->scaling, 1, sps->chroma_format_idc, static_cast<int>(depth));
  }
  sps->bit_depth_minus8 = static_cast<uint8_t>(depth);

  uint32_t log2_frame_num_minus4 = h264d_bs_read_ue_long(r);
  if (log2_frame_num_minus4 > 12) return refuseSps(sps, H264D_ERR_LIMITS);
  sps->log2_max_frame_num = static_cast<int32_t>(log2_frame_num_minus4 + 4);
  uint32_t poc_type = h264d_bs_read_ue_long(r);
  if (poc_type == 0) {
    uint32_t lsb_minus4 = h264d_bs_read_ue_long(r);
    if (lsb_minus4 > 12) return refuseSps(sps, H264D_ERR_LIMITS);
    sps->log2_max_poc_lsb = static_cast<int32_t>(lsb_minus4 + 4);
  } else if (poc_type == 1) {
    sps->delta_pic_order_always_zero_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
    sps->offset_for_non_ref_pic = h264d_bs_read_se(r);
    sps->offset_for_top_to_bottom_field = h264d_bs_read_se(r);
    uint32_t cycle = h264d_bs_read_ue_long(r);
    if (cycle > 255) return refuseSps(sps, H264D_ERR_LIMITS);
    sps->poc_cycle_length = static_cast<int32_t>(cycle);
    // Sums wrap as 32-bit values rather than overflow.
    uint32_t sum = 0;
    sps->poc_cycle_sums[0] = 0;
    for (uint32_t i = 0; i < cycle; ++i) {
      sum += static_cast<uint32_t>(h264d_bs_read_se(r));
      sps->poc_cycle_sums[i + 1] = static_cast<int32_t>(sum);
    }
  } else if (poc_type > 2) {
    return refuseSps(sps, H264D_ERR_LIMITS);
  }
  sps->pic_order_cnt_type = poc_type;

  uint32_t num_ref_frames = h264d_bs_read_ue_long(r);
  if (num_ref_frames > 16) return refuseSps(sps, H264D_ERR_LIMITS);
  sps->num_ref_frames = static_cast<int32_t>(num_ref_frames);
  sps->reorder_possible = (profile_idc > 99 || (profile_idc > 66 && num_ref_frames > 1)) ? 1 : 0;
  sps->gaps_in_frame_num_allowed = static_cast<uint8_t>(h264d_bs_read_bit(r));
  uint32_t width_minus1 = h264d_bs_read_ue_long(r);
  uint32_t map_height_minus1 = h264d_bs_read_ue_long(r);
  sps->max_num_reorder_frames = 0;
  sps->sample_aspect_ratio = 0;
  sps->format_flags = kFormatByChroma[sps->chroma_format_idc][depth] | H264D_FMT_KNOWN;
  if (width_minus1 >= 255) return refuseSps(sps, H264D_ERR_WIDTH);
  sps->width_mbs = static_cast<int32_t>(width_minus1 + 1);

  sps->stride = 16 * sps->width_mbs + 64;
  sps->mb_adaptive_frame_field_flag = 0;
  sps->frame_mbs_only_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  uint64_t height_mbs = uint64_t{map_height_minus1} + 1;
  if (!sps->frame_mbs_only_flag) {
    sps->format_flags |= H264D_FMT_FIELDS;
    sps->mb_adaptive_frame_field_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
    height_mbs *= 2;
  }
  if (height_mbs > kMaxHeightMbs) return refuseSps(sps, H264D_ERR_WIDTH);
  sps->height_mbs = static_cast<int32_t>(height_mbs);
  sps->plane_samples = sps->stride * (16 * sps->height_mbs + 64);
  sps->direct_8x8_inference_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));

  int64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (h264d_bs_read_bit(r)) {
    int64_t unit_x = sps->chroma_format_idc == 1 ? 2 : 1;
    int64_t unit_y = (sps->chroma_format_idc == 1 ? 2 : 1) * (sps->frame_mbs_only_flag ? 1 : 2);
    for (int i = 0; i < 4; ++i) crop[i] = int64_t{h264d_bs_read_ue_long(r)} * (i < 2 ? unit_x : unit_y);
  }
  int64_t cropped_w = 16 * int64_t{sps->width_mbs} - crop[0] - crop[1];
  int64_t cropped_h = 16 * int64_t{sps->height_mbs} - crop[2] - crop[3];
  // A crop that leaves no picture would hand callers empty or negative sizes.
  if (cropped_w <= 0 || cropped_h <= 0) return refuseSps(sps, H264D_ERR_LIMITS);
  sps->crop_left = static_cast<int32_t>(crop[0]);
  sps->crop_top = static_cast<int32_t>(crop[2]);
  sps->cropped_width = static_cast<int32_t>(cropped_w);
  sps->cropped_height = static_cast<int32_t>(cropped_h);
  if (sps->crop_left == 0) sps->format_flags |= H264D_FMT_NO_LEFT_CROP;

  sps->hrd_present = 0;
  sps->pic_struct_present_flag = 0;
  sps->num_units_in_tick = sps->time_scale = 0;
  if (h264d_bs_read_bit(r)) {
    int32_t rc = parseVui(ctx, sps);
    if (rc != H264D_OK) return refuseSps(sps, rc);
  }
  if (h264d_bs_overrun(r)) return refuseSps(sps, H264D_ERR_DATA);

  dec->bit_depth_minus8 = static_cast<uint8_t>(depth);
  dec->sample_shift = depth != 0 ? 1 : 0;
  return H264D_OK;
}

int32_t h264d_parse_pps(H264DecSliceCtx* ctx, H264Decoder* dec) {
  H264DecBitReader* r = &ctx->bs;
  uint32_t id = h264d_bs_read_ue_long(r);
  if (id > H264D_MAX_PPS_ID || h264d_bs_overrun(r)) return H264D_ERR_DATA;
  H264DecPps* found = h264d_find_pps(dec, id);
  H264DecPps* pps = writableRecord(dec, &dec->pps_list, found, h264d_pps_release);
  if (!pps) return H264D_ERR_NOMEM;
  pps->pps_id = id;
  if (pps != found) pps->cached_sps_scaling.present = 2;  // no tables cached yet
  pps->valid = 1;
  uint32_t sps_id = h264d_bs_read_ue_long(r);
  if (sps_id > H264D_MAX_SPS_ID) {
    pps->valid = 0;
    return H264D_ERR_DATA;
  }
  pps->sps_id = sps_id;
  pps->entropy_coding_mode_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  pps->bottom_field_pic_order_present = static_cast<uint8_t>(h264d_bs_read_bit(r));
  if (h264d_bs_read_ue_long(r) > 0) {
    pps->valid = 0;
    return H264D_ERR_SLICEGROUPS;
  }
  // The slice header checks the counts; here they only must not overflow.
  pps->num_ref_idx_l0_default = static_cast<int32_t>(std::min<uint32_t>(h264d_bs_read_ue_long(r), 1000) + 1);
  pps->num_ref_idx_l1_default = static_cast<int32_t>(std::min<uint32_t>(h264d_bs_read_ue_long(r), 1000) + 1);
  pps->weighted_pred_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  pps->weighted_bipred_idc = static_cast<uint8_t>(h264d_bs_read_bits(r, 2));
  int32_t depth_offset = 6 * dec->bit_depth_minus8;
  pps->init_qp = clampedSum(26 + depth_offset, h264d_bs_read_se(r));
  pps->init_qs = clampedSum(26 + depth_offset, h264d_bs_read_se(r));
  pps->chroma_qp_offset = clampOffset(h264d_bs_read_se(r));
  pps->second_chroma_qp_offset = pps->chroma_qp_offset;
  pps->deblocking_filter_control_present_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  pps->constrained_intra_pred_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  pps->redundant_pic_cnt_present_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  pps->transform_8x8_mode_flag = 0;
  pps->scaling.present = 0;
  if (h264d_bs_overrun(r)) {
    pps->valid = 0;
    return H264D_ERR_DATA;
  }
  if (!h264d_more_rbsp_data(ctx)) return H264D_OK;

  const H264DecSps* sps = h264d_find_sps(dec, pps->sps_id);
  if (sps && sps->valid && !highFields(sps->profile_idc)) return H264D_OK;
  int chroma = (sps && sps->valid) ? sps->chroma_format_idc : ctx->last_chroma_format_idc;
  pps->transform_8x8_mode_flag = static_cast<uint8_t>(h264d_bs_read_bit(r));
  h264d_parse_scaling_matrices(ctx, &pps->scaling, pps->transform_8x8_mode_flag, chroma, dec->bit_depth_minus8);
  pps->second_chroma_qp_offset = clampOffset(h264d_bs_read_se(r));
  if (h264d_bs_overrun(r)) {
    pps->valid = 0;
    return H264D_ERR_DATA;
  }
  return H264D_OK;
}

int32_t h264d_parse_pred_weight_table(H264DecBitReader* r, int num_l0, int num_l1, int chroma_format_idc,
                                      H264DecPredWeight* out) {
  uint32_t luma_denom = h264d_bs_read_ue_long(r);
  if (luma_denom > 7) return H264D_ERR_DATA;
  uint32_t chroma_denom = 0;
  if (chroma_format_idc != 0) {
    chroma_denom = h264d_bs_read_ue_long(r);
    if (chroma_denom > 7) return H264D_ERR_DATA;
  }
  out->luma_log2_denom = static_cast<uint8_t>(luma_denom);
  out->chroma_log2_denom = static_cast<uint8_t>(chroma_denom);
  int counts[2] = {num_l0, num_l1};
  auto readPair = [r](int16_t* pair) {
    int32_t w = h264d_bs_read_se(r);
    int32_t o = h264d_bs_read_se(r);
    if (w < -128 || w > 127 || o < -128 || o > 127) return false;
    pair[0] = static_cast<int16_t>(w);
    pair[1] = static_cast<int16_t>(o);
    return true;
  };
  for (int list = 0; list < 2; ++list) {
    if (counts[list] < 0 || counts[list] > 32) return H264D_ERR_DATA;
    for (int i = 0; i < counts[list]; ++i) {
      out->luma[list][i][0] = static_cast<int16_t>(1 << luma_denom);
      out->luma[list][i][1] = 0;
      out->luma_flag[list][i] = static_cast<uint8_t>(h264d_bs_read_bit(r));
      if (out->luma_flag[list][i] && !readPair(out->luma[list][i])) return H264D_ERR_DATA;
      for (int c = 0; c < 2; ++c) {
        out->chroma[list][i][c][0] = static_cast<int16_t>(1 << chroma_denom);
        out->chroma[list][i][c][1] = 0;
      }
      out->chroma_flag[list][i] = static_cast<uint8_t>(chroma_format_idc != 0 && h264d_bs_read_bit(r));
      if (out->chroma_flag[list][i])
        for (int c = 0; c < 2; ++c)
          if (!readPair(out->chroma[list][i][c])) return H264D_ERR_DATA;
    }
  }
  return h264d_bs_overrun(r) ? H264D_ERR_DATA : H264D_OK;
}
