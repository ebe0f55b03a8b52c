#include <array>

#include "h264/cabac/cabac.h"
#include "h264/cavlc/cavlc.h"
#include "h264/h264d_records.h"

namespace {

// The units of one format and depth: [coder][P, B, I] per structure.
#define H264D_UNITS(fmt, bd, coder)                                                                                 \
  {{&h264d_slice_p_frame_##fmt##_##bd##_##coder, &h264d_slice_b_frame_##fmt##_##bd##_##coder,                       \
    &h264d_slice_i_frame_##fmt##_##bd##_##coder},                                                                   \
   {&h264d_slice_p_frame_interlaced_##fmt##_##bd##_##coder, &h264d_slice_b_frame_interlaced_##fmt##_##bd##_##coder, \
    &h264d_slice_i_frame_interlaced_##fmt##_##bd##_##coder},                                                        \
   {&h264d_slice_p_field_##fmt##_##bd##_##coder, &h264d_slice_b_field_##fmt##_##bd##_##coder,                       \
    &h264d_slice_i_field_##fmt##_##bd##_##coder}}
using Units = H264DecSliceDataFn[3][3];  // frame, interlaced frame, field; P, B, I
#define H264D_PAIRS(fmt, bd)                                                                                 \
  {{&h264d_slice_p_mbaff_##fmt##_##bd##_cavlc, &h264d_slice_b_mbaff_##fmt##_##bd##_cavlc,                     \
    &h264d_slice_i_mbaff_##fmt##_##bd##_cavlc},                                                              \
   {&h264d_mbaff_slice_p_##fmt##_##bd##_cabac, &h264d_mbaff_slice_b_##fmt##_##bd##_cabac,                     \
    &h264d_mbaff_slice_i_##fmt##_##bd##_cabac}}
#define H264D_DEPTHS(fmt)                                                    \
  {{H264D_UNITS(fmt, 8, cavlc), H264D_UNITS(fmt, 8, cabac)},                 \
   {H264D_UNITS(fmt, 9, cavlc), H264D_UNITS(fmt, 9, cabac)},                 \
   {H264D_UNITS(fmt, 10, cavlc), H264D_UNITS(fmt, 10, cabac)}}
const Units kDepthUnits[3][2] = H264D_DEPTHS(420);
const H264DecSliceDataFn kPairUnits[3][2][3] = {H264D_PAIRS(420, 8), H264D_PAIRS(420, 9), H264D_PAIRS(420, 10)};
// 4:4:4: the same shape.
const Units kUnits444[3][2] = H264D_DEPTHS(444);
const H264DecSliceDataFn kPairUnits444[3][2][3] = {H264D_PAIRS(444, 8), H264D_PAIRS(444, 9), H264D_PAIRS(444, 10)};
#undef H264D_DEPTHS
#undef H264D_UNITS
#undef H264D_PAIRS

// The 4:2:0 and 4:4:4 units of frame, interlaced-frame, field and MBAFF
// pictures at each depth and for both coders; SP and SI entries stay empty.
std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> makeTable() {
  std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> t{};
  // Structure 0/1 frame sets, 2 interlaced frame, 3 and 5 field, 4 MBAFF.
  constexpr int kUnitOf[6] = {0, 0, 1, 2, 3, 2};
  for (int c444 = 0; c444 < 2; ++c444)
    for (int depth = 0; depth < 3; ++depth)
      for (int coder = 0; coder < 2; ++coder)
        for (int s = 0; s < 6; ++s)
          for (int type = 0; type < 3; ++type)
            t[h264d_slice_data_index(depth, c444 != 0, s, coder, type)] =
                kUnitOf[s] == 3 ? (c444 ? kPairUnits444 : kPairUnits)[depth][coder][type]
                                : (c444 ? kUnits444 : kDepthUnits)[depth][coder][kUnitOf[s]][type];
  return t;
}

const std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> kUnits = makeTable();

}  // namespace

// Filled from kUnits before main; tests may install entries of their own.
H264DecSliceDataFn h264d_slice_data_table[H264D_SLICE_DATA_ENTRIES] = {};

namespace {
const bool kInstalled = [] {
  for (int i = 0; i < H264D_SLICE_DATA_ENTRIES; ++i) h264d_slice_data_table[i] = kUnits[i];
  return true;
}();
}  // namespace
