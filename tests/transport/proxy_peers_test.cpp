// The proxy protocols against real proxy servers on 127.0.0.1: tinyproxy for
// HTTP CONNECT and dante for SOCKS 4A and 5. The destination is an echo peer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "stack_io.h"
#include "transport/proxy/proxy_config.h"
#include "transport/proxy/proxy_layer.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

using namespace proxy_error;
using testsupport::PeerOptions;
using testsupport::PeerProcess;
using testsupport::ScriptedPeer;
using testsupport::TempDir;

// Credentials the engine would ask the user for, scripted per test.
struct Asked {
  // The members are static because the credential source is a plain function with no context
  // argument. The count goes up on each call, including those where the scripted user declines.
  static inline int count = 0;
  static inline std::string realm;
  static inline std::string user;
  static inline std::string password;
  static inline bool give = false;
  static int32_t source(ProxyCredentialRequest* r) {
    ++count;
    realm = r->realm;
    // A return of -1 stands for a user who gives no credentials; 0 means the request has been
    // filled in.
    if (!give) return -1;
    std::strncpy(r->userName, user.c_str(), sizeof r->userName - 1);
    std::strncpy(r->password, password.c_str(), sizeof r->password - 1);
    return 0;
  }
  // The realm is cleared too, so that a realm left by an earlier case cannot satisfy a later
  // check.
  static void reset(bool g = false, std::string u = "", std::string p = "") {
    count = 0;
    realm.clear();
    give = g;
    user = std::move(u);
    password = std::move(p);
  }
};

ProxyCfgData config(int32_t type, uint16_t port, const char* user = "", const char* password = "") {
  ProxyCfgData c;
  ProxyCfgDataInit(&c, type);
  ProxyCfgDataSet(&c, type, "127.0.0.1", port, nullptr);
  ProxyCfgDataSetCredentials(&c, user, password);
  c.timeoutMs = 5000;
  return c;
}

std::vector<uint8_t> loopback(uint16_t port) {
  std::vector<uint8_t> a(kWsAddrSize, 0);
  EXPECT_EQ(generic_resolve_single("127.0.0.1", a.data()), 0);
  generic_set_port(a.data(), port);
  return a;
}

// Gives each test a started socket layer, the scripted credential source and an echo peer of its
// own. A test that connects more than once closes socket_ and sets it back to -1 between connects,
// since connectThrough overwrites the handle and TearDown closes whatever is not -1.
class ProxyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(), 0);
    Asked::reset();
    ProxySetCredentialSource(Asked::source);
  }
  void TearDown() override {
    if (socket_ != -1) StackCloseSocket(socket_);
    // The source and the credential cache outlive a single test, so both are cleared here;
    // otherwise a password accepted in one test could answer the challenge of the next.
    ProxySetCredentialSource(nullptr);
    ProxyWipeCachedCredentials();
    WSACleanup();
  }

  // 0, or the last error of the failed connect.
  int connectThrough(const ProxyCfgData& cfg, const uint8_t* target) {
    // The stack is rebuilt from cfg before the socket is created, so each connect runs with its
    // own proxy settings. The socket stays in socket_ even when the connect fails, and the caller
    // still has to close it.
    EXPECT_EQ(ProxyBuildSocketStack(&cfg, nullptr, nullptr), 0);
    socket_ = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    EXPECT_NE(socket_, -1);
    if (StackConnect(socket_, target, target[0]) == 0) return 0;
    return StackGetLastError();
  }
  // The echo peer answers through the tunnel.
  void expectEcho() {
    const std::string text = "through the proxy and back";
    ASSERT_EQ(StackSend(socket_, text.data(), int(text.size()), 0), int(text.size()));
    std::string got(text.size(), '\0');
    size_t have = 0;
    // A stream may hand back the 26 bytes in several pieces, so reading goes on until all have
    // arrived. A return of 0 (closed) or below (error) fails the test instead of looping forever.
    while (have < got.size()) {
      int n = StackRecv(socket_, got.data() + have, int(got.size() - have), 0);
      ASSERT_GT(n, 0);
      have += size_t(n);
    }
    EXPECT_EQ(got, text);
  }

  int socket_ = -1;
  ScriptedPeer echo_{ScriptedPeer::echo};
};

// --- HTTP CONNECT ---------------------------------------------------------------

class Tinyproxy {
 public:
  // allowedPorts: the destinations CONNECT may reach.
  Tinyproxy(std::vector<uint16_t> allowedPorts, bool auth) : port_(testsupport::reservedLoopbackPort()) {
    std::string conf = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n" +
                       "LogLevel Info\nMaxClients 20\n";
    // Once ports are listed, tinyproxy refuses CONNECT to all others, which the "destination port
    // not allowed" case depends on.
    for (uint16_t p : allowedPorts) conf += "ConnectPort " + std::to_string(p) + "\n";
    if (auth) conf += "BasicAuth user pass\n";
    auto file = dir_.write("tinyproxy.conf", conf);
    PeerOptions o;
    // The -d option keeps tinyproxy in the foreground, so the process that was started is the
    // proxy itself and not a parent that exits at once.
    o.argv = {"tinyproxy", "-d", "-c", file.string()};
    o.readyTcpPort = port_;
    // The text is empty when the start succeeded; tests compare it with "" before they use the
    // port.
    error_ = peer_.start(o);
  }
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  uint16_t port_;
  // Declared before peer_ and therefore destroyed after it, so the directory with the
  // configuration file outlasts the process object.
  TempDir dir_;
  PeerProcess peer_;
  std::string error_;
};

TEST_F(ProxyPeer, HttpConnectWithoutAuthentication) {
  PORTIVO_REQUIRE_PROGRAM("tinyproxy");
  Tinyproxy proxy({echo_.port()}, false);
  ASSERT_EQ(proxy.error(), "");
  auto target = loopback(echo_.port());
  ASSERT_EQ(connectThrough(config(ProxyTunnel, proxy.port()), target.data()), 0);
  expectEcho();
  // An open proxy sends no challenge, so the user must not be asked.
  EXPECT_EQ(Asked::count, 0);
}

TEST_F(ProxyPeer, HttpConnectBasicRounds) {
  PORTIVO_REQUIRE_PROGRAM("tinyproxy");
  Tinyproxy proxy({echo_.port()}, true);
  ASSERT_EQ(proxy.error(), "");
  auto target = loopback(echo_.port());
  // Here user and password come from the settings, while askedUser and askedPassword are what the
  // scripted user answers if give is set. In "wrong password every round" the settings' "wrong" is
  // refused, the user then answers "bad" each time, and the connect gives up after the second
  // question, hence asked is 2. A user who declines ends it after one question.
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool give;
    const char* askedUser;
    const char* askedPassword;
    int result;
    int asked;
  } cases[] = {
      {"credentials asked for after the challenge", "", "", true, "user", "pass", 0, 1},
      {"credentials from the settings", "user", "pass", false, "", "", 0, 0},
      {"wrong password and none from the user", "user", "wrong", false, "", "", E_PROXYCONNERR_AUTH_FAILED, 1},
      {"wrong password every round", "user", "wrong", true, "user", "bad", E_PROXYCONNERR_AUTH_FAILED, 2},
      {"no credentials anywhere", "", "", false, "", "", E_PROXYCONNERR_AUTH_FAILED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves an accepted credential in the cache. Without this wipe, later cases
    // could succeed with it and never reach the round they are meant to test.
    ProxyWipeCachedCredentials();
    Asked::reset(c.give, c.askedUser, c.askedPassword);
    EXPECT_EQ(connectThrough(config(ProxyTunnel, proxy.port(), c.user, c.password), target.data()), c.result);
    EXPECT_EQ(Asked::count, c.asked);
    // When nobody was asked, the realm is still empty from the reset, so it is compared only after
    // a question.
    if (c.asked) {
      EXPECT_EQ(Asked::realm, "Tinyproxy");
    }
    if (c.result == 0) expectEcho();
    StackCloseSocket(socket_);
    socket_ = -1;
  }
  // The accepted credential is cached for the session and wiped at its end.
  Asked::reset();
  EXPECT_EQ(connectThrough(config(ProxyTunnel, proxy.port(), "user", "pass"), target.data()), 0);
  StackCloseSocket(socket_);
  socket_ = -1;
  // This configuration has no credentials and the scripted user would decline, so success with a
  // count of 0 can only come from the cache filled by the connect before.
  EXPECT_EQ(connectThrough(config(ProxyTunnel, proxy.port()), target.data()), 0);
  EXPECT_EQ(Asked::count, 0);
  StackCloseSocket(socket_);
  socket_ = -1;
  ProxyWipeCachedCredentials();
  // The same configuration fails once the cache is wiped: the user is asked one time and declines.
  EXPECT_EQ(connectThrough(config(ProxyTunnel, proxy.port()), target.data()), E_PROXYCONNERR_AUTH_FAILED);
  EXPECT_EQ(Asked::count, 1);
}

TEST_F(ProxyPeer, HttpConnectRefusalsAndFailures) {
  PORTIVO_REQUIRE_PROGRAM("tinyproxy");
  // Nothing listens on this port, yet the proxy is allowed to reach it. The proxy therefore tries
  // and fails, unlike notAllowed below, which it turns down by its own rule without trying.
  uint16_t closed = testsupport::reservedLoopbackPort();
  Tinyproxy proxy({echo_.port(), closed}, false);
  ASSERT_EQ(proxy.error(), "");
  uint16_t notAllowed = testsupport::reservedLoopbackPort();
  // The three results tell apart who failed: the proxy refused the request, the proxy could not
  // reach the destination, or the proxy itself did not accept the connection.
  struct Case {
    const char* name;
    uint16_t proxyPort;
    uint16_t targetPort;
    int result;
  } cases[] = {
      {"destination port not allowed", proxy.port(), notAllowed, E_PROXYCONNERR_PROXY_REFUSED},
      {"destination unreachable", proxy.port(), closed, E_PROXYCONNERR_PROXY_FAILED},
      {"proxy not listening", testsupport::reservedLoopbackPort(), echo_.port(), E_PROXYCONNERR_NOT_ACCEPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = loopback(c.targetPort);
    EXPECT_EQ(connectThrough(config(ProxyTunnel, c.proxyPort), target.data()), c.result);
    StackCloseSocket(socket_);
    socket_ = -1;
  }
}

TEST_F(ProxyPeer, ChainFailuresWithoutAPeer) {
  auto target = loopback(echo_.port());
  ProxyCfgData noHost = config(ProxyTunnel, 8080);
  // The host is emptied after config has set it, so the connect has to stop at the missing host
  // name.
  noHost.host[0] = '\0';
  EXPECT_EQ(connectThrough(noHost, target.data()), E_PROXYCONNERR_HOST_MISSING);
  StackCloseSocket(socket_);
  // Datagram sockets by protocol: HTTP CONNECT and SOCKS 4 carry only streams and report the
  // socket type as unsupported, while SOCKS 5 ends with a different error.
  struct Case {
    int32_t type;
    int result;
  } datagram[] = {{ProxyTunnel, E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED},
                  {ProxySocksV4, E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED},
                  {ProxySocksV5, E_PROXYCONNERR_ALLOC_FAILURE}};
  for (const auto& c : datagram) {
    ProxyCfgData cfg = config(c.type, 1);
    ASSERT_EQ(ProxyBuildSocketStack(&cfg, nullptr, nullptr), 0);
    // connectThrough opens only stream sockets, so this loop builds the stack and creates the UDP
    // socket itself.
    socket_ = StackSocket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp);
    ASSERT_NE(socket_, -1);
    EXPECT_EQ(StackConnect(socket_, target.data(), target[0]), -1);
    EXPECT_EQ(StackGetLastError(), c.result) << c.type;
    StackCloseSocket(socket_);
  }
  socket_ = -1;
  // A bypassed target is reached directly.
  ProxyCfgData bypass = config(ProxySocksV5, testsupport::reservedLoopbackPort());
  // The second pattern matches the target 127.0.0.1. No proxy listens on the configured port, so a
  // successful connect and echo show that the proxy was passed over.
  std::strcpy(bypass.bypassList, "10.*; 127.0.0.*");
  ASSERT_EQ(connectThrough(bypass, target.data()), 0);
  expectEcho();
}

// dante serves SOCKS 4 but not the 4A form (it connects to 0.0.0.x), so the
// name form is checked against a small SOCKS 4A server that relays to the
// echo peer after checking the request bytes.
TEST_F(ProxyPeer, Socks4aSendsTheNameOfAPseudoAddress) {
  std::string seen;
  std::mutex seenLock;
  // Declared after seen and seenLock, which the handler captures by reference, so the peer is
  // destroyed before them.
  ScriptedPeer socks4a([&](int fd) {
    uint8_t head[8];
    if (!ScriptedPeer::readExactly(fd, head, 8)) return;
    std::string rest;
    // After the eight fixed bytes come two strings, each ended by a zero byte: the user id, then
    // the host name. Their length is not sent ahead, so bytes are read one at a time until the
    // second zero.
    for (int zeros = 0; zeros < 2;) {
      char c;
      if (!ScriptedPeer::readExactly(fd, &c, 1)) return;
      if (c == 0) ++zeros;
      rest += c;
    }
    {
      // The request is stored before the grant goes out, so seen is complete by the time the
      // client's connect returns.
      std::lock_guard<std::mutex> g(seenLock);
      seen.assign(reinterpret_cast<char*>(head), 8);
      seen += rest;
    }
    // In a SOCKS 4 reply the first byte is 0 and the second is the status, where 0x5A means
    // granted.
    const uint8_t granted[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
    ScriptedPeer::writeAll(fd, granted, 8);
    char byte;
    // From here the handler echoes the bytes itself, so expectEcho works without a connection to
    // the requested port.
    while (ScriptedPeer::readExactly(fd, &byte, 1) && ScriptedPeer::writeAll(fd, &byte, 1)) {
    }
  });
  NrFlushAddressCache();
  ASSERT_EQ(ProxyBuildSocketStack(nullptr, nullptr, nullptr), 0);
  WsAddrInfo* pseudo = ProxyGetPseudoAddress("echo.only-the-proxy-knows");
  ASSERT_NE(pseudo, nullptr);
  // The address is copied out before the list that owns it is freed.
  std::vector<uint8_t> target(pseudo->ai_addr, pseudo->ai_addr + kWsAddrSize);
  mac_freeaddrinfo(pseudo);
  // Two different bytes make a swapped byte order visible in the request: 0x1234 must arrive as 12
  // 34.
  generic_set_port(target.data(), 0x1234);
  ASSERT_EQ(connectThrough(config(ProxySocksV4, socks4a.port()), target.data()), 0);
  expectEcho();
  std::lock_guard<std::mutex> g(seenLock);
  EXPECT_EQ(seen, std::string("\x04\x01\x12\x34\0\0\0\x01\0echo.only-the-proxy-knows\0", 35));
}

// --- SOCKS ----------------------------------------------------------------------------

// A throwaway system user for dante's user name method, removed again.
class SystemUser {
 public:
  // The process id keeps the names of parallel runs apart; process 4242 gets the user pxt4242.
  SystemUser() : name_("pxt" + std::to_string(getpid())), password_("pw-" + std::to_string(getpid())) {
    // The shell runs chpasswd only if useradd succeeded, and the exit status is that of the step
    // that failed, so ok_ is true only when the account exists and has its password.
    std::string add = "useradd -M -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1 && echo '" + name_ + ":" +
                      password_ + "' | chpasswd";
    ok_ = std::system(add.c_str()) == 0;
  }
  ~SystemUser() {
    // Runs even when ok_ is false, because useradd may have succeeded before chpasswd failed. A
    // failed removal is only reported, as a destructor has no test result to return.
    std::string del = "userdel " + name_ + " >/dev/null 2>&1";
    if (std::system(del.c_str()) != 0) std::fprintf(stderr, "could not remove user %s\n", name_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }

 private:
  std::string name_, password_;
  bool ok_ = false;
};

class Dante {
 public:
  Dante(const char* method, uint16_t blockedPort) : port_(testsupport::reservedLoopbackPort()) {
    // The first matching rule decides in dante, so the block rule for blockedPort has to stand
    // before the general pass rule; in the other order the blocked port would be reachable. The
    // method applies to the SOCKS request, while the client rule lets any loopback client connect
    // without authentication.
    std::string conf = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port_) +
                       "\nexternal: 127.0.0.1\nsocksmethod: " + method +
                       "\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
                       "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                       "socks block {\n from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                       std::to_string(blockedPort) +
                       "\n log: connect error\n}\n"
                       "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n log: connect error\n}\n";
    auto file = dir_.write("danted.conf", conf);
    PeerOptions o;
    o.argv = {"danted", "-f", file.string(), "-N", "1"};
    o.readyTcpPort = port_;
    error_ = peer_.start(o);
  }
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }
  // The log is sent to stderr by the configuration, and tests print this output when a connect
  // gives an unexpected result.
  std::string output() const { return peer_.output(); }

 private:
  uint16_t port_;
  TempDir dir_;
  PeerProcess peer_;
  std::string error_;
};

TEST_F(ProxyPeer, SocksConnectByAddressAndByName) {
  PORTIVO_REQUIRE_PROGRAM("danted");
  uint16_t blocked = testsupport::reservedLoopbackPort();
  Dante dante("none", blocked);
  ASSERT_EQ(dante.error(), "");
  const uint16_t port = echo_.port();
  // By address: nothing in the resolution cache names 127.0.0.1.
  auto byAddress = [port] {
    NrFlushAddressCache();
    return loopback(port);
  };
  // A name the device resolved goes to the proxy by name (address type 3).
  auto byName = [port] {
    WsAddrInfo* list = nullptr;
    std::vector<uint8_t> a(kWsAddrSize, 0);
    EXPECT_EQ(StackGetAddrInfo("localhost", nullptr, nullptr, &list), 0);
    // The list may hold IPv6 entries as well, and only an IPv4 one is copied. If there is none,
    // the buffer stays zero and the family check below fails.
    for (WsAddrInfo* ai = list; ai; ai = ai->ai_next)
      if (ai->ai_family == kWsAfInet) std::memcpy(a.data(), ai->ai_addr, kWsAddrSize);
    mac_freeaddrinfo(list);
    EXPECT_EQ(a[1], kWsAfInet);
    generic_set_port(a.data(), port);
    return a;
  };
  // A pseudo address stands for a name only the proxy resolves.
  auto byPseudo = [port] {
    NrFlushAddressCache();
    WsAddrInfo* pseudo = ProxyGetPseudoAddress("localhost");
    EXPECT_NE(pseudo, nullptr);
    std::vector<uint8_t> a(pseudo->ai_addr, pseudo->ai_addr + kWsAddrSize);
    mac_freeaddrinfo(pseudo);
    generic_set_port(a.data(), port);
    return a;
  };
  auto refused = [blocked] {
    NrFlushAddressCache();
    return loopback(blocked);
  };

  struct Case {
    const char* name;
    int32_t type;
    // A function rather than a finished address, because making the target also sets the state of
    // the resolution cache. It has to run just before its own connect; if all targets were made
    // with the table, a later flush would remove the name that byName needs.
    std::function<std::vector<uint8_t>()> target;
    // The same block rule shows up differently per protocol: as a protocol error with SOCKS 5 and
    // as a proxy failure with SOCKS 4.
    int result;
  } cases[] = {
      {"SOCKS 5 by IPv4 address", ProxySocksV5, byAddress, 0},
      {"SOCKS 5 by resolved name", ProxySocksV5, byName, 0},
      {"SOCKS 5 by pseudo address", ProxySocksV5, byPseudo, 0},
      {"SOCKS 4 by address", ProxySocksV4, byAddress, 0},
      {"version unknown", ProxySocksVersionUnknown, byPseudo, 0},
      {"SOCKS 5 blocked target", ProxySocksV5, refused, E_PROXYCONNERR_PROTOCOL_ERROR},
      {"SOCKS 4 blocked target", ProxySocksV4, refused, E_PROXYCONNERR_PROXY_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target functions resolve names and create pseudo addresses before connectThrough builds
    // the stack for the case, so a stack without a proxy is set up first.
    ASSERT_EQ(ProxyBuildSocketStack(nullptr, nullptr, nullptr), 0);
    std::vector<uint8_t> target = c.target();
    EXPECT_EQ(connectThrough(config(c.type, dante.port()), target.data()), c.result) << dante.output();
    if (c.result == 0 && StackGetLastError() == 0) expectEcho();
    StackCloseSocket(socket_);
    socket_ = -1;
  }
}

// A host speaks the moment the proxy has connected it; its first bytes often
// share a read with the proxy's reply and must reach the session.
TEST_F(ProxyPeer, ProxyFirstBytesReachTheSession) {
  PORTIVO_REQUIRE_PROGRAM("tinyproxy");
  PORTIVO_REQUIRE_PROGRAM("danted");
  // This peer sends first, without waiting for the client, which is what can put its greeting into
  // the same read as the proxy's reply.
  ScriptedPeer host(tdtest::greetThenEcho);
  Tinyproxy tinyproxy({host.port()}, false);
  ASSERT_EQ(tinyproxy.error(), "");
  Dante dante("none", testsupport::reservedLoopbackPort());
  ASSERT_EQ(dante.error(), "");
  struct Case {
    const char* name;
    int32_t type;
    uint16_t port;
  } cases[] = {{"tinyproxy CONNECT", ProxyTunnel, tinyproxy.port()},
               {"danted SOCKS 5", ProxySocksV5, dante.port()},
               {"danted SOCKS 4", ProxySocksV4, dante.port()}};
  auto target = loopback(host.port());
  for (const auto& c : cases) {
    // Whether the greeting and the reply share a read depends on timing, so one run proves little;
    // each proxy gets 20.
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
      ASSERT_EQ(connectThrough(config(c.type, c.port), target.data()), 0) << dante.output();
      tdtest::expectSessionToItsEnd(socket_);
      StackCloseSocket(socket_);
      socket_ = -1;
      // A failed ASSERT inside a helper leaves only that helper, so the test checks here and stops
      // instead of repeating the failure for the remaining runs.
      if (HasFailure()) return;
    }
  }
}

// A proxy that accepts and never answers ends the connect at the chain's
// time-out with "no answer", whatever protocol waits on it.
TEST_F(ProxyPeer, TimeoutsOfASilentProxy) {
  ScriptedPeer silent([](int fd) {
    char b[256];
    // Reads and drops everything until the client closes, so the connection stays open and only
    // the time-out can end the connect.
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  auto target = loopback(echo_.port());
  // SOCKS 5 is missing here because the "silent" case of the next test covers it.
  for (int32_t type : {ProxyTunnel, ProxySocksV4}) {
    SCOPED_TRACE(type);
    ProxyCfgData cfg = config(type, silent.port());
    cfg.timeoutMs = 1000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectThrough(cfg, target.data()), E_PROXYCONNERR_NO_ANSWER);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the connect really waited, with a little slack for timers. The
    // upper bound would catch a connect that ignored the 1000 ms and used the 5000 ms set by
    // config.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 5.0);
    StackCloseSocket(socket_);
    socket_ = -1;
  }
}

// A SOCKS 5 proxy that closes before its method reply is told at once, and
// one that says nothing is waited for until the chain's time-out, as every
// other proxy's first answer is.
TEST_F(ProxyPeer, Socks5MethodReplyThatNeverComes) {
  auto target = loopback(echo_.port());
  struct Case {
    const char* what;
    std::string sent;  // before closing; none: silent until the client closes
    bool closes;
    int result;
  } cases[] = {
      {"closed after the greeting", "", true, E_PROXYCONNERR_PROTOCOL_ERROR},
      {"closed after one byte", std::string("\x05", 1), true, E_PROXYCONNERR_PROTOCOL_ERROR},
      {"silent", "", false, E_PROXYCONNERR_NO_ANSWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer proxy([&c](int fd) {
      char b[256];
      // The greeting is read before closing, since closing a TCP socket with unread data can reset
      // the connection instead of ending it in order.
      if (::recv(fd, b, sizeof b, 0) <= 0) return;  // the greeting
      // A SOCKS 5 method reply has two bytes, so the single byte 05 leaves it half finished.
      // MSG_NOSIGNAL keeps a client that has already gone from killing the test process with
      // SIGPIPE.
      if (!c.sent.empty()) (void)::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
      if (c.closes) return;
      while (::recv(fd, b, sizeof b, 0) > 0) {
      }
    });
    ProxyCfgData cfg = config(ProxySocksV5, proxy.port());
    cfg.timeoutMs = 1000;
    EXPECT_EQ(connectThrough(cfg, target.data()), c.result);
    StackCloseSocket(socket_);
    socket_ = -1;
  }
}

TEST_F(ProxyPeer, SocksUserNameMethod) {
  PORTIVO_REQUIRE_PROGRAM("danted");
  PORTIVO_REQUIRE_PROGRAM("useradd");
  // Declared before dante, so the proxy object is destroyed first and the account is removed after
  // it.
  SystemUser user;
  ASSERT_TRUE(user.ok()) << "useradd/chpasswd failed (tests run as root)";
  Dante dante("username", testsupport::reservedLoopbackPort());
  ASSERT_EQ(dante.error(), "");
  auto target = loopback(echo_.port());
  const std::string wrong = "not-" + user.password();
  // With "refused every time" the settings' password fails and the user is asked three times
  // before the connect gives up, one more than with HTTP CONNECT. In "too long to send", 63 + 64 =
  // 127 characters end in the same error without a single question.
  struct Case {
    const char* name;
    std::string user, password;
    bool give;
    std::string askedUser, askedPassword;
    int result;
    int asked;
  } cases[] = {
      {"accepted", user.name(), user.password(), false, "", "", 0, 0},
      {"refused, nothing more from the user", user.name(), wrong, false, "", "", E_PROXYCONNERR_AUTH_FAILED, 1},
      {"refused, then the user's answer", user.name(), wrong, true, user.name(), user.password(), 0, 1},
      {"refused every time", user.name(), wrong, true, user.name(), wrong, E_PROXYCONNERR_AUTH_FAILED, 3},
      {"too long to send", std::string(63, 'u'), std::string(64, 'p'), false, "", "", E_PROXYCONNERR_AUTH_FAILED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case succeeds, and its cached credential must not help the refused cases that
    // follow.
    ProxyWipeCachedCredentials();
    Asked::reset(c.give, c.askedUser, c.askedPassword);
    ProxyCfgData cfg = config(ProxySocksV5, dante.port());
    ProxyCfgDataSetCredentials(&cfg, c.user.c_str(), c.password.c_str());
    int rc = connectThrough(cfg, target.data());
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(Asked::count, c.asked);
    if (c.asked) {
      // The SOCKS user name exchange carries no realm, so this fixed text is what the user is
      // shown in its place.
      EXPECT_EQ(Asked::realm, "SOCKS");
    }
    if (rc == 0) expectEcho();
    StackCloseSocket(socket_);
    socket_ = -1;
  }
}

}  // namespace
