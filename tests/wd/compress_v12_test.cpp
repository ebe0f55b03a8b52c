#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "corpus.h"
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

TEST(WdCompressV12, RoundTripsAcrossPackets) {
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
  struct { uint32_t v, p, s, size; } cases[] = {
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
  struct { const char* name; std::string bits; int tokens; std::string want; } cases[] = {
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
  struct { const char* bits; uint8_t symbol; } lits[] = {{"0000", 0}, {"0001", 1}, {"1000", 2}, {"1001", 3},
                                                         {"01000", 4}};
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
  struct { const char* name; uint32_t v; std::vector<uint8_t> pkt; } cases[] = {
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

}  // namespace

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
