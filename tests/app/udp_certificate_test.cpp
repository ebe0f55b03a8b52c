// The built application's datagram TLS over reliable UDP when it fails: a
// host whose key changed since its certificate was pinned is refused at
// once with the certificate's text, and a handshake the peer stops
// answering part-way ends with that said, not with "UDP blocked". Each run
// keeps its own data root, where the pin lives.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

struct AppRun {
  int status = -1;
  std::string out;
  double seconds = 0;
  int fromHost = 0;  // datagrams the host sent (through the relay)
};

// The program with its data root and only the test's CA trusted.
AppRun runApp(const std::filesystem::path& home, const std::filesystem::path& ca, const std::string& args) {
  std::string cmd = "PORTIVO_HOME='" + home.string() + "' SSL_CERT_FILE='" + ca.string() + "' SSL_CERT_DIR= " +
                    std::string(PORTIVO_APP_BINARY) + " " + args + " 2>/dev/null";
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  AppRun r;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::string launchFile(uint16_t port, const char* udpMode) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=localhost:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nZOXOverUDP=" + udpMode +
         "\r\nSSLEnable=On\r\nSSLProxyHost=*:" + std::to_string(port) +
         "\r\n\r\n[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

// The test host program over reliable UDP with datagram TLS, playing the
// desktop, in a data root of its own (hosts started at once would read and
// write one keychain); its port, or 0 with why set.
uint16_t startUdpHost(testsupport::PeerProcess& host, const std::filesystem::path& cert,
                      const std::filesystem::path& key, const std::filesystem::path& hostHome, std::string* why) {
  testsupport::PeerOptions o;
  o.argv = {TESTHOST_BINARY, "--udp", "--cert", cert.string(), "--key", key.string(), "--scenario", "desktop-shown"};
  o.extraEnv = {"PORTIVO_HOME=" + hostHome.string()};
  o.readyText = "(reliable UDP)";
  *why = host.start(o);
  if (!why->empty()) return 0;
  std::string out = host.output();
  size_t at = out.find("127.0.0.1:");
  return at == std::string::npos ? 0 : uint16_t(std::atoi(out.c_str() + at + 10));
}

const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const char* kLeaf = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n";

class UdpCertificate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const testsupport::CertSpec& s : {testsupport::CertSpec{"root", "/CN=Udp Root", "", "rsa-a", kCa},
                                           testsupport::CertSpec{"first", "/CN=localhost", "root", "rsa-b", kLeaf},
                                           testsupport::CertSpec{"rekeyed", "/CN=localhost", "root", "rsa-c", kLeaf}})
      ASSERT_EQ(pki.issue(s), "") << s.name;
  }
  testsupport::TempDir dir;
  testsupport::PkiBuilder pki{dir / "pki"};
  std::filesystem::path home = dir / "home";
};

using UdpCertificateRenewed = UdpCertificate;

// The first session pins the host's certificate; after the host's key
// changed the next one, in the same data root, fails fast and says which
// host's certificate differs from its pin.
TEST_F(UdpCertificateRenewed, ANewKeyFailsFastWithTheCertificateText) {
  {
    testsupport::PeerProcess host;
    std::string why;
    uint16_t port = startUdpHost(host, pki.cert("first"), pki.key("first"), dir / "host-first", &why);
    ASSERT_NE(port, 0) << why;
    auto file = dir.write("first.rxp", launchFile(port, "Preferred"));
    AppRun r = runApp(home, pki.cert("root"), file.string());
    ASSERT_EQ(r.status, 0) << r.out << host.output();
  }
  ASSERT_TRUE(std::filesystem::exists(home / "Library" / "certificatePinningFile"));
  for (const char* mode : {"Preferred", "On"}) {
    SCOPED_TRACE(mode);
    testsupport::PeerProcess host;
    std::string why;
    uint16_t port =
        startUdpHost(host, pki.cert("rekeyed"), pki.key("rekeyed"), dir / ("host-" + std::string(mode)), &why);
    ASSERT_NE(port, 0) << why;
    auto file = dir.write(std::string(mode) + ".rxp", launchFile(port, mode));
    AppRun r = runApp(home, pki.cert("root"), file.string());
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("The security certificate \"localhost\" could not be validated. (SSL provider code: the "
                         "certificate differs from the one pinned for this name)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("firewall"), std::string::npos) << r.out;
    EXPECT_LT(r.seconds, 8.0) << "the refusal waited out a time-out";
  }
}

// Datagrams between the program and the host's listener, the host's only
// up to its `passed`-th: after that the host falls silent mid-handshake.
class StoppingRelay {
 public:
  StoppingRelay(uint16_t server, int passed) : passed_(passed) {
    front_ = bound(0);
    back_ = bound(0);
    server_ = address(server);
    thread_ = std::thread([this] { run(); });
  }
  ~StoppingRelay() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  int fromHost() const { return fromHost_.load(); }

 private:
  static sockaddr_in address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  static int bound(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(port);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
  }
  void run() {
    sockaddr_in client{};
    bool haveClient = false;
    char buf[65536];
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        socklen_t n = sizeof client;
        ssize_t got = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &n);
        haveClient = got >= 0;
        if (got > 0) ::sendto(back_, buf, size_t(got), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
      }
      if (fds[1].revents & POLLIN) {
        ssize_t got = ::recv(back_, buf, sizeof buf, 0);
        if (got > 0 && haveClient && fromHost_.fetch_add(1) < passed_)
          ::sendto(front_, buf, size_t(got), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
      }
    }
  }
  int front_ = -1, back_ = -1;
  sockaddr_in server_{};
  int passed_;
  std::atomic<int> fromHost_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using DtlsFailureText = UdpCertificate;

// Whether the host never answers or stops after its first, second or third
// datagram, the program says which handshake went unanswered (no word of a
// blocked UDP).
TEST_F(DtlsFailureText, AHostStoppingMidHandshakeIsSaidToHaveLeftItUnanswered) {
  auto one = [this](int passed) {
    testsupport::PeerProcess host;
    std::string why;
    AppRun r;
    uint16_t port =
        startUdpHost(host, pki.cert("first"), pki.key("first"), dir / ("host" + std::to_string(passed)), &why);
    if (!port) {
      r.out = why;
      return r;
    }
    StoppingRelay relay(port, passed);
    auto file = dir.write("stop" + std::to_string(passed) + ".rxp", launchFile(relay.port(), "On"));
    r = runApp(dir / ("home" + std::to_string(passed)), pki.cert("root"), file.string());
    r.fromHost = relay.fromHost();
    return r;
  };
  std::vector<std::future<AppRun>> runs;
  for (int passed = 0; passed <= 3; ++passed) runs.push_back(std::async(std::launch::async, one, passed));
  for (int passed = 0; passed <= 3; ++passed) {
    SCOPED_TRACE(passed);
    AppRun r = runs[size_t(passed)].get();
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(r.out.find("firewall"), std::string::npos) << r.out;
    EXPECT_GT(r.fromHost, passed) << "the host kept answering past the stop";
    // The host's three flights complete the datagram TLS handshake: after
    // them it is the reliable-UDP handshake that is left unanswered.
    if (passed < 3) {
      EXPECT_NE(r.out.find("The datagram TLS handshake with localhost went unanswered for 10 s."), std::string::npos)
          << r.out;
      EXPECT_GE(r.seconds, 9.5);
    } else {
      EXPECT_NE(r.out.find("The reliable UDP handshake with localhost went unanswered after the datagram TLS "
                           "handshake."),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
