// The driver's open, module information, init command and acknowledgement.

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "tw_harness.h"

using namespace twtest;

// Settings outside the accepted range are pulled to its ends: 0x120 becomes 25 and 5 becomes 19,
// while 21 is kept. The object limit follows from the resulting power, so for 19 it is 524288 / 12
// - 2048 = 41642.
TEST(TenvexLimits, CachePowerAndDerivedLimits) {
  EXPECT_EQ(TwDeriveCachePower(1024, 768, 8), 22u);
  EXPECT_EQ(TwDeriveCachePower(4096, 4096, 8), 27u);  // clamped to 25 by the driver
  TwChannelState tw;
  struct Case {
    uint32_t setting, power, handles;
  };
  for (Case c : {Case{0x120, 25, 15}, Case{5, 19, 14}, Case{21, 21, 14}}) {
    tw.settings.tw2CachePower = c.setting;
    TwDeriveLimits(&tw);
    EXPECT_EQ(tw.maxCachePower, c.power) << c.setting;
    EXPECT_EQ(tw.maxHandlePower, c.handles);
    EXPECT_EQ(tw.maxObjectLength, (1u << c.power) / 12 - 2048);
  }
}

// Size negotiation takes two calls. The first offers 10 bytes and no buffer, fails with 1004 and
// leaves the needed length in the request; the second passes a block of exactly that length.
TEST(TenvexDriver, InfoNegotiatesItsSizeAndWritesTheCapabilityBody) {
  DllLink link{};
  TwChannelState* tw = openDriver(&link);
  ASSERT_NE(tw, nullptr);
  ModuleInfoRequest req{nullptr, 10};
  uint16_t size = 0;
  EXPECT_EQ(link.pProcedures[DLLxINFO](link.pData, &req, &size), 1004);
  EXPECT_EQ(size, sizeof(ModuleInfoRequest));
  uint16_t need = req.length;
  ASSERT_GT(need, 180);
  std::vector<uint8_t> block(need, 0);
  req = {block.data(), need};
  ASSERT_EQ(link.pProcedures[DLLxINFO](link.pData, &req, &size), 0);
  EXPECT_EQ(base::loadLe16(block.data()), need);
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[5], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[19])), "vdtw30");
  EXPECT_EQ(base::loadLe32(&block[36]), 1u << 9);
  EXPECT_EQ(base::loadLe16(&block[50]), 0x8000);
  EXPECT_EQ(base::loadLe32(&block[52]), 3072u * 1024);
  EXPECT_EQ(base::loadLe32(&block[56]) & 0x800, 0x800u);  // not PreferTw1
  // The extension fills the block from offset 180 to the end, so a block of 200 bytes would record
  // a length of 20 here and the offset 180 in the next field.
  EXPECT_EQ(base::loadLe16(&block[176]), need - 180);
  EXPECT_EQ(base::loadLe16(&block[178]), 180);
  EXPECT_EQ(block[164], tw->maxCachePower);
  // The extension: one group, identifiers ascending, 8 and 23 among them.
  EXPECT_EQ(block[180], 0);
  // Entries begin after the extension's 4-byte header, at 184. Each starts with its length and
  // identifier, both 16 bits, and the length counts from the entry's own start, so adding it
  // reaches the next entry. The loop condition keeps both reads inside the block.
  std::vector<uint16_t> ids;
  for (size_t at = 184; at + 4 <= block.size(); at += base::loadLe16(&block[at])) ids.push_back(base::loadLe16(&block[at + 2]));
  EXPECT_EQ(ids.size(), block[181]);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_NE(std::find(ids.begin(), ids.end(), 8), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 23), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 17), ids.end());
  closeDriver(&link);
}

TEST(TenvexDriver, InitIsAcknowledgedAndReportsTheDisplay) {
  DllLink link{};
  TwChannelState* tw = openAndInit(&link);
  ASSERT_FALSE(wd().sent.empty());
  // The bytes 0x34 0x12 are the 16-bit value 0x1234, low byte first.
  EXPECT_EQ(wd().sent[0], (std::vector<uint8_t>{21, 0x34, 0x12, 0, 0}));
  ASSERT_EQ(wd().displayInfo.size(), 1u);
  const auto& d = wd().displayInfo[0];
  ASSERT_EQ(d.size(), 16u);
  EXPECT_EQ(base::loadLe32(&d[4]), 640u);
  EXPECT_EQ(base::loadLe32(&d[8]), 480u);
  EXPECT_EQ(base::loadLe16(&d[12]), 24);  // colour mode 5
  EXPECT_EQ(tw->s.colourSize, 3);
  EXPECT_EQ(tw->s.cache.cacheSize, 1u << 16);
  EXPECT_EQ(wd().disconnects, 0);
  closeDriver(&link);
}

// The limits are tied to the cache size: power 12 gives 4096 bytes, an eighth of which is 512, so
// an object of 1000 is refused. At power 16 the eighth is 8192, and the object of 100 fails only
// because the disk threshold of 200 exceeds it.
TEST(TenvexDriver, BadInitParametersDisconnect) {
  struct Case {
    uint32_t w, h, cachePower, handlePower, maxObject, minDisk;
  };
  // cachePower 3, handlePower 0, object too large, object above 1/8 of the
  // cache, disk threshold above the object, and sizes above the limit.
  for (Case c : {Case{640, 480, 3, 8, 100, 0}, Case{640, 480, 16, 0, 100, 0}, Case{640, 480, 16, 8, 1u << 20, 0},
                 Case{640, 480, 12, 8, 1000, 0}, Case{640, 480, 16, 8, 100, 200}, Case{20000, 480, 16, 8, 100, 0},
                 Case{640, 70000, 16, 8, 100, 0}}) {
    DllLink link{};
    // The recorder is shared by all cases. Without this reset the disconnect count would reach 2
    // in the second case.
    wd() = FakeWd{};
    TwChannelState* tw = openDriver(&link);
    dispatch(initCommand(2, 1, 5, c.w, c.h, c.cachePower, c.handlePower, c.maxObject, c.minDisk));
    EXPECT_EQ(tw->initResult, kTwInitBadCache) << c.w << " " << c.cachePower;
    EXPECT_EQ(wd().disconnects, 1);
    EXPECT_TRUE(wd().sent.empty());  // no acknowledgement
    dispatch({0xBE, 0x00});            // later packets meet the same result
    // A count still at zero shows that the packet's command was not carried out after the failed
    // init.
    EXPECT_EQ(tw->s.frameCommands, 0u);
    closeDriver(&link);
  }
}

TEST(TenvexDriver, HostCapabilityLists) {
  // The length field includes its own 4-byte header, so a body of 4 bytes is written with length
  // 8.
  auto entry = [](uint16_t id, std::vector<uint8_t> body) {
    TwPacket p;
    p.u16(uint16_t(body.size() + 4)).u16(id).bytes(body.data(), body.size());
    return p.data();
  };
  // Same layout as the client's extension: a zero byte, the entry count in one byte, two more
  // bytes, then the entries back to back.
  auto list = [&](std::vector<std::vector<uint8_t>> entries) {
    TwPacket p;
    p.byte(0).byte(uint8_t(entries.size())).u16(4);
    for (auto& e : entries) p.bytes(e.data(), e.size());
    return p.data();
  };
  {
    DllLink link{};
    wd() = FakeWd{};
    TwChannelState* tw = openAndInit(&link, 0, list({entry(0, {}), entry(17, {1}), entry(14, {}), entry(23, {3, 0, 0, 0})}));
    ASSERT_NE(tw->s.hostCaps, nullptr);
    // The table is indexed by identifier, and an entry the client did not offer does not fail the
    // init.
    EXPECT_EQ(tw->s.hostCaps[17].id, 0);  // not offered: recorded without identifier
    EXPECT_EQ(tw->s.hostCaps[14].id, 14);
    EXPECT_EQ(Tw_globals().endOfFrame, 1);
    EXPECT_TRUE(tw->dirtyRectMode);
    closeDriver(&link);
    EXPECT_EQ(Tw_globals().endOfFrame, 0);  // cleaned up by the stop
  }
  {
    DllLink link{};
    wd() = FakeWd{};
    TwChannelState* tw = openDriver(&link);
    // Unlike 17, which is merely left unrecorded, identifier 24 makes the whole init fail and
    // disconnects.
    dispatch(initCommand(3, 1, 5, 640, 480, 16, 8, 4096, 0, list({entry(24, {})})));
    EXPECT_EQ(tw->initResult, kTwInitBadCapabilities);
    EXPECT_EQ(wd().disconnects, 1);
    closeDriver(&link);
  }
}

TEST(TenvexDriver, DisplayCapsNeedTheInitFlagAndA56ByteBuffer) {
  DllLink link{};
  wd() = FakeWd{};
  openAndInit(&link);
  std::vector<uint8_t> buf(56, 0);
  // The buffer really holds 56 bytes; only the stated length is one short, so the refusal comes
  // from the length check.
  VdInformation q{31, buf.data(), 55, 0};
  EXPECT_EQ(link.pProcedures[6](link.pData, &q, nullptr), 1004);
  q.length = 56;
  EXPECT_EQ(link.pProcedures[6](link.pData, &q, nullptr), 0);
  EXPECT_EQ(q.returnedLength, 56u);
  VdInformation set{31, buf.data(), 56, 0};
  // The length is now sufficient, so this different code comes from the flag and not from the
  // size.
  EXPECT_EQ(link.pProcedures[7](link.pData, &set, nullptr), 1070);  // init flag 0
  closeDriver(&link);
}
