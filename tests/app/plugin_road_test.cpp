// The built application with the sample plug-in channel beside it
// (<exe dir>/PlugIns/DADAZ.bundle): the sample launch file against the host's
// plugin-echo script; the plug-in's record reaches the host and its echo
// comes back on the plug-in's own channel.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app_run.h"
#include "plugin_host.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

// The sample launch file against a plugin-echo host, run in dir (its data
// root dir/home): the host's lines, whether it played, the echo it got.
struct EchoRun {
  bool played = false;
  std::string echo, log;
  apptest::AppRun app;
};
EchoRun runEcho(const testsupport::TempDir& dir) {
  EchoRun run;
  testhost::TestHost host;
  if (!host.listen()) {
    run.log = host.error();
    return run;
  }
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    run.played = host.accept(o) && testhost::plugin::PlayPluginEcho(host, o, &run.echo);
  });
  std::string sample = apptest::desktopSampleFor(host.port());
  run.app = apptest::runAppIn(dir, dir.write("desktop.rxp", sample).string(), true);
  peer.join();
  for (const auto& l : host.log()) run.log += l + "\n";
  if (!run.played) run.log += host.error() + "\n";
  return run;
}

TEST(PluginChannelRoad, TheSampleLaunchFileEchoesThroughThePlugIn) {
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(PORTIVO_APP_BINARY).parent_path() /
                                      "PlugIns/DADAZ.bundle/DADAZ.so"));
  testsupport::TempDir dir;
  EchoRun run = runEcho(dir);
  EXPECT_TRUE(run.played) << run.log;
  EXPECT_EQ(run.app.status, 0) << run.app.all;
  EXPECT_NE(run.log.find("INIT_RESPONSE module PLUGECHO.DLL class 3 host name DADAZ, 48 bytes"), std::string::npos)
      << run.log;
  EXPECT_EQ(run.echo, std::string("echo: ") + testhost::plugin::kLine);
}

// The sample reads its settings and the drive rules from the plug-in
// store through the program's own configuration functions: a prefix of the
// user's, the rules it found.
TEST(PluginChannelRoad, TheSampleReadsItsSettingsAndTheDriveRules) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "home/Library/Preferences");
  dir.write("home/Library/Preferences/com.orvane.portivo.nomas.json",
            R"({"PlugEchoPrefix": "reply: ", "Viewer": {"DCDM": {"Drives": {"/data": {"ReadAccess": "always"}},)"
            R"( "DefaultDrives": {"ReadAccess": "never", "WriteAccess": "never"}}}})");
  EchoRun run = runEcho(dir);
  EXPECT_TRUE(run.played) << run.log;
  EXPECT_EQ(run.app.status, 0) << run.app.all;
  EXPECT_EQ(run.echo, std::string("reply: ") + testhost::plugin::kLine);
  EXPECT_NE(run.app.all.find("DADAZ: 1 drive rules, default read access 1, write access 1, mount 0"), std::string::npos)
      << run.app.all;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A bundle of the control channel's name in the data root's plug-in folder
// beside the sample in the program's own: whatever it holds (no plug-in,
// a library without the factory, a link, a bundle others may write), the
// sample answers once with its own record and echoes through its queue,
// and nothing else opens (random bytes once opened as a second sample).
TEST(PluginBundleRoad, EachBundleRunsItsOwnCodeOrIsRefused) {
  const fs::path libz = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle)> lay;  // the ORVCTL bundle's folder, made 0700
    size_t records = 1;                               // the plug-ins' own init records
    const char* refusal = "";                         // why the ORVCTL bundle was refused; "" for none
  } cases[] = {
      {"the sample alone", nullptr},
      // A second plug-in in its own trusted bundle runs its own code: a
      // record of its own.
      {"a second plug-in",
       [](const fs::path& b) {
         fs::copy_file(fs::path(PORTIVO_APP_BINARY).parent_path() / "PlugIns/DADAZ.bundle/DADAZ.so", b / "ORVCTL.so");
       },
       2},
      {"random bytes",
       [](const fs::path& b) {
         std::string noise(4096, '\0');
         for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
         std::ofstream(b / "ORVCTL.so", std::ios::binary) << noise;
       },
       1, "invalid ELF header"},
      {"a copy of libz",
       [&](const fs::path& b) { fs::copy_file(libz, b / "ORVCTL.so"); }, 1, "no RXPVirtualChannelCreate in it"},
      {"a link to the sample",
       [](const fs::path& b) {
         fs::create_symlink(fs::path(PORTIVO_APP_BINARY).parent_path() / "PlugIns/DADAZ.bundle/DADAZ.so", b / "ORVCTL.so");
       },
       1, "Too many levels of symbolic links"},
      {"a group-writable bundle",
       [](const fs::path& b) {
         fs::copy_file(fs::path(PORTIVO_APP_BINARY).parent_path() / "PlugIns/DADAZ.bundle/DADAZ.so", b / "ORVCTL.so");
         fs::permissions(b, fs::perms(0770));
       },
       1, "writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    if (c.lay) {
      fs::path folder = dir / "home/Library/Application Support/Orvane/PlugIns";
      fs::create_directories(folder / "ORVCTL.bundle");
      fs::permissions(folder, fs::perms(0700));
      fs::permissions(folder / "ORVCTL.bundle", fs::perms(0700));
      c.lay(folder / "ORVCTL.bundle");
    }
    EchoRun run = runEcho(dir);
    const std::string& log = run.log;
    EXPECT_TRUE(run.played) << log << run.app.all;
    EXPECT_EQ(run.app.status, 0) << run.app.all;
    // One record of each plug-in's own, none of a refused bundle.
    size_t records = 0;
    for (size_t p = log.find("module PLUGECHO.DLL"); p != std::string::npos; p = log.find("module PLUGECHO.DLL", p + 1))
      ++records;
    EXPECT_EQ(records, c.records) << log;
    EXPECT_EQ(run.echo, std::string("echo: ") + testhost::plugin::kLine);
    // The echo left from the sample's own queue.
    EXPECT_NE(run.app.all.find("DADAZ: " + std::to_string(std::strlen(testhost::plugin::kLine)) + " bytes echoed from the queue"),
              std::string::npos)
        << run.app.all;
    // A refusal tells the user which bundle and why, at the default log level.
    const size_t refused = run.app.all.find("Plug-in channel bundle ");
    if (*c.refusal) {
      ASSERT_NE(refused, std::string::npos) << run.app.all;
      const std::string line = run.app.all.substr(refused, run.app.all.find('\n', refused) - refused);
      EXPECT_NE(line.find("ORVCTL.bundle refused: "), std::string::npos) << line;
      EXPECT_NE(line.find(c.refusal), std::string::npos) << line;
    } else {
      EXPECT_EQ(refused, std::string::npos) << run.app.all;
    }
  }
}

}  // namespace
