// Local input a hostile or careless hand gives the program: a URL longer
// than a path may be, preferences nested a hundred thousand deep, a pipe
// named as the launch file, a service record with a name of megabytes.
// Each is refused with its sentence; none ends the program by a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test starts the built application as a child process, with a temporary directory as its
// home, and judges it from outside by its exit status and the text it prints. The tests place
// their input in that home or on the command line, then call run, which joins both output streams
// into one string. The home lasts for one test, so a second start in the same test meets whatever
// the first left behind.
class HostileLocalInput : public ::testing::Test {
 protected:
  // The program's status (a signal shows as 128 + its number) and output.
  int run(const std::string& args, std::string* out) {
    // The arguments reach a shell as they stand, so a caller must quote what the shell would
    // interpret. A program that hangs is killed after 60 seconds and shows as 137 (128 + 9), which
    // fails the checks for a status below 128.
    return testsupport::runCommand("PORTIVO_HOME='" + home.path().string() + "' timeout -s KILL 60 " +
                                       PORTIVO_APP_BINARY " " + args + " 2>&1",
                                   out);
  }
  testsupport::TempDir home;
};

TEST_F(HostileLocalInput, AUrlOfFiveThousandBytes) {
  std::string out;
  // The scheme adds 16 bytes to the 5000, above the 4096 that Linux allows a path.
  int status = run("'ridavozizurov://" + std::string(5000, 'a') + "'", &out);
  EXPECT_EQ(status, 5) << out;
  EXPECT_NE(out.find("url: unknown command " + std::string(5000, 'a')), std::string::npos) << out;
  EXPECT_NE(out.find("PortivoiPad: the URL started nothing: it names no known command"), std::string::npos) << out;
}

TEST_F(HostileLocalInput, PreferencesNestedAHundredThousandDeep) {
  const fs::path prefs = home.path() / "Library/Preferences/com.orvane.portivo.json";
  home.write("Library/Preferences/com.orvane.portivo.json",
             "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  // Read before the first start, because that start moves the file away.
  const std::string deep = home.read(prefs);
  // The second start runs in the home the first one left, so recovering must not cost a later
  // start its life.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    std::string out;
    auto script = home.write("wait.drive", "wait \"nothing shows this\" 1\n");
    int status = run("--drive " + script.string() + " --screens " + home.path().string(), &out);
    EXPECT_LT(status, 128) << out;
    if (start == 0) {
      EXPECT_NE(out.find("Preferences: unreadable preferences file " + prefs.string() +
                         " (nested deeper than 64 levels) moved to " + prefs.string() + ".corrupt"),
                std::string::npos)
          << out;
      EXPECT_EQ(home.read(fs::path(prefs.string() + ".corrupt")), deep);
    }
  }
}

TEST_F(HostileLocalInput, APipeAsTheLaunchFile) {
  const fs::path fifo = home.path() / "session.rxp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string out;
  // Opening a pipe for reading blocks until somebody writes, and nobody does here, so the file's
  // kind must be found out first.
  int status = run("--timeout 5 " + fifo.string(), &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("PortivoiPad: cannot read launch file " + fifo.string() + ": it is not a regular file"),
            std::string::npos)
      << out;
}

TEST_F(HostileLocalInput, AServiceRecordNamedWithFiveMegabytes) {
  auto record = home.write(
      "corp.jx", "<?xml version=\"1.0\"?><Services xmlns=\"http://schemas.orvane.example/ServiceRecord\"><Service>"
                 "<SRID>sr-1</SRID><Name>" +
                     std::string(5 << 20, 'n') +
                     "</Name><Address>http://127.0.0.1:9/Orvane/Store/discovery</Address></Service></Services>");
  std::string out;
  int status = run("--timeout 30 " + record.string(), &out);
  EXPECT_LT(status, 128) << out.substr(0, 4000);
  EXPECT_NE(out.find("The account file corp.jx names its account with more than 256 bytes; it is not added."),
            std::string::npos)
      << out.substr(0, 4000);
  EXPECT_EQ(run("--stores", &out), 0) << out.substr(0, 4000);
  // The two headings stand directly one after the other only when the list between them is empty.
  EXPECT_NE(out.find("storeList:\nactiveStore:"), std::string::npos) << out.substr(0, 4000);
}

}  // namespace
