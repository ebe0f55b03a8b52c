// The built application against the test host's UDP display session,
// through the session-reliability host tools/cgphost, directly and through
// a gateway (stunnel4, tools/lgpgate, coturn): the handshake on "ORVLGP",
// the desktop as display records over UDP drawn into the session view (the
// shown screen equals the host's desktop), and the session's input back to
// the host as back-channel messages; through the gateway, a session whose
// connection is cut after the gateway renewed its ticket resumes with the
// renewed one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <memory>
#include <thread>

#include <unistd.h>

#include "app_run.h"
#include "lgp_session_host.h"
#include "platform/image.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/scripted_peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

namespace {

namespace lgp = testhost::lgp;

using apptest::cgpHostProgram;

struct AppRun {
  int status = -1;
  std::string out;
};

// In a home of its own: what an earlier run kept (a pinned gateway
// certificate of the same name) does not reach it.
AppRun runApp(const testsupport::TempDir& dir, const std::string& args) {
  std::string cmd = "PORTIVO_HOME=" + (dir / "home").string() + " " + std::string(PORTIVO_APP_BINARY) + " " + args +
                    " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  AppRun r;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

std::string launchFile(uint16_t hostPort, uint16_t cgpPort, const std::string& more = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(hostPort) +
         "\r\nCGPAddress=*:" + std::to_string(cgpPort) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + more +
         "\r\n[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=320\r\nDesiredVRES=240\r\n";
}

// The shown screen is the host's desktop, fitted to the window: the screen
// pixel nearest each desktop pixel's centre shows that pixel (the view's
// filtering may blend a little at the centre's offset), outside the menu's
// handle at the top.
void expectTheDesktop(const std::filesystem::path& screen, const std::string& keptAs, const std::string& out) {
  std::string why;
  auto shot = platform::Image::load(screen, &why);
  ASSERT_TRUE(shot) << why << "\n" << out;
  // Kept beside the test's output for a person to look at.
  std::filesystem::copy_file(screen, keptAs, std::filesystem::copy_options::overwrite_existing);
  lgp::RgbImage desktop = lgp::LgpDesktop();
  ASSERT_GE(shot->width, int(desktop.width)) << out;
  ASSERT_GE(shot->height, int(desktop.height)) << out;
  const double sx = double(shot->width) / desktop.width, sy = double(shot->height) / desktop.height;
  size_t wrong = 0, compared = 0;
  for (uint32_t y = 0; y < desktop.height; ++y)
    for (uint32_t x = 0; x < desktop.width; ++x) {
      int px = int((x + 0.5) * sx), py = int((y + 0.5) * sy);
      if (py < 40 && px > shot->width / 2 - 80 && px < shot->width / 2 + 80) continue;
      const uint8_t* want = &desktop.rgb[(size_t(y) * desktop.width + x) * 3];
      const uint8_t* got = shot->pixel(px, py);
      ++compared;
      for (int c = 0; c < 3; ++c) wrong += std::abs(int(got[c]) - int(want[c])) > 48;
    }
  EXPECT_GT(compared, size_t(desktop.width) * desktop.height * 9 / 10);
  EXPECT_EQ(wrong, 0u) << out;
}

// The session's stream goes to the CGP port given (cgphost's, or a TLS
// relay's in front of it); `more` adds launch-file lines.
struct DesktopRun {
  bool played = false;
  std::string log;
  AppRun app;
};
// The host sends its desktop once, right after the block of phase 1: the
// records come before the client has taken that block and must be shown.
DesktopRun runTheDesktop(testsupport::TempDir& dir, testhost::TestHost& host, uint16_t cgpPort,
                         const std::string& more = "") {
  DesktopRun run;
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 30000;
    run.played = host.accept(ho) && lgp::PlayLgpDesktop(host, ho, 2000, false);
    // A host that gave up ends the session: the application ends with it.
    if (!run.played) host.hangUp();
  });
  auto file = dir.write("desktop.rxp", launchFile(host.port(), cgpPort, more));
  run.app = runApp(dir, file.string() + " --screen " + (dir / "screen.png").string());
  if (!run.played) {
    // An application that never reached the host: a connection that ends at
    // once frees the host's wait.
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  run.log = host.error() + "\n";
  for (const auto& l : host.log()) run.log += l + "\n";
  return run;
}

void expectTheHandshake(const DesktopRun& run) {
  EXPECT_TRUE(run.played) << run.log << run.app.out;
  EXPECT_EQ(run.app.status, 0) << run.app.out;
  for (const char* step : {"display: the client's block received", "display: phase 0 echoed", "display: desktop sent",
                           "display: desktop shown"})
    EXPECT_NE(run.log.find(step), std::string::npos) << step << "\n" << run.log;
}

testsupport::PeerOptions cgpHost(uint16_t port, uint16_t forwardTo, const std::vector<std::string>& more = {}) {
  testsupport::PeerOptions o;
  o.argv = {cgpHostProgram().string(), std::to_string(port), "--forward", "127.0.0.1:" + std::to_string(forwardTo)};
  o.argv.insert(o.argv.end(), more.begin(), more.end());
  o.readyText = "cgphost ready";
  return o;
}

TEST(LgpRoad, TheDesktopOverUdpThroughSessionReliability) {
  ASSERT_TRUE(std::filesystem::exists(cgpHostProgram())) << cgpHostProgram();
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::PeerProcess cgp;
  uint16_t cgpPort = testsupport::reservedLoopbackPort();
  ASSERT_EQ(cgp.start(cgpHost(cgpPort, host.port())), "");
  DesktopRun run = runTheDesktop(dir, host, cgpPort);
  expectTheHandshake(run);
  expectTheDesktop(dir / "screen.png", "lgp_road_screen.png", run.app.out + cgp.output());
}

// A port free on 127.0.0.1 for both TCP and UDP: the gateway takes the
// session's TLS on it and the display's DTLS on the same number.
uint16_t freeTcpAndUdpPort() {
  for (;;) {
    uint16_t port = testsupport::reservedLoopbackUdpPort();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
}

// The network between the application and the gateway's TLS front, which
// the test cuts: each connection is then reset at both ends, as a broken
// link's is. (stunnel4 ends a connection whose other side broke with its
// closing alert, which is the orderly end of a session.)
class CuttableLink {
 public:
  CuttableLink(uint16_t port, uint16_t to) : to_(to), peer_([this](int fd) { carry(fd); }, AF_INET, port) {}
  void cut() { ++cuts_; }
  int carried() const { return peer_.accepted(); }

 private:
  void carry(int fd) {
    int up = testsupport::connectToLoopback(to_);
    if (up < 0) return;
    const int at = cuts_.load();
    pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    uint8_t buffer[16384];
    bool ended = false;
    while (!ended && !peer_.stopping() && cuts_.load() == at) {
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        ended = n <= 0 || !testsupport::ScriptedPeer::writeAll(p[1 - i].fd, buffer, size_t(n));
      }
    }
    if (!ended) {
      testsupport::ScriptedPeer::resetOnClose(fd);
      testsupport::ScriptedPeer::resetOnClose(up);
    }
    ::close(up);
  }

  const uint16_t to_;
  std::atomic<int> cuts_{0};
  testsupport::ScriptedPeer peer_;
};

// A gateway on 127.0.0.1: stunnel4 on TCP P in front of cgphost (which
// forwards ticketed binds to the session it serves and hands out the
// security ticket), lgpgate on UDP P (the DTLS front, which checks that
// ticket and answers with a renewed one) in front of coturn. The
// application trusts the test's authority only.
struct Gateway {
  testsupport::TestPki pki;
  testsupport::PeerProcess cgp, turn, gate, stunnel;
  std::unique_ptr<CuttableLink> link;
  uint16_t cgpPort = 0, port = 0;
  const std::string ticket = "2;STA1;5F3A9C1E77", renewed = "0B1D2E4F";

  // cgpMore: more of cgphost's options. With a link, the application
  // reaches stunnel4 through a CuttableLink on P.
  void start(testsupport::TempDir& dir, uint16_t hostPort, const std::vector<std::string>& cgpMore = {},
             bool withLink = false) {
    ASSERT_EQ(testsupport::makeTestPki(dir / "pki", "localhost", pki), "");
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    setenv("SSL_CERT_DIR", (dir / "no-cert-dir").c_str(), 1);
    cgpPort = testsupport::reservedLoopbackPort();
    std::vector<std::string> more{"--ticket", ticket};
    more.insert(more.end(), cgpMore.begin(), cgpMore.end());
    ASSERT_EQ(cgp.start(cgpHost(cgpPort, hostPort, more)), "");
    uint16_t turnPort = testsupport::reservedLoopbackUdpPort();
    testsupport::PeerOptions to;
    to.argv = {"turnserver", "-n", "--no-auth", "--listening-ip=127.0.0.1",
               "--listening-port=" + std::to_string(turnPort), "--relay-ip=127.0.0.1", "--allow-loopback-peers",
               "--no-tls", "--no-dtls", "--no-tcp", "--no-tcp-relay", "--no-cli", "--relay-threads=1",
               "--log-file=stdout", "--simple-log", "--pidfile=" + (dir / "turn.pid").string(),
               "--db=" + (dir / "turndb").string()};
    to.readyText = "SQLite DB connection success";
    ASSERT_EQ(turn.start(to), "");
    port = freeTcpAndUdpPort();
    testsupport::PeerOptions go;
    go.argv = {LGPGATE_PATH, "--listen", std::to_string(port), "--cert", pki.serverCert.string(), "--key",
               pki.serverKey.string(), "--turn", std::to_string(turnPort), "--ticket", ticket, "--new-ticket", renewed};
    go.readyText = "READY";
    ASSERT_EQ(gate.start(go), "");
    const uint16_t tlsPort = withLink ? testsupport::reservedLoopbackPort() : port;
    auto conf = dir.write("stunnel.conf", "foreground = yes\npid =\n[gateway]\naccept = 127.0.0.1:" +
                                              std::to_string(tlsPort) + "\nconnect = 127.0.0.1:" + std::to_string(cgpPort) +
                                              "\ncert = " + pki.serverCert.string() + "\nkey = " +
                                              pki.serverKey.string() + "\n");
    testsupport::PeerOptions so;
    so.argv = {"stunnel4", conf.string()};
    so.readyTcpPort = tlsPort;
    ASSERT_EQ(stunnel.start(so), "");
    if (withLink) link = std::make_unique<CuttableLink>(port, tlsPort);
  }
  std::string address() const { return "localhost:" + std::to_string(port); }
  std::string output() {
    return "--- cgphost\n" + cgp.output() + "\n--- stunnel\n" + stunnel.output() + "\n--- lgpgate\n" + gate.output();
  }
  // What lgpgate saw of one display session through it.
  void expectTheTunnel() {
    std::string g = gate.output();
    for (const char* line : {"handshake done", "preamble ok", "turn Allocate success", "turn ChannelBind success",
                             "client channeldata", "turn channeldata"})
      EXPECT_NE(g.find(line), std::string::npos) << line << "\n" << g;
    // The display host's port, which the session announced in its block.
    EXPECT_NE(g.find("peer mapped to 127.0.0.1:"), std::string::npos) << g;
    // The ticket never shows in what the gateway prints.
    EXPECT_EQ(g.find(ticket), std::string::npos);
  }
};

// The test host and the gateway in front of it, in a folder of their own.
struct GatewayRun {
  testsupport::TempDir dir;
  testhost::TestHost host;
  Gateway gateway;

  void start(const std::vector<std::string>& cgpMore = {}, bool withLink = false) {
    PORTIVO_REQUIRE_PROGRAM("stunnel4");
    PORTIVO_REQUIRE_PROGRAM("turnserver");
    ASSERT_TRUE(std::filesystem::exists(cgpHostProgram())) << cgpHostProgram();
    ASSERT_TRUE(host.listen()) << host.error();
    ASSERT_NO_FATAL_FAILURE(gateway.start(dir, host.port(), cgpMore, withLink));
  }
};

// Frees the host's wait when the application never reached it (a
// connection that ends at once), joins the host's thread and gives the
// host's log.
std::string joinTheHost(testhost::TestHost& host, std::thread& peer, const std::atomic<bool>& played) {
  if (!played) {
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  std::string log = host.error() + "\n";
  for (const auto& l : host.log()) log += l + "\n";
  return log;
}

// The demo store, whose desktop is launched through the session-reliability
// host on cgpPort (and the gateway, when one is named).
std::string startTheDemoStore(testsupport::TestStore& store, const testsupport::TempDir& dir, uint16_t hostPort,
                              uint16_t cgpPort, const std::string& gateway = "") {
  testsupport::TestStoreOptions so;
  so.scenario = "demo";
  so.settings = {"host=127.0.0.1:" + std::to_string(hostPort), "cgp=" + std::to_string(cgpPort)};
  if (!gateway.empty()) so.settings.push_back("gateway=" + gateway);
  return store.start(so, dir.path());
}

// The same session through the gateway, the launch file's gateway in
// ticket mode. The shown screen is the host's desktop.
TEST(LgpRoad, TheDesktopOverUdpThroughTheGateway) {
  GatewayRun g;
  ASSERT_NO_FATAL_FAILURE(g.start());
  auto& [dir, host, gateway] = g;
  DesktopRun run = runTheDesktop(dir, host, gateway.cgpPort,
                                 "SSLEnable=On\r\nSSLProxyHost=" + gateway.address() + "\r\nCGPSecurityTicket=On\r\n");
  std::string peers = run.app.out + "\n" + gateway.output();
  expectTheHandshake(run);
  if (::testing::Test::HasFailure()) std::cerr << peers;
  gateway.expectTheTunnel();
  expectTheDesktop(dir / "screen.png", "lgp_road_gateway_screen.png", peers);
}

struct DriveRun {
  bool played = false;
  apptest::AppRun app;
  std::string log;  // the host's lines (and the gateway's)
};

// A drive of samples/ against the demo store, whose launch goes through the
// session-reliability host (directly or through the gateway) to the test
// host's lgp-desktop scenario; the drive's snapshots land in dir.
void runDisplayDrive(testsupport::TempDir& dir, const char* sample, bool throughGateway, DriveRun* run) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::PeerProcess cgp;
  Gateway gateway;
  uint16_t cgpPort = 0;
  if (throughGateway) {
    ASSERT_NO_FATAL_FAILURE(gateway.start(dir, host.port()));
    cgpPort = gateway.cgpPort;
  } else {
    cgpPort = testsupport::reservedLoopbackPort();
    ASSERT_EQ(cgp.start(cgpHost(cgpPort, host.port())), "");
  }
  testsupport::TestStore store;
  ASSERT_EQ(startTheDemoStore(store, dir, host.port(), cgpPort, throughGateway ? gateway.address() : ""), "");
  std::string script = testsupport::TempDir::read(testsupport::sourcePath(std::string("samples/") + sample));
  const std::string url = "\"STORE_URL\"";
  auto at = script.find(url);
  ASSERT_NE(at, std::string::npos);
  script.replace(at, url.size(), "\"" + store.httpBase() + "\"");
  dir.write("lgp.drive", script);

  // The drive takes its picture (named after it) once its last input has
  // gone: the host ends the session then, not after a quiet spell of its own.
  const std::string picture = std::string(sample).substr(0, std::strlen(sample) - 6) + ".png";
  std::atomic<bool> played{false}, pictureTaken{false}, appDone{false};
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 60000;
    played = host.accept(ho) && lgp::PlayLgpDesktop(host, ho, 8000, true, &pictureTaken);
    if (!played) host.hangUp();
  });
  std::thread watcher([&] {
    apptest::waitFor([&] { return appDone || std::filesystem::exists(dir / picture); }, 150);
    pictureTaken = true;
  });
  run->app = apptest::runAppIn(dir, "--drive lgp.drive --screens . --timeout 150", true);
  appDone = true;
  watcher.join();
  run->log = joinTheHost(host, peer, played);
  run->played = played;
  if (throughGateway) {
    run->log += gateway.output();
    gateway.expectTheTunnel();
  }
}

// samples/lgp-desktop.drive, directly and through the gateway: a tap, keys
// typed into the session keyboard and, once the host has switched the
// multi-touch channel on, the three-finger tap that raises the keyboard reach
// the display host as back-channel messages over UDP.
TEST(LgpRoad, TheDrivesInputReachesTheDisplayHost) {
  ASSERT_TRUE(std::filesystem::exists(cgpHostProgram())) << cgpHostProgram();
  for (bool throughGateway : {false, true}) {
    SCOPED_TRACE(throughGateway ? "through the gateway" : "direct");
    if (throughGateway) {
      PORTIVO_REQUIRE_PROGRAM("stunnel4");
      PORTIVO_REQUIRE_PROGRAM("turnserver");
    }
    testsupport::TempDir dir;
    DriveRun run;
    ASSERT_NO_FATAL_FAILURE(runDisplayDrive(dir, "lgp-desktop.drive", throughGateway, &run));
    const std::string& log = run.log;
    EXPECT_TRUE(run.played) << log << run.app.all;
    EXPECT_EQ(run.app.status, 0) << run.app.all;
    // In the order the drive gave them.
    size_t from = 0;
    // (The host switches touches on as the click's batch comes in, before it
    // writes the batch's lines.)
    for (const char* line : {"display: desktop sent", "display: multi-touch enabled", "display: mouse code 1 at ",
                             "display: mouse code 0 at ", "display: touch gesture update ", "display: key down 0x68",
                             "display: key up 0x68", "display: key down 0x69", "display: key up 0x69"}) {
      size_t found = log.find(line, from);
      EXPECT_NE(found, std::string::npos) << line << "\n" << log;
      if (found != std::string::npos) from = found;
    }
    std::string why;
    auto shot = platform::Image::load(dir / "lgp-desktop.png", &why);
    EXPECT_TRUE(shot) << why;
  }
}

// samples/lgp-scroll.drive: two fingers swiped up 120 points reach the
// display host as wheel steps (code 3), one per move after the first, at
// the leading finger's place, as positive deltas, 80 points in all (the
// first move only starts the swipe), with no click. The host then switches
// the multi-touch channel on, and the swipe down comes as touches instead.
TEST(LgpScrollRoad, ATwoFingerSwipeScrollsTheDisplayHost) {
  ASSERT_TRUE(std::filesystem::exists(cgpHostProgram())) << cgpHostProgram();
  testsupport::TempDir dir;
  DriveRun run;
  ASSERT_NO_FATAL_FAILURE(runDisplayDrive(dir, "lgp-scroll.drive", false, &run));
  EXPECT_TRUE(run.played) << run.log << run.app.all;
  EXPECT_EQ(run.app.status, 0) << run.app.all;
  std::vector<int> deltas;
  std::istringstream lines(run.log);
  for (std::string l; std::getline(lines, l);) {
    EXPECT_EQ(l.find("display: mouse code 1 at "), std::string::npos) << l;
    auto at = l.find("display: mouse code 3 at ");
    if (at == std::string::npos) continue;
    auto d = l.find(" delta ", at);
    ASSERT_NE(d, std::string::npos) << l;
    deltas.push_back(std::stoi(l.substr(d + 7)));
  }
  ASSERT_EQ(deltas.size(), 2u) << run.log;
  EXPECT_EQ(deltas[0], 40) << run.log;
  EXPECT_EQ(deltas[1], 40) << run.log;
  EXPECT_NE(run.log.find("display: mouse code 3 at 500,370 delta 40\ndisplay: mouse code 3 at 500,330 delta 40\n"),
            std::string::npos)
      << run.log;
  auto touches = run.log.find("display: multi-touch enabled");
  ASSERT_NE(touches, std::string::npos) << run.log;
  EXPECT_NE(run.log.find("display: touch gesture update ", touches), std::string::npos) << run.log;
  std::string why;
  EXPECT_TRUE(platform::Image::load(dir / "lgp-scroll.png", &why)) << why;
}

// The drive of a resume: log on to the demo store, open the desktop, take
// a picture of it (at which the test cuts the session's connection), see
// the countdown, then the rest.
std::string resumeDrive(const std::string& storeUrl, const std::string& rest) {
  return "wait \"Add Account\" 10\ntap \"Add Account\"\nwait Address 10\ntype Address \"" + storeUrl +
         "\"\ntap Next\nwait \"User name\" 30\ntype \"User name\" user\ntype Password secret\n"
         "tap \"Log On\"\nwait Desktop 30\ntap Desktop\nsession 2 60\nwait Menu 30\nsettle 2\n"
         "snapshot lgp-before-cut.png\nwait Disconnect 60\n" +
         rest;
}

struct CutRun {
  apptest::AppRun app;
  std::string log;  // the host's and the gateway's
  bool played = false;
  int carriedAtCut = -1;
};

// The demo store's desktop through the gateway with the link: once the
// first picture is written (the ticket was renewed before the desktop could
// show), the test cuts the client's connection to the gateway; the host
// ends the session once the picture named last is written, or when the
// application is done.
CutRun cutTheDesktop(GatewayRun& g, const std::string& rest, const std::string& last) {
  // Named references, not a binding: lambdas below capture them.
  auto& dir = g.dir;
  auto& host = g.host;
  auto& gateway = g.gateway;
  CutRun run;
  testsupport::TestStore store;
  std::string why = startTheDemoStore(store, dir, host.port(), gateway.cgpPort, gateway.address());
  EXPECT_EQ(why, "");
  if (!why.empty()) return run;
  dir.write("resume.drive", resumeDrive(store.httpBase(), rest));
  std::atomic<bool> ended{false}, appDone{false}, played{false};
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 60000;
    played = host.accept(ho) && lgp::PlayLgpDesktop(host, ho, 60000, true, &ended);
    if (!played) host.hangUp();
  });
  std::thread cutter([&] {
    auto exists = [&](const std::string& name) { return appDone || std::filesystem::exists(dir / name); };
    if (apptest::waitFor([&] { return exists("lgp-before-cut.png"); }, 150) && !appDone) {
      run.carriedAtCut = gateway.link->carried();
      gateway.link->cut();
    }
    if (apptest::waitFor([&] { return last.empty() ? appDone.load() : exists(last); }, 150)) ended = true;
  });
  run.app = apptest::runAppIn(dir, "--drive resume.drive --screens . --timeout 150", true);
  appDone = true;
  ended = true;
  cutter.join();
  run.log = joinTheHost(host, peer, played) + gateway.output();
  run.played = played;
  // The client came back on a connection of its own.
  EXPECT_GT(run.carriedAtCut, 0);
  EXPECT_GT(gateway.link->carried(), run.carriedAtCut) << run.log;
  return run;
}

// Once lgpgate has renewed the session's ticket and the desktop is shown,
// the client's connection to the gateway is cut. The application resumes
// through the gateway with the renewed ticket behind the first one's
// version and authority; the gateway lets in only that one (the first is
// spent), and the desktop returns once the notice of the reconnection has
// gone.
TEST(LgpTicketResume, TheSessionResumesThroughTheGatewayWithTheRenewedTicket) {
  GatewayRun g;
  ASSERT_NO_FATAL_FAILURE(g.start({"--renewed-ticket", g.gateway.renewed}, true));
  CutRun run = cutTheDesktop(g, "wait \"Reconnected to server\" 60\nsettle 60\nsnapshot lgp-resumed.png\nsession 7 60\n",
                             "lgp-resumed.png");
  EXPECT_TRUE(run.played) << run.log << run.app.all;
  EXPECT_EQ(run.app.status, 0) << run.app.all << run.log;
  std::string c = g.gateway.cgp.output();
  for (const char* line : {"cgphost: gateway connected the client",
                           "cgphost: gateway lets a resume in with the renewed ticket",
                           "cgphost: resumed through the gateway at "})
    EXPECT_NE(c.find(line), std::string::npos) << line << "\n" << run.log;
  EXPECT_EQ(c.find("gateway refused"), std::string::npos) << run.log;
  EXPECT_EQ(c.find(g.gateway.ticket), std::string::npos);
  g.gateway.expectTheTunnel();
  expectTheDesktop(g.dir / "lgp-before-cut.png", "lgp_ticket_before_cut.png", run.app.all);
  expectTheDesktop(g.dir / "lgp-resumed.png", "lgp_ticket_resumed.png", run.app.all);
}

// A gateway that renewed the ticket to another one than the client shows
// refuses its resume, and the session ends (within its reliability time
// at the latest) with the connection's alert.
TEST(LgpTicketResume, AResumeWithAnotherTicketIsRefusedAndTheSessionLost) {
  GatewayRun g;
  ASSERT_NO_FATAL_FAILURE(g.start({"--renewed-ticket", "77AA55CC", "--ttl", "8"}, true));
  // A session lost by its connection is told with its cause.
  CutRun run = cutTheDesktop(g, "session 7 60\nwait \"Connection Error\" 30\nalert OK\n", "");
  EXPECT_EQ(run.app.status, 0) << run.app.all << run.log;
  std::string c = g.gateway.cgp.output();
  EXPECT_NE(c.find("cgphost: gateway refused a resume with an unknown ticket"), std::string::npos) << run.log;
  EXPECT_EQ(c.find("cgphost: resumed"), std::string::npos) << run.log;
}

}  // namespace
