/*
 * Codes command parts with a V3 reducer, expands them with a matching expander and compares the
 * result with the input byte for byte. Both states live in a Pair and advance together, so parts
 * must be expanded in the order they were coded. The error cases instead expect the expander to
 * refuse a part, each on a fresh Pair.
 */
#include <gtest/gtest.h>

#include <vector>

#include "wd/compress/v3.h"

namespace {

struct Pair {
  std::vector<uint8_t> rmem, emem;
  // These point into the two vectors above, so the vectors must not be resized and a Pair must not
  // be copied.
  V3State *r, *e;
  Pair() {
    // Both ends made for the same coder count, so their rings wrap alike.
    rmem.assign(V3QuerySize(15, 32), 0);
    emem.assign(V3QuerySize(15, 32), 0);
    // The last argument tells the ends apart: 1 for the reducer, 0 for the expander.
    V3Init(rmem.data(), 15, 32, 1);
    V3Init(emem.data(), 15, 32, 0);
    r = V3StateOf(rmem.data());
    e = V3StateOf(emem.data());
    EXPECT_TRUE(V3DefineCoders(r, 20, 5000));
    EXPECT_TRUE(V3DefineCoders(e, 20, 5000));
    EXPECT_EQ(V3RingSize(r), V3RingSize(e));
  }
  // Codes one part on channel 61 and expands it; returns whether the expander accepted it.
  bool part(const std::vector<uint8_t>& in, std::vector<uint8_t>* made, uint32_t count = 0) {
    // Leaves room for input that grows when coded: one byte gets 66.
    std::vector<uint8_t> coded(2 * in.size() + 64);
    uint32_t consumed, produced;
    V3Reducer(r, kV3ChannelTenvex, 0, in.data(), uint32_t(in.size()), coded.data(), uint32_t(coded.size()),
              &consumed, &produced);
    uint32_t used = 0, length = 0;
    const uint8_t* data = nullptr;
    // The end pointer lies 8 bytes past the coded data; the check on used shows that the expander
    // does not count them. A nonzero count replaces the consumed length.
    bool ok = V3Expander(e, kV3ChannelTenvex, 0, coded.data(), coded.data() + produced + 8,
                         count ? count : consumed, &used, &data, &length);
    if (ok) {
      EXPECT_EQ(used, produced);
    }
    if (data) made->assign(data, data + length);
    return ok;
  }
};

TEST(TenvexExpand, FieldByFieldRoundTripAcrossParts) {
  std::vector<uint8_t> header = {0x90, 0x01, 1, 2, 3, 4, 0x05, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14};
  std::vector<uint8_t> colour = {0x96, 0xAA, 0xBB, 0xCC};               // colour size 3 after d = 5
  std::vector<uint8_t> text = {0xA4, 0x00, 0x00, 0x03, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  std::vector<uint8_t> opaque = {0xAA, 0x02};
  for (int i = 0; i < 20; ++i) opaque.push_back(uint8_t(i * 7));
  // 8-bit bitmap, run compression: L = 2 header + 1 sized B + 2 + 1 + 3 + 1 = 10
  std::vector<uint8_t> bitmap = {0xA6, 10, 0x01, 0x13, 0x00, 0x58, 0x7F, 0x6A, 1, 2, 3, 0x18};
  std::vector<uint8_t> frameEnd = {0xBE, 0x00};
  // The header must come before the colour, whose size depends on it.
  std::vector<std::vector<uint8_t>> parts = {header, colour, text, opaque, bitmap, frameEnd};
  Pair pr;
  // Each lap sends the same 66 bytes through states kept from the lap before, 1980 bytes in all.
  for (int lap = 0; lap < 30; ++lap) {
    for (auto& p : parts) {
      std::vector<uint8_t> made;
      ASSERT_TRUE(pr.part(p, &made)) << "lap " << lap << " cmd " << int(p[0]);
      EXPECT_EQ(made, p);
    }
  }
}

TEST(TenvexExpand, TextObjectSplitBetweenPairs) {
  Pair pr;
  std::vector<uint8_t> made;
  std::vector<uint8_t> first = {0xA4, 0x00, 0x00, 0x03, 0x00, 'a', 'b', 'c', 'd'};
  ASSERT_TRUE(pr.part(first, &made));
  EXPECT_EQ(made, first);
  // The object still lacks four letters, so this part starts with no command byte. Both ends must
  // remember the open object, and 0xBE is read as a command only after 'h'.
  std::vector<uint8_t> rest = {'e', 'f', 'g', 'h', 0xBE, 0x01};
  ASSERT_TRUE(pr.part(rest, &made));
  EXPECT_EQ(made, rest);
}

TEST(TenvexExpand, Errors) {
  // A count of 0 uses the length the reducer consumed; a parser value of 0 leaves the parser error
  // unchecked.
  struct { const char* name; std::vector<uint8_t> in; uint32_t count; int parser; } cases[] = {
      {"end of frame cut by the count", {0xBE}, 1, 0},
      {"unknown command 0xAB", {0xAB, 0x00}, 0, 4},
      {"parser level 5", {0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 0, 1},
      {"bitmap type 9", {0xA6, 5, 0x01, 0x09}, 0, 2},
      {"object kind 0", {0xA6, 5, 0x00}, 0, 3},
      {"text cut inside a pair", {0xA4, 0x00, 0x00, 0x00, 0x00, 'a'}, 0, 0},
  };
  for (auto& c : cases) {
    Pair pr;
    std::vector<uint8_t> made;
    EXPECT_FALSE(pr.part(c.in, &made, c.count)) << c.name;
    if (c.parser) {
      EXPECT_EQ(V3ParserError(pr.e), c.parser) << c.name;
    }
  }
}

TEST(TenvexExpand, TooFewCodersIsRefused) {
  std::vector<uint8_t> emem(V3QuerySize(15, 32), 0);
  V3Init(emem.data(), 15, 32, 0);
  V3State* e = V3StateOf(emem.data());
  // Four coders, against the 20 a Pair defines: the definition succeeds and the refusal comes only
  // when expanding on this channel.
  ASSERT_TRUE(V3DefineCoders(e, 4, 5000));
  uint8_t in[8] = {};
  uint32_t used, length;
  const uint8_t* data;
  EXPECT_FALSE(V3Expander(e, kV3ChannelTenvex, 0, in, in + 8, 2, &used, &data, &length));
  EXPECT_EQ(V3ExpanderError(e), kV3ErrTooFewCoders);
}

}  // namespace
