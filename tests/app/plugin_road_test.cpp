// The built application with the sample plug-in channel beside it
// (<exe dir>/PlugIns/DADAZ.bundle): the sample launch file against the host's
// plugin-echo script; the plug-in's record reaches the host and its echo
// comes back on the plug-in's own channel.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "plugin_host.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

TEST(PluginChannelRoad, TheSampleLaunchFileEchoesThroughThePlugIn) {
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(PORTIVO_APP_BINARY).parent_path() /
                                      "PlugIns/DADAZ.bundle/DADAZ.so"));
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::string echo;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::plugin::PlayPluginEcho(host, o, &echo);
  });
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/desktop.rxp"));
  size_t at = sample.find("127.0.0.1:1494");
  ASSERT_NE(at, std::string::npos);
  sample.replace(at, 14, "127.0.0.1:" + std::to_string(host.port()));
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + dir.write("desktop.rxp", sample).string() + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log;
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
  EXPECT_NE(log.find("INIT_RESPONSE module PLUGECHO.DLL class 3 host name DADAZ, 48 bytes"), std::string::npos) << log;
  EXPECT_EQ(echo, std::string("echo: ") + testhost::plugin::kLine);
}

}  // namespace
