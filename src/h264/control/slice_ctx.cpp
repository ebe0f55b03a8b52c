// Slice contexts: one block for all of them, each zeroed and given its
// kernel tables, its motion caches' "unavailable" fill and its block
// descriptors.
#include <cstddef>
#include <cstring>

#include "h264/control/control.h"
#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264/dsp/dsp.h"
#include "h264/dsp/mb.h"

// Row x 32 + column of each nb_cache_index entry.
const uint16_t scratch_block_offset[48] = {
    36,  37,  68,  69,  38,  39,  70,  71,  100, 101, 132, 133, 102, 103, 134, 135,
    196, 197, 228, 229, 198, 199, 230, 231, 260, 261, 292, 293, 262, 263, 294, 295,
    356, 357, 388, 389, 358, 359, 390, 391, 420, 421, 452, 453, 422, 423, 454, 455,
};

namespace {

// The macroblock context lives in its slice context, which knows the decoder.
bool waitRowOfDecoder(H264DecMbCtx* mb, int32_t* word, int32_t target) {
  auto* ctx = reinterpret_cast<H264DecSliceCtx*>(reinterpret_cast<char*>(mb) - offsetof(H264DecSliceCtx, mb));
  // A context of no decoder (the kernels' own tests) waits without an end.
  return ctx->dec ? h264d_progress_wait(ctx->dec, word, target) : h264d_wait_row_default(mb, word, target);
}

}  // namespace

void h264d_init_slice_ctx(H264DecSliceCtx* ctx, H264Decoder* dec, uint32_t cpu_flags) {
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
  ctx->dec = dec;
  for (int list = 0; list < 2; ++list)
    for (H264DecMotion& m : ctx->mv_cache[list]) m = H264DecMotion{REF_ID_UNAVAILABLE, {0, 0}};
  // Sentinels beside the type row: left of column 0, and above-right of the
  // last column of a 255-macroblock-wide picture. No macroblock writes them.
  h264d_col_mb_type(ctx)[-1] = MB_TYPE_UNAVAILABLE;
  h264d_col_mb_type(ctx)[255] = MB_TYPE_UNAVAILABLE;
  for (int b = 0; b < 16; ++b) {
    int bx = ((b >> 2) & 1) * 2 + (b & 1);
    int by = ((b >> 3) & 1) * 2 + ((b >> 1) & 1);
    h264d_part_rec& d = ctx->mb.blk_desc[b];
    d.ref0 = reinterpret_cast<uint8_t*>(&ctx->mv_cache[0][(by + 1) * 8 + bx + 4].ref);
    d.dx = static_cast<uint8_t>(16 * bx);
    d.dy = static_cast<uint8_t>(16 * by);
    d.work_pos = static_cast<uint8_t>(36 + 32 * by + bx);
    d.chroma_adj = static_cast<uint8_t>(32 * by + bx);
  }
  h264d_dsp_init(&ctx->mb, h264d_dsp_cpu_flags(cpu_flags));
  // The drivers' row waits end with the decoder's (close, a decode error).
  ctx->mb.wait_row = &waitRowOfDecoder;
}

int h264d_alloc_slice_contexts(H264Decoder* dec, int count) {
  if (count <= 0 || dec->context_block) return 0;
  size_t bytes = size_t(count) * sizeof(H264DecSliceCtx) + 64;
  void* block = h264d_alloc(dec, bytes);
  if (!block) return 0;
  dec->context_block = block;
  dec->context_count = count;
  auto first = reinterpret_cast<H264DecSliceCtx*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
  for (int i = count - 1; i >= 0; --i) {
    H264DecSliceCtx* ctx = first + i;
    h264d_init_slice_ctx(ctx, dec, dec->cpu_flags);
    ctx->next = dec->free_contexts;
    dec->free_contexts = ctx;
  }
  return count;
}
