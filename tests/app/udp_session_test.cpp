// The built application with "ZOXOverUDP": over reliable UDP against the
// test host's listener of the library, the desktop drawn as over TCP; a
// preferred UDP that finds no listener goes over TCP; a required one that
// finds none ends with the administrator's text. Each run of the application
// has a data root of its own in the test's folder: a pin it stores of one
// run's host certificate never meets another's.
#include <gtest/gtest.h>

#include <thread>

#include "app_run.h"
#include "desktop_host.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "udp_host.h"

namespace {

// more: further [Desktop] lines, each ending in CR LF.
std::string launchFile(uint16_t port, const char* udpMode, const std::string& host = "127.0.0.1",
                       const std::string& more = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=" + host + ":" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nZOXOverUDP=" + udpMode +
         "\r\n" + more + "\r\n[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

// TLS straight to the host (no relay) on its port.
std::string tlsLines(uint16_t port) { return "SSLEnable=On\r\nSSLProxyHost=*:" + std::to_string(port) + "\r\n"; }

// Only the test's CA is trusted by the application.
std::string trustOnly(const testsupport::TestPki& pki) {
  return "SSL_CERT_FILE='" + pki.caCert.string() + "' SSL_CERT_DIR= ";
}

std::thread playDesktopShown(testhost::TestHost& host, bool& played) {
  return std::thread([&host, &played] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::tenvex::PlayDesktopShown(host, o);
  });
}

std::string hostLog(const testhost::TestHost& host) {
  std::string log = host.error() + "\n";
  for (const auto& l : host.log()) log += l + "\n";
  return log;
}

TEST(UdpSession, PreferredUdpDrawsTheDesktopOverReliableUdp) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  testhost::UdpHost udp;
  std::string why;
  ASSERT_TRUE(udp.listen(host, 0, &why)) << why;
  bool played = false;
  std::thread peer = playDesktopShown(host, played);
  auto file = dir.write("desktop.rxp", launchFile(udp.port(), "Preferred"));
  auto snapshot = dir / "session.png";
  apptest::AppRun r = apptest::runAppIn(dir, file.string() + " --snapshot " + snapshot.string(), false);
  peer.join();
  EXPECT_TRUE(played) << hostLog(host);
  EXPECT_EQ(udp.accepted(), 1);
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(testsupport::TempDir::read(snapshot),
            testsupport::TempDir::read(testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png")));
}

// "SSLEnable": the session's TLS runs as datagram TLS over the UDP
// channel, the host proving the name the client asked for.
TEST(UdpSession, PreferredUdpWithTlsDrawsTheDesktopInDatagramTls) {
  testsupport::TempDir dir;
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(dir / "pki", "localhost", pki), "");
  testhost::TestHost host;
  testhost::UdpHost udp;
  std::string why;
  ASSERT_TRUE(udp.listen(host, 0, &why, pki.serverCert.string(), pki.serverKey.string())) << why;
  bool played = false;
  std::thread peer = playDesktopShown(host, played);
  auto file = dir.write("desktop.rxp", launchFile(udp.port(), "Preferred", "localhost", tlsLines(udp.port())));
  auto snapshot = dir / "session.png";
  apptest::AppRun r =
      apptest::runAppIn(dir, file.string() + " --snapshot " + snapshot.string(), false, trustOnly(pki));
  peer.join();
  EXPECT_TRUE(played) << hostLog(host);
  EXPECT_EQ(udp.accepted(), 1);
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(testsupport::TempDir::read(snapshot),
            testsupport::TempDir::read(testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png")));
}

// No listener of reliable UDP on the port: the preferred UDP attempt gives
// up and the session runs over TCP.
TEST(UdpSession, PreferredUdpWithThePortDroppedGoesOverTcp) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer = playDesktopShown(host, played);
  auto file = dir.write("desktop.rxp", launchFile(host.port(), "Preferred"));
  auto snapshot = dir / "session.png";
  apptest::AppRun r = apptest::runAppIn(dir, file.string() + " --snapshot " + snapshot.string(), false);
  peer.join();
  EXPECT_TRUE(played) << hostLog(host);
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(testsupport::TempDir::read(snapshot),
            testsupport::TempDir::read(testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png")));
}

TEST(UdpSession, RequiredUdpThatIsBlockedEndsWithTheAdministratorsText) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  auto file = dir.write("desktop.rxp", launchFile(host.port(), "On"));
  apptest::AppRun r = apptest::runAppIn(dir, file.string(), false);
  EXPECT_EQ(r.status, 4) << r.all;
  EXPECT_NE(r.all.find("required by your administrator, but the network or firewall conditions prevented it"),
            std::string::npos)
      << r.all;
}

}  // namespace
