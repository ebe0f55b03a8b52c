// The CAVLC residual block reader alone: blocks of every shape read one
// after another from the input; every write must land in the block's places
// (guards around them stay untouched) and every count must fit the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "h264/cavlc/cavlc_block.h"
#include "h264/control/bitreader.h"
#include "h264/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t shape = data[0];
  H264DecBitReader r;
  h264d_bs_start(&r, data + 1, data + size);
  const int max_coeff = shape % 3 == 0 ? 4 : shape % 3 == 1 ? 15 : 16;
  const int nc = max_coeff == 4 ? H264D_CAVLC_CHROMA_DC : (shape >> 2) % 17;
  // Scaled with the largest flat multipliers, or placed as read.
  const int32_t* mul = (shape & 0x80) ? h264d_flat4x4[63].data() : nullptr;
  uint8_t scan[16];
  for (int i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
  constexpr int16_t kGuard = 0x2A2A;
  int16_t buf[48];
  for (int16_t& v : buf) v = kGuard;
  int16_t* coef = buf + 16;
  for (int n = 0; n < 64 && !h264d_bs_overrun(&r); ++n) {
    int last = -1;
    const int total = h264d_cavlc_read_block(&r, nc, max_coeff, scan, mul, coef, max_coeff, &last);
    if (total > max_coeff || total < -1) std::abort();
    if (total > 0 && (last < total - 1 || last >= max_coeff)) std::abort();
    for (int i = 0; i < 16; ++i)
      if (buf[i] != kGuard) std::abort();
    for (int i = 16 + max_coeff; i < 48; ++i)
      if (buf[i] != kGuard) std::abort();
  }
  return 0;
}
