// The mobile-device driver: bind exchange, the receive walk, the queue and
// the poll, the driver's information.

#include <cstring>

#include "base/bytes.h"
#include "engine/core/status.h"
#include "mpvc_fixture.h"

namespace {

using namespace mpvc_test;
namespace th = testhost::mpvc;

class MpvcChannel : public MpvcFixture {};

Bytes displayRecord() {
  return cat({u16(36), u16(7), u16(3), u32(2048), u32(1536), u16(32), u32(7760), u32(5820), u32(264), u32(263),
              u32(262)});
}

TEST_F(MpvcChannel, BindAnswersTheListedBlocksThisDeviceOffers) {
  const std::vector<uint16_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  struct Case {
    const char* name;
    bool tablet, tablet2, mobile;
    std::vector<uint16_t> asked, answered;
  } cases[] = {
      {"nothing listed", true, false, false, {}, {}},
      {"tablet", true, false, false, {1, 11, 21}, {1, 21}},
      {"phone", false, false, false, {1, 11, 21}, {1, 11, 21}},
      {"all on a tablet", true, false, false, all, {1, 2, 3, 5, 6, 8, 9, 10, 15, 16, 17, 18, 20, 21}},
      {"all on a second tablet", true, true, false, all, {1, 2, 3, 5, 6, 8, 9, 10, 14, 15, 16, 17, 18, 19, 20, 21}},
      {"all on a phone", false, false, true, all,
       {1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21}},
      {"listed backwards, answered in order", true, false, false, {21, 6, 1}, {1, 6, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDevice.tablet = c.tablet;
    gDevice.tablet2 = c.tablet2;
    gDevice.mobileKeyword = c.mobile;
    arrive(th::BindRequest(c.asked));
    auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    std::vector<th::Capability> blocks;
    ASSERT_TRUE(th::ReadBindResponse(packets[0], &blocks));
    std::vector<uint16_t> ids;
    for (const auto& b : blocks) ids.push_back(b.id);
    EXPECT_EQ(ids, c.answered);
    EXPECT_EQ(base::loadLe16(packets[0].data() + 4), 0) << "transaction";
    EXPECT_EQ(base::loadLe16(packets[0].data() + 6), 4) << "first block offset";
    uint16_t scroll = c.mobile ? 2 : 3;
    for (const auto& b : blocks) {
      switch (b.id) {
        case 1: EXPECT_EQ(b.data, cat({u16(1), u16(0x01FF), u16(0x0101), u16(0x01FF)})); break;
        case 2: EXPECT_EQ(b.data, displayRecord()); break;
        case 3: EXPECT_EQ(b.data, cat({u16(2), u16(17), u16(4), u16(0), u16(0), u16(c.tablet ? 2 : 1)})); break;
        case 5: EXPECT_EQ(b.data, u16(0x033F)); break;
        case 6: EXPECT_EQ(b.data, cat({u16(7), u16(scroll)})); break;
        case 9: case 11: case 12: EXPECT_TRUE(b.data.empty()); break;
        case 14: EXPECT_EQ(b.data, u16(3)); break;
        case 15: EXPECT_EQ(b.data, u16(c.tablet ? 0x0C : 0x0E)); break;
        case 16: EXPECT_EQ(b.data, u16(0)); break;
        case 17: EXPECT_EQ(b.data, u16(0xFFFF)); break;
        case 19:
          EXPECT_EQ(b.data, cat({u16(3), u16(0), u16(0), u16(0), u16(0x1F), u16(3), u16(0), u16(12), u16(2), u16(0)}));
          break;
        case 20:
          EXPECT_EQ(b.data, cat({u16(0xBF), u16(0), u16(scroll), u16(1), u16(1), u16(2), u32(0), u32(0), u16(7),
                                 u16(100), Bytes(32, 0), u16(2), u16(0), u16(0), u16(1), u16(15)}));
          break;
        case 21: EXPECT_EQ(b.data, u16(15)); break;
        default: EXPECT_EQ(b.data, u16(1)) << b.id; break;  // 8, 10, 18
      }
    }
  }
  // The empty answer byte for byte.
  arrive(th::BindRequest({}));
  EXPECT_EQ(sent(), std::vector<Bytes>({{10, 0, 2, 0, 0, 0, 4, 0, 0, 0}}));
}

TEST_F(MpvcChannel, HostBlocksOutsideThePacketAreNotRead) {
  // Count 3 but only one block fits: block 1 is found, the rest is never read.
  Bytes list = cat({u16(4), u16(3), u16(4), u16(1), u16(200), u16(21)});
  arrive(th::Packet(1, list));
  auto packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<th::Capability> blocks;
  ASSERT_TRUE(th::ReadBindResponse(packets[0], &blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].id, 1);
}

TEST_F(MpvcChannel, TheWalkHandlesPacketsInOrderAndStopsAtBadOnes) {
  bind();
  Bytes supported = th::Packet(89), scroll = th::Packet(82);
  Bytes supportedAnswer = th::Packet(0x65, cat({u32(0x50000), u16(15)}));
  Bytes scrollAnswer = th::Packet(0x61, cat({u32(0x50000), u16(3)}));
  struct Case {
    const char* name;
    Bytes arrival;
    std::vector<Bytes> answers;
  } cases[] = {
      {"two packets and a 5-byte fragment", cat({supported, scroll, {9, 0, 89, 0, 0}}), {supportedAnswer, scrollAnswer}},
      {"a size of 4 ends the walk", cat({supported, {4, 0, 89, 0, 0, 0}, scroll}), {supportedAnswer}},
      {"a size past the data ends the walk", cat({{40, 0, 89, 0, 0, 0}, scroll}), {}},
      {"an unknown command ends the walk", cat({th::Packet(0x17), scroll}), {}},
      {"a short request is dropped, the next handled", cat({th::Packet(64, {1}), scroll}), {scrollAnswer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arrive(c.arrival);
    EXPECT_EQ(sent(), c.answers);
  }
  // The keyboard requests only while the automatic keyboard is on.
  gDevice.automaticKeyboard = 0;
  arrive(cat({th::Packet(130), scroll}));
  EXPECT_EQ(sent(), std::vector<Bytes>{scrollAnswer});
  EXPECT_TRUE(gDevice.calls.empty());
  gDevice.automaticKeyboard = 2;
  arrive(th::Packet(130));
  EXPECT_TRUE(sent().empty()) << "only exactly 1 turns it on";
}

TEST_F(MpvcChannel, AnswersBeforeTheBindAreDroppedAndTheChannelStaysUsable) {
  arrive(th::Packet(89));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  bind();
  arrive(th::Packet(89));
  EXPECT_EQ(sent(), std::vector<Bytes>{th::Packet(0x65, cat({u32(0x50000), u16(15)}))});
}

TEST_F(MpvcChannel, SecondBindReplacesTheFirstQueueAndAnswersAgain) {
  arrive(th::BindRequest({1}));
  settle();
  // Not yet written: the second bind drops the first answer with its queue
  // (the sanitised build checks that nothing of it leaks).
  arrive(th::BindRequest({21}));
  auto packets = sent();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<th::Capability> blocks;
  ASSERT_TRUE(th::ReadBindResponse(packets[0], &blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].id, 21);
}

TEST_F(MpvcChannel, PollWritesWhatFitsAndKeepsTheRestInOrder) {
  // A 100-byte transmit buffer: the 256-byte answers go over several writes.
  gWd.largestWrite = 106;
  const std::vector<uint16_t> all = {1, 2, 3, 5, 6, 8, 9, 10, 15, 16, 17, 18, 20, 21};
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA) << "empty";
  arrive(th::BindRequest(all));
  arrive(th::BindRequest(all));  // replaces the first
  arrive(th::Packet(89));
  settle();
  gWd.refuseReserves = 1;
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA) << "nothing reserved, nothing lost";
  EXPECT_EQ(poll(), 0);
  EXPECT_GT(gWd.writes, 3u);
  std::vector<Bytes> packets;
  ASSERT_TRUE(th::SplitPackets(gWd.stream, &packets));
  ASSERT_EQ(packets.size(), 2u);
  std::vector<th::Capability> blocks;
  EXPECT_TRUE(th::ReadBindResponse(packets[0], &blocks));
  EXPECT_EQ(blocks.size(), all.size());
  EXPECT_EQ(packets[1], th::Packet(0x65, cat({u32(0x50000), u16(15)})));
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
}

TEST_F(MpvcChannel, AFullQueueDropsOnlyTheNewPacket) {
  bind();
  // 19,500 bytes hold 1,625 supported-orientation answers of 12 bytes.
  Bytes many;
  for (int i = 0; i < 1700; ++i) {
    Bytes p = th::Packet(89);
    many.insert(many.end(), p.begin(), p.end());
  }
  arrive(many);
  auto packets = sent();
  EXPECT_EQ(packets.size(), 19500u / 12);
  arrive(th::Packet(89));
  EXPECT_EQ(sent().size(), 1u) << "room again once drained";
}

TEST_F(MpvcChannel, InformationClasses) {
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
  EXPECT_EQ(ModuleCall(&link, 7, &info, nullptr), 0) << "every set class is accepted";
  uint8_t block[48];
  std::memset(block, 0xEE, sizeof block);
  ModuleInfoRequest small{block, 47};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, 4, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  ModuleInfoRequest request{block, 48};
  ASSERT_EQ(ModuleCall(&link, 4, &request, &size), 0);
  EXPECT_EQ(base::loadLe16(block), 48);
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(block[5], 2);
  EXPECT_EQ(base::loadLe32(block + 36), 1u << 17);
  EXPECT_EQ(block[44], 0xEE) << "left as the caller gave it";
}

}  // namespace
