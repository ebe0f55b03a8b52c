// The built application in a real session against the test host's
// "client-drive" scenario, with client drives switched on in the home's
// preferences: the host sees the drives, lists and reads the Documents
// folder, writes into it, is refused outside it, and moves 10 MiB each way;
// it finds names by any case and by their 8.3 names, and never reaches the
// application's own files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "cdm_host.h"
#include "channels/cdm/cdm_drives.h"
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

// A home with client drives on and Documents/hello.txt, owner-only as the
// application keeps it.
std::filesystem::path makeHome(testsupport::TempDir& dir) {
  auto home = dir.path() / "home";
  dir.write("home/Library/Preferences/com.orvane.portivo.json", "{\"settings_client_drive\": true}\n");
  dir.write("home/Documents/hello.txt", "hello from the device\n");
  for (const char* d : {"home", "home/Library", "home/Library/Preferences", "home/Documents"})
    std::filesystem::permissions(dir.path() / d, std::filesystem::perms::owner_all);
  std::filesystem::permissions(home / "Library/Preferences/com.orvane.portivo.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return home;
}

TEST(CdmSession, TheHostUsesTheDocumentsFolderThroughTheBuiltApplication) {
  testsupport::TempDir dir;
  setenv("PORTIVO_TESTHOST_CDM_BULK", std::to_string(10u << 20).c_str(), 1);
  auto home = makeHome(dir);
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

struct DriveSession {
  bool played = false;
  std::string log;
  testhost::cdm::ClientDriveResult result;
  AppRun app;
};

DriveSession playDrive(testsupport::TempDir& dir, const std::filesystem::path& home,
                       const testhost::cdm::ClientDriveScript& script) {
  DriveSession out;
  testhost::TestHost host;
  if (!host.listen()) {
    out.log = host.error();
    return out;
  }
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    out.played = host.accept(o) && testhost::cdm::PlayClientDriveSession(host, o, script, &out.result) &&
                 host.terminate();
  });
  auto file = dir.write("drive.rxp", launchFile(host.port()));
  out.app = run("PORTIVO_HOME=" + home.string() + " " + PORTIVO_APP_BINARY + " " + file.string() + " 2>&1");
  peer.join();
  out.log = host.error() + "\n";
  for (const auto& l : host.log()) out.log += l + "\n";
  return out;
}

// The host's file system ignores case, the device's does not: the host
// reaches a file by its name in any case and by its 8.3 name, the exact
// name first; a create keeps the name it gave, in the folder it named.
TEST(CdmShortNames, TheHostFindsFilesByAnySpellingInASession) {
  testsupport::TempDir dir;
  auto home = makeHome(dir);
  dir.write("home/Documents/Program Files/Read Me.txt", "read me\n");
  dir.write("home/Documents/dup.txt", "lower\n");
  dir.write("home/Documents/DUP.txt", "upper\n");
  dir.write("home/Documents/abc", "abc\n");
  const std::string readMe = CdmDosShortName("Read Me.txt"), abc = CdmDosShortName("abc");
  ASSERT_EQ(CdmDosShortName("Program Files"), "PROG~IB8");
  ASSERT_EQ(abc, "ABC%WSU");
  struct Case {
    std::string name;
    uint16_t result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"C:\\hello.txt", 0, "hello from the device\n"},
      {"C:\\HELLO.TXT", 0, "hello from the device\n"},
      {"C:\\Hello.Txt", 0, "hello from the device\n"},
      {"C:\\PROG~IB8\\" + readMe, 0, "read me\n"},
      {"C:\\program files\\READ ME.TXT", 0, "read me\n"},
      {"C:\\" + abc, 0, "abc\n"},
      {"C:\\dup.txt", 0, "lower\n"},
      {"C:\\DUP.txt", 0, "upper\n"},
      {"C:\\Dup.TXT", 0, "upper\n"},
      {"C:\\nothing.txt", 0x0208, ""},
      {"C:\\PROG~IB8\\nothing.txt", 0x0208, ""},
  };
  testhost::cdm::ClientDriveScript script;
  for (const auto& c : cases) script.opens.push_back(c.name);
  script.creates = {"C:\\PROGRAM FILES\\New Name.txt", "C:\\prog~ib8\\Other.TXT"};
  DriveSession s = playDrive(dir, home, script);
  ASSERT_TRUE(s.played) << s.log << s.app.out;
  EXPECT_EQ(s.app.status, 0) << s.app.out;
  ASSERT_EQ(s.result.opened.size(), cases.size()) << s.log;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(s.result.opened[i].result, cases[i].result) << s.log;
    EXPECT_EQ(s.result.opened[i].text, cases[i].text);
  }
  ASSERT_EQ(s.result.created.size(), 2u);
  for (const auto& c : s.result.created) EXPECT_EQ(c.result, 0) << c.name << "\n" << s.log;
  for (const char* made : {"Program Files/New Name.txt", "Program Files/Other.TXT"})
    EXPECT_EQ(testsupport::TempDir::read(home / "Documents" / made), "created by the test host") << made;
  std::vector<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(home / "Documents")) top.push_back(e.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"DUP.txt", "Program Files", "abc", "dup.txt", "from-host.txt", "hello.txt"}))
      << "no second folder or file of another case";
}

// The application's own files (logs, trace settings and the multimedia
// log) are never on drive C, by any spelling, while tracing is on.
TEST(CdmAppFilesHidden, NoAppFileIsReachableByAnySpelling) {
  testsupport::TempDir dir;
  auto home = makeHome(dir);
  // The trace folder outlives the run only at a verbose log level.
  dir.write("home/Library/Preferences/com.orvane.portivo.json",
            "{\"settings_client_drive\": true, \"orvLoggerDictKeyLogLevel\": 6, \"settings_log_maxLogLevel\": 6}\n");
  dir.write("home/Library/Private/ZoxSdk_VaRodiv.ini", "[VaRodiv]\r\nEnabled=yes\r\n");
  dir.write("home/Library/Private/QuavaTraceConfig.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>quava_trace_file_enabled</key><true/></dict></plist>\n");
  testhost::cdm::ClientDriveScript script;
  for (const char* name : {"OrvaneLogs", "ZoxSdk_VaRodiv.ini", "QuavaTraceConfig.plist", "QUAVA.log", "OrvaneLogs.zip"}) {
    std::string n = name, upper = n, lower = n;
    for (auto& ch : upper) ch = char(std::toupper(uint8_t(ch)));
    for (auto& ch : lower) ch = char(std::tolower(uint8_t(ch)));
    for (const std::string& spelling : {n, upper, lower, CdmDosShortName(n)}) script.opens.push_back("C:\\" + spelling);
  }
  script.opens.push_back("C:\\OrvaneLogs\\VaRodiv\\");
  DriveSession s = playDrive(dir, home, script);
  ASSERT_TRUE(s.played) << s.log << s.app.out;
  EXPECT_EQ(s.app.status, 0) << s.app.out;
  ASSERT_EQ(s.result.opened.size(), script.opens.size()) << s.log;
  for (const auto& probe : s.result.opened) EXPECT_NE(probe.result, 0) << probe.name << " was opened\n" << s.log;
  EXPECT_EQ(s.result.listing, (std::vector<std::string>{"hello.txt"})) << s.log;
  // The files are there, in the private folder.
  EXPECT_TRUE(std::filesystem::is_directory(home / "Library" / "Private" / "OrvaneLogs" / "VaRodiv"));
  EXPECT_TRUE(std::filesystem::exists(home / "Library" / "Private" / "QUAVA.log"));
}

}  // namespace
