#include <type_traits>

#include "h264/dsp/dsp.h"

namespace {

template <int BitDepth>
void initDepth(H264DecMbCtx* mb, uint32_t cpu_flags) {
  using D = H264DecDepth<BitDepth>;
  using Pixel = typename D::Pixel;
  typename D::Table* t = D::table(mb);
  // The work memory is shared by the three tables: a context decodes one
  // depth at a time.
  t->mb_work = reinterpret_cast<Pixel*>(mb->work_memory);
  t->mb_work_prev = reinterpret_cast<Pixel*>(mb->work_memory + D::work_bytes);
  t->scan4x4_offset = 0;
  t->coef_transposed = 0;
  mb->blk_cursor = mb->blk_desc;
  // The portable kernels join the table slot by slot with the kernel task;
  // slots 163-166 stay null for good. The ARMv6 and NEON sets exist only for
  // 32-bit ARM builds, so on this platform cpu_flags select nothing further.
  (void)cpu_flags;
}

}  // namespace

void h264d_dsp_init_8(H264DecMbCtx* mb, uint32_t cpu_flags) { initDepth<8>(mb, cpu_flags); }
void h264d_dsp_init_9(H264DecMbCtx* mb, uint32_t cpu_flags) { initDepth<9>(mb, cpu_flags); }
void h264d_dsp_init_10(H264DecMbCtx* mb, uint32_t cpu_flags) { initDepth<10>(mb, cpu_flags); }

void h264d_dsp_init(H264DecMbCtx* mb, uint32_t cpu_flags) {
  h264d_dsp_init_8(mb, cpu_flags);
  h264d_dsp_init_9(mb, 0);
  h264d_dsp_init_10(mb, 0);
}

void h264d_mb_ctx_set_geometry(H264DecMbCtx* mb, const H264DecSps* sps) {
  mb->width_mbs = sps->width_mbs;
  mb->height_mbs = sps->height_mbs;
  mb->mv_clip_x = 64 * sps->width_mbs + 160;
  mb->mv_clip_y = 64 * sps->height_mbs + 160;
  mb->emu_limit_frame = 64 * sps->height_mbs + 56;
  mb->emu_limit_field = 32 * sps->height_mbs - 8;
  mb->luma_stride = sps->stride;
  mb->out.cur_stride = sps->stride;
  mb->plane_size = sps->plane_samples;
}
