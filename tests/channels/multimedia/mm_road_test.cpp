// The built application's multimedia channel in a real session: PortivoiPad
// with samples/multimedia.rxp and multimedia on, against the test host's
// "multimedia-bind"; every client packet is what the host expects, and the
// application ends with 0. With multimedia off the client opens no channel.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "multimedia_host.h"
#include "road_session.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

using mmroad::Session;

TEST(MmRoad, TheSampleSessionBindsCreatesStreamsAndEndsWithZero) {
  // The host cuts its commands as the client reads them (and links its scenario in).
  auto parts = testhost::multimedia::Packets(5, testhost::multimedia::Bytes(2000), 1024);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0][3], 1);
  EXPECT_EQ(parts[1][3], 0);
  const testhost::Scenario* scenario = testhost::FindScenario("multimedia-bind");
  ASSERT_NE(scenario, nullptr);
  Session s;
  s.play(true, *scenario);
  EXPECT_TRUE(s.played) << s.hostLog() << s.out;
  std::string log = s.hostLog();
  for (const char* line : {"multimedia: bind answered in 68 bytes", "multimedia: H.264 context answered DADAZ_S_OK",
                           "multimedia: AAC context answered DADAZ_S_OK",
                           "multimedia: fetch context answered DADAZ_E_ABORT",
                           "multimedia: second H.264 context answered DADAZ_S_OK"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(s.status, 0) << s.out;
}

TEST(MmRoad, WithMultimediaOffTheClientOpensNoChannel) {
  Session s;
  testhost::Scenario probe = [](testhost::TestHost& host, const testhost::HostOptions& o) {
    if (!host.handshake(o)) return false;
    if (testhost::ChannelNamed(host.initResponses(), "DADAZ  ") >= 0) return host.fail("a DADAZ channel");
    return host.terminate();
  };
  s.play(false, probe);
  EXPECT_TRUE(s.played) << s.hostLog() << s.out;
  EXPECT_EQ(s.status, 0) << s.out;
}

}  // namespace
