// The built application against hosts that fail: its exit status and its
// closing line say what happened, never "ended" for a session that was not.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app_run.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

using testsupport::ScriptedPeer;

struct AppRun {
  int status = -1;
  std::string output;
  std::string lastLine;
  double seconds = 0;
};

// Runs PortivoiPad on a launch file with this address and these extra keys.
AppRun runApp(const std::string& address, const std::string& extra = "", const std::string& env = "",
             const std::string& errors = "2>/dev/null") {
  testsupport::TempDir dir;
  auto file = dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=" + address +
                                           "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + extra +
                                           "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n");
  std::string cmd = env + std::string(PORTIVO_APP_BINARY) + " " + file.string() + " " + errors;
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  AppRun r;
  char buf[1024];
  while (p && fgets(buf, sizeof buf, p)) {
    r.output += buf;
    r.lastLine = buf;
  }
  int rc = p ? pclose(p) : -1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (!r.lastLine.empty() && r.lastLine.back() == '\n') r.lastLine.pop_back();
  return r;
}

// A host that accepts and then does what the script says.
struct Case {
  const char* name;
  ScriptedPeer::Script host;
  const char* lastLineHas;
};

TEST(ExitStatus, HostsThatFailEndWithStatusFourAndTheirReason) {
  const std::vector<uint8_t> garbage = {0x13, 0x37, 0x00, 0xFF, 0x7F, 0x52, 0x01, 0x02};
  Case cases[] = {
      {"closes at once", [](int) {}, "the host closed the connection before the session was negotiated"},
      {"sends garbage and closes",
       [&](int fd) { ScriptedPeer::writeAll(fd, garbage.data(), garbage.size()); },
       "the host closed the connection before the session was negotiated"},
      {"never negotiates",
       [](int fd) {
         char b[256];
         while (::recv(fd, b, sizeof b, 0) > 0) {
         }
       },
       "(error 1058: the host did not negotiate the session in time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer host(c.host);
    AppRun r = runApp(host.address(), "HostNegotiationTimeout=1500\r\n");
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.lastLine.find(c.lastLineHas), std::string::npos) << r.output;
    EXPECT_NE(r.lastLine.find("PortivoiPad: the session with " + host.address() + " failed"), std::string::npos)
        << r.output;
    EXPECT_LT(r.seconds, 15.0);
  }
}

TEST(ExitStatus, ConnectFailuresNameTheirCause) {
  const uint16_t closed = testsupport::reservedLoopbackPort();
  const std::string refused = "127.0.0.1:" + std::to_string(closed);
  struct Failure {
    std::string address;
    std::string lastLine;
  } cases[] = {
      {refused, "PortivoiPad: the connection to " + refused + " failed (error 10061: Connection refused.)"},
      {"no-such-host.invalid:1494",
       "PortivoiPad: the connection to no-such-host.invalid:1494 failed (error 1111: no server of that name was found)"},
  };
  for (const auto& c : cases) {
    AppRun r = runApp(c.address);
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_EQ(r.lastLine, c.lastLine) << r.output;
  }
}

// The address table of the built program: each malformed address is its
// own error, never a connect to some other port or host.
TEST(AddressCheck, MalformedAddressesAreRefusedByTheProgram) {
  const std::string longName(70, 'h');
  struct Failure {
    std::string address;
    std::string why;
  } cases[] = {
      {"127.0.0.1:999999", "the port must be a number from 1 to 65535."},
      {"127.0.0.1:-1", "the port must be a number from 1 to 65535."},
      {"127.0.0.1:0", "the port must be a number from 1 to 65535."},
      {"[::1", "its brackets do not match."},
      {longName, "the host name is longer than 64 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    AppRun r = runApp(c.address);
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.lastLine.find("(error 1120: The server address \""), std::string::npos) << r.output;
    EXPECT_NE(r.lastLine.find(c.why), std::string::npos) << r.output;
  }
}

// A launch file past the cap is refused before it is read, with exit 1.
TEST(ExitStatus, ALaunchFileOverTheCapIsRefused) {
  testsupport::TempDir dir;
  std::string text = "[ApplicationServers]\r\nDesktop=\r\n[Desktop]\r\n";
  while (text.size() <= (size_t(8) << 20)) text += "Key" + std::to_string(text.size()) + "=some value of the key\r\n";
  text += "[RIVorovu]\r\n";
  auto file = dir.write("huge.rxp", text);
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + file.string() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? pclose(p) : -1;
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1) << out;
  EXPECT_NE(out.find("PortivoiPad: the launch file is too large (" + std::to_string(text.size()) +
                     " bytes; at most 8388608)\n"),
            std::string::npos)
      << out;
}

// A file in which the engine would find no connection ends before any
// connect, with exit 1 and what is missing.
TEST(LaunchFileOutcome, AFileWithoutAConnectionExitsOneSayingWhatIsMissing) {
  const std::string body = "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:1\r\n"
                           "TransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n";
  auto crOnly = body;
  for (size_t at = crOnly.find("\r\n"); at != std::string::npos; at = crOnly.find("\r\n", at)) crOnly.erase(at + 1, 1);
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"no [ApplicationServers]", body.substr(body.find("[Desktop]")),
       "PortivoiPad: the launch file cannot be used: it has no [ApplicationServers] section naming a connection"},
      {"an empty [ApplicationServers]", "[ApplicationServers]\r\n" + body.substr(body.find("[Desktop]")),
       "PortivoiPad: the launch file cannot be used: it has no [ApplicationServers] section naming a connection"},
      {"carriage returns alone", crOnly,
       "PortivoiPad: the launch file cannot be used: its lines end with a carriage return alone, without a line "
       "feed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    auto file = dir.write("session.rxp", c.text);
    std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + file.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? pclose(p) : -1;
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1) << out;
    EXPECT_NE(out.find(std::string(c.why) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("status: connect"), std::string::npos) << out;
  }
}

// The program starts the trace writer: a settings file that enables tracing
// in the private files folder gives a trace file of the run. The trace
// folder outlives the run only at a verbose log level.
TEST(ExitStatus, TheTraceSettingsFileStartsTheTraceWriter) {
  testsupport::TempDir home;
  std::filesystem::create_directories(home.path() / "Documents");
  home.write("Library/Private/ZoxSdk_VaRodiv.ini", "[VaRodiv]\r\nEnabled=yes\r\n");
  std::filesystem::create_directories(home.path() / "Library" / "Preferences");
  home.write("Library/Preferences/com.orvane.portivo.json",
             "{\"orvLoggerDictKeyLogLevel\": 6, \"settings_log_maxLogLevel\": 6}");
  const uint16_t closed = testsupport::reservedLoopbackPort();
  // The trace library speaks on the error stream, never on the program's
  // own output.
  AppRun r =
      runApp("127.0.0.1:" + std::to_string(closed), "", "PORTIVO_HOME=" + home.path().string() + " ", "2>&1");
  EXPECT_EQ(r.status, 4) << r.output;
  EXPECT_NE(r.output.find("AE Trace: is enabled"), std::string::npos) << r.output;
  size_t traces = 0;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(home.path() / "Library" / "Private" / "OrvaneLogs" / "VaRodiv", ec))
    if (f.path().extension() == ".trc" && f.file_size() > 0) ++traces;
  EXPECT_EQ(traces, 1u);
}

// A session that negotiated and was ended by its host is a success.
TEST(ExitStatus, ASessionThatRanEndsWithZero) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  std::thread peer([&] { host.serve(testhost::StandardSession(options), options); });
  AppRun r = runApp("127.0.0.1:" + std::to_string(host.port()));
  peer.join();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.lastLine, "PortivoiPad: the session with 127.0.0.1:" + std::to_string(host.port()) + " ended")
      << r.output;
}

// Session reliability that cannot resume in time loses the session: a
// failure, whereas the host's own end above is a success.
TEST(LaunchExitStatus, ASessionLostToReliabilityIsAFailure) {
  auto cgphost = apptest::cgpHostProgram();
  ASSERT_TRUE(std::filesystem::exists(cgphost)) << cgphost;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::PeerProcess cgp;
  uint16_t cgpPort = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  // Cut after a second, away for 12, with a time-out of 5 for the client.
  o.argv = {cgphost.string(), std::to_string(cgpPort), "--forward", "127.0.0.1:" + std::to_string(host.port()),
            "--drop-after", "1", "--down", "12", "--ttl", "5"};
  o.readyText = "cgphost ready";
  ASSERT_EQ(cgp.start(o), "");
  testhost::HostOptions options;
  options.timeoutMs = 30000;
  bool negotiated = false;
  std::thread peer([&] {
    negotiated = host.accept(options) && host.handshake(options);
    // The session is held until the client is gone.
    testhost::ClientCommand c;
    while (negotiated && host.readClientCommand(&c, 30000)) {
    }
  });
  AppRun r = runApp("127.0.0.1:" + std::to_string(host.port()), "CGPAddress=*:" + std::to_string(cgpPort) + "\r\n");
  cgp.stop();  // the forwarded connection goes with it
  peer.join();
  EXPECT_TRUE(negotiated) << host.error();
  EXPECT_EQ(r.status, 4) << r.output;
  EXPECT_NE(r.lastLine.find("was lost"), std::string::npos) << r.output;
  EXPECT_EQ(r.lastLine.find(" ended"), std::string::npos) << r.output;
}

}  // namespace
