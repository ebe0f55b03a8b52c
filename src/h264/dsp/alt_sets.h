#pragma once
// The ARMv6, NEON and x86 kernel sets of the 8-bit table. Both keep the contract of
// the portable kernel of every slot they fill; the NEON set also switches the
// decoder to column-major coefficient blocks and scaling lists.

#include <cstddef>
#include <cstdint>

#include "h264/h264d_records.h"

using H264DecLumaMc8 = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride);

// A set's chroma edge kernel on both planes, for sets without a two-plane
// one: one call from the deblocking driver rather than two.
template <class Pixel, void (*Edge)(Pixel*, ptrdiff_t, uint32_t, int, int)>
void h264d_chroma_pair_of(Pixel* cb, Pixel* cr, ptrdiff_t stride, uint32_t tc_cb, uint32_t tc_cr, int alpha_cb,
                          int alpha_cr, int beta_cb, int beta_cr) {
  Edge(cb, stride, tc_cb, alpha_cb, beta_cb);
  Edge(cr, stride, tc_cr, alpha_cr, beta_cr);
}

// The ARMv6 luma kernels in mc_luma order (put 4x4, 8x8, 16x16, then avg).
extern const H264DecLumaMc8 h264d_armv6_luma[96];

void h264d_install_armv6(h264d_dsp_table* t);
void h264d_install_neon(h264d_dsp_table* t);

// Whether this CPU runs the NEON set as built: on ARM the unit itself, on
// x86-64 the SSE4.2 the mapped build needs.
bool h264d_neon_runs_here();

// The x86 sets go over the NEON set (its layout word stays): level 1 the
// SSSE3 set, 2 that with the AVX2 kernels over it. Callers check
// h264d_x86_level() first.
void h264d_install_x86(h264d_dsp_table* t, int level);
void h264d_install_x86_ssse3(h264d_dsp_table* t);
void h264d_install_x86_avx2(h264d_dsp_table* t);
// The 9- and 10-bit tables' x86 kernels (SSSE3), in their own layout.
void h264d_install_x86_16(h264d_dsp_table16* t, int bit_depth);
