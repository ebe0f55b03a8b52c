#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "corpus.h"
#include "each_build.h"
#include "wd/compress/bits.h"
#include "wd/compress/wd_compress.h"

namespace {

struct Pair {
  std::vector<uint8_t> rmem, emem;
  WdRing rr, er;
  uint32_t version;
  Pair(uint32_t v, uint32_t p) : version(v) {
    rmem.assign(ReducerQuerySize(v, p, 11) + 16, 0);
    emem.assign(ExpanderQuerySize(v, p) + 16, 0);
    // version 2 keeps a 16-byte header before the ring; ReducerInit is given the block start
    // A packet must never expand to more than the expander's ring holds.
    ReducerInit(v, &rr, p, 11, rmem.data(), p == 10 ? 300 : 2000);
    ExpanderInit(v, &er, p, emem.data(), 0);
  }
};

// Feeds `data` through reducer and expander packet by packet.
std::vector<uint8_t> roundTrip(Pair& pr, const std::vector<uint8_t>& data, uint16_t maxOut, size_t* packets) {
  std::vector<uint8_t> got, buf(maxOut);
  size_t fed = 0;
  *packets = 0;
  while (got.size() < data.size()) {
    while (fed < data.size() && pr.rr.WR < pr.rr.WL) {
      pr.rr.memory[pr.rr.WR & pr.rr.mask] = data[fed++];
      ++pr.rr.WR;
    }
    WdReduceOutput out{buf.data(), maxOut, 0};
    ReducerReduce(pr.version, &pr.rr, &out);
    EXPECT_GT(out.byteCount, 0);
    *packets += out.byteCount;
    EXPECT_LE(out.byteCount, maxOut);
    if (out.byteCount == 0) break;
    EXPECT_EQ(ExpanderExpand(pr.version, buf.data(), out.byteCount, &pr.er), 0u);
    uint8_t *a = nullptr, *b = nullptr;
    uint32_t al = 0, bl = 0;
    int segs = ExpanderGetOutput(&pr.er, &a, &al, &b, &bl);
    if (segs >= 1) got.insert(got.end(), a, a + al);
    if (segs == 2) got.insert(got.end(), b, b + bl);
  }
  return got;
}

struct Corpus {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  bool compressible;
};

class WdCompressV12Builds : public wdtest::EachBuild {};
WDTEST_EACH_BUILD(WdCompressV12Builds);

TEST_P(WdCompressV12Builds, RoundTripsAcrossPackets) {
  std::vector<Corpus> corpora = {
      {"random", [] { return wdtest::randomBytes(60000, 1); }, false},
      {"text", [] { return wdtest::textBytes(120000, 2); }, true},
      {"session", [] { return wdtest::sessionBytes(150000, 3); }, true},
      {"zeros", [] { return std::vector<uint8_t>(70000, 0); }, true},
  };
  for (uint32_t v : {1u, 2u}) {
    for (uint32_t p : {10u, 15u}) {
      for (auto& c : corpora) {
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(v) + " p" + std::to_string(p));
        Pair pr(v, p);
        auto data = c.make();
        size_t packets = 0;  // bytes on the wire
        // The expander's ring must hold a whole packet's output.
        uint16_t maxOut = p == 10 ? 900 : 2000;
        auto got = roundTrip(pr, data, maxOut, &packets);
        ASSERT_EQ(got, data);
        if (c.compressible) {
          EXPECT_LT(packets, data.size() * 3 / 4);
        }
      }
    }
  }
}

TEST(WdCompressV12, LongStreamsStayInStepOverManyRingLaps) {
  // A megabyte of session-like data through a 32 KB ring: a match that starts
  // at the ring's last position must code its literal from position 0.
  for (uint32_t v : {1u, 2u}) {
    SCOPED_TRACE("v" + std::to_string(v));
    Pair pr(v, 15);
    auto data = wdtest::sessionBytes(1 << 20, 7);
    size_t packets = 0;
    ASSERT_EQ(roundTrip(pr, data, 2000, &packets), data);
  }
}

TEST(WdCompressV12, QuerySizes) {
  struct {
    uint32_t v, p, s, size;
  } cases[] = {
      {1, 9, 11, 0}, {3, 15, 11, 0}, {1, 15, 11, 264256}, {2, 16, 11, 98832}, {1, 10, 11, 8192 + 2048 + 64},
  };
  for (auto& c : cases) EXPECT_EQ(ReducerQuerySize(c.v, c.p, c.s), c.size) << c.v << " " << c.p;
  EXPECT_EQ(ExpanderQuerySize(1, 15), 32768u);
  EXPECT_EQ(ExpanderQuerySize(4, 15), 0u);
}

std::vector<uint8_t> expandOne(uint32_t v, const std::vector<uint8_t>& packet, uint32_t* rc) {
  std::vector<uint8_t> mem(ExpanderQuerySize(v, 10) + 16, 0);
  WdRing ring;
  ExpanderInit(v, &ring, 10, mem.data(), 0);
  *rc = ExpanderExpand(v, packet.data(), uint32_t(packet.size()), &ring);
  std::vector<uint8_t> out;
  uint8_t *a, *b;
  uint32_t al, bl;
  int segs = ExpanderGetOutput(&ring, &a, &al, &b, &bl);
  if (segs >= 1) out.assign(a, a + al);
  return out;
}

// Bit strings are written first-bit-first.
std::vector<uint8_t> bitsToBytes(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8 + 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= uint8_t(1 << (i % 8));
  return out;
}

TEST(WdCompressV12, Version1Vectors) {
  uint32_t rc;
  // A stored block of 5 bytes.
  EXPECT_EQ(expandOne(1, {0xFA, 0xFF, 1, 2, 3, 4, 5}, &rc), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rc, 0u);
  // literal 'a' (0 + 8 bits), then copy length 3 (bits 1,1,0) distance 2 (g = 0 in 4 bits): "a?" ...
  auto lit = [](uint8_t b) {
    std::string s = "0";
    for (int i = 0; i < 8; ++i) s += ((b >> i) & 1) ? '1' : '0';
    return s;
  };
  struct {
    const char* name;
    std::string bits;
    int tokens;
    std::string want;
  } cases[] = {
      {"len3 dist2", lit('a') + lit('b') + "110" + "0000", 3, "ababa"},
      {"len3 dist3 (g=1, bit 0)", lit('x') + lit('y') + lit('z') + "110" + "1000" + "0", 4, "xyzxyz"},
      {"len12 as 63 in 11 bits", lit('q') + "11111100000" + "0000" /*dist 2*/, 2, ""},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> pkt = {uint8_t(c.tokens), 0};
    auto body = bitsToBytes(c.bits);
    pkt.insert(pkt.end(), body.begin(), body.end());
    auto out = expandOne(1, pkt, &rc);
    EXPECT_EQ(rc, 0u) << c.name;
    if (std::string(c.name) == "len12 as 63 in 11 bits") {
      EXPECT_EQ(out.size(), 13u) << c.name;
    } else {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.want) << c.name;
    }
  }
}

TEST(WdCompressV12, Version2Vectors) {
  // The first literal of a fresh expander has no candidate: its rank code
  // stands alone. Rank 0 is 0,0,0,0; rank 1 is 0,0,0,1; rank 2 is 1,0,0,0.
  struct {
    const char* bits;
    uint8_t symbol;
  } lits[] = {{"0000", 0}, {"0001", 1}, {"1000", 2}, {"1001", 3}, {"01000", 4}};
  for (auto& l : lits) {
    auto body = bitsToBytes(l.bits);
    std::vector<uint8_t> pkt = {0, 0, 0, 0, 1, 0, body[0], body[1], 1, 0, 0x7E, 0};
    uint32_t rc;
    auto out = expandOne(2, pkt, &rc);
    EXPECT_EQ(rc, 0u) << l.bits;
    EXPECT_EQ(out, (std::vector<uint8_t>{l.symbol, 0x7E})) << l.bits;
  }

  // The reducer's first packet starts with W0, the second does not; a 1-byte raw
  // section ends with count 1, the byte and a pad byte.
  Pair pr(2, 10);
  std::vector<uint8_t> buf(64);
  pr.rr.memory[0] = 'A';
  pr.rr.WR = 1;
  WdReduceOutput o{buf.data(), 64, 0};
  V2Reducer(&pr.rr, &o);
  uint32_t w0 = buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24;
  EXPECT_EQ(w0, 1024u - 512u - 6u);
  pr.rr.memory[1] = 'B';
  pr.rr.WR = 2;
  WdReduceOutput o2{buf.data(), 64, 0};
  V2Reducer(&pr.rr, &o2);
  EXPECT_EQ(buf[0] | buf[1] << 8, 1);  // N, no W0 in front
}

TEST(WdCompressV12, ExpandersRefuseOutOfBoundsInput) {
  struct {
    const char* name;
    uint32_t v;
    std::vector<uint8_t> pkt;
  } cases[] = {
      {"v1 stored block longer than ring", 1, {0xFE, 0xF7, 1, 2}},  // 0x0801 bytes > 1024
      {"v1 stored block longer than packet", 1, {0xF0, 0xFF, 1}},
      {"v1 tokens past packet end", 1, {0x20, 0x00, 0x00}},
      {"v1 header cut", 1, {0x01}},
      {"v2 raw section longer than packet", 2, {0, 0, 0, 0, 0, 0, 0x50, 0, 1}},
      {"v2 bit stream past end", 2, {0, 0, 0, 0, 0x10, 0x00, 0xFF}},
      {"v2 W0 cut", 2, {1, 2}},
  };
  for (auto& c : cases) {
    uint32_t rc;
    auto out = expandOne(c.v, c.pkt, &rc);
    EXPECT_EQ(rc, kExpandFailed) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST(WdCompressV12, GetOutputDropsOverflowAndSplitsAtRingEnd) {
  std::vector<uint8_t> mem(1024);
  WdRing r{mem.data(), 1024, 1023, 1000, 1040, 0};
  uint8_t *a, *b;
  uint32_t al, bl;
  EXPECT_EQ(ExpanderGetOutput(&r, &a, &al, &b, &bl), 2);
  EXPECT_EQ(al, 24u);
  EXPECT_EQ(bl, 16u);
  EXPECT_EQ(r.WB, 1040u);
  r.WR = r.WB + 2000;
  EXPECT_EQ(ExpanderGetOutput(&r, &a, &al, &b, &bl), 0);
  EXPECT_EQ(r.WR, r.WB);
}

TEST(WdCompressV12, ForwardCopyMatchesTheByteLoop) {
  // Every distance up to past the widest word, both directions, every short
  // length and a few long ones: a source shortly behind repeats its bytes.
  std::vector<uint8_t> start = wdtest::randomBytes(256, 9);
  for (int apart = -40; apart <= 40; ++apart) {
    if (apart == 0) continue;
    for (uint32_t len : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 100u}) {
      std::vector<uint8_t> want = start, got = start;
      uint32_t dst = 100, src = uint32_t(int(dst) + apart);
      for (uint32_t k = 0; k < len; ++k) want[dst + k] = want[src + k];
      WdForwardCopy(got.data() + dst, got.data() + src, len);
      ASSERT_EQ(got, want) << "apart " << apart << " length " << len;
    }
  }
}

TEST(WdCompressV12, ShortCopyMatchesTheByteLoopAndKeepsWhatFollows) {
  // Every length it takes, with the source ahead or far enough behind that
  // the copy never reads its own bytes; the 16-byte word it writes must
  // leave everything past the copy as it was.
  std::vector<uint8_t> start = wdtest::randomBytes(256, 10);
  for (int apart = -40; apart <= 40; ++apart) {
    for (uint32_t len = 0; len <= 16; ++len) {
      if (apart > 0 && uint32_t(apart) < len) continue;
      std::vector<uint8_t> want = start, got = start;
      uint32_t dst = 100, src = uint32_t(int(dst) - apart);
      for (uint32_t k = 0; k < len; ++k) want[dst + k] = want[src + k];
      WdShortCopy(got.data() + dst, got.data() + src, len);
      ASSERT_EQ(got, want) << "apart " << apart << " length " << len;
    }
  }
}

// The version 2 stream decoded one position at a time, as plainly as it can
// be written: the reference for the expander's fast paths.
struct PlainV2 {
  std::vector<uint8_t> mem;  // header, ring, two rank tables, contexts
  uint32_t size, mask, shift, hashMask, wr = 0;
  bool first = true;
  uint32_t w0 = 0;
  explicit PlainV2(uint32_t p)
      : size(1u << p), mask((1u << p) - 1), shift((35 - p) | 1), hashMask((1u << (p - 3)) - 1) {
    mem.assign(16 + size + 512 + 4 * (size / 8), 0);
    for (int i = 0; i < 256; ++i) ring()[size + 256 + i] = uint8_t(i);
  }
  uint8_t* ring() { return mem.data() + 16; }
  uint8_t* ranks() { return ring() + size + 256; }
  uint32_t* contexts() { return reinterpret_cast<uint32_t*>(ring() + size + 512); }

  // `rawAt`: where the raw section's count was to be read, when decoding
  // got that far.
  bool expand(const uint8_t* packet, uint32_t length, size_t* rawAt = nullptr) {
    uint32_t pos = 0;
    if (first) {
      if (length < 4) return false;
      w0 = uint32_t(packet[0]) | uint32_t(packet[1]) << 8 | uint32_t(packet[2]) << 16 |
           uint32_t(packet[3]) << 24;
      pos = 4;
    }
    if (length < pos + 2) return false;
    uint32_t n = packet[pos] | packet[pos + 1] << 8;
    pos += 2;
    if (n > size) return false;
    first = false;
    wdbits::Reader rd(packet + pos, length - pos);
    uint8_t* r = ring();
    auto literal = [&](uint32_t at) {
      uint32_t q = rd.get(3), u = rd.get(q ? q : 1), rank = q ? (1u << q) + u : u;
      uint8_t sym = ranks()[rank];
      std::swap(ranks()[rank], ranks()[rank / 2]);
      r[at] = sym;
    };
    uint32_t made = 0;
    while (made < n) {
      uint32_t at = (wr + made) & mask;
      uint32_t c = uint32_t(r[int64_t(at) - 1]) << 24 | uint32_t(r[int64_t(at) - 2]) << 16 |
                   uint32_t(r[int64_t(at) - 3]) << 8;
      uint32_t& entry = contexts()[((c >> shift) ^ (c >> 8)) & hashMask];
      uint32_t cand = c ^ entry;
      entry = c ^ at;
      if (cand < size && ((at - cand - 1) & mask) < w0 + made && rd.get(1)) {
        uint32_t len = rd.get(2);
        if (len < 3)
          len += 1;
        else if ((len = rd.get(3)) < 7)
          len += 4;
        else if ((len = rd.get(5)) < 31)
          len += 11;
        else if ((len = rd.get(8)) < 255)
          len += 42;
        else
          len = rd.get(16);
        if (len > n - made || cand + len > size || at + len > size) return false;
        for (uint32_t k = 0; k < len; ++k) r[at + k] = r[cand + k];
        made += len;
        if (made == n) break;
        literal((wr + made) & mask);
        ++made;
        continue;
      }
      literal(at);
      ++made;
    }
    if (rd.overrun()) return false;
    pos += uint32_t((rd.bytesConsumed() + 1) & ~size_t(1));
    if (rawAt) *rawAt = pos;
    if (length < pos + 2) return false;
    uint32_t t = packet[pos] | packet[pos + 1] << 8;
    pos += 2;
    if (t > length - pos || t > size - n) return false;
    for (uint32_t k = 0; k < t; ++k) r[(wr + n + k) & mask] = packet[pos + k];
    wr += n + t;
    return true;
  }
};

// The version-1 expander as plainly as it can be written: a token at a
// time, every bit read as it comes, every byte copied through the mask.
struct PlainV1 {
  std::vector<uint8_t> ring;
  uint32_t mask, wr = 0;
  explicit PlainV1(uint32_t p) : ring(1u << p, 0), mask((1u << p) - 1) {}

  // The caller has taken all output before: the whole ring is room.
  bool expand(const uint8_t* packet, uint32_t length) {
    if (length < 2) return false;
    uint32_t header = packet[0] | packet[1] << 8, room = uint32_t(ring.size());
    if (header & 0x8000) {
      uint32_t n = header ^ 0xFFFF;
      if (n > room || n > length - 2) return false;
      for (uint32_t k = 0; k < n; ++k) ring[(wr + k) & mask] = packet[2 + k];
      wr += n;
      return true;
    }
    wdbits::Reader rd(packet + 2, length - 2);
    uint32_t made = 0;
    for (uint32_t t = 0; t < header; ++t) {
      if (rd.get(1) == 0) {
        if (made >= room) return false;
        ring[(wr + made++) & mask] = uint8_t(rd.get(8));
      } else {
        uint32_t kind = rd.get(2), len, dist;
        if (kind == 0) {
          uint32_t k = rd.get(3);
          len = 2;
          dist = (2u << k) + rd.get(k + 1);
        } else {
          if (kind < 3) {
            len = kind + 2;
          } else {
            uint32_t k = rd.get(3);
            if (k < 7) len = k + 5;
            else if (uint32_t y = rd.get(5); y < 31) len = y + 12;
            else if (uint32_t z = rd.get(8); z < 255) len = z + 43;
            else len = rd.get(13);
          }
          uint32_t g = rd.get(4);
          dist = (1u << g) + rd.get(g) + 1;
        }
        if (len > room - made) return false;
        for (uint32_t k = 0; k < len; ++k, ++made) ring[(wr + made) & mask] = ring[(wr + made - dist) & mask];
      }
      if (rd.overrun()) return false;
    }
    wr += made;
    return true;
  }
};

// A version-1 packet of random tokens: literals and copies of every length
// form, from runs one byte behind to distances past the ring's size; about
// `most` bytes in all.
std::vector<uint8_t> wildV1Packet(std::mt19937& g, uint32_t most) {
  std::vector<uint8_t> out(2 + 8 * most + 16, 0);
  wdbits::Writer w(out.data() + 2);
  uint32_t tokens = 0;
  for (uint32_t made = 0; made < most; ++tokens) {
    if (g() % 3 == 0) {
      w.put(uint32_t(g() & 0xFF) << 1, 9);
      ++made;
      continue;
    }
    uint32_t form = g() % 8;
    if (form == 0) {
      uint32_t k = g() % 8;
      w.put(1, 3);
      w.put(k, 3);
      w.put(g() & ((2u << k) - 1), k + 1);
      made += 2;
      continue;
    }
    uint32_t len;
    if (form < 3) {
      len = form + 2;
      w.put(1 | form << 1, 3);
    } else {
      w.put(7, 3);
      uint32_t pick = g() % 8;
      len = pick < 4   ? 5 + g() % 7
            : pick < 6 ? 12 + g() % 31
            : pick < 7 ? 43 + g() % 255
            : g() % 3  ? g() % 4
                       : g() % (g() % 8 ? 300 : 8192);
      if (pick < 4) {
        w.put(len - 5, 3);
      } else {
        w.put(7, 3);
        if (pick < 6) {
          w.put(len - 12, 5);
        } else {
          w.put(31, 5);
          if (pick < 7) {
            w.put(len - 43, 8);
          } else {
            w.put(255, 8);
            w.put(len, 13);
          }
        }
      }
    }
    uint32_t bits = g() % 4 ? g() % 6 : g() % 16;  // mostly short distances: runs and overlaps
    w.put(bits, 4);
    w.put(g() & ((1u << bits) - 1), bits);
    made += len;
  }
  w.flushToByte();
  out.resize(2 + w.pos);
  out[0] = uint8_t(tokens);
  out[1] = uint8_t(tokens >> 8);
  return out;
}

// Packets of one reducer stream over `data`, `room` bytes at most.
std::vector<std::vector<uint8_t>> hostPackets(uint32_t version, uint32_t p, uint16_t room,
                                              const std::vector<uint8_t>& data) {
  std::vector<uint8_t> mem(ReducerQuerySize(version, p, 11) + 16, 0), buf(room);
  WdRing r;
  ReducerInit(version, &r, p, 11, mem.data(), room);
  std::vector<std::vector<uint8_t>> out;
  size_t fed = 0, done = 0;
  while (done < data.size()) {
    while (fed < data.size() && r.WR < r.WL) r.memory[r.WR++ & r.mask] = data[fed++];
    uint32_t before = r.WB;
    WdReduceOutput o{buf.data(), room, 0};
    ReducerReduce(version, &r, &o);
    done += r.WB - before;
    out.emplace_back(buf.begin(), buf.begin() + o.byteCount);
  }
  return out;
}

// A conforming host's streams of session-like records and of text, then
// `flips` copies of them with bits flipped in a third of the packets, past
// their first `keep` bytes.
std::vector<std::vector<std::vector<uint8_t>>> hostStreams(uint32_t version, uint32_t p, uint16_t room,
                                                           size_t keep, int flips, std::mt19937& g) {
  std::vector<std::vector<std::vector<uint8_t>>> hosts;
  hosts.push_back(hostPackets(version, p, room, wdtest::sessionBytes(40000, 1)));
  hosts.push_back(hostPackets(version, p, room, wdtest::textBytes(40000, 2)));
  for (int s = 0; s < flips; ++s) {
    auto flipped = hosts[s % 2];
    for (auto& pk : flipped)
      if (pk.size() > keep + 2 && g() % 3 == 0) pk[keep + g() % (pk.size() - keep)] ^= uint8_t(1u << (g() % 8));
    hosts.push_back(flipped);
  }
  return hosts;
}

TEST_P(WdCompressV12Builds, Version2ExpanderMatchesThePlainDecoderOnAnyInput) {
  // Streams a conforming host sends, the same with bits flipped, and wild
  // ones: a first packet that lifts the distance limit above any distance,
  // random bits, and before each packet a table entry set so that the first
  // token's candidate lies up to 20 bytes before or after it (copies from
  // just ahead, runs of every period, sources at the ring's end). Both
  // decoders must agree on every packet's verdict and, while they accept,
  // on the ring, the ranks and the contexts.
  constexpr uint32_t kSize = 4096;
  std::mt19937 g(7);
  auto hosts = hostStreams(2, 12, 700, 6, 40, g);
  const size_t wildStreams = 150;
  for (size_t s = 0; s < hosts.size() + wildStreams; ++s) {
    SCOPED_TRACE(testing::Message() << "stream " << s);
    PlainV2 plain(12);
    std::vector<uint8_t> mem(ExpanderQuerySize(2, 12) + 16, 0);
    WdRing r;
    ExpanderInit(2, &r, 12, mem.data(), 0);
    uint8_t* fast = mem.data() + 16;  // the ring, then the two rank tables and the contexts
    if (s >= hosts.size() && s % 2) {
      // Bytes left in the ring from before, so that copies from just ahead
      // read bytes that differ.
      for (uint32_t k = 0; k < kSize; ++k) fast[k] = plain.ring()[k] = uint8_t(g());
    }
    for (size_t i = 0; i < 60; ++i) {
      std::vector<uint8_t> p;
      if (s < hosts.size()) {
        if (i == hosts[s].size()) break;
        p = hosts[s][i];
      } else {
        uint32_t at = plain.wr & plain.mask, c = 0;
        for (int k = 1; k <= 3; ++k) c |= uint32_t(plain.ring()[int64_t(at) - k]) << (32 - 8 * k);
        uint32_t idx = ((c >> plain.shift) ^ (c >> 8)) & plain.hashMask;
        uint32_t entry = c ^ ((at + kSize + g() % 41 - 20) & plain.mask);
        plain.contexts()[idx] = entry;
        base::storeLe32(fast + kSize + 512 + 4 * idx, entry);
        p.assign(4 + 600, 0);
        for (auto& b : p) b = uint8_t(g() % 4 ? g() & g() : g());  // more zero bits: more copies
        size_t head = i == 0 ? 4 : 0;
        if (i == 0) p[0] = p[1] = p[2] = 0xFF, p[3] = 0x7F;
        p[head] = uint8_t(1 + g() % 255);
        p[head + 1] = 0;
        p[head + 2] = uint8_t(g() | 1);  // the first token is a copy of some length
        uint32_t form = g() % 8;
        if (form < 2) {
          // ... or of a length in the 16-bit form, down to 0: the flag and
          // 18 one bits of the shorter forms' escapes, then the length.
          uint32_t len = g() % 3 == 0 ? g() % 3 : g() % 400;
          uint64_t bits = 0x7FFFF | uint64_t(len) << 19;
          for (int k = 0; k < 5; ++k) p[head + 2 + k] = uint8_t(bits >> (8 * k));
        } else if (form == 2) {
          // ... or of 17 to 41 bytes in the 5-bit form: longer than one
          // word, from just ahead or behind.
          uint32_t bits = 0x3F | (17 + g() % 25 - 11) << 6;
          for (int k = 0; k < 2; ++k) p[head + 2 + k] = uint8_t(bits >> (8 * k));
        }
        // Cut where the raw count is read and close with an empty raw
        // section, so that most packets are accepted.
        PlainV2 trial = plain;
        size_t rawAt = 0;
        trial.expand(p.data(), uint32_t(p.size()), &rawAt);
        if (rawAt && rawAt + 2 <= p.size()) {
          p.resize(rawAt + 2);
          p[rawAt] = p[rawAt + 1] = 0;
        }
      }
      bool ok = ExpanderExpand(2, p.data(), uint32_t(p.size()), &r) != kExpandFailed;
      ASSERT_EQ(ok, plain.expand(p.data(), uint32_t(p.size()))) << "packet " << i;
      if (!ok) break;
      uint8_t *a, *b;
      uint32_t al, bl;
      ExpanderGetOutput(&r, &a, &al, &b, &bl);
      ASSERT_TRUE(std::equal(fast, fast + kSize, plain.ring())) << "packet " << i;
      ASSERT_TRUE(std::equal(fast + kSize + 256, fast + kSize + 512, plain.ranks())) << "packet " << i;
      ASSERT_TRUE(std::equal(fast + kSize + 512, fast + kSize + 512 + kSize / 2,
                             reinterpret_cast<const uint8_t*>(plain.contexts())))
          << "packet " << i;
    }
  }
}

TEST_P(WdCompressV12Builds, Version1ExpanderMatchesThePlainDecoderOnAnyInput) {
  // Streams a conforming host sends, the same with bits flipped, packets of
  // random tokens (copies that overlap, wrap at the ring's end or reach
  // further back than the ring), some of them cut short or one token too
  // long, and packets of random bits. Both must agree on every packet's
  // verdict and, while they accept, on the whole ring.
  constexpr uint32_t kP = 10, kSize = 1u << kP;
  std::mt19937 g(5);
  auto hosts = hostStreams(1, kP, 300, 2, 30, g);
  const size_t wildStreams = 200;
  for (size_t s = 0; s < hosts.size() + wildStreams; ++s) {
    SCOPED_TRACE(testing::Message() << "stream " << s);
    PlainV1 plain(kP);
    std::vector<uint8_t> mem(ExpanderQuerySize(1, kP), 0);
    WdRing r;
    ExpanderInit(1, &r, kP, mem.data(), 0);
    for (uint32_t k = 0; k < kSize; ++k) mem[k] = plain.ring[k] = uint8_t(g());
    for (size_t i = 0; i < 40; ++i) {
      std::vector<uint8_t> p;
      if (s < hosts.size()) {
        if (i == hosts[s].size()) break;
        p = hosts[s][i];
      } else if (g() % 10 == 0) {
        // Literals, perhaps closed by a copy of 3, that fill the room
        // exactly or by one byte more.
        bool copy = g() % 2;
        uint32_t n = kSize + g() % 2 - (copy ? 3 : 0);
        p.assign(2 + (9 * n + 7 + 7) / 8, 0);
        wdbits::Writer w(p.data() + 2);
        for (uint32_t k = 0; k < n; ++k) w.put(uint32_t(g() & 0xFF) << 1, 9);
        if (copy) w.put(3, 7);  // length 3 from 2 back
        w.flushToByte();
        p.resize(2 + w.pos);
        n += copy;
        p[0] = uint8_t(n);
        p[1] = uint8_t(n >> 8);
      } else if (g() % 8 == 0) {
        p.resize(2 + g() % 200);
        for (auto& b : p) b = uint8_t(g());
        p[1] &= 0x7F;
      } else {
        p = wildV1Packet(g, g() % 8 == 0 ? kSize + 40 : 1 + g() % 900);
        if (g() % 6 == 0) p.resize(2 + g() % (p.size() - 1));   // cut: tokens past the end
        if (g() % 10 == 0) ++p[0];                              // one token more than it holds
      }
      bool ok = ExpanderExpand(1, p.data(), uint32_t(p.size()), &r) != kExpandFailed;
      ASSERT_EQ(ok, plain.expand(p.data(), uint32_t(p.size()))) << "packet " << i;
      ASSERT_EQ(r.WR, plain.wr) << "packet " << i;
      if (!ok) break;
      uint8_t *a, *b;
      uint32_t al, bl;
      ExpanderGetOutput(&r, &a, &al, &b, &bl);
      ASSERT_TRUE(std::equal(mem.begin(), mem.end(), plain.ring.begin())) << "packet " << i;
    }
  }
}

}  // namespace
