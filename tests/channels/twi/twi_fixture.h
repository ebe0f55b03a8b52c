#pragma once
// A recording winstation driver for the seamless channel's own tests, and a
// fixture that opens the channel through the frame against it.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channels/twi/twi.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "twi_host.h"
#include "twi_recorder.h"

namespace twitest {

struct FakeWd {
  int16_t channel = 12;
  int32_t hookRc = 0;
  int32_t writeRc = 0;
  std::vector<std::vector<uint8_t>> writes;  // every section accepted
  int writeCalls = 0;
  std::vector<std::vector<uint8_t>> seamlessInfo;  // set class 53
};
inline FakeWd gWd;

inline int32_t fakeQueueWrite(void* wd, uint16_t channel, const void* sections, uint16_t count, int more) {
  EXPECT_EQ(wd, &gWd);
  EXPECT_EQ(channel, uint16_t(gWd.channel));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(more, 1);
  ++gWd.writeCalls;
  if (gWd.writeRc) return gWd.writeRc;
  struct Section {
    uint32_t length;
    const uint8_t* data;
  };
  const auto* s = static_cast<const Section*>(sections);
  gWd.writes.emplace_back(s->data, s->data + s->length);
  return 0;
}
inline int32_t fakeWdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "ORVTWI");
    q->number = gWd.channel;
    return gWd.channel < 0 ? CLIENT_ERROR_OUT_OF_VC : 0;
  }
  return 0;
}
inline int32_t fakeWdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    EXPECT_EQ(h->hook, &TwiDataArrival);
    h->wdContext = &gWd;
    h->queueWrite = fakeQueueWrite;
    return gWd.hookRc;
  }
  if (info->infoClass == 53) {
    auto* b = static_cast<uint8_t*>(info->buffer);
    gWd.seamlessInfo.emplace_back(b, b + info->length);
  }
  return 0;
}
inline int32_t wdNone(void*, void*, void*) { return 0; }
inline DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, fakeWdQuery, fakeWdSet};

using testhost::twi::Bytes;

class TwiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    gWd = FakeWd{};
    statuses.clear();
    Twi_resetForTest();
    TWI_resetFirstLoginOnceForTest();
    Twi_setScreen(&screen);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    ASSERT_EQ(TwiVdLoad(&link, nullptr), 0);
  }
  void TearDown() override {
    Twi_resetForTest();
    Twi_setScreen(nullptr);
    platform::setClock(nullptr);
  }

  int32_t open() {
    VdOpenBlock block{"", &wdLink, 0, nullptr, statusProc, &engine};
    uint16_t size = 0;
    return ModuleCall(&link, DLLxOPEN, &block, &size);
  }
  static int32_t statusProc(void* engine, int32_t status) {
    EXPECT_NE(engine, nullptr);
    statuses.push_back(status);
    return 0;
  }
  // Open, then a context as the seamless-start request makes it.
  void startContext(int twiMode = 1) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(SeamlessLoad(&Twi_channel().context, &engine, twiMode), 0);
  }
  TWIContext* ctx() { return Twi_channel().context; }
  void arrive(const Bytes& b) { TwiDataArrival(&gTwiDriverRecord, nullptr, b.data(), uint16_t(b.size())); }
  void packet(uint8_t type, const Bytes& payload) { arrive(testhost::twi::record(type, payload)); }
  // Everything queued so far, drained by a poll, as records.
  std::vector<testhost::twi::Record> sent() {
    gWd.writes.clear();
    while (ModuleCall(&link, DLLxPOLL, nullptr, nullptr) == 0) {
    }
    std::vector<testhost::twi::Record> out;
    for (const auto& w : gWd.writes) EXPECT_TRUE(testhost::twi::parseRecords(w, &out));
    return out;
  }

  platform::ManualClock clock{1'000'000'000};
  Recorder screen;
  DllLink link{};
  DllLink wdLink{};
  RXPEngSession engine{};
  static inline std::vector<int32_t> statuses;
};

}  // namespace twitest
