// The built application on a launch file whose host's TLS port fails the
// handshake: each failure shows a text naming its cause, not the one of a
// missing server. Hosts that took the connection and then fell silent,
// answered half a hello or hung up part-way are plain listeners here;
// certificates come from openssl s_server with the test PKI, only its
// root trusted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app_run.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

// A TCP listener on loopback that takes every connection and, as asked,
// stays silent, or reads the client's hello and answers the first 20 bytes
// of a server hello (then stays silent, or hangs up).
class HandshakeListener {
 public:
  enum Mode { kSilent, kHalfHello, kHalfHelloThenClose };
  explicit HandshakeListener(Mode mode) : mode_(mode) {
    fd_ = testsupport::listenOnLoopback(&port_);
    // The programs the test starts keep none of its sockets.
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~HandshakeListener() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (mode_ != kSilent) {
        pollfd q{c, POLLIN, 0};
        char hello[4096];
        if (::poll(&q, 1, 5000) > 0 && ::recv(c, hello, sizeof hello, 0) > 0) {
          // A handshake record promising 80 bytes, a server hello's start.
          const unsigned char half[] = {22, 3, 3, 0, 80, 2, 0, 0, 76, 3, 3, 0x11, 0x11, 0x11,
                                        0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
          ::send(c, half, sizeof half, MSG_NOSIGNAL);
        }
        if (mode_ == kHalfHelloThenClose) {
          ::close(c);
          continue;
        }
      }
      held_.push_back(c);
    }
  }
  Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=localhost:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nSSLEnable=On\r\nSSLProxyHost=*:" +
         std::to_string(port) + "\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
}

const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
std::string leafFor(const std::string& name) {
  return "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:" +
         name + "\n";
}

struct Case {
  const char* label;
  // A listener's mode, or -1 for s_server with the named certificate.
  int listener;
  const char* cert;
  const char* shown;
};

struct Outcome {
  apptest::AppRun run;
  double seconds = 0;
  std::string why;
};

class SessionTlsFailureTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    using testsupport::CertSpec;
    CertSpec expired{"expired", "/CN=localhost", "root", "rsa-b", leafFor("localhost")};
    expired.startDate = testsupport::PkiBuilder::timeText(-3 * 86400);
    expired.endDate = testsupport::PkiBuilder::timeText(-86400);
    for (const CertSpec& s : {CertSpec{"root", "/CN=Session Root", "", "rsa-a", kCa},
                              CertSpec{"other", "/CN=Other Root", "", "rsa-c", kCa},
                              CertSpec{"wrongname", "/CN=elsewhere.test", "root", "rsa-b", leafFor("elsewhere.test")},
                              expired,
                              CertSpec{"unknownroot", "/CN=localhost", "other", "rsa-b", leafFor("localhost")}})
      ASSERT_EQ(pki.issue(s), "") << s.name;
  }

  Outcome one(const Case& c) {
    Outcome o;
    std::unique_ptr<HandshakeListener> listener;
    testsupport::PeerProcess server;
    uint16_t port = 0;
    if (c.listener >= 0) {
      listener = std::make_unique<HandshakeListener>(HandshakeListener::Mode(c.listener));
      port = listener->port();
    } else {
      port = testsupport::reservedLoopbackPort();
      testsupport::PeerOptions po;
      po.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                 pki.cert(c.cert).string(), "-key", pki.key(c.cert).string(), "-quiet"};
      po.readyTcpPort = port;
      o.why = server.start(po);
      if (!o.why.empty()) return o;
    }
    testsupport::TempDir run;
    auto file = run.write("host.rxp", launchFile(port));
    auto start = std::chrono::steady_clock::now();
    o.run = apptest::runAppIn(run, file.string(), false,
                              "SSL_CERT_FILE='" + pki.cert("root").string() + "' SSL_CERT_DIR= ");
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
  }

  testsupport::TempDir dir;
  testsupport::PkiBuilder pki{dir / "pki"};
};

// Every case runs at once: the silent ones wait out the negotiation time.
TEST_F(SessionTlsFailureTexts, EachFailureNamesItsCause) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  const Case cases[] = {
      {"accept and silent", HandshakeListener::kSilent, "",
       "The TLS handshake with localhost went unanswered: the server took the connection and sent nothing."},
      {"half a server hello", HandshakeListener::kHalfHello, "",
       "The TLS handshake with localhost broke off: the server stopped answering part-way."},
      {"half a server hello, then a hang-up", HandshakeListener::kHalfHelloThenClose, "",
       "The TLS handshake with localhost broke off: the server closed the connection part-way."},
      {"wrong name", -1, "wrongname",
       "The server sent a security certificate identifying \"elsewhere.test, elsewhere.test\", the SSL connection was "
       "to \"LOCALHOST\"."},
      {"expired leaf", -1, "expired", "The server sent an expired security certificate.  The certificate \""},
      {"unknown root", -1, "unknownroot",
       "You have not chosen to trust \"Other Root\", the issuer of the server's security certificate."},
  };
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) runs.push_back(std::async(std::launch::async, [this, &c] { return one(c); }));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    Outcome o = runs[i].get();
    ASSERT_EQ(o.why, "");
    EXPECT_EQ(o.run.status, 4) << o.run.all;
    bool alerted = false;
    for (const std::string& l : o.run.lines)
      if (l.rfind("alert: ", 0) == 0 && l.find(cases[i].shown) != std::string::npos) alerted = true;
    EXPECT_TRUE(alerted) << o.run.all;
    EXPECT_EQ(o.run.all.find("There is no Orvane SSL Server"), std::string::npos) << o.run.all;
    EXPECT_EQ(o.run.all.find("is not accepting connections"), std::string::npos) << o.run.all;
    // Bounded by the negotiation time (30 s).
    EXPECT_LT(o.seconds, 45.0);
  }
}

}  // namespace
