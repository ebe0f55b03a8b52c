#pragma once
// Deblocking of 4:2:0 frame and field pictures, one macroblock at a time in
// the slice-data units' two-buffer window, written to the picture one
// macroblock late (see README.md for what a unit must leave in place).

#include <cstdint>

#include "h264/h264d_records.h"

// Thresholds of one class of edge: luma, then Cb and Cr. Values are tC0 + 1
// for bS 3, 2 and 1, then alpha - 1; all four are 0 where beta is 0, so a
// zero bS-2 code means the component is not filtered.
struct H264DeblockParams {
  uint16_t luma[4];
  uint16_t chroma[2][4];
  uint8_t luma_beta;  // beta - 1
  uint8_t chroma_beta[2];
};

// [depth index][QP' + 12 + offset]: {tC0 + 1 for bS 3, 2, 1; alpha - 1} and
// beta - 1, indexA / indexB clipped, scaled to the depth, 0 below 16.
struct H264DeblockTables {
  uint16_t at[3][88][4];
  uint8_t beta[3][88];
};
extern const H264DeblockTables h264d_deblock_tables;

// Picture and slice bounds, called by the slice driver: before every
// slice's data (first: the picture's first slice) and after the last.
// A slice that does not begin where the window expects (a slice missing,
// failed or not decodable before it) has the held-back macroblock written
// in its own place, the macroblocks between concealed and marks the
// picture incomplete; so does a picture that ends early, and one of which
// no slice was decoded (h264d_deblock_conceal_picture, MBAFF pictures
// included). False, with nothing changed, for a slice that begins before
// where the window is (damaged input): it would decode over macroblocks
// already written out, which other workers may be reading.
bool h264d_deblock_slice_begin(H264DecSliceCtx* ctx, bool first);
void h264d_deblock_picture_end(H264DecSliceCtx* ctx);
void h264d_deblock_conceal_picture(H264DecSliceCtx* ctx);

// MBAFF pictures are written undeblocked by their units (intra prediction
// of a pair reads its neighbours' samples from the picture) and filtered a
// pair row at a time once the row below it is decoded (while its samples
// are still in the cache), the rest at the picture's end, then padded left
// and right; their rows are published when the picture is released. The
// end also conceals (and marks incomplete) what no slice of the picture
// decoded. Begin
// allocates the macroblock records and opens the picture; false when they
// cannot be had.
bool h264d_mbaff_picture_begin(H264DecSliceCtx* ctx);
// Per slice: a new tag and the slice's deblocking parameters. False, with
// nothing changed, for a slice that begins on a pair this picture already
// decoded (damaged input: its rows may be published).
bool h264d_mbaff_slice_begin(H264DecSliceCtx* ctx);
// A unit's slice has decoded pair rows up to (not including) pair_rows.
void h264d_mbaff_rows_decoded(H264DecSliceCtx* ctx, int pair_rows);
void h264d_mbaff_picture_end(H264DecSliceCtx* ctx);

// The per-macroblock entries that slice set-up installs in deblock_mb:
// mode 2 (not across slice edges), mode 1 (across them) and mode 0 (the
// window without filtering), frame and field pictures.
void h264d_deblock_mb_420_8(H264DecSliceCtx* ctx);
void h264d_deblock_mb_cross_slice_420_8(H264DecSliceCtx* ctx);
void h264d_deblock_mb_copy_420_8(H264DecSliceCtx* ctx);
void h264d_deblock_mb_420_8_field(H264DecSliceCtx* ctx);
void h264d_deblock_mb_cross_slice_420_8_field(H264DecSliceCtx* ctx);
void h264d_deblock_mb_copy_420_8_field(H264DecSliceCtx* ctx);

// The same entries for 4:4:4 pictures at each depth, and the window's gap
// handling for them (deblock_444.cpp).
#define H264D_DEBLOCK_444(bd)                                        \
  void h264d_deblock_mb_444_##bd(H264DecSliceCtx* ctx);              \
  void h264d_deblock_mb_cross_slice_444_##bd(H264DecSliceCtx* ctx);  \
  void h264d_deblock_mb_copy_444_##bd(H264DecSliceCtx* ctx);         \
  void h264d_deblock_mb_444_##bd##_field(H264DecSliceCtx* ctx);      \
  void h264d_deblock_mb_cross_slice_444_##bd##_field(H264DecSliceCtx* ctx); \
  void h264d_deblock_mb_copy_444_##bd##_field(H264DecSliceCtx* ctx);
H264D_DEBLOCK_444(8)
H264D_DEBLOCK_444(9)
H264D_DEBLOCK_444(10)
#undef H264D_DEBLOCK_444
void h264d_deblock_gap_444(H264DecSliceCtx* ctx, int to);

// Edge e (0-3) of the current macroblock in mb_work_prev: vertical edges 0
// and 2 (luma and chroma), 1 and 3 (luma), and the horizontal ones.
#define H264D_DEBLOCK_EDGES(sfx)                                                                     \
  void h264d_deblock_edges_v02_420_8##sfx(H264DecSliceCtx* ctx, int e, uint32_t flags, const H264DeblockParams* p); \
  void h264d_deblock_edges_v13_420_8##sfx(H264DecSliceCtx* ctx, int e, uint32_t flags, const H264DeblockParams* p); \
  void h264d_deblock_edges_h02_420_8##sfx(H264DecSliceCtx* ctx, int e, uint32_t flags, const H264DeblockParams* p); \
  void h264d_deblock_edges_h13_420_8##sfx(H264DecSliceCtx* ctx, int e, uint32_t flags, const H264DeblockParams* p);
H264D_DEBLOCK_EDGES()
H264D_DEBLOCK_EDGES(_field)
#undef H264D_DEBLOCK_EDGES

// The window's neighbour area: the previous macroblock's right columns and
// the row store's lines above.
void h264d_deblock_load_work_420_8(H264DecSliceCtx* ctx);

// Mode 1 at a slice edge: the caches' left column as the previous slice left
// it, and the top row of one list from the column stores. no_motion gives
// (126, zero vector) entries; fold turns a B neighbour's two lists into the
// one-list view of a P or I slice.
void h264d_deblock_restore_left_420_8(H264DecSliceCtx* ctx);
void h264d_deblock_restore_top_motion_420_8(H264DecSliceCtx* ctx, int list, int no_motion, int fold);
// The whole top row (coefficients and both lists) of the macroblock above,
// in the view its own slice type gives (a P neighbour has no list 1, a B
// neighbour seen from a P slice is folded).
void h264d_deblock_restore_top_420_8(H264DecSliceCtx* ctx);
