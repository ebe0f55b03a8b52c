// The TLS provider against real peers: openssl s_server for the server side,
// stunnel in front of a SOCKS5 server (dante) for the relay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/peer.h"
#include "support/pki.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "stack_io.h"
#include "transport/address.h"
#include "transport/socket_stack.h"
#include "profile_map.h"
#include "transport/tls/ssl_config.h"
#include "transport/tls/ssl_error.h"
#include "transport/tls/ssl_socket.h"
#include "transport/winsock.h"

namespace {

using testsupport::PeerOptions;
using testsupport::PeerProcess;

const char* kHost = "tls.test.example";

// One PKI per process: the TLS library takes its trust store once.
struct Shared {
  testsupport::TempDir dir;
  testsupport::TestPki pki;
  std::string error;
  Shared() {
    error = testsupport::makeTestPki(dir.path(), kHost, pki);
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
};
Shared& shared() {
  static Shared s;  // removed at exit
  return s;
}

// A Python TLS 1.2 server's opening (argv: certificate, key, port): its
// context and its listening socket l.
constexpr const char* kServerScriptHead =
    "import socket, ssl, sys\n"
    "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "ctx.maximum_version = ssl.TLSVersion.TLSv1_2\n"
    "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
    "l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "l.bind(('127.0.0.1', int(sys.argv[3]))); l.listen(1)\n";

class TlsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shared().error, "");
    ASSERT_EQ(WSAStartup(), 0);
    TlsSocketLayer_register();
    ProxyCfgData proxy{};
    TdTlsConfig tls{};
    tls.enabled = 1;
    tls.port = 443;
    std::strcpy(tls.proxyHost, "*");
    ASSERT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), 0);
    SSLSetNegotiationTimeout(8000);
  }
  void TearDown() override { WSACleanup(); }

  static void address(uint16_t port, uint8_t* out) {
    std::memset(out, 0, kWsAddrSize);
    ASSERT_EQ(generic_resolve_single("127.0.0.1", out), 0);
    generic_set_port(out, port);
  }

  std::string startServer(PeerProcess& peer, uint16_t port, const std::filesystem::path& cert,
                          const std::filesystem::path& key, std::vector<std::string> extra = {}) {
    PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert.string(),
              "-key", key.string(), "-tls1_2", "-rev"};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.readyTcpPort = port;
    return peer.start(o);
  }

  // A TLS socket connected to 127.0.0.1:port (relay mode "!"); -1 on failure.
  static int connectTo(uint16_t port) {
    SSLSetGateway("!", 0, kSslGatewayConfigured);
    SSLSetCommonName(kHost);
    uint8_t target[kWsAddrSize];
    address(port, target);
    int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    if (s <= 0 || StackConnect(s, target, generic_get_socket_len(target)) != 0) {
      ADD_FAILURE() << "connect: " << StackGetLastError();
      return -1;
    }
    return s;
  }

  // Starts a Python TLS server from script (argv: certificate, key, port)
  // and connects to it.
  static int connectToScript(PeerProcess& server, const std::string& name, const std::string& script) {
    auto file = shared().dir.write(name, script);
    uint16_t port = testsupport::reservedLoopbackPort();
    PeerOptions o;
    o.argv = {"python3", file.string(), shared().pki.serverCert.string(), shared().pki.serverKey.string(),
              std::to_string(port)};
    o.readyTcpPort = port;
    std::string error = server.start(o);
    if (!error.empty()) {
      ADD_FAILURE() << error;
      return -1;
    }
    return connectTo(port);
  }

  // Waits for at least want bytes of plaintext.
  static std::string receive(int s, size_t want) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[2048];
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      int n = StackRecv(s, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, size_t(n));
      } else if (StackGetLastError() == WSAEWOULDBLOCK) {
        usleep(5000);
      } else {
        break;
      }
    }
    return got;
  }
};

TEST_F(TlsPeer, SessionSendsAndReceivesAndClosesWithCloseNotify) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(startServer(server, port, shared().pki.serverCert, shared().pki.serverKey), "");
  SSLSetGateway("!", 0, kSslGatewayConfigured);
  SSLSetCommonName(kHost);
  uint8_t target[kWsAddrSize];
  address(port, target);
  int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  ASSERT_EQ(StackConnect(s, target, generic_get_socket_len(target)), 0) << StackGetLastError();
  EXPECT_GE(SSLGetSessionStrength(s), 128);
  EXPECT_GT(SSLUpdateSessionPacketOverhead(s), 0);

  std::string line = "hello over tls\n";
  ASSERT_EQ(StackSend(s, line.data(), int(line.size()), 0), int(line.size()));
  EXPECT_EQ(receive(s, line.size()), "slt revo olleh\n");
  // A large write crosses several records.
  std::string big(50000, 'a');
  big += "b\n";
  ASSERT_EQ(StackSend(s, big.data(), int(big.size()), 0), int(big.size()));
  // The reversing server cuts long lines into pieces of its own; every byte
  // still comes back.
  std::string back = receive(s, big.size());
  EXPECT_EQ(std::count(back.begin(), back.end(), 'a'), 50000);
  EXPECT_EQ(std::count(back.begin(), back.end(), 'b'), 1);

  EXPECT_EQ(StackCloseSocket(s), 0);
  // The last TLS socket is really closed, and the peer saw close_notify.
  EXPECT_EQ(SSLMappedSocketCount(), 0);
  EXPECT_TRUE(server.waitForOutput("CLOSE", std::chrono::seconds(5)) ||
              server.waitForOutput("DONE", std::chrono::seconds(1)))
      << server.output();
  EXPECT_EQ(StackSend(s, line.data(), int(line.size()), 0), -1);
}

// A host name through the stack's look-up: with TLS on for the connection
// (as the settings say), a pseudo address that stands for the name.
std::vector<uint8_t> pseudoTarget(const char* name, uint16_t port) {
  tdtest::install({{{"Server", "BrowserProtocol"}, "HTTPonTCP"}, {{"Server", "SSLEnable"}, "On"}});
  SSLINFO settings{};
  GetSSLconfig(0, &settings);
  DestroySSLconfig(&settings);
  Td_setProfileSource(nullptr);
  WsAddrInfo* list = nullptr;
  std::vector<uint8_t> a(kWsAddrSize, 0);
  if (StackGetAddrInfo(name, std::to_string(port).c_str(), nullptr, &list) != 0 || !list || !list->ai_addr) return {};
  std::memcpy(a.data(), list->ai_addr, kWsAddrSize);
  mac_freeaddrinfo(list);
  return a;
}

TEST_F(TlsPeer, RelayModesBangAndGatewayConnectWithoutTheSocksStep) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(startServer(server, port, shared().pki.serverCert, shared().pki.serverKey), "");
  struct Case {
    const char* label;
    const char* relayHost;  // set first
    bool gatewayMode;       // then "#"
    uint16_t targetPort;    // of the name the caller connects to
  } cases[] = {
      // "!": the target's name, at the relay port; its own port does not count.
      {"bang", "!", false, 1},
      // A relay host in gateway mode: the relay itself, no SOCKS step.
      {"gateway", "localhost", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SSLSetGateway(c.relayHost, port, kSslGatewayConfigured);
    if (c.gatewayMode) SSLSetGateway("#", port, kSslGatewayConfigured);
    SSLSetCommonName(kHost);
    auto target = pseudoTarget("localhost", c.targetPort);
    ASSERT_FALSE(target.empty());
    EXPECT_NE(target[4] | target[5] | target[6], 127) << "a pseudo address, not a resolved one";
    int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    ASSERT_GT(s, 0);
    ASSERT_EQ(StackConnect(s, target.data(), generic_get_socket_len(target.data())), 0) << StackGetLastError();
    // The reversing server answered at once: no SOCKS bytes went first.
    std::string line = "straight to the server\n";
    ASSERT_EQ(StackSend(s, line.data(), int(line.size()), 0), int(line.size()));
    EXPECT_EQ(receive(s, line.size()), "revres eht ot thgiarts\n");
    StackCloseSocket(s);
  }
}

struct FailureCase {
  const char* label;
  bool selfSigned;
  const char* commonName;
  std::vector<std::string> serverOptions;
  int status;
  const char* messageStart;
};

TEST_F(TlsPeer, HandshakeFailuresGiveRowsAndMessages) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  // A root of the server's own making, named like the trusted CA, sent with
  // the leaf it signed: the server cannot vouch for itself.
  testsupport::TempDir dir;
  testsupport::PkiBuilder rogue(dir.path());
  ASSERT_EQ(rogue.issue({"root", "/CN=Portivo Test CA", "", "rsa-a",
                         "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"}),
            "");
  ASSERT_EQ(rogue.issue({"leaf", std::string("/CN=") + kHost, "root", "rsa-b",
                         std::string("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:") + kHost + "\n"}),
            "");
  const std::vector<std::string> rogueChain = {"-cert", rogue.cert("leaf").string(), "-key", rogue.key("leaf").string(),
                                               "-cert_chain", rogue.cert("root").string()};
  const FailureCase cases[] = {
      {"wrong certificate name", false, "other.example.com", {}, 59,
       "The server sent a security certificate identifying \"tls.test.example"},
      {"dotless expected name is still checked", false, "localhost", {}, 59,
       "The server sent a security certificate identifying \"tls.test.example"},
      {"numeric expected name is still checked", false, "127.0.0.1", {}, 59,
       "The server sent a security certificate identifying \"tls.test.example"},
      {"self-signed certificate", true, kHost, {}, 61, "You have not chosen to trust \""},
      {"server-sent root", false, kHost, rogueChain, 61,
       "You have not chosen to trust \"Portivo Test CA\", the issuer of the server's security certificate."},
      {"client certificate asked for, none in the store", false, kHost, {"-Verify", "1"}, 47,
       "The remote SSL peer sent a handshake failure alert."},
  };
  for (const FailureCase& c : cases) {
    PeerProcess server;
    uint16_t port = testsupport::reservedLoopbackPort();
    const auto& pki = shared().pki;
    ASSERT_EQ(startServer(server, port, c.selfSigned ? pki.selfSignedCert : pki.serverCert,
                          c.selfSigned ? pki.selfSignedKey : pki.serverKey, c.serverOptions),
              "")
        << c.label;
    SSLSetGateway("!", 0, kSslGatewayConfigured);
    SSLSetCommonName(c.commonName);
    uint8_t target[kWsAddrSize];
    address(port, target);
    int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    ASSERT_GT(s, 0) << c.label;
    EXPECT_EQ(StackConnect(s, target, generic_get_socket_len(target)), -1) << c.label;
    int error = StackGetLastError();
    EXPECT_EQ(error, 1000000 + c.status) << c.label;
    displaySSLError(uint32_t(error));
    EXPECT_EQ(std::string(GetLastSSLErrorText()).rfind(c.messageStart, 0), 0u)
        << c.label << ": " << GetLastSSLErrorText();
    EXPECT_EQ(SslErrorDisplayNumber(uint32_t(error)), c.status) << c.label;
    StackCloseSocket(s);
  }
}

TEST_F(TlsPeer, RefusedServerAndSilentServerAreBounded) {
  SSLSetGateway("!", 0, kSslGatewayConfigured);
  SSLSetCommonName(kHost);
  uint8_t target[kWsAddrSize];
  address(testsupport::reservedLoopbackPort(), target);
  int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  EXPECT_EQ(StackConnect(s, target, generic_get_socket_len(target)), -1);
  EXPECT_EQ(StackGetLastError(), kSslConnectRefused);
  displaySSLError(uint32_t(kSslConnectRefused));
  EXPECT_STREQ(GetLastSSLErrorText(), "The Orvane SSL Server you have selected is not accepting connections.");
  StackCloseSocket(s);

  // A listener that never speaks: the handshake gives up within the bound.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  address(ntohs(a.sin_port), target);
  SSLSetNegotiationTimeout(1500);
  s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StackConnect(s, target, generic_get_socket_len(target)), -1);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 5.0);
  // A time-out of ours, not an alert of the server's, and no missing server:
  // the connection was taken.
  EXPECT_EQ(StackGetLastError(), kSslTlsHandshakeUnanswered);
  displaySSLError(uint32_t(StackGetLastError()));
  EXPECT_EQ(std::string(GetLastSSLErrorText()),
            "The TLS handshake with " + std::string(kHost) +
                " went unanswered: the server took the connection and sent nothing.")
      << GetLastSSLErrorText();
  StackCloseSocket(s);
  ::close(listener);
}

// A peek leaves the plaintext for the next receive; a peer that closes in
// the middle of a record is an error with its text, not a quiet end.
TEST_F(TlsPeer, APeekKeepsItsBytesAndACutRecordIsAnError) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  // Greets over TLS, then sends the first 12 bytes of an application-data
  // record (header and a piece of its body) on the raw socket and closes.
  const std::string script = std::string(kServerScriptHead) +
      // The launcher's readiness probe connects first and says nothing.
      "while True:\n"
      "    c, _ = l.accept()\n"
      "    try:\n"
      "        t = ctx.wrap_socket(c, server_side=True); break\n"
      "    except (ssl.SSLError, OSError):\n"
      "        c.close()\n"
      "t.sendall(b'greeting'); t.recv(5)\n"
      // wrap_socket detaches c: the raw bytes go through a copy of t's descriptor.
      "import os; r = socket.socket(fileno=os.dup(t.fileno()))\n"
      "r.sendall(bytes([23, 3, 3, 0, 64]) + b'x' * 7); r.shutdown(socket.SHUT_WR)\n"
      // An orderly end (no reset): read on until the client closes.
      "r.settimeout(10)\n"
      "while r.recv(4096): pass\n";
  PeerProcess server;
  int s = connectToScript(server, "cut_record.py", script);
  ASSERT_GT(s, 0);

  char buffer[64];
  int peeked = -1;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    peeked = StackRecv(s, buffer, 4, kWsMsgPeek);
    if (peeked > 0 || StackGetLastError() != WSAEWOULDBLOCK) break;
    usleep(5000);
  }
  ASSERT_EQ(peeked, 4);
  EXPECT_EQ(std::string(buffer, 4), "gree");
  EXPECT_EQ(StackRecv(s, buffer, 4, kWsMsgPeek), 4);
  EXPECT_EQ(std::string(buffer, 4), "gree");
  EXPECT_EQ(receive(s, 8), "greeting");

  ASSERT_EQ(StackSend(s, "done!", 5, 0), 5);
  int n = 0;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    n = StackRecv(s, buffer, sizeof buffer, 0);
    if (n != -1 || StackGetLastError() != WSAEWOULDBLOCK) break;
    usleep(5000);
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(StackGetLastError(), kSslSocketErrorBase + SSL_STATUS_BAD_SSL_PACKET);
  displaySSLError(uint32_t(StackGetLastError()));
  EXPECT_STRNE(GetLastSSLErrorText(), "");
  StackCloseSocket(s);
}

// Input the TLS layer holds where the socket's readiness cannot show it: the
// rest of a record larger than one read, and a close right behind the last
// bytes with the connection left open. A reader that waits for readiness
// whenever the layer says nothing is held gets all of it; a layer that held
// input without saying so leaves the reader waiting on a quiet socket.
TEST_F(TlsPeer, WhatTheLayerHoldsBeyondTheSocketsReadinessIsOwnedTo) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  // Each answer leaves in one send: a record of 16,000 bytes, then "bye"
  // with close_notify in one segment; the connection then stays open.
  const std::string script = std::string(kServerScriptHead) +
      "def pump(c, o, i, out):\n"
      "    if out.pending: c.sendall(out.read())\n"
      "    d = c.recv(65536)\n"
      "    if not d: raise OSError('closed')\n"
      "    i.write(d)\n"
      "def line(c, o, i, out):\n"
      "    while True:\n"
      "        try:\n"
      "            return o.read(64)\n"
      "        except ssl.SSLWantReadError:\n"
      "            pump(c, o, i, out)\n"
      // The launcher's readiness probe connects first and says nothing.
      "while True:\n"
      "    c, _ = l.accept()\n"
      "    i, out = ssl.MemoryBIO(), ssl.MemoryBIO()\n"
      "    o = ctx.wrap_bio(i, out, server_side=True)\n"
      "    try:\n"
      "        while True:\n"
      "            try:\n"
      "                o.do_handshake(); break\n"
      "            except ssl.SSLWantReadError:\n"
      "                pump(c, o, i, out)\n"
      "        c.sendall(out.read()); break\n"
      "    except (ssl.SSLError, OSError):\n"
      "        c.close()\n"
      "line(c, o, i, out)\n"
      "o.write(bytes(ord('a') + n % 26 for n in range(16000))); c.sendall(out.read())\n"
      "line(c, o, i, out)\n"
      "o.write(b'bye')\n"
      "try:\n"
      "    o.unwrap()\n"
      "except ssl.SSLWantReadError:\n"
      "    pass\n"
      "c.sendall(out.read())\n"
      "while c.recv(4096): pass\n";
  PeerProcess server;
  int s = connectToScript(server, "held_input.py", script);
  ASSERT_GT(s, 0);

  ASSERT_EQ(StackSend(s, "big", 3, 0), 3);
  std::string big(16000, '\0');
  for (size_t n = 0; n < big.size(); ++n) big[n] = char('a' + n % 26);
  tdtest::RuleRead record = tdtest::receiveByTheRule(s, big.size());
  EXPECT_FALSE(record.quiet) << record.got.size() << " of " << big.size() << ": the rest was held unsaid";
  EXPECT_TRUE(record.got == big) << record.got.size();
  EXPECT_EQ(record.error, 0);
  // All of it handed out, nothing left beneath: the layer says so.
  EXPECT_EQ(StackPending(s), 0);

  ASSERT_EQ(StackSend(s, "end", 3, 0), 3);
  pollfd p{StackGetRealSocket(s), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char buffer[1536];
  ASSERT_EQ(StackRecv(s, buffer, int(sizeof buffer), 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "bye");
  // The close came with the bytes and the socket shows nothing more: the
  // layer owns to it, and the next read reports it.
  EXPECT_EQ(StackPending(s), 1);
  EXPECT_EQ(StackRecv(s, buffer, int(sizeof buffer), 0), -1);
  EXPECT_EQ(StackGetLastError(), kSslSocketErrorBase + SSL_STATUS_ALERT_CLOSE_NOTIFY);
  StackCloseSocket(s);
}

// A renegotiation request after the host's bytes reaches a reader that waits
// for readiness whenever the layer says nothing is held: the bytes come, then
// the request's status, as for a reader that reads until the socket blocks.
TEST_F(TlsPeer, ARenegotiationRequestAfterTheBytesIsReported) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  uint16_t port = testsupport::reservedLoopbackPort();
  PeerProcess server;
  PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            shared().pki.serverCert.string(), "-key", shared().pki.serverKey.string(), "-tls1_2"};
  o.readyTcpPort = port;
  o.withStdin = true;
  ASSERT_EQ(server.start(o), "");
  int s = connectTo(port);
  ASSERT_GT(s, 0);
  const std::string hello = "ping from the client\n";
  ASSERT_EQ(StackSend(s, hello.data(), int(hello.size()), 0), int(hello.size()));
  // The server prints what came once the session is up on its side.
  ASSERT_TRUE(server.waitForOutput("ping from the client", std::chrono::seconds(10))) << server.output();
  ASSERT_TRUE(server.sendInput("from the host\n"));
  tdtest::RuleRead first = tdtest::receiveByTheRule(s, 14);
  EXPECT_EQ(first.got, "from the host\n");
  EXPECT_FALSE(first.quiet);
  ASSERT_TRUE(server.sendInput("r\n"));
  tdtest::RuleRead rest = tdtest::receiveByTheRule(s, 0);
  EXPECT_FALSE(rest.quiet) << server.output();
  EXPECT_EQ(rest.got, "");
  EXPECT_EQ(rest.error, kSslSocketErrorBase + SSL_STATUS_RENEGOTIATE) << server.output();
  StackCloseSocket(s);
}

// A plain TCP echo target behind the relay.
class EchoTarget {
 public:
  EchoTarget() {
    fd_ = testsupport::listenOnLoopback(&port_);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_.load()) {
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        char b[4096];
        ssize_t n;
        while ((n = ::recv(c, b, sizeof b, 0)) > 0) ::send(c, b, size_t(n), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~EchoTarget() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// stunnel on TLS in front of dante on SOCKS 5: the relay of relay mode "*".
class StunnelRelay {
 public:
  StunnelRelay() {
    tlsPort_ = testsupport::reservedLoopbackPort();
    uint16_t socksPort = testsupport::reservedLoopbackPort();
    while (socksPort == tlsPort_) socksPort = testsupport::reservedLoopbackPort();
    auto danteConf = tmp_.write("danted.conf",
                                "logoutput: stderr\n"
                                "internal: 127.0.0.1 port = " + std::to_string(socksPort) + "\n"
                                "external: 127.0.0.1\n"
                                "socksmethod: none\n"
                                "clientmethod: none\n"
                                "user.privileged: root\n"
                                "user.unprivileged: nobody\n"
                                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n");
    auto stunnelConf = tmp_.write("stunnel.conf",
                                  "foreground = yes\n"
                                  "pid =\n"
                                  "[relay]\n"
                                  "accept = 127.0.0.1:" + std::to_string(tlsPort_) + "\n"
                                  "connect = 127.0.0.1:" + std::to_string(socksPort) + "\n"
                                  "cert = " + shared().pki.serverCert.string() + "\n"
                                  "key = " + shared().pki.serverKey.string() + "\n");
    PeerOptions d;
    d.argv = {"danted", "-f", danteConf.string(), "-N", "1"};
    d.readyTcpPort = socksPort;
    error_ = dante_.start(d);
    PeerOptions t;
    t.argv = {"stunnel4", stunnelConf.string()};
    t.readyTcpPort = tlsPort_;
    if (error_.empty()) error_ = stunnel_.start(t);
    SSLSetGateway("*", tlsPort_, kSslGatewayConfigured);
    SSLSetCommonName(kHost);
  }
  const std::string& error() const { return error_; }
  std::string output() const { return stunnel_.output() + "\n" + dante_.output(); }

 private:
  testsupport::TempDir tmp_;
  uint16_t tlsPort_ = 0;
  PeerProcess dante_, stunnel_;
  std::string error_;
};

TEST_F(TlsPeer, RelayStarReachesTargetThroughStunnelAndSocks) {
  PORTIVO_REQUIRE_PROGRAM("stunnel4");
  PORTIVO_REQUIRE_PROGRAM("danted");
  StunnelRelay relay;
  ASSERT_EQ(relay.error(), "");
  EchoTarget echo;
  uint8_t target[kWsAddrSize];
  address(echo.port(), target);
  int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  ASSERT_EQ(StackConnect(s, target, generic_get_socket_len(target)), 0)
      << StackGetLastError() << "\n" << relay.output();
  std::string text = "through the relay";
  ASSERT_EQ(StackSend(s, text.data(), int(text.size()), 0), int(text.size()));
  EXPECT_EQ(receive(s, text.size()), text);
  EXPECT_EQ(StackCloseSocket(s), 0);

  // The target by name: the SOCKS request inside the tunnel names it, and the
  // relay resolves it.
  auto named = pseudoTarget("localhost", echo.port());
  ASSERT_FALSE(named.empty());
  s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  ASSERT_EQ(StackConnect(s, named.data(), generic_get_socket_len(named.data())), 0) << StackGetLastError();
  text = "by name through the relay";
  ASSERT_EQ(StackSend(s, text.data(), int(text.size()), 0), int(text.size()));
  EXPECT_EQ(receive(s, text.size()), text);
  EXPECT_EQ(StackCloseSocket(s), 0);

  // Nothing listens on the target port: the relay answers "refused".
  uint16_t closedPort = testsupport::reservedLoopbackPort();
  address(closedPort, target);
  s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  EXPECT_EQ(StackConnect(s, target, generic_get_socket_len(target)), SSL_STATUS_SOCKS5_HANDSHAKE_FAILED);
  EXPECT_EQ(StackGetLastError(), SSL_STATUS_SOCKS5_CONNECTION_REFUSED);
  displaySSLError(1000000 + SSL_STATUS_SOCKS5_CONNECTION_REFUSED);
  EXPECT_STREQ(GetLastSSLErrorText(), "Connection refused.");
  StackCloseSocket(s);
}

// The relay's SOCKS reply and the host's first bytes can share one TLS
// record: what follows the reply belongs to the session.
TEST_F(TlsPeer, ProxyFirstBytesThroughStunnelAndSocks) {
  PORTIVO_REQUIRE_PROGRAM("stunnel4");
  PORTIVO_REQUIRE_PROGRAM("danted");
  StunnelRelay relay;
  ASSERT_EQ(relay.error(), "");
  testsupport::ScriptedPeer host(tdtest::greetThenEcho);
  uint8_t target[kWsAddrSize];
  address(host.port(), target);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    ASSERT_GT(s, 0);
    ASSERT_EQ(StackConnect(s, target, generic_get_socket_len(target)), 0) << StackGetLastError() << relay.output();
    tdtest::expectSessionToItsEnd(s);
    StackCloseSocket(s);
    if (HasFailure()) return;
  }
}

}  // namespace
