// The channel monitor over the recording chain (pings, the smoothed round
// trip, the statistics query, the zero-latency switch) and whole sessions
// against the test host: mouse commands, ping piggyback and answers, the
// packet-timing round trip, and the round trip over a delayed network.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/launch_runner.h"
#include "base/bytes.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "graphics/cursor.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "monitor_host.h"
#include "support/peer.h"
#include "testhost_lib.h"
#include "wd_timing_fixture.h"

namespace {

using namespace wdtiming;

class Monitor : public WdTimingTest {
 protected:
  int32_t click(uint16_t x = 10, uint16_t y = 20) {
    auto r = mouseRecord(x, y, 0x02);
    WdMouseRecord m{1, r.data()};
    WdInformation info{19, &m, sizeof m, 0};
    uint16_t size = kWdInfoBlockLength;
    return WdSetInformation(wd, &info, &size);
  }
  // One timer ping out and its answer after `ms`.
  void pingRoundTrip(uint32_t ms) {
    ChannelMonitorTimer(wd, nullptr);
    uint8_t body[10];
    ASSERT_EQ(BuildPingRequest(wd, body), 10);
    clock.advanceMs(ms);
    ASSERT_EQ(hostPacket(testhost::HostPingReply()), 0);
  }
};

TEST_F(Monitor, SmoothedRoundTripAndStatistics) {
  open();
  negotiate();
  ChannelMonitorState* cm = wd->monitor;
  ASSERT_TRUE(cm->negotiated && cm->finalReceived && cm->enabled);
  for (uint32_t ms : {100u, 200u, 100u}) pingRoundTrip(ms);
  EXPECT_EQ(cm->lastRoundTrip, 100u);
  EXPECT_EQ(cm->smoothed, 352u);
  EXPECT_EQ(cm->deviation, 262u);

  uint8_t buf[28] = {};
  WdInformation q{48, buf, sizeof buf, 0};
  uint16_t size = kWdInfoBlockLength;
  ASSERT_EQ(WdQueryInformation(wd, &q, &size), 0);
  EXPECT_EQ(q.returnedLength, 28);
  uint32_t v[7];
  for (int i = 0; i < 7; ++i) v[i] = base::loadLe32(buf + 4 * i);
  EXPECT_EQ(v[0], 1u);   // negotiated
  EXPECT_EQ(v[1], 1u);   // version
  EXPECT_EQ(v[2], 1u);   // final received
  EXPECT_EQ(v[3], 1u);   // enabled
  EXPECT_EQ(v[4], 20u);  // interval
  EXPECT_EQ(v[5], 100u);
  EXPECT_EQ(v[6], 44u);
  // Too small: the size it needs, or nothing at all.
  WdInformation small{48, buf, 10, 0};
  EXPECT_EQ(WdQueryInformation(wd, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(base::loadLe16(buf), 28);
  WdInformation tiny{48, buf, 1, 7};
  EXPECT_EQ(WdQueryInformation(wd, &tiny, &size), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(tiny.returnedLength, 0);
  // A reply without an outstanding ping changes nothing.
  ASSERT_EQ(hostPacket(testhost::HostPingReply()), 0);
  EXPECT_EQ(cm->smoothed, 352u);
}

TEST_F(Monitor, HostPingsAreAnsweredOnceEach) {
  open();
  negotiate();
  // Fewer than 8 bytes after the type: ignored.
  ASSERT_EQ(hostPacket({0x3F, 0x05, 0x01, 1, 2, 3, 4}), 0);
  EXPECT_EQ(wd->monitor->repliesOwed, 0);
  ASSERT_EQ(hostPacket(concat({testhost::HostPing(), testhost::HostPing()})), 0);
  EXPECT_EQ(wd->monitor->repliesOwed, 2);
  for (int i = 0; i < 3; ++i) ChannelMonitorPoll(wd);
  EXPECT_EQ(sentBytes(), concat({testhost::HostPingReply(), testhost::HostPingReply()}));
}

TEST_F(Monitor, ParametersMessageAndIntervalFallbacks) {
  open("Server", {"ChannelMonitorDelay=0"});
  negotiate({.monitorFlags = 0x2, .interval = 0});
  ChannelMonitorState* cm = wd->monitor;
  EXPECT_EQ(cm->defaultInterval, 0);
  ASSERT_EQ(hostPacket(testhost::HostMonitorParameters(0, 0x2)), 0);
  EXPECT_EQ(cm->interval, 1);
  EXPECT_EQ(cm->enabled, 1u);
  ASSERT_EQ(hostPacket(testhost::HostMonitorParameters(7, 0)), 0);
  EXPECT_EQ(cm->interval, 7);
  EXPECT_EQ(cm->enabled, 0u);
  // Disabled: the timer queues nothing.
  ChannelMonitorTimer(wd, nullptr);
  EXPECT_EQ(PingQueueLength(wd), 0);
}

TEST_F(Monitor, AClickPingLeavesWithItsMousePacket) {
  open();
  negotiate();
  ASSERT_EQ(click(), 0);
  std::vector<uint8_t> expect = {0x0D, 10, 0, 20, 0, 0x02, 0x3F, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sentBytes(), expect);
  EXPECT_EQ(wd->monitor->busyPings, 1u);
  EXPECT_EQ(wd->monitor->zlMouse, 0u);
  clock.advanceMs(80);
  ASSERT_EQ(hostPacket(testhost::HostPingReply()), 0);
  EXPECT_EQ(wd->monitor->busyPings, 0u);
  EXPECT_EQ(wd->monitor->lastRoundTrip, 80u);
  // The next ping carries the measured values.
  gChain.packets.clear();
  ASSERT_EQ(click(), 0);
  auto sent = sentBytes();
  ASSERT_EQ(sent.size(), 17u);
  EXPECT_EQ(base::loadLe32(sent.data() + 9), 80u);
  EXPECT_EQ(base::loadLe32(sent.data() + 13), 10u);  // 80 / 8
}

TEST_F(Monitor, ADuePingLeavesBehindKeystrokes) {
  open();
  negotiate();
  ChannelMonitorTimer(wd, nullptr);  // a ping is due
  ASSERT_GT(PingQueueLength(wd), 0);
  gChain.packets.clear();
  const uint8_t key = 0x1E;
  ASSERT_EQ(KbdWrite(wd, &key, 1, 1), 0);
  SendSomeData(wd);
  auto sent = sentBytes();
  // Scan codes with their two-byte count, then the ping command.
  ASSERT_EQ(sent.size(), 15u);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 7),
            (std::vector<uint8_t>{0x3C, 0x01, 0x00, 0x1E, 0x3F, 0x09, 0x01}));
  EXPECT_EQ(PingQueueLength(wd), 0);
}

// The pointer view of the graphics layer, which receives the cursor images.
struct PointerView : MouseCursorController {
  int images = 0;
  int size = 0;
  void setMouseCursorImage(const CursorImage& image, float, float) override { ++images, size = image.size; }
};

TEST_F(Monitor, BusyCursorIsMadeOnTheSessionScreenAndShownUntilTheReply) {
  GA_MacAPI_InstallHostServices();
  EngineWindow window{};
  window.sessionWidth = window.sessionHeight = 16;
  HGDC gdc = nullptr;
  ASSERT_EQ(GDC_create(&window, &gdc), kGraphOk);
  ASSERT_EQ(GA_MacAPI_CreateBackBuffer(gdc, 32, 16, 16), 0);
  Cursor_palInit();
  PointerView view;
  Cursor_setMouseController(&view);
  RXPEngSession session{};
  session.screenContext = gdc;  // what engine query 28 answers

  open();
  negotiate({.monitorFlags = 0x2 | 0x4});
  wd->statusContext = &session;
  uint32_t normal = 7;
  WdInformation set{50, &normal, 4, 0};
  uint16_t size = kWdInfoBlockLength;
  ASSERT_EQ(WdSetInformation(wd, &set, &size), 0);
  pingRoundTrip(300);
  ASSERT_EQ(click(), 0);
  EXPECT_TRUE(wd->monitor->busyCursorShown);
  EXPECT_NE(wd->monitor->busyCursor, 0u);
  EXPECT_EQ(Wd_info()->cursor, wd->monitor->busyCursor);
  EXPECT_EQ(view.images, 1);
  EXPECT_EQ(view.size, 32);
  // The host's answer to the click's ping restores the session's cursor.
  ASSERT_EQ(hostPacket(testhost::HostPingReply()), 0);
  EXPECT_FALSE(wd->monitor->busyCursorShown);
  EXPECT_EQ(Wd_info()->cursor, normal);

  wd->statusContext = nullptr;
  Cursor_setMouseController(nullptr);
  GDC_destroy(&gdc);
}

TEST_F(Monitor, HighLatencySwitchesZeroLatencyMouseOn) {
  open();
  negotiate({.monitorFlags = 0x2 | 0x4});
  pingRoundTrip(300);
  ASSERT_EQ(click(), 0);
  EXPECT_EQ(wd->monitor->zlMouse, 1u);
  EXPECT_EQ(wd->monitor->busyPings, 1u);
  ASSERT_EQ(hostPacket(testhost::HostPingReply()), 0);
  EXPECT_EQ(wd->monitor->busyPings, 0u);
  // Back under the low limit: off again.
  pingRoundTrip(20);
  ASSERT_EQ(click(), 0);
  EXPECT_EQ(wd->monitor->zlMouse, 0u);
}

void listenerDone(void* context, PingRequest*, uint32_t rtt) { *static_cast<uint32_t*>(context) = rtt; }

TEST_F(Monitor, PingListenersAreSentByThePollAndCalledBack) {
  open();
  PingListenerRecord l{&listenerDone, nullptr, 1};
  EXPECT_EQ(AddPingListener(wd, &l), CLIENT_ERROR);  // not negotiated
  negotiate();
  uint32_t got = 0;
  l.context = &got;
  ASSERT_EQ(AddPingListener(wd, &l), 0);
  ASSERT_EQ(ChannelMonitorPoll(wd), 0);
  auto sent = sentBytes();
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[0], 0x3F);
  clock.advanceMs(42);
  ASSERT_EQ(hostPacket(testhost::HostPingReply()), 0);
  EXPECT_EQ(got, 42u);
}

// ---- Sessions against the test host ----

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

// Mouse records handed to the driver on the engine's own queue, as the
// session screen would.
void injectMouse(std::vector<uint8_t> recs) {
  GetEngineMessage_dispatch_queue().async([recs] { wdMouseData(recs.data(), uint16_t(recs.size() / 8)); });
}

struct SessionRun {
  bool served = false;
  LaunchRunResult result;
  std::string log;
};

SessionRun runSession(testhost::TestHost& host, const std::function<bool(testhost::TestHost&)>& script) {
  SessionRun run;
  std::thread peer([&] { run.served = script(host); });
  LaunchRunOptions options;
  options.sessionTimeoutMs = 20000;
  run.result = RunLaunchText(launchFile(host.port()), nullptr, options);
  peer.join();
  for (const auto& l : host.log()) run.log += l + "\n";
  return run;
}

class MonitorSession : public testsupport::TempDirTest {};

TEST_F(MonitorSession, MouseCommandsPingsAndAnswers) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  testhost::MonitorOptions monitor;
  std::vector<testhost::ClientCommand> got;
  auto run = runSession(host, [&](testhost::TestHost& h) {
    if (!h.accept(options) || !h.runSteps(testhost::MonitorHandshakeSteps(options, monitor), options)) return false;
    // The host's ping: exactly one 3-byte reply.
    if (!h.sendCommand(testhost::HostPing())) return false;
    testhost::ClientCommand c;
    if (!h.waitFor(testhost::IsPingReply, &c)) return false;
    // A click: its mouse command and the busy ping right behind it.
    injectMouse(mouseRecord(321, 123, 0x02));
    if (!h.waitFor([](const testhost::ClientCommand& x) { return x.command == 0x0D; }, &c)) return false;
    got.push_back(c);
    if (!h.readClientCommand(&c)) return false;
    got.push_back(c);
    // Extended records, allowed by block 4.
    injectMouse(concat({mouseRecord(5, 6, 0x20, 1, 0x0102), mouseRecord(7, 8, 0x01, 0)}));
    if (!h.waitFor([](const testhost::ClientCommand& x) { return x.command == 0x3D; }, &c)) return false;
    got.push_back(c);
    if (!h.readClientCommand(&c)) return false;
    got.push_back(c);
    if (!h.sendCommand(testhost::HostPingReply())) return false;
    if (!h.sendCommand(concat({testhost::SetMousePosition(1, 2), testhost::SetMouseAttribute(1)}))) return false;
    return h.terminate();
  });
  ASSERT_TRUE(run.served) << host.error() << "\n" << run.log << run.result.message;
  EXPECT_EQ(run.result.exitCode, 0) << run.result.message;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].params, (std::vector<uint8_t>{0x41, 0x01, 0x7B, 0x00, 0x02}));
  EXPECT_TRUE(testhost::IsClientPing(got[1])) << int(got[1].command);
  testhost::ClientPing ping;
  ASSERT_TRUE(testhost::ParseClientPing(got[1], &ping));
  EXPECT_EQ(ping.lastRoundTrip, 0u);
  EXPECT_EQ(got[2].params, (std::vector<uint8_t>{0x08, 5, 0, 6, 0, 0x20, 0x02, 0x01}));
  // The extended record was a click too: its ping follows it, then the classic move.
  EXPECT_TRUE(testhost::IsClientPing(got[3]) || got[3].command == 0x0D);
}

// The round trip the client reports in its timing headers, the host answering
// every request after `hostDelayMs`.
std::vector<uint16_t> packetTimingRoundTrips(testhost::TestHost& host, int hostDelayMs, SessionRun* out) {
  testhost::HostOptions options;
  testhost::MonitorOptions monitor;
  monitor.packetTiming = true;
  auto* layer = new testhost::PacketTimingLayer(false);
  std::vector<uint16_t> trips;
  *out = runSession(host, [&](testhost::TestHost& h) {
    if (!h.accept(options) || !h.runSteps(testhost::MonitorHandshakeSteps(options, monitor), options)) return false;
    h.addLayer(std::unique_ptr<testhost::StreamLayer>(layer));
    layer->request(0x04, 250000);  // echo: the client answers with a packet that asks for a round trip
    if (!h.sendCommand({})) return false;
    size_t seen = 0;
    for (int i = 0; i < 6; ++i) {
      // The echo rides on whatever packet the client sends next (a NOP when it has nothing else).
      bool echoed = false;
      auto echo = [&](const testhost::ClientCommand&) {
        auto headers = layer->headers();
        for (; seen < headers.size(); ++seen) {
          if (headers[seen].flags & 0x08) trips.push_back(headers[seen].roundTrip);
          if (headers[seen].flags & 0x04) echoed = true;
        }
        return echoed;
      };
      if (!h.waitFor(echo, nullptr)) return false;
      if (hostDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(hostDelayMs));
      layer->request(0x20 | 0x04);  // the answer, and an echo request for the next sample
      if (!h.sendCommand({})) return false;
    }
    return h.terminate();
  });
  return trips;
}

TEST_F(MonitorSession, PacketTimingRoundTripReachesTheHost) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  std::mutex m;
  std::vector<std::pair<uint32_t, uint32_t>> bars;
  Wd_setNetworkBarsObserver([&](uint32_t rt, uint32_t speed, int) {
    std::lock_guard<std::mutex> lk(m);
    bars.push_back({rt, speed});
  });
  SessionRun run;
  auto trips = packetTimingRoundTrips(host, 0, &run);
  Wd_setNetworkBarsObserver(nullptr);
  ASSERT_TRUE(run.served) << host.error() << "\n" << run.log << run.result.message;
  ASSERT_FALSE(trips.empty()) << run.log;
  for (uint16_t t : trips) EXPECT_LE(t, 150);
  std::lock_guard<std::mutex> lk(m);
  ASSERT_FALSE(bars.empty());
  // The host's speed report reaches the bars as the host encoded it.
  EXPECT_EQ(bars.back().second, testhost::DecodeSpeed(testhost::EncodeSpeed(250000)));
}

// A network namespace of this test process, its loopback to itself, with
// 50 ms of delay each way where the kernel has the netem qdisc. Returns
// whether that delay is on; `why` says what is missing otherwise. Without a
// namespace the process stays on the loopback it had.
bool delayLoopback(std::string* why) {
  int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0 || unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no network namespace: ") + std::strerror(errno);
    if (home >= 0) close(home);
    return false;
  }
  if (std::system("ip link set lo up") != 0) {
    *why = "ip link set lo up failed";
    if (setns(home, CLONE_NEWNET) != 0) *why += "; and setns back failed: " + std::string(std::strerror(errno));
    close(home);
    return false;
  }
  close(home);
  if (std::system("tc qdisc add dev lo root netem delay 50ms 2>/dev/null") != 0) {
    *why = "no netem qdisc in this kernel";
    return false;
  }
  return true;
}

TEST_F(MonitorSession, RoundTripEstimateOverADelayedNetwork) {
  PORTIVO_REQUIRE_PROGRAM("ip");
  PORTIVO_REQUIRE_PROGRAM("tc");
  // Without a delayed loopback the host holds each answer for the whole
  // round trip instead.
  std::string why;
  bool netem = delayLoopback(&why);
  ASSERT_EQ(why.find("setns back failed"), std::string::npos) << why;
  if (!netem) RecordProperty("delay", why + ": the host delays its answers by 100 ms");
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  // The client reports its estimate only when it changes, and 100 ms is
  // also where it starts: read the estimate itself, after every header.
  std::mutex m;
  std::vector<uint32_t> estimates;
  Wd_setNetworkBarsObserver([&](uint32_t rt, uint32_t, int) {
    std::lock_guard<std::mutex> lk(m);
    estimates.push_back(rt);
  });
  SessionRun run;
  auto trips = packetTimingRoundTrips(host, netem ? 0 : 100, &run);
  Wd_setNetworkBarsObserver(nullptr);
  ASSERT_TRUE(run.served) << host.error() << "\n" << run.log << run.result.message;
  std::lock_guard<std::mutex> lk(m);
  ASSERT_FALSE(estimates.empty()) << run.log;
  RecordProperty("roundTrip", int(estimates.back()));
  EXPECT_NEAR(double(estimates.back()), 100.0, 20.0) << (netem ? "netem" : "host delay");
  // What reached the host is an estimate the client held.
  for (uint16_t t : trips) EXPECT_NE(std::find(estimates.begin(), estimates.end(), t), estimates.end()) << t;
}

}  // namespace
