// Version 1: an LZ bit stream whose reducer keeps only positions and 20-bit
// keys of its window, and whose expander's output ring is the history.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/cpu.h"
#include "wd/compress/bits.h"
#include "wd/compress/ring.h"
#include "wd/compress/wd_compress.h"

namespace {

// A slot index fits in 11 bits because a bucket has at most 2^(15 - 4) = 2048 slots. The upper 21
// bits hold a position or a key.
constexpr uint32_t kLinkMask = 0x7FF;
constexpr uint16_t kNoSlot = 0xFFFF;
constexpr uint32_t kStateBytes = 64;

// Lies in the caller's memory right after the input ring, with the slot table 64 bytes further on.
// The assertion below keeps the two apart when fields are added.
struct V1State {
  uint32_t p;
  uint32_t counter;  // window position of the next input byte
  uint8_t last[2];   // the two bytes before it
  uint16_t lastBucket;
  uint16_t lastSlot;
  uint16_t roundRobin[16];
};
static_assert(sizeof(V1State) <= kStateBytes);

// Each slot does two unrelated jobs: it records one window position, and its word2 link is the
// list head for the keys that hash to its index. Writing one job must leave the other's bits
// alone.
struct Slot {
  uint32_t word1;  // position << 11 | link to the slot of the next position
  uint32_t word2;  // key << 11 | head link of the keys hashed here
};

// Finds matches without a copy of the window. Each position is stored under the three bytes that
// end there, in one of 16 buckets, and links to the slot of the next position, so a match is
// followed by walking links. The table has 2^p slots in all.
struct V1Reducer_ {
  V1State* st;
  Slot* table;
  uint32_t perBucket;

  explicit V1Reducer_(WdRing* ring) {
    st = reinterpret_cast<V1State*>(ring->memory + ring->size);
    table = reinterpret_cast<Slot*>(ring->memory + ring->size + kStateBytes);
    perBucket = 1u << (st->p - 4);
  }
  Slot& slot(uint32_t bucket, uint32_t index) { return table[bucket * perBucket + index]; }
  static uint32_t bucketOf(uint8_t b0, uint8_t b1, uint8_t b2) {
    uint32_t x = b0 ^ b1 ^ b2;
    return (x ^ (x >> 4)) & 15;
  }
  // The key leaves out the high half of b2, but the bucket makes up for it: the bucket is the xor
  // of both halves of b0 ^ b1 ^ b2, so with the key known it yields those four bits. Equal key and
  // equal bucket therefore mean three equal bytes, and no byte comparison is needed.
  static uint32_t keyOf(uint8_t b0, uint8_t b1, uint8_t b2) { return b0 | (b1 << 8) | ((b2 & 15u) << 16); }
  uint32_t hashOf(uint32_t key) const { return (key ^ (key >> 11)) & (perBucket - 1); }

  void insert(uint32_t pos, uint8_t b0, uint8_t b1, uint8_t b2) {
    uint32_t bucket = bucketOf(b0, b1, b2), key = keyOf(b0, b1, b2);
    uint32_t index = st->roundRobin[bucket]++ & (perBucket - 1);
    Slot& s = slot(bucket, index);
    s.word1 = pos << 11;
    // The old link is kept because it belongs to the keys hashed here, not to the position being
    // replaced.
    s.word2 = (key << 11) | (s.word2 & kLinkMask);
    // Only the index is linked. The bucket is worked out again from the bytes when the link is
    // followed.
    if (st->lastSlot != kNoSlot) {
      Slot& prev = slot(st->lastBucket, st->lastSlot);
      prev.word1 = (prev.word1 & ~kLinkMask) | index;
    }
    Slot& head = slot(bucket, hashOf(key));
    head.word2 = (head.word2 & ~kLinkMask) | index;
    st->lastBucket = uint16_t(bucket);
    st->lastSlot = uint16_t(index);
  }

  // Moves positions down by 14 windows before they can outgrow their 21 bits. With a window of
  // 1024 and counter 15400, the counter becomes 1064 and the oldest kept position goes from 14376
  // to 40. Older entries get position 0, which V1Reducer refuses as a candidate.
  void renormalize() {
    uint32_t window = 1u << st->p;
    uint32_t oldest = st->counter - window, shift = 14 * window;
    for (uint32_t i = 0; i < 16 * perBucket; ++i) {
      uint32_t pos = table[i].word1 >> 11;
      if (pos < oldest) table[i].word1 &= kLinkMask;
      else table[i].word1 -= shift << 11;
    }
    st->counter -= shift;
  }
};

// Every form starts with a 1 bit, which tells a match from a literal. 8 * len - 33 is (len - 5)
// above three 1 bits, and 64 * len - 705 is (len - 12) above six: length 20 is written as 575 = 8
// * 64 + 63.
void writeLength(wdbits::Writer& w, uint32_t len) {
  if (len == 3) w.put(3, 3);
  else if (len == 4) w.put(5, 3);
  else if (len <= 11) w.put(8 * len - 33, 6);
  else if (len <= 42) w.put(64 * len - 705, 11);
  else if (len < 298) { w.put(2047, 11); w.put(len - 43, 8); }
  else { w.put(2047, 11); w.put(255, 8); w.put(len, 13); }
}

// Needs d of at least 2, or v has no top bit; the matches found here start at 3. For 300, v is
// 299, so g is 8 and the low bits are 299 - 256 = 43.
void writeDistance(wdbits::Writer& w, uint32_t d) {
  uint32_t v = d - 1;
  unsigned g = wdbits::bitLength(v) - 1;
  w.put(g, 4);
  w.put(v & ((1u << g) - 1), g);
}

}  // namespace

uint32_t V1ReducerQuerySize(uint32_t p, uint32_t s) {
  if (p < 10 || p > 15 || s > 16) return 0;
  // Eight bytes for each of the 2^p slots, the input ring, and the state.
  return 8 * (1u << p) + (1u << s) + kStateBytes;
}

uint32_t V1ExpanderQuerySize(uint32_t p) { return (p < 10 || p > 15) ? 0 : (1u << p); }

void V1ReducerInit(WdRing* ring, uint32_t p, uint32_t s, uint8_t* memory, uint32_t bufferSize) {
  ring->memory = memory;
  ring->size = 1u << s;
  ring->mask = ring->size - 1;
  ring->WB = ring->WR = 0;
  ring->WL = std::min(ring->size, 3 * bufferSize);
  auto* st = reinterpret_cast<V1State*>(memory + ring->size);
  st->p = p;
  // Counting starts a full window in, so renormalize can subtract a window without wrapping.
  st->counter = 1u << p;
  st->last[0] = st->last[1] = 0;
  st->lastSlot = kNoSlot;
}

void V1ExpanderInit(WdRing* ring, uint32_t p, uint8_t* memory) {
  ring->memory = memory;
  ring->size = 1u << p;
  ring->mask = ring->size - 1;
  ring->WB = ring->WR = 0;
  ring->WL = 1u << (p - 1);
}

void V1Reducer(WdRing* ring, WdReduceOutput* out) {
  V1Reducer_ r(ring);
  V1State* st = r.st;
  uint32_t window = 1u << st->p;
  uint32_t avail = ring->WR - ring->WB;
  out->byteCount = 0;
  if (avail == 0 || out->maxByteCount < 3) return;
  // A stored block must keep bit 15 of its header set.
  uint32_t raw = std::min<uint32_t>({avail, uint32_t(out->maxByteCount) - 2, 0x7FFF});
  if (st->counter > 15 * window) r.renormalize();

  auto in = [&](uint32_t i) -> uint8_t { return ring->memory[(ring->WB + i) & ring->mask]; };
  auto before = [&](int64_t i) -> uint8_t {  // input byte i, or one of the last two for i < 0
    return i >= 0 ? in(uint32_t(i)) : st->last[2 + i];
  };

  uint32_t consumed = 0, tokens = 0;
  wdbits::Writer w(out->data + 2);
  // The tokens may take more input than a stored block could carry; a
  // fallback to a stored block only happens when they took no more than it.
  uint32_t n = avail;
  if (out->maxByteCount > 10) {
    // Keeps two bytes for the header and eight to spare. A token takes at most 32 + 4 + 14 = 50
    // bits, so one started below `stop` still ends inside the buffer. The limit on tokens keeps
    // bit 15 of the header clear, which marks a coded block.
    size_t stop = size_t(out->maxByteCount) - 2 - 8;
    while (consumed < n && w.bytesUsed() < stop && tokens < 0x7FFF) {
      uint32_t i = consumed, here = st->counter + i, len = 1, dist = 0;
      if (i + 2 < n) {
        uint8_t b0 = in(i), b1 = in(i + 1), b2 = in(i + 2);
        uint32_t bucket = V1Reducer_::bucketOf(b0, b1, b2), key = V1Reducer_::keyOf(b0, b1, b2);
        uint32_t head = r.slot(bucket, r.hashOf(key)).word2 & kLinkMask;
        Slot* cand = &r.slot(bucket, head);
        uint32_t candPos = cand->word1 >> 11;
        // A candidate's position is that of its third byte, so the match starts two before it:
        // with here at 5000 and candPos at 4902 the distance is 100. The upper limit keeps the
        // source inside the expander's history.
        if ((cand->word2 >> 11) == key && candPos >= 2 && candPos < here &&
            here - (candPos - 2) < window - 10) {
          dist = here - (candPos - 2);
          len = 3;
          // Adds one byte at a time. The linked slot must hold the very next position and the key
          // of the last three input bytes; a link whose slot has since been reused fails one of
          // the two tests.
          while (i + len < n && len < 8191) {
            uint8_t c0 = in(i + len - 2), c1 = in(i + len - 1), c2 = in(i + len);
            Slot& next = r.slot(V1Reducer_::bucketOf(c0, c1, c2), cand->word1 & kLinkMask);
            if ((next.word1 >> 11) != candPos + len - 2 || (next.word2 >> 11) != V1Reducer_::keyOf(c0, c1, c2))
              break;
            cand = &next;
            ++len;
          }
        }
      }
      if (dist) {
        writeLength(w, len);
        writeDistance(w, dist);
      } else {
        // A literal is a 0 bit followed by the byte.
        w.put(uint32_t(in(i)) << 1, 9);
      }
      // Every byte taken is entered, literal or match. For the first two, before() reaches back to
      // the previous call's bytes, so matches can run across calls.
      for (uint32_t k = 0; k < len; ++k)
        r.insert(st->counter + i + k, before(int64_t(i + k) - 2), before(int64_t(i + k) - 1), in(i + k));
      consumed += len;
      ++tokens;
    }
  }
  w.flushToByte();
  // Coded form is used only if it covers at least `raw` bytes in no more than `raw`. A hundred
  // literals need 900 bits, or 113 bytes, and are stored instead.
  if (consumed >= raw && w.pos <= raw) {
    base::storeLe16(out->data, uint16_t(tokens));
    out->byteCount = uint16_t(2 + w.pos);
  } else {
    base::storeLe16(out->data, uint16_t(raw ^ 0xFFFF));
    for (uint32_t k = 0; k < raw; ++k) out->data[2 + k] = in(k);
    // The expander puts stored bytes into its history too, so those the token loop did not reach
    // must still be entered.
    for (uint32_t k = consumed; k < raw; ++k)
      r.insert(st->counter + k, before(int64_t(k) - 2), before(int64_t(k) - 1), in(k));
    consumed = raw;
    out->byteCount = uint16_t(2 + raw);
  }
  // last[0] must be set first: after a single byte it takes over the old last[1]. Both must be set
  // before WB moves, since in() counts from WB.
  st->last[0] = before(int64_t(consumed) - 2);
  st->last[1] = before(int64_t(consumed) - 1);
  st->counter += consumed;
  ring->WB += consumed;
  ring->WL += consumed;
}

namespace {

// `len` bytes from ring position `from` to `at`, as a forward byte loop
// over positions that wrap at the ring's end would copy them. Away from the
// end (the short copy writes 16 bytes), the shared token copy.
[[gnu::always_inline]] inline void copyInRing(uint8_t* mem, uint32_t size, uint32_t mask, uint32_t at,
                                              uint32_t from, uint32_t len) {
  if (std::max(at, from) + std::max(len, 16u) <= size) [[likely]] {
    WdTokenCopy(mem, at, from, len);
    return;
  }
  for (uint32_t k = 0; k < len; ++k) mem[(at + k) & mask] = mem[(from + k) & mask];
}

[[gnu::always_inline]] inline uint32_t expand(const uint8_t* packet, uint32_t length, WdRing* ring) {
  if (length < 2) return kExpandFailed;
  uint32_t header = base::loadLe16(packet);
  uint8_t* const mem = ring->memory;
  const uint32_t size = ring->size, mask = ring->mask, wr = ring->WR;
  // Output the caller has not taken yet must not be overwritten.
  const uint32_t room = size - std::min(size, ring->WR - ring->WB);
  if (header & 0x8000) {
    uint32_t n = header ^ 0xFFFF;
    // All limits are checked before the first byte is written, so a refused block leaves the ring
    // as it was.
    if (n > size || n > room || n > length - 2) return kExpandFailed;
    uint32_t at = wr & mask, first = std::min(n, size - at);
    std::memcpy(mem + at, packet + 2, first);
    std::memcpy(mem, packet + 2 + first, n - first);
    ring->WR += n;
    return 0;
  }
  // Input past the packet's end reads as zero bits (literals); the check
  // after the loop refuses such a packet.
  wdbits::RunReader rd(wdbits::Reader(packet + 2, length - 2));
  // `made` is kept apart from WR, which moves only at the end. A packet refused halfway may have
  // written into free room, but its bytes are never handed out.
  uint32_t made = 0, at = wr & mask;
  for (uint32_t t = 0; t < header; ++t) {
    // The longest token takes 51 bits.
    rd.topUp(51);
    const uint64_t a = rd.acc;
    if (!(a & 1)) {
      if (made >= room) return kExpandFailed;
      mem[at] = uint8_t(a >> 1);
      at = (at + 1) & mask;
      ++made;
      rd.skip(9);
      continue;
    }
    uint32_t len, dist, kind = uint32_t(a >> 1) & 3;
    unsigned used;
    // A two-byte match, a form V1Reducer does not write, has a distance code of its own: k = 3
    // with low bits 5 gives 16 + 5 = 21 in 10 bits.
    if (kind == 0) {
      uint32_t k = uint32_t(a >> 3) & 7;
      len = 2;
      dist = (2u << k) | (uint32_t(a >> 6) & ((2u << k) - 1));
      used = 7 + k;
    } else {
      // Reverses writeLength, longest prefix last. `used` counts the bits so far and so places the
      // distance field.
      if (kind < 3) {
        len = kind + 2;
        used = 3;
      } else if (uint32_t k = uint32_t(a >> 3) & 7; k < 7) {
        len = k + 5;
        used = 6;
      } else if (uint32_t y = uint32_t(a >> 6) & 31; y < 31) {
        len = y + 12;
        used = 11;
      } else if (uint32_t z = uint32_t(a >> 11) & 255; z < 255) {
        len = z + 43;
        used = 19;
      } else {
        len = uint32_t(a >> 19) & 8191;
        used = 32;
      }
      uint32_t g = uint32_t(a >> used) & 15;
      // The 1 added undoes the d - 1 of writeDistance. Length 3 at distance 300 takes 3 + 4 + 8 =
      // 15 bits.
      dist = ((1u << g) | (uint32_t(a >> (used + 4)) & ((1u << g) - 1))) + 1;
      used += 4 + g;
    }
    rd.skip(used);
    // `made` never exceeds `room`, so the subtraction cannot wrap.
    if (len > room - made) return kExpandFailed;
    copyInRing(mem, size, mask, at, (at - dist) & mask, len);
    at = (at + len) & mask;
    made += len;
  }
  // Must come before WR moves, so that tokens read from zero bits past the end are not handed out.
  if (rd.overrun()) return kExpandFailed;
  ring->WR += made;
  return 0;
}

#if PORTIVO_BITOPS
// Shifts by a register without the count register: fewer moves.
[[PORTIVO_BITOPS_TARGET]] uint32_t expandBitOps(const uint8_t* packet, uint32_t length, WdRing* ring) {
  return expand(packet, length, ring);
}
#endif

}  // namespace

uint32_t V1Expander(const uint8_t* packet, uint32_t length, WdRing* ring) {
#if PORTIVO_BITOPS
  if (base::cpuHasBitOps()) return expandBitOps(packet, length, ring);
#endif
  return expand(packet, length, ring);
}
