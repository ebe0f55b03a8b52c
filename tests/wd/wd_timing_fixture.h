#pragma once
// The winstation driver over a recording stand-in for the protocol chain,
// negotiated by a host stream that offers extended mouse records, channel
// monitoring and (optionally) packet timing; the engine clock is manual.

#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "runtime/time.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "wd/wdrxp/wd.h"
#include "wd_fixture.h"

namespace wdtiming {

using wdtest::gChain;

struct Negotiation {
  bool extendedMouse = true;
  bool monitor = true;
  uint32_t monitorFlags = 0x2;
  uint16_t interval = 20;
  bool packetTiming = false;
  bool checksums = false;
  uint16_t lineLoading = 0;
};

class WdTimingTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    (void)Time_getMilliseconds();  // the engine clock counts from here
    clock.advanceMs(100000);
    TempDirTest::SetUp();
  }
  void TearDown() override {
    if (wd) WdClose(wd);
    EngProfile_freeCombinedBuffer();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  // settings: entries ("Key=Value") of one section of the engine's profile.
  void open(const std::string& section = "", const std::vector<std::string>& entries = {}) {
    if (!section.empty()) {
      // The combined form: a leading NUL, "[name]0" for the last section, NUL-ended entries.
      std::string out(1, '\0');
      out += "[" + section + "]0" + '\0';
      for (const auto& e : entries) out += e + '\0';
      out += '\0';
      out += '\0';
      ASSERT_EQ(EngProfile_setCombinedBuffer(out.data(), out.size()), 1);
    }
    if (wd) WdClose(wd);
    wdtest::OpenOverChain(&wd);
  }
  void negotiate(const Negotiation& n = {}) {
    ASSERT_EQ(EmulProcessInput(wd, kRxpDetect, sizeof kRxpDetect), 0);
    std::vector<uint8_t> monitor(12, 0);
    base::storeLe16(monitor.data() + 0, 1);
    base::storeLe16(monitor.data() + 2, n.interval);
    monitor[4] = uint8_t(n.monitorFlags);
    base::storeLe16(monitor.data() + 8, 250);
    base::storeLe16(monitor.data() + 10, 150);
    std::vector<std::vector<uint8_t>> blocks = {testhost::CapabilityBlock(1, {}), testhost::CapabilityBlock(2, {0, 0})};
    if (n.extendedMouse) blocks.push_back(testhost::CapabilityBlock(4, {1, 0}));
    if (n.monitor) blocks.push_back(testhost::CapabilityBlock(6, monitor));
    if (n.packetTiming) {
      std::vector<uint8_t> ht(8, 0);
      ht[0] = n.checksums ? 0x0F : 0x07;
      base::storeLe16(ht.data() + 6, n.lineLoading);
      blocks.push_back(testhost::CapabilityBlock(16, ht));
    }
    std::vector<uint8_t> req = {8};
    auto caps = testhost::CapabilityList(blocks);
    req.insert(req.end(), caps.begin(), caps.end());
    std::vector<uint8_t> s = testhost::Command16(0x00, req);
    std::vector<uint8_t> rec(38, 0);
    rec[3] = 2, rec[4] = 1, rec[5] = 9, rec[6] = 9;
    base::storeLe16(rec.data() + 8, 2048);
    base::storeLe16(rec.data() + 24, 1);
    base::storeLe16(rec.data() + 36, 1252);
    if (n.monitor) {
      base::storeLe16(rec.data() + 34, 38);
      auto fin = testhost::CapabilityList({testhost::CapabilityBlock(6, monitor)});
      rec.insert(rec.end(), fin.begin(), fin.end());
    }
    base::storeLe16(rec.data() + 0, uint16_t(rec.size()));
    auto c = testhost::Command16(0x02, rec);
    s.insert(s.end(), c.begin(), c.end());
    ASSERT_EQ(EmulProcessInput(wd, s.data(), uint16_t(s.size())), 0);
    // The responses go out with the poll; the test looks only at what follows.
    ASSERT_EQ(SendAllInitResponse(wd), 0);
    wd->flags |= WDF_CONNECTED | WDF_FOCUS | WDF_MOUSE;
    gChain.packets.clear();
  }
  // One host packet through the input procedure.
  int32_t hostPacket(const std::vector<uint8_t>& bytes) {
    return EmulProcessInput(wd, bytes.data(), uint16_t(bytes.size()));
  }
  std::vector<uint8_t> sentBytes() const {
    std::vector<uint8_t> all;
    for (auto& p : gChain.packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  platform::ManualClock clock;
  WdData* wd = nullptr;
};

// An 8-byte mouse record as the engine hands it.
inline std::vector<uint8_t> mouseRecord(uint16_t x, uint16_t y, uint8_t flags, uint8_t type = 0, uint16_t extra = 0) {
  return {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), flags, type, uint8_t(extra), uint8_t(extra >> 8)};
}
inline std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace wdtiming
