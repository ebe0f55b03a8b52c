// The plug-in channel's init-response records: exact little-endian bytes,
// the flow parameters by type, short input refused, unused bytes handed back.

#include <gtest/gtest.h>

#include "sdk/plugins/vc_records.h"

namespace {

Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

TEST(VcRecords, HeaderWritesItsThirtySixBytesAndReadsThemBack) {
  RXPModuleInitResponse h(0x0134, 2, 3, 1, 1, "ABC", "XY", 0x4665, 0x6000, 0);
  Bytes want = hex({0x34, 0x01, 0x02, 0x03, 0x01, 0x01, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0x65, 0x46, 0x00, 0x60, 0, 0, 0, 0});
  ASSERT_EQ(h.data(), want);
  std::optional<Bytes> unused;
  auto back = RXPModuleInitResponse::responseWithData(want, &unused);
  ASSERT_TRUE(back);
  EXPECT_FALSE(unused);
  EXPECT_EQ(back->data(), want);
  EXPECT_EQ(back->moduleName(), "ABC");
  EXPECT_EQ(back->hostModuleName(), "XY");
  EXPECT_EQ(back->byteCount, 0x0134);
  EXPECT_EQ(back->moduleDate, 0x4665);
  // A name too long for its field is cut and keeps its ending zero; reading
  // never runs past the field.
  RXPModuleInitResponse longNames(0, 0, 3, 0, 0, "ABCDEFGHIJKLMNOP", "HOSTNAMEXYZ", 0, 0, 0);
  Bytes b = longNames.data();
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(b[18], 0);
  EXPECT_EQ(b[27], 0);
  EXPECT_EQ(longNames.moduleName(), "ABCDEFGHIJKL");
  EXPECT_EQ(longNames.hostModuleName(), "HOSTNAME");
  Bytes noZero = want;
  for (int i = 6; i < 28; ++i) noZero[i] = 'Z';
  auto full = RXPModuleInitResponse::responseWithData(noZero);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->moduleName(), std::string(13, 'Z'));
  EXPECT_EQ(full->hostModuleName(), std::string(9, 'Z'));
}

TEST(VcRecords, FlowParametersFollowTheType) {
  struct Case {
    int type;
    uint32_t p1, p2;
    Bytes params;  // bytes 4-7
    const char* description;
  } cases[] = {
      {2, 0x01020304, 0xFFFF, hex({4, 3, 2, 1}), "<bandwidthQuota=9, flowType=Delay, delayTime_=16909060>"},
      {1, 300, 100, hex({0x2C, 1, 0x64, 0}), "<bandwidthQuota=9, flowType=Ack, maxWindowSize=300, windowSize=100>"},
      {3, 0x12345, 0x10002, hex({0x45, 0x23, 2, 0}), "<bandwidthQuota=9, flowType=CDM, maxWindowSize=9029, maxByteCount=2>"},
      {7, 5, 6, hex({5, 0, 6, 0}), "<bandwidthQuota=9, flowType=None, maxWindowSize=5, windowSize=6>"},
      {0, 1, 2, hex({1, 0, 2, 0}), "<bandwidthQuota=9, flowType=None, maxWindowSize=1, windowSize=2>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    RXPVirtualChannelFlow f(9, c.type, c.p1, c.p2);
    Bytes want = hex({9, c.type, 0, 0});
    want.insert(want.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(f.data(), want);
    EXPECT_EQ(f.description(), c.description);
    auto back = RXPVirtualChannelFlow::flowWithData(want);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data(), want);
  }
  // Every accessor reads the same four bytes.
  RXPVirtualChannelFlow f(0, 2, 0x00640100, 0);
  EXPECT_EQ(f.flowAckMaxWindowSize(), 0x0100);
  EXPECT_EQ(f.flowAckWindowSize(), 0x0064);
  f.setFlowCDMMaxByteCount(7);
  EXPECT_EQ(f.flowDelayDelayTime(), 0x00070100u);
}

TEST(VcRecords, InitResponseReadsOnlyWhatIsThere) {
  RXPVirtualChannelInitResponse r(0x80000000u, 4, 1, 300, 100, 50, 0, 3, 1, 2, "PLUG.DLL", "PLUG", 0x4665, 0x6000, 0);
  Bytes full = r.data();
  ASSERT_EQ(full.size(), 48u);
  EXPECT_EQ(Bytes(full.begin() + 36, full.begin() + 40), hex({0, 0, 0, 0x80}));
  EXPECT_EQ(Bytes(full.begin() + 40, full.end()), hex({4, 1, 0, 0, 0x2C, 1, 0x64, 0}));

  Bytes fifty = full;
  fifty.push_back(0xAA);
  fifty.push_back(0xBB);
  struct Case {
    const char* name;
    Bytes input;
    bool ok;
    std::optional<Bytes> unused;
  } cases[] = {
      {"35 bytes: no header", Bytes(full.begin(), full.begin() + 35), false, std::nullopt},
      {"40 bytes: header and mask, no flow", Bytes(full.begin(), full.begin() + 40), false, std::nullopt},
      {"45 bytes: a flow too short", Bytes(full.begin(), full.begin() + 45), false, std::nullopt},
      {"48 bytes", full, true, std::nullopt},
      {"50 bytes leave 2 unused", fifty, true, hex({0xAA, 0xBB})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Bytes> unused = Bytes{1};
    auto back = RXPVirtualChannelInitResponse::responseWithData(c.input, &unused);
    EXPECT_EQ(back.has_value(), c.ok);
    EXPECT_EQ(unused, c.unused);
    if (!back) continue;
    EXPECT_EQ(back->data(), full);
    EXPECT_EQ(back->channelMask, 0x80000000u);
    EXPECT_EQ(back->flow.flowAckWindowSize(), 100);
  }
  EXPECT_EQ(r.description(),
            "<channelMask=0x80000000,flow=<bandwidthQuota=4, flowType=Ack, maxWindowSize=300, windowSize=100>, "
            "<byteCount=50, moduleCount=0, moduleClass=3, versionL=1, versionH=2, moduleName=PLUG.DLL, "
            "hostModuleName=PLUG, moduleDate=18021, moduleTime=24576, moduleSize=0>>");
}

}  // namespace
