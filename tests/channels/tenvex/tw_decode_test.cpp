// The bitmap decoder's paths and opcodes.

#include <gtest/gtest.h>

#include <cstring>

#include "channels/tenvex/tw_decode.h"

namespace {

struct Decoded {
  std::vector<uint8_t> memory;
  uint8_t* bits = nullptr;
  uint32_t claimed = 0;
};

Decoded decode(uint32_t w, uint32_t h, uint32_t format, uint32_t kind, const std::vector<uint8_t>& src) {
  Decoded d;
  d.memory.assign(1 << 16, 0xEE);
  d.bits = Tw2DecodeBitmap(src.data(), uint32_t(src.size()), TwDecodeDesc{w, h, format}, d.memory.data(),
                           uint32_t(d.memory.size()), kind, &d.claimed);
  return d;
}

uint32_t px32(const Decoded& d, size_t i) {
  uint32_t v;
  std::memcpy(&v, d.bits + 4 * i, 4);
  return v;
}
uint16_t px16(const Decoded& d, size_t i) {
  uint16_t v;
  std::memcpy(&v, d.bits + 2 * i, 2);
  return v;
}

}  // namespace

TEST(TenvexDecode, RequiredSizes) {
  EXPECT_EQ(TwDecodeRequiredSize({10, 3, 4}), (10 + 2 * 3 + 30 + 23) & ~3u);
  EXPECT_EQ(TwDecodeRequiredSize({33, 2, 4}), (33 + 3 * 2 + 66 + 23) & ~3u);
  EXPECT_EQ(TwDecodeRequiredSize({0x40000000, 16, 8}), 0xFFFFFFFFu);
  Decoded d = decode(0x40000000, 16, 8, 1, {0});
  EXPECT_EQ(d.bits, nullptr);
  std::vector<uint8_t> small(8);
  uint32_t claimed = 0;
  EXPECT_EQ(Tw2DecodeBitmap(nullptr, 0, {10, 10, 4}, small.data(), 8, 1, &claimed), nullptr);
  EXPECT_GT(claimed, 8u);
}

TEST(TenvexDecode, PlainPaths) {
  // 10 x 3 at 8 bits is 30 bytes: plain even with kind 1, padded to 12.
  std::vector<uint8_t> src(30);
  for (int i = 0; i < 30; ++i) src[i] = uint8_t(i + 1);
  Decoded d = decode(10, 3, 4, 1, src);
  ASSERT_EQ(d.bits, d.memory.data());
  EXPECT_EQ(d.bits[12], 11);
  EXPECT_EQ(d.bits[10], 0);
  // 24-bit plain: three bytes per pixel, the fourth is not written.
  d = decode(2, 1, 7, 0, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(px32(d, 0), 0xEE030201u);
  EXPECT_EQ(px32(d, 1), 0xEE060504u);
}

TEST(TenvexDecode, RunLengthOpcodesFor8Bits) {
  // 33 wide: rowBytes 33, stride 36.
  // A run from above on the first row copies zeros; then a literal run.
  std::vector<uint8_t> src = {0xC0 | 23, 32, 0x40 | 53, 33};
  for (int i = 0; i < 33; ++i) src.push_back(uint8_t(i + 1));
  Decoded d = decode(33, 2, 4, 1, src);
  ASSERT_NE(d.bits, nullptr);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(d.bits[i], 0) << i;
  EXPECT_EQ(d.bits[33], 0);  // padding
  // Implicit literals with a run from above end in the colour the pixel
  // above does not have.
  Decoded e = decode(33, 1, 4, 1, {0x80 | 23, 31});
  EXPECT_EQ(e.bits[31], 0);
  EXPECT_EQ(e.bits[32], 0xFF);
  EXPECT_EQ(d.bits[36], 1);
  EXPECT_EQ(d.bits[36 + 32], 33);
  // Implicit literal, L = 0, bit 7 clear, at the start: R + 1 zeros and one 0xFF.
  d = decode(32, 1, 4, 1, {4, 0x40 | 53, 27});
  ASSERT_NE(d.bits, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d.bits[i], 0);
  EXPECT_EQ(d.bits[5], 0xFF);
  // Index 53 with the literal count 255, then FF FF and a u32.
  std::vector<uint8_t> ext = {0x40 | 53, 255, 0xFF, 0xFF, 40, 0, 0, 0};
  for (int i = 0; i < 40; ++i) ext.push_back(7);
  d = decode(40, 1, 4, 1, ext);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(d.bits[i], 7);
}

TEST(TenvexDecode, CodedLiterals) {
  // 15-bit, kind 2: cache hits move the counter down, misses up; a miss
  // inserts at slot 0 of its bucket.
  std::vector<uint8_t> src = {0x40 | 53, 20, 1};  // entry 1 (odd: swaps bucket 0)
  for (int i = 0; i < 19; ++i) src.push_back(0);  // entry 0 is now 0x6110
  Decoded d = decode(20, 1, 6, 2, src);
  ASSERT_NE(d.bits, nullptr);
  EXPECT_EQ(px16(d, 0), 0x6110);
  EXPECT_EQ(px16(d, 1), 0x6110);
  // Eleven misses take the counter from -10 to 1: the next literal is a delta.
  std::vector<uint8_t> miss = {0x40 | 53, 16};
  for (int i = 0; i < 11; ++i) miss.insert(miss.end(), {0x80, uint8_t(i)});
  miss.push_back(0x01);  // delta: i0 = 1 -> +31 in bits 0-4, carrying into 5-9
  for (int i = 0; i < 4; ++i) miss.push_back(0x00);
  d = decode(16, 1, 6, 2, miss);
  EXPECT_EQ(px16(d, 10), 10);
  EXPECT_EQ(px16(d, 11), (10 + 31) & 0x7FFF);
  // 32-bit run-length output gets 0x01 in every top byte.
  std::vector<uint8_t> rgb = {0x40 | 53, 8};
  for (int i = 0; i < 8; ++i) rgb.insert(rgb.end(), {uint8_t(i), 2, 3});
  d = decode(8, 1, 8, 1, rgb);
  ASSERT_NE(d.bits, nullptr);
  EXPECT_EQ(px32(d, 5), 0x01030205u);
}

TEST(TenvexDecode, PackedFormatsAndEarlyEnds) {
  // 1-bit, 64 x 4: opcode L=1 literal then a run of the previous byte.
  std::vector<uint8_t> src = {0x10 | 6, 0xA5, 0x80 | 15, 23};
  Decoded d = decode(64, 4, 1, 1, src);
  ASSERT_NE(d.bits, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.bits[i], 0xA5) << i;
  for (int i = 8; i < 32; ++i) EXPECT_EQ(d.bits[i], 0xA5) << i;  // copied from the row above
  // A stream that ends early still returns the bits; counts past the end stop.
  d = decode(64, 4, 4, 1, {0x40 | 53});
  EXPECT_NE(d.bits, nullptr);
  d = decode(8, 8, 4, 1, {0x3F, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0});
  EXPECT_NE(d.bits, nullptr);
}
