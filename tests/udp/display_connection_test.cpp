// A display connection over UDP against the display host of tools/testhost:
// the message thread decodes the host's records into presented frames, and
// input goes back as back-channel messages.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lgp_host.h"
#include "lgp_records.h"
#include "udp/display/connection.h"

using namespace QHCKernel;
namespace lgp = testhost::lgp;
using lgp::Bytes;

namespace {

struct Frames {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<uint32_t>> frames;
  int first = 0;
  void take(QHRenderContext* image) {
    std::lock_guard<std::mutex> g(m);
    if (image) frames.emplace_back(image->pixels(), image->pixels() + size_t(image->stride()) * image->height());
    cv.notify_all();
  }
  // The wait is bounded: a frame that never comes fails the test.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return frames.size() >= n; });
  }
};

TEST(DisplayConnection, HostRecordsBecomeFramesAndInputGoesBack) {
  lgp::DisplayHost host;
  ASSERT_TRUE(host.start(nullptr));
  Bytes block = lgp::HostBlock(16, 8, 4, host.port(), 1, 0);
  RXPMetaHandhshaker phase0(block.data(), "127.0.0.1", host.port());
  Frames frames;
  {
    QHConnectionUDP c(&phase0);
    c.hooks.updateScreen = [&](QHRenderContext* image) { frames.take(image); };
    c.hooks.firstFrame = [&] { ++frames.first; };
    EXPECT_EQ(c.write(block.data(), 4), -1);  // before the handshake
    c.startConnection(0);
    // The construction's pause sends {0, 0}; the thread's keep-alive after its
    // own pause is the next one: from then on the handshake's resume holds.
    ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b.size() == 2; }, 1));
    ASSERT_TRUE(host.send({1, 0}));  // the host's start
    RXPMetaHandhshaker phase1(block.data(), "", -1);
    ASSERT_TRUE(c.handshake(&phase1));
    EXPECT_TRUE(c.touchFeature);

    Bytes two = lgp::FillRecord(1, {0, 0, 16, 8}, 1, 2, 3);
    Bytes more = lgp::FillRecord(2, {4, 2, 4, 4}, 9, 8, 7);
    two.insert(two.end(), more.begin(), more.end());
    ASSERT_TRUE(host.send(lgp::Datagram(1, two)));
    ASSERT_TRUE(host.send(lgp::Datagram(2, lgp::PulseRecord(3))));
    // Each new pulse presents the frame before it: 0 (nothing yet), 1, 2.
    ASSERT_TRUE(frames.waitFor(3));
    {
      std::lock_guard<std::mutex> g(frames.m);
      const auto& f = frames.frames[2];
      ASSERT_EQ(f.size(), 16u * 8u);
      for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
          bool inner = x >= 4 && x < 8 && y >= 2 && y < 6;
          EXPECT_EQ(f[y * 16 + x], inner ? 0xFF090807u : 0xFF010203u) << x << "," << y;
        }
    }
    EXPECT_EQ(frames.first, 1);

    // Ten moves send two; a wheel of 0 sends nothing; a key goes out.
    size_t mark = host.received().size();
    for (int i = 0; i < 10; ++i) c.mouseMove(3, 4);
    c.mouseWheel(3, 4, 0);
    c.keyDown('A', false);
    ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b.size() > 8 && b[0] == 2 && b[7] == 0x11; }, mark));
    size_t mouse = 0;
    auto all = host.received();
    for (size_t i = mark; i < all.size(); ++i) mouse += all[i].size() > 8 && all[i][0] == 2 && all[i][7] != 0x11;
    EXPECT_EQ(mouse, 2u);
    c.stop();
    EXPECT_FALSE(c.running);
  }

  // A connection whose thread never ran stops at once.
  QHConnectionUDP idle(&phase0);
  idle.stop();
  EXPECT_FALSE(idle.running);
  // A desktop size no screen has is refused, not allocated; the power is held.
  EXPECT_FALSE(idle.completeHandshake(65535, 65535, 10));
  EXPECT_TRUE(idle.completeHandshake(64, 32, 40));
  EXPECT_EQ(idle.topNode.powerWidth, 1u << kMaxPower);
}

}  // namespace
