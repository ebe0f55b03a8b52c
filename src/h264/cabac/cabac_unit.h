#pragma once
// The CABAC syntax of the shared macroblock layer over the kind, depth and
// chroma format: every syntax element's binarisation and context selection
// written out over the engine's inlined steps. A slice ends at
// end_of_slice_flag, at the picture's end, or with an error when it runs
// past its budget (the stop bit + 64). Included by the two sources that
// instantiate the units (4:2:0 and 4:4:4, apart to keep each translation
// unit small).

#include <array>
#include <cstdlib>

#include "h264/cabac/cabac.h"
#include "h264/cabac/cabac_engine.h"
#include "h264/mblayer/mb_layer.h"

namespace h264d_cabac {

using namespace h264d_mb;

// Context offsets by ctxBlockCat: 0-2 luma DC, AC, 4x4; 3, 4 4:2:0 chroma
// DC and AC; 5 luma 8x8; in 4:4:4 Cb 6-9 and Cr 10-13 in luma's order.
struct CatBases {
  int cbf, sig, sig_field, last, last_field, abs;
};
constexpr CatBases kCat[14] = {
    {85, 105, 277, 166, 338, 227},           {89, 120, 292, 181, 353, 237},
    {93, 134, 306, 195, 367, 247},           {97, 149, 321, 210, 382, 257},
    {101, 152, 324, 213, 385, 266},          {1012, 402, 436, 417, 451, 426},
    {460, 484, 776, 572, 864, 952},          {464, 499, 791, 587, 879, 962},
    {468, 513, 805, 601, 893, 972},          {1016, 660, 675, 690, 699, 708},
    {472, 528, 820, 616, 908, 982},          {476, 543, 835, 631, 923, 992},
    {480, 557, 849, 645, 937, 1002},         {1020, 718, 733, 748, 757, 766}};
// The block shape of each category: 0-4 as luma's and 4:2:0 chroma's, 5 8x8.
constexpr int kShape[14] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 5, 0, 1, 2, 5};
// Luma category cat (0, 1, 2 or 5) for 4:4:4 plane pl.
constexpr int planeCat(int cat, int pl) { return pl == 0 ? cat : (cat == 5 ? 9 : 6 + cat) + 4 * (pl - 1); }
static_assert(planeCat(0, 1) == 6 && planeCat(1, 1) == 7 && planeCat(2, 1) == 8 && planeCat(5, 1) == 9);
static_assert(planeCat(0, 2) == 10 && planeCat(1, 2) == 11 && planeCat(2, 2) == 12 && planeCat(5, 2) == 13);

// The scale of unscaled blocks (DC and bypass): (v * 64 + 32) >> 6 is v,
// so that the level loop stores every block one way.
inline constexpr auto kUnitMul = [] {
  std::array<int32_t, 64> a{};
  a.fill(64);
  return a;
}();

// Neighbour cbp byte: bits 0-2 luma 8x8 blocks 1-3, bit 3 chroma coded,
// bit 4 chroma AC coded, bits 5-7 luma, Cb and Cr DC coded. Unavailable
// neighbours read as coded luma, uncoded chroma, and DC coded for intra.
constexpr uint8_t kCbpFillIntra = 0xE7, kCbpFillInter = 0x07, kCbpPcm = 0xFF;

// C444: Cb and Cr coded like luma, with their own residual contexts and no
// chroma bins in coded_block_pattern.
template <Kind K, int BD, bool C444 = false>
struct CabacUnit : MbLayer<K, BD, CabacUnit<K, BD, C444>, C444> {
  using Base = MbLayer<K, BD, CabacUnit<K, BD, C444>, C444>;
  using Coef = typename Base::Coef;
  using Base::ctx;
  using Base::cur_direct;
  using Base::mb;
  using Base::nbA;
  using Base::nbB;
  using Base::x;
  static constexpr bool kMvdCache = true;
  using Rec = typename Base::Rec;
  // Field contexts and scans: field pictures, and field macroblocks of pairs.
  bool fieldScan() const { return K == kField || (K == kPair && mb->scan8x8_field); }

  H264DecCabac e;
  uint8_t* cx;
  uint8_t left_cbp = 0;
  uint8_t left_direct = 0;

  explicit CabacUnit(H264DecSliceCtx* c) : Base(c), e(c->cabac), cx(c->cabac_ctx) {}

  int dec(int i) { return h264d_cabac_decode_decision(e, cx + i); }
  // A run of decisions on one register copy of the engine, stored back when
  // the run ends (through memory each bin would wait on the last one's
  // stores). Nothing may use e while one is open.
  struct Bins {
    H264DecCabacRun en;
    uint8_t* c;
    explicit Bins(CabacUnit& u) : en(u.e), c(u.cx) {}
    ~Bins() { en.store(); }
    Bins(const Bins&) = delete;
    Bins& operator=(const Bins&) = delete;
    __attribute__((always_inline)) int operator()(int i) { return h264d_cabac_decode_decision(en, c + i); }
  };
  int byp() { return h264d_cabac_decode_bypass(e); }

  static uint8_t nzFill(bool intra) { return intra ? 0x80 : 0; }

  uint8_t leftCbp(bool intra) const {
    if (nbA() == MB_TYPE_UNAVAILABLE) return intra ? kCbpFillIntra : kCbpFillInter;
    if constexpr (K == kPair) {
      // The 8x8 blocks beside luma rows 0 and 8 may lie in different
      // macroblocks of the left pair.
      auto bit = [&](int r) {
        const Rec* n = this->nb_left[r];
        return (this->nb_left_row[r] >= 2 ? n->cbp >> 2 : n->cbp) & 1;
      };
      return static_cast<uint8_t>((this->nb_a->cbp & ~5) | bit(0) | bit(2) << 2);
    }
    return left_cbp;
  }
  uint8_t topCbp(bool intra) const {
    if (nbB() == MB_TYPE_UNAVAILABLE) return intra ? kCbpFillIntra : kCbpFillInter;
    if constexpr (K == kPair) return this->nb_b->cbp;
    return ctx->col_cbf[x];
  }

  int readFieldFlag(int inc) { return dec(70 + inc); }
  template <int SliceType>
  bool bottomSkipAfterSkippedTop() {
    return readSkip<SliceType>();
  }
  template <int SliceType>
  void topDone() {
    if (h264d_cabac_position(e) > e.limit) this->fail();
  }

  // ---- slice-level syntax
  template <int SliceType>
  bool readSkip() {
    const int inc = !(nbA() & MB_FLAG_SKIP) + !(nbB() & MB_FLAG_SKIP);
    return dec((SliceType == 0 ? 11 : 24) + inc) != 0;
  }

  // The bins of an I mb_type after a first bin of 1: 25 I_PCM, else
  // 1 + prediction mode + 4 x chroma + 12 x luma.
  int intraTail(int luma, int chroma1, int chroma2, int mode1, int mode2) {
    if (h264d_cabac_decode_terminate(e)) return 25;
    int t = 1 + 12 * dec(luma);
    if (dec(chroma1)) t += 4 + 4 * dec(chroma2);
    t += 2 * dec(mode1);
    t += dec(mode2);
    return t;
  }
  int intraSuffix(int base) {
    if (!dec(base)) return 0;
    return intraTail(base + 1, base + 2, base + 2, base + 3, base + 3);
  }

  // mb_type in the numbering of the standard's tables (P and B: intra
  // types follow at 5 and 23).
  template <int SliceType>
  uint32_t readMbType() {
    if constexpr (SliceType == 2) {
      const uint8_t a = nbA(), b = nbB();
      const int inc = (a != MB_TYPE_UNAVAILABLE && (a & 7) != 7) + (b != MB_TYPE_UNAVAILABLE && (b & 7) != 7);
      if (!dec(3 + inc)) return 0;
      return static_cast<uint32_t>(intraTail(6, 7, 8, 9, 10));
    } else if constexpr (SliceType == 0) {
      if (dec(14)) return 5 + static_cast<uint32_t>(intraSuffix(17));
      Bins bin(*this);
      if (!bin(15)) return bin(16) ? 3 : 0;
      return bin(17) ? 1 : 2;
    } else {
      const uint8_t a = nbA(), b = nbB();
      const int inc = !(a & (MB_FLAG_SKIP | MB_FLAG_DIRECT)) + !(b & (MB_FLAG_SKIP | MB_FLAG_DIRECT));
      {
        Bins bin(*this);
        if (!bin(27 + inc)) return 0;
        if (!bin(30)) return 1 + static_cast<uint32_t>(bin(32));
        int s = bin(31) << 3;
        s |= bin(32) << 2;
        s |= bin(32) << 1;
        s |= bin(32);
        if (s < 8) return static_cast<uint32_t>(s + 3);
        if (s == 14) return 11;
        if (s == 15) return 22;
        if (s != 13) return static_cast<uint32_t>(2 * s - 4 + bin(32));
      }
      // The intra suffix decodes on the engine itself.
      return 23 + static_cast<uint32_t>(intraSuffix(32));
    }
  }

  // Past the budget the slice ends with an error, else end_of_slice_flag.
  template <int SliceType>
  bool endOfMb() {
    if (h264d_cabac_position(e) > e.limit) {
      this->fail();
      return true;
    }
    return h264d_cabac_decode_terminate(e) != 0;
  }

  // ---- macroblock syntax
  int readSubType(bool b) {
    Bins bin(*this);
    if (!b) {
      if (bin(21)) return 0;
      if (!bin(22)) return 1;
      return bin(23) ? 2 : 3;
    }
    if (!bin(36)) return 0;
    if (!bin(37)) return 1 + bin(39);
    int t = 3;
    if (bin(38)) {
      if (bin(39)) return 11 + bin(39);
      t += 4;
    }
    t += 2 * bin(39);
    t += bin(39);
    return t;
  }

  // Whether the block at cache index i (left column, top row or inside the
  // macroblock) lies in a direct quadrant.
  bool directAt(int i) const {
    const int row = i >> 3, col = i & 7;
    if constexpr (K == kPair) {
      if (row == 0) return this->nb_b && ((this->nb_b->direct >> (2 + ((col - 4) >> 1))) & 1);
      if (col == 3) {
        const Rec* n = this->nb_left[row - 1];
        return n && ((n->direct >> ((this->nb_left_row[row - 1] >> 1) * 2 + 1)) & 1);
      }
    }
    if (row == 0) return (ctx->col_direct_mask[x] >> (2 + ((col - 4) >> 1))) & 1;
    if (col == 3) return (left_direct >> (((row - 1) >> 1) * 2 + 1)) & 1;
    return (cur_direct >> (((row - 1) >> 1) * 2 + ((col - 4) >> 1))) & 1;
  }

  int readRef(int list, int at) {
    const uint8_t* ids = ctx->mb_ref_ids[list];
    if (ctx->num_ref_idx_active[list] < 2) return ids[0];
    H264DecMotion* m = ctx->mv_cache[list];
    auto cond = [&](int i) {
      const int r = static_cast<int>(m[i].ref & 0xFF);
      return r < REF_ID_NONE && r != ids[0] && !directAt(i);
    };
    const int inc = cond(at - 1) + 2 * cond(at - 8);
    int count = 0;
    {
      Bins bin(*this);
      if (bin(54 + inc)) {
        count = 1;
        if (bin(58)) {
          count = 2;
          while (count < 31 && bin(59)) ++count;
        }
      }
    }
    const int id = ids[count];
    // Later partitions' contexts read this one's reference.
    m[at + 1].ref = m[at + 8].ref = m[at + 9].ref = static_cast<uint32_t>(id);
    return id;
  }

  __attribute__((always_inline)) int mvdBins(H264DecCabacRun& en, int base, int sum) {
    const int inc = sum < 3 ? 0 : sum > 32 ? 2 : 1;
    if (!h264d_cabac_decode_decision(en, cx + base + inc)) return 0;
    static constexpr uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int v = 1;
    while (v < 9 && h264d_cabac_decode_decision(en, cx + base + kInc[v])) ++v;
    if (v >= 9) {
      // Exp-Golomb suffix of order 3, its prefix cut so that damaged data
      // cannot run it on.
      int k = 3;
      while (h264d_cabac_decode_bypass(en)) {
        v += 1 << k;
        if (++k >= 24) break;
      }
      while (k--) v += h264d_cabac_decode_bypass(en) << k;
    }
    return h264d_cabac_decode_sign(en, v);
  }
  void readMvd(int list, int at, int32_t* dx, int32_t* dy) {
    const H264DecMotion* d = ctx->mv_cache[2 + list];
    const int sx = std::abs(d[at - 1].mv[0]) + std::abs(d[at - 8].mv[0]);
    const int sy = std::abs(d[at - 1].mv[1]) + std::abs(d[at - 8].mv[1]);
    // Both components' bins on one register copy of the engine (through
    // memory each bin would wait on the last one's stores).
    H264DecCabacRun en(e);
    *dx = mvdBins(en, 40, sx);
    *dy = mvdBins(en, 47, sy);
    en.store();
  }

  // coded_block_pattern as luma bits 0-3 and chroma 0..2 in bits 4-5.
  int readCbp(bool intra) {
    const uint32_t L = leftCbp(intra), T = topCbp(intra);
    // Six bins, each context chosen by the last: the engine in registers.
    H264DecCabacRun en(e);
    uint8_t* const c = cx + 73;
    const int b0 = h264d_cabac_decode_decision(en, c + !(L & 1) + 2 * !(T & 2));
    const int b1 = h264d_cabac_decode_decision(en, c + !b0 + 2 * !(T & 4));
    const int b2 = h264d_cabac_decode_decision(en, c + !(L & 4) + 2 * !b0);
    const int b3 = h264d_cabac_decode_decision(en, c + !b2 + 2 * !b1);
    int chroma = 0;
    if constexpr (!C444)
      if (h264d_cabac_decode_decision(en, c + 4 + !!(L & 8) + 2 * !!(T & 8)))
        chroma = 1 + h264d_cabac_decode_decision(en, c + 8 + !!(L & 16) + 2 * !!(T & 16));
    en.store();
    return b0 | b1 << 1 | b2 << 2 | b3 << 3 | chroma << 4;
  }
  bool readT8() { return dec(399 + !!(nbA() & MB_FLAG_T8X8) + !!(nbB() & MB_FLAG_T8X8)) != 0; }
  int readIntraMode() {
    if (dec(68)) return -1;
    int r = dec(69);
    r |= dec(69) << 1;
    r |= dec(69) << 2;
    return r;
  }
  int readChromaMode() {
    int a = x > 0 ? ctx->col_chroma_pred_mode[x - 1] : 0;
    int c = ctx->col_chroma_pred_mode[x];
    if constexpr (K == kPair) {
      a = this->nb_a ? this->nb_a->chroma_mode : 0;
      c = this->nb_b ? this->nb_b->chroma_mode : 0;
    }
    if (!dec(64 + (a > 1) + (c > 1))) return 0;
    if (!dec(67)) return 1;
    return dec(67) ? 3 : 2;
  }
  int64_t readQpDelta() {
    if (!dec(60 + ctx->prev_qp_delta_nonzero)) {
      ctx->prev_qp_delta_nonzero = 0;
      return 0;
    }
    ctx->prev_qp_delta_nonzero = 1;
    int k = 1;
    if (dec(62)) {
      k = 2;
      // Cut at +52: the wrap keeps every value inside the QP range.
      while (k < 103 && dec(63)) ++k;
    }
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
  }

  // ---- residual blocks
  // One block's significance map and levels (ctxBlockCat Cat; 5, 9, 13 8x8):
  // coefficient k of the scan lands at coef[scan[k]], scaled when mul is
  // given. Returns the coefficient count; *last gets the last index.
  template <int Cat>
  __attribute__((always_inline)) int levels(H264DecCabacRun& en, int max, const uint8_t* scan, const int32_t* mul,
                                            Coef* coef, int* last) {
    uint8_t* const c = cx;
    // Field pictures' initial values lie over the frame contexts; pairs
    // keep both and pick the field ones for field macroblocks.
    constexpr int kS = kShape[Cat];
    const bool field = fieldScan();
    const bool field_ctx = kS == 5 ? field : K == kPair && field;
    const int sig = field_ctx ? kCat[Cat].sig_field : kCat[Cat].sig;
    const int lastb = field_ctx ? kCat[Cat].last_field : kCat[Cat].last;
    const int abs_base = kCat[Cat].abs;
    uint8_t pos[64];
    int n = 0;
    int i = 0;
    for (; i < max - 1; ++i) {
      int si, li;
      if constexpr (kS == 5) {
        si = field ? h264d_cabac_data::kSig8x8Field[i] : h264d_cabac_data::kSig8x8Frame[i];
        li = h264d_cabac_data::kLast8x8[i];
      } else if constexpr (kS == 3) {
        si = li = i < 2 ? i : 2;
      } else {
        si = li = i;
      }
      // pos keeps the coefficients' places, so that the level loop
      // needs no scan.
      if (h264d_cabac_decode_decision(en, c + sig + si)) {
        pos[n++] = scan[i];
        if (h264d_cabac_decode_decision(en, c + lastb + li)) break;
      }
    }
    // The loop stops at the last coefficient, or at max - 1, which then is.
    if (i == max - 1) pos[n++] = scan[i];
    *last = i;
    const int32_t* const scale = mul ? mul : kUnitMul.data();
    // first: the context of the next level's first bin, 1-4 by the ones
    // so far, 0 once a level above 1 came.
    int gt1 = 0, first = 1;
    constexpr int kGt1Cap = kS == 3 ? 3 : 4;
    for (int j = n - 1; j >= 0; --j) {
      int level;
      if (!h264d_cabac_decode_decision(en, c + abs_base + first)) {
        level = 1;
        first = first ? std::min(4, first + 1) : 0;
      } else {
        // The run of bins on one context keeps its state byte in a
        // register: through memory every bin would wait on the last one's
        // store.
        uint8_t* const ctx_n = c + abs_base + 5 + std::min(kGt1Cap, gt1);
        uint8_t state = *ctx_n;
        level = 2;
        while (level < 15 && h264d_cabac_decode_decision(en, &state)) ++level;
        *ctx_n = state;
        if (level >= 15) {
          int k = 0;
          while (h264d_cabac_decode_bypass(en)) {
            level += 1 << k;
            if (++k >= 24) break;
          }
          while (k--) level += h264d_cabac_decode_bypass(en) << k;
        }
        ++gt1;
        first = 0;
      }
      const int32_t v = h264d_cabac_decode_sign(en, level);
      const int p = pos[j];
      // 64-bit product: a crafted level times a large multiplier stays defined.
      coef[p] = h264d_store_coef<Coef>((int64_t{v} * scale[p] + 32) >> 6);
    }
    return n;
  }

  // levels() of luma category Cat's counterpart in plane pl.
  template <int Cat>
  __attribute__((always_inline)) int planeLevels(H264DecCabacRun& en, int pl, int max, const uint8_t* scan,
                                                 const int32_t* mul, Coef* coef, int* last) {
    if (pl == 0) return levels<Cat>(en, max, scan, mul, coef, last);
    if (pl == 1) return levels<planeCat(Cat, 1)>(en, max, scan, mul, coef, last);
    return levels<planeCat(Cat, 2)>(en, max, scan, mul, coef, last);
  }

  // A block's coded_block_flag at context i, then (Fill coefficients
  // cleared first) its levels, on one register copy of the engine.
  template <int Cat, int Fill>
  __attribute__((always_inline)) int codedBlock(int i, int pl, int max, const uint8_t* scan, const int32_t* mul,
                                                Coef* coef, int* last) {
    H264DecCabacRun en(e);
    int n = 0;
    if (h264d_cabac_decode_decision(en, cx + i)) {
      std::fill(coef, coef + Fill, Coef{0});
      if constexpr (C444 && Cat != 3 && Cat != 4)
        n = planeLevels<Cat>(en, pl, max, scan, mul, coef, last);
      else
        n = levels<Cat>(en, max, scan, mul, coef, last);
    }
    en.store();
    return n;
  }

  int cbfInc(int cat, int b) const {
    const int i = cacheIndex(b);
    return (ctx->nz_cache[i - 1] != 0) + 2 * (ctx->nz_cache[i - 8] != 0) + kCat[cat].cbf;
  }

  // Blocks 16-47 are Cb and Cr: 4:2:0 AC blocks, or 4:4:4 planes coded like luma.
  int block4x4(int b, int max, const uint8_t* scan, const int32_t* mul, Coef* coef, int* last) {
    if constexpr (C444) {
      const int pl = b >> 4;
      if (max == 15) return codedBlock<1, 16>(cbfInc(planeCat(1, pl), b), pl, max, scan, mul, coef, last);
      return codedBlock<2, 16>(cbfInc(planeCat(2, pl), b), pl, max, scan, mul, coef, last);
    } else {
      // Constant lengths, so that the significance loops know their bounds.
      if (b >= 16) return codedBlock<4, 16>(cbfInc(4, b), 0, 15, scan, mul, coef, last);
      if (max == 15) return codedBlock<1, 16>(cbfInc(1, b), 0, 15, scan, mul, coef, last);
      return codedBlock<2, 16>(cbfInc(2, b), 0, 16, scan, mul, coef, last);
    }
  }

  // 4:4:4 8x8 blocks carry a coded_block_flag. Its neighbour is the 8x8
  // block beside, so a neighbour macroblock without the 8x8 transform gives
  // 0, unless it is I_PCM (intra 16x16 shape with counts of 16, which no
  // Intra16x16 AC block reaches).
  int cbf8x8Inc(int cat, int q) const {
    const int i = cacheIndex(4 * q);
    auto cond = [](bool inside, uint8_t type, uint8_t nz) {
      if (inside || type == MB_TYPE_UNAVAILABLE || (type & MB_FLAG_T8X8)) return nz != 0;
      return (type & 7) == MB_FLAG_INTRA && nz == 16;
    };
    const int k = q & 3;
    uint8_t left = nbA(), top = nbB();
    if constexpr (K == kPair) {
      left = this->typeOf(this->nb_left[k & 2]);
      top = this->typeOf(this->nb_b);
    }
    return kCat[cat].cbf + cond(k & 1, left, ctx->nz_cache[i - 1]) + 2 * cond(k & 2, top, ctx->nz_cache[i - 8]);
  }
  int block8x8(int k, const int32_t* mul, Coef* coef8, int* L) {
    const uint8_t* scan = mb->scan8x8 + mb->scan8x8_field;
    int n;
    if constexpr (C444) {
      const int pl = k >> 2;
      n = codedBlock<5, 0>(cbf8x8Inc(planeCat(5, pl), k), pl, 64, scan, mul, coef8, L);
    } else {
      H264DecCabacRun en(e);
      n = levels<5>(en, 64, scan, mul, coef8, L);
      en.store();
    }
    for (int j = 0; j < 4; ++j) ctx->nz_cache[cacheIndex(4 * k + j)] = static_cast<uint8_t>(n);
    return n;
  }
  // DC blocks: the neighbours' DC bits (5 luma, 6 Cb, 7 Cr) of their cbp bytes.
  int dcInc(int bit, int cat) const {
    return kCat[cat].cbf + ((left_dc >> bit) & 1) + 2 * ((top_dc >> bit) & 1);
  }
  uint8_t left_dc = 0, top_dc = 0;
  int lumaDc(Coef* coef) { return planeDc(0, coef); }
  // The Intra16x16 DC block of plane pl (4:4:4 Cb and Cr: categories 6, 10).
  int planeDc(int pl, Coef* coef) {
    left_dc = leftCbp(true);
    top_dc = topCbp(true);
    int last = 0;
    return codedBlock<0, 16>(dcInc(5 + pl, planeCat(0, pl)), pl, 16, mb->scan4x4_plain, nullptr, coef, &last);
  }
  int chromaDc(int c, Coef* coef) {
    const bool intra = (this->cur_flags & MB_FLAG_INTRA) != 0;
    left_dc = leftCbp(intra);
    top_dc = topCbp(intra);
    static constexpr uint8_t kDcScan[4] = {0, 1, 2, 3};
    int last = 0;
    return codedBlock<3, 4>(dcInc(6 + c, 3), 0, 4, kDcScan, nullptr, coef, &last);
  }

  // ---- I_PCM: the samples start at the first byte the engine has not taken
  // in; the engine restarts after them.
  size_t pcm_at = 0;
  const uint8_t* pcmStart(int bytes) {
    pcm_at = h264d_cabac_byte_position(e);
    if (pcm_at > e.size || e.size - pcm_at < size_t(bytes)) return nullptr;
    return e.data + pcm_at;
  }
  bool pcmEnd(int bytes) {
    h264d_cabac_init_decoder(e, pcm_at + bytes);
    return true;
  }

  // The neighbour records the contexts of later macroblocks read.
  void finished(uint8_t type, uint32_t cbp) {
    uint8_t byte;
    if (cbp == 0x1FF) {
      byte = kCbpPcm;
    } else {
      const uint32_t chroma = (cbp >> 4) & 3;
      byte = static_cast<uint8_t>(((cbp >> 1) & 7) | (chroma ? 8 : 0) | (chroma == 2 ? 16 : 0) | (((cbp >> 6) & 7) << 5));
    }
    if (cbp == 0 || cbp == 0x1FF) ctx->prev_qp_delta_nonzero = 0;
    ctx->col_cbf[x] = left_cbp = byte;
    ctx->col_chroma_pred_mode[x] = (type & MB_FLAG_INTRA) ? ctx->intra_chroma_mode : 0;
    ctx->col_direct_mask[x] = left_direct = static_cast<uint8_t>(cur_direct);
    if constexpr (K == kPair) {
      Rec* r = this->curRec();
      r->cbp = byte;
      r->chroma_mode = ctx->col_chroma_pred_mode[x];
      r->direct = left_direct;
    }
  }
};

template <Kind K, int BD, int SliceType, bool C444 = false>
void entry(H264DecSliceCtx* ctx) {
  CabacUnit<K, BD, C444> u(ctx);
  u.template run<SliceType>();
}

}  // namespace h264d_cabac
