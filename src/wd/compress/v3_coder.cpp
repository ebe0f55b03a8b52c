// Version 3 coded stream: the coders, the shared ring and its context table,
// strings, and the symmetric reduce/expand primitives.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/cpu.h"
#include "runtime/log/trace.h"
#include "wd/compress/ring.h"
#include "wd/compress/v3.h"
#include "wd/compress/v3_internal.h"

namespace {

constexpr uint8_t kBase[9] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint8_t kExtra[9] = {0, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint16_t kStartFreq[9] = {1, 1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint8_t kStartPtr[9] = {0, 0, 1, 2, 4, 8, 16, 32, 64};

constexpr uint8_t nextRankOf(uint32_t t) {
  uint32_t k = t < 2 ? t : 32u - uint32_t(__builtin_clz(t));
  if (k <= 1) return uint8_t(t);
  uint32_t last = kBase[k] + (1u << kExtra[k]) - 1;
  return t == last ? kBase[k] : uint8_t(t + 1);
}
struct NextRankTable {
  uint8_t next[256];
  constexpr NextRankTable() : next() {
    for (uint32_t t = 0; t < 256; ++t) next[t] = nextRankOf(t);
  }
};
constexpr NextRankTable kNextRank;
inline uint8_t nextRank(uint8_t t) { return kNextRank.next[t]; }

void coderStart(V3Coder* c) {
  for (int i = 0; i < 256; ++i) c->rankToSym[i] = c->symToRank[i] = uint8_t(i);
  for (int k = 0; k < 9; ++k) {
    c->ptr[k] = kStartPtr[k];
    c->freq[k] = kStartFreq[k];
  }
  c->interval = 50;
  c->countdown = 0;
}

// A coder's codes (and, for an expander, its decode table) from its
// frequencies; below, by MakeHuffmanCodes.
void makeCodes(V3HuffNode* nodes, V3Coder* c, bool expander);

// ---- the reducer's run ----

// Bits of a run that writes: whole bytes leave four at a time. Every value
// put has no bits above its length.
struct OutBits {
  static constexpr bool kWrites = true;
  uint8_t* out;
  size_t pos;
  uint64_t acc;
  unsigned count;
  explicit OutBits(const wdbits::Writer& w) : out(w.out), pos(w.pos), acc(w.acc), count(w.count) {}
  void put(uint32_t value, unsigned bits) {
    acc |= uint64_t(value) << count;
    count += bits;
    if (count >= 32) {
      base::storeLe32(out + pos, uint32_t(acc));
      pos += 4;
      acc >>= 32;
      count -= 32;
    }
  }
  uint64_t bits() const { return pos * 8 + count; }
  // Leaves the writer as its own puts would have: fewer than 8 bits pending.
  void storeTo(wdbits::Writer& w) {
    for (; count >= 8; count -= 8, acc >>= 8) out[pos++] = uint8_t(acc);
    w.pos = pos;
    w.acc = acc;
    w.count = count;
  }
};

// Bits of a run without an output buffer: only their number.
struct CountBits {
  static constexpr bool kWrites = false;
  uint64_t n;
  explicit CountBits(const wdbits::Writer& w) : n(w.bitsWritten()) {}
  void put(uint32_t, unsigned bits) { n += bits; }
  uint64_t bits() const { return n; }
  void storeTo(wdbits::Writer& w) {
    w.pos = size_t(n / 8);
    w.count = unsigned(n % 8);
  }
};

// ptr[k] of classes 3 to 8 walks [base, 2 base) with base = 2^(k-2); those
// of classes 0 to 2 stay (0, 0, 1). RunCoder::ptrs holds ptr[1..8] in bytes
// 0..7, so moving on is an add, a mask and an or; class 0 reads byte 0 as
// well, which holds its 0 too.
constexpr uint64_t kPtrOffsetMask = 0x3F1F0F0703010000ull, kPtrBase = 0x4020100804020100ull;

// The hot part of a coder, in registers for the length of a run: through
// memory, stores into the ring and the rank tables (which may alias
// anything) would force reloads, and consecutive literals of one class would
// wait on each other's pointer store.
struct RunCoder {
  V3Coder* c;
  uint64_t ptrs;
  uint8_t lengths[9];  // class k's code length plus extra bits, for a run without output
  int32_t countdown;
  RunCoder(V3Coder* coder, bool withLengths) : c(coder) {
    ptrs = base::loadLe64(c->ptr + 1);
    countdown = c->countdown;
    if (withLengths) loadLengths();
  }
  void loadLengths() {
    for (int k = 0; k < 9; ++k) lengths[k] = uint8_t(c->codes[k].length + c->codes[k].extra);
  }
  void store() {
    base::storeLe64(c->ptr + 1, ptrs);
    c->countdown = uint16_t(countdown);
  }
};

// `startBits`: where the token (its flag included) began; the words it
// reaches count towards the rebuild.
template <class Bits>
[[gnu::always_inline]] inline void putLiteral(V3State* st, uint8_t coder, RunCoder& rc, Bits& w, uint8_t sym,
                                              uint64_t startBits) {
  V3Coder* c = rc.c;
  uint8_t r = c->symToRank[sym];
  // Class k is the bit length of r; its pointer sits in byte j.
  unsigned j = 31u ^ unsigned(__builtin_clz(uint32_t(r) | 1));
  unsigned k = j + (r != 0);
  if constexpr (Bits::kWrites) {
    const V3Code code = c->codes[k];
    w.put(code.bits | uint32_t(r & code.mask) << code.length, code.length + code.extra);
  } else {
    w.put(0, rc.lengths[k]);
  }
  // Flag, code (at most 8 bits) and extra bits (at most 7) reach at most one
  // new word. Whether they do is close to a coin toss on mixed data, so it is
  // counted without a branch; only the rebuild branches.
  rc.countdown -= int32_t((w.bits() >> 4) - (startBits >> 4));
  if (rc.countdown < 0) [[unlikely]] {
    MakeHuffmanCodes(st, coder);
    rc.countdown = c->countdown;
    if constexpr (!Bits::kWrites) rc.loadLengths();
  }
  ++c->freq[k];
  // Promotion: the symbol swaps with the one at the class's pointer.
  uint8_t t = uint8_t(rc.ptrs >> (8 * j));
  rc.ptrs = ((rc.ptrs + (uint64_t(1) << (8 * j))) & kPtrOffsetMask) | kPtrBase;
  uint8_t a = c->rankToSym[t];
  c->rankToSym[t] = sym;
  c->rankToSym[r] = a;
  c->symToRank[sym] = t;
  c->symToRank[a] = r;
}

// What an expander's decode-table byte (length of code and extra bits |
// class << 4) means for the rank: its base, the mask of its extra bits and
// the code length. The length comes straight from the byte, so the reader
// moves on before the rank is known.
struct RankDecodeTable {
  uint32_t entry[256];  // base | mask << 8 | code length << 16
  constexpr RankDecodeTable() : entry() {
    for (uint32_t e = 0; e < 256; ++e) {
      uint32_t total = e & 15, k = e >> 4;
      if (k > 8 || total < kExtra[k]) continue;
      entry[e] = kBase[k] | ((1u << kExtra[k]) - 1) << 8 | (total - kExtra[k]) << 16;
    }
  }
};
constexpr RankDecodeTable kRankDecode;

// Inline, so that a run's bits stay out of memory.
template <class Bits>
[[gnu::always_inline]] inline void putStringLength(Bits& w, uint32_t h) {
  while (h >= 128) {
    w.put(0, 7);
    w.put(h & 127, 7);
    h >>= 7;
  }
  unsigned k = wdbits::bitLength(h) - 1;
  w.put(1u << k, k + 1);
  w.put(h - (1u << k), k);
}

// -1 on a third 7-bit group.
int64_t getStringLength(wdbits::Reader& r) {
  int64_t value = 0;
  unsigned shift = 0;
  for (int group = 0;; ++group) {
    uint32_t bits = r.peek(7);
    if (bits == 0) {
      if (group == 2) return -1;
      r.skip(7);
      value |= int64_t(r.get(7)) << shift;
      shift += 7;
      continue;
    }
    unsigned k = unsigned(__builtin_ctz(bits));
    r.skip(k + 1);
    uint32_t h = (1u << k) + r.get(k);
    return value | (int64_t(h) << shift);
  }
}

// The context of ring position `at`: the three bytes before it, those
// before the ring's start zero.
inline uint32_t ringContext(const uint8_t* ring, uint32_t at) {
  return (at >= 1 ? uint32_t(ring[at - 1]) << 24 : 0) | (at >= 2 ? uint32_t(ring[at - 2]) << 16 : 0) |
         (at >= 3 ? uint32_t(ring[at - 3]) << 8 : 0);
}

// Copies `run` bytes of a string from ring position `source` to `wp` as a
// forward byte loop would, and returns the context of the position after
// them. Only its two top bytes are sure: a literal without a prediction
// follows every string, and after it those are all its context keeps.
// `continued`: the string goes on from an earlier run, perhaps at the ring's
// start.
[[gnu::always_inline]] inline uint32_t copyString(uint8_t* ring, uint32_t wp, uint32_t source, uint32_t run,
                                                  bool continued) {
  // A source shortly behind repeats the string's own bytes (by positions:
  // not one ahead, on the position itself or at least `run` behind). An
  // empty run takes the short copy's road, which then changes nothing.
  if (wp - source - 1 < run - uint32_t(run != 0)) {
    wdcopy::forwardOutOfLine(ring + wp, ring + source, run);
    return ringContext(ring, wp + run);
  }
  // Otherwise every source byte is read before any is written, so the
  // string's last bytes are read at the source, before the copy: they need
  // not wait for its stores. The byte before a string's source is the one
  // before the string (the predicted byte, or the last one an earlier run
  // copied from there), so one word serves every length; the word before
  // the ring is this state's memory.
  uint32_t after = base::loadLe32(ring + source + run - 4);
  // The context table after the ring leaves room for a short copy's word.
  if (run <= 16) [[likely]]
    WdShortCopy(ring + wp, ring + source, run);
  else if (run <= 64)
    wdcopy::medium(ring + wp, ring + source, run);
  else if (run <= 128)
    // Common in session data: the call and its loop's guesses cost more
    // than the words.
    wdcopy::large(ring + wp, ring + source, run);
  else
    wdcopy::forwardOutOfLine(ring + wp, ring + source, run);
  // Not so for a string that goes on at the ring's start after a wrap: the
  // byte before it is none of the ring's.
  return !continued || wp + run >= 2 ? after : ringContext(ring, wp + run);
}

// Reads a string length in the expander; false after setting an error.
bool readString(V3State* st, wdbits::Reader& rd, const char* where, int64_t* out) {
  int64_t h = getStringLength(rd);
  if (h < 0) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "%s: Infeasibly large string length = %ld\n", where, long(h));
    st->expanderError = kV3ErrStringGroups;
    return false;
  }
  if (h >= 128 && h > int64_t(st->maxVirtualWrite)) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "%s: string (%ld) longer than max virtual write (%ld)\n",
              where, long(h), long(st->maxVirtualWrite));
    st->expanderError = kV3ErrStringTooLong;
    return false;
  }
  *out = h;
  return true;
}

}  // namespace

void v3RemakeSymbolRanks(V3State* st, uint8_t coder) {
  V3Coder* c = v3Coder(st, coder);
  for (int r = 0; r < 256; ++r) c->symToRank[c->rankToSym[r]] = uint8_t(r);
}

V3Coder* v3Coder(V3State* st, uint8_t coder) {
  if (coder < st->codersMade)
    return reinterpret_cast<V3Coder*>(reinterpret_cast<uint8_t*>(st) + kV3StateBytes + coder * kV3CoderBytes);
  return reinterpret_cast<V3Coder*>(st->ringArea + (coder - st->codersMade) * kV3ExtraCoderBytes);
}

uint32_t V3QuerySize(uint32_t p, uint32_t n) {
  if (p < 12 || p > 20) return 0;
  return (1u << p) + n * kV3CoderBytes + (1u << (p - 1)) + kV3StateBytes;
}

V3State* V3StateOf(uint8_t* memory) { return reinterpret_cast<V3State*>(memory); }

void V3Init(uint8_t* memory, uint32_t p, uint32_t n, int mode) {
  auto* st = new (memory) V3State();
  st->mode = uint8_t(mode);
  st->codersMade = n;
  st->p = p;
  st->ringArea = memory + kV3StateBytes + n * kV3CoderBytes + 4;
  st->ring = st->ringArea;
  st->ringSize = (1u << p) - 4;
  st->posMask = (1u << p) - 1;
  st->contexts = reinterpret_cast<uint32_t*>(memory + kV3StateBytes + n * kV3CoderBytes + (1u << p));
  st->hashMask = (1u << (p - 3)) - 1;
  st->hashShift = ((35 - p) & 0xFE) | 1;
  st->contextMask = ((1u << p) - 1) ^ 0xFFFFFF;
  st->stringLeft = -1;
}

bool V3DefineCoders(V3State* st, uint32_t n, uint32_t maxVirtualWrite) {
  if (n > 255) return false;
  uint32_t full = (1u << st->p) - 4;
  if (n > st->codersMade) {
    uint32_t extra = (n - st->codersMade) * kV3ExtraCoderBytes;
    if (extra >= full / 2) return false;
    st->ring = st->ringArea + extra;
    st->ringSize = full - extra;
    std::memset(st->ringArea, 0, extra);
  }
  // Every coder starts alike: its start state with its first codes is made
  // once, not a tree and a table for each coder of each session.
  static const V3Coder fresh = [] {
    V3Coder c{};
    V3HuffNode nodes[16];
    coderStart(&c);
    makeCodes(nodes, &c, true);
    return c;
  }();
  st->codersDefined = n;
  for (uint32_t i = 0; i < n; ++i) {
    V3Coder* c = v3Coder(st, uint8_t(i));
    // A reducer's coder has no decode table.
    std::memcpy(static_cast<void*>(c), &fresh, st->mode ? offsetof(V3Coder, decode) : sizeof fresh);
  }
  st->maxVirtualWrite = maxVirtualWrite;
  st->initialised = 1;
  return true;
}

uint32_t V3CodersDefined(const V3State* st) { return st->codersDefined; }
uint32_t V3RingSize(const V3State* st) { return st->ringSize; }
void V3SetLightweight(V3State* st, bool on) { st->lightweight = on; }
int V3ExpanderError(const V3State* st) { return st->expanderError; }
int V3ParserError(const V3State* st) { return st->parserError; }

// The sorted list is list[head, head + count): taking the first two moves
// the head, and an inserted node moves back into place by swaps (a call to
// memmove for each insertion cost more than the rest of the rebuild).
namespace {

void makeCodes(V3HuffNode* nodes, V3Coder* c, bool expander) {
  uint8_t list[32];
  int head = 0, count = 0;
  auto insert = [&](uint8_t node) {
    uint8_t* l = list + head;
    uint32_t v = nodes[node].count;
    int at;
    if (count == 0 || v <= nodes[l[0]].count) {
      at = 0;
    } else if (v >= nodes[l[count - 1]].count) {
      at = count;
    } else {
      at = 1;
      while (nodes[l[at]].count < v) ++at;
    }
    l[count] = node;
    for (int i = count; i > at; --i) std::swap(l[i], l[i - 1]);
    ++count;
  };
  for (uint8_t k = 0; k < 9; ++k) {
    nodes[k] = V3HuffNode{c->freq[k], 0xFF, 0};
    insert(k);
  }
  for (uint8_t i = 0; i < 7; ++i) {
    uint8_t a = list[head], b = list[head + 1];
    head += 2;
    count -= 2;
    uint8_t inner = uint8_t(9 + i);
    nodes[inner] = V3HuffNode{nodes[a].count + nodes[b].count, 0xFF, 0};
    nodes[a].parent = nodes[b].parent = inner;
    nodes[a].bit = 0;
    nodes[b].bit = 1;
    insert(inner);
  }
  nodes[list[head]].bit = 0;
  nodes[list[head + 1]].bit = 1;
  nodes[list[head]].parent = nodes[list[head + 1]].parent = 0xFF;
  uint16_t ofLength[9] = {};  // the classes of each code length, as bits
  for (int k = 0; k < 9; ++k) {
    uint32_t bits = 0, len = 0;
    for (uint8_t n = uint8_t(k); n != 0xFF; n = nodes[n].parent) {
      bits = (bits << 1) | nodes[n].bit;  // the topmost ancestor ends up as bit 0
      ++len;
    }
    c->codes[k] = V3Code{uint8_t(len), uint8_t(bits), kExtra[k], uint8_t((1u << kExtra[k]) - 1)};
    ofLength[len] = uint16_t(ofLength[len] | 1u << k);
  }
  if (expander) {
    // Index i holds the code its low bits begin with. Every code lies in a
    // full tree of at most 8 levels, so the first 2^l entries repeat every
    // 2^l for the codes of up to l bits: double them, then place each code
    // of l + 1 bits at its own index (no shorter code begins it).
    uint8_t* d = c->decode;
    for (uint32_t len = 1, half = 1; len <= 8; ++len, half <<= 1) {
      if (len > 1) {
        if (half < 8)
          for (uint32_t i = 0; i < half; ++i) d[half + i] = d[i];
        else
          for (uint32_t i = 0; i < half; i += 8) std::memcpy(d + half + i, d + i, 8);
      }
      for (uint32_t m = ofLength[len]; m; m &= m - 1) {
        uint32_t k = uint32_t(__builtin_ctz(m));
        d[c->codes[k].bits] = uint8_t((len + kExtra[k]) | k << 4);
      }
    }
  }
  for (int k = 0; k < 9; ++k) c->freq[k] = uint16_t(c->freq[k] / 2 + 1);
  c->countdown = c->interval;
  if (c->interval < 500) c->interval = uint16_t(std::min(500, 3 * c->interval / 2));
}

}  // namespace

void MakeHuffmanCodes(V3State* st, uint8_t coder) { makeCodes(st->nodes, v3Coder(st, coder), !st->mode); }

void V3CoderCode(V3State* st, uint8_t coder, int cls, uint8_t* length, uint8_t* bits) {
  V3Coder* c = v3Coder(st, coder);
  *length = c->codes[cls].length;
  *bits = c->codes[cls].bits;
}
uint8_t V3CoderRank(V3State* st, uint8_t coder, uint8_t symbol) {
  return v3Coder(st, coder)->symToRank[symbol];
}

// ---- expansion ----

namespace {

// A literal at the reader (code and extra bits, at most 15, in one look).
// Words finished since the token's start count towards the rebuild: at most
// one, as a flag and a literal take at most 16 bits. Only the rank-to-symbol
// half of the coder is kept; a history pass remakes the other half first. A
// function rather than a lambda that the run's other lambdas hold: through
// their closures the reader would have to live in memory.
[[gnu::always_inline]] inline uint8_t expandLiteral(V3State* st, uint8_t coder, V3Coder* c,
                                                    wdbits::RunReader& rd, uint32_t& countdown,
                                                    uint32_t flagBits) {
  uint32_t phase = (uint32_t(rd.consumedBits()) - flagBits) & 15;
  uint32_t look = uint32_t(rd.acc);
  uint8_t e = c->decode[look & 0xFF];
  uint32_t d = kRankDecode.entry[e];
  uint32_t r = (d & 0xFF) | ((look >> (d >> 16)) & ((d >> 8) & 0xFF));
  unsigned used = e & 15u;
  rd.skip(used);
  uint8_t sym = c->rankToSym[r];
  unsigned words = (phase + flagBits + used) >> 4;
  if (words > countdown) [[unlikely]] {
    MakeHuffmanCodes(st, coder);
    countdown = c->countdown;
  } else {
    countdown -= words;
  }
  uint32_t k = e >> 4;
  ++c->freq[k];
  uint8_t t = c->ptr[k];
  c->ptr[k] = nextRank(t);
  c->rankToSym[r] = c->rankToSym[t];
  c->rankToSym[t] = sym;
  return sym;
}

[[gnu::always_inline]] inline void expandRun(V3State* st, uint8_t coder, uint32_t n, const char* where) {
  V3Coder* const c = v3Coder(st, coder);
  uint8_t* const ring = st->ring;
  uint32_t* const contexts = st->contexts;
  const uint32_t ringSize = st->ringSize, posMask = st->posMask, contextMask = st->contextMask;
  const uint32_t hashShift = st->hashShift, hashMask = st->hashMask;
  // Locals while a run is made: stores into the ring would otherwise force
  // them back to memory after every byte. Few of them live from token to
  // token, so that the reader stays in registers: the bits taken since the
  // part's start are the reader's own count, the bytes left are the
  // distance to `end`, and the string state is kept only where the run
  // stops inside or right after a string (its source matters only then).
  wdbits::RunReader rd(st->r);
  uint32_t countdown = c->countdown;
  uint32_t wp = st->writePos;
  const uint32_t end = wp + n;
  int64_t stringLeft = -1;
  uint32_t stringSource = st->stringSource;
  uint32_t ctx = ringContext(ring, wp);
  // The rest of a string, `left` bytes from `source`, then the literal that
  // always follows it (that one is not entered in the context table). False
  // where the run stops: inside the string or right after it (the string
  // stays open), or on a source outside the ring.
  // `refill`: the reader may hold fewer bits than a literal needs.
  // `continued`: the string comes from an earlier run.
  auto finishString = [&](int64_t left, uint32_t source, bool refill, bool continued)
      __attribute__((always_inline)) {
    // A string of one byte (only the predicted one) leaves nothing to copy:
    // it goes through the copy as an empty run rather than a branch of its
    // own, which session data makes hard to guess.
    {
      // min(left, end - wp) by a mask: a branch would miss as the one above.
      int64_t over = left - int64_t(end - wp);
      uint32_t run = uint32_t(left - (over & ~(over >> 63)));
      // The source is checked for what is copied; an empty run passes.
      if (source + run > ringSize + (uint32_t(run == 0) << 31)) {
        st->expanderError = kV3ErrStringSource;
        stringLeft = left;
        stringSource = source;
        return false;
      }
      uint32_t after = copyString(ring, wp, source, run, continued);
      ctx = run ? after : ctx;
      wp += run;
      source += run;
      left -= run;
    }
    if (left > 0 || wp == end) {
      stringLeft = left;
      stringSource = source;
      return false;
    }
    if (refill) rd.topUp(40);
    uint8_t byte = expandLiteral(st, coder, c, rd, countdown, 0);
    ring[wp++] = byte;
    ctx = ctx >> 8 | uint32_t(byte) << 24;
    return true;
  };
  if (st->stringLeft < 0 || finishString(st->stringLeft, st->stringSource, true, true)) {
    while (wp != end) {
      // A flag and a literal (at most 16 bits), or a flag and a short string
      // length, without further refills.
      rd.topUp(40);
      uint32_t idx = ((ctx >> hashShift) ^ (ctx >> 8)) & hashMask;
      uint32_t e = contexts[idx];
      uint32_t flagBits = 0;
      if (((e ^ ctx) & contextMask) == 0) {
        uint32_t flag = uint32_t(rd.acc) & 1;
        rd.skip(1);
        flagBits = 1;
        if (flag == 0) {
          uint8_t byte = uint8_t(e >> 24);
          uint32_t cand = e & posMask;
          // The ring is read before this position is written: after a wrap
          // the candidate can be the position itself.
          bool string = cand < ringSize && ring[cand] == byte;
          contexts[idx] = (e & 0xFF000000u) | (ctx & contextMask) | wp;
          ring[wp++] = byte;
          ctx = ctx >> 8 | uint32_t(byte) << 24;
          if (!string) continue;
          // Lengths below 128 (one group, at most 13 bits) inline: the
          // loop's refill left room for them, their flag and the literal
          // after the string. One formula for all of them: a table for the
          // short ones beside it cost a branch that session data makes hard
          // to guess.
          uint32_t head = uint32_t(rd.acc) & 127;
          if (head) [[likely]] {
            unsigned k = unsigned(__builtin_ctz(head));
            int64_t left = int64_t((1u << k) + (uint32_t(rd.acc >> (k + 1)) & ((1u << k) - 1))) - 1;
            rd.skip(2 * k + 1);
            if (!finishString(left, cand + 1, false, false)) break;
          } else {
            // Through a copy, so that the reader itself stays in registers.
            wdbits::Reader slow = rd.reader();
            int64_t h;
            bool ok = readString(st, slow, where, &h);
            rd = wdbits::RunReader(slow);
            if (!ok || !finishString(h - 1, cand + 1, true, false)) break;
          }
          continue;
        }
      }
      uint8_t byte = expandLiteral(st, coder, c, rd, countdown, flagBits);
      contexts[idx] = (uint32_t(byte) << 24) | (ctx & contextMask) | wp;
      ring[wp++] = byte;
      ctx = ctx >> 8 | uint32_t(byte) << 24;
    }
  }
  c->countdown = uint16_t(countdown);
  st->r = rd.reader();
  st->writePos = wp;
  st->stringLeft = stringLeft;
  st->stringSource = stringSource;
}

#if PORTIVO_BITOPS
// Shifts by a register without the count register: fewer moves, and the
// reader's shifts leave the flags alone.
[[PORTIVO_BITOPS_TARGET]] void expandRunBitOps(V3State* st, uint8_t coder, uint32_t n, const char* where) {
  expandRun(st, coder, n, where);
}
#endif

}  // namespace

void v3ExpandRun(V3State* st, uint8_t coder, uint32_t n, const char* where) {
  if (st->expanderError) return;
#if PORTIVO_BITOPS
  if (base::cpuHasBitOps()) return expandRunBitOps(st, coder, n, where);
#endif
  expandRun(st, coder, n, where);
}

void ExpandBytes(V3State* st, uint8_t coder, int32_t n) {
  if (n <= 0) return;
  int32_t allowed = std::max(0, std::min(n, st->bytesToMake));
  st->bytesToMake -= n;
  if (st->reducing) {
    v3ReduceRun(st, coder, uint32_t(allowed));
    return;
  }
  v3ExpandRun(st, coder, uint32_t(allowed), "ExpandBytes");
}

uint8_t ExpandByte(V3State* st, uint8_t coder) {
  bool allowed = st->bytesToMake > 0;
  --st->bytesToMake;
  if (!allowed) return 0;
  uint32_t at = st->writePos;
  if (st->reducing)
    v3ReduceRun(st, coder, 1);
  else
    v3ExpandRun(st, coder, 1, "ExpandByte");
  return st->writePos > at ? st->ring[at] : 0;
}

// ---- reduction ----

namespace {

template <class Bits>
[[gnu::always_inline]] inline void reduceRun(V3State* st, uint8_t coder, uint32_t n, size_t stop) {
  uint8_t* const ring = st->ring;
  const uint8_t* const in = st->input;
  const uint32_t inLimit = st->inLimit, ringSize = st->ringSize, posMask = st->posMask,
                 contextMask = st->contextMask;
  const uint32_t hashShift = st->hashShift, hashMask = st->hashMask;
  uint32_t* const contexts = st->contexts;
  // A token may start while the output is below `stop` bytes.
  const uint64_t stopBits = stop >= (SIZE_MAX >> 4) ? UINT64_MAX : stop ? uint64_t(stop) * 8 - 7 : 0;
  // Locals while the run is made: stores into the ring would otherwise force
  // every field back to memory after each byte.
  Bits w(st->w);
  RunCoder rc(v3Coder(st, coder), !Bits::kWrites);
  uint32_t wp = st->writePos, inPos = st->inPos, stringSource = st->stringSource;
  int64_t stringLeft = st->stringLeft;
  // The context rolls along; a string's copy gives the one after it.
  uint32_t ctx = ringContext(ring, wp);
  while (n && inPos < inLimit) {
    if (stringLeft > 0) {
      uint32_t run = uint32_t(std::min<int64_t>(stringLeft, n));
      ctx = copyString(ring, wp, stringSource, run, true);
      wp += run;
      stringSource += run;
      stringLeft -= run;
      inPos += run;
      n -= run;
      continue;
    }
    if (stringLeft == 0) {
      // The literal after a string: no prediction, no table entry.
      uint8_t byte = in[inPos];
      stringLeft = -1;
      putLiteral(st, coder, rc, w, byte, w.bits());
      ring[wp++] = byte;
      ctx = ctx >> 8 | uint32_t(byte) << 24;
      ++inPos;
      --n;
      continue;
    }
    // Bytes outside strings, up to the next string.
    const uint8_t* p = in + inPos;
    const uint8_t* const end = p + std::min(n, inLimit - inPos);
    bool string = false;
    while (p < end) {
      if (Bits::kWrites && w.bits() >= stopBits) break;
      const uint64_t start = w.bits();
      uint8_t byte = *p;
      uint32_t idx = ((ctx >> hashShift) ^ (ctx >> 8)) & hashMask;
      uint32_t e = contexts[idx];
      contexts[idx] = (uint32_t(byte) << 24) | (ctx & contextMask) | wp;
      const bool predicted = ((e ^ ctx) & contextMask) == 0;
      if (predicted && uint8_t(e >> 24) == byte) {
        w.put(0, 1);
        uint32_t cand = e & posMask;
        if (cand < ringSize && ring[cand] == byte) {
          st->writePos = wp;
          uint32_t h = v3MatchLength(st, cand, uint32_t(p - in));
          putStringLength(w, h);
          stringLeft = int64_t(h) - 1;
          stringSource = cand + 1;
          string = true;
        }
      } else {
        // The flag (or none) without a branch of its own.
        w.put(uint32_t(predicted), unsigned(predicted));
        putLiteral(st, coder, rc, w, byte, start);
      }
      ring[wp++] = byte;
      ctx = ctx >> 8 | uint32_t(byte) << 24;
      ++p;
      if (string) break;
    }
    uint32_t done = uint32_t(p - in) - inPos;
    inPos += done;
    n -= done;
    if (!string && p < end) break;  // stopped by the room
  }
  w.storeTo(st->w);
  rc.store();
  st->writePos = wp;
  st->inPos = inPos;
  st->stringSource = stringSource;
  st->stringLeft = stringLeft;
}

#if PORTIVO_BITOPS
// A literal's class is found on the run's critical path: lzcnt does it in
// one cycle where bsr takes four (about a tenth of the history pass).
template <class Bits>
[[PORTIVO_BITOPS_TARGET]] void reduceRunBitOps(V3State* st, uint8_t coder, uint32_t n, size_t stop) {
  reduceRun<Bits>(st, coder, n, stop);
}
#endif

}  // namespace

void v3ReduceRun(V3State* st, uint8_t coder, uint32_t n, size_t stop) {
  // Without output there is no room to stop at.
  const bool out = st->w.out;
#if PORTIVO_BITOPS
  if (base::cpuHasBitOps()) {
    if (out)
      reduceRunBitOps<OutBits>(st, coder, n, stop);
    else
      reduceRunBitOps<CountBits>(st, coder, n, stop);
    return;
  }
#endif
  if (out)
    reduceRun<OutBits>(st, coder, n, stop);
  else
    reduceRun<CountBits>(st, coder, n, stop);
}

// How far the input from `pos` on repeats the ring from `cand` on; at least 1.
// Ring positions from the write position on are the input's own bytes (the
// string overlaps what it writes).
uint32_t v3MatchLength(V3State* st, uint32_t cand, uint32_t pos) {
  const uint8_t* ring = st->ring;
  const uint8_t* in = st->input + pos;
  uint32_t at = st->writePos;
  uint32_t most = std::min<uint32_t>(st->inLimit - pos, st->ringSize - cand);
  most = std::min<uint32_t>(most, std::max<uint32_t>(st->maxVirtualWrite, 127));
  auto source = [&](uint32_t q) { return (cand < at && q >= at) ? in + (q - at) : ring + q; };
  uint32_t h = 1;
  // Eight bytes at a time where they lie on one side of the write position.
  while (h + 8 <= most) {
    uint32_t q = cand + h;
    if (cand < at && q < at && q + 8 > at) {
      if (*source(q) != in[h]) return h;
      ++h;
      continue;
    }
    uint64_t diff = base::loadLe64(source(q)) ^ base::loadLe64(in + h);
    if (diff) return h + unsigned(__builtin_ctzll(diff)) / 8;
    h += 8;
  }
  while (h < most && *source(cand + h) == in[h]) ++h;
  return h;
}

void v3PartStart(V3State* st) {
  if (st->ringSize - st->writePos <= 2048) st->writePos = 0;
}

void putStringLengthExt(wdbits::Writer& w, uint32_t h) { putStringLength(w, h); }

bool v3RestartExpander(V3State* st) {
  if (st->r.get(1)) {
    st->stringLeft = 0;
    return true;
  }
  int64_t h;
  if (!readString(st, st->r, "RestartExpander", &h)) return false;
  st->stringLeft = h;
  return true;
}

bool DataLooksCompressible(const uint8_t* bytes, uint32_t length) {
  if (length < 350) return true;
  uint32_t last[256];
  for (uint32_t i = 0; i < 256; ++i) last[i] = i;
  for (uint32_t i = 0; i < 128; ++i) last[bytes[i]] = 256 + i;
  uint64_t sum = 0, n = 0;
  for (uint32_t i = 128; i + 4 < length; i += 4) {
    for (uint32_t k = i; k < i + 4; ++k) {
      sum += 256 + k - last[bytes[k]];
      last[bytes[k]] = 256 + k;
      ++n;
    }
  }
  uint64_t average = n ? (sum + n / 2) / n : 0;
  RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "DataLooksCompressible: AVERAGE DISTANCE = %ld\n", long(average));
  return average < 190;
}
