#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "corpus.h"
#include "each_build.h"
#include "wd/compress/v3.h"
#include "wd/compress/v3_internal.h"

namespace {

struct Link {
  V3SendSession send;
  V3ExpandSession recv;
  Link(uint32_t p = 15) {
    V3SendSessionInit(&send, p, 5000, true);
    V3ExpandSessionInit(&recv, p, 5000);
  }
};

// Sends the writes through packets of `room` bytes; returns what the expander
// handed on per channel (VIRTUAL_WRITE headers included, as the input path sees them).
std::vector<uint8_t> pump(Link& l, std::vector<V3PendingWrite>& writes, uint32_t room, size_t* wire,
                          std::vector<std::vector<uint8_t>>* packets = nullptr) {
  std::vector<uint8_t> got, body(room);
  *wire = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    bool left = false;
    for (auto& w : writes) left |= w.sent < w.length;
    if (!left) break;
    uint32_t consumed, length;
    EXPECT_TRUE(FillPacketWithVirtualWrites(&l.send, writes, body.data(), room, &consumed, &length));
    EXPECT_LE(length, room);
    if (packets) packets->emplace_back(body.begin(), body.begin() + length);
    *wire += length;
    V3Slab slabs[kV3SlabListSize];
    uint32_t n = 0;
    EXPECT_TRUE(ExpandPacket(&l.recv, body.data(), length, slabs, kV3SlabListSize, &n));
    for (uint32_t i = 0; i < n; ++i) got.insert(got.end(), slabs[i].data, slabs[i].data + slabs[i].length);
  }
  return got;
}

std::vector<uint8_t> expected(const std::vector<V3PendingWrite>& writes) {
  std::vector<uint8_t> want;
  for (auto& w : writes) {
    if (w.channel != kV3ChannelCommands) {
      want.push_back(0x31);
      want.push_back(uint8_t(w.length + 1));
      want.push_back(uint8_t((w.length + 1) >> 8));
      want.push_back(w.channel);
    }
    want.insert(want.end(), w.data, w.data + w.length);
  }
  return want;
}

class WdCompressV3Builds : public wdtest::EachBuild {};
WDTEST_EACH_BUILD(WdCompressV3Builds);

TEST_P(WdCompressV3Builds, RoundTripsCorporaAcrossPackets) {
  struct {
    const char* name;
    std::vector<uint8_t> data;
    bool compressible;
  } corpora[] = {
      {"random", wdtest::randomBytes(40000, 7), false},
      {"text", wdtest::textBytes(80000, 8), true},
      {"session", wdtest::sessionBytes(120000, 9), true},
  };
  for (uint32_t room : {200u, 1400u, 4000u}) {
    for (auto& c : corpora) {
      SCOPED_TRACE(std::string(c.name) + " room " + std::to_string(room));
      Link l;
      std::vector<V3PendingWrite> writes;
      // Writes of up to 3000 bytes on three channels and the command stream.
      uint8_t chans[] = {3, 10, kV3ChannelCommands, 5};
      for (size_t at = 0, i = 0; at < c.data.size(); ++i) {
        uint32_t n = uint32_t(std::min<size_t>(c.data.size() - at, 500 + (i * 977) % 2500));
        writes.push_back({chans[i % 4], c.data.data() + at, n});
        at += n;
      }
      size_t wire = 0;
      auto got = pump(l, writes, room, &wire);
      ASSERT_EQ(got, expected(writes));
      if (c.compressible && room > 1000) {
        EXPECT_LT(wire, c.data.size() * 3 / 4);
      }
    }
  }
}

// The packets a sender makes, by digest: a faster reducer or history pass
// must leave the wire as it was. Session records and text on a slow link
// (every part coded), noise on a slow one (stored with its history) and a
// fast one (stored without), by each build of the hot loops.
TEST_P(WdCompressV3Builds, ReducedPacketsKeepTheirBytes) {
  struct {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t speed;
    uint64_t digest;
  } cases[] = {
      {"session slow", wdtest::sessionBytes(200000, 42), 0, 1799062615800018092ull},
      {"text slow", wdtest::textBytes(200000, 42), 0, 10182159213120996816ull},
      {"noise slow", wdtest::randomBytes(100000, 42), 0, 7858346804577296753ull},
      {"noise fast", wdtest::randomBytes(100000, 42), 1000000, 15578065788954009680ull},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link l;
    l.send.outputSpeed = c.speed;
    std::vector<V3PendingWrite> writes;
    // Two channels on their two coders, in writes of up to 4000 bytes.
    for (size_t at = 0, i = 0; at < c.data.size(); at += 4000, ++i)
      writes.push_back({uint8_t(i % 3 ? 3 : 10), c.data.data() + at,
                        uint32_t(std::min<size_t>(4000, c.data.size() - at))});
    std::vector<std::vector<uint8_t>> packets;
    size_t wire;
    EXPECT_EQ(pump(l, writes, 2000, &wire, &packets), expected(writes));
    uint64_t h = 0xcbf29ce484222325ull;
    for (auto& p : packets)
      for (uint8_t b : p) h = (h ^ b) * 0x100000001b3ull;
    EXPECT_EQ(h, c.digest);
  }
}

TEST(WdCompressV3, FirstPacketHeaderBytes) {
  Link l;
  std::vector<uint8_t> data(200, 'x');
  // A stored 200-byte part of channel 3 that completes: marker 1 means store.
  std::vector<V3PendingWrite> writes = {{3, data.data(), 200, 0, 1}};
  std::vector<uint8_t> body(1000);
  uint32_t consumed, length;
  ASSERT_TRUE(FillPacketWithVirtualWrites(&l.send, writes, body.data(), 1000, &consumed, &length));
  ASSERT_EQ(length, 200u + 3 + 4);
  std::vector<uint8_t> tail(body.begin() + 200, body.begin() + length);
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x03, 0x90, 0x0E, 0x04, 0x00, 0x01, 0xF8}));

  // The first compressed write of channel 3 also assigns coder 1; channel 10 gets coder 0.
  Link l2;
  std::vector<V3PendingWrite> w2 = {{3, data.data(), 200}, {10, data.data(), 200}};
  ASSERT_TRUE(FillPacketWithVirtualWrites(&l2.send, w2, body.data(), 1000, &consumed, &length));
  std::vector<uint8_t> end(body.begin() + length - 9, body.begin() + length);
  EXPECT_EQ(end, (std::vector<uint8_t>{0x01, 0x03, 0x01, 0x02, 0xF8, 0x04, 0x00, 0x01, 0xF8}));
  EXPECT_EQ(l2.send.channelCoder[10], 1);
  EXPECT_EQ(l2.send.channelCoder[3], 2);
}

TEST(WdCompressV3, StartCodesAndLiteralPromotion) {
  std::vector<uint8_t> mem(V3QuerySize(15, 4), 0);
  V3Init(mem.data(), 15, 4, 0);
  V3State* st = V3StateOf(mem.data());
  ASSERT_TRUE(V3DefineCoders(st, 4, 5000));
  // Bits in sending order, first bit in the code's bit 0.
  struct {
    int cls;
    uint8_t length;
    uint8_t bits;
  } codes[] = {
      {8, 1, 0b1},      {7, 2, 0b10},      {6, 3, 0b100}, {5, 4, 0b1000},     {4, 5, 0b10000},
      {3, 6, 0b100000}, {2, 7, 0b1000000}, {1, 8, 0},     {0, 8, 0b10000000},
  };
  for (auto& c : codes) {
    uint8_t len, bits;
    V3CoderCode(st, 0, c.cls, &len, &bits);
    EXPECT_EQ(len, c.length) << c.cls;
    EXPECT_EQ(bits, c.bits) << c.cls;
  }
  // Literal 200 on a fresh coder: the zero context predicts 0, so the flag bit
  // 1 comes first; then the class-8 code 1 and 72 in 7 bits; 200 takes rank 64.
  std::vector<uint8_t> rmem(V3QuerySize(15, 4), 0);
  V3Init(rmem.data(), 15, 4, 1);
  V3State* rs = V3StateOf(rmem.data());
  ASSERT_TRUE(V3DefineCoders(rs, 4, 5000));
  uint8_t in = 200, out[16] = {};
  uint32_t consumed, produced;
  V3Reducer(rs, 3, 1, &in, 1, out, sizeof out, &consumed, &produced);
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(produced, 2u);
  EXPECT_EQ(out[0], uint8_t(1 | 2 | (72 << 2)));
  EXPECT_EQ(out[1], uint8_t(72 >> 6));
  EXPECT_EQ(V3CoderRank(rs, 1, 200), 64);
  EXPECT_EQ(V3CoderRank(rs, 1, 64), 200);
}

// The code rebuild as plainly as it reads, over a sorted list of nodes.
struct PlainCodes {
  uint8_t length[9], bits[9], decode[256];
};
PlainCodes plainCodes(const uint16_t* freq) {
  struct Node {
    uint32_t count;
    int parent = -1, bit = 0;
  };
  std::vector<Node> nodes;
  std::vector<int> list;
  auto insert = [&](int node) {
    uint32_t v = nodes[size_t(node)].count;
    size_t at = 0;
    if (list.empty() || v <= nodes[size_t(list.front())].count)
      at = 0;
    else if (v >= nodes[size_t(list.back())].count)
      at = list.size();
    else
      while (nodes[size_t(list[at])].count < v) ++at;
    list.insert(list.begin() + long(at), node);
  };
  for (int k = 0; k < 9; ++k) {
    nodes.push_back({freq[k]});
    insert(k);
  }
  for (int i = 0; i < 7; ++i) {
    int a = list[0], b = list[1];
    list.erase(list.begin(), list.begin() + 2);
    nodes.push_back({nodes[size_t(a)].count + nodes[size_t(b)].count});
    nodes[size_t(a)].parent = nodes[size_t(b)].parent = int(nodes.size()) - 1;
    nodes[size_t(b)].bit = 1;
    insert(int(nodes.size()) - 1);
  }
  nodes[size_t(list[1])].bit = 1;
  PlainCodes out{};
  const uint8_t extra[9] = {0, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int k = 0; k < 9; ++k) {
    std::vector<int> path;
    for (int n = k; n >= 0; n = nodes[size_t(n)].parent) path.insert(path.begin(), nodes[size_t(n)].bit);
    out.length[k] = uint8_t(path.size());
    for (size_t i = 0; i < path.size(); ++i) out.bits[k] = uint8_t(out.bits[k] | path[i] << i);
    for (uint32_t idx = 0; idx < 256; ++idx)
      if ((idx & ((1u << out.length[k]) - 1)) == out.bits[k]) out.decode[idx] = uint8_t((out.length[k] + extra[k]) | k << 4);
  }
  return out;
}

TEST(WdCompressV3, RebuiltCodesMatchThePlainRebuild) {
  // Frequencies of a coder's life, ties of every kind and counts far apart,
  // each on an expander coder whose decode table holds another code.
  std::mt19937 g(7);
  std::vector<uint8_t> mem(V3QuerySize(15, 4), 0);
  V3Init(mem.data(), 15, 4, 0);
  V3State* st = V3StateOf(mem.data());
  ASSERT_TRUE(V3DefineCoders(st, 4, 5000));
  V3Coder* c = v3Coder(st, 2);
  for (int round = 0; round < 3000; ++round) {
    uint16_t freq[9];
    for (auto& f : freq) {
      switch (round % 4) {
        case 0: f = uint16_t(1 + g() % 4); break;
        case 1: f = uint16_t(1 + g() % 600); break;
        case 2: f = uint16_t(1u << (g() % 12)); break;
        default: f = uint16_t(1 + g() % 65000);
      }
    }
    std::copy(freq, freq + 9, c->freq);
    uint16_t interval = c->interval;
    PlainCodes want = plainCodes(freq);
    MakeHuffmanCodes(st, 2);
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (int k = 0; k < 9; ++k) {
      ASSERT_EQ(c->codes[k].length, want.length[k]) << k;
      ASSERT_EQ(c->codes[k].bits, want.bits[k]) << k;
      ASSERT_EQ(c->freq[k], freq[k] / 2 + 1) << k;
    }
    ASSERT_TRUE(std::equal(want.decode, want.decode + 256, c->decode));
    ASSERT_EQ(c->countdown, interval);
  }
}

TEST(WdCompressV3, DataLooksCompressible) {
  std::vector<uint8_t> noise = wdtest::randomBytes(4000, 5);
  EXPECT_TRUE(DataLooksCompressible(noise.data(), 349));
  EXPECT_FALSE(DataLooksCompressible(noise.data(), 4000));
  std::vector<uint8_t> text = wdtest::textBytes(4000, 5);
  EXPECT_TRUE(DataLooksCompressible(text.data(), 4000));
}

TEST(WdCompressV3, AFastLinkStoresWritesThatDoNotCompress) {
  // After a part that compressed badly, a link faster than 99,999 bytes/s
  // tests the next writes of that channel and stores the noise; a slower one
  // keeps compressing. Both arrive intact.
  std::vector<uint8_t> noise = wdtest::randomBytes(4000, 21);
  for (uint32_t speed : {300000u, 99999u}) {
    Link l;
    l.send.outputSpeed = speed;
    std::vector<V3PendingWrite> writes;
    for (uint32_t at = 0; at < 4000; at += 1000) writes.push_back({3, noise.data() + at, 1000, 0, 0});
    size_t wire;
    EXPECT_EQ(pump(l, writes, 1100, &wire), expected(writes)) << speed;
    EXPECT_EQ(writes[0].marker, 2) << speed;
    for (size_t i = 1; i < writes.size(); ++i)
      EXPECT_EQ(writes[i].marker, speed > 99999 ? 1 : 2) << speed << " " << i;
  }
}

TEST(WdCompressV3, SplitWriteIsRebuiltFromSavedSlot) {
  Link l;
  std::vector<uint8_t> data = wdtest::textBytes(3000, 11);
  std::vector<V3PendingWrite> writes = {{5, data.data(), 3000, 0, 1}};
  size_t wire;
  std::vector<std::vector<uint8_t>> packets;
  auto got = pump(l, writes, 1100, &wire, &packets);
  EXPECT_EQ(packets.size(), 3u);
  EXPECT_EQ(got, expected(writes));
}

TEST(WdCompressV3, ExpandPacketRefusesBadInput) {
  struct {
    const char* name;
    std::vector<uint8_t> pkt;
    bool ok;
    uint32_t slabs;
  } cases[] = {
      {"one byte", {0x0E}, true, 0},
      {"fourth count byte", {0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x0E}, false, 0},
      {"copy longer than payload", {1, 2, 0x20, 0x0E}, false, 0},
      {"compressed before define", {1, 2, 0x04, 0x0D}, false, 0},
      {"assign before define", {0x00, 0x03, 0x01, 0x02, 0xF8}, false, 0},
      {"special longer than packet", {0x01, 0x40, 0xF8}, false, 0},
      {"stored part of channel 63", {'h', 'i', 0x04, 0xFE}, true, 1},
      {"history channel hands on nothing", {'h', 'i', 0x04, 0xF2}, true, 0},
      {"unknown special skipped", {0x09, 0x00, 0xF8}, true, 0},
      {"special marker in a two-byte packet", {0x00, 0xF8}, false, 0},
  };
  for (auto& c : cases) {
    V3ExpandSession s;
    V3ExpandSessionInit(&s, 15, 5000);
    V3Slab slabs[kV3SlabListSize];
    uint32_t n = 99;
    EXPECT_EQ(ExpandPacket(&s, c.pkt.data(), uint32_t(c.pkt.size()), slabs, kV3SlabListSize, &n), c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(n, c.slabs) << c.name;
    }
  }
}

TEST(WdCompressV3, ExpanderReadsNothingOutsideAShortInput) {
  // Parts whose coded bytes are fewer than a word, down to none at all and
  // no address: what lies past them reads as zero bits.
  uint8_t four[4] = {0x5A, 0xA5, 0x0F, 0xF0};
  struct {
    const char* name;
    const uint8_t* in;
    size_t n;
    uint8_t channel;
  } cases[] = {
      {"no input", nullptr, 0, 3},
      {"empty input", four, 0, 3},
      {"four bytes", four, 4, 3},
      {"Tenvex, no input", nullptr, 0, kV3ChannelTenvex},
      {"Tenvex, four bytes", four, 4, kV3ChannelTenvex},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> mem(V3QuerySize(15, 32), 0);
    V3Init(mem.data(), 15, 32, 0);
    V3State* st = V3StateOf(mem.data());
    ASSERT_TRUE(V3DefineCoders(st, 20, 5000));
    uint32_t consumed = 0, made = 0;
    const uint8_t* data = nullptr;
    // A valid part never needs the bits past its input; these do, and the
    // packet layer refuses what consumes more than the payload holds.
    if (V3Expander(st, c.channel, 0, c.in, c.in + c.n, 40, &consumed, &data, &made)) {
      EXPECT_GT(consumed, c.n) << c.name;
    }
  }
}

TEST(WdCompressV3, SavedSlotOverflowIsRefused) {
  V3ExpandSession s;
  V3ExpandSessionInit(&s, 15, 100);  // slots hold 116 bytes
  std::vector<uint8_t> pkt(90, 'a');
  pkt.push_back(0x01);  // count 180 (90 stored bytes), read backwards: 0xB4, 0x01
  pkt.push_back(0xB4);
  pkt.push_back(uint8_t(5 << 2));  // channel 5, not complete
  V3Slab slabs[kV3SlabListSize];
  uint32_t n;
  EXPECT_TRUE(ExpandPacket(&s, pkt.data(), uint32_t(pkt.size()), slabs, kV3SlabListSize, &n));
  EXPECT_FALSE(ExpandPacket(&s, pkt.data(), uint32_t(pkt.size()), slabs, kV3SlabListSize, &n));
}

// The expander's history pass codes without an output buffer; it must leave
// the model exactly as the writing pass does (ranks, frequencies, codes,
// countdowns, ring, context table, string state, bit count), part by part.
TEST_P(WdCompressV3Builds, HistoryPassKeepsTheWritingPassModel) {
  std::vector<uint8_t> mixed = wdtest::sessionBytes(30000, 3);
  std::vector<uint8_t> text = wdtest::textBytes(30000, 4);
  mixed.insert(mixed.end(), 20000, 'z');  // strings of two length groups
  mixed.insert(mixed.end(), text.begin(), text.end());
  std::vector<uint8_t> noise = wdtest::randomBytes(30000, 5);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  struct {
    const char* name;
    std::vector<uint8_t> data;
    uint8_t channel;
  } cases[] = {
      {"random", wdtest::randomBytes(60000, 1), 3},
      {"text", wdtest::textBytes(60000, 2), 3},
      {"mixed", mixed, 3},
      {"tenvex", wdtest::sessionBytes(40000, 6), kV3ChannelTenvex},
  };
  const uint32_t partLengths[] = {1, 2, 3, 17, 130, 500, 4000, 6000, 1999};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> writing(V3QuerySize(15, 4), 0), history(V3QuerySize(15, 4), 0);
    V3Init(writing.data(), 15, 4, 1);
    V3Init(history.data(), 15, 4, 1);
    V3State* ws = V3StateOf(writing.data());
    V3State* hs = V3StateOf(history.data());
    ASSERT_TRUE(V3DefineCoders(ws, 22, 5000));
    ASSERT_TRUE(V3DefineCoders(hs, 22, 5000));
    std::vector<uint8_t> out(2 * 6000 + 64);
    size_t at = 0;
    for (size_t i = 0; at < c.data.size(); ++i) {
      uint32_t n = uint32_t(std::min<size_t>(partLengths[i % 9], c.data.size() - at));
      uint8_t coder = uint8_t(i % 22);
      uint32_t wc, wp, hc, hp;
      V3Reducer(ws, c.channel, coder, c.data.data() + at, n, out.data(), uint32_t(out.size()), &wc, &wp);
      V3Reducer(hs, c.channel, coder, c.data.data() + at, n, nullptr, 0, &hc, &hp);
      ASSERT_EQ(wc, hc) << "part " << i;
      ASSERT_GT(wc, 0u) << "part " << i;
      ASSERT_EQ(ws->w.pos, hs->w.pos) << "part " << i;
      ASSERT_EQ(ws->w.pos, wp) << "part " << i;
      ASSERT_EQ(ws->writePos, hs->writePos) << "part " << i;
      ASSERT_EQ(ws->stringLeft, hs->stringLeft) << "part " << i;
      ASSERT_EQ(ws->stringSource, hs->stringSource) << "part " << i;
      ASSERT_EQ(ws->inString, hs->inString) << "part " << i;
      // Coders, extra coders, ring and context table.
      ASSERT_TRUE(std::equal(writing.begin() + kV3StateBytes, writing.end(), history.begin() + kV3StateBytes))
          << "part " << i;
      at += wc;
    }
  }
}

constexpr uint8_t kBaseRank[9] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint8_t kExtraBits[9] = {0, 0, 1, 2, 3, 4, 5, 6, 7};

// One compressed part of an ordinary channel decoded a byte at a time, as
// plainly as it can be written, on a state of its own: the reference for the
// expander's fast paths. False where the expander must refuse the part.
bool plainPart(V3State* st, uint8_t coder, const uint8_t* in, size_t length, uint32_t count) {
  if (st->ringSize - st->writePos <= 2048) st->writePos = 0;
  if (count > st->ringSize - st->writePos) return false;
  V3Coder* c = v3Coder(st, coder);
  uint8_t* ring = st->ring;
  wdbits::Reader rd(in, length);
  auto stringLength = [&](int64_t* h) {
    int64_t value = 0;
    for (unsigned shift = 0; rd.peek(7) == 0; shift += 7) {
      if (shift == 14) return false;
      rd.skip(7);
      value |= int64_t(rd.get(7)) << shift;
      if (shift == 7 && rd.peek(7) == 0) return false;
    }
    unsigned k = unsigned(__builtin_ctz(rd.peek(7)));
    rd.skip(k + 1);
    unsigned groups = 0;
    for (int64_t v = value; v; v >>= 7) ++groups;
    *h = value | int64_t((1u << k) + rd.get(k)) << (7 * groups);
    return !(*h >= 128 && *h > int64_t(st->maxVirtualWrite));
  };
  auto literal = [&](size_t startBits) {
    int k = 0;
    while (rd.peek(c->codes[k].length) != c->codes[k].bits) ++k;
    rd.skip(c->codes[k].length);
    uint32_t rank = kBaseRank[k] + rd.get(kExtraBits[k]);
    uint8_t sym = c->rankToSym[rank];
    for (size_t w = rd.consumedBits() / 16 - startBits / 16; w; --w) {
      if (c->countdown == 0)
        MakeHuffmanCodes(st, coder);
      else
        --c->countdown;
    }
    ++c->freq[k];
    uint8_t t = c->ptr[k];
    uint32_t cls = t < 2 ? t : wdbits::bitLength(t), first = kBaseRank[cls],
             last = first + (1u << kExtraBits[cls]) - 1;
    c->ptr[k] = cls < 2 ? t : t == last ? uint8_t(first) : uint8_t(t + 1);
    std::swap(c->rankToSym[rank], c->rankToSym[t]);
    return sym;
  };
  if (st->inString) {
    if (rd.get(1)) {
      st->stringLeft = 0;
    } else if (!stringLength(&st->stringLeft)) {
      return false;
    }
  }
  for (uint32_t made = 0; made < count; ++made) {
    uint32_t wp = st->writePos;
    if (st->stringLeft > 0) {
      if (st->stringSource >= st->ringSize) return false;
      ring[st->writePos++] = ring[st->stringSource++];
      --st->stringLeft;
      continue;
    }
    if (st->stringLeft == 0) {
      ring[st->writePos++] = literal(rd.consumedBits());
      st->stringLeft = -1;
      continue;
    }
    size_t start = rd.consumedBits();
    uint32_t ctx = 0;
    for (uint32_t k = 1; k <= 3 && k <= wp; ++k) ctx |= uint32_t(ring[wp - k]) << (32 - 8 * k);
    uint32_t& entry = st->contexts[((ctx >> st->hashShift) ^ (ctx >> 8)) & st->hashMask];
    uint8_t byte;
    if ((entry & st->contextMask) == (ctx & st->contextMask) && rd.get(1) == 0) {
      byte = uint8_t(entry >> 24);
      uint32_t cand = entry & st->posMask;
      if (cand < st->ringSize && ring[cand] == byte) {
        int64_t h;
        if (!stringLength(&h)) return false;
        st->stringLeft = h - 1;
        st->stringSource = cand + 1;
      }
    } else {
      byte = literal(start);
    }
    entry = uint32_t(byte) << 24 | (ctx & st->contextMask) | wp;
    ring[st->writePos++] = byte;
  }
  st->inString = st->stringLeft >= 0;
  return true;
}

TEST_P(WdCompressV3Builds, ExpanderMatchesThePlainDecoderOnAnyInput) {
  // Parts of a conforming stream, the same with bits flipped, and wild parts
  // of random bits, each after a table entry was set so that the part's
  // first position predicts the byte at a candidate up to 20 bytes before or
  // after it, or at the ring's end: strings whose source lies just ahead,
  // is the position itself, repeats with every short period or runs out of
  // the ring. Both must agree on every part's verdict and, while they
  // accept, on the ring, the context table, the coders and the string state.
  std::mt19937 g(11);
  std::vector<uint8_t> data = wdtest::sessionBytes(60000, 1), text = wdtest::textBytes(60000, 2);
  data.insert(data.end(), text.begin(), text.end());
  for (int s = 0; s < 60; ++s) {
    SCOPED_TRACE(testing::Message() << "stream " << s);
    std::vector<uint8_t> fastMem(V3QuerySize(12, 4), 0), plainMem(V3QuerySize(12, 4), 0),
        coderMem(V3QuerySize(12, 4), 0);
    V3Init(fastMem.data(), 12, 4, 0);
    V3Init(plainMem.data(), 12, 4, 0);
    V3Init(coderMem.data(), 12, 4, 1);
    V3State *fast = V3StateOf(fastMem.data()), *plain = V3StateOf(plainMem.data()),
            *host = V3StateOf(coderMem.data());
    ASSERT_TRUE(V3DefineCoders(fast, 4, 5000));
    ASSERT_TRUE(V3DefineCoders(plain, 4, 5000));
    ASSERT_TRUE(V3DefineCoders(host, 4, 5000));
    bool wild = s >= 20;
    size_t at = g() % 50000;
    for (int i = 0; i < 80; ++i) {
      uint8_t coder = uint8_t(g() % 4);
      std::vector<uint8_t> part;
      uint32_t count;
      if (!wild) {
        std::vector<uint8_t> out(8000);
        uint32_t consumed, produced;
        V3Reducer(host, 3, coder, data.data() + at, 1 + g() % 700, out.data(), uint32_t(out.size()),
                  &consumed, &produced);
        at = (at + consumed) % 100000;
        part.assign(out.begin(), out.begin() + produced);
        count = consumed;
        if (s >= 10 && g() % 4 == 0) part[g() % part.size()] ^= uint8_t(1u << (g() % 8));
      } else {
        // The wrap rule first, so that the entry set is for the position
        // the part starts at.
        v3PartStart(fast);
        v3PartStart(plain);
        uint32_t wp = plain->writePos, ctx = 0;
        for (uint32_t k = 1; k <= 3 && k <= wp; ++k) ctx |= uint32_t(plain->ring[wp - k]) << (32 - 8 * k);
        uint32_t idx = ((ctx >> plain->hashShift) ^ (ctx >> 8)) & plain->hashMask;
        int64_t want =
            g() % 8 == 0 ? int64_t(plain->ringSize) - 1 - g() % 4 : int64_t(wp) + int64_t(g() % 41) - 20;
        uint32_t cand = uint32_t(std::clamp<int64_t>(want, 0, plain->ringSize - 1));
        uint32_t entry = uint32_t(plain->ring[cand]) << 24 | (ctx & plain->contextMask) | cand;
        fast->contexts[idx] = plain->contexts[idx] = entry;
        count = 1 + g() % 500;
        part.resize(count + 64);  // enough bits that most parts are accepted
        for (auto& b : part) b = uint8_t(g());
        part[0] &= 0xFE;  // the predicted byte, so a string starts
      }
      const uint8_t* data0;
      uint32_t consumed, made;
      bool ok =
          V3Expander(fast, 3, coder, part.data(), part.data() + part.size(), count, &consumed, &data0, &made);
      ASSERT_EQ(ok, plainPart(plain, coder, part.data(), part.size(), count)) << "part " << i;
      if (!ok) break;
      ASSERT_EQ(fast->writePos, plain->writePos) << "part " << i;
      ASSERT_EQ(fast->stringLeft, plain->stringLeft) << "part " << i;
      ASSERT_EQ(fast->inString, plain->inString) << "part " << i;
      if (fast->stringLeft > 0) {
        ASSERT_EQ(fast->stringSource, plain->stringSource) << "part " << i;
      }
      // Coders (the expander keeps only their rank-to-symbol half), ring
      // and context table.
      for (uint8_t k = 0; k < 4; ++k) {
        V3Coder *a = v3Coder(fast, k), *b = v3Coder(plain, k);
        ASSERT_TRUE(std::equal(a->rankToSym, a->rankToSym + 256, b->rankToSym)) << "part " << i;
        ASSERT_TRUE(std::equal(a->ptr, a->ptr + 9, b->ptr)) << "part " << i;
        ASSERT_TRUE(std::equal(a->freq, a->freq + 9, b->freq)) << "part " << i;
        ASSERT_EQ(a->countdown, b->countdown) << "part " << i;
      }
      size_t from = kV3StateBytes + 4 * kV3CoderBytes;
      ASSERT_TRUE(std::equal(fastMem.begin() + from, fastMem.end(), plainMem.begin() + from)) << "part " << i;
    }
  }
}

}  // namespace
