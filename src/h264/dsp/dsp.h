#pragma once
// Kernel tables: set-up per bit depth and the per-picture geometry of the
// macroblock context.

#include <cstdint>
#include <type_traits>

#include "h264/h264d_records.h"

// Fills the three tables (8, 9, 10 bits) of a freshly zeroed context.
void h264d_dsp_init(H264DecMbCtx* mb, uint32_t cpu_flags);
void h264d_dsp_init_8(H264DecMbCtx* mb, uint32_t cpu_flags);
void h264d_dsp_init_9(H264DecMbCtx* mb, uint32_t cpu_flags);
void h264d_dsp_init_10(H264DecMbCtx* mb, uint32_t cpu_flags);

void h264d_mb_ctx_set_geometry(H264DecMbCtx* mb, const H264DecSps* sps);

// A coefficient as stored: cut to 16 bits for the 8-bit kernels, saturated
// at +-2^20 in 32 bits (conforming ones stay within +-2^17), so that no
// kernel's sums overflow whatever a damaged stream carries.
template <class Coef>
inline Coef h264d_store_coef(int64_t v) {
  if constexpr (sizeof(Coef) == 2) {
    return static_cast<Coef>(v);
  } else {
    constexpr int64_t kLimit = int64_t{1} << 20;
    return static_cast<Coef>(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v);
  }
}

// Sample type of a depth: bytes at 8 bits, 16-bit words at 9 and 10.
template <int BitDepth>
struct H264DecDepth {
  using Pixel = std::conditional_t<BitDepth == 8, uint8_t, uint16_t>;
  using Coef = std::conditional_t<BitDepth == 8, int16_t, int32_t>;
  using Table = h264d_dsp_table_t<Pixel, Coef>;
  static constexpr int index = BitDepth - 8;
  static constexpr int work_bytes = BitDepth == 8 ? H264D_WORK_BYTES_8 : H264D_WORK_BYTES_16;
  static Table* table(H264DecMbCtx* mb) { return reinterpret_cast<Table*>(h264d_dsp_for_depth(mb, index)); }
};
