// Who is blamed: faults the client finds in what arrived are reported as
// the client's findings, alerts the server sends as the server's.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/peer.h"
#include "tls_client_helper.h"

namespace {

using tlstest::Client;

// Answers whatever it is sent with the given bytes, then closes.
class ScriptedServer {
 public:
  ScriptedServer(uint16_t port, std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
    if (ok_) thread_ = std::thread([this] {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        if (recv(c, buf, sizeof buf, 0) > 0) (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        close(c);
      });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  std::string reply_;
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

class TlsErrorText : public tlstest::TlsLibraryTest {
 protected:
  std::string startServer(testsupport::PeerProcess& server, uint16_t port, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", pki.serverCert.string(), "-key", pki.serverKey.string(), "-tls1_2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testsupport::PeerOptions o;
    o.argv = argv;
    o.readyText = "ACCEPT";
    return server.start(o);
  }

  // The first whole record the server sent, read off the socket (and
  // nothing of the next one).
  static std::vector<unsigned char> readRecord(int fd) {
    std::vector<unsigned char> bytes;
    unsigned char buf[4096];
    for (;;) {
      if (bytes.size() >= 5 && bytes.size() >= 5u + (size_t(bytes[3]) << 8 | bytes[4])) {
        bytes.resize(5u + (size_t(bytes[3]) << 8 | bytes[4]));
        break;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
  }

  SSL_STATUS decrypt(Client& c, const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> out(kSslBufferSize);
    size_t used = 0, outLen = out.size();
    return t.doDecryptData_api(c.ctx, bytes.data(), bytes.size(), &used, out.data(), &outLen);
  }
};

// What a server answers to the ClientHello, judged by the client.
TEST_F(TlsErrorText, ServerHellosTheClientRejects) {
  // A well-formed ServerHello that picks TLS 1.0, which was not offered.
  std::string tls10Hello = {0x16, 0x03, 0x01, 0x00, 0x2A, 0x02, 0x00, 0x00, 0x26, 0x03, 0x01};
  tls10Hello += std::string(32, '\x5A') + std::string{0x00, 0x00, 0x2F, 0x00};
  struct Case {
    const char* name;
    std::string reply;
    SSL_STATUS status;
    std::vector<std::string> parts;  // the text starts with the first and holds the others
  } cases[] = {
      {"no TLS at all", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", SSL_STATUS_BAD_SSL_PACKET,
       {"An unclassified SSL protocol error occurred. (error code: ", "wrong version number"}},
      {"a version that was not offered", tls10Hello, SSL_STATUS_PROTOCOL_VERSION_MISMATCH,
       {"Attempted to connect using the (TLS V1.2) protocol(s).  The server is configured for TLS V1.0."}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint16_t port = testsupport::reservedLoopbackPort();
    ScriptedServer server(port, k.reply);
    ASSERT_TRUE(server.ok());
    Client c(t);
    ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
    ASSERT_TRUE(c.connectTcp(port));
    EXPECT_EQ(c.handshake(), k.status);
    std::string message = c.errorText();
    EXPECT_EQ(message.rfind(k.parts[0], 0), 0u) << message;
    for (const auto& part : k.parts) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_EQ(message.find("alert"), std::string::npos) << message;
  }
}

// Records altered or malformed on the way: found by the client, after a
// good handshake with a real server.
TEST_F(TlsErrorText, RecordsTheClientRejects) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  struct Case {
    const char* name;
    SSL_STATUS status;
    const char* message;  // start of the text
  };
  const Case cases[] = {
      {"altered record", SSL_STATUS_MESSAGE_ALTERED, "The cryptographic security of the SSL connection has been compromised."},
      {"record longer than any record may be", SSL_STATUS_BAD_SSL_PACKET,
       "An unclassified SSL protocol error occurred. (error code: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::PeerProcess server;
    uint16_t port = testsupport::reservedLoopbackPort();
    ASSERT_EQ(startServer(server, port, {"-www"}), "");
    Client c(t);
    ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
    ASSERT_TRUE(c.connectTcp(port));
    ASSERT_EQ(c.handshake(), SSL_STATUS_HANDSHAKE_COMPLETE) << c.errorText();
    std::vector<unsigned char> record;
    if (k.status == SSL_STATUS_MESSAGE_ALTERED) {
      ASSERT_EQ(c.send("GET / HTTP/1.0\r\n\r\n"), 0);
      record = readRecord(c.fd);
      ASSERT_GT(record.size(), 5u);
      ASSERT_EQ(record[0], 0x17);  // application data
      record.back() ^= 0x01;
    } else {
      record = {0x17, 0x03, 0x03, 0x48, 0x01};
      record.resize(64, 0xAB);
    }
    EXPECT_EQ(decrypt(c, record), k.status);
    std::string message = c.errorText();
    EXPECT_EQ(message.rfind(k.message, 0), 0u) << message;
    EXPECT_EQ(message.find("alert"), std::string::npos) << message;
  }
}

// The contrast: an alert the server did send is still the server's.
TEST_F(TlsErrorText, AnAlertTheServerSentIsTheServers) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  // Asks for a client certificate that the client does not have.
  ASSERT_EQ(startServer(server, port, {"-Verify", "1", "-www"}), "");
  Client c(t);
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
  ASSERT_TRUE(c.connectTcp(port));
  EXPECT_EQ(c.handshake(), SSL_STATUS_ALERT_HANDSHAKE_FAILED);
  EXPECT_STREQ(c.errorText(), "Attempted to connect using the (TLS V1.2) protocol(s).  The server rejected the connection.");
}

}  // namespace
