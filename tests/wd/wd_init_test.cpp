// The handshake's engine-dependent choices: the extended Unicode keyboard
// block only where the engine option allows it, and the server code page of
// hosts too old to send one.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "runtime/driver/code_page.h"
#include "wd_timing_fixture.h"

namespace {

using namespace wdtiming;

class WdInit : public WdTimingTest {
 protected:
  void TearDown() override {
    NCS_config().longCommandLineCount = 0;
    WdTimingTest::TearDown();
  }
  // INIT_REQUEST with blocks 1, 2 (and 20 when asked), then INIT_CONNECT of
  // the given host driver version.
  void handshake(bool offerKeyboard, uint8_t hostVersion, uint16_t codePage,
                 const std::vector<std::vector<uint8_t>>& more = {}, bool finalList = false) {
    ASSERT_EQ(EmulProcessInput(wd, kRxpDetect, sizeof kRxpDetect), 0);
    std::vector<std::vector<uint8_t>> blocks = {testhost::CapabilityBlock(1, {}), testhost::CapabilityBlock(2, {0, 0})};
    if (offerKeyboard) blocks.push_back(testhost::CapabilityBlock(20, {2, 0, 1, 0}));
    blocks.insert(blocks.end(), more.begin(), more.end());
    std::vector<uint8_t> req = {8};
    auto caps = testhost::CapabilityList(blocks);
    req.insert(req.end(), caps.begin(), caps.end());
    std::vector<uint8_t> s = testhost::Command16(0x00, req);
    ASSERT_EQ(EmulProcessInput(wd, s.data(), uint16_t(s.size())), 0);
    std::vector<uint8_t> rec(38, 0);
    rec[3] = 2, rec[4] = 1, rec[5] = 9, rec[6] = hostVersion;
    base::storeLe16(rec.data() + 0, uint16_t(rec.size()));
    base::storeLe16(rec.data() + 8, 2048);
    base::storeLe16(rec.data() + 24, 1);
    base::storeLe16(rec.data() + 36, codePage);
    if (finalList) {
      // A final list of its own (block 1 only) replaces the request's.
      auto final = testhost::CapabilityList({testhost::CapabilityBlock(1, {})});
      base::storeLe16(rec.data() + 34, uint16_t(rec.size()));
      rec.insert(rec.end(), final.begin(), final.end());
      base::storeLe16(rec.data() + 0, uint16_t(rec.size()));
    }
    s = testhost::Command16(0x02, rec);
    ASSERT_EQ(EmulProcessInput(wd, s.data(), uint16_t(s.size())), 0);
  }
  // Whether the client's own capability list carries block 20, and its bytes.
  bool ownKeyboardBlock(std::vector<uint8_t>* block) {
    ModuleInfoRequest probe{nullptr, 0};
    uint16_t len = sizeof probe;
    EXPECT_EQ(EmulInfo(wd, &probe, &len), CLIENT_ERROR_BUFFER_TOO_SMALL);
    uint8_t b[16];
    uint16_t n = sizeof b;
    if (!GetCapabilityBlock(wd->ownCaps, 20, b, &n)) return false;
    block->assign(b, b + n);
    return true;
  }
};

TEST_F(WdInit, ExtendedKeyboardOnlyWhereTheEngineAllowsIt) {
  struct Case {
    bool allowed, offered, sent;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    NCS_config().longCommandLineCount = c.allowed ? 1 : 0;
    open();
    handshake(c.offered, 9, 1252);
    std::vector<uint8_t> block;
    EXPECT_EQ(ownKeyboardBlock(&block), c.sent) << c.allowed << c.offered;
    EXPECT_EQ(wd->extendedKeyboard, c.sent);
    if (c.sent) {
      EXPECT_EQ(block, (std::vector<uint8_t>{8, 0, 20, 0, 2, 0, 1, 0}));
      EXPECT_EQ(wd->extendedKeyboardVersion, 2);
      EXPECT_EQ(wd->extendedKeyboardMode, 1);
    }
  }
}

// The host's platform and version words (block 13 of the init request) are
// what a launch into the running session waits for: kept through the final
// list of INIT_CONNECT, all 0 from a host that sent none.
TEST_F(WdInit, TheHostWordsComeFromTheInitRequest) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> blocks;
    bool finalList;
    uint32_t words[3];
  } cases[] = {
      {"Windows 6.3", {testhost::CapabilityBlock(13, {1, 0, 6, 0, 3, 0})}, false, {0x60001, 3, 0}},
      {"Unix, then a final list", {testhost::CapabilityBlock(13, {2, 0, 7, 0, 1, 0})}, true, {0x70002, 1, 0}},
      {"none announced", {}, false, {0, 0, 0}},
      {"a block too short", {testhost::CapabilityBlock(13, {1, 0, 6, 0})}, false, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    handshake(false, 9, 1252, c.blocks, c.finalList);
    uint8_t b[12];
    std::memset(b, 0xEE, sizeof b);
    WdInformation q{kWdHostWords, b, sizeof b, 0};
    uint16_t size = kWdInfoBlockLength;
    ASSERT_EQ(WdQueryInformation(wd, &q, &size), 0);
    EXPECT_EQ(q.returnedLength, 12);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(base::loadLe32(b + 4 * i), c.words[i]) << i;
    WdInformation small{kWdHostWords, b, 8, 0};
    EXPECT_EQ(WdQueryInformation(wd, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  }
}

TEST_F(WdInit, ServerCodePageFromTheHostOrTheDevice) {
  OsLib_register();
  struct Case {
    uint8_t hostVersion;
    uint16_t sent, expected;
  } cases[] = {
      {9, 850, 850},                               // the host says
      {8, 850, LocaleQueryClientCodePage()},       // too old to say: the device's
  };
  for (const auto& c : cases) {
    open();
    handshake(false, c.hostVersion, c.sent);
    EXPECT_EQ(wd->emul->serverCodePage, c.expected) << int(c.hostVersion);
  }
  OsLib_unregister();
}

}  // namespace
