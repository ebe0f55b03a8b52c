// The seamless session state: start handshake, open and close, the hot keys
// taken over while seamless windows are open, pause and resume, login.

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "twi_fixture.h"

namespace twitest {
namespace {

using testhost::twi::startPacket;

class TwiState : public TwiTest {
 protected:
  void TearDown() override {
    TwiTest::TearDown();
    for (uint16_t i = 0; i < engine.hotkeyCapacity; ++i) std::free(engine.pHotkeyTable[i].data);
    std::free(engine.pHotkeyTable);
  }
  // Slots 0..7 with scan codes 1..8; slots 6 and 7 carry three data bytes.
  void registerHotkeys() {
    for (uint16_t i = 0; i < 8; ++i) {
      char data[] = "abc";
      HotkeyEntry e{};
      e.scanCode = uint16_t(i + 1);
      e.data = i >= 6 ? data : nullptr;
      e.dataLength = i >= 6 ? 3 : 0;
      e.value = uint16_t(100 + i);
      ASSERT_EQ(RXPEngSetInformation(&engine, 33, &e, kHotkeyEntrySize), 0);
    }
  }
  uint16_t hotkeyDataLength(uint16_t slot) { return engine.pHotkeyTable[slot].dataLength; }
  Bytes ack() {
    auto r = sent();
    for (const auto& x : r)
      if (x.type == 1) return x.payload;
    return {};
  }
};

TEST_F(TwiState, StartAcknowledgementFollowsTheHostFlags) {
  struct Case {
    int twiMode;
    int keyboard;
    uint32_t hostFlags;
    uint8_t action;
    uint32_t clientFlags;
    std::string screenCall;
  };
  const Case cases[] = {
      {1, 0, 0x1001800, 0, 0x10001A0, "start 1"},
      {1, 0, 0x20000, 0, 0x2020, "start 0"},
      {0, 1, 0x1000001, 0, 3, "start 0"},
      {0, 0, 0x1000001, 1, 0x1000000 & 0, "start 0"},
  };
  for (const auto& c : cases) {
    Twi_resetForTest();
    screen.reset();
    startContext(c.twiMode);
    ctx()->keyboardMode = c.keyboard;
    packet(1, startPacket(2, 3, 3, 1024, 768, c.hostFlags));
    Bytes a = ack();
    ASSERT_EQ(a.size(), 8u) << c.hostFlags;
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(a[3], c.action) << c.hostFlags;
    EXPECT_EQ(base::loadLe32(a.data() + 4), c.clientFlags) << std::hex << c.hostFlags;
    EXPECT_EQ(screen.calls(), (std::vector<std::string>{c.screenCall}));
    EXPECT_TRUE(ctx()->started);
  }
}

TEST_F(TwiState, OpenAndCloseDriveTheRenderHooksHotkeysAndTheWd) {
  registerHotkeys();
  startContext();
  packet(1, startPacket(2, 3, 3, 1024, 768, 0));
  sent();
  uint32_t mode = 0;
  packet(2, {});
  EXPECT_FALSE(ctx()->paused);
  EXPECT_EQ(hotkeyDataLength(6), 0);
  EXPECT_EQ(hotkeyDataLength(7), 0);
  EXPECT_TRUE(ctx()->hotkeys[0].overridden);
  ASSERT_EQ(gWd.seamlessInfo.size(), 1u);
  EXPECT_EQ(base::loadLe32(gWd.seamlessInfo[0].data() + 8), 1u);
  EXPECT_EQ(base::loadLe32(gWd.seamlessInfo[0].data() + 12), 0u);

  packet(3, {});
  EXPECT_TRUE(ctx()->paused);
  SRCCQueryMode(&mode);
  EXPECT_EQ(mode & SRCC_MODE_SEAMLESS, 0u);
  EXPECT_EQ(hotkeyDataLength(6), 3);
  EXPECT_EQ(std::memcmp(engine.pHotkeyTable[7].data, "abc", 3), 0);
  EXPECT_TRUE(ctx()->hotkeys[0].overridden);  // slot 2 stays until the context is loaded anew
  ASSERT_EQ(gWd.seamlessInfo.size(), 2u);
  EXPECT_EQ(base::loadLe32(gWd.seamlessInfo[1].data() + 8), 0u);
  EXPECT_EQ(base::loadLe32(gWd.seamlessInfo[1].data() + 12), 1u);

  packet(3, {});  // a second close changes nothing
  EXPECT_EQ(gWd.seamlessInfo.size(), 2u);

  // Loading the started context anew gives slot 2 back and asks to resume.
  ASSERT_EQ(SeamlessLoad(&Twi_channel().context, nullptr, 1), 0);
  EXPECT_FALSE(ctx()->hotkeys[0].overridden);
  auto r = sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, 6);
}

TEST_F(TwiState, PauseResumeCommandsAndTheToggle) {
  startContext();
  auto command = [&](uint32_t cmd) {
    uint32_t req[2] = {cmd, 0};
    VdInformation info{20, req, 8, 0};
    return ModuleCall(&link, 7, &info, nullptr);
  };
  ctx()->paused = 1;
  EXPECT_EQ(command(32), TWI_STATUS_RESUME_NOT_STARTED);
  packet(1, startPacket(2, 3, 3, 1024, 768, 0));
  packet(2, {});
  sent();
  EXPECT_EQ(command(14), 0);
  EXPECT_TRUE(ctx()->paused);
  auto r = sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, 5);
  EXPECT_EQ(command(32), 0);
  EXPECT_EQ(sent().at(0).type, 6);

  packet(2, {});
  TWI_TogglePause();  // open: asks the host to pause
  EXPECT_EQ(sent().at(0).type, 5);
  ctx()->paused = 1;
  TWI_TogglePause();
  EXPECT_EQ(sent().at(0).type, 6);

  EXPECT_EQ(command(40), 0);
  EXPECT_FALSE(ctx()->seamlessEnabled);
}

TEST_F(TwiState, LoginIsReportedOnceAndOnlyTheFirstSessionWaitsForIt) {
  startContext();
  packet(1, startPacket(2, 3, 3, 1024, 768, 0));
  EXPECT_TRUE(ctx()->awaitingFirstLogin);
  packet(58, {});
  EXPECT_EQ(statuses, (std::vector<int32_t>{kTwiStatusSeamlessLogin}));
  EXPECT_FALSE(ctx()->awaitingFirstLogin);
  EXPECT_EQ(ctx()->pendingLogins, 0u);

  // A second session of the process is never told to wait.
  ASSERT_EQ(ModuleCall(&link, DLLxCLOSE, nullptr, nullptr), 0);
  EXPECT_EQ(ctx(), nullptr);
  startContext();
  packet(1, startPacket(2, 3, 3, 1024, 768, 0));
  EXPECT_FALSE(ctx()->awaitingFirstLogin);
  std::string name = "app";
  EXPECT_EQ(TWI_SendStartApplication(ctx(), name.data(), name.size(), 0), 0);
}

TEST_F(TwiState, SeamlessStartRequestLoadsAContext) {
  ASSERT_EQ(open(), 0);
  VdInformation info{8, &engine, 0, 0};
  ASSERT_EQ(ModuleCall(&link, 7, &info, nullptr), 0);  // "ZLKeyboardMode" defaults to 1
  ASSERT_NE(ctx(), nullptr);
  EXPECT_TRUE(ctx()->keyboardMode);
  EXPECT_EQ(ctx()->workArea[2], 1024);
  EXPECT_EQ(ctx()->workArea[3], 768);
  EXPECT_STREQ(ctx()->titleSuffix, " - \\\\Remote");
  VdInformation none{8, nullptr, 0, 0};
  Twi_resetForTest();
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(ModuleCall(&link, 7, &none, nullptr), TWI_STATUS_NOT_READY);
}

}  // namespace
}  // namespace twitest
