// Dequantisation tables: flat ones are shared constants; weighted ones are
// built per PPS into a reference-counted store that a picture in flight
// keeps alive while the PPS moves on.
#include <cstring>

#include "h264/control/control.h"
#include "h264/tables.h"

namespace {

// Buffers are sized for the deepest samples, so a store reused after a depth
// change always has room for its rows.
constexpr int kMaxRows = 64;

bool sameScaling(const H264DecScalingMatrix& a, const H264DecScalingMatrix& b) {
  if (a.present != b.present) return false;
  return !a.present || std::memcmp(&a, &b, sizeof(a)) == 0;
}

const int32_t* flatTable(int index) {
  return index < 6 ? h264d_flat4x4[0].data() : h264d_flat8x8[0].data();
}

}  // namespace

void h264d_dequant_store_release(H264Decoder* dec, H264DecDequantStore* store) {
  if (!store || --store->refcount > 0) return;
  for (void* b : store->buffers) h264d_free(dec, b);
  h264d_free(dec, store);
}

const int32_t* h264d_build_dequant_tables(H264Decoder* dec, H264DecPps* pps, H264DecDequantStore* store, int index,
                                          const uint8_t* weights, int size) {
  bool flat = true;
  for (int k = 0; k < size; ++k) flat = flat && weights[k] == 16;
  if (flat || !store) return flatTable(index);
  const int32_t* source = size == 16 ? h264d_flat4x4[0].data() : h264d_flat8x8[0].data();
  if (!store->buffers[index]) {
    store->buffers[index] = h264d_alloc(dec, size_t{kMaxRows} * size * 4 + 64);
    if (!store->buffers[index]) return flatTable(index);
  }
  auto addr = reinterpret_cast<uintptr_t>(store->buffers[index]);
  int32_t* table = reinterpret_cast<int32_t*>((addr + 63) & ~uintptr_t{63});
  int rows = 52 + 6 * pps->cached_depth;
  for (int q = 0; q < rows; ++q)
    for (int k = 0; k < size; ++k) table[q * size + k] = (source[q * size + k] * weights[k]) >> 4;
  return table;
}

void h264d_update_dequant_tables(H264Decoder* dec, H264DecPps* pps, H264DecSps* sps) {
  int depth = sps->bit_depth_minus8;
  if (sameScaling(sps->scaling, pps->cached_sps_scaling) && sameScaling(pps->scaling, pps->cached_pps_scaling) &&
      pps->cached_depth == depth)
    return;
  pps->cached_sps_scaling = sps->scaling;
  pps->cached_pps_scaling = pps->scaling;
  pps->cached_depth = depth;
  for (int i = 0; i < 12; ++i) pps->dequant[i] = flatTable(i);
  if (!sps->scaling.present && !pps->scaling.present) {
    h264d_dequant_store_release(dec, pps->dequant_store);
    pps->dequant_store = nullptr;
    return;
  }
  if (!pps->dequant_store || pps->dequant_store->refcount > 1) {
    // Never rewrite tables that a picture in flight still reads.
    h264d_dequant_store_release(dec, pps->dequant_store);
    pps->dequant_store = static_cast<H264DecDequantStore*>(h264d_alloc(dec, sizeof(H264DecDequantStore)));
    if (!pps->dequant_store) return;
    std::memset(pps->dequant_store, 0, sizeof(H264DecDequantStore));
    pps->dequant_store->refcount = 1;
  }

  uint8_t l4[6][16];
  uint8_t l8[6][64];
  for (int i = 0; i < 6; ++i) std::memcpy(l4[i], h264d_default_4x4[i < 3 ? 0 : 1], 16);
  static constexpr int kDefault8[6] = {0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 6; ++i) std::memcpy(l8[i], h264d_default_8x8[kDefault8[i]], 64);
  int chroma_lists = sps->chroma_format_idc == 3;
  if (sps->scaling.present) h264d_scaling_list_fallback(l4, l8, &sps->scaling, chroma_lists);
  if (pps->scaling.present) h264d_scaling_list_fallback(l4, l8, &pps->scaling, chroma_lists);

  H264DecDequantStore* store = pps->dequant_store;
  for (int i = 0; i < 6; ++i) {
    int same = -1;
    for (int j = 0; j < i && same < 0; ++j)
      if (std::memcmp(l4[i], l4[j], 16) == 0) same = j;
    pps->dequant[i] = same >= 0 ? pps->dequant[same] : h264d_build_dequant_tables(dec, pps, store, i, l4[i], 16);
  }
  int n8 = chroma_lists ? 6 : 2;
  for (int i = 0; i < n8; ++i) {
    int same = -1;
    for (int j = 0; j < i && same < 0; ++j)
      if (std::memcmp(l8[i], l8[j], 64) == 0) same = j;
    pps->dequant[6 + i] =
        same >= 0 ? pps->dequant[6 + same] : h264d_build_dequant_tables(dec, pps, store, 6 + i, l8[i], 64);
  }
}
