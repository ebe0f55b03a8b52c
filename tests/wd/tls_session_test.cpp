// Whole sessions over TLS: the engine connects through a TLS relay (stunnel
// in front of a SOCKS5 relay in the test) to the scripted test host, by a
// name only the relay knows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "engine/core/driver_sections.h"
#include "monitor_host.h"
#include "support/hosted_session.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "transport/tls/ssl_socket.h"
#include "wd/wdrxp/wd.h"

namespace {

using testsupport::PeerOptions;
using testsupport::PeerProcess;

// The relay's certificate names the host the client reaches it by.
const char* kRelayName = "localhost";
// A name the client cannot resolve; only the relay knows where it leads.
const char* kFarmName = "farm.relay-only.example";

// A SOCKS5 relay (no authentication, CONNECT only) that knows one name.
class NamingRelay {
 public:
  NamingRelay(std::string name, uint16_t targetPort) : name_(std::move(name)), target_(targetPort) {
    fd_ = testsupport::listenOnLoopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~NamingRelay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> namesAsked() {
    std::lock_guard<std::mutex> g(mu_);
    return asked_;
  }

 private:
  static bool readN(int fd, uint8_t* b, size_t n) {
    size_t got = 0;
    while (got < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t r = ::recv(fd, b + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  void serve(int c) {
    uint8_t b[300];
    if (!readN(c, b, 2) || b[0] != 5 || !readN(c, b + 2, b[1])) return;
    const uint8_t method[2] = {5, 0};
    ::send(c, method, 2, MSG_NOSIGNAL);
    if (!readN(c, b, 4) || b[1] != 1) return;
    std::string name;
    if (b[3] == 3) {
      if (!readN(c, b + 4, 1) || !readN(c, b + 5, b[4])) return;
      name.assign(reinterpret_cast<char*>(b + 5), b[4]);
    } else if (b[3] == 1) {
      if (!readN(c, b + 4, 4)) return;
      char text[INET_ADDRSTRLEN];
      name = inet_ntop(AF_INET, b + 4, text, sizeof text);
    } else {
      return;
    }
    uint8_t port[2];
    if (!readN(c, port, 2)) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      asked_.push_back(name);
    }
    uint8_t reply[10] = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
    int t = strcasecmp(name.c_str(), name_.c_str()) == 0 ? testsupport::connectToLoopback(target_) : -1;
    if (t < 0) reply[1] = 4;  // host unreachable
    ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
    if (t < 0) return;
    pollfd p[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
    char buffer[16384];
    while (!stop_) {
      if (::poll(p, 2, 100) <= 0) continue;
      int from = (p[0].revents & (POLLIN | POLLHUP)) ? c : t;
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      ::send(from == c ? t : c, buffer, size_t(n), MSG_NOSIGNAL);
    }
    ::close(t);
  }
  void run() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  std::string name_;
  uint16_t target_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

class TlsSession : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(testsupport::makeTestPki(tmp / "pki", certificateName(), pki_), "");
    // The TLS library reads its trust store once per process.
    setenv("SSL_CERT_FILE", pki_.caCert.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
  // The name the relay's certificate is issued for.
  virtual std::string certificateName() const { return kRelayName; }
  // stunnel on a free port in front of the relay, with the given certificate.
  void startTlsRelay(uint16_t behind, const std::filesystem::path& cert, const std::filesystem::path& key) {
    PORTIVO_REQUIRE_PROGRAM("stunnel4");
    tlsPort_ = testsupport::reservedLoopbackPort();
    auto conf = tmp.write("stunnel.conf", "foreground = yes\npid =\n[relay]\naccept = 127.0.0.1:" + std::to_string(tlsPort_) +
                                          "\nconnect = 127.0.0.1:" + std::to_string(behind) + "\ncert = " +
                                          cert.string() + "\nkey = " + key.string() + "\n");
    PeerOptions o;
    o.argv = {"stunnel4", conf.string()};
    o.readyTcpPort = tlsPort_;
    ASSERT_EQ(stunnel_.start(o), "");
  }
  std::string launchFile(const std::string& address, const std::string& more = "") const {
    return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=" + address +
           "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nSSLEnable=On\r\nSSLProxyHost=" + kRelayName +
           ":" + std::to_string(tlsPort_) + "\r\n" + more + "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
  }
  testsupport::TestPki pki_;
  PeerProcess stunnel_;
  uint16_t tlsPort_ = 0;
};

// The winstation driver's capability block 17 as the host received it.
int capabilityBlock17(const testhost::InitResponse& wd) {
  const auto& r = wd.record;
  if (r.size() < 88) return -1;
  uint16_t at = base::loadLe16(&r[84]);
  uint16_t size = base::loadLe16(&r[82]);
  if (size < 4 || at + size > r.size()) return -1;
  uint8_t count = r[at + 1];
  size_t p = at + base::loadLe16(&r[at + 2]);
  for (uint8_t i = 0; i < count && p + 4 <= r.size(); ++i) {
    uint16_t len = base::loadLe16(&r[p]);
    if (len < 4) return -1;
    if (base::loadLe16(&r[p + 2]) == 17 && len >= 6) return base::loadLe16(&r[p + 4]);
    p += len;
  }
  return -1;
}

TEST_F(TlsSession, RelayNamesAndTlsFactsReachTheHost) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  NamingRelay relay(kFarmName, host.port());
  startTlsRelay(relay.port(), pki_.serverCert, pki_.serverKey);

  testhost::HostOptions options;
  testhost::MonitorOptions monitor;
  monitor.packetTiming = true;
  std::atomic<int> timingOverhead{-1};
  auto session = testsupport::RunHostedSession(
      host,
      [&] {
        if (!host.accept(options) || !host.runSteps(testhost::MonitorHandshakeSteps(options, monitor), options))
          return false;
        host.addLayer(std::make_unique<testhost::PacketTimingLayer>(false));
        // What the driver's packet timing counts per packet, read while the session runs.
        if (WdData* wd = Wd_instance(); wd && wd->timing) timingOverhead = wd->timing->tlsOverhead;
        return host.terminate();
      },
      launchFile(std::string(kFarmName) + ":2000"));
  std::string asked;
  for (const auto& n : relay.namesAsked()) asked += n + " ";
  ASSERT_TRUE(session.served) << session.log << "\nasked: " << asked << "\n" << stunnel_.output();
  EXPECT_EQ(session.result.exitCode, 0) << session.result.message;

  // Every name went to the relay as a name (the default browser's first,
  // from the name resolution over the same stack), never as an address the
  // client resolved; the server name upper-cased, as the client keeps it.
  std::string upper(kFarmName);
  for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
  auto names = relay.namesAsked();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), upper);
  for (const auto& n : names) EXPECT_EQ(n.find_first_not_of("0123456789."), 0u) << n;

  // Strength and per-packet overhead of the TLS session, as the connect left them.
  EXPECT_GE(SSLGetCachedSessionStrength(), 128);
  int overhead = SSLGetCachedSessionPacketOverhead();
  EXPECT_GT(overhead, 0);
  const testhost::InitResponse* wd = nullptr;
  for (const auto& r : host.initResponses())
    if (r.moduleClass() == 2) wd = &r;
  ASSERT_TRUE(wd) << session.log;
  EXPECT_EQ(capabilityBlock17(*wd), overhead);
  EXPECT_EQ(timingOverhead.load(), overhead);
  EXPECT_EQ(Eng_config().tlsInUse, 1);
}

// The relay's certificate names another host of the relay's domain (here
// both without a dot): the configured certificate name becomes the expected
// one for the connection; a name of another domain does not.
class TlsSessionNamedRelay : public TlsSession {
 protected:
  std::string certificateName() const override { return "farmhost"; }
};

TEST_F(TlsSessionNamedRelay, RelayNamesTakeTheConfiguredCertificateNameOfTheirDomain) {
  struct Case {
    const char* commonName;
    bool connects;
  } cases[] = {{"farmhost", true}, {"farmhost.other.example", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commonName);
    testhost::TestHost host;
    ASSERT_TRUE(host.listen()) << host.error();
    NamingRelay relay(kFarmName, host.port());
    startTlsRelay(relay.port(), pki_.serverCert, pki_.serverKey);
    testhost::HostOptions options;
    auto session = testsupport::RunHostedSession(
        host, [&] { return host.serve(testhost::StandardSession(options), options); },
        launchFile(std::string(kFarmName) + ":2000", std::string("SSLCommonName=") + c.commonName + "\r\n"), 8000);
    EXPECT_EQ(session.served, c.connects) << session.log;
    EXPECT_EQ(session.result.exitCode, c.connects ? 0 : 4) << session.result.message;
    stunnel_.stop();
  }
}

}  // namespace
