// DTLS through the memory buffers; the test owns the UDP socket and moves
// whole datagrams between it and the library.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/peer.h"
#include "tls_client_helper.h"

namespace {

// Carries a DTLS 1.2 handshake and one message each way between the library's buffers and a UDP
// socket connected to openssl s_server. The handshake loop passes each received datagram to the
// library and sends what it produces, reading the socket only when the library has nothing to
// send. The in and out buffers are then used again for the data exchange.
class TlsDtlsTest : public tlstest::TlsLibraryTest {};

// Returns the datagram's length, or -1 on a timeout. The vector is not resized: its size is the
// capacity, and bytes past the returned length are left from earlier use.
int recvDatagram(int fd, std::vector<unsigned char>& buf, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return -1;
  return static_cast<int>(recv(fd, buf.data(), buf.size(), 0));
}

TEST_F(TlsDtlsTest, Dtls12HandshakeWithCookieExchangeAndData) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  uint16_t port = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  // With -listen the server answers the first ClientHello with a cookie request and goes on only
  // when the cookie comes back.
  o.argv = {"openssl", "s_server", "-dtls1_2", "-listen", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            pki.serverCert.string(), "-key", pki.serverKey.string()};
  o.readyText = "ACCEPT";
  o.withStdin = true;
  ASSERT_EQ(server.start(o), "");

  tlstest::Client c(t);
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_DTLS, "tls.test", port), 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  c.fd = fd;  // closed by the client helper
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a UDP socket this sends nothing; it fixes the peer so that plain send() and recv() work.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  std::vector<unsigned char> in(kSslBufferSize), out(kSslBufferSize);
  size_t inLen = 0;
  SSL_STATUS rc = 0;
  int datagramsIn = 0;
  for (int round = 0; round < 40 && rc == 0; ++round) {
    size_t outLen = out.size();
    rc = t.doClientHandshake_api(c.ctx, in.data(), inLen, out.data(), &outLen);
    // Output is sent before rc is looked at, because the call that completes the handshake may
    // also produce bytes the server needs.
    if (outLen) {
      ASSERT_EQ(send(fd, out.data(), outLen, 0), static_cast<ssize_t>(outLen));
    }
    if (rc != 0) break;
    inLen = 0;
    // After sending, the library is called again with no input in case it has more to send; only a
    // silent call leads to waiting.
    if (outLen) continue;
    int n = recvDatagram(fd, in, 5000);
    ASSERT_GT(n, 0) << "no datagram from the server; " << server.output();
    inLen = n;
    ++datagramsIn;
  }
  ASSERT_EQ(rc, SSL_STATUS_HANDSHAKE_COMPLETE) << c.errorText();
  EXPECT_GE(datagramsIn, 2);  // the HelloVerifyRequest, then the server's flight
  EXPECT_STREQ(t.getProtocolVersionName_api(c.ctx), "DTLSv1.2");
  EXPECT_EQ(t.getSessionStrength_api(c.ctx), 256);

  const std::string text = "datagram hello\n";
  size_t used = 0, outLen = out.size();
  ASSERT_EQ(t.doEncryptData_api(c.ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size(), &used,
                                out.data(), &outLen),
            0);
  EXPECT_EQ(used, text.size());
  ASSERT_EQ(send(fd, out.data(), outLen, 0), static_cast<ssize_t>(outLen));
  EXPECT_TRUE(server.waitForOutput("datagram hello", std::chrono::seconds(5))) << server.output();

  ASSERT_TRUE(server.sendInput("reply\n"));
  std::string got;
  for (int i = 0; i < 10 && got.find("reply") == std::string::npos; ++i) {
    int n = recvDatagram(fd, in, 5000);
    ASSERT_GT(n, 0);
    size_t plainLen = out.size();
    SSL_STATUS s = t.doDecryptData_api(c.ctx, in.data(), n, &used, out.data(), &plainLen);
    // A datagram need not yield application text; an incomplete status just means trying the next
    // one.
    ASSERT_TRUE(s == 0 || s == SSL_STATUS_MESSAGE_INCOMPLETE) << s;
    got.append(reinterpret_cast<char*>(out.data()), plainLen);
  }
  EXPECT_NE(got.find("reply"), std::string::npos);
}

}  // namespace
