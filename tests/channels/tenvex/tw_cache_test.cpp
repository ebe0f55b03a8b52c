// The memory cache ring, purge, hash handles and the hot bitmap cache.

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "tw_harness.h"

using namespace twtest;

namespace {

std::vector<uint8_t> locate(TwChannelState* tw, uint32_t h) {
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  if (!LocateObject(tw, h, &b, &n)) return {};
  return std::vector<uint8_t>(b, b + n);
}

std::vector<uint8_t> hashCaps() {
  TwPacket p;
  p.byte(0).byte(1).u16(4).u16(4).u16(18);
  return p.data();
}

}  // namespace

TEST(TenvexCache, RingPlacementWrapAndExtension) {
  DllLink link{};
  wd() = FakeWd{};
  TwChannelState* tw = openAndInit(&link);
  TwCache& c = tw->s.cache;
  c.writePosition = c.cacheSize - 4;
  dispatch(object(0xA6, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(c.handleMap[0], c.cacheSize - 4);
  EXPECT_EQ(locate(tw, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));  // continues past the ring
  dispatch(object(0xA6, {9}));
  EXPECT_EQ(c.handleMap[1] & c.cacheMask, 8u);  // next start is aligned, after masking near 0
  // 0xA7 then 0xA8: one object, the length is the sum.
  dispatch(object(0xA7, {1, 2}));
  dispatch(object(0xA8, {3}));
  EXPECT_EQ(locate(tw, 2), (std::vector<uint8_t>{1, 2, 3}));
  // A declared length beyond the command stores one byte.
  std::vector<uint8_t> odd = {0xA6, 0x05, 7};
  tw->s.reader = TwCommandReader{};
  TwReaderInit(&tw->s.reader, odd.data(), 3);
  NewObject(tw);
  EXPECT_EQ(locate(tw, 3), std::vector<uint8_t>{7});
  closeDriver(&link);
}

TEST(TenvexCache, ExtensionAfterTheWrapContinuesBehindTheObject) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  TwCache& c = tw->s.cache;
  c.writePosition = c.cacheSize - 8;
  dispatch(object(0xA7, {1, 2, 3, 4}));  // ends exactly at the ring's end
  dispatch(object(0xA8, {5, 6}));
  EXPECT_EQ(locate(tw, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  closeDriver(&link);
}

TEST(TenvexCache, PurgeKeepsFlaggedObjectsAsNewHandles) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  for (uint8_t i = 0; i < 9; ++i) dispatch(object(0xA6, {uint8_t(10 + i)}));
  dispatch({0xAD, 0});  // count 0 changes nothing
  EXPECT_EQ(tw->s.cache.purgeHandle, 0);
  dispatch({0xAD, 9, 0x05, 0x01});  // keep 0, 2 and 8
  EXPECT_EQ(tw->s.cache.purgeHandle, 9);
  EXPECT_EQ(tw->s.cache.nextHandle, 12u);
  EXPECT_EQ(locate(tw, 9), std::vector<uint8_t>{10});
  EXPECT_EQ(locate(tw, 10), std::vector<uint8_t>{12});
  EXPECT_EQ(locate(tw, 11), std::vector<uint8_t>{18});
  closeDriver(&link);
}

TEST(TenvexCache, HashHandlesConvertAndDisambiguate) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link, 0, hashCaps());
  ASSERT_TRUE(tw->s.cache.hashHandles);
  ASSERT_NE(tw->s.cache.hash, nullptr);
  const std::vector<uint8_t> same = {1, 2, 3};
  uint16_t v = ObjectHash(same.data(), 3);
  dispatch(object(0xA6, same));
  EXPECT_EQ(ConvertHashToNormalHandle(tw, v, true), 0);
  dispatch(object(0xA6, same));
  dispatch(object(0xA6, same));
  EXPECT_EQ(ConvertHashToNormalHandle(tw, v, false), -1);  // three matches, no ambiguity allowed
  // Three matches take 2 bits each: variants 1 then 2 then overrun (0).
  TwPacket bits;
  bits.byte(0xC1).varint(4).byte(0x09);  // 01, 10
  dispatch(bits.data());
  EXPECT_EQ(ConvertHashToNormalHandle(tw, v, true), 1);  // the newest is first: 2, 1, 0
  EXPECT_EQ(ConvertHashToNormalHandle(tw, v, true), 0);
  EXPECT_EQ(ConvertHashToNormalHandle(tw, v, true), 2);  // overrun: variant 0
  EXPECT_EQ(ConvertHashToNormalHandle(tw, uint16_t(v ^ 0x1), true), -1);
  // A purge without keeping removes the entry.
  dispatch({0xAD, 1, 0x00});
  dispatch(bits.data());
  EXPECT_EQ(ConvertHashToNormalHandle(tw, v, true), 1);  // two left: one bit, value 1
  // A big disambiguation command keeps 2040 bytes.
  TwPacket big;
  std::vector<uint8_t> data(2500, 0);
  big.byte(0xC1).varint(20000).bytes(data.data(), 2500);
  dispatch(big.data());
  EXPECT_EQ(tw->s.cache.hash->bytesStored, 2040u);
  closeDriver(&link);
}

TEST(TenvexCache, ObjectHashSeeds) {
  // No bytes: c = 0xDEADBEEF + 0x9E3779B9, without the final mix.
  EXPECT_EQ(ObjectHash(nullptr, 0), 0x38A8);
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  EXPECT_NE(ObjectHash(a, 3), ObjectHash(b, 3));
}

namespace {

// A bitmap object: byte, header (mode | kind << 4), size pair, data.
std::vector<uint8_t> bitmapObject(uint8_t mode, uint8_t kind, uint32_t w, uint32_t h, const std::vector<uint8_t>& data) {
  TwPacket p;
  p.byte(0).byte(uint8_t(mode | kind << 4)).pair(w - 1, h - 1).bytes(data.data(), data.size());
  return p.data();
}

uint8_t* receive(TwChannelState* tw, uint16_t handle, TwBitmapDesc* desc, uint32_t* stride) {
  uint8_t ref[2] = {uint8_t(handle), uint8_t(handle >> 8)};
  TwCommandReader r;
  TwReaderInit(&r, ref, 2);
  return Tw2ReceiveBitmap(&r, tw, 0, desc, stride, 0);
}

}  // namespace

TEST(TenvexHotCache, DecodedOnceThenFound) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  EXPECT_EQ(tw->s.hot->size, 4096u * 3 + 8192);
  dispatch(object(0xA6, bitmapObject(3, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8})));
  TwBitmapDesc d;
  uint32_t stride = 0;
  uint8_t* bits = receive(tw, 0, &d, &stride);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(d.width, 4u);
  EXPECT_EQ(d.format, 4u);
  EXPECT_EQ(stride, 4u);
  EXPECT_EQ(bits[5], 6);
  EXPECT_EQ(receive(tw, 0, &d, &stride), bits);
  EXPECT_EQ(tw->s.hot->hits, 1);
  // A 1-bit bitmap 10 wide is compacted to 2-byte rows.
  dispatch(object(0xA6, bitmapObject(1, 0, 10, 2, {0xAA, 0xBB, 0xCC, 0xDD})));
  bits = receive(tw, 1, &d, &stride);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(stride, 2u);
  EXPECT_EQ(bits[2], 0xCC);
  // Colour mode 6 gives no bitmap.
  dispatch(object(0xA6, bitmapObject(6, 0, 4, 2, {1})));
  EXPECT_EQ(receive(tw, 2, &d, &stride), nullptr);
  closeDriver(&link);
}

// The size a bitmap is read by comes with the object the host names, the
// bytes from the entry found for it: an entry that holds fewer bytes than
// that size's rows is refused, never read past.
TEST(TenvexHotCache, AnEntryShorterThanTheSizeAskedForIsRefused) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  dispatch(object(0xA6, bitmapObject(3, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8})));
  TwBitmapDesc d;
  uint32_t stride = 0;
  ASSERT_NE(receive(tw, 0, &d, &stride), nullptr);
  TwHotEntry& entry = tw->s.hot->entries[0][0];
  ASSERT_EQ(entry.handle, 0);
  ASSERT_GE(entry.size, 8u);
  entry.size = 7;  // one byte short of two 4-byte rows
  EXPECT_EQ(receive(tw, 0, &d, &stride), nullptr);
  entry.size = 8;
  EXPECT_NE(receive(tw, 0, &d, &stride), nullptr);
  closeDriver(&link);
}

TEST(TenvexHotCache, AFailedSecondDecodeLeavesTheAllocationPointer) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  // 200 x 200 x 8 bits cannot fit the 20,480-byte memory even after a restart.
  dispatch(object(0xA6, bitmapObject(3, 1, 200, 200, {0x00})));
  dispatch(object(0xA6, bitmapObject(3, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8})));
  TwBitmapDesc d;
  uint32_t stride = 0;
  ASSERT_NE(receive(tw, 1, &d, &stride), nullptr);
  uint8_t* alloc = tw->s.hot->alloc;
  uint16_t generation = tw->s.hot->generation;
  EXPECT_EQ(receive(tw, 0, &d, &stride), nullptr);
  EXPECT_EQ(tw->s.hot->generation, uint16_t(generation + 1));
  EXPECT_EQ(tw->s.hot->alloc, tw->s.hot->start);  // restarted, then not moved
  (void)alloc;
  closeDriver(&link);
}

TEST(TenvexHotCache, GenerationsAndWorkBuffers) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  uint8_t bits[4];
  TwHotInsert(tw, 7, tw->s.hot->start + 100, 16, 4);
  (void)bits;
  TwHotRestart(tw);
  EXPECT_NE(TwHotLookup(tw, 7), nullptr);  // previous generation, not yet passed
  tw->s.hot->alloc = tw->s.hot->start + 200;
  EXPECT_EQ(TwHotLookup(tw, 7), nullptr);
  EXPECT_EQ(GetWorkBufferMemory(tw, 100, 0), tw->s.workBuffer);
  uint8_t* a = GetWorkBufferMemory(tw, 9000 * 2, 0);  // fits 20,480 bytes
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetWorkBufferMemory(tw, 18500, 0), a);
  EXPECT_EQ(GetWorkBufferMemory(tw, 30000, 0), nullptr);  // above the whole memory
  EXPECT_EQ(GetWorkBufferMemory(tw, 0xFFFFFFF0u, 1), nullptr);
  TwHotInsert(tw, 9, tw->s.hot->start, 4, 4);
  for (int i = 0; i < 65536; ++i) TwHotRestart(tw);  // the wrap empties every entry
  EXPECT_EQ(TwHotLookup(tw, 9), nullptr);
  closeDriver(&link);
}
