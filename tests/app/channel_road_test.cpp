// The built application against the test host's "control-channels"
// scenario: the transparent-UI status and the control channel's bind
// exchange with the real winstation driver, then the desktop.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "ctl_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

// Without withProgram, args is the whole command (an environment first).
std::vector<std::string> runApp(const std::string& args, int* status, bool withProgram = true) {
  std::string cmd = (withProgram ? std::string(PORTIVO_APP_BINARY) + " " : std::string()) + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

// The launch file of a desktop on the host's port; more: further [Desktop]
// lines, each ending in CR LF.
std::string launchFile(uint16_t port, const std::string& more = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + more + "\r\n"
         "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

// The host's side on a thread of its own: played tells whether it went through.
std::thread serve(testhost::TestHost& host, bool* played,
                  std::function<bool(testhost::TestHost&, const testhost::HostOptions&)> play) {
  return std::thread([&host, played, play] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    *played = host.accept(o) && play(host, o);
  });
}

TEST(ChannelRoad, StatusAndBindCommitReachTheSession) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer = serve(host, &played, [](testhost::TestHost& h, const testhost::HostOptions& o) {
    return testhost::ctl::PlayControlChannels(h, o, "Starting your desktop");
  });
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  int status = -1;
  auto lines = runApp(file.string() + " --screen " + (dir / "screen.png").string(), &status);
  peer.join();
  std::string log, out;
  for (const auto& l : host.log()) log += l + "\n";
  for (const auto& l : lines) out += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log << out;
  for (const char* step : {"control: transparent-UI bind response checked", "control: status \"Starting your desktop\" acknowledged",
                           "control: status \"\" acknowledged", "control: control bind response checked",
                           "control: bind committed", "tenvex: full redraw requested"})
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  EXPECT_EQ(status, 0) << out;
  // The status text reached the launch progress, then the empty status.
  EXPECT_NE(out.find("UpdateLaunchProgressViewLabel: Starting your desktop\n"), std::string::npos) << out;
  EXPECT_NE(out.find("UpdateLaunchProgressViewLabel\n"), std::string::npos) << out;
  // The commit, not a timer and not the stand-in of hosts without the
  // channel, showed the session, once.
  const std::string shown = "shown: by the first frames after the control channel's bind commit\n";
  EXPECT_NE(out.find(shown), std::string::npos) << out;
  size_t count = 0;
  for (size_t at = out.find("shown: by "); at != std::string::npos; at = out.find("shown: by ", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << out;
}

TEST(ChannelRoad, AHostWithoutTheControlChannelIsShownByItsFrames) {
  // It never commits a bind: its shown window stands for the commit.
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  const testhost::Scenario* scenario = testhost::FindScenario("desktop-shown");
  ASSERT_NE(scenario, nullptr);
  bool played = false;
  std::thread peer = serve(host, &played, *scenario);
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  int status = -1;
  auto lines = runApp(file.string(), &status);
  peer.join();
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  EXPECT_TRUE(played) << host.error() << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("shown: by the first frames (no control channel)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("shown: by the show timer"), std::string::npos) << out;
}

// Generic channels of the launch file take their numbers after every
// built-in driver: ten leave the transparent-UI channel where it was, forty
// (more than there are numbers) still give a session whose desktop draws,
// the names past the last number refused.
TEST(VirtualChannelLimit, BuiltInChannelsKeepTheirNumbersWhateverTheGenericList) {
  struct Run {
    int tui = -1, ctl = -1, generic = 0;
    bool played = false;
    int status = -1;
    std::string out, log;
  };
  auto play = [](int names) {
    Run run;
    testsupport::TempDir dir;
    testhost::TestHost host;
    if (!host.listen()) return run;
    std::string list;
    for (int i = 1; i <= names; ++i) list += (i > 1 ? "," : "") + std::string("GEN") + std::to_string(100 + i).substr(1);
    std::thread peer = serve(host, &run.played, [](testhost::TestHost& h, const testhost::HostOptions& o) {
      return testhost::ctl::PlayControlChannels(h, o, "Starting your desktop");
    });
    auto file = dir.write("desktop.rxp", launchFile(host.port(), names ? "VirtualChannels=" + list + "\r\n" : ""));
    auto lines = runApp(file.string() + " --screen " + (dir / "screen.png").string(), &run.status);
    peer.join();
    for (const auto& l : lines) run.out += l + "\n";
    for (const auto& l : host.log()) run.log += l + "\n";
    run.tui = testhost::ChannelNamed(host.initResponses(), "ORVTUI");
    run.ctl = testhost::ChannelNamed(host.initResponses(), "ORVCTL ");
    for (int i = 1; i <= names; ++i)
      run.generic += testhost::ChannelNamed(host.initResponses(), ("GEN" + std::to_string(100 + i).substr(1)).c_str()) >= 0;
    return run;
  };
  Run none = play(0);
  ASSERT_TRUE(none.played) << none.log << none.out;
  ASSERT_GE(none.tui, 0);
  Run ten = play(10), forty = play(40);
  for (const Run* r : {&ten, &forty}) {
    SCOPED_TRACE(r == &ten ? "ten names" : "forty names");
    EXPECT_TRUE(r->played) << r->log << r->out;
    EXPECT_EQ(r->status, 0) << r->out;
    EXPECT_EQ(r->tui, none.tui);
    EXPECT_EQ(r->ctl, none.ctl);
    EXPECT_NE(r->log.find("tenvex: full redraw requested"), std::string::npos) << r->log;
  }
  // Forty take every number left over; ten take as many of those.
  EXPECT_GT(forty.generic, 0);
  EXPECT_LT(forty.generic, 40) << "more names than numbers";
  EXPECT_EQ(ten.generic, std::min(10, forty.generic));
}

// A program of ours on the generic channel ECHO: a python3 echo connects
// to its socket (SOCK_SEQPACKET under $XDG_RUNTIME_DIR/portivo/channels, the
// folders 0700) half a second after it appears. The host's three messages
// (5, 300 and 1,000 bytes) each come back whole and are acknowledged once,
// none before the program connected; the socket is gone after the session.
TEST(GenericChannelReader, APythonEchoTakesEachMessageOnce) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  const auto socket = dir / "run" / "portivo" / "channels" / "ECHO";
  auto echo = dir.write("echo.py", R"PY(
import os, socket, sys, time
path = sys.argv[1]
end = time.monotonic() + 60
while not os.path.exists(path):
    if time.monotonic() > end:
        sys.exit("no socket at " + path)
    time.sleep(0.05)
time.sleep(0.5)
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
print("connected", int(time.monotonic() * 1e6), flush=True)
s.connect(path)
while True:
    m = s.recv(65536)
    if not m:
        break
    print("got", len(m), flush=True)
    s.send(m)
print("closed", flush=True)
)PY");
  std::string pyOut = (dir / "echo.out").string();
  std::string pyCmd = "python3 " + echo.string() + " " + socket.string() + " > " + pyOut + " 2>&1";
  std::thread program([&] { std::system(pyCmd.c_str()); });
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer = serve(host, &played, testhost::ctl::PlayGenericEcho);
  auto file = dir.write("desktop.rxp", launchFile(host.port(), "VirtualChannels=ECHO\r\n"));
  int status = -1;
  auto lines = runApp("env XDG_RUNTIME_DIR=" + (dir / "run").string() + " PORTIVO_HOME=" + (dir / "home").string() +
                          " " + std::string(PORTIVO_APP_BINARY) + " " + file.string(),
                      &status, false);
  peer.join();
  program.join();
  std::string log, out;
  for (const auto& l : host.log()) log += l + "\n";
  for (const auto& l : lines) out += l + "\n";
  std::string py = testsupport::TempDir::read(pyOut);
  EXPECT_TRUE(played) << host.error() << "\n" << log << out << py;
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(py.find("got 5\ngot 300\ngot 1000\nclosed\n"), std::string::npos) << py;
  long long connected = 0;
  if (auto at = py.find("connected "); at != std::string::npos) connected = std::stoll(py.substr(at + 10));
  ASSERT_GT(connected, 0) << py;
  for (int m = 1; m <= 3; ++m) {
    const std::string echoed = "generic: message " + std::to_string(m) + " echoed";
    const std::string acked = "generic: message " + std::to_string(m) + " acknowledged at ";
    EXPECT_NE(log.find(echoed), std::string::npos) << echoed << "\n" << log;
    auto at = log.find(acked);
    ASSERT_NE(at, std::string::npos) << acked << "\n" << log;
    EXPECT_GE(std::stoll(log.substr(at + acked.size())), connected) << log << py;
  }
  EXPECT_NE(log.find("generic: 3 acknowledgements"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket))) << "left behind";
  auto mode = std::filesystem::status(socket.parent_path()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace
