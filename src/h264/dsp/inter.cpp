// Inter-prediction drivers: reference lookup, row wait, clamp or edge
// emulation, interpolation and weighting of one square block.
#include <atomic>
#include <cstring>

#include "h264/dsp/kernels.h"
#include "h264/dsp/mb.h"

// Predicts one square block of a macroblock from a reference picture and leaves the result in the
// work buffer. Compile-time tables pick a drive instantiation by bit depth, wait and edge family,
// chroma format, weight mode and kind. drive has prepare wait for the reference rows, bring the
// position within reach and work out source and destination pointers, then runs the interpolation
// and weighting kernels. For a block with two references the first prediction must already be in
// the work buffer, because the second call averages or weights against it. A wait that returns
// false leaves the block unpredicted.
bool h264d_wait_row_default(H264DecMbCtx*, int32_t* word, int32_t target) {
  std::atomic_ref<int32_t> w(*word);
  for (int32_t v = w.load(std::memory_order_acquire); v < target; v = w.load(std::memory_order_acquire))
    w.wait(v, std::memory_order_acquire);
  return true;
}

// x and y are in quarter luma samples; below is the overrun at the bottom edge, or -1. The window
// starts two samples up and left for the six-tap filter, so the block begins at 2 * 24 + 2 = 50.
// The caller adds the low three bits of x and y back in, which is why d is subtracted from the
// result.
template <int BD, bool C444, bool Top>
typename H264DecDepth<BD>::Pixel* h264d_emu(H264DecMbCtx* mb, typename H264DecDepth<BD>::Pixel* buffer,
                                            const typename H264DecDepth<BD>::Pixel* base, int x, int y,
                                            int size_class, int count, int below) {
  const ptrdiff_t s = mb->out.cur_stride;
  const int w = 4 << size_class;
  const int d = 24 * ((y >> 2) & 1) + ((x >> 2) & 1);
  // origin: the window's first sample as an offset from base; rows beyond
  // the edge take the edge row. Offsets keep every pointer in the buffer.
  auto copy = [&](auto* dst, ptrdiff_t origin, int width, int shift) {
    int first = 0, last = width - 1;
    if (Top)
      first = shift == 2 ? (count + 3) >> 2 : 1 + ((count - 1) >> 3);
    else
      last = width - 1 - (1 + ((count + 4 * w - 64) >> shift));
    if (Top && below >= 0) last = width - 1 - (1 + ((below + 4 * w - 64) >> shift));
    first = first < 0 ? 0 : first;
    last = last > width - 1 ? width - 1 : last;
    // Rows beyond an edge repeat the edge row.
    for (int k = 0; k < width; ++k) {
      // For a block far outside, first can pass the window's end or last can be negative; origin +
      // r * s still addresses the edge row.
      const int r = k < first ? first : k > last ? last : k;
      std::memcpy(dst + k * 24, base + origin + r * s, width * sizeof(*dst));
    }
  };
  const ptrdiff_t luma = s * ((y >> 2) - 2) + (x >> 2) - 2;
  copy(buffer, luma, w + 5, 2);
  if (C444) {
    copy(buffer + 528, luma + mb->plane_size, w + 5, 2);
    copy(buffer + 1056, luma + 2 * ptrdiff_t(mb->plane_size), w + 5, 2);
  } else {
    const ptrdiff_t cb = mb->plane_size + s * ((y >> 3) - 1) + (x >> 3) - 1;
    // 4:2:0 chroma is addressed from the returned pointer without the luma remainder, so d must
    // come off here too. Windows are at most 11 samples wide, so the 12-sample step fits both into
    // one 24-sample row.
    copy(buffer + 528 - d, cb, w / 2 + 3, 3);
    copy(buffer + 540 - d, cb + mb->luma_stride / 2, w / 2 + 3, 3);
  }
  return buffer + 50 - d;
}

namespace {

// The first two families clamp y and read the plane directly; kFrame and kField go through
// h264d_emu near the top and bottom.
enum Family { kProg, kProgWait, kFrame, kField };
enum Role { kPut, kAvg, kWeight, kWeightL1, kBiweight, kImplicit, kImplicitMbaff };

template <int BD, int Fam, bool C444>
struct Inter {
  using Pixel = typename H264DecDepth<BD>::Pixel;
  using Table = typename H264DecDepth<BD>::Table;

  // Where one block's planes are read from, after clamp or emulation.
  struct Fetch {
    const Pixel* luma;
    const Pixel* chroma[2];
    ptrdiff_t s;
    int lpos, mx, my, size;
    Pixel* dst[3];
  };

  // Steps 1-5 of every driver; false when the row wait was abandoned.
  [[gnu::always_inline]] static bool prepare(H264DecMbCtx* mb, int ref, int mvx, int mvy, int size, Pixel* emu,
                                             Fetch& f) {
    const h264d_part_rec* rec = mb->blk_cursor;
    int x = mvx + rec->dx + mb->pos_x;
    int y = mvy + rec->dy + mb->pos_y;
    uint8_t* p = mb->ref_planes[ref & 31];
    const Pixel* base = reinterpret_cast<const Pixel*>(p);
    ptrdiff_t s = mb->out.cur_stride;
    // The row counter shares its address with the start of the plane. Waits use y before any
    // clamping and must finish before samples are read.
    auto* word = reinterpret_cast<int32_t*>(p);
    if (Fam == kProgWait && !mb->wait_row(mb, word, y)) return false;
    if (Fam == kFrame) {
      // A frame reference has a second counter one row further on, and both must reach y.
      auto* bottom = reinterpret_cast<int32_t*>(p + s * sizeof(Pixel));
      if (!mb->wait_row(mb, word, y) || !mb->wait_row(mb, bottom, y)) return false;
    }
    if (Fam == kField && !mb->wait_row(mb, word, 2 * y)) return false;
    if (x < 32)
      x = 32 + (x & 7);
    else if (x >= mb->mv_clip_x)
      x = mb->mv_clip_x + (x & 7);
    ptrdiff_t c = mb->plane_size, cr = C444 ? ptrdiff_t(mb->plane_size) : mb->luma_stride / 2;
    if (Fam == kProg || Fam == kProgWait) {
      if (y < 32)
        y = 32 + (y & 7);
      else if (y >= mb->mv_clip_y)
        y = mb->mv_clip_y + (y & 7);
    } else {
      // These are rows 34 and 18 in quarter samples, two rows of filter margin below rows 32 and
      // 16.
      const int top = Fam == kFrame ? 136 : 72;
      const int limit = Fam == kFrame ? mb->emu_limit_frame : mb->emu_limit_field;
      const Pixel* nb = nullptr;
      if (y < top)
        nb = h264d_emu<BD, C444, true>(mb, emu, base, x, y, size, top - y, y >= limit ? y - limit : -1);
      else if (y >= limit)
        nb = h264d_emu<BD, C444, false>(mb, emu, base, x, y, size, y - limit);
      if (nb) {
        base = nb;
        x &= 7;
        y &= 7;
        s = 24;
        // base is buffer + 50 - d, so adding 503 gives 528 - d + 25: row 1, column 1 of the Cb
        // window.
        c = C444 ? 528 : 503;
        cr = C444 ? 528 : 12;
      }
    }
    f.s = s;
    f.size = size;
    f.luma = base + s * (y >> 2) + (x >> 2);
    if ((Fam == kProg || Fam == kProgWait) && (rec->dx | rec->dy) == 0) {
      // At a macroblock's first block, reference lines to the right, which
      // rows turning with the column: luma (and each 4:4:4 plane) two cache
      // lines on, the share of its sixteen rows that falls to this macroblock
      // of those a line spans (four of four at 8 bits, eight of two at 16);
      // two rows of each 4:2:0 chroma plane one line on. One line on, luma
      // came too late for skipped macroblocks (slowly panned content).
      constexpr int kMbsPerLine = 64 / (16 * int(sizeof(Pixel)));
      constexpr int kRows = 16 / kMbsPerLine;
      // A macroblock is 64 quarter samples wide, so q steps by one per macroblock and repeats
      // after four.
      const int q = (mb->pos_x >> 6) & 3;
      const ptrdiff_t sb = s * ptrdiff_t(sizeof(Pixel));
      for (int k = 0; k < (C444 ? 3 : 1); ++k) {
        const char* l =
            reinterpret_cast<const char*>(f.luma + k * c + s * kRows * (q & (kMbsPerLine - 1))) + 128;
        for (int r = 0; r < kRows; ++r) __builtin_prefetch(l + r * sb);
      }
      if (!C444) {
        const char* ch = reinterpret_cast<const char*>(base + c + s * ((y >> 3) + 2 * q) + (x >> 3)) + 64;
        __builtin_prefetch(ch);
        __builtin_prefetch(ch + sb);
        __builtin_prefetch(ch + cr * ptrdiff_t(sizeof(Pixel)));
        __builtin_prefetch(ch + sb + cr * ptrdiff_t(sizeof(Pixel)));
      }
    }
    // Same numbering as the luma kernels' pos: x = 6, y = 7 gives 2 + 4 * 3 = 14.
    f.lpos = (x & 3) + 4 * (y & 3);
    Table* t = H264DecDepth<BD>::table(mb);
    f.dst[0] = t->mb_work + 4 * rec->work_pos;
    if (C444) {
      // 4:4:4 chroma uses the luma filter and phase, so mx and my stay unset and must not be read.
      f.chroma[0] = f.luma + c;
      f.chroma[1] = f.luma + c + cr;
      f.dst[1] = f.dst[0] + H264D_WORK_PLANE;
      f.dst[2] = f.dst[0] + 2 * H264D_WORK_PLANE;
    } else {
      int cy = y;
      // Fields of opposite parity sit a quarter chroma sample apart, 2 in these eighth units. With
      // y = 0, bottom_field = 0 and bit 4 of ref set, cy is -2: row -1, phase 6. The emulated
      // window keeps a row above the block for this.
      if (Fam == kField) cy = y + mb->bottom_field - ((ref & 16) ? 2 : 0);
      f.chroma[0] = base + c + s * (cy >> 3) + (x >> 3);
      f.chroma[1] = f.chroma[0] + cr;
      f.mx = x & 7;
      f.my = cy & 7;
      f.dst[1] = t->mb_work + H264D_WORK_PLANE + 4 * rec->work_pos - 2 * rec->chroma_adj;
      f.dst[2] = f.dst[1] + H264D_WORK_PLANE;
    }
    return true;
  }

  // Interpolates plane k into dst with put (0) or avg (1).
  static void plane(H264DecMbCtx* mb, const Fetch& f, int k, int op, Pixel* dst) {
    Table* t = H264DecDepth<BD>::table(mb);
    if (k == 0 || C444)
      t->mc_luma[op][f.size][f.lpos](dst, k == 0 ? f.luma : f.chroma[k - 1], f.s);
    else
      t->mc_chroma[op][f.size](dst, f.chroma[k - 1], f.s, f.mx, f.my);
  }
  // All three planes with put (0) or avg (1), one kernel call each.
  static void put(Table* t, const Fetch& f, int op) {
    const auto l = t->mc_luma[op][f.size][f.lpos];
    l(f.dst[0], f.luma, f.s);
    if (C444) {
      l(f.dst[1], f.chroma[0], f.s);
      l(f.dst[2], f.chroma[1], f.s);
    } else {
      const auto c = t->mc_chroma[op][f.size];
      c(f.dst[1], f.chroma[0], f.s, f.mx, f.my);
      c(f.dst[2], f.chroma[1], f.s, f.mx, f.my);
    }
  }
  // True when the explicit weights of a reference change no plane.
  static bool unweighted(H264DecMbCtx* mb, const int16_t* w) {
    if (w[0] != 1 << mb->luma_log2_wd || w[1] != 0) return false;
    // This must agree with the plane condition in drive's weighting loop, or a needed weight would
    // be skipped.
    if (!C444 && !mb->wp_chroma) return true;
    const int c = 1 << mb->chroma_log2_wd;
    return w[2] == c && w[3] == 0 && w[4] == c && w[5] == 0;
  }
  // Index 0 stands for 2-sample blocks, which occur for 4:2:0 chroma alone; a 4-sample luma block
  // has size 0 and index 1.
  static int width(int k, int size) { return (k == 0 || C444) ? size + 1 : size; }
  static int log2wd(H264DecMbCtx* mb, int k) { return k == 0 ? mb->luma_log2_wd : mb->chroma_log2_wd; }

  template <int R>
  static void drive(H264DecMbCtx* mb, int ref, int mvx, int mvy, int size) {
    Table* t = H264DecDepth<BD>::table(mb);
    int tw = 0;
    if (R == kImplicit || R == kImplicitMbaff) {
      const uint8_t s0 = *mb->blk_cursor->ref0;
      const int8_t* w = R == kImplicitMbaff ? mb->implicit_w_field[(mb->bottom_field >> 1) & 1] : mb->implicit_w;
      tw = w[(s0 & 31) * 32 + (ref & 31)];
      // Equal weights reduce to the plain average: (32a + 32b + 32) >> 6 equals (a + b + 1) >> 1.
      // Leaving before prepare avoids waiting twice.
      if (tw == 0) return drive<kAvg>(mb, ref, mvx, mvy, size);
    }
    // The last 4:4:4 window starts at 1056 and spans 21 rows of 24, ending by 1560; the 4:2:0
    // windows end by 792.
    alignas(16) Pixel emu[C444 ? 1568 : 832];
    Fetch f;
    if (!prepare(mb, ref, mvx, mvy, size, emu, f)) return;
    if (R == kPut || R == kAvg) {
      put(t, f, R == kAvg);
    } else if (R == kWeight || R == kWeightL1) {
      // List 1 entries start 128 after those of list 0.
      const int16_t* w = mb->wp_table[(ref + (R == kWeightL1 ? 128 : 0)) & 255];
      // A reference the slice left at the default weights (x264's weighted
      // P slices add one weighted duplicate beside it) is used unchanged.
      if (unweighted(mb, w)) return put(t, f, 0);
      for (int k = 0; k < 3; ++k) {
        plane(mb, f, k, 0, f.dst[k]);
        const int d = log2wd(mb, k);
        if ((k == 0 || C444 || mb->wp_chroma) && (w[2 * k] != 1 << d || w[2 * k + 1] != 0))
          t->weight[width(k, size)](f.dst[k], d, w[2 * k], w[2 * k + 1]);
      }
    } else {
      // The second prediction goes here because dst still holds the first; rows are 32 samples
      // apart, as the kernels expect.
      alignas(16) Pixel tmp[528];
      // Only explicit weights read the table (implicit ones may run without one).
      const int16_t* w0 = R == kBiweight ? mb->wp_table[*mb->blk_cursor->ref0] : nullptr;
      const int16_t* w1 = R == kBiweight ? mb->wp_table[128 + (ref & 127)] : nullptr;
      for (int k = 0; k < 3; ++k) {
        plane(mb, f, k, 0, tmp);
        if (R == kBiweight) {
          const int l = log2wd(mb, k);
          // Folds the offset and the rounding into one term. With offsets 3 and 2 and l = 5, (6 |
          // 1) * 32 = 224, which is 3 * 64 + 32. Multiplying also handles negative offsets.
          t->biweight[width(k, size)](f.dst[k], tmp, l + 1, w0[2 * k], w1[2 * k],
                                      ((w0[2 * k + 1] + w1[2 * k + 1] + 1) | 1) * (1 << l));
        } else {
          // The weights sum to 64. With tw = 8, samples 100 and 60 give (4000 + 1440 + 32) >> 6 =
          // 85.
          t->biweight[width(k, size)](f.dst[k], tmp, 6, 32 + tw, 32 - tw, 32);
        }
      }
    }
  }

};

// Turns a role number into a function pointer at compile time, so drive needs no role test at run
// time.
template <int BD, int Fam, bool C444>
constexpr H264DecMcFn fn(int role) {
  using I = Inter<BD, Fam, C444>;
  switch (role) {
    case kPut: return &I::template drive<kPut>;
    case kAvg: return &I::template drive<kAvg>;
    case kWeight: return &I::template drive<kWeight>;
    case kWeightL1: return &I::template drive<kWeightL1>;
    case kBiweight: return &I::template drive<kBiweight>;
    case kImplicit: return &I::template drive<kImplicit>;
    default: return &I::template drive<kImplicitMbaff>;
  }
}

// Roles per weight mode and kind.
constexpr int kRoles[3][4] = {{kPut, kPut, kPut, kAvg}, {kWeight, kPut, kWeightL1, kBiweight}, {kPut, kPut, kPut, kImplicit}};

template <int BD, int Fam, bool mbaffField = false>
struct Rows {
  template <bool C444>
  static constexpr void fill(H264DecMcFn (&out)[3][4]) {
    for (int wp = 0; wp < 3; ++wp)
      for (int k = 0; k < 4; ++k) {
        // kBiweight applies the first weight to what dst holds, so the explicit row keeps a plain
        // kPut for laying down an unweighted first prediction.
        int r = kRoles[wp][k];
        // Field macroblocks in MBAFF take implicit weights from the table for their own parity.
        if (mbaffField && r == kImplicit) r = kImplicitMbaff;
        out[wp][k] = fn<BD, Fam, C444>(r);
      }
  }
  static constexpr void fill(H264DecMcFn (&out)[2][3][4]) {
    fill<false>(out[0]);
    fill<true>(out[1]);
  }
};

template <int BD>
struct Tables {
  // The first index follows the order of Family, then come 4:2:0 or 4:4:4, weight mode and kind.
  // Reordering the enum means reordering the fills.
  H264DecMcFn plain[4][2][3][4] = {};
  H264DecMcFn mbaff[2][2][3][4] = {};
  constexpr Tables() {
    Rows<BD, kProg>::fill(plain[0]);
    Rows<BD, kProgWait>::fill(plain[1]);
    Rows<BD, kFrame>::fill(plain[2]);
    Rows<BD, kField>::fill(plain[3]);
    Rows<BD, kFrame>::fill(mbaff[0]);
    Rows<BD, kField, true>::fill(mbaff[1]);
  }
};
constexpr Tables<8> kTables8;
constexpr Tables<9> kTables9;
constexpr Tables<10> kTables10;

}  // namespace

// Instantiates h264d_emu explicitly for each chroma format and edge, so that other translation
// units can link to it.
#define H264D_EMU(bd)                                                                                     \
  template H264DecDepth<bd>::Pixel* h264d_emu<bd, false, true>(H264DecMbCtx*, H264DecDepth<bd>::Pixel*,   \
                                                               const H264DecDepth<bd>::Pixel*, int, int, int, int, int); \
  template H264DecDepth<bd>::Pixel* h264d_emu<bd, false, false>(H264DecMbCtx*, H264DecDepth<bd>::Pixel*,  \
                                                                const H264DecDepth<bd>::Pixel*, int, int, int, int, int); \
  template H264DecDepth<bd>::Pixel* h264d_emu<bd, true, true>(H264DecMbCtx*, H264DecDepth<bd>::Pixel*,    \
                                                              const H264DecDepth<bd>::Pixel*, int, int, int, int, int); \
  template H264DecDepth<bd>::Pixel* h264d_emu<bd, true, false>(H264DecMbCtx*, H264DecDepth<bd>::Pixel*,   \
                                                               const H264DecDepth<bd>::Pixel*, int, int, int, int, int);
H264D_EMU(8)
H264D_EMU(9)
H264D_EMU(10)
#undef H264D_EMU

const H264DecMcFn (&h264d_inter_drivers_8)[4][2][3][4] = kTables8.plain;
// Here the first index is 0 for frame and 1 for field macroblocks, not a Family value.
const H264DecMcFn (&h264d_inter_drivers_mbaff_8)[2][2][3][4] = kTables8.mbaff;
const H264DecMcFn (&h264d_inter_drivers_9)[4][2][3][4] = kTables9.plain;
const H264DecMcFn (&h264d_inter_drivers_mbaff_9)[2][2][3][4] = kTables9.mbaff;
const H264DecMcFn (&h264d_inter_drivers_10)[4][2][3][4] = kTables10.plain;
const H264DecMcFn (&h264d_inter_drivers_mbaff_10)[2][2][3][4] = kTables10.mbaff;
