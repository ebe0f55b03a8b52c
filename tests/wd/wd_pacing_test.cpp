// The sender's pacing through a slow line: the driver's packets go into a
// loopback socket, a relay in the test forwards them at a fixed byte rate, and
// the host's speed reports carry what the line delivers while it is full. The
// engine clock is stepped by the real time that passes.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/peer.h"
#include "wd_timing_fixture.h"

namespace {

using namespace wdtiming;
using Steady = std::chrono::steady_clock;

// A line of `rate` bytes per second: every 10 ms it takes at most a slot's
// worth from the client and hands it on to the host's side, which only
// drains it. A slot that came back full was spent at the line's speed; those
// slots give the speed the host reports.
class SlowLine {
 public:
  explicit SlowLine(uint32_t rate) : rate_(rate) {
    uint16_t port = 0;
    int lfd = testsupport::listenOnLoopback(&port);
    client_ = testsupport::connectToLoopback(port);
    relayIn_ = ::accept(lfd, nullptr, nullptr);
    ::close(lfd);
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    relayOut_ = pair[0], host_ = pair[1];
    relay_ = std::thread([this] { run(); });
  }
  ~SlowLine() {
    stop_ = true;
    relay_.join();
    for (int fd : {client_, relayIn_, relayOut_, host_}) ::close(fd);
  }
  int clientFd() const { return client_; }
  // The line's speed as the host sees it; 0 before a slot came back full.
  uint32_t measuredSpeed() const {
    uint64_t ms = busyMs_.load();
    return ms ? uint32_t(busyBytes_.load() * 1000 / ms) : 0;
  }
  uint64_t delivered() const { return delivered_.load(); }

 private:
  void run() {
    const uint32_t slot = rate_ / 100;
    std::vector<uint8_t> buffer(slot);
    auto next = Steady::now();
    while (!stop_) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      ssize_t n = ::recv(relayIn_, buffer.data(), slot, MSG_DONTWAIT);
      if (n <= 0) continue;
      ::send(relayOut_, buffer.data(), size_t(n), MSG_NOSIGNAL);
      uint8_t sink[65536];
      while (::recv(host_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      delivered_ += uint64_t(n);
      if (uint32_t(n) == slot) busyBytes_ += uint64_t(n), busyMs_ += 10;
    }
  }
  uint32_t rate_;
  int client_ = -1, relayIn_ = -1, relayOut_ = -1, host_ = -1;
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> busyBytes_{0}, busyMs_{0}, delivered_{0};
};

// The chain's write procedure: the packet goes onto the line.
int gLineFd = -1;
uint64_t gHanded = 0;
uint32_t gPacketsHanded = 0;
int32_t lineWrite(void*, void* a, void*) {
  OutBuf* b = *static_cast<OutBuf**>(a);
  ssize_t n = ::send(gLineFd, b->pBuffer, b->ByteCount, MSG_NOSIGNAL);
  if (n == b->ByteCount) gHanded += uint64_t(n), ++gPacketsHanded;
  gChain.up.pOutBufFree(gChain.up.pContext, b);
  return n == b->ByteCount ? 0 : CLIENT_ERROR;
}

class Pacing : public WdTimingTest {
 protected:
  void TearDown() override {
    wdtest::gProcs[6] = wdtest::write;
    gLineFd = -1;
    WdTimingTest::TearDown();
  }
  // Moves the engine clock on by the real time since the last step.
  void followRealTime() {
    auto t = Steady::now();
    clock.advanceNs(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t - last_).count()));
    last_ = t;
  }
  // Keeps sixteen 1000-byte writes queued (two thirds of the silo).
  void fillQueue() {
    static const std::vector<uint8_t> data(1000, 0x6B);
    VwSection s{uint32_t(data.size()), data.data()};
    while (wd->out->chanRecords[3] < 16) ASSERT_EQ(QueueVirtualWrite(wd, 3, &s, 1, 1), 0);
  }
  void hostReports(uint32_t speed) {
    uint16_t w = EncodeSpeedWord(speed);
    ASSERT_EQ(hostPacket({0x10, uint8_t(w), uint8_t(w >> 8), 0x27}), 0);
  }
  Steady::time_point last_ = Steady::now();
};

TEST_F(Pacing, OutputFollowsTheLinesSpeedAndBurstsAreSpread) {
  constexpr uint32_t kRate = 50000;
  open();
  negotiate({.packetTiming = true, .lineLoading = 100});
  SlowLine line(kRate);
  gLineFd = line.clientFd();
  wdtest::gProcs[6] = lineWrite;
  PacketTimingState* pt = wd->timing;
  WdOutput* o = wd->out;
  ASSERT_TRUE(pt->on);

  // Before the host has reported ten times, one call sends two packets at most.
  fillQueue();
  for (int i = 0; i < 5; ++i) {
    uint32_t before = gPacketsHanded;
    followRealTime();
    int32_t rc = SendSomeData(wd);
    ASSERT_TRUE(rc == 0 || rc == kWdNoOutBuf) << rc;
    EXPECT_LE(gPacketsHanded - before, 2u) << i;
  }
  EXPECT_GT(gPacketsHanded, 0u);
  EXPECT_LT(pt->hostReports, 10u);

  // Sending on, and the host telling what the line carries: often at first,
  // so that the early flood stays short, then every 100 ms.
  uint32_t maxPacketTime = 0;
  auto runFor = [&](std::chrono::milliseconds span, std::chrono::milliseconds every) {
    auto end = Steady::now() + span;
    auto nextReport = Steady::now();
    while (Steady::now() < end) {
      followRealTime();
      if (Steady::now() >= nextReport && line.measuredSpeed()) {
        hostReports(line.measuredSpeed());
        nextReport += every;
      }
      fillQueue();
      int32_t rc = SendSomeData(wd);
      ASSERT_TRUE(rc == 0 || rc == kWdNoOutBuf) << rc;
      maxPacketTime = std::max(maxPacketTime, PacketSendTime(wd, o->bufLength));
      // The pipeline never runs more than one packet past 160 ms.
      EXPECT_LE(o->pipeline, 160 + maxPacketTime);
      EXPECT_LE(o->nextFree - Time_getMilliseconds(), 160 + maxPacketTime);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  runFor(std::chrono::milliseconds(300), std::chrono::milliseconds(20));
  runFor(std::chrono::milliseconds(1000), std::chrono::milliseconds(100));
  ASSERT_GE(pt->hostReports, 10u);
  EXPECT_NEAR(double(pt->outputSpeed), kRate, kRate * 0.1);

  // Settled: the driver hands on what the line carries, not what it is given.
  uint64_t handed = gHanded;
  uint64_t backlog = gHanded - line.delivered();
  auto start = Steady::now();
  runFor(std::chrono::milliseconds(2000), std::chrono::milliseconds(100));
  double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  double rate = double(gHanded - handed) / seconds;
  EXPECT_GT(rate, kRate * 0.75) << rate;
  EXPECT_LT(rate, kRate * 1.25) << rate;
  // Nothing piles up in front of the line meanwhile.
  EXPECT_LT(gHanded - line.delivered(), backlog + kRate / 4);
}

}  // namespace
