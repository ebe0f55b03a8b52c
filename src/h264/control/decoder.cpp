// The decoder interface: open, decode, output format, configuration data,
// close.
#include <cstdlib>
#include <cstring>

#include "h264/control/control.h"
#include "h264/control/cpu.h"

namespace {

void* systemAlloc(H264DecAllocator*, size_t size) { return std::malloc(size); }
void systemFree(H264DecAllocator*, void* block) { std::free(block); }
void* systemRealloc(H264DecAllocator*, void* block, size_t size) { return std::realloc(block, size); }

H264DecSliceCtx* takeContext(H264Decoder* dec) {
  H264DecSliceCtx* ctx = dec->free_contexts;
  if (ctx) {
    dec->free_contexts = ctx->next;
    ctx->next = nullptr;
  }
  return ctx;
}

void returnContext(H264Decoder* dec, H264DecSliceCtx* ctx) {
  ctx->nal_data = nullptr;
  ctx->nal_left = 0;
  ctx->next = dec->free_contexts;
  dec->free_contexts = ctx;
}

// Picks the next picture to output. No picture is ever set up before the
// slice-header task lands, so none waits.
int32_t outputStep(H264Decoder* dec, H264DecOutPicture* out_pic, void* out_user, H264DecPictureInfo* out_info,
                   uint32_t flags, bool drain) {
  (void)dec, (void)out_user, (void)out_info, (void)flags, (void)drain;
  return out_pic ? H264D_ERR_NOOUTPUT : H264D_OK;
}

// Walks the access unit's NAL units; *slice tells whether one was met.
int32_t decodeAccessUnit(H264Decoder* dec, H264DecSliceCtx* ctx, bool* slice) {
  *slice = false;
  for (;;) {
    int header = h264d_next_nal(ctx);
    if (header < 0) return H264D_OK;
    int type = header & 31;
    switch (type) {
      case 1:
      case 5:
        *slice = true;
        ctx->nal_ref_idc = static_cast<uint8_t>((header >> 5) & 3);
        ctx->nal_is_idr = type == 5;
        if (int32_t rc = h264d_decode_slice_header(ctx, dec, type); rc != H264D_OK) return rc;
        return h264d_cut_length_prefixed_picture(dec, ctx);
      case 6:
        h264d_parse_sei(ctx, dec);
        break;
      case 7: {
        int32_t rc = h264d_parse_sps(ctx, dec);
        if (rc != H264D_OK) return rc;
        break;
      }
      case 8: {
        int32_t rc = h264d_parse_pps(ctx, dec);
        if (rc != H264D_OK) return rc;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

H264DecAllocator ScreenH264_allocator = {systemAlloc, systemFree, systemRealloc};

int32_t h264d_decode_slice_header(H264DecSliceCtx* ctx, H264Decoder* dec, int nal_unit_type) {
  (void)nal_unit_type;
  H264DecBitReader* r = &ctx->bs;
  h264d_bs_read_ue_long(r);  // first_mb_in_slice
  uint32_t slice_type = h264d_bs_read_ue_long(r);
  if (slice_type > 9) return H264D_ERR_DATA;
  uint32_t pps_id = h264d_bs_read_ue_long(r);
  H264DecPps* pps = pps_id <= H264D_MAX_PPS_ID ? h264d_find_pps(dec, pps_id) : nullptr;
  if (!pps || !pps->valid || h264d_bs_overrun(r)) return H264D_ERR_DATA;
  H264DecSps* sps = h264d_find_sps(dec, pps->sps_id);
  if (!sps || !sps->valid) return H264D_ERR_DATA;
  dec->active_sps = sps;
  dec->bit_depth_minus8 = sps->bit_depth_minus8;
  dec->sample_shift = sps->bit_depth_minus8 ? 1 : 0;
  ctx->last_chroma_format_idc = sps->chroma_format_idc;
  // Picture set-up and slice data come with the slice-header task; until
  // then the picture is reported as not decoded.
  return H264D_ERR_SKIPPED;
}

int32_t h264d_open(H264Decoder* dec, uint32_t cpu_flags, H264DecAllocator* allocator, uint32_t user_data_size,
                   H264DecThreadStartCb thread_start_cb, void* thread_start_arg) {
  if (user_data_size > H264D_MAX_USER_DATA) return H264D_ERR_ARG;
  std::memset(dec, 0, sizeof(*dec));
  dec->allocator = allocator;
  dec->user_data_size = user_data_size;
  dec->thread_start_cb = thread_start_cb;
  dec->thread_start_arg = thread_start_arg;
  dec->cpu_flags = cpu_flags;
  // Worker threads arrive with the threading task; until then every call
  // decodes on the caller's thread, as with fewer than two workers.
  if (h264d_alloc_slice_contexts(dec, 1) == 0) {
    std::memset(dec, 0, sizeof(*dec));
    return H264D_ERR_NOMEM;
  }
  h264d_reset_input(dec);
  dec->depth_estimation = 10;
  dec->last_output_key = -1;
  dec->depth_raise_key = -1;
  dec->reorder_depth = 0;
  dec->decode_state = 2;
  dec->sei_pic_struct = 255;
  dec->last_intra_worker = -1;
  return H264D_OK;
}

int32_t h264d_decode(H264Decoder* dec, const uint8_t* data, uint32_t len, const void* user_in,
                     H264DecOutPicture* out_pic, void* out_user, H264DecPictureInfo* out_info, uint32_t flags) {
  // A caller's buffer is never parsed in place: its units are copied into
  // the context's NAL buffer, so neither its bytes nor its end matter.
  flags &= ~uint32_t{H264D_DECODE_SCAN_EPB | H264D_DECODE_IN_PLACE};
  if (!data) len = 0;
  for (;;) {
    uint32_t unit_flags = flags;
    H264DecAccessUnit au;
    int32_t rc = h264d_gather_input(dec, data, len, user_in, &unit_flags, &au);
    data = nullptr;
    len = 0;
    user_in = nullptr;
    if (rc < 0) return rc;
    if (rc == 0) {
      if (dec->output_pending) {
        dec->output_pending = 0;
        return outputStep(dec, out_pic, out_user, out_info, flags, false);
      }
      if (!(flags & H264D_DECODE_AU_END)) return H264D_ERR_NOOUTPUT;
      dec->second_field_done = 0;
      return outputStep(dec, out_pic, out_user, out_info, flags, true);
    }

    H264DecSliceCtx* ctx = takeContext(dec);
    if (!ctx) return out_pic ? H264D_ERR_NOOUTPUT : H264D_OK;
    ctx->nal_data = au.data;
    ctx->nal_left = au.len;
    ctx->nal_flags = unit_flags;
    ctx->nal_length_size = dec->nal_length_size;
    bool slice = false;
    rc = decodeAccessUnit(dec, ctx, &slice);
    returnContext(dec, ctx);
    if (rc != H264D_OK) return rc;
    if (!slice) return out_pic ? H264D_ERR_NOOUTPUT : H264D_OK;

    rc = outputStep(dec, out_pic, out_user, out_info, flags, false);
    if (rc == H264D_ERR_NOOUTPUT && dec->nal_length_size > 0 && dec->in_end > dec->in_read) continue;
    return rc;
  }
}

int32_t h264d_get_output_format(H264Decoder* dec, H264DecOutputFormat* f) {
  const H264DecSps* sps = dec->active_sps ? dec->active_sps : dec->sps_list;
  f->width &= ~1;
  f->height &= ~1;
  H264DecOutputFormat before;
  std::memcpy(&before, f, sizeof(before));
  if (sps) {
    f->format_flags = sps->format_flags;
    if (f->width == 0 || f->width != sps->cropped_width - 2) f->width = sps->cropped_width;
    if (f->height == 0 || f->height != sps->cropped_height - 2) f->height = sps->cropped_height;
    if (sps->sample_aspect_ratio) f->sample_aspect = sps->sample_aspect_ratio;
    f->valid = 1;
    bool wide = sps->bit_depth_minus8 != 0;
    f->container_bits = wide ? 16 : 8;
    f->pitch = sps->stride * (wide ? 2 : 1);
    uint64_t mask = (uint64_t{1} << (8 + sps->bit_depth_minus8)) - 1;
    for (int i = 0; i < 3; ++i) f->channel_mask[i] = mask;
  } else {
    f->format_flags = H264D_FMT_420_8 | H264D_FMT_KNOWN | H264D_FMT_NO_LEFT_CROP;
    f->container_bits = 8;
    for (int i = 0; i < 3; ++i) f->channel_mask[i] = 255;
    if (f->pitch == 0) f->pitch = (f->width + 79) & ~15;
  }
  return std::memcmp(&before, f, sizeof(before)) != 0 ? 1 : 0;
}

void h264d_close(H264Decoder* dec) {
  if (!dec->allocator) return;
  dec->stop = 1;
  dec->worker_count = 0;
  if (dec->context_block) {
    auto first =
        reinterpret_cast<H264DecSliceCtx*>((reinterpret_cast<uintptr_t>(dec->context_block) + 63) & ~uintptr_t{63});
    for (int i = 0; i < dec->context_count; ++i) h264d_free(dec, first[i].nal_buf);
    h264d_free(dec, dec->context_block);
  }
  h264d_free(dec, dec->in_data);
  for (H264DecSps* s = dec->sps_list; s;) {
    H264DecSps* next = s->next;
    h264d_free(dec, s);
    s = next;
  }
  for (H264DecPps* p = dec->pps_list; p;) {
    H264DecPps* next = p->next;
    h264d_dequant_store_release(dec, p->dequant_store);
    h264d_free(dec, p);
    p = next;
  }
  std::memset(dec, 0, sizeof(*dec));
}

int32_t h264d_decode_config(H264Decoder* dec, const uint8_t* data, uint32_t len, int32_t mode) {
  constexpr uint32_t kFlags = H264D_DECODE_CONFIG | H264D_DECODE_WHOLE_AU;
  if (!data || len < 5) return H264D_ERR_ARG;
  if (std::memcmp(data, "VSS1", 4) == 0 || mode == 0 || (len >= 7 && data[4] == 0x06 && data[5] == 0x05)) {
    dec->nal_length_size = 0;
    return h264d_decode(dec, data, len, nullptr, nullptr, nullptr, nullptr, kFlags);
  }
  // A length size outside 1..4 would leave the instance unable to walk any
  // later input.
  if (mode > 4) return H264D_ERR_ARG;
  int32_t length_size = mode < 0 ? (data[4] & 3) + 1 : mode;
  int32_t rc = H264D_OK;
  uint32_t pos = mode < 0 ? 5 : 0;
  auto decodeUnit = [&](bool* stop) -> int32_t {
    if (pos + 2 > len) {
      *stop = true;
      return H264D_ERR_DATA;
    }
    uint32_t unit = (uint32_t{data[pos]} << 8) | data[pos + 1];
    if (unit > len - pos - 2) {
      *stop = true;
      return H264D_ERR_DATA;
    }
    dec->nal_length_size = 2;
    int32_t r = h264d_decode(dec, data + pos, unit + 2, nullptr, nullptr, nullptr, nullptr, kFlags);
    pos += unit + 2;
    if (r != H264D_OK) *stop = true;
    return r;
  };
  bool stop = false;
  if (mode < 0) {
    for (int group = 0; group < 2 && !stop && pos < len; ++group) {
      int count = data[pos++] & 31;
      for (int i = 0; i < count && !stop; ++i) rc = decodeUnit(&stop);
    }
  } else {
    while (!stop && len - pos >= 2) rc = decodeUnit(&stop);
  }
  dec->nal_length_size = length_size;
  return rc;
}

void h264d_set_picture_allocator(H264Decoder* dec, H264DecExtAlloc ext_alloc, H264DecExtFree ext_free,
                                 void* ext_arg) {
  dec->ext_alloc = ext_alloc;
  dec->ext_free = ext_alloc ? ext_free : nullptr;
  dec->ext_arg = ext_alloc ? ext_arg : nullptr;
}

int32_t h264d_get_stream_info(H264Decoder* dec, H264DecStreamInfo* info) {
  if (!dec->sps_list) return H264D_ERR_NOOUTPUT;
  *info = H264DecStreamInfo{};
  for (const H264DecSps* s = dec->sps_list; s; s = s->next) {
    if (s->cropped_width > info->max_width) info->max_width = s->cropped_width;
    if (s->cropped_height > info->max_height) info->max_height = s->cropped_height;
    if (s->profile_idc > info->max_profile_idc) info->max_profile_idc = s->profile_idc;
    if (static_cast<int32_t>(s->level_idc) > info->max_level_idc) info->max_level_idc = static_cast<int32_t>(s->level_idc);
    if (s->num_ref_frames > info->max_num_ref_frames) info->max_num_ref_frames = s->num_ref_frames;
  }
  return H264D_OK;
}

int32_t h264d_reset_decoding(H264Decoder* dec) {
  h264d_reset_input(dec);
  if (dec->decode_state != 2) dec->decode_state = 1;
  return H264D_OK;
}
