#include <array>

#include "h264/cabac/cabac.h"
#include "h264/cavlc/cavlc.h"
#include "h264/h264d_records.h"

namespace {

// The units built so far; SP and SI entries stay empty for good.
std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> makeTable() {
  std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> t{};
  using Fns = H264DecSliceDataFn[3];  // P, B, I
  const Fns frame = {&h264d_slice_p_frame_420_8_cavlc, &h264d_slice_b_frame_420_8_cavlc,
                     &h264d_slice_i_frame_420_8_cavlc};
  const Fns interlaced = {&h264d_slice_p_frame_interlaced_420_8_cavlc, &h264d_slice_b_frame_interlaced_420_8_cavlc,
                          &h264d_slice_i_frame_interlaced_420_8_cavlc};
  const Fns field = {&h264d_slice_p_field_420_8_cavlc, &h264d_slice_b_field_420_8_cavlc,
                     &h264d_slice_i_field_420_8_cavlc};
  const Fns frame_cabac = {&h264d_slice_p_frame_420_8_cabac, &h264d_slice_b_frame_420_8_cabac,
                           &h264d_slice_i_frame_420_8_cabac};
  const Fns interlaced_cabac = {&h264d_slice_p_frame_interlaced_420_8_cabac,
                                &h264d_slice_b_frame_interlaced_420_8_cabac,
                                &h264d_slice_i_frame_interlaced_420_8_cabac};
  const Fns field_cabac = {&h264d_slice_p_field_420_8_cabac, &h264d_slice_b_field_420_8_cabac,
                           &h264d_slice_i_field_420_8_cabac};
  const H264DecSliceDataFn* by_structure[2][6] = {{frame, frame, interlaced, field, nullptr, field},
                                                  {frame_cabac, frame_cabac, interlaced_cabac, field_cabac, nullptr,
                                                   field_cabac}};
  for (int coder = 0; coder < 2; ++coder)
    for (int s = 0; s < 6; ++s)
      if (by_structure[coder][s])
        for (int type = 0; type < 3; ++type)
          t[h264d_slice_data_index(0, false, s, coder, type)] = by_structure[coder][s][type];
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
