#pragma once
// The CAVLC syntax of the shared macroblock layer (Exp-Golomb codes,
// mb_skip_run, the residual block reader), over the kind, depth and chroma
// format. Included by the two sources that instantiate the units (4:2:0
// and 4:4:4, apart to keep each translation unit small).

#include "h264/cavlc/cavlc.h"
#include "h264/cavlc/cavlc_block.h"
#include "h264/cavlc/cavlc_codes.h"
#include "h264/control/bitreader.h"
#include "h264/mblayer/mb_layer.h"

namespace h264d_cavlc {

using namespace h264d_mb;

template <Kind K, int BD, bool C444 = false>
struct CavlcUnit : MbLayer<K, BD, CavlcUnit<K, BD, C444>, C444> {
  using Base = MbLayer<K, BD, CavlcUnit<K, BD, C444>, C444>;
  using Coef = typename Base::Coef;
  using Base::ctx;
  using Base::mb;
  static constexpr bool kMvdCache = false;

  H264DecBitReader* r;  // the control's reader, given back at the end
  H264DecCavlcBits bits;
  uint64_t stop;      // the stop bit's address in bits
  int64_t skip = -1;  // macroblocks left in the current mb_skip_run

  explicit CavlcUnit(H264DecSliceCtx* c) : Base(c), r(&c->bs) {
    h264d_cavlc_bits_from(&bits, r);
    // rbsp_stop counts as the control's reader: 32 bits on.
    stop = c->rbsp_stop >= 32 ? c->rbsp_stop - 32 : 0;
  }
  void giveBack() { h264d_cavlc_bits_to(&bits, r); }

  uint32_t bit() { return h264d_cavlc_bits(&bits, 1); }
  uint32_t ue() { return h264d_cavlc_ue(&bits); }
  int32_t se() { return h264d_cavlc_se(&bits); }

  static uint8_t nzFill(bool) { return 0x80; }

  // ref_idx of a list as te(v) / ue(v), mapped to an id.
  int readRef(int list, int) {
    const int n = ctx->num_ref_idx_active[list];
    uint32_t idx = 0;
    if (n == 2)
      idx = bit() ^ 1;
    else if (n > 2)
      idx = ue();
    return ctx->mb_ref_ids[list][idx & 31];
  }
  void readMvd(int, int, int32_t* dx, int32_t* dy) {
    *dx = se();
    *dy = se();
  }
  int readSubType(bool b) {
    const uint32_t s = ue();
    return s > (b ? 12u : 3u) ? -1 : static_cast<int>(s);
  }
  int readCbp(bool intra) {
    const uint32_t code = ue();
    if constexpr (C444) return code > 15 ? -1 : h264d_cbp_codes_444[code][intra ? 0 : 1];
    return code > 47 ? -1 : h264d_cbp_codes[code][intra ? 0 : 1];
  }
  bool readT8() { return bit() != 0; }
  // prev_intra_pred_mode_flag and rem_intra_pred_mode from one look.
  int readIntraMode() {
    const uint32_t v = static_cast<uint32_t>(h264d_cavlc_peek(&bits) >> 60);
    const bool prev = v & 8;
    bits.at += prev ? 1 : 4;
    return prev ? -1 : static_cast<int>(v & 7);
  }
  int readChromaMode() {
    const uint32_t c = ue();
    return c > 3 ? -1 : static_cast<int>(c);
  }
  int64_t readQpDelta() { return se(); }

  int nc(int b) const {
    const int e = cacheIndex(b);
    return h264d_cavlc_nc(ctx->nz_cache[e - 1], ctx->nz_cache[e - 8]);
  }
  int block4x4(int b, int max, const uint8_t* scan, const int32_t* mul, Coef* coef, int* last) {
    if (!mul) mul = h264d_cavlc_unit_mul;
    return max == 15 ? h264d_cavlc_block15(&bits, nc(b), scan, mul, coef, last)
                     : h264d_cavlc_block16(&bits, nc(b), scan, mul, coef, last);
  }
  // The 8x8 block as four interleaved 4x4 blocks.
  int block8x8(int k, const int32_t* mul, Coef* coef8, int* L) {
    return h264d_cavlc_block8x8(&bits, ctx->nz_cache, nb_cache_index + 4 * k, mb->scan8x8 + mb->scan8x8_field,
                                mul ? mul : h264d_cavlc_unit_mul, coef8, L);
  }
  int lumaDc(Coef* coef) { return planeDc(0, coef); }
  // The Intra16x16 DC block of a plane: nC of its first 4x4 block.
  int planeDc(int plane, Coef* coef) {
    int last = 0;
    return h264d_cavlc_block16(&bits, nc(16 * plane), mb->scan4x4_plain, h264d_cavlc_unit_mul, coef, &last);
  }
  int chromaDc(int, Coef* coef) { return h264d_cavlc_chroma_dc(&bits, coef); }

  // I_PCM samples from the next byte boundary; null when the payload has
  // fewer bytes left than the samples take.
  const uint8_t* pcm_at = nullptr;
  const uint8_t* pcmStart(int bytes) {
    const uint8_t* payload_end = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bits.limit));
    const uint8_t* at = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>((bits.at + 7) >> 3));
    if (at > payload_end || payload_end - at < bytes) return nullptr;
    pcm_at = at;
    return at;
  }
  bool pcmEnd(int bytes) {
    bits.at = uint64_t{reinterpret_cast<uintptr_t>(pcm_at + bytes)} * 8;
    return true;
  }
  void finished(uint8_t, uint32_t) {}

  template <int SliceType>
  uint32_t readMbType() {
    return ue();
  }
  int readFieldFlag(int) { return static_cast<int>(bit()); }
  // A skip run that covers the top macroblock of a pair covers the bottom
  // one too unless it ends there.
  template <int SliceType>
  bool bottomSkipAfterSkippedTop() {
    return skip >= 2;
  }
  template <int SliceType>
  void topDone() {
    if (SliceType != 2) --skip;
  }
  template <int SliceType>
  bool readSkip() {
    if (skip < 0) {
      const uint32_t run = ue();
      skip = run == H264D_UE_INVALID ? int64_t{1} << 32 : run;
    }
    return skip > 0;
  }
  // The stop bit is tested only where the skip run leaves no skipped
  // macroblock pending.
  template <int SliceType>
  bool endOfMb() {
    bool check = true;
    if (SliceType != 2) {
      check = skip <= 1;
      --skip;
    }
    return check && bits.at >= stop;
  }
};

template <Kind K, int BD, int SliceType, bool C444 = false>
void entry(H264DecSliceCtx* ctx) {
  CavlcUnit<K, BD, C444> u(ctx);
  u.template run<SliceType>();
  u.giveBack();
}

}  // namespace h264d_cavlc
