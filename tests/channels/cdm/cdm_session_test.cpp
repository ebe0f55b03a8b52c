// The built application in a real session against the test host's
// "client-drive" scenario, with client drives switched on in the home's
// preferences: the host sees the drives, lists and reads the Documents
// folder, writes into it, is refused outside it, and moves 10 MiB each way.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "cdm_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

struct AppRun {
  int status = -1;
  std::string out;
};

AppRun run(const std::string& command) {
  AppRun r;
  FILE* p = popen(command.c_str(), "r");
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=1024\r\n"
         "DesiredVRES=768\r\n";
}

TEST(CdmSession, TheHostUsesTheDocumentsFolderThroughTheBuiltApplication) {
  testsupport::TempDir dir;
  setenv("PORTIVO_TESTHOST_CDM_BULK", std::to_string(10u << 20).c_str(), 1);
  auto home = dir.path() / "home";
  dir.write("home/Library/Preferences/com.orvane.portivo.json", "{\"settings_client_drive\": true}\n");
  dir.write("home/Documents/hello.txt", "hello from the device\n");
  // The data root is owner-only, as the application keeps it.
  for (const char* d : {"home", "home/Library", "home/Library/Preferences", "home/Documents"})
    std::filesystem::permissions(dir.path() / d, std::filesystem::perms::owner_all);
  std::filesystem::permissions(home / "Library/Preferences/com.orvane.portivo.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false, ended = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    // The scenario as the testhost program plays it, with its bulk transfer.
    played = host.accept(o) && testhost::cdm::PlayClientDriveSession(host, o);
    // After the bulk transfer the paced output may still hold data: the
    // client's acknowledgement must reach the host all the same.
    ended = played && host.terminate();
  });
  auto file = dir.write("drive.rxp", launchFile(host.port()));
  AppRun r = run("PORTIVO_HOME=" + home.string() + " " + PORTIVO_APP_BINARY + " " + file.string() + " 2>&1");
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  ASSERT_TRUE(played) << host.error() << "\n" << log << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ended) << "TERMINATE not acknowledged: " << host.error() << "\n" << log;
  EXPECT_NE(log.find("client-drive: the client's drives: C (type 34)"), std::string::npos) << log;
  auto drives = testhost::cdm::DrivesOf(host.initResponses());
  EXPECT_EQ(drives, (std::vector<std::pair<char, uint16_t>>{{'C', 34}})) << "one drive, the Documents folder";
  auto line = [&](const std::string& head) {
    for (const auto& l : host.log())
      if (l.rfind(head, 0) == 0) return l.substr(head.size());
    return std::string();
  };
  EXPECT_EQ(line("client-drive: C:\\hello.txt holds: "), "hello from the device");
  EXPECT_NE(line("client-drive: FindFirst C:\\*.*: ").find("hello.txt"), std::string::npos) << log;
  EXPECT_EQ(line("client-drive: C:\\..\\x refused with "), "0x0503");
  EXPECT_EQ(testsupport::TempDir::read(home / "Documents" / "from-host.txt"), "written by the test host\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x")) << "nothing appeared beside the home";
  ASSERT_EQ(std::filesystem::file_size(home / "Documents" / "bulk.bin"), 10u << 20);
  std::string in = line("client-drive: bulk.bin 10485760 bytes in by 4106-byte writes, sha256 ");
  std::string out = line("client-drive: bulk.bin out by 4096-byte reads, sha256 ");
  ASSERT_EQ(in.size(), 64u) << log;
  EXPECT_EQ(in, out);
  AppRun sum = run("sha256sum " + (home / "Documents" / "bulk.bin").string());
  EXPECT_EQ(sum.out.substr(0, 64), in) << "the file on the device holds what the host sent";
}

}  // namespace
