// The driver "LGP" through its link record against a recording winstation
// driver and the display host of tools/testhost over UDP: open and info,
// the handshake's phases, input routed to the channel, and the two ways a
// connection is let go (the host restarting the exchange, close).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "channels/lgp/lgp_vd.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "lgp_host.h"
#include "platform/main_loop.h"
#include "transport/socket_stack.h"

namespace {

namespace lgp = testhost::lgp;
using lgp::Bytes;

constexpr int16_t kChannel = 9;

struct RecordingWd {
  std::mutex m;
  std::vector<Bytes> writes;                       // blocks queued on the channel
  std::vector<std::pair<uint16_t, uint32_t>> routes;  // set class 65
  std::vector<Bytes> desktops;                     // set class 41
  VdWriteHookProc hook = nullptr;
  bool refuseChannel = false;
} gWd;

int32_t wdQueueWrite(void*, uint16_t channel, const void* sections, uint16_t count, int) {
  struct Section {
    uint32_t length;
    const uint8_t* data;
  };
  EXPECT_EQ(channel, kChannel);
  EXPECT_EQ(count, 1);
  auto* s = static_cast<const Section*>(sections);
  std::lock_guard<std::mutex> g(gWd.m);
  gWd.writes.emplace_back(s->data, s->data + s->length);
  return 0;
}

int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "ORVLGP");
    if (gWd.refuseChannel) return CLIENT_ERROR_OUT_OF_VC;
    q->number = kChannel;
    return 0;
  }
  if (info->infoClass == 10 || info->infoClass == 66) return 0;  // no gateway: direct UDP
  return CLIENT_ERROR_BAD_PARAMETER;
}

int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  std::lock_guard<std::mutex> g(gWd.m);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    gWd.hook = h->hook;
    h->wdContext = &gWd;
    h->queueWrite = wdQueueWrite;
    h->maxOutBufSize = 2048;
    return 0;
  }
  auto* b = static_cast<const uint8_t*>(info->buffer);
  if (info->infoClass == 65) {
    struct Routing {
      uint16_t channel;
      uint32_t flags;
    };
    auto* r = static_cast<const Routing*>(info->buffer);
    gWd.routes.emplace_back(r->channel, r->flags);
  } else if (info->infoClass == 41) {
    gWd.desktops.emplace_back(b, b + info->length);
  }
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};

std::atomic<int> gCgp{1};
const CgpLayerHooks kCgp{nullptr, nullptr, nullptr, [] { return gCgp.load(); }, nullptr};

// A combined configuration buffer of one [Server] section.
std::string serverSection(const std::vector<std::string>& entries) {
  std::string out(1, '\0');
  out += "[Server]0";
  out += '\0';
  for (const auto& e : entries) out += e + '\0';
  out += '\0';
  out += '\0';
  return out;
}

// A back-channel message: {2, horizon, 0, sequence, category, code, body}.
struct Message {
  uint8_t category, code;
  uint16_t a, b;
};
std::vector<Message> messages(const std::vector<Bytes>& datagrams, size_t from) {
  std::vector<Message> out;
  for (size_t i = from; i < datagrams.size(); ++i) {
    const Bytes& d = datagrams[i];
    if (d.size() < 12 || d[0] != 2) continue;
    out.push_back({d[6], uint8_t(d[7] & 0x7F), uint16_t(d[8] << 8 | d[9]), uint16_t(d[10] << 8 | d[11])});
  }
  return out;
}

class LgpDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(gWd.m);
      gWd.writes.clear();
      gWd.routes.clear();
      gWd.desktops.clear();
      gWd.refuseChannel = false;
    }
    gCgp = 1;
    SocketStack_setCgpLayer(&kCgp);
    std::string config = serverSection({"Address=127.0.0.1:1494"});
    ASSERT_EQ(EngProfile_setCombinedBuffer(config.data(), config.size()), 1);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    ASSERT_EQ(vdlgpLoad(&link, nullptr), 0);
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    ASSERT_EQ(ModuleCall(&link, 2, &block, &size), 0);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(block.channelMask, 1u << kChannel);
  }
  void TearDown() override {
    if (link.pData) ModuleCall(&link, 3, nullptr, nullptr);
    Lgp_drainBackground();
    SocketStack_setCgpLayer(nullptr);
    EngProfile_freeCombinedBuffer();
  }
  void arrive(const Bytes& b) {
    gWd.hook(link.pData, reinterpret_cast<void*>(uintptr_t(kChannel)), b.data(), uint16_t(b.size()));
  }
  int32_t set(uint32_t infoClass, Bytes data) {
    VdInformation info{infoClass, data.data(), uint32_t(data.size()), 0};
    uint16_t size = 12;
    return ModuleCall(&link, 7, &info, &size);
  }
  std::vector<Bytes> writes() {
    std::lock_guard<std::mutex> g(gWd.m);
    return gWd.writes;
  }
  std::vector<std::pair<uint16_t, uint32_t>> routes() {
    std::lock_guard<std::mutex> g(gWd.m);
    return gWd.routes;
  }
  // Phase 0 against the display host, which answers the keep-alive with its
  // start; then phase 1 with the same block.
  void connect(lgp::DisplayHost& host, uint8_t flags) {
    ASSERT_TRUE(host.start(nullptr));
    std::thread starter([&] {
      if (host.waitFor([](const Bytes& b) { return b.size() == 2; })) host.send({1, 0});
    });
    arrive(lgp::HostBlock(320, 200, 9, host.port(), flags, 0));
    starter.join();
    ASSERT_NE(Lgp_connection(), nullptr);
    arrive(lgp::HostBlock(320, 200, 9, host.port(), flags, 1));
  }
  DllLink link{}, wdLink{};
};

TEST_F(LgpDriverTest, InfoAndInputBeforeAConnection) {
  uint8_t small[100] = {};
  ModuleInfoRequest tooSmall{small, sizeof small};
  uint16_t size = 0;
  EXPECT_EQ(ModuleCall(&link, 4, &tooSmall, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(tooSmall.length, 176);
  uint8_t block[176] = {};
  ModuleInfoRequest request{block, sizeof block};
  ASSERT_EQ(ModuleCall(&link, 4, &request, &size), 0);
  EXPECT_EQ(base::loadLe16(block), 176);
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[5], 1);
  EXPECT_EQ(base::loadLe32(block + 36), 1u << kChannel);
  EXPECT_EQ(block[48 + 4], 0x98);
  EXPECT_EQ(block[48 + 5], 0x47);
  EXPECT_EQ(block[48 + 27], 8);
  EXPECT_EQ(block[48 + 31], 30);
  // Without a connection every class is refused; the work area also.
  for (uint32_t c : {kLgpWorkArea, kLgpMouse, kLgpKeyboard, 50u})
    EXPECT_EQ(set(c, {1, 0, 2, 0, 2, 0, 0, 0}), CLIENT_ERROR) << c;
  EXPECT_EQ(ModuleCall(&link, 5, nullptr, nullptr), CLIENT_STATUS_NO_DATA);
  // Phase 1 without a connection does nothing.
  arrive(lgp::HostBlock(320, 200, 9, 1, 1, 1));
  EXPECT_TRUE(gWd.desktops.empty());
  EXPECT_TRUE(routes().empty());
}

TEST_F(LgpDriverTest, TheHandshakeNeedsSessionReliabilityAndTheSetting) {
  struct Case {
    int cgp;
    const char* gallwind;  // null: not in the file
    bool answered;
  } cases[] = {{1, nullptr, true}, {1, "Gallwind=off", false}, {0, nullptr, false}, {1, "Gallwind=yes", true}};
  for (const Case& c : cases) {
    gCgp = c.cgp;
    std::vector<std::string> entries{"Address=127.0.0.1"};
    if (c.gallwind) entries.push_back(c.gallwind);
    std::string config = serverSection(entries);
    ASSERT_EQ(EngProfile_setCombinedBuffer(config.data(), config.size()), 1);
    size_t before = writes().size();
    arrive(Bytes(127, 0));  // under 128 bytes: the host asks the client to start
    auto all = writes();
    ASSERT_EQ(all.size() - before, c.answered ? 1u : 0u) << c.cgp << " " << (c.gallwind ? c.gallwind : "");
    if (c.answered) {
      EXPECT_EQ(all.back().size(), 128u);
      EXPECT_EQ(all.back()[4], 0x98);
      EXPECT_EQ(all.back()[20], 1);
    }
  }
}

TEST_F(LgpDriverTest, PhasesBuildTheConnectionAndInputReachesTheHost) {
  lgp::DisplayHost host;
  connect(host, 1);
  // Phase 0 echoed the host's block as phase 1; the engine is connected.
  auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  Bytes echo = lgp::HostBlock(320, 200, 9, host.port(), 1, 1);
  EXPECT_EQ(w[0], echo);
  EXPECT_TRUE(Eng_hasFlag(0x10));
  // Phase 1: the desktop's size, input routed here with touch, active.
  ASSERT_EQ(gWd.desktops.size(), 1u);
  EXPECT_EQ(gWd.desktops[0], (Bytes{2, 0, 0, 0, 64, 1, 0, 0, 200, 0, 0, 0, 32, 0, 1, 0}));
  EXPECT_EQ(routes(), (std::vector<std::pair<uint16_t, uint32_t>>{{kChannel, 0x13}}));
  EXPECT_TRUE(Lgp_connectionActive());
  // A second phase 0 leaves the running connection alone.
  auto running = Lgp_connection();
  arrive(lgp::HostBlock(320, 200, 9, host.port(), 1, 0));
  EXPECT_EQ(Lgp_connection(), running);
  EXPECT_EQ(writes().size(), 1u);
  running.reset();

  size_t mark = host.received().size();
  // Keys: kind 3 is a key (flags bit 0 release, bit 1 special); others none.
  EXPECT_EQ(set(kLgpKeyboard, {0, 0, 3, 0, 0, 'A', 0}), 0);
  EXPECT_EQ(set(kLgpKeyboard, {0, 0, 3, 0, 3, 0x25, 0}), 0);
  EXPECT_EQ(set(kLgpKeyboard, {0, 0, 1, 0, 0, 'B', 0}), 0);
  // Mouse: x 1 is 0, 0x8000 about half the width; size 0 does nothing.
  EXPECT_EQ(set(kLgpMouse, {1, 0, 1, 0, 2, 0, 0, 0, 0, 0x80, 0, 0x80, 4, 0, 0, 0}), 0);
  EXPECT_EQ(set(kLgpMouse, {}), 0);
  EXPECT_EQ(set(kLgpWorkArea, {1, 2}), CLIENT_ERROR);
  sendScrollDelta(10, 20, 5);
  Lgp_drainBackground();
  ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b.size() >= 12 && b[0] == 2 && b[6] == 0 && (b[7] & 0x7F) == 3; },
                           mark));
  std::vector<Message> got = messages(host.received(), mark);
  struct Want {
    uint8_t category, code;
    uint16_t a, b;
  } want[] = {
      {1, 0x11, 0, 'A'},        // key down
      {1, 0x30, 0, 0x25},       // special key up
      {0, 1, 0, 0},             // b1 down at 0,0
      {0, 0, 159, 99},          // b1 up at about half
      {0, 3, 10, 20},           // wheel, the delta's sign turned
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].category, want[i].category) << i;
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].a, want[i].a) << i;
    EXPECT_EQ(got[i].b, want[i].b) << i;
  }
  // Touches of the multi-touch channel go out as a gesture.
  mark = host.received().size();
  MtvcTouch t[2] = {{100, 50, 1, 3, 0}, {120, 60, 1, 4, 0}};
  sendRawTouch(t, 2);
  EXPECT_TRUE(host.waitFor([](const Bytes& b) { return b.size() > 8 && b[0] != 2; }, mark));
}

TEST_F(LgpDriverTest, ARestartOrCloseLetsTheConnectionGo) {
  lgp::DisplayHost host;
  connect(host, 0);
  EXPECT_EQ(routes(), (std::vector<std::pair<uint16_t, uint32_t>>{{kChannel, 0x23}}));
  // The host restarts: the old connection is stopped and freed, and the
  // client's block goes out again.
  std::weak_ptr<LgpLink> first = Lgp_connection();
  arrive(lgp::StartRequest());
  EXPECT_EQ(Lgp_connection(), nullptr);
  // What a session's end waits for: the stop, here with the last reference.
  Lgp_waitForStops();
  EXPECT_TRUE(first.expired());
  Lgp_drainBackground();
  EXPECT_TRUE(first.expired());
  ASSERT_EQ(writes().size(), 2u);
  EXPECT_EQ(writes().back()[5], 0x47);

  // A new connection; a sender still holds it when the driver closes.
  lgp::DisplayHost second;
  connect(second, 1);
  std::shared_ptr<LgpLink> held = Lgp_connection();
  ASSERT_NE(held, nullptr);
  std::weak_ptr<LgpLink> watch = held;
  EXPECT_EQ(ModuleCall(&link, 3, nullptr, nullptr), 0);
  EXPECT_EQ(Lgp_connection(), nullptr);
  EXPECT_FALSE(Lgp_connectionActive());
  EXPECT_EQ(routes().back(), (std::pair<uint16_t, uint32_t>{32, 0x13}));
  // The wait ends with the stop, not with the sender's reference.
  Lgp_waitForStops();
  Lgp_drainBackground();
  // Stopped, not freed under the sender, which may still call it.
  EXPECT_FALSE(watch.expired());
  held->keyDown('x', false);
  held->mouseWheel(1, 1, 2);
  held.reset();
  EXPECT_TRUE(watch.expired());
  link.pData = nullptr;  // closed
}

// The host pauses its stream and resumes it: on the main queue the
// connection's block goes back over the channel, input goes back to the
// winstation driver and the connection is no longer active; the host then
// restarts the handshake.
TEST_F(LgpDriverTest, AResumedStreamRestartsTheHandshake) {
  lgp::DisplayHost host;
  connect(host, 1);
  ASSERT_TRUE(Lgp_connectionActive());
  Bytes echo = writes().at(0);
  size_t mark = host.received().size();
  ASSERT_TRUE(host.send({0, 0}));  // the host's pause
  // The pause is answered {0, 0xFF} before the resume counts.
  ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b == Bytes{0, 0xFF}; }, mark));
  ASSERT_TRUE(host.send({1, 0}));
  bool reset = platform::MainLoop::main().runUntil(
      [&] {
        auto r = routes();
        return writes().size() == 2 && !r.empty() && r.back().first == 32;
      },
      20000);
  ASSERT_TRUE(reset);
  EXPECT_EQ(writes().back(), echo);
  EXPECT_EQ(routes().back(), (std::pair<uint16_t, uint32_t>{32, 0x13}));
  EXPECT_FALSE(Lgp_connectionActive());
}

}  // namespace
