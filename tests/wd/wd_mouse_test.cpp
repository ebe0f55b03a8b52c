// Mouse commands: the classic and extended forms, runs of mixed types, the
// backlog while no output room is free, coalescing by the two timers, and
// the host's pointer-position and attribute commands.

#include <gtest/gtest.h>

#include "wd_timing_fixture.h"

namespace {

using namespace wdtiming;

std::vector<uint8_t> records(size_t n, uint8_t flags, uint8_t type) {
  std::vector<uint8_t> all;
  for (size_t i = 0; i < n; ++i) {
    auto r = mouseRecord(uint16_t(100 + i), uint16_t(200 + i), flags, type, uint16_t(0x1234 + i));
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

std::vector<uint8_t> classicBytes(const std::vector<uint8_t>& recs) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < recs.size(); i += 8) out.insert(out.end(), recs.begin() + long(i), recs.begin() + long(i) + 5);
  return out;
}

std::vector<uint8_t> extendedBytes(const std::vector<uint8_t>& recs) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < recs.size(); i += 8) {
    out.push_back(0x08);
    out.insert(out.end(), recs.begin() + long(i), recs.begin() + long(i) + 5);
    out.insert(out.end(), recs.begin() + long(i) + 6, recs.begin() + long(i) + 8);
  }
  return out;
}

class Mouse : public WdTimingTest {
 protected:
  int32_t send(const std::vector<uint8_t>& recs) {
    WdMouseRecord r{uint16_t(recs.size() / 8), recs.data()};
    WdInformation info{19, &r, sizeof r, 0};
    uint16_t size = kWdInfoBlockLength;
    return WdSetInformation(wd, &info, &size);
  }
};

TEST_F(Mouse, CommandFormsByCountAndType) {
  struct Case {
    size_t count;
    uint8_t type;
    std::vector<uint8_t> head;
  } cases[] = {
      {1, 0, {0x0D}},
      {3, 0, {0x0E, 0x0F}},
      {51, 0, {0x0E, 0xFF}},
      {52, 0, {0x0F, 0x04, 0x01}},
      {1, 1, {0x3D, 0x08}},
      {31, 1, {0x3D, 0xF8}},
      {32, 1, {0x3E, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    open();
    negotiate({.monitor = false});
    auto recs = records(c.count, 0x01, c.type);
    ASSERT_EQ(send(recs), 0);
    std::vector<uint8_t> expect = c.head;
    auto body = c.type ? extendedBytes(recs) : classicBytes(recs);
    expect.insert(expect.end(), body.begin(), body.end());
    EXPECT_EQ(sentBytes(), expect) << c.count << " records of type " << int(c.type);
  }
}

TEST_F(Mouse, MixedBatchesLeaveAsOneCommandPerRun) {
  open();
  negotiate({.monitor = false});
  auto a = records(2, 0x01, 0), b = records(1, 0x20, 1), c = records(1, 0x02, 0);
  ASSERT_EQ(send(concat({a, b, c})), 0);
  EXPECT_EQ(sentBytes(), concat({{0x0E, 10}, classicBytes(a), {0x3D, 8}, extendedBytes(b), {0x0D}, classicBytes(c)}));
  // A batch that starts with an extended record: the classic run before it is empty.
  gChain.packets.clear();
  ASSERT_EQ(send(concat({b, c})), 0);
  EXPECT_EQ(sentBytes(), concat({{0x3D, 8}, extendedBytes(b), {0x0D}, classicBytes(c)}));
}

TEST_F(Mouse, ExtendedRecordsWithoutTheHostsLeaveAreDropped) {
  open();
  Wd_setExtendedMouseAllowed(false);  // never clears a permission once given
  negotiate({.extendedMouse = false, .monitor = false});
  ASSERT_FALSE(Wd_extendedMouseAllowed());  // each test runs in a process of its own
  auto c = records(1, 0x02, 0);
  ASSERT_EQ(send(concat({records(2, 0x02, 1), c})), 0);
  EXPECT_EQ(sentBytes(), concat({{0x0D}, classicBytes(c)}));
}

TEST_F(Mouse, NothingIsSentBeforeTheSessionIsConnected) {
  open();
  negotiate({.monitor = false});
  wd->flags &= uint16_t(~WDF_CONNECTED);
  ASSERT_EQ(send(records(1, 0x02, 0)), 0);
  EXPECT_TRUE(gChain.packets.empty());
}

TEST_F(Mouse, BacklogKeepsArrivalOrderAcrossBusyPeriods) {
  open();
  negotiate({.monitor = false});
  // Fill the command stream's queue so that reservations find no room.
  std::vector<uint8_t> recs = records(3, 0x01, 0);
  uint32_t savedLimit = wd->out->queuedBytesLimit;
  wd->out->queuedBytesLimit = wd->out->queuedBytes;
  ASSERT_EQ(send(std::vector<uint8_t>(recs.begin(), recs.begin() + 8)), 0);
  ASSERT_EQ(send(std::vector<uint8_t>(recs.begin() + 8, recs.end())), 0);
  EXPECT_TRUE(gChain.packets.empty());
  EXPECT_EQ(wd->emul->mouseBacklog, recs);
  // Room again: the poll sends the backlog first, as one run.
  wd->out->queuedBytesLimit = savedLimit;
  WdTimingPoll(wd, Time_getMilliseconds());
  EXPECT_TRUE(wd->emul->mouseBacklog.empty());
  EXPECT_EQ(sentBytes(), concat({{0x0E, 15}, classicBytes(recs)}));
}

TEST_F(Mouse, CoalescingHoldsThePressAndTheLastMove) {
  open("RIVorovu", {"MouseTimer=30"});
  negotiate({.monitor = false});
  ASSERT_TRUE(wd->emul->state & EMS_MOUSE_COALESCE);
  ASSERT_NE(wd->emul->mouseClickTimer, nullptr);
  auto m1 = mouseRecord(1, 1, 0x01), m2 = mouseRecord(2, 2, 0x01), press = mouseRecord(3, 3, 0x02),
       m3 = mouseRecord(4, 4, 0x01), release = mouseRecord(3, 3, 0x04);
  ASSERT_EQ(send(concat({m1, m2, press, m3})), 0);
  EXPECT_TRUE(gChain.packets.empty());
  EXPECT_TRUE(wd->emul->state & EMS_MOUSE_CLICK_TIMER);
  EXPECT_TRUE(wd->emul->state & EMS_MOUSE_MOVE_SAVED);
  // The release joins the held press in one command.
  ASSERT_EQ(send(release), 0);
  EXPECT_EQ(sentBytes(), concat({{0x0E, 10}, classicBytes(concat({press, release}))}));
  EXPECT_FALSE(wd->emul->state & EMS_MOUSE_CLICK_TIMER);
  EXPECT_FALSE(wd->emul->state & EMS_MOUSE_MOVE_SAVED);
  // A press that no release follows leaves alone when the click timer fires.
  gChain.packets.clear();
  ASSERT_EQ(send(press), 0);
  EXPECT_TRUE(gChain.packets.empty());
  MouseClickTimer(wd, nullptr);
  EXPECT_EQ(sentBytes(), concat({{0x0D}, classicBytes(press)}));
  // A saved move goes out on the next move tick; with none the timer stops.
  gChain.packets.clear();
  ASSERT_EQ(send(concat({m1, m2})), 0);
  EXPECT_TRUE(gChain.packets.empty());
  MouseMoveTimer(wd, nullptr);
  EXPECT_EQ(sentBytes(), concat({{0x0D}, classicBytes(m2)}));
  MouseMoveTimer(wd, nullptr);
  EXPECT_FALSE(wd->emul->state & EMS_MOUSE_MOVE_TIMER);
}

TEST_F(Mouse, HostPositionAndAttributeCommands) {
  open();
  negotiate({.monitor = false});
  // Before SET_GRAPHICS the position command does nothing.
  ASSERT_EQ(hostPacket({0x1C, 0x10, 0x00, 0x20, 0x00}), 0);
  ASSERT_EQ(hostPacket({0x1D, 0x01}), 0);
  EXPECT_TRUE(wd->emul->state & EMS_MOUSE_ATTRIBUTE);
  ASSERT_EQ(hostPacket({0x1D, 0x02}), 0);
  EXPECT_FALSE(wd->emul->state & EMS_MOUSE_ATTRIBUTE);
  EXPECT_TRUE(gChain.packets.empty());
}

}  // namespace
