// The built application over reliable UDP through a relay that drops and
// delays both ways: ten sessions in a row at each loss rate, with and
// without datagram TLS, each drawing every frame of an H.264 session (its
// last picture equal to that of a lossless session) and ending normally.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>

#include "app_run.h"
#include "h264_host.h"
#include "relay.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "udp_host.h"

namespace {

struct LossCase {
  const char* name;
  double dropRate;
  bool tls;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class UdpSessionLoss : public ::testing::TestWithParam<LossCase> {};

std::string launchFile(uint16_t port, bool tls) {
  std::string p = std::to_string(port);
  std::string more = tls ? "SSLEnable=On\r\nSSLProxyHost=*:" + p + "\r\n" : "";
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=" + std::string(tls ? "localhost" : "127.0.0.1") +
         ":" + p + "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nZOXOverUDP=Preferred\r\n" +
         more + "\r\n[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

// About 500 KB of x264 frames of noise (a stream made here, each
// access unit after a delimiter).
testhost::tenvex::H264Video noiseVideo(const testsupport::TempDir& dir) {
  constexpr int kW = 160, kH = 120, kFrames = 12;
  std::string yuv;
  uint32_t x = 192;
  for (int i = 0; i < kW * kH * 3 / 2 * kFrames; ++i) {
    x = x * 1103515245u + 12345u;
    yuv.push_back(char(x >> 24));
  }
  dir.write("noise.yuv", yuv);
  std::string out;
  std::string cmd = "x264 --quiet --input-res 160x120 --fps 25 --keyint 10 --qp 4 --aud -o " +
                    (dir / "noise.264").string() + " " + (dir / "noise.yuv").string();
  testhost::tenvex::H264Video v;
  if (testsupport::runCommand(cmd, &out) != 0) return v;
  std::ifstream in(dir / "noise.264", std::ios::binary);
  testhost::tenvex::Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  v.accessUnits = testhost::tenvex::SplitAccessUnits(stream);
  v.width = kW;
  v.height = kH;
  return v;
}

struct Session {
  bool played = false;
  int accepted = 0;
  uint64_t dropped = 0;
  apptest::AppRun app;
  std::string picture, hostError;
};

Session runSession(const testsupport::TempDir& dir, const testsupport::TestPki* pki,
                   const testhost::tenvex::H264Video& video, double dropRate, uint32_t seed, int n) {
  Session s;
  testhost::TestHost host;
  testhost::UdpHost udp;
  std::string why;
  if (!(pki ? udp.listen(host, 0, &why, pki->serverCert.string(), pki->serverKey.string())
            : udp.listen(host, 0, &why))) {
    s.hostError = why;
    return s;
  }
  udprelay::Schedule sched;
  sched.seed = seed;
  sched.dropRate = dropRate;
  sched.delayMs = 10;
  udprelay::Relay relay(udp.port(), &sched);
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    s.played = host.accept(o) && testhost::tenvex::PlayH264Video(host, o, video);
  });
  auto file = dir.write("session" + std::to_string(n) + ".rxp", launchFile(relay.port(), pki != nullptr));
  auto snapshot = dir / ("session" + std::to_string(n) + ".png");
  s.app = apptest::runAppIn(dir, file.string() + " --snapshot " + snapshot.string(), true);
  peer.join();
  s.hostError = host.error();
  s.accepted = udp.accepted();
  s.dropped = relay.dropped();
  s.picture = testsupport::TempDir::read(snapshot);
  return s;
}

TEST_P(UdpSessionLoss, TenSessionsInARowDrawEveryFrameAndEndNormally) {
  PORTIVO_REQUIRE_PROGRAM("x264");
  const LossCase& c = GetParam();
  testsupport::TempDir dir;
  testsupport::TestPki pki;
  if (c.tls) {
    ASSERT_EQ(testsupport::makeTestPki(dir / "pki", "localhost", pki), "");
    // Only the test's CA is trusted by the application.
    setenv("SSL_CERT_FILE", pki.caCert.string().c_str(), 1);
    setenv("SSL_CERT_DIR", "", 1);
  }
  const testhost::tenvex::H264Video video = noiseVideo(dir);
  ASSERT_GE(video.accessUnits.size(), 12u);
  const testsupport::TestPki* keys = c.tls ? &pki : nullptr;
  Session lossless = runSession(dir, keys, video, 0, 1, 0);
  ASSERT_TRUE(lossless.played) << lossless.hostError;
  ASSERT_EQ(lossless.app.status, 0) << lossless.app.all;
  ASSERT_FALSE(lossless.picture.empty());
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Session s = runSession(dir, keys, video, c.dropRate, uint32_t(1000 + run), run);
    EXPECT_TRUE(s.played) << s.hostError;
    EXPECT_EQ(s.accepted, 1);
    EXPECT_EQ(s.app.status, 0) << s.app.all;
    EXPECT_GT(s.dropped, 0u);
    EXPECT_TRUE(s.picture == lossless.picture) << "the last picture differs from the lossless session's";
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, UdpSessionLoss,
                         ::testing::Values(LossCase{"FivePercent", 0.05, false}, LossCase{"FivePercentTls", 0.05, true},
                                           LossCase{"TenPercent", 0.10, false}, LossCase{"TenPercentTls", 0.10, true}),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
