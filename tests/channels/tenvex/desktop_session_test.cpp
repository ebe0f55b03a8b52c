// The scripted desktop of the test host, played over a real loopback
// session (loader, TCP transport, framing, winstation driver, Tenvex
// channel), leaves the session screen equal to the golden picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/launch_runner.h"
#include "desktop_host.h"
#include "platform/image.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

// Describes one application, Desktop, at the loopback port the test host listens on, with a
// 320x240 session that has to agree with the golden picture's size.
std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=320\r\n"
         "DesiredVRES=240\r\n";
}

class DesktopSession : public testsupport::TempDirTest {};

TEST_F(DesktopSession, TheScriptedDesktopMatchesTheGoldenScreen) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool served = false;
  // The host side needs its own thread because RunLaunchText plays the client on this one. The
  // result goes into served, which may be read only after the join.
  std::thread peer([&] { served = host.accept(options) && testhost::tenvex::PlayDesktop(host, options); });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 20000;
  run.snapshotPath = (tmp.path() / "session.png").string();
  LaunchRunResult r = RunLaunchText(launchFile(host.port()), nullptr, run);
  // The join comes before the assertions: leaving the test with a joinable thread would end the
  // whole process.
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  ASSERT_TRUE(served) << host.error() << "\n" << log << r.message;
  ASSERT_EQ(r.exitCode, 0) << r.message;
  ASSERT_EQ(r.snapshot, run.snapshotPath) << log;

  auto shot = platform::Image::load(run.snapshotPath);
  ASSERT_TRUE(shot);
  std::filesystem::path golden = testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png");
  // With the variable set and not empty, the new snapshot overwrites the golden file first, so the
  // comparison below then sees two equal pictures.
  if (const char* update = std::getenv("PORTIVO_UPDATE_GOLDEN"); update && *update) {
    std::filesystem::create_directories(golden.parent_path());
    std::filesystem::copy_file(run.snapshotPath, golden, std::filesystem::copy_options::overwrite_existing);
  }
  auto want = platform::Image::load(golden);
  ASSERT_TRUE(want) << golden;
  ASSERT_EQ(shot->width, want->width);
  ASSERT_EQ(shot->height, want->height);
  // Pixels are compared as four whole bytes with no tolerance, and counted so that a failure shows
  // its extent.
  size_t differ = 0;
  for (int y = 0; y < want->height; ++y)
    for (int x = 0; x < want->width; ++x)
      if (std::memcmp(shot->pixel(x, y), want->pixel(x, y), 4) != 0) ++differ;
  EXPECT_EQ(differ, 0u) << "pixels that differ from " << golden;
}

}  // namespace
