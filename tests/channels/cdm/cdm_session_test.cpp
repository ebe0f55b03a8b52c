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
  bool played = false;
  testhost::cdm::ClientDriveResult result;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    // The scenario as the testhost program plays it, with the bulk transfer.
    const testhost::Scenario* s = testhost::FindScenario("client-drive");
    ASSERT_NE(s, nullptr);
    testhost::cdm::ClientDriveScript script;
    script.bulkBytes = 10u << 20;
    played = host.accept(o) && host.handshake(o) && testhost::cdm::PlayClientDrive(host, script, &result) &&
             host.terminate();
  });
  auto file = dir.write("drive.rxp", launchFile(host.port()));
  AppRun r = run("PORTIVO_HOME=" + home.string() + " " + PORTIVO_APP_BINARY + " " + file.string() + " 2>&1");
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  ASSERT_TRUE(played) << host.error() << "\n" << log << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(log.find("client-drive: the client's drives: C (type 34)"), std::string::npos) << log;
  EXPECT_EQ(result.hello, "hello from the device\n");
  EXPECT_NE(std::find(result.listing.begin(), result.listing.end(), "hello.txt"), result.listing.end()) << log;
  EXPECT_NE(result.refusal, 0);
  EXPECT_EQ(testsupport::TempDir::read(home / "Documents" / "from-host.txt"), "written by the test host\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x")) << "nothing appeared beside the home";
  ASSERT_EQ(std::filesystem::file_size(home / "Documents" / "bulk.bin"), 10u << 20);
  EXPECT_EQ(result.bulkSent, result.bulkRead);
  AppRun sum = run("sha256sum " + (home / "Documents" / "bulk.bin").string());
  EXPECT_EQ(sum.out.substr(0, 64), result.bulkSent) << "the file on the device holds what the host sent";
}

}  // namespace
