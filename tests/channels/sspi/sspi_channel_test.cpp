// The SSPI driver, loaded through a test-only driver table entry, against
// the host's messages of tools/testhost: the stub layer refuses, a scripted
// layer runs the bind and the token exchange, refusals stop the input with a
// stop header, and a silent host is reported after 5 s on a ManualClock.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "channels/sspi/sspi.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "sspi_host.h"

namespace {

namespace th = testhost::sspi;
using th::Bytes;

struct RecordingWd {
  Bytes appended;
  std::vector<Bytes> writes;
  VdWriteHookProc hook = nullptr;
} gWd;

int32_t wdReserve(void*, uint16_t) { return 0; }
int32_t wdAppend(void*, const uint8_t* b, uint16_t n) {
  gWd.appended.insert(gWd.appended.end(), b, b + n);
  return 0;
}
int32_t wdWrite(void*) {
  gWd.writes.push_back(gWd.appended);
  gWd.appended.clear();
  return 0;
}
int32_t wdHeader(void*, uint16_t channel, uint16_t) {
  EXPECT_EQ(channel, 17);
  return 0;
}
int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 33) return CLIENT_ERROR_BAD_PARAMETER;
  EXPECT_STREQ(static_cast<VdChannelQuery*>(info->buffer)->name, "ORVSSPI");
  static_cast<VdChannelQuery*>(info->buffer)->number = 17;
  return 0;
}
int32_t wdSet(void*, void* a, void*) {
  auto* h = static_cast<VdWriteHookRecord*>(static_cast<WdInformation*>(a)->buffer);
  gWd.hook = h->hook;
  h->wdContext = &gWd;
  h->outBufReserve = wdReserve;
  h->outBufAppend = wdAppend;
  h->outBufWrite = wdWrite;
  h->appendVdHeader = wdHeader;
  h->maxOutBufSize = 104;  // pieces of 100 bytes
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};
int32_t engineLoad(DllLink* link, void*) {
  static DllProc procs[5] = {wdNone, wdNone, wdNone, wdNone, wdNone};
  link->ProcCount = 5;
  link->pProcedures = procs;
  return 0;
}

// A security layer that answers from a script: each call takes the next
// {status, token}; names resolve from a table.
class ScriptedLayer : public SspiHostLayer {
 public:
  bool isEnabled() override { return true; }
  int isAvailable() override { return 1; }
  int init() override { return 1; }
  uint32_t getToken(const std::string& target, const std::vector<uint8_t>& input,
                    std::vector<uint8_t>* output) override {
    targets.push_back(target);
    inputs.push_back(input);
    if (answers.empty()) return 0x80090308;
    auto a = answers.front();
    answers.erase(answers.begin());
    *output = a.second;
    return a.first;
  }
  void release() override { ++releases; }
  std::vector<std::string> resolve(const std::string& host) override {
    auto it = names.find(host);
    return it == names.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::pair<uint32_t, Bytes>> answers;
  std::map<std::string, std::vector<std::string>> names{{"apps.example.test", {"Farm01.Corp.Example.Test"}}};
  std::vector<std::string> targets;
  std::vector<Bytes> inputs;
  int releases = 0;
};

const DriverTableEntry kTestTable[] = {{"SSPI", SspiVdLoad, 0}, {nullptr, nullptr, 0}};

class SspiChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = RecordingWd{};
    platform::setClock(&clock);
    static const char kKeys[] = "Address=apps.example.test:443\0";
    EngProfile_setFallbackSection(kKeys);
    const ModuleProcTable* procs = nullptr;
    ASSERT_EQ(ModuleInit(&exe, &procs, engineLoad, kTestTable), 0);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
  }
  void TearDown() override {
    // A test's scripted layer is gone by now: close over the stubs.
    Sspi_setHostLayer(nullptr);
    if (loaded) ModuleCall(&link, 3, nullptr, nullptr);
    ModuleTerm();
    platform::setClock(nullptr);
    EngProfile_setFallbackSection(nullptr);
  }
  int32_t open() {
    EXPECT_EQ(ModuleLoad("SSPI", &link), 0);
    loaded = true;
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    return ModuleCall(&link, 2, &block, &size);
  }
  void arrive(const Bytes& b) { gWd.hook(link.pData, reinterpret_cast<void*>(uintptr_t(17)), b.data(), uint16_t(b.size())); }
  int32_t poll() { return ModuleCall(&link, 5, nullptr, nullptr); }
  // Polls until the driver has nothing more to write; the last status.
  int32_t drain() {
    int32_t rc = 0;
    for (int i = 0; i < 100 && (rc = poll()) == 0; ++i) {
    }
    return rc;
  }
  std::vector<th::Message> messages() {
    std::vector<th::Message> out;
    EXPECT_TRUE(th::SplitMessages(gWd.writes, &out));
    return out;
  }
  platform::ManualClock clock;
  DllLink exe{}, link{}, wdLink{};
  bool loaded = false;
};

TEST_F(SspiChannel, StubLayerRefusesTheOpen) { EXPECT_EQ(open(), CLIENT_ERROR_VD_NOT_LOADED); }

TEST(SspiTarget, NamesWithAndWithoutRealm) {
  EXPECT_EQ(SspiTargetName("Farm01.Corp.Example"), "HOST/farm01.corp.example@CORP.EXAMPLE");
  EXPECT_EQ(SspiTargetName("Farm01"), "HOST/farm01");
}

TEST_F(SspiChannel, BindCommitAndTokenExchange) {
  ScriptedLayer layer;
  layer.answers = {{1, Bytes(250, 0xA1)}, {0, Bytes{0xB2, 0xB3}}};
  Sspi_setHostLayer(&layer);
  ASSERT_EQ(open(), 0);
  arrive(th::Header(4, 0));
  arrive({1, 2, 3, 4});
  EXPECT_EQ(drain(), CLIENT_STATUS_NO_DATA);
  auto bind = messages();
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(bind[0].command, 1);
  EXPECT_EQ(bind[0].data, th::BindResponseData());
  gWd.writes.clear();
  arrive(th::Header(2, 2));
  arrive({0, 0});
  EXPECT_EQ(drain(), 30) << "waiting for the host";
  ASSERT_EQ(layer.targets.size(), 1u);
  EXPECT_EQ(layer.targets[0], "HOST/farm01.corp.example.test@CORP.EXAMPLE.TEST");
  EXPECT_TRUE(layer.inputs[0].empty());
  auto token = messages();
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].command, 3);
  EXPECT_EQ(token[0].data, Bytes(250, 0xA1));
  EXPECT_EQ(gWd.writes.size(), 1u + 3u) << "header and pieces of 100 bytes";
  gWd.writes.clear();
  // The host's token arrives in two channel packets.
  arrive(th::Header(5, 3));
  arrive({9, 8});
  arrive({7, 6, 5});
  EXPECT_EQ(drain(), CLIENT_STATUS_NO_DATA) << "done: no longer waiting";
  EXPECT_EQ(layer.inputs[1], (Bytes{9, 8, 7, 6, 5}));
  auto last = messages();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].data, (Bytes{0xB2, 0xB3}));
}

TEST_F(SspiChannel, RefusedInputStopsWithAStopHeader) {
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    bool stopped;
    int32_t pollAfter;
  } cases[] = {
      {"7-byte header", {{4, 0, 0, 0, 0, 0, 0}}, true, CLIENT_STATUS_NO_DATA},
      {"0x80001 bytes", {th::Header(0x80001, 0)}, true, CLIENT_STATUS_NO_DATA},
      {"0x80000 bytes accepted", {th::Header(0x80000, 0)}, false, CLIENT_STATUS_NO_DATA},
      {"commit before bind", {th::Header(1, 2)}, true, CLIENT_STATUS_NO_DATA},
      {"more than announced", {th::Header(2, 0), {1, 2, 3}}, true, CLIENT_STATUS_NO_DATA},
      {"bind, then a second bind", {th::Header(1, 0), {1}, th::Header(1, 0)}, true, CLIENT_STATUS_NO_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (loaded) ModuleCall(&link, 3, nullptr, nullptr);
    gWd = RecordingWd{};
    ScriptedLayer layer;
    Sspi_setHostLayer(&layer);
    ASSERT_EQ(open(), 0);
    for (const Bytes& p : c.packets) {
      arrive(p);
      if (&p != &c.packets.back()) drain();
    }
    EXPECT_EQ(drain(), c.pollAfter);
    auto m = messages();
    bool stopHeader = !m.empty() && m.back().command == 0xFF;
    EXPECT_EQ(stopHeader, c.stopped);
    Sspi_setHostLayer(nullptr);
  }
}

TEST_F(SspiChannel, SilentHostIsReportedAfterFiveSeconds) {
  ScriptedLayer layer;
  layer.answers = {{1, Bytes{1, 2, 3}}};
  Sspi_setHostLayer(&layer);
  ASSERT_EQ(open(), 0);
  arrive(th::Header(1, 0));
  arrive({0});
  drain();
  arrive(th::Header(1, 2));
  arrive({0});
  EXPECT_EQ(drain(), 30);
  clock.advanceMs(4999);
  EXPECT_EQ(poll(), 30);
  clock.advanceMs(1);
  EXPECT_EQ(poll(), kSspiTimedOut);
  // A refusal during the exchange reports the same.
  arrive(th::Header(3, 7));
  EXPECT_EQ(poll(), kSspiTimedOut);
}

TEST_F(SspiChannel, UnresolvedAddressFailsTheInitialToken) {
  ScriptedLayer layer;
  layer.names.clear();
  Sspi_setHostLayer(&layer);
  ASSERT_EQ(open(), 0);
  arrive(th::Header(1, 0));
  arrive({0});
  drain();
  gWd.writes.clear();
  arrive(th::Header(1, 2));
  arrive({0});
  drain();
  EXPECT_TRUE(layer.targets.empty());
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].command, 0xFF);
}

}  // namespace
