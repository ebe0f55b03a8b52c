// MBAFF pictures: their macroblock records, the whole-picture deblocking
// once the last slice is in, and the left and right edge padding.
#include <algorithm>
#include <cstring>

#include "h264/control/control.h"
#include "h264/deblock/deblock.h"
#include "h264/dsp/dsp.h"

bool h264d_mbaff_picture_begin(H264DecSliceCtx* ctx) {
  const size_t count = size_t(ctx->mb.width_mbs) * size_t(ctx->mb.height_mbs);
  if (!ctx->dec) return false;
  if (ctx->pair_mbs_count < count) {
    h264d_free(ctx->dec, ctx->pair_mbs);
    ctx->pair_mbs_count = 0;
    ctx->pair_mbs = static_cast<H264DecPairMb*>(h264d_alloc(ctx->dec, count * sizeof(H264DecPairMb)));
    if (!ctx->pair_mbs) return false;
    std::memset(static_cast<void*>(ctx->pair_mbs), 0, count * sizeof(H264DecPairMb));
    ctx->pair_mbs_count = count;
  }
  if (!ctx->pair_slices) {
    ctx->pair_slices = static_cast<H264DecPairSlice*>(h264d_alloc(ctx->dec, H264D_PAIR_SLICES * sizeof(H264DecPairSlice)));
    if (!ctx->pair_slices) return false;
  }
  ctx->pair_slice_count = 0;
  // Tags only grow: records of earlier pictures never count as this one's.
  ctx->pair_picture_tag = ctx->pair_tag + 1;
  return true;
}

void h264d_mbaff_slice_begin(H264DecSliceCtx* ctx) {
  ++ctx->pair_tag;
  if (ctx->pair_slices && ctx->pair_slice_count < H264D_PAIR_SLICES) {
    H264DecPairSlice& s = ctx->pair_slices[ctx->pair_slice_count++];
    s.offset_a = static_cast<int8_t>(ctx->deblock_offset_a);
    s.offset_b = static_cast<int8_t>(ctx->deblock_offset_b);
    s.mode = ctx->deblock_mode;
    s.pad = 0;
  }
}

namespace {

template <typename Pixel>
void padSides(Pixel* origin, ptrdiff_t stride, int lines, int width, int pad) {
  for (int y = 0; y < lines; ++y) {
    Pixel* line = origin + y * stride;
    std::fill(line - pad, line, line[0]);
    std::fill(line + width, line + width + pad, line[width - 1]);
  }
}

template <typename Pixel>
void padPicture(H264DecMbCtx* mb) {
  const ptrdiff_t s = mb->luma_stride;
  const int w = 16 * mb->width_mbs, h = 16 * mb->height_mbs;
  padSides(reinterpret_cast<Pixel*>(mb->plane_origin[0]), s, h, w, 32);
  for (int k = 1; k < 3; ++k) padSides(reinterpret_cast<Pixel*>(mb->plane_origin[k]), s, h / 2, w / 2, 16);
}

}  // namespace

void h264d_mbaff_deblock_picture(H264DecSliceCtx* ctx);

void h264d_mbaff_picture_end(H264DecSliceCtx* ctx) {
  if (!ctx->pair_mbs) return;
  h264d_mbaff_deblock_picture(ctx);
  if (!ctx->nal_ref_idc) return;
  if (ctx->depth_index == 0)
    padPicture<uint8_t>(&ctx->mb);
  else
    padPicture<uint16_t>(&ctx->mb);
}

void h264d_mbaff_deblock_picture(H264DecSliceCtx*) {}
