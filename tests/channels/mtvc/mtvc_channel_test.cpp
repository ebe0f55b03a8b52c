// The multi-touch driver against the host's packets of tools/testhost and a
// recording winstation driver: bind answers, enable, touch batches whole
// or dropped, and the routing to the UDP display channel's sender.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/mtvc/mtvc.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/status.h"
#include "mtvc_host.h"
#include "support/recording_winstation.h"

namespace {

namespace th = testhost::mtvc;
using th::Bytes;

using recording_wd::gWd;
int gEnables = 0;
uint8_t gEmul = 0;
std::vector<uint32_t> gUdpBatches;

class MtvcChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = {.name = "ORVMTCH", .number = 14, .maxWrite = 2044};
    gEnables = 0;
    gEmul = 0;
    gUdpBatches.clear();
    static const MtvcHostCallouts kCallouts{[] { ++gEnables; }, [] { return gEmul; }};
    Mtvc_setHostCallouts(&kCallouts);
    recording_wd::attach(wdLink);
    ASSERT_EQ(MtvcVdLoad(&link, nullptr), 0);
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    ASSERT_EQ(ModuleCall(&link, 2, &block, &size), 0);
  }
  void TearDown() override {
    ModuleCall(&link, 3, nullptr, nullptr);
    Mtvc_setHostCallouts(nullptr);
    Mtvc_setUdpTouchSender(nullptr);
  }
  int32_t arrive(const Bytes& b) {
    return gWd.hook(link.pData, reinterpret_cast<void*>(uintptr_t(14)), b.data(), uint16_t(b.size()));
  }
  int32_t poll() { return ModuleCall(&link, 5, nullptr, nullptr); }
  std::vector<MtvcTouch> touches(uint32_t n) {
    std::vector<MtvcTouch> t(n);
    for (uint32_t i = 0; i < n; ++i) t[i] = {int16_t(i - 3), int16_t(2 * i), 1000 + i, uint16_t(i % 20), uint16_t(1 + i % 2)};
    return t;
  }
  DllLink link{}, wdLink{};
};

TEST_F(MtvcChannel, BindAnswersOfEightAndTwentyBytes) {
  struct Case {
    std::vector<uint32_t> ids;
    Bytes answer;
  } cases[] = {
      {{}, {8, 0, 0x80, 0, 4, 0, 0, 0}},
      {{3, 1}, {20, 0, 0x80, 0, 4, 0, 1, 0, 12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0}},
      {{2}, {8, 0, 0x80, 0, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    gWd.stream.clear();
    EXPECT_EQ(arrive(th::BindRequest(c.ids)), 0);
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(gWd.stream, c.answer);
  }
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  struct Bad {
    Bytes packet;
    int32_t rc;
  } bad[] = {{{4, 0, 0, 0}, 1043}, {{4, 0, 1, 0}, 1043}, {{3, 0, 0, 0}, 1043}, {{9, 0, 0, 0}, 1043},
             {{4, 0, 7, 0}, 0x00100001}};
  for (const Bad& b : bad) EXPECT_EQ(arrive(b.packet), b.rc);
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  EXPECT_EQ(arrive(th::Enable()), 0);
  EXPECT_EQ(gEnables, 1);
}

TEST_F(MtvcChannel, BatchesOf185PointsGoWholeAnd186AreDropped) {
  ASSERT_EQ(arrive(th::BindRequest({})), 0);
  ASSERT_EQ(poll(), 0);
  gWd.stream.clear();
  auto batch = touches(185);
  EXPECT_EQ(MTVCSendRawTouch(batch.data(), 185), 0);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(gWd.stream.size(), 4078u);
  EXPECT_GE(gWd.writes, 2u) << "longer than one write";
  std::vector<th::Touch> got;
  ASSERT_TRUE(th::ReadRawTouch(gWd.stream, &got));
  ASSERT_EQ(got.size(), 185u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, batch[i].x);
    EXPECT_EQ(got[i].y, batch[i].y);
    EXPECT_EQ(got[i].elapsedMs, batch[i].elapsedMs);
    EXPECT_EQ(got[i].id, batch[i].id);
    EXPECT_EQ(got[i].state, batch[i].state);
  }
  gWd.stream.clear();
  auto big = touches(186);
  EXPECT_EQ(MTVCSendRawTouch(big.data(), 186), 0);
  EXPECT_EQ(MTVCSendRawTouch(nullptr, 3), 0);
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  // Two batches in a row reach the host in order.
  auto a = touches(2), b = touches(3);
  MTVCSendRawTouch(a.data(), 2);
  MTVCSendRawTouch(b.data(), 3);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(gWd.stream.size(), (8u + 44u) + (8u + 66u));
}

TEST_F(MtvcChannel, RoutedInputGoesToTheUdpSenderOrIsDropped) {
  ASSERT_EQ(arrive(th::BindRequest({})), 0);
  ASSERT_EQ(poll(), 0);
  gWd.stream.clear();
  gEmul = 1;
  auto t = touches(4);
  EXPECT_EQ(MTVCSendRawTouch(t.data(), 4), 0);  // empty slot: dropped
  Mtvc_setUdpTouchSender([](const MtvcTouch*, uint32_t n) { gUdpBatches.push_back(n); });
  EXPECT_EQ(MTVCSendRawTouch(t.data(), 4), 0);
  EXPECT_EQ(gUdpBatches, std::vector<uint32_t>{4});
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  gEmul = 0;
  EXPECT_EQ(MTVCSendRawTouch(t.data(), 4), 0);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(gWd.stream.size(), 8u + 88u);
}

TEST_F(MtvcChannel, InformationClasses) {
  char text[16] = "x";
  VdInformation info{100, text, sizeof text, 0};
  EXPECT_EQ(ModuleCall(&link, 6, &info, nullptr), 0);
  EXPECT_STREQ(text, "Success!");
  info.VdInformationClass = 200;
  EXPECT_EQ(ModuleCall(&link, 6, &info, nullptr), 0);
  EXPECT_STREQ(text, "");
  info.VdInformationClass = 27;
  EXPECT_EQ(ModuleCall(&link, 6, &info, nullptr), 0);
  info.VdInformationClass = 5;
  EXPECT_EQ(ModuleCall(&link, 6, &info, nullptr), 1043);
  uint8_t block[48];
  std::memset(block, 0xEE, sizeof block);
  ModuleInfoRequest request{block, 48};
  uint16_t size = 0;
  ASSERT_EQ(ModuleCall(&link, 4, &request, &size), 0);
  EXPECT_EQ(base::loadLe32(block + 36), 1u << 14);
  EXPECT_EQ(block[5], 1);
  EXPECT_EQ(block[44], 0xEE) << "left as the caller gave it";
}

}  // namespace
