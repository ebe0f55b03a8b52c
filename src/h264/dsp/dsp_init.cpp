/*
 * Fills the 8-, 9- and 10-bit kernel tables of a macroblock context and derives its picture limits
 * from the SPS. Each depth first gets a portable kernel in the slots it uses, then a CPU set may
 * overwrite some of them, so a set installs only what it speeds up. Later installs win, which
 * fixes the order: portable, NEON, SSSE3, AVX2. Set-up of each depth also clears the work memory
 * all three share, so it must not run in the middle of a picture.
 */
#include <cstring>
#include <type_traits>
#include <utility>

#include "h264/control/cpu.h"
#include "h264/dsp/alt_sets.h"
#include "h264/dsp/dsp.h"
#include "h264/dsp/kernels.h"
#include "h264/dsp/mb.h"

namespace {

using namespace h264dsp;

// Expands to sixteen assignments, one kernel instance per slot. The slot number is the sub-sample
// position x + 4 * y in quarters: slot 6 is x = 2, y = 1.
template <int BD, int W, bool avg, size_t... P>
void fillLuma(void (*(&slots)[16])(typename Depth<BD>::Pixel*, const typename Depth<BD>::Pixel*, ptrdiff_t),
              std::index_sequence<P...>) {
  ((slots[P] = &LumaMc<BD>::template kernel<W, int(P), avg>), ...);
}

// The portable kernels of one depth.
template <int BD>
void fillPortable(typename H264DecDepth<BD>::Table* t) {
  using I4 = Intra4<BD>;
  using I8 = Intra8<BD>;
  using D4 = typename I4::D;
  using D8 = typename I8::D;
  // Slots 0 to 8 follow the H.264 mode numbers for 4x4 blocks, and the 8x8 table below repeats
  // them: 0 vertical, 1 horizontal, 2 DC.
  t->pred4x4[0] = &I4::template run<&D4::vertical>;
  t->pred4x4[1] = &I4::template run<&D4::horizontal>;
  t->pred4x4[2] = &I4::dc;
  t->pred4x4[3] = &I4::template run<&D4::downLeft>;
  t->pred4x4[4] = &I4::template run<&D4::downRight>;
  t->pred4x4[5] = &I4::template run<&D4::verticalRight>;
  t->pred4x4[6] = &I4::template run<&D4::horizontalDown>;
  t->pred4x4[7] = &I4::template run<&D4::verticalLeft>;
  t->pred4x4[8] = &I4::template run<&D4::horizontalUp>;
  t->pred8x8l[0] = &I8::template run<&D8::vertical>;
  t->pred8x8l[1] = &I8::template run<&D8::horizontal>;
  t->pred8x8l[2] = &I8::dc;
  t->pred8x8l[3] = &I8::template run<&D8::downLeft>;
  t->pred8x8l[4] = &I8::template run<&D8::downRight>;
  t->pred8x8l[5] = &I8::template run<&D8::verticalRight>;
  t->pred8x8l[6] = &I8::template run<&D8::horizontalDown>;
  t->pred8x8l[7] = &I8::template run<&D8::verticalLeft>;
  t->pred8x8l[8] = &I8::template run<&D8::horizontalUp>;
  // The order differs from the 4x4 table: here 0 is DC and 2 is vertical, as in the standard's
  // chroma modes.
  t->pred16x16[0] = &Intra16<BD>::dc;
  t->pred16x16[1] = &Intra16<BD>::horizontal;
  t->pred16x16[2] = &Intra16<BD>::vertical;
  // The lambda captures nothing, so it converts to a plain function pointer; it drops the second
  // argument, which planePred does not take.
  t->pred16x16[3] = [](typename Depth<BD>::Pixel* p, int) { planePred<BD, 16>(p); };
  using C = IntraChroma<BD>;
  t->pred_chroma[0] = &C::dcSplit;
  t->pred_chroma[1] = &C::dc;
  t->pred_chroma[2] = &C::horizontal;
  t->pred_chroma[3] = &C::vertical;
  t->pred_chroma[4] = &C::plane;
  // Fills the tail so that indices 5 to 7 also hold a callable kernel.
  for (int i = 5; i < 8; ++i) t->pred_chroma[i] = &C::none;
  const auto seq = std::make_index_sequence<16>{};
  // First index 0 is put and 1 is avg, the second is width 4, 8, 16. The ARMv6 set copies its 96
  // pointers over this block in one go, so both orders must agree.
  fillLuma<BD, 4, false>(t->mc_luma[0][0], seq);
  fillLuma<BD, 8, false>(t->mc_luma[0][1], seq);
  fillLuma<BD, 16, false>(t->mc_luma[0][2], seq);
  fillLuma<BD, 4, true>(t->mc_luma[1][0], seq);
  fillLuma<BD, 8, true>(t->mc_luma[1][1], seq);
  fillLuma<BD, 16, true>(t->mc_luma[1][2], seq);
  // Width 2 has no ARMv6 kernel, so slot 0 of each row stays portable under that set.
  t->mc_chroma[0][0] = &ChromaMc<BD>::template put<2>;
  t->mc_chroma[0][1] = &ChromaMc<BD>::template put<4>;
  t->mc_chroma[0][2] = &ChromaMc<BD>::template put<8>;
  t->mc_chroma[1][0] = &ChromaMc<BD>::template avg<2>;
  t->mc_chroma[1][1] = &ChromaMc<BD>::template avg<4>;
  t->mc_chroma[1][2] = &ChromaMc<BD>::template avg<8>;
  t->idct4x4_dc_add = &idct4x4DcAdd<BD>;
  t->chroma_dc_add = &chromaDcAdd<BD>;
  t->idct4x4_add = &idct4x4Add<BD>;
  t->idct8x8_add = &idct8x8Add<BD>;
  // In both edge tables bit 0 of the index picks chroma and bit 1 the other edge direction.
  t->deblock_strong[0] = &lumaStrong<BD, true>;
  t->deblock_strong[1] = &chromaStrong<BD, true>;
  t->deblock_strong[2] = &lumaStrong<BD, false>;
  t->deblock_strong[3] = &chromaStrong<BD, false>;
  t->deblock_normal[0] = &edgeNormal<BD, true, false>;
  t->deblock_normal[1] = &edgeNormal<BD, true, true>;
  t->deblock_normal[2] = &edgeNormal<BD, false, false>;
  t->deblock_normal[3] = &edgeNormal<BD, false, true>;
  using Pixel = typename Depth<BD>::Pixel;
  // The edge kernel is bound at compile time: replacing deblock_normal[1] or [3] later does not
  // change these pairs.
  t->deblock_chroma_pair[0] = &h264d_chroma_pair_of<Pixel, &edgeNormal<BD, true, true>>;
  t->deblock_chroma_pair[1] = &h264d_chroma_pair_of<Pixel, &edgeNormal<BD, false, true>>;
  // The index is log2(width) - 1, so width 8 is slot 2; biweight uses the same rule.
  t->weight[0] = &weightBlock<BD, 2>;
  t->weight[1] = &weightBlock<BD, 4>;
  t->weight[2] = &weightBlock<BD, 8>;
  t->weight[3] = &weightBlock<BD, 16>;
  t->biweight[0] = &biweightBlock<BD, 2>;
  t->biweight[1] = &biweightBlock<BD, 4>;
  t->biweight[2] = &biweightBlock<BD, 8>;
  t->biweight[3] = &biweightBlock<BD, 16>;
  t->copy_out[0] = &CopyOut<BD>::c420;
  t->copy_out[1] = &CopyOut<BD>::lag420;
  t->copy_out[2] = &CopyOut<BD>::c444;
  t->copy_out[3] = &CopyOut<BD>::lag444;
  t->bypass_dc_add = &bypassDcAdd<BD>;
  t->bypass_chroma_dc_add = &bypassChromaDcAdd<BD>;
  t->bypass4x4_add = &bypass4x4Add<BD>;
  t->bypass8x8_add = &bypass8x8Add<BD>;
}

template <int BitDepth>
void initDepth(H264DecMbCtx* mb, uint32_t cpu_flags) {
  using D = H264DecDepth<BitDepth>;
  using Pixel = typename D::Pixel;
  typename D::Table* t = D::table(mb);
  // The work memory is shared by the three tables: a context decodes one
  // depth at a time.
  // The left and above areas a slice's first macroblock reads are defined
  // whatever the context held before.
  std::memset(mb->work_memory, 0, sizeof(mb->work_memory));
  t->mb_work = reinterpret_cast<Pixel*>(mb->work_memory);
  // The offset is added in bytes, before the cast to Pixel.
  t->mb_work_prev = reinterpret_cast<Pixel*>(mb->work_memory + D::work_bytes);
  // Set before any install, since the NEON set switches the coefficient layout and a later reset
  // would undo that.
  t->scan4x4_offset = 0;
  t->coef_transposed = 0;
  mb->blk_cursor = mb->blk_desc;
  mb->wait_row = &h264d_wait_row_default;
  // Slots 163-166 stay null for good.
  fillPortable<BitDepth>(t);
  if constexpr (BitDepth == 8) {
    t->picture_begin = &h264d_picture_begin_8;
    t->picture_end = &h264d_picture_end_8;
    // The ARM sets replace 8-bit kernels only; NEON fills every slot the
    // ARMv6 set does (its 4x4 luma is the ARMv6 set's), so one of them.
    if ((cpu_flags & CPU_FEATURE_NEON) && h264d_neon_runs_here()) {
      h264d_install_neon(t);
      // Nested here because the x86 kernels rely on the layout the NEON set chose; level 0 leaves
      // that set as it is.
      if (const int level = h264d_x86_level()) h264d_install_x86(t, level);
    } else if (cpu_flags & CPU_FEATURE_ARMV6) h264d_install_armv6(t);
  } else {
    if constexpr (BitDepth == 9) {
      t->picture_begin = &h264d_picture_begin_9;
      t->picture_end = &h264d_picture_end_9;
    } else {
      t->picture_begin = &h264d_picture_begin_10;
      t->picture_end = &h264d_picture_end_10;
    }
#if defined(__x86_64__)
    // The NEON flag gates these kernels too, so clearing it keeps the 9- and 10-bit tables
    // portable.
    if ((cpu_flags & CPU_FEATURE_NEON) && h264d_x86_level() >= 1) h264d_install_x86_16(t, BitDepth);
#endif
  }
}

}  // namespace

bool h264d_neon_runs_here() {
#if defined(__ARM_NEON)
  return true;
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // A local static, so the CPU is probed once, on the first call.
  static const bool sse42 = [] {
    __builtin_cpu_init();  // also when a static initialiser asks first
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return sse42;
#else
  return true;  // the mapping header's portable code
#endif
}

void h264d_install_x86(h264d_dsp_table* t, int level) {
#if defined(__x86_64__)
  // Level 2 runs both lines, and AVX2 must come second or the SSSE3 kernels would replace it.
  if (level >= 1) h264d_install_x86_ssse3(t);
  if (level >= 2) h264d_install_x86_avx2(t);
#else
  (void)t;
  (void)level;
#endif
}

#if !defined(__x86_64__)
// No x86 kernels off x86-64: the 9/10-bit tables keep what they have.
void h264d_install_x86_16(h264d_dsp_table16* t, int bit_depth) {
  (void)t;
  (void)bit_depth;
}
#endif

void h264d_dsp_init_8(H264DecMbCtx* mb, uint32_t cpu_flags) { initDepth<8>(mb, cpu_flags); }
void h264d_dsp_init_9(H264DecMbCtx* mb, uint32_t cpu_flags) { initDepth<9>(mb, cpu_flags); }
void h264d_dsp_init_10(H264DecMbCtx* mb, uint32_t cpu_flags) { initDepth<10>(mb, cpu_flags); }

void h264d_dsp_init(H264DecMbCtx* mb, uint32_t cpu_flags) {
  h264d_dsp_init_8(mb, cpu_flags);
  h264d_dsp_init_9(mb, cpu_flags);
  h264d_dsp_init_10(mb, cpu_flags);
}

// Copies values, so a changed SPS needs another call. With height_mbs = 68, mv_clip_y is 4512,
// emu_limit_frame 4408 and emu_limit_field 2168; the field limit grows by 32 per macroblock row,
// half the frame's 64, as a field has half the lines.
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
