// Version 2: a context-predictive coder. A hashed 3-byte context predicts
// where the next bytes were seen before; the stream sends only whether the
// prediction holds and for how long, and ranks literals move-to-front.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/cpu.h"
#include "wd/compress/bits.h"
#include "wd/compress/wd_compress.h"

namespace {

constexpr uint32_t kHeaderBytes = 16;

// Memory: header (16 bytes), ring, symbol-to-rank, rank-to-symbol, contexts.
struct V2View {
  uint8_t* header;
  uint8_t* ring;
  uint32_t size, mask;
  uint8_t* symToRank;
  uint8_t* rankToSym;
  uint32_t* contexts;
  uint32_t shift, hashMask;

  explicit V2View(WdRing* r) {
    ring = r->memory;
    header = ring - kHeaderBytes;
    size = r->size;
    mask = r->mask;
    symToRank = ring + size;
    rankToSym = symToRank + 256;
    contexts = reinterpret_cast<uint32_t*>(rankToSym + 256);
    shift = header[1];
    hashMask = base::loadLe32(header + 4);
  }
  uint32_t w0() const { return base::loadLe32(header + 8); }

  // Returns the candidate (or size when there is none) and records `at`.
  uint32_t predict(uint32_t at, uint32_t w) {
    // Positions before the ring's start read the header's zero word.
    uint32_t c = (uint32_t(ring[int64_t(at) - 1]) << 24) | (uint32_t(ring[int64_t(at) - 2]) << 16) |
                 (uint32_t(ring[int64_t(at) - 3]) << 8);
    uint32_t& entry = contexts[((c >> shift) ^ (c >> 8)) & hashMask];
    uint32_t cand = c ^ entry;
    entry = c ^ at;
    if (cand < size && ((at - cand - 1) & mask) < w) return cand;
    return size;
  }
  void promote(uint8_t sym, uint32_t r) {
    uint32_t half = r / 2;
    uint8_t other = rankToSym[half];
    rankToSym[half] = sym;
    rankToSym[r] = other;
    symToRank[sym] = uint8_t(half);
    symToRank[other] = uint8_t(r);
  }
};

void init(WdRing* ring, uint32_t p, uint8_t* memory, uint32_t bufferSize) {
  uint32_t size = 1u << p;
  uint32_t m = std::min(size / 2, bufferSize * (p < 16 ? 3 : 5));
  memory[0] = 0;
  memory[1] = uint8_t((35 - p) | 1);
  base::storeLe32(memory + 4, (1u << (p - 3)) - 1);
  base::storeLe32(memory + 8, m ? size - m - 6 : 0);
  base::storeLe32(memory + 12, 0);
  ring->memory = memory + kHeaderBytes;
  ring->size = size;
  ring->mask = size - 1;
  ring->WB = ring->WR = 0;
  ring->WL = m;
  for (int i = 0; i < 256; ++i) ring->memory[size + i] = ring->memory[size + 256 + i] = uint8_t(i);
}

void putLiteral(wdbits::Writer& w, V2View& v, uint8_t sym) {
  uint32_t r = v.symToRank[sym];
  if (r < 2) {
    w.put(r << 3, 4);
  } else {
    uint32_t q = wdbits::bitLength(r) - 1;
    w.put(q | ((r - (1u << q)) << 3), 3 + q);
  }
  v.promote(sym, r);
}

void putLength(wdbits::Writer& w, uint32_t len) {
  if (len < 4) {
    w.put(len - 1, 2);
    return;
  }
  w.put(3, 2);
  if (len < 11) {
    w.put(len - 4, 3);
    return;
  }
  w.put(7, 3);
  if (len < 42) {
    w.put(len - 11, 5);
    return;
  }
  w.put(31, 5);
  if (len < 297) {
    w.put(len - 42, 8);
    return;
  }
  w.put(255, 8);
  w.put(len, 16);
}

// Rank of a literal, the rank it moves to and its bits (class 3 + value
// 1..7) by the next 10 bits.
struct LiteralTable {
  uint32_t entry[1024];  // bits | rank << 8 | rank / 2 << 16
  constexpr LiteralTable() : entry() {
    for (uint32_t bits = 0; bits < 1024; ++bits) {
      uint32_t q = bits & 7, width = q ? q : 1;
      uint32_t u = (bits >> 3) & ((1u << width) - 1);
      uint32_t r = q ? (1u << q) + u : u;
      entry[bits] = (3 + width) | r << 8 | r / 2 << 16;
    }
  }
};
constexpr LiteralTable kLiterals;

// Lengths below 42 (at most 10 bits) by the next 10 bits; 0 for the longer
// forms.
struct LengthTable {
  uint16_t entry[1024];  // length | bits << 8
  constexpr LengthTable() : entry() {
    for (uint32_t bits = 0; bits < 1024; ++bits) {
      uint32_t a = bits & 3, b = (bits >> 2) & 7, c = (bits >> 5) & 31;
      if (a < 3)
        entry[bits] = uint16_t((a + 1) | 2 << 8);
      else if (b < 7)
        entry[bits] = uint16_t((b + 4) | 5 << 8);
      else if (c < 31)
        entry[bits] = uint16_t((c + 11) | 10 << 8);
    }
  }
};
constexpr LengthTable kLengths;

// The caller leaves at least 10 bits in the reader. The expander keeps
// only the rank-to-symbol half of the table: nothing reads the other.
inline uint8_t getLiteral(wdbits::RunReader& rd, uint8_t* rankToSym) {
  uint32_t e = kLiterals.entry[rd.look(10)];
  rd.skip(e & 0xFF);
  uint32_t r = (e >> 8) & 0xFF, half = e >> 16;
  uint8_t sym = rankToSym[r], other = rankToSym[half];
  rankToSym[half] = sym;
  rankToSym[r] = other;
  return sym;
}

// A literal at `at`; the context rolls along with it. A function rather
// than a lambda: the token lambda holding its closure kept the reader in
// memory.
[[gnu::always_inline]] inline void literalAt(wdbits::RunReader& rd, uint8_t* rankToSym, uint8_t* mem,
                                             uint32_t& at, uint32_t& ctx) {
  uint8_t sym = getLiteral(rd, rankToSym);
  mem[at] = sym;
  ++at;
  ctx = ((ctx >> 8) & 0x00FFFF00u) | uint32_t(sym) << 24;
}

// The caller leaves at least 34 bits in the reader.
inline uint32_t getLength(wdbits::RunReader& rd) {
  uint32_t e = kLengths.entry[rd.look(10)];
  if (e) [[likely]] {
    rd.skip(e >> 8);
    return e & 0xFF;
  }
  rd.skip(10);
  uint32_t x = rd.look(8);
  rd.skip(8);
  if (x < 255) return x + 42;
  x = rd.look(16);
  rd.skip(16);
  return x;
}

// Context of position `at`: the three bytes before it; positions before the
// ring's start read the header's zero word.
inline uint32_t contextAt(const uint8_t* ring, uint32_t at) {
  return (uint32_t(ring[int64_t(at) - 1]) << 24) | (uint32_t(ring[int64_t(at) - 2]) << 16) |
         (uint32_t(ring[int64_t(at) - 3]) << 8);
}

}  // namespace

uint32_t V2ReducerQuerySize(uint32_t p) {
  if (p < 10 || p > 24) return 0;
  return (1u << p) + 4 * (1u << (p - 3)) + 528;
}
uint32_t V2ExpanderQuerySize(uint32_t p) { return V2ReducerQuerySize(p); }

void V2ReducerInit(WdRing* ring, uint32_t p, uint8_t* memory, uint32_t bufferSize) {
  init(ring, p, memory, bufferSize);
}
void V2ExpanderInit(WdRing* ring, uint32_t p, uint8_t* memory) { init(ring, p, memory, 0); }

void V2Reducer(WdRing* ring, WdReduceOutput* out) {
  V2View v(ring);
  uint8_t* o = out->data;
  uint32_t max = out->maxByteCount, used = 0;
  out->byteCount = 0;
  uint32_t headBytes = v.header[0] ? 2 : 6;
  if (max < headBytes + 4 + 12) return;
  if (!v.header[0]) {
    base::storeLe32(o, v.w0());
    v.header[0] = 1;
    used = 4;
  }
  uint32_t avail = ring->WR - ring->WB, consumed = 0, w = v.w0();
  uint8_t* countAt = o + used;
  wdbits::Writer bw(o + used + 2);
  uint32_t bitsBase = used + 2;
  // Stop coding while a token, the word padding and the raw section's count
  // still fit.
  uint32_t limit = max - 12;
  bool go = true;
  while (go && consumed < avail && bitsBase + bw.bytesUsed() < limit) {
    size_t chunkStartOut = bw.bytesUsed();
    uint32_t chunkStartIn = consumed;
    while (consumed < avail && bitsBase + bw.bytesUsed() < limit && bw.bytesUsed() - chunkStartOut < 100) {
      uint32_t at = (ring->WB + consumed) & v.mask;
      uint8_t byte = v.ring[at];
      uint32_t cand = v.predict(at, w);
      if (cand == v.size) {
        putLiteral(bw, v, byte);
        ++consumed;
        ++w;
        continue;
      }
      if (v.ring[cand] != byte) {
        bw.put(0, 1);
        putLiteral(bw, v, byte);
        ++consumed;
        ++w;
        continue;
      }
      // A copy is always followed by a literal, so keep one byte back; the
      // copy wraps neither its source nor its destination.
      uint32_t left = avail - consumed;
      if (left < 2) {
        bw.put(0, 1);
        putLiteral(bw, v, byte);
        ++consumed;
        ++w;
        continue;
      }
      uint32_t most = std::min({left - 1, v.size - at - 1, v.size - cand, 0xFFFFu});
      uint32_t len = 1;
      while (len < most && v.ring[cand + len] == v.ring[at + len]) ++len;
      bw.put(1, 1);
      putLength(bw, len);
      // A copy of one byte at the ring's last position puts its literal at
      // the ring's start.
      putLiteral(bw, v, v.ring[(at + len) & v.mask]);
      consumed += len + 1;
      w += len + 1;
    }
    size_t chunkOut = bw.bytesUsed() - chunkStartOut;
    if (chunkOut > 10 && chunkOut - 10 > consumed - chunkStartIn) go = false;
  }
  bw.flushToWord();
  base::storeLe16(countAt, uint16_t(consumed));
  used = bitsBase + uint32_t(bw.pos);
  uint32_t room = max - used - 2;
  uint32_t t = std::min(avail - consumed, room);
  base::storeLe16(o + used, uint16_t(t));
  used += 2;
  for (uint32_t k = 0; k < t; ++k) o[used + k] = v.ring[(ring->WB + consumed + k) & v.mask];
  used += t;
  if (t < 2) {
    for (uint32_t k = t; k < 2; ++k) o[used++] = 0;
  }
  out->byteCount = uint16_t(used);
  ring->WB += consumed + t;
  ring->WL += consumed + t;
}

namespace {

[[gnu::always_inline]] inline uint32_t expand(const uint8_t* packet, uint32_t length, WdRing* ring) {
  V2View v(ring);
  uint32_t pos = 0;
  uint32_t w0 = v.w0();
  if (!v.header[0]) {
    if (length < 4) return kExpandFailed;
    w0 = base::loadLe32(packet);
    pos = 4;
  }
  if (length < pos + 2) return kExpandFailed;
  uint32_t n = base::loadLe16(packet + pos);
  pos += 2;
  uint32_t room = ring->size - std::min(ring->size, ring->WR - ring->WB);
  if (n > room) return kExpandFailed;
  if (!v.header[0]) {
    base::storeLe32(v.header + 8, w0);
    v.header[0] = 1;
  }
  wdbits::RunReader rd(wdbits::Reader(packet + pos, length - pos));
  uint8_t* const mem = v.ring;
  // The contexts follow the ranks: one base for both.
  uint8_t* const ranks = v.rankToSym;
  const uint32_t size = v.size, mask = v.mask, shift = v.shift, hashMask = v.hashMask, wr = ring->WR;
  // Laps: the positions up to the ring's end or the packet's last byte, so
  // that a position needs no wrapping and the bytes made follow from it.
  uint32_t done = 0, at = wr & mask, start, stop, window;
  auto lap = [&] {
    start = at;
    stop = at + std::min(size - at, n - done);
    window = w0 + done - at;  // at + window: w0 plus the bytes made
  };
  lap();
  // The context rolls along with the literals; a copy sets the two bytes
  // before its literal, at the ring's start it is zero.
  uint32_t ctx = contextAt(mem, at);
  enum { kLiteral, kCopy, kCopyToLapEnd, kFailed };
  // One token; the reader holds a whole one (flag, length, literal: at most
  // 45 bits). Input past the packet's end reads as zero bits; the check
  // after the loop refuses such a packet (the loop ends, as every token
  // makes a byte).
  auto token = [&]() __attribute__((always_inline))->int {
    uint8_t* entry = ranks + 256 + 4 * size_t(((ctx >> shift) ^ (ctx >> 8)) & hashMask);
    uint32_t cand = ctx ^ base::loadLe32(entry);
    base::storeLe32(entry, ctx ^ at);
    if (cand <= mask && ((at - cand - 1) & mask) < at + window) {
      uint32_t flag = uint32_t(rd.acc) & 1;
      rd.skip(1);
      if (flag) {
        uint32_t len = getLength(rd);
        // Neither end of a copy may leave the ring, nor the copy the packet.
        if (at + len > stop || cand + len > size) return kFailed;
        // The ranks after the ring hold a short copy's word.
        WdTokenCopy(mem, at, cand, len);
        if (at + len == stop) [[unlikely]] {
          at = stop;
          return kCopyToLapEnd;
        }
        if (cand != at + 1 && len != 0) [[likely]] {
          // The copy's last two bytes are its source's last two: read
          // there, they need not wait for the copy's stores. Not so when
          // the source is one byte ahead (the copy's last byte lands on
          // one of them), nor for an empty copy. A one-byte copy has the
          // byte before it from the context instead, without a branch on
          // the length (the word read then starts just before the source,
          // at worst in the header).
          uint32_t last2 = uint32_t(base::loadLe16(mem + cand + len - 2)) << 16;
          uint32_t before = len >= 2 ? last2 : ctx >> 8;
          ctx = (last2 & 0xFF000000u) | (before & 0x00FF0000u);
          at += len;
        } else {
          at += len;
          ctx = contextAt(mem, at);
        }
        literalAt(rd, ranks, mem, at, ctx);
        return kCopy;
      }
    }
    literalAt(rd, ranks, mem, at, ctx);
    return kLiteral;
  };
  for (;;) {
    int r = kLiteral;
    while (at < stop) {
      // Room for a token (at most 45 bits) after a literal (at most 11).
      rd.topUp(56);
      r = token();
      // A literal takes at most 11 bits: the next token still fits.
      if (r == kLiteral && at < stop) r = token();
      if (r == kFailed) return kExpandFailed;
    }
    done += at - start;
    if (done == n) break;
    at = 0;
    ctx = 0;
    lap();
    // A copy up to the ring's end: its literal is the ring's first byte.
    if (r == kCopyToLapEnd) literalAt(rd, ranks, mem, at, ctx);
  }
  if (rd.overrun()) return kExpandFailed;
  pos += uint32_t((rd.bytesConsumed() + 1) & ~size_t(1));
  if (length < pos + 2) return kExpandFailed;
  uint32_t t = base::loadLe16(packet + pos);
  pos += 2;
  if (t > length - pos || t > room - n) return kExpandFailed;
  // The raw bytes in at most two pieces around the ring's end.
  uint32_t from = (wr + n) & mask, first = std::min(t, size - from);
  std::memcpy(mem + from, packet + pos, first);
  std::memcpy(mem, packet + pos + first, t - first);
  ring->WR += n + t;
  return 0;
}

#if PORTIVO_BITOPS
// Shifts by a register without the count register: fewer moves.
[[PORTIVO_BITOPS_TARGET]] uint32_t expandBitOps(const uint8_t* packet, uint32_t length, WdRing* ring) {
  return expand(packet, length, ring);
}
#endif

}  // namespace

uint32_t V2Expander(const uint8_t* packet, uint32_t length, WdRing* ring) {
#if PORTIVO_BITOPS
  if (base::cpuHasBitOps()) return expandBitOps(packet, length, ring);
#endif
  return expand(packet, length, ring);
}
