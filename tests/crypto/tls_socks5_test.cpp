// SOCKS5 through the TLS library: the client against dante-server on
// loopback, our server side answering curl, and the private credential
// methods against a scripted gateway.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "crypto/tls/brenloc.h"
#include "crypto/tls/socks5.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using testsupport::PeerOptions;
using testsupport::PeerProcess;

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

SSL_STATUS socketRead(unsigned char* b, size_t cap, size_t* got, void* user) {
  int fd = *static_cast<int*>(user);
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return SSL_STATUS_TIMEOUT;
  ssize_t n = recv(fd, b, cap, 0);
  if (n <= 0) return SSL_STATUS_CONNECTION_CLOSED;
  *got = static_cast<size_t>(n);
  return 0;
}

SSL_STATUS socketWrite(const unsigned char* b, size_t n, void* user) {
  int fd = *static_cast<int*>(user);
  while (n > 0) {
    ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
    if (w <= 0) return SSL_STATUS_NETWORK_ERROR;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class TlsSocks5Test : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(initialiseBufferedBrenlocFunctionTable(&t, sizeof t), 0);
    ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
    ASSERT_EQ(t.initialiseContext_api(&ctx), 0);
    t.setRemotePeerForContext_api(ctx, 0x7F000001, 1080);
  }
  void TearDown() override {
    t.setCredentialsCallback_api(nullptr);
    t.destroyContext_api(&ctx);
    t.terminateBrenloc_api();
    TempDirTest::TearDown();
  }
  std::string startWeb(PeerProcess& web, uint16_t port) {
    tmp.write("www/hello.txt", "hello through the proxy\n");
    PeerOptions o;
    o.argv = {"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", (tmp / "www").string()};
    o.readyTcpPort = port;
    return web.start(o);
  }
  BrenlocFunctionTable t{};
  SslContext* ctx = nullptr;
};

TEST_F(TlsSocks5Test, ClientThroughDante) {
  PORTIVO_REQUIRE_PROGRAM("danted");
  PORTIVO_REQUIRE_PROGRAM("python3");
  uint16_t webPort = testsupport::reservedLoopbackPort(), proxyPort = testsupport::reservedLoopbackPort();
  uint16_t deadPort = testsupport::reservedLoopbackPort();
  PeerProcess web, dante;
  ASSERT_EQ(startWeb(web, webPort), "");
  auto conf = tmp.write("danted.conf", "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(proxyPort) +
                                           "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                                           "user.privileged: root\nuser.unprivileged: nobody\n"
                                           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                           "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n");
  PeerOptions o;
  o.argv = {"danted", "-f", conf.string(), "-N", "1"};
  o.readyTcpPort = proxyPort;
  ASSERT_EQ(dante.start(o), "");

  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    SSL_STATUS status;
  } cases[] = {{"by name", "localhost", webPort, 0},
               {"by address", "127.0.0.1", webPort, 0},
               {"refused target", "127.0.0.1", deadPort, 38}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int fd = connectTo(proxyPort);
    ASSERT_GE(fd, 0);
    SSL_STATUS rc = t.performSocks5ClientHandshake_api(ctx, socketRead, socketWrite, &fd, k.host.c_str(), k.port);
    EXPECT_EQ(rc, k.status) << t.getErrorString_api(ctx);
    if (rc == 0) {
      const char get[] = "GET /hello.txt HTTP/1.0\r\n\r\n";
      ASSERT_EQ(socketWrite(reinterpret_cast<const unsigned char*>(get), strlen(get), &fd), 0);
      EXPECT_NE(readAll(fd).find("hello through the proxy"), std::string::npos);
    } else {
      SslErrorRecord* rec = t.advancedErrorHandling_api(ctx);
      EXPECT_EQ(rec->category, 33);
      EXPECT_STREQ(t.getErrorParameter_api(ctx, 1), k.host.c_str());
      EXPECT_STREQ(t.getErrorParameter_api(ctx, 2), std::to_string(k.port).c_str());
    }
    close(fd);
  }
}

struct Relay {
  int listenFd = -1;
  BrenlocFunctionTable* t;
  SSL_STATUS status = -1;
  std::string host;
};

SSL_STATUS connectTarget(const char* host, uint16_t port, char* bound, uint16_t* boundPort, void* user) {
  auto* fds = static_cast<int*>(user);
  fds[1] = strcmp(host, "localhost") == 0 || strcmp(host, "127.0.0.1") == 0 ? connectTo(port) : -1;
  if (fds[1] < 0) return SSL_STATUS_SOCKS5_CONNECTION_REFUSED;
  snprintf(bound, 256, "%s", "127.0.0.1");
  *boundPort = port;
  return 0;
}

TEST_F(TlsSocks5Test, ServerSideAnswersCurl) {
  PORTIVO_REQUIRE_PROGRAM("curl");
  PORTIVO_REQUIRE_PROGRAM("python3");
  uint16_t webPort = testsupport::reservedLoopbackPort();
  PeerProcess web;
  ASSERT_EQ(startWeb(web, webPort), "");
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  listen(lfd, 4);
  uint16_t proxyPort = ntohs(a.sin_port);
  SslContext* server = nullptr;
  ASSERT_EQ(t.initialiseContext_api(&server), 0);
  SSL_STATUS served = -1;
  std::thread proxy([&] {
    int fds[2] = {accept(lfd, nullptr, nullptr), -1};
    served = t.performSocks5ServerHandshake_api(server, ctx, socketRead, socketWrite, connectTarget, fds);
    if (served == 0) {
      // Relay both ways until either side closes.
      for (bool open = true; open;) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(p, 2, 5000) <= 0) break;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          char buf[4096];
          ssize_t n = recv(fds[i], buf, sizeof buf, 0);
          open = n > 0 && send(fds[1 - i], buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  std::string out;
  int rc = testsupport::runCommand("curl -sS -m 10 --socks5-hostname 127.0.0.1:" + std::to_string(proxyPort) +
                                       " http://localhost:" + std::to_string(webPort) + "/hello.txt",
                                   &out);
  proxy.join();
  close(lfd);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(served, 0);
  EXPECT_NE(out.find("hello through the proxy"), std::string::npos) << out;
  t.destroyContext_api(&server);
}

// A scripted peer: what it will send, and what it was sent.
struct Script {
  std::vector<unsigned char> in;
  size_t pos = 0;
  std::vector<unsigned char> out;
};

SSL_STATUS scriptRead(unsigned char* b, size_t cap, size_t* got, void* user) {
  auto* s = static_cast<Script*>(user);
  if (s->pos >= s->in.size()) return SSL_STATUS_CONNECTION_CLOSED;
  size_t n = std::min(cap, s->in.size() - s->pos);
  n = std::min<size_t>(n, 3);  // dribble: the exchange must not assume whole messages
  memcpy(b, s->in.data() + s->pos, n);
  s->pos += n;
  *got = n;
  return 0;
}

SSL_STATUS scriptWrite(const unsigned char* b, size_t n, void* user) {
  auto* s = static_cast<Script*>(user);
  s->out.insert(s->out.end(), b, b + n);
  return 0;
}

void units(std::vector<unsigned char>& b, const std::string& ascii) {
  b.push_back(static_cast<unsigned char>(ascii.size()));
  for (char c : ascii) {
    b.push_back(0);
    b.push_back(static_cast<unsigned char>(c));
  }
}

const std::vector<unsigned char> kConnectOk = {0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90};

std::atomic<int> g_calls{0};  // handshakes may run on several threads
int g_answerMode = 0;  // 0 normal, 1 always one short, 2 a 300-unit answer

int credentials(const uint16_t*, int count, Socks5CredentialItem* items, Socks5Allocator allocate) {
  ++g_calls;
  if (count == 0) return 0;  // the final message
  for (int i = 0; i < count; ++i) {
    if (items[i].type > 5) continue;
    size_t n = g_answerMode == 2 ? 300 : 5;
    items[i].answer = allocate(static_cast<uint32_t>(n + 1));
    for (size_t k = 0; k < n; ++k) items[i].answer[k] = static_cast<uint16_t>('a' + i);
    items[i].answer[n] = 0;
  }
  return g_answerMode == 1 ? count - 1 : count;
}

TEST_F(TlsSocks5Test, CredentialMethodsAndTickets) {
  struct Row {
    const char* name;
    bool callback;
    int answerMode;
    std::vector<unsigned char> greeting;  // what the client must offer
    unsigned char method;                 // what the gateway picks
    SSL_STATUS status;
  };
  // Gateway script for 0x80: a request (prompt, user, password, a ticket
  // to keep), the final message, then the CONNECT reply.
  std::vector<unsigned char> request = {0x01};
  units(request, "Log on");
  request.push_back(3);
  request.push_back(0x00);
  units(request, "user");
  request.push_back(0x01);
  units(request, "pass");
  request.insert(request.end(), {0x06, 0x00, 0x00, 0x00, 0x02, 'T', '1'});
  std::vector<unsigned char> final = {0x00};
  units(final, "Welcome");
  final.push_back(0);

  const std::vector<Row> rows = {
      {"no callback offers only 0x00", false, 0, {0x05, 0x01, 0x00}, 0x00, 0},
      {"callback offers 0x80", true, 0, {0x05, 0x02, 0x00, 0x80}, 0x80, 0},
      {"a kept ticket offers 0x81", true, 0, {0x05, 0x03, 0x00, 0x80, 0x81}, 0x81, 0},
      {"gateway refuses every method", true, 0, {0x05, 0x03, 0x00, 0x80, 0x81}, 0xFF, 34},
      {"callback that keeps answering short", true, 1, {0x05, 0x03, 0x00, 0x80, 0x81}, 0x80, 74},
      {"answers are cut at 255 units", true, 2, {0x05, 0x03, 0x00, 0x80, 0x81}, 0x80, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    t.setCredentialsCallback_api(row.callback ? credentials : nullptr);
    g_calls = 0;
    g_answerMode = row.answerMode;
    Script s;
    s.in = {0x05, row.method};
    if (row.method == 0x80 || row.method == 0x81) {
      s.in.insert(s.in.end(), request.begin(), request.end());
      s.in.insert(s.in.end(), final.begin(), final.end());
    }
    s.in.insert(s.in.end(), kConnectOk.begin(), kConnectOk.end());
    EXPECT_EQ(t.performSocks5ClientHandshake_api(ctx, scriptRead, scriptWrite, &s, "host.test", 8080), row.status);
    ASSERT_GE(s.out.size(), row.greeting.size());
    EXPECT_EQ(std::vector<unsigned char>(s.out.begin(), s.out.begin() + row.greeting.size()), row.greeting);
    std::vector<unsigned char> rest(s.out.begin() + row.greeting.size(), s.out.end());
    if (row.method == 0x81) {
      // The kept ticket goes first, as one type-7 item.
      std::vector<unsigned char> ticket = {0x01, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00, 0x02, 'T', '1'};
      ASSERT_GE(rest.size(), ticket.size());
      EXPECT_EQ(std::vector<unsigned char>(rest.begin(), rest.begin() + ticket.size()), ticket);
      rest.erase(rest.begin(), rest.begin() + ticket.size());
    }
    if (row.answerMode == 1) {
      EXPECT_EQ(g_calls.load(), kSocks5MaxCredentialRounds);
    }
    if (row.status != 0 || row.method == 0x00) continue;
    // 01 00 03, user answer, password answer, empty answer for the ticket.
    size_t n = row.answerMode == 2 ? 255 : 5;
    ASSERT_GE(rest.size(), 3u + 2 * (2 + 2 * n) + 5);
    EXPECT_EQ(rest[0], 0x01);
    EXPECT_EQ(rest[2], 0x03);
    EXPECT_EQ(rest[3], 0x00);
    EXPECT_EQ(rest[4], n);
    EXPECT_EQ(rest[5], 0x00);
    EXPECT_EQ(rest[6], 'a');
    size_t t6 = 3 + 2 * (2 + 2 * n);
    EXPECT_EQ(std::vector<unsigned char>(rest.begin() + t6, rest.begin() + t6 + 5),
              (std::vector<unsigned char>{0x06, 0, 0, 0, 0}));
    EXPECT_EQ(g_calls.load(), 2);  // the request, then the final message's text
    // Then the CONNECT request, the target always as a name.
    std::vector<unsigned char> connect = {0x05, 0x01, 0x00, 0x03, 9, 'h', 'o', 's', 't', '.', 't', 'e', 's', 't', 0x1F, 0x90};
    ASSERT_GE(rest.size(), connect.size());
    EXPECT_EQ(std::vector<unsigned char>(rest.end() - connect.size(), rest.end()), connect);
  }
}

// Keeps a ticket of `size` bytes for the peer at `address` (a gateway's
// type-6 item in a 0x80 exchange); the status of the exchange.
SSL_STATUS keepTicket(const BrenlocFunctionTable& t, SslContext* ctx, uint32_t address, size_t size) {
  t.setRemotePeerForContext_api(ctx, address, 1080);
  Script s;
  s.in = {0x05, 0x80, 0x01};
  units(s.in, "Log on");
  s.in.insert(s.in.end(), {0x01, 0x06, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
  s.in.resize(s.in.size() + size, 'T');
  s.in.push_back(0x00);
  units(s.in, "Welcome");
  s.in.push_back(0);
  s.in.insert(s.in.end(), kConnectOk.begin(), kConnectOk.end());
  return t.performSocks5ClientHandshake_api(ctx, scriptRead, scriptWrite, &s, "host.test", 8080);
}

// Whether the client offers a kept ticket (method 0x81) to the peer at `address`.
bool offersTicket(const BrenlocFunctionTable& t, SslContext* ctx, uint32_t address) {
  t.setRemotePeerForContext_api(ctx, address, 1080);
  Script s;
  s.in = {0x05, 0xFF};
  t.performSocks5ClientHandshake_api(ctx, scriptRead, scriptWrite, &s, "host.test", 8080);
  return s.out.size() >= 5 && s.out[1] == 3 && s.out[4] == 0x81;
}

TEST_F(TlsSocks5Test, TicketStoreKeepsTheNewestWithinItsBounds) {
  t.setCredentialsCallback_api(credentials);
  g_answerMode = 0;
  const uint32_t base = 0x0A000001;
  // Count: one peer past the limit pushes out the first.
  for (uint32_t i = 0; i <= kSocks5TicketMaxCount; ++i) ASSERT_EQ(keepTicket(t, ctx, base + i, 16), 0) << i;
  EXPECT_FALSE(offersTicket(t, ctx, base));
  EXPECT_TRUE(offersTicket(t, ctx, base + 1));
  EXPECT_TRUE(offersTicket(t, ctx, base + kSocks5TicketMaxCount));
  // Replacing a ticket makes it the newest: peer 1 outlives peer 2.
  ASSERT_EQ(keepTicket(t, ctx, base + 1, 16), 0);
  ASSERT_EQ(keepTicket(t, ctx, base + 100, 16), 0);
  EXPECT_TRUE(offersTicket(t, ctx, base + 1));
  EXPECT_FALSE(offersTicket(t, ctx, base + 2));
  // Bytes: large tickets push out the oldest until the total fits.
  const size_t big = kSocks5TicketMaxBytes;
  const uint32_t far = 0x0B000001;
  const size_t fit = kSocks5TicketMaxTotalBytes / big;
  for (uint32_t i = 0; i < fit; ++i) ASSERT_EQ(keepTicket(t, ctx, far + i, big), 0) << i;
  EXPECT_TRUE(offersTicket(t, ctx, far));
  EXPECT_FALSE(offersTicket(t, ctx, base + 100));  // the small ones went first
  ASSERT_EQ(keepTicket(t, ctx, far + uint32_t(fit), big), 0);
  EXPECT_FALSE(offersTicket(t, ctx, far));
  EXPECT_TRUE(offersTicket(t, ctx, far + 1));
  EXPECT_TRUE(offersTicket(t, ctx, far + uint32_t(fit)));
  // One over the limit is not kept, and the stale one it replaces goes too.
  ASSERT_EQ(keepTicket(t, ctx, far + 1, big + 1), 0);
  EXPECT_FALSE(offersTicket(t, ctx, far + 1));
  EXPECT_TRUE(offersTicket(t, ctx, far + 2));
}

// Handshakes on several threads keep and read tickets at once: each reader
// gets a whole ticket of its own (ASan saw freed memory before the lock).
TEST_F(TlsSocks5Test, TicketStoreServesHandshakesOnManyThreads) {
  t.setCredentialsCallback_api(credentials);
  g_answerMode = 0;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (uint32_t n = 0; n < 4; ++n)
    threads.emplace_back([&, n] {
      SslContext* own = nullptr;
      if (t.initialiseContext_api(&own) != 0) {
        ++failures;
        return;
      }
      for (uint32_t i = 0; i < 150; ++i) {
        // Every thread churns the same few peers, so stores replace and drop
        // tickets that others are reading.
        uint32_t address = 0x0C000001 + (i + n) % (kSocks5TicketMaxCount + 8);
        if (keepTicket(t, own, address, 64 + i) != 0) ++failures;
        offersTicket(t, own, address + 1);
      }
      t.destroyContext_api(&own);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(TlsSocks5Test, BadInputIsRefused) {
  struct Row {
    const char* name;
    std::string host;
    std::vector<unsigned char> in;
    SSL_STATUS status;
    size_t written;  // bytes the client may have sent
  } rows[] = {
      {"host name over 255 bytes", std::string(256, 'a'), {}, 33, 0},
      {"gateway of version 4", "host.test", {0x04, 0x00}, 21, 3},
      {"reply code 5", "host.test", {0x05, 0x00, 0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0}, 38, 19},
      {"IPv6 bound address is skipped", "host.test",
       {0x05, 0x00, 0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90}, 0, 19},
      {"short connect reply", "host.test", {0x05, 0x00, 0x05, 0x00}, 22, 19},
      {"bound address of type 9", "host.test", {0x05, 0x00, 0x05, 0x00, 0x00, 0x09}, 23, 19},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.in = row.in;
    EXPECT_EQ(t.performSocks5ClientHandshake_api(ctx, scriptRead, scriptWrite, &s, row.host.c_str(), 8080), row.status);
    EXPECT_EQ(s.out.size(), row.written);
  }
  // Server side: a client that offers only method 0x02 is told 0xFF.
  SslContext* server = nullptr;
  ASSERT_EQ(t.initialiseContext_api(&server), 0);
  Script s2;
  s2.in = {0x05, 0x01, 0x02};
  EXPECT_EQ(t.performSocks5ServerHandshake_api(server, ctx, scriptRead, scriptWrite, connectTarget, &s2), 34);
  EXPECT_EQ(s2.out, (std::vector<unsigned char>{0x05, 0xFF}));
  t.destroyContext_api(&server);
}

}  // namespace
