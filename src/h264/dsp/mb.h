#pragma once
// Macroblock stepping, output rows, border padding, MBAFF mode switch,
// picture set-up and the inter-prediction drivers with their edge emulation.
// Templates over the bit depth and chroma format, instantiated at 8, 9 and
// 10 bits for 4:2:0 and 4:4:4.

#include <cstddef>
#include <cstdint>

#include "h264/dsp/dsp.h"

// Start of a picture's buffer (its first luma border line, where the
// row-progress words are). Defined with the picture record.
uint8_t* h264d_picture_buffer(const H264DecPicture* pic);

// The default row wait: acquire loads of the word and an atomic wait on it;
// never abandoned. Publishing pairs with it (h264d_progress_publish).
bool h264d_wait_row_default(H264DecMbCtx* mb, int32_t* word, int32_t target);

// Driver tables per depth: [decode structure 0-3][4:4:4][weight mode][kind]
// and [field macroblock][4:4:4][weight mode][kind].
#define H264D_DEPTH_DRIVERS(bd)                                                     \
  extern const H264DecMcFn (&h264d_inter_drivers_##bd)[4][2][3][4];               \
  extern const H264DecMcFn (&h264d_inter_drivers_mbaff_##bd)[2][2][3][4];         \
  extern H264DecDeblockFn h264d_deblock_drivers_##bd[2][2][3];
// Deblocking drivers, defined by the deblocking units: [4:4:4][field][mode]
// (MBAFF pictures have none: they are deblocked whole). Null entries write through copy_out;
// the 4:2:0 window has a mode-0 entry that filters nothing, so that slices
// with and without the filter share one output lag.
H264D_DEPTH_DRIVERS(8)
H264D_DEPTH_DRIVERS(9)
H264D_DEPTH_DRIVERS(10)
#undef H264D_DEPTH_DRIVERS

// Picture set-up on a buffer (what picture_begin does with the picture's).
template <int BD>
void h264d_picture_setup(H264DecMbCtx* mb, uint8_t* buffer, int deblock_mode, int weight_mode, int structure,
                         int decode_structure, int entropy_coding_mode_flag, int chroma_format_idc);

// Edge emulation: copies the block's filter area with rows beyond the
// picture edge replaced, returns the base the driver addresses it with.
// count: how far the block lies past the top (Top) or bottom edge; below,
// with Top, how far it lies past the bottom one as well (-1: not), as in a
// field of one macroblock row.
template <int BD, bool C444, bool Top>
typename H264DecDepth<BD>::Pixel* h264d_emu(H264DecMbCtx* mb, typename H264DecDepth<BD>::Pixel* buffer,
                                            const typename H264DecDepth<BD>::Pixel* base, int x, int y,
                                            int size_class, int count, int below = -1);

#define H264D_MB_HELPERS(fmt, bd)                                                              \
  void h264d_mb_set_pos_frame_##fmt##_##bd(H264DecMbCtx* mb, int x, int y);                     \
  void h264d_mb_set_pos_field_##fmt##_##bd(H264DecMbCtx* mb, int x, int y);                     \
  void h264d_mb_next_##fmt##_##bd(H264DecMbCtx* mb);                                            \
  void h264d_mbaff_next_in_pair_##fmt##_##bd(H264DecMbCtx* mb);                                 \
  void h264d_mbaff_next_pair_##fmt##_##bd(H264DecMbCtx* mb);                                    \
  void h264d_mbaff_set_field_mode_##fmt##_##bd(H264DecMbCtx* mb, int mode);                     \
  void h264d_deblock_save_edges_##fmt##_##bd(const H264DecMbOut* out, int group, const uint8_t* prev_buf, \
                                             const uint8_t* cur_buf);                            \
  void h264d_row_pad_edges_##fmt##_##bd(H264DecMbCtx* mb, int count, int step);                 \
  void h264d_pic_pad_top_##fmt##_##bd(H264DecMbCtx* mb);
#define H264D_DEPTH_ENTRIES(bd, px)                                                                       \
  H264D_MB_HELPERS(420, bd)                                                                             \
  H264D_MB_HELPERS(444, bd)                                                                             \
  void h264d_picture_begin_##bd(H264DecMbCtx* mb, H264DecPicture* pic, int deblock_mode, int weight_mode, \
                                int structure, int decode_structure, int entropy_coding_mode_flag,       \
                                int chroma_format_idc);                                                  \
  void h264d_picture_end_##bd(H264DecMbCtx* mb, int chroma_format_idc);                                 \
  /* Lossless intra prediction: running sums in place over a block that holds */                        \
  /* the bare residual (vertical and horizontal modes of bypass macroblocks). */                         \
  void h264d_lossless_hpred_4x4_##bd(px* p);                                                          \
  void h264d_lossless_vpred_4x4_##bd(px* p);                                                          \
  void h264d_lossless_hpred_8x8_##bd(px* p);                                                          \
  void h264d_lossless_vpred_8x8_##bd(px* p);                                                          \
  void h264d_lossless_hpred_16x16_##bd(px* p);                                                        \
  void h264d_lossless_vpred_16x16_##bd(px* p);
H264D_DEPTH_ENTRIES(8, uint8_t)
H264D_DEPTH_ENTRIES(9, uint16_t)
H264D_DEPTH_ENTRIES(10, uint16_t)
#undef H264D_DEPTH_ENTRIES
#undef H264D_MB_HELPERS

// The entries of one depth and chroma format (4:2:0, or 4:4:4 with C444),
// for code written over the depth.
template <int BD, bool C444 = false>
struct H264DecMbEntries;
#define H264D_MB_ENTRIES(bd, fmt, c444)                                                \
  template <>                                                                         \
  struct H264DecMbEntries<bd, c444> {                                                 \
    static constexpr auto set_pos_frame = &h264d_mb_set_pos_frame_##fmt##_##bd;       \
    static constexpr auto set_pos_field = &h264d_mb_set_pos_field_##fmt##_##bd;       \
    static constexpr auto next = &h264d_mb_next_##fmt##_##bd;                         \
    static constexpr auto next_in_pair = &h264d_mbaff_next_in_pair_##fmt##_##bd;      \
    static constexpr auto next_pair = &h264d_mbaff_next_pair_##fmt##_##bd;            \
    static constexpr auto set_field_mode = &h264d_mbaff_set_field_mode_##fmt##_##bd;  \
    static constexpr auto row_pad_edges = &h264d_row_pad_edges_##fmt##_##bd;          \
    static constexpr auto pic_pad_top = &h264d_pic_pad_top_##fmt##_##bd;              \
    static constexpr auto lossless_h4 = &h264d_lossless_hpred_4x4_##bd;               \
    static constexpr auto lossless_v4 = &h264d_lossless_vpred_4x4_##bd;               \
    static constexpr auto lossless_h8 = &h264d_lossless_hpred_8x8_##bd;               \
    static constexpr auto lossless_v8 = &h264d_lossless_vpred_8x8_##bd;               \
    static constexpr auto lossless_h16 = &h264d_lossless_hpred_16x16_##bd;            \
    static constexpr auto lossless_v16 = &h264d_lossless_vpred_16x16_##bd;            \
  };
H264D_MB_ENTRIES(8, 420, false)
H264D_MB_ENTRIES(9, 420, false)
H264D_MB_ENTRIES(10, 420, false)
H264D_MB_ENTRIES(8, 444, true)
H264D_MB_ENTRIES(9, 444, true)
H264D_MB_ENTRIES(10, 444, true)
#undef H264D_MB_ENTRIES
