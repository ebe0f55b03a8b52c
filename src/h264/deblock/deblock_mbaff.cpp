// MBAFF pictures: their macroblock records, the whole-picture deblocking
// once the last slice is in, and the left and right edge padding.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "h264/control/control.h"
#include "h264/deblock/conceal.h"
#include "h264/deblock/deblock.h"
#include "h264/dsp/dsp.h"

bool h264d_mbaff_picture_begin(H264DecSliceCtx* ctx) {
  const size_t count = size_t(ctx->mb.width_mbs) * size_t(ctx->mb.height_mbs);
  if (!ctx->dec) return false;
  // Tags only grow: records of earlier pictures never count as this one's
  // (set first, so that a failed begin leaves no record counted).
  ctx->pair_picture_tag = ctx->pair_tag + 1;
  if (ctx->pair_mbs_count < count) {
    h264d_free(ctx->dec, ctx->pair_mbs);
    ctx->pair_mbs_count = 0;
    ctx->pair_mbs = static_cast<H264DecPairMb*>(h264d_alloc(ctx->dec, count * sizeof(H264DecPairMb)));
    if (!ctx->pair_mbs) return false;
    std::memset(static_cast<void*>(ctx->pair_mbs), 0, count * sizeof(H264DecPairMb));
    ctx->pair_mbs_count = count;
  }
  if (!ctx->pair_slices) {
    ctx->pair_slices =
        static_cast<H264DecPairSlice*>(h264d_alloc(ctx->dec, H264D_PAIR_SLICES * sizeof(H264DecPairSlice)));
    if (!ctx->pair_slices) return false;
  }
  ctx->pair_slice_count = 0;
  return true;
}

void h264d_mbaff_slice_begin(H264DecSliceCtx* ctx) {
  ++ctx->pair_tag;
  if (ctx->pair_slices && ctx->pair_slice_count < H264D_PAIR_SLICES) {
    H264DecPairSlice& s = ctx->pair_slices[ctx->pair_slice_count++];
    s.offset_a = static_cast<int8_t>(ctx->deblock_offset_a);
    s.offset_b = static_cast<int8_t>(ctx->deblock_offset_b);
    s.mode = ctx->deblock_mode;
  }
}

namespace {

template <typename Pixel>
void padSides(Pixel* origin, ptrdiff_t stride, int lines, int width, int pad) {
  for (int y = 0; y < lines; ++y) {
    Pixel* line = origin + y * stride;
    std::fill(line - pad, line, line[0]);
    std::fill(line + width, line + width + pad, line[width - 1]);
  }
}

template <typename Pixel>
void padPicture(H264DecMbCtx* mb, bool c444) {
  const ptrdiff_t s = mb->luma_stride;
  const int w = 16 * mb->width_mbs, h = 16 * mb->height_mbs;
  padSides(reinterpret_cast<Pixel*>(mb->plane_origin[0]), s, h, w, 32);
  for (int k = 1; k < 3; ++k) {
    if (c444)
      padSides(reinterpret_cast<Pixel*>(mb->plane_origin[k]), s, h, w, 32);
    else
      padSides(reinterpret_cast<Pixel*>(mb->plane_origin[k]), s, h / 2, w / 2, 16);
  }
}

// ---- deblocking: every macroblock in decoding order (top, then bottom of
// each pair), luma then chroma, vertical edges then horizontal ones, all
// through the table's edge kernels. Each line of the left edge finds the
// macroblock holding its p0 in the picture (pairs of the other kind
// interleave their two macroblocks' lines), and takes that one's QP,
// coefficients and motion; its lines are grouped by that macroblock.

using Rec = H264DecPairMb;

inline int absv(int v) { return v < 0 ? -v : v; }
inline uint32_t refKey(uint32_t ref) {
  const uint32_t id = ref & 0xFF;
  return id >= REF_ID_NONE ? id : id & 31;
}

template <typename Pixel>
struct PairDeblock {
  using Table = std::conditional_t<sizeof(Pixel) == 1, h264d_dsp_table, h264d_dsp_table16>;
  H264DecSliceCtx* ctx;
  const Rec* recs;
  int width, depth, maxv;
  ptrdiff_t s;
  Pixel* plane[3];
  bool c444;
  const Table* dsp;

  const Rec* at(int row, int col) const { return recs + size_t(row) * width + col; }
  static bool isField(const Rec* r) { return (r->type & MB_FLAG_FIELD) != 0; }
  static bool isIntra(const Rec* r) { return (r->type & MB_FLAG_INTRA) != 0; }

  bool coded(const Rec* r, int blk) const {
    if (!(r->type & MB_FLAG_T8X8)) return r->nz[blk] != 0;
    const int q = (blk >> 3) * 8 + ((blk & 3) >> 1) * 2;  // the 8x8 block's top-left
    return (r->nz[q] | r->nz[q + 1] | r->nz[q + 4] | r->nz[q + 5]) != 0;
  }

  static bool close(const H264DecMotion& a, const H264DecMotion& b, int limit) {
    return absv(a.mv[0] - b.mv[0]) < 4 && absv(a.mv[1] - b.mv[1]) < limit;
  }
  // Different references, counts of vectors or vectors apart by the limit;
  // references compared as pictures, whichever list names them.
  static bool differs(const Rec* p, int pb, const Rec* q, int qb, int limit) {
    const H264DecMotion kNone{REF_ID_NONE, {0, 0}};
    const H264DecMotion pm[2] = {p->mv[0][pb], p->slice_b ? p->mv[1][pb] : kNone};
    const H264DecMotion qm[2] = {q->mv[0][qb], q->slice_b ? q->mv[1][qb] : kNone};
    H264DecMotion a[2], c[2];
    uint32_t ka[2], kc[2];
    int na = 0, nc = 0;
    for (int l = 0; l < 2; ++l) {
      if (refKey(pm[l].ref) < REF_ID_NONE) a[na] = pm[l], ka[na++] = refKey(pm[l].ref);
      if (refKey(qm[l].ref) < REF_ID_NONE) c[nc] = qm[l], kc[nc++] = refKey(qm[l].ref);
    }
    if (na != nc) return true;
    if (na == 0) return false;
    if (na == 1) return ka[0] != kc[0] || !close(a[0], c[0], limit);
    const bool straight = ka[0] == kc[0] && ka[1] == kc[1], crossed = ka[0] == kc[1] && ka[1] == kc[0];
    if (!straight && !crossed) return true;
    if (ka[0] != ka[1])
      return straight ? !(close(a[0], c[0], limit) && close(a[1], c[1], limit))
                      : !(close(a[0], c[1], limit) && close(a[1], c[0], limit));
    return !((close(a[0], c[0], limit) && close(a[1], c[1], limit)) ||
             (close(a[0], c[1], limit) && close(a[1], c[0], limit)));
  }

  // bS between block pb of p and qb of q.
  int strength(const Rec* p, int pb, const Rec* q, int qb, bool mb_edge, bool vertical) const {
    const bool mixed = isField(p) != isField(q);
    if (isIntra(p) || isIntra(q)) {
      if (!mb_edge) return 3;
      return vertical || (!isField(p) && !isField(q)) ? 4 : 3;
    }
    if (coded(p, pb) || coded(q, qb)) return 2;
    if (mixed) return 1;
    return differs(p, pb, q, qb, isField(q) ? 2 : 4) ? 1 : 0;
  }

  struct Thresholds {
    int alpha, beta, tc0[4];
  };
  Thresholds thresholds(int qp_avg, const H264DecPairSlice& sl) const {
    Thresholds t{};
    const int ea = qp_avg + 12 + sl.offset_a, eb = qp_avg + 12 + sl.offset_b;
    const uint16_t* a = h264d_deblock_tables.at[depth][std::clamp(ea, 0, 87)];
    const uint8_t b = h264d_deblock_tables.beta[depth][std::clamp(eb, 0, 87)];
    t.alpha = a[3] ? a[3] + 1 : 0;
    t.beta = b ? b + 1 : 0;
    for (int bs = 1; bs <= 3; ++bs) t.tc0[bs] = a[3 - bs] ? a[3 - bs] - 1 : 0;
    return t;
  }

  int clip1(int v) const { return std::clamp(v, 0, maxv); }

  // One line across an edge: q0 at q, step from p0 to q0.
  void filter(Pixel* q, ptrdiff_t step, int bs, const Thresholds& t, bool chroma) const {
    if (bs <= 0 || t.alpha == 0) return;
    const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    if (!(absv(p0 - q0) < t.alpha && absv(p1 - p0) < t.beta && absv(q1 - q0) < t.beta)) return;
    if (bs < 4) {
      const int tc0 = t.tc0[bs];
      int tc = tc0 + 1;
      bool ap = false, aq = false;
      int p2 = 0, q2 = 0;
      if (!chroma) {
        p2 = q[-3 * step];
        q2 = q[2 * step];
        ap = absv(p2 - p0) < t.beta;
        aq = absv(q2 - q0) < t.beta;
        tc = tc0 + ap + aq;
      }
      const int delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
      q[-step] = static_cast<Pixel>(clip1(p0 + delta));
      q[0] = static_cast<Pixel>(clip1(q0 - delta));
      if (ap)
        q[-2 * step] =
            static_cast<Pixel>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
      if (aq)
        q[step] = static_cast<Pixel>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
      return;
    }
    if (chroma) {
      q[-step] = static_cast<Pixel>((2 * p1 + p0 + q1 + 2) >> 2);
      q[0] = static_cast<Pixel>((2 * q1 + q0 + p1 + 2) >> 2);
      return;
    }
    const int p2 = q[-3 * step], q2 = q[2 * step];
    const bool small = absv(p0 - q0) < ((t.alpha >> 2) + 2);
    if (small && absv(p2 - p0) < t.beta) {
      const int p3 = q[-4 * step];
      q[-step] = static_cast<Pixel>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      q[-2 * step] = static_cast<Pixel>((p2 + p1 + p0 + q0 + 2) >> 2);
      q[-3 * step] = static_cast<Pixel>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      q[-step] = static_cast<Pixel>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (small && absv(q2 - q0) < t.beta) {
      const int q3 = q[3 * step];
      q[0] = static_cast<Pixel>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      q[step] = static_cast<Pixel>((p0 + q0 + q1 + q2 + 2) >> 2);
      q[2 * step] = static_cast<Pixel>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      q[0] = static_cast<Pixel>((2 * q1 + q0 + p1 + 2) >> 2);
    }
  }

  // A whole edge whose strength changes only by segment (four luma or two
  // chroma lines) goes through the table's edge kernels: its samples are
  // copied into a work block with the kernels' row step and back. bs[]
  // holds the four segments' strengths, all 4 or all below.
  void edge(Pixel* q, ptrdiff_t across, ptrdiff_t along, const int* bs, const Thresholds& t, bool chroma) const {
    if (t.alpha == 0 || t.beta == 0) return;  // nothing passes the thresholds
    const int lines = chroma ? 8 : 16;
    const bool vertical = across == 1;
    alignas(64) Pixel w[16 * 32];
    // Vertical edges: line i in row i, the edge at column 8. Horizontal
    // ones: tap k in row 4 + k, the edge at row 4.
    Pixel* const pix = vertical ? w + 8 : w + 4 * 32;
    if (vertical)
      for (int i = 0; i < lines; ++i) std::memcpy(pix + i * 32 - 4, q + i * along - 4, 8 * sizeof(Pixel));
    else
      for (int k = -4; k < 4; ++k) std::memcpy(pix + k * 32, q + k * across, size_t(lines) * sizeof(Pixel));
    const int slot = (vertical ? 0 : 2) + (chroma ? 1 : 0);
    if (bs[0] == 4) {
      dsp->deblock_strong[slot](pix, t.alpha - 1, t.beta - 1, lines);
    } else {
      uint32_t tc = 0;
      for (int g = 0; g < 4; ++g)
        if (bs[g] > 0) tc |= uint32_t(t.tc0[bs[g]] + 1) << (8 * g);
      if (tc == 0) return;
      dsp->deblock_normal[slot](pix, tc, t.alpha - 1, t.beta - 1);
    }
    if (vertical)
      for (int i = 0; i < lines; ++i) std::memcpy(q + i * along - 3, pix + i * 32 - 3, 6 * sizeof(Pixel));
    else
      for (int k = -3; k < 3; ++k) std::memcpy(q + k * across, pix + k * 32, size_t(lines) * sizeof(Pixel));
  }

  // The left edge of one plane, lines of q0 at q + i * along: per line its
  // strength and which left macroblock (m, its thresholds th[m]) holds p0.
  // The lines of each left macroblock go through the edge kernels, packed
  // into the kernels' segments by strength (a segment shares one tc).
  void leftEdge(Pixel* q, ptrdiff_t along, int lines, const int* bs, const int* m, const Thresholds* th,
                bool chroma) const {
    const int seg = chroma ? 2 : 4;
    const int slot = chroma ? 1 : 0;
    for (int g = 0; g < 2; ++g) {
      const Thresholds& t = th[g];
      if (t.alpha == 0 || t.beta == 0) continue;
      int idx[16], n = 0;
      bool strong = false, weak = false;
      for (int i = 0; i < lines; ++i)
        if (m[i] == g && bs[i] > 0) {
          idx[n++] = i;
          (bs[i] == 4 ? strong : weak) = true;
        }
      if (n == 0) continue;
      alignas(64) Pixel w[16 * 32] = {};
      Pixel* const pix = w + 8;
      int row[16];
      uint32_t tc = 0;
      if (strong && !weak) {
        for (int j = 0; j < n; ++j) row[j] = j;
      } else {
        // Consecutive lines of one strength share a segment.
        int segs = 0, used = 0, last = -1;
        for (int j = 0; j < n; ++j) {
          const int b = bs[idx[j]];
          if (b != last || used == seg) {
            ++segs;
            used = 0;
            last = b;
          }
          if (segs > 4 || b == 4) {
            segs = -1;
            break;
          }
          row[j] = (segs - 1) * seg + used++;
          tc |= uint32_t(t.tc0[b] + 1) << (8 * (segs - 1));
        }
        if (segs < 0) {  // more strengths than segments: line by line
          for (int j = 0; j < n; ++j) filter(q + idx[j] * along, 1, bs[idx[j]], t, chroma);
          continue;
        }
      }
      for (int j = 0; j < n; ++j) std::memcpy(pix + row[j] * 32 - 4, q + idx[j] * along - 4, 8 * sizeof(Pixel));
      if (strong) dsp->deblock_strong[slot](pix, t.alpha - 1, t.beta - 1, n);
      else dsp->deblock_normal[slot](pix, tc, t.alpha - 1, t.beta - 1);
      for (int j = 0; j < n; ++j) std::memcpy(q + idx[j] * along - 3, pix + row[j] * 32 - 3, 6 * sizeof(Pixel));
    }
  }

  int chromaQp(const Rec* r, int c) const { return (c == 0 ? ctx->cb_qp_map : ctx->cr_qp_map)[r->qp]; }

  // Whether the neighbour's edge is filtered from q's side.
  bool usable(const Rec* p, const Rec* q) const {
    if (p->tag < ctx->pair_picture_tag || p->tag > ctx->pair_tag) return false;
    return ctx->pair_slices[q->slice].mode != 2 || p->tag == q->tag;
  }

  void run() {
    const int pair_rows = ctx->mb.height_mbs / 2;
    for (int k = 0; k < pair_rows; ++k)
      for (int x = 0; x < width; ++x)
        for (int b = 0; b < 2; ++b) macroblock(x, k, b);
  }

  void macroblock(int x, int k, int b) {
    const Rec* q = at(2 * k + b, x);
    if (q->tag < ctx->pair_picture_tag || q->tag > ctx->pair_tag) return;
    const H264DecPairSlice& sl = ctx->pair_slices[q->slice];
    if (sl.mode == 0) return;
    const bool field = isField(q);
    const int lstep = field ? 2 : 1;
    const int y0 = field ? 32 * k + b : 32 * k + 16 * b;
    const int cy0 = field ? 16 * k + b : 16 * k + 8 * b;
    const ptrdiff_t ls = lstep * s;
    const bool t8 = (q->type & MB_FLAG_T8X8) != 0;
    const Rec* L = x > 0 ? at(2 * k, x - 1) : nullptr;
    if (L && !usable(L, q)) L = nullptr;
    const bool lf = L && isField(L);
    // The left pair's macroblock and 4x4 row holding pair line ly.
    auto leftOf = [&](int ly, int* row) {
      const int m = lf ? (ly & 1) : (ly >> 4);
      *row = lf ? (ly >> 1) : (ly & 15);
      return L + size_t(m) * width;
    };
    // bS of the left edge for the current macroblock's luma line i, and
    // which of the left pair's macroblocks holds its p0.
    auto leftBs = [&](int i, int* m) {
      int row;
      const Rec* p = leftOf(y0 - 32 * k + i * lstep, &row);
      *m = int(p - L) / width;
      return strength(p, 4 * (row >> 2) + 3, q, 4 * (i >> 2), true, true);
    };

    // Luma horizontal edges: the top one as its cases need.
    struct Top {
      const Rec* p;
      int first;       // line of q0 from the macroblock's first line, in picture lines
      ptrdiff_t step;  // from p0 to q0
    } tops[2];
    int ntop = 0;
    const Rec* above_top = k > 0 ? at(2 * k - 2, x) : nullptr;
    if (above_top && !usable(above_top, q)) above_top = nullptr;
    if (!field && b == 1) {
      tops[ntop++] = {at(2 * k, x), 0, s};
    } else if (!field && above_top) {
      if (isField(above_top)) {
        // Under a field pair a frame macroblock's top edge is filtered
        // twice, one field at a time.
        tops[ntop++] = {above_top, 0, 2 * s};
        tops[ntop++] = {above_top + width, 1, 2 * s};
      } else {
        tops[ntop++] = {above_top + width, 0, s};
      }
    } else if (field && above_top) {
      tops[ntop++] = {b == 0 && isField(above_top) ? above_top : above_top + width, 0, 2 * s};
    }
    // Luma, and in 4:4:4 Cb and Cr like it with their own QP'.
    auto lumaLike = [&](int pl) {
      auto qpOf = [&](const Rec* r) { return pl == 0 ? int{r->qp} : chromaQp(r, pl - 1); };
      const int qp_q = qpOf(q);
      // Vertical edges.
      Pixel* Y = plane[pl] + ptrdiff_t(y0) * s + 16 * x;
      if (L) {
        const Thresholds th[2] = {thresholds((qpOf(L) + qp_q + 1) >> 1, sl),
                                  thresholds((qpOf(L + width) + qp_q + 1) >> 1, sl)};
        int bs[16], m[16];
        for (int i = 0; i < 16; ++i) bs[i] = leftBs(i, &m[i]);
        leftEdge(Y, ls, 16, bs, m, th, false);
      }
      // Inner edges and the top edge take one strength per four lines.
      const Thresholds inner = thresholds(qp_q, sl);
      int bs[4];
      for (int e = 1; e < 4; ++e) {
        if (t8 && (e & 1)) continue;
        for (int r = 0; r < 4; ++r) bs[r] = strength(q, 4 * r + e - 1, q, 4 * r + e, false, true);
        edge(Y + 4 * e, 1, ls, bs, inner, false);
      }
      for (int n = 0; n < ntop; ++n) {
        const Top& tp = tops[n];
        for (int col = 0; col < 4; ++col) bs[col] = strength(tp.p, 12 + col, q, col, true, false);
        edge(Y + tp.first * s, tp.step, 1, bs, thresholds((qpOf(tp.p) + qp_q + 1) >> 1, sl), false);
      }
      for (int e = 1; e < 4; ++e) {
        if (t8 && (e & 1)) continue;
        for (int col = 0; col < 4; ++col) bs[col] = strength(q, 4 * (e - 1) + col, q, 4 * e + col, false, false);
        edge(Y + e * 4 * ls, ls, 1, bs, inner, false);
      }
    };
    for (int pl = 0; pl < (c444 ? 3 : 1); ++pl) lumaLike(pl);
    if (c444) return;

    // Chroma, with the luma edges' strengths.
    for (int ch = 0; ch < 2; ++ch) {
      Pixel* C = plane[1 + ch] + ptrdiff_t(cy0) * s + 8 * x;
      const int cq = chromaQp(q, ch);
      if (L) {
        const Thresholds th[2] = {thresholds((chromaQp(L, ch) + cq + 1) >> 1, sl),
                                  thresholds((chromaQp(L + width, ch) + cq + 1) >> 1, sl)};
        int bs[8], m[8];
        // Chroma line j takes the strength of luma line i.
        for (int j = 0; j < 8; ++j) bs[j] = leftBs(!field && lf ? 4 * (j >> 1) + (j & 1) : 2 * j, &m[j]);
        leftEdge(C, ls, 8, bs, m, th, true);
      }
      const Thresholds cin = thresholds(cq, sl);
      int bs[4];
      for (int r = 0; r < 4; ++r) bs[r] = strength(q, 4 * r + 1, q, 4 * r + 2, false, true);
      edge(C + 4, 1, ls, bs, cin, true);
      for (int n = 0; n < ntop; ++n) {
        const Top& tp = tops[n];
        for (int col = 0; col < 4; ++col) bs[col] = strength(tp.p, 12 + col, q, col, true, false);
        edge(C + tp.first * s, tp.step, 1, bs, thresholds((chromaQp(tp.p, ch) + cq + 1) >> 1, sl), true);
      }
      for (int col = 0; col < 4; ++col) bs[col] = strength(q, 4 + col, q, 8 + col, false, false);
      edge(C + 4 * ls, ls, 1, bs, cin, true);
    }
  }
};

template <typename Pixel>
void deblockPairs(H264DecSliceCtx* ctx) {
  PairDeblock<Pixel> d{ctx,
                       ctx->pair_mbs,
                       ctx->mb.width_mbs,
                       ctx->depth_index,
                       (256 << ctx->depth_index) - 1,
                       ctx->mb.luma_stride,
                       {},
                       ctx->chroma_format_idc == 3,
                       reinterpret_cast<const typename PairDeblock<Pixel>::Table*>(
                           h264d_dsp_for_depth(&ctx->mb, ctx->depth_index))};
  for (int k = 0; k < 3; ++k) d.plane[k] = reinterpret_cast<Pixel*>(ctx->mb.plane_origin[k]);
  d.run();
}

// Macroblocks no slice of the picture decoded are concealed once the
// decoded ones are deblocked (the edges towards them are not filtered):
// filled from the co-located samples of the newest reference frame, in an
// IDR picture (or with none) from the line above (of its field, for a
// field macroblock), mid-grey at the top. A lone macroblock of a pair takes
// the kind of its decoded partner. The picture is then incomplete.
template <typename Pixel>
void concealPairs(H264DecSliceCtx* ctx) {
  const int width = ctx->mb.width_mbs, height = ctx->mb.height_mbs;
  const size_t count = size_t(width) * size_t(height);
  const H264DecPairMb* recs = ctx->pair_mbs_count >= count ? ctx->pair_mbs : nullptr;
  auto decoded = [&](int row, int x) {
    if (!recs) return false;
    const H264DecPairMb& r = recs[size_t(row) * width + x];
    return r.tag >= ctx->pair_picture_tag && r.tag <= ctx->pair_tag;
  };
  auto isField = [&](int row, int x) { return (recs[size_t(row) * width + x].type & MB_FLAG_FIELD) != 0; };
  const bool c444 = ctx->chroma_format_idc == 3;
  const int depth = 8 + ctx->depth_index;
  const H264DecPicture* src = nullptr;
  bool waited = false;
  const auto o = h264d_conceal::planes<Pixel>(ctx, ctx->picture, c444, 0);
  h264d_conceal::Planes<Pixel> so{};
  for (int k = 0; k < height / 2; ++k)
    for (int x = 0; x < width; ++x) {
      const bool have[2] = {decoded(2 * k, x), decoded(2 * k + 1, x)};
      if (have[0] && have[1]) continue;
      ctx->picture->incomplete = 1;
      if (!waited) {
        waited = true;
        src = h264d_conceal::source(ctx, 0);
        // All of the source: the gaps are found in one pass.
        if (src && !h264d_conceal::waitSource(ctx, src, height - 1, 0)) return;  // closing
        if (src) so = h264d_conceal::planes<Pixel>(ctx, src, c444, 0);
      }
      const bool field = have[0] ? isField(2 * k, x) : have[1] ? isField(2 * k + 1, x) : false;
      const int step = field ? 2 : 1;
      const ptrdiff_t s = o.s * step;
      for (int m = 0; m < 2; ++m) {
        if (have[m]) continue;
        for (int pl = 0; pl < 3; ++pl) {
          const bool full = pl == 0 || c444;
          const int w = full ? 16 : 8, lines = full ? 16 : 8;
          // First line: of the macroblock's field in the pair, or its half.
          const int y0 = field ? 2 * lines * k + m : 2 * lines * k + lines * m;
          const ptrdiff_t at = ptrdiff_t(y0) * o.s + w * x;
          h264d_conceal::fillBlock(o.p[pl] + at, src ? so.p[pl] + at : nullptr, s, w, lines, y0 >= step, depth);
        }
      }
    }
}

}  // namespace

void h264d_mbaff_picture_end(H264DecSliceCtx* ctx) {
  const bool deblock = ctx->pair_mbs && ctx->pair_slices;
  if (deblock) {
    if (ctx->depth_index == 0)
      deblockPairs<uint8_t>(ctx);
    else
      deblockPairs<uint16_t>(ctx);
  }
  if (ctx->picture) {
    if (ctx->depth_index == 0)
      concealPairs<uint8_t>(ctx);
    else
      concealPairs<uint16_t>(ctx);
  }
  if (!ctx->nal_ref_idc) return;
  const bool c444 = ctx->chroma_format_idc == 3;
  if (ctx->depth_index == 0)
    padPicture<uint8_t>(&ctx->mb, c444);
  else
    padPicture<uint16_t>(&ctx->mb, c444);
}
