// Macroblock stepping, output rows, border padding, MBAFF switch and the
// picture hooks.
#include "h264/dsp/mb.h"

#include <algorithm>
#include <cstring>

#include "h264/dsp/kernels.h"
#include "h264/tables.h"

namespace {

using h264dsp::kRow;

// The driver tables of one depth.
template <int BD>
struct Drivers {
  // Index order is prediction structure, 4:4:4 flag, weight mode, leaving a row of four drivers
  // that is copied whole into mc_fn. Any BD other than 8 or 9 falls through to the 10-bit tables.
  static const H264DecMcFn (&inter())[4][2][3][4] {
    if constexpr (BD == 8) return h264d_inter_drivers_8;
    else if constexpr (BD == 9) return h264d_inter_drivers_9;
    else return h264d_inter_drivers_10;
  }
  // Here the first index is the field flag and the second the 4:4:4 flag; deblock() below takes
  // those two the other way round.
  static const H264DecMcFn (&interMbaff())[2][2][3][4] {
    if constexpr (BD == 8) return h264d_inter_drivers_mbaff_8;
    else if constexpr (BD == 9) return h264d_inter_drivers_mbaff_9;
    else return h264d_inter_drivers_mbaff_10;
  }
  static H264DecDeblockFn (&deblock())[2][2][3] {
    if constexpr (BD == 8) return h264d_deblock_drivers_8;
    else if constexpr (BD == 9) return h264d_deblock_drivers_9;
    else return h264d_deblock_drivers_10;
  }
};

// Steps the three plane pointers in mb->out and the matching pos_x and pos_y together. All pointer
// arithmetic is in samples, so one body serves 8-bit and 16-bit storage. 4:2:0 chroma lines use
// the luma stride, because Cb and Cr lie side by side in them.
template <int BD, bool C444>
struct Mb {
  using Pixel = typename H264DecDepth<BD>::Pixel;
  static constexpr int cw = C444 ? 16 : 8;  // chroma samples per macroblock row
  static Pixel* P(const H264DecMbOut* o, int k) { return static_cast<Pixel*>(o->mb_ptr[k]); }
  static void move(H264DecMbCtx* mb, int k, ptrdiff_t by) { mb->out.mb_ptr[k] = P(&mb->out, k) + by; }
  static Pixel* origin(H264DecMbCtx* mb, int k) { return reinterpret_cast<Pixel*>(mb->plane_origin[k]); }
  static Pixel* buffer(H264DecMbCtx* mb) { return reinterpret_cast<Pixel*>(mb->row_progress); }

  // Positions count four units per luma sample and include the 32-sample border: x = 3 gives 3 *
  // 64 + 128 = 320, which is sample 80 of a buffer line. The pointers start from plane_origin,
  // which may already be shifted for deblocking, while the position stays that of the macroblock
  // being decoded.
  static void setPos(H264DecMbCtx* mb, int x, int y, int pos_y) {
    const ptrdiff_t s = mb->luma_stride;
    mb->pos_x = x * 64 + 128;
    mb->pos_y = pos_y;
    mb->out.mb_ptr[0] = origin(mb, 0) + (y * s + x) * 16;
    for (int k = 1; k < 3; ++k) mb->out.mb_ptr[k] = origin(mb, k) + y * s * cw + x * cw;
  }
  static void setPosFrame(H264DecMbCtx* mb, int x, int y) { setPos(mb, x, y, y * 64 + 128); }
  // Vertical position in field lines, half the frame value: y = 2 gives 128 where setPosFrame
  // gives 256. The pointers are the same for both, so y still counts rows of 16 frame lines.
  static void setPosField(H264DecMbCtx* mb, int x, int y) { setPos(mb, x, y, y * 32 + 64); }
  static void next(H264DecMbCtx* mb) {
    mb->pos_x += 64;
    move(mb, 0, 16);
    move(mb, 1, cw);
    move(mb, 2, cw);
  }
  // Goes from the top to the bottom macroblock of an MBAFF pair. In a field pair the two
  // interleave, so the bottom one starts one line down at an unchanged pos_y; in a frame pair it
  // starts 16 lines down.
  static void nextInPair(H264DecMbCtx* mb) {
    const ptrdiff_t s = mb->luma_stride;
    if (mb->scan8x8_field) {
      mb->bottom_field = 2;
      for (int k = 0; k < 3; ++k) move(mb, k, s);
    } else {
      mb->pos_y += 64;
      move(mb, 0, 16 * s);
      move(mb, 1, cw * s);
      move(mb, 2, cw * s);
    }
  }
  // Exactly undoes nextInPair and moves one macroblock right, so scan8x8_field must be the same
  // for both calls. A mode change belongs after this step, when the pointers are back on the top
  // line.
  static void nextPair(H264DecMbCtx* mb) {
    const ptrdiff_t s = mb->luma_stride;
    mb->pos_x += 64;
    if (mb->scan8x8_field) {
      mb->bottom_field = 0;
      move(mb, 0, 16 - s);
      move(mb, 1, cw - s);
      move(mb, 2, cw - s);
    } else {
      mb->pos_y -= 64;
      move(mb, 0, 16 - 16 * s);
      move(mb, 1, cw - cw * s);
      move(mb, 2, cw - cw * s);
    }
  }
  // Switches drivers, stride and scan table for the pair. It rescales the current pos_y instead of
  // recomputing it, so call it just when the mode really changes: 256 becomes 128 and then 256
  // again, but a second field call in a row would give 64.
  static void setFieldMode(H264DecMbCtx* mb, int mode) {
    const int f = mode ? 1 : 0;
    mb->scan8x8_field = mode;
    mb->field_flag_bit = f * 16;
    std::memcpy(mb->mc_fn, Drivers<BD>::interMbaff()[f][C444][mb->weight_mode % 3], sizeof(mb->mc_fn));
    if (f) {
      mb->pos_y >>= 1;
      mb->out.cur_stride = 2 * mb->luma_stride;
      mb->scan4x4_plain = h264d_scan4x4_set.data() + 16;
    } else {
      mb->pos_y *= 2;
      mb->out.cur_stride = mb->luma_stride;
      mb->scan4x4_plain = h264d_scan4x4_set.data();
    }
    // Must follow the choice of scan4x4_plain above, since the depth's offset is added to it.
    mb->scan4x4 = mb->scan4x4_plain + H264DecDepth<BD>::table(mb)->scan4x4_offset;
  }
  // Writes one group of finished lines to the output window, which lies one macroblock left of the
  // current one. The left 12 luma columns come from the previous macroblock's work buffer; the
  // last 4 come from the current buffer, whose columns 12 to 15 hold that same neighbour's right
  // edge beside the current macroblock at column 16.
  static void saveEdges(const H264DecMbOut* out, int g, const Pixel* prev, const Pixel* cur) {
    const ptrdiff_t s = out->cur_stride;
    auto group = [&](Pixel* d, const Pixel* pb, const Pixel* cb, int first, int count, int own, int from) {
      for (int r = 0; r < count; ++r) {
        std::memcpy(d + (from + r) * s, pb + (first + r) * kRow + 16, own * sizeof(Pixel));
        std::memcpy(d + (from + r) * s + own, cb + (first + r) * kRow + 12, 4 * sizeof(Pixel));
      }
    };
    group(P(out, 0), prev, cur, 4 * g, 4, 12, 4 * g);
    for (int k = 1; k < 3; ++k) {
      const Pixel* pb = prev + k * H264D_WORK_PLANE;
      const Pixel* cb = cur + k * H264D_WORK_PLANE;
      if (C444)
        group(P(out, k), pb, cb, 4 * g, 4, 12, 4 * g);
      else
        group(P(out, k), pb, cb, 2 + 2 * g, 2, 4, 2 * g);
    }
  }
  // The border a constant, so that each side is a few wide stores.
  template <int Border>
  static void padLines(Pixel* start, int lines, ptrdiff_t step, int width) {
    for (int r = 0; r < lines; ++r, start += step) {
      std::fill_n(start - Border, Border, start[0]);
      std::fill_n(start + width, Border, start[width - 1]);
    }
  }
  // Expects the pointers just past the last macroblock of a row; subtracting row_span brings them
  // back to the first picture column, and in MBAFF with deblocking also 8 lines up. 4:2:0 chroma
  // halves the span, line count, width and border but not the step, as its stride equals luma's.
  static void rowPad(H264DecMbCtx* mb, int count, int step) {
    const int w = mb->width_mbs * 16;
    padLines<32>(P(&mb->out, 0) - mb->row_span, count, step, w);
    for (int k = 1; k < 3; ++k) {
      if (C444)
        padLines<32>(P(&mb->out, k) - mb->row_span, count, step, w);
      else
        padLines<16>(P(&mb->out, k) - mb->row_span / 2, count / 2, step, w / 2);
    }
  }
  // Copies `lines` lines above `src_line` (counting down) from that line.
  static void fillLines(Pixel* plane, ptrdiff_t s, int src_line, int first, int count) {
    // Whole strides are copied, side borders included, so the source line must already have gone
    // through rowPad or the corners would be wrong. The target may lie above or below the source.
    for (int i = 0; i < count; ++i) std::memcpy(plane + (first + i) * s, plane + src_line * s, s * sizeof(Pixel));
  }
  static void padTop(H264DecMbCtx* mb) {
    const ptrdiff_t s = mb->luma_stride;
    Pixel* b = buffer(mb);
    fillLines(b, s, 32, 4, 28);  // lines 0-3 hold the row-progress words
    if (C444) {
      fillLines(b + mb->plane_size, s, 32, 4, 28);
      fillLines(b + 2 * ptrdiff_t(mb->plane_size), s, 32, 4, 28);
    } else {
      // One call covers both chroma planes, since each stride holds a Cb line and a Cr line.
      fillLines(b + mb->plane_size, s, 16, 2, 14);
    }
  }
};

// Extends the last picture line downwards, so the final row must be written and padded first.
template <int BD>
void pictureEnd(H264DecMbCtx* mb, int chroma_format_idc) {
  using Pixel = typename H264DecDepth<BD>::Pixel;
  const ptrdiff_t s = mb->luma_stride;
  Pixel* b = reinterpret_cast<Pixel*>(mb->row_progress);
  const int last = 16 * mb->height_mbs + 31;
  Mb<BD, false>::fillLines(b, s, last, last + 1, 28);
  if (chroma_format_idc == 3) {
    Mb<BD, true>::fillLines(b + mb->plane_size, s, last, last + 1, 28);
    Mb<BD, true>::fillLines(b + 2 * ptrdiff_t(mb->plane_size), s, last, last + 1, 28);
  } else {
    const int clast = 8 * mb->height_mbs + 15;
    Mb<BD, false>::fillLines(b + mb->plane_size, s, clast, clast + 1, 14);
  }
}

}  // namespace

// Prepares the context for one picture or field. luma_stride, plane_size, width_mbs and the depth
// table must be set beforehand, as they are read here. The pointers in mb->out are not set; setPos
// derives them from the origins stored at the end.
template <int BD>
void h264d_picture_setup(H264DecMbCtx* mb, uint8_t* buffer, int deblock_mode, int weight_mode, int structure,
                         int decode_structure, int entropy_coding_mode_flag, int chroma_format_idc) {
  using Pixel = typename H264DecDepth<BD>::Pixel;
  // Without a buffer the context keeps its previous state untouched.
  if (!buffer) return;
  const bool c444 = chroma_format_idc == 3;
  const int field = structure != 0 ? 1 : 0;
  const ptrdiff_t s = mb->luma_stride;
  const int wp = weight_mode % 3, db = deblock_mode % 3;
  auto* t = H264DecDepth<BD>::table(mb);
  Pixel* buf = reinterpret_cast<Pixel*>(buffer);
  mb->weight_mode = static_cast<uint8_t>(wp);
  mb->deblock_mode = static_cast<uint8_t>(db);
  const int cb = c444 ? 32 : 16;
  Pixel* y0 = buf + 32 * s + 32;
  Pixel* cb0 = buf + mb->plane_size + cb * s + cb;
  // 4:4:4 gives Cr a plane of its own; in 4:2:0 it starts half a stride to the right of Cb.
  Pixel* cr0 = c444 ? buf + 2 * ptrdiff_t(mb->plane_size) + 32 * s + 32 : cb0 + s / 2;
  mb->row_progress = reinterpret_cast<int32_t*>(buffer);
  mb->row_span = 16 * mb->width_mbs;
  // The CABAC scans come first and the CAVLC scans 128 entries later; the transposed copies repeat
  // that layout further on.
  mb->scan8x8 = h264d_scan8x8_set.data() + (entropy_coding_mode_flag ? 0 : 128) +
                (t->coef_transposed ? H264D_SCAN8X8_TRANSPOSED : 0);
  mb->bottom_field = 0;
  mb->scan8x8_field = field * 64;
  mb->field_flag_bit = field * 16;
  // MBAFF pictures are deblocked whole after their last slice.
  mb->deblock_mb = nullptr;
  // Default choice, which stays in force for decode_structure 4 (MBAFF); the other structures
  // overwrite it below.
  std::memcpy(mb->mc_fn, Drivers<BD>::interMbaff()[field][c444][wp], sizeof(mb->mc_fn));
  mb->out.cur_stride = field ? 2 * mb->luma_stride : mb->luma_stride;
  mb->scan4x4_plain = h264d_scan4x4_set.data() + (field ? 16 : 0);
  mb->scan4x4 = mb->scan4x4_plain + t->scan4x4_offset;
  // Structure 5 shares table row 3, as the table has just four rows.
  if (decode_structure <= 3 || decode_structure == 5)
    std::memcpy(mb->mc_fn, Drivers<BD>::inter()[decode_structure == 5 ? 3 : decode_structure][c444][wp],
                sizeof(mb->mc_fn));
  // The bottom field starts one line down; with cur_stride doubled, its lines then fall between
  // those of the top field.
  if (structure == 2) {
    mb->bottom_field = 2;
    y0 += s;
    cb0 += s;
    cr0 += s;
    mb->row_progress = reinterpret_cast<int32_t*>(buf + s);
  }
  if (decode_structure == 4) {
    // Makes rowPad begin 8 luma lines higher, or 4 lines in 4:2:0 chroma where the span is halved.
    if (db != 0) mb->row_span += 8 * mb->luma_stride;
  } else {
    // The window writes each macroblock one macroblock left and four lines
    // (4:2:0 chroma two) up of where it is decoded.
    mb->deblock_mb = Drivers<BD>::deblock()[c444][field][db];
    // The table entry may be null, and then the origins stay unshifted. Otherwise row_span shrinks
    // by the same 16 samples the origin moves left: with 120 macroblocks the pointer ends a row at
    // -16 + 1920 = 1904, and subtracting 1904 lands on column 0.
    if (mb->deblock_mb) {
      // Uses cur_stride, so in a field picture the four lines up are lines of the same field.
      const ptrdiff_t cs = mb->out.cur_stride;
      mb->row_span -= 16;
      y0 -= 4 * cs + 16;
      const ptrdiff_t up = c444 ? 4 * cs + 16 : 2 * cs + 8;
      cb0 -= up;
      cr0 -= up;
    }
  }
  mb->plane_origin[0] = reinterpret_cast<uint8_t*>(y0);
  mb->plane_origin[1] = reinterpret_cast<uint8_t*>(cb0);
  mb->plane_origin[2] = reinterpret_cast<uint8_t*>(cr0);
}

// The template body lives in this source file, so each depth is instantiated here for callers
// elsewhere to link against.
template void h264d_picture_setup<8>(H264DecMbCtx*, uint8_t*, int, int, int, int, int, int);
template void h264d_picture_setup<9>(H264DecMbCtx*, uint8_t*, int, int, int, int, int, int);
template void h264d_picture_setup<10>(H264DecMbCtx*, uint8_t*, int, int, int, int, int, int);

// Pastes format and depth into plain function names such as h264d_mb_next_420_8. The byte pointers
// given to the save-edges entry are cast to the depth's sample type, so offsets past that point
// count samples.
#define H264D_MB_HELPERS(fmt, c444, bd)                                                                       \
  void h264d_mb_set_pos_frame_##fmt##_##bd(H264DecMbCtx* mb, int x, int y) { Mb<bd, c444>::setPosFrame(mb, x, y); } \
  void h264d_mb_set_pos_field_##fmt##_##bd(H264DecMbCtx* mb, int x, int y) { Mb<bd, c444>::setPosField(mb, x, y); } \
  void h264d_mb_next_##fmt##_##bd(H264DecMbCtx* mb) { Mb<bd, c444>::next(mb); }                                 \
  void h264d_mbaff_next_in_pair_##fmt##_##bd(H264DecMbCtx* mb) { Mb<bd, c444>::nextInPair(mb); }                \
  void h264d_mbaff_next_pair_##fmt##_##bd(H264DecMbCtx* mb) { Mb<bd, c444>::nextPair(mb); }                     \
  void h264d_mbaff_set_field_mode_##fmt##_##bd(H264DecMbCtx* mb, int mode) { Mb<bd, c444>::setFieldMode(mb, mode); } \
  void h264d_deblock_save_edges_##fmt##_##bd(const H264DecMbOut* out, int group, const uint8_t* prev_buf,       \
                                             const uint8_t* cur_buf) {                                          \
    using P = const typename H264DecDepth<bd>::Pixel*;                                                          \
    Mb<bd, c444>::saveEdges(out, group, reinterpret_cast<P>(prev_buf), reinterpret_cast<P>(cur_buf));           \
  }                                                                                                             \
  void h264d_row_pad_edges_##fmt##_##bd(H264DecMbCtx* mb, int count, int step) { Mb<bd, c444>::rowPad(mb, count, step); } \
  void h264d_pic_pad_top_##fmt##_##bd(H264DecMbCtx* mb) { Mb<bd, c444>::padTop(mb); }

// px must match the sample type of the depth, uint8_t for 8 and uint16_t for 9 and 10.
// H264D_MB_HELPERS is expanded where this macro is used, so it has to stay defined until after the
// last use.
#define H264D_DEPTH_ENTRIES(bd, px)                                                                           \
  H264D_MB_HELPERS(420, false, bd)                                                                            \
  H264D_MB_HELPERS(444, true, bd)                                                                             \
  void h264d_picture_begin_##bd(H264DecMbCtx* mb, H264DecPicture* pic, int deblock_mode, int weight_mode,     \
                                int structure, int decode_structure, int entropy_coding_mode_flag,           \
                                int chroma_format_idc) {                                                     \
    h264d_picture_setup<bd>(mb, h264d_picture_buffer(pic), deblock_mode, weight_mode, structure,             \
                            decode_structure, entropy_coding_mode_flag, chroma_format_idc);                  \
  }                                                                                                           \
  void h264d_picture_end_##bd(H264DecMbCtx* mb, int chroma_format_idc) { pictureEnd<bd>(mb, chroma_format_idc); } \
  void h264d_lossless_hpred_4x4_##bd(px* p) { h264dsp::Lossless<bd>::h4(p); }                                \
  void h264d_lossless_vpred_4x4_##bd(px* p) { h264dsp::Lossless<bd>::v4(p); }                                \
  void h264d_lossless_hpred_8x8_##bd(px* p) { h264dsp::Lossless<bd>::h8(p); }                                \
  void h264d_lossless_vpred_8x8_##bd(px* p) { h264dsp::Lossless<bd>::v8(p); }                                \
  void h264d_lossless_hpred_16x16_##bd(px* p) { h264dsp::Lossless<bd>::h16(p); }                             \
  void h264d_lossless_vpred_16x16_##bd(px* p) { h264dsp::Lossless<bd>::v16(p); }
H264D_DEPTH_ENTRIES(8, uint8_t)
H264D_DEPTH_ENTRIES(9, uint16_t)
H264D_DEPTH_ENTRIES(10, uint16_t)
#undef H264D_DEPTH_ENTRIES
#undef H264D_MB_HELPERS
