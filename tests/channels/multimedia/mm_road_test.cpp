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
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

struct Session {
  testsupport::TempDir home;
  testhost::TestHost host;
  bool played = false;
  int status = -1;
  std::string out;
  std::string hostLog() const {
    std::string s = host.error() + "\n";
    for (const auto& l : host.log()) s += l + "\n";
    return s;
  }
  void play(bool multimedia, const testhost::Scenario& scenario) {
    home.write("Library/Preferences/com.orvane.portivo.json",
               std::string("{\"settings_multimedia_enabled\": ") + (multimedia ? "true" : "false") + "}");
    ASSERT_TRUE(host.listen()) << host.error();
    std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.rxp"));
    sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"),
                                "127.0.0.1:" + std::to_string(host.port()));
    auto launch = home.write("multimedia.rxp", sample);
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      played = host.accept(o) && scenario(host, o);
    });
    out = run("PORTIVO_HOME='" + home.path().string() + "' " + PORTIVO_APP_BINARY + " --timeout 60 '" +
                  launch.string() + "' 2>&1",
              &status);
    peer.join();
  }
};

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
