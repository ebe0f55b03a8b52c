#pragma once
// The CABAC arithmetic decoder: engine state, the combined engine table,
// context initialisation, and the decision, bypass and terminate steps.
// The steps are force-inlined into the slice-data loops, which keep the
// engine in a local copy while they decode a run of bins.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "h264/cabac/cabac_data.h"
#include "h264/h264d_records.h"

#define H264D_CABAC_INLINE inline __attribute__((always_inline))

// Engine table: [4..259] rangeTabLPS at (state & 0xFC) + (range >> 6);
// [271..527] transitions, the MPS entry of state s at 272 + s and
// the LPS entry one before, each the next state byte (bit 0 stays clear,
// so that a state byte indexes its entries unmasked);
// [528..1039] the renormalisation shift of a range 0..511; [1040..1299]
// the shift of the rangeTabLPS entry at the same index as its [4..259].
inline constexpr int h264d_cabac_lps_shift_at = 1036;
constexpr std::array<uint8_t, 1300> h264d_make_cabac_table() {
  std::array<uint8_t, 1300> t{};
  using namespace h264d_cabac_data;
  for (int p = 0; p < 64; ++p)
    for (int q = 0; q < 4; ++q) t[4 * p + q + 4] = kRangeLps[p][q];
  for (int p = 0; p < 64; ++p)
    for (int m = 0; m < 2; ++m) {
      const int s = 4 * p + 2 * m;
      t[272 + s] = static_cast<uint8_t>((kTransition[p][1] << 2) | (m << 1));
      const int m2 = p == 0 ? 1 - m : m;
      t[271 + s] = static_cast<uint8_t>((kTransition[p][0] << 2) | (m2 << 1));
    }
  for (int r = 1; r < 256; ++r) {
    int log2 = 0;
    while ((2 << log2) <= r) ++log2;
    t[528 + r] = static_cast<uint8_t>(8 - log2);
  }
  for (int i = 4; i < 260; ++i) t[h264d_cabac_lps_shift_at + i] = t[528 + t[i]];
  return t;
}

// rangeTabLPS entries renormalised (the range an LPS leaves), at the
// indices of their [4..259]. Kept in one object with the byte table, so
// that a loop addresses both from one base register.
struct H264DecCabacTables {
  std::array<uint8_t, 1300> t;
  std::array<uint16_t, 260> norm;
};
constexpr H264DecCabacTables h264d_make_cabac_tables() {
  H264DecCabacTables k{h264d_make_cabac_table(), {}};
  for (int i = 4; i < 260; ++i) k.norm[i] = static_cast<uint16_t>(k.t[i] << k.t[528 + k.t[i]]);
  return k;
}
alignas(64) inline constexpr H264DecCabacTables h264d_cabac_tables = h264d_make_cabac_tables();

// Loads past the payload read zeros and touch no memory there; positions
// are offsets into the payload, never pointer bits.
H264D_CABAC_INLINE uint32_t h264d_cabac_byte(const H264DecCabac& e, size_t at) {
  return at < e.size ? e.data[at] : 0u;
}

// Starts the engine at byte `at` of the payload (9.3.1.2).
H264D_CABAC_INLINE void h264d_cabac_init_decoder(H264DecCabac& e, size_t at) {
  e.value = (h264d_cabac_byte(e, at) << 8) | h264d_cabac_byte(e, at + 1);
  e.pos = at + 2;
  e.bits = 7;
  e.range = 510;
}

// Five more payload bytes into the window.
H264D_CABAC_INLINE void h264d_cabac_load5(H264DecCabac& e, uint64_t& value) {
  if (__builtin_expect(e.pos + 8 <= e.size, 1)) {
    uint64_t word;
    std::memcpy(&word, e.data + e.pos, 8);
    value = (value << 40) | (__builtin_bswap64(word) >> 24);
  } else {
    for (size_t k = 0; k < 5; ++k) value = (value << 8) | h264d_cabac_byte(e, e.pos + k);
  }
  e.pos += 5;
}

// Keeps at least 15 look-ahead bits below the 9-bit offset. Five bytes come
// in at once (at most 9 + 14 + 40 bits in use), so that the refill is taken
// once in about forty bits: whether it is due follows the bins, which no
// predictor foresees.
H264D_CABAC_INLINE void h264d_cabac_refill(H264DecCabac& e) {
  if (e.bits > 14) return;
  h264d_cabac_load5(e, e.value);
  e.bits += 40;
}

// The engine as a residual loop runs it: offset, look-ahead and range in
// registers, the payload and its position left in the slice's engine (a
// context store may alias it, but only a refill reads it), so that the
// loop needs three fewer registers.
struct H264DecCabacRun {
  uint64_t value;
  int32_t bits;
  uint32_t range;
  H264DecCabac* home;

  explicit H264DecCabacRun(H264DecCabac& e) : value(e.value), bits(e.bits), range(e.range), home(&e) {}
  void store() const {
    home->value = value;
    home->bits = bits;
    home->range = range;
  }
};

H264D_CABAC_INLINE void h264d_cabac_refill(H264DecCabacRun& e) {
  if (e.bits > 14) return;
  h264d_cabac_load5(*e.home, e.value);
  e.bits += 40;
}

template <class E>
H264D_CABAC_INLINE int h264d_cabac_decode_decision(E& e, uint8_t* state) {
  h264d_cabac_refill(e);
  const uint32_t s = *state;
  const uint8_t* t = h264d_cabac_tables.t.data();
  const uint32_t at = (s & 0xFC) + (e.range >> 6);
  const uint32_t lps = t[at];
  // The LPS range's renormalised value and shift come from the tables,
  // loaded beside lps; the MPS range shifts by at most one. Both are ready
  // when the comparison settles, so no table load follows it.
  const uint32_t lps_norm = h264d_cabac_tables.norm[at];
  const uint32_t lps_shift = t[h264d_cabac_lps_shift_at + at];
  const uint32_t mps = e.range - lps;
  const bool mps_short = mps < 256;
  const uint32_t mps_norm = mps_short ? 2 * mps : mps;
  const uint32_t mps_shift = mps_short;
  const uint64_t scaled = uint64_t{mps} << e.bits;
  // Plain selects: the compiler may branch on the symbol. Measured, that
  // beats the mask form here: the branch predicts well on skewed contexts,
  // and the masks cost a third more instructions per bin.
  const bool is_lps = e.value >= scaled;
  const uint64_t rest = e.value - scaled;
  e.value = is_lps ? rest : e.value;
  e.range = is_lps ? lps_norm : mps_norm;
  e.bits -= static_cast<int32_t>(is_lps ? lps_shift : mps_shift);
  const uint32_t lps_bit = is_lps;
  *state = t[272 + s - lps_bit];
  // The bin from valMPS (bit 1) rather than from the loaded state, so that
  // a branch on it settles one load sooner.
  return static_cast<int>(((s >> 1) ^ lps_bit) & 1);
}

// A bypass bin as a mask: all ones for 1, 0 for 0.
template <class E>
H264D_CABAC_INLINE uint64_t h264d_cabac_bypass_mask(E& e) {
  if (e.bits <= 0) h264d_cabac_refill(e);
  --e.bits;
  const uint64_t scaled = uint64_t{e.range} << e.bits;
  const uint64_t mask = 0 - static_cast<uint64_t>(e.value >= scaled);
  e.value -= scaled & mask;
  return mask;
}

template <class E>
H264D_CABAC_INLINE int h264d_cabac_decode_bypass(E& e) {
  return static_cast<int>(h264d_cabac_bypass_mask(e) & 1);
}

// A bypass bin as the sign of magnitude: -magnitude for 1. The bin's mask
// both takes the offset down and flips the magnitude, with no select.
template <class E>
H264D_CABAC_INLINE int32_t h264d_cabac_decode_sign(E& e, int32_t magnitude) {
  const int32_t m = static_cast<int32_t>(h264d_cabac_bypass_mask(e));
  return (magnitude ^ m) - m;
}

H264D_CABAC_INLINE int h264d_cabac_decode_terminate(H264DecCabac& e) {
  h264d_cabac_refill(e);
  e.range -= 2;
  if (e.value >= (uint64_t{e.range} << e.bits)) return 1;
  if (e.range < 256) {
    e.range <<= 1;
    --e.bits;
  }
  return 0;
}

// Bits consumed, the 9 of the initial offset included.
H264D_CABAC_INLINE uint64_t h264d_cabac_position(const H264DecCabac& e) {
  return uint64_t{e.pos} * 8 - static_cast<uint64_t>(e.bits);
}

// First payload byte the engine has not taken into its window (I_PCM
// samples start there).
H264D_CABAC_INLINE size_t h264d_cabac_byte_position(const H264DecCabac& e) {
  return e.pos - static_cast<size_t>(e.bits / 8);
}

// Context bytes for ctxIdx 0 .. count - 1 (460 for 4:2:0, 1024 for 4:4:4)
// from set 0..2 (cabac_init_idc) or 3 (I slices) at SliceQPY. Field
// pictures take the field-coded significance models of the 4x4-based
// blocks in the places of the frame-coded ones.
void h264d_cabac_init_contexts(uint8_t* contexts, int init_set, int slice_qp, int count, bool field_picture);

// Engine start of a CABAC slice: the byte after the header's last bit, the
// budget, the per-slice neighbour records. False when no payload is left.
bool h264d_cabac_start_slice(H264DecSliceCtx* ctx);
