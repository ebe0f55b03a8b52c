// TLS over memory buffers against a real openssl s_server on loopback.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include "crypto/vlt/vlt.h"
#include "support/peer.h"
#include "tls_client_helper.h"

namespace {

using tlstest::Client;

// Runs an openssl s_server child on a loopback port, talks to it through the library's function
// table and checks statuses, decrypted text and error messages. The tests with a server start it
// first, then prepare a context, connect and shake hands, since each step uses what the one before
// left in the Client. Protocol versions and handshake failures are tables of cases run by
// parameterised tests. The last two tests use the callback form, where the library calls read and
// write functions instead of being handed buffers.
class TlsConnectionTest : public tlstest::TlsLibraryTest {
 protected:
  // Gives back the text from PeerProcess::start(), which callers compare with an empty string for
  // success. The flags in extra follow the fixed arguments.
  std::string startServer(testsupport::PeerProcess& server, uint16_t port, const std::filesystem::path& cert,
                          const std::filesystem::path& key, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                     cert.string(), "-key", key.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testsupport::PeerOptions o;
    o.argv = argv;
    // s_server prints ACCEPT once its socket listens; a connect made before that would be refused.
    o.readyText = "ACCEPT";
    o.withStdin = true;
    return server.start(o);
  }
};

// One row per protocol version: the flag that holds the server to it, and the version and cipher
// names the library must then report. The name field ends up in the test's name, so it may hold
// only letters, digits and underscores.
struct VersionCase {
  const char* name;
  const char* serverFlag;
  const char* protocol;
  const char* cipher;
};

class TlsVersionTest : public TlsConnectionTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersionTest, HandshakeSplitRecordsAndCloseNotify) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  const VersionCase& vc = GetParam();
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(startServer(server, port, pki.serverCert, pki.serverKey, {vc.serverFlag, "-www"}), "");
  Client c(t);
  // Both rows use this mask, so it must also let the tls13 row negotiate TLS 1.3.
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
  ASSERT_TRUE(c.connectTcp(port));
  ASSERT_EQ(c.handshake(), SSL_STATUS_HANDSHAKE_COMPLETE) << c.errorText();
  EXPECT_STREQ(t.getProtocolVersionName_api(c.ctx), vc.protocol);
  EXPECT_STREQ(t.getCipherName_api(c.ctx), vc.cipher);
  EXPECT_EQ(t.getSessionStrength_api(c.ctx), 256);
  EXPECT_EQ(t.getSessionByteOverhead_api(c.ctx), 53);
  ASSERT_EQ(t.getPeerCertificateCount_api(c.ctx), 2);  // leaf and the CA
  int derLen = 0;
  EXPECT_NE(t.getPeerCertificateByIndex_api(c.ctx, 0, &derLen), nullptr);
  EXPECT_GT(derLen, 0);
  // Two certificates have indexes 0 and 1, so 2 is the first index past the end and must give
  // null.
  EXPECT_EQ(t.getPeerCertificateByIndex_api(c.ctx, 2, &derLen), nullptr);

  ASSERT_EQ(c.send("GET / HTTP/1.0\r\n\r\n"), 0);
  // Fed to the library seven bytes at a time, so every record arrives split;
  // the server ends its page with close_notify.
  std::string page;
  // The expected status is the close alert and not 0, so the call has to read through the page to
  // the end of the stream.
  EXPECT_EQ(c.receiveUntil("", page, 7), SSL_STATUS_ALERT_CLOSE_NOTIFY);
  // The page is the server's own account of the connection, which checks the negotiated version
  // independently of what the library reported.
  EXPECT_NE(page.find("New, " + std::string(vc.protocol)), std::string::npos) << page;
  EXPECT_NE(page.find("</HTML>"), std::string::npos) << page;
  size_t used = 0;
  unsigned char out[64];
  size_t outLen = sizeof out;
  // The close is remembered: a call with no new input reports it again instead of asking for more
  // bytes.
  EXPECT_EQ(t.doDecryptData_api(c.ctx, nullptr, 0, &used, out, &outLen), SSL_STATUS_ALERT_CLOSE_NOTIFY);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TlsVersionTest,
    ::testing::Values(VersionCase{"tls12", "-tls1_2", "TLSv1.2", "ECDHE-RSA-AES256-GCM-SHA384"},
                      VersionCase{"tls13", "-tls1_3", "TLSv1.3", "TLS_AES_256_GCM_SHA384"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsConnectionTest, ClientDataAndCloseNotifyReachTheServer) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(startServer(server, port, pki.serverCert, pki.serverKey, {"-tls1_2"}), "");
  Client c(t);
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
  ASSERT_TRUE(c.connectTcp(port));
  ASSERT_EQ(c.handshake(), SSL_STATUS_HANDSHAKE_COMPLETE) << c.errorText();
  // A plaintext larger than one record goes out as several.
  std::string big(40000, 'a');
  // A record holds at most 16384 plaintext bytes, so these 40005 bytes need at least three (16384
  // + 16384 + 7237). The server prints what it decrypts, so seeing TAIL shows that the last record
  // got through too.
  big += "TAIL\n";
  ASSERT_EQ(c.send(big), 0);
  ASSERT_TRUE(server.waitForOutput("TAIL", std::chrono::seconds(5)));
  ASSERT_TRUE(server.sendInput("from the server\n"));
  std::string got;
  ASSERT_EQ(c.receiveUntil("from the server", got), 0);
  unsigned char tiny[4];
  size_t tinyLen = sizeof tiny;
  // Four bytes cannot hold even the five-byte record header. The call must refuse and put a larger
  // size in tinyLen, and the refusal must leave the connection fit for the real close below.
  EXPECT_EQ(t.doGenerateClose_api(c.ctx, tiny, &tinyLen), SSL_STATUS_BUFFER_TOO_SMALL);
  EXPECT_GT(tinyLen, sizeof tiny);
  ASSERT_EQ(c.sendClose(), 0);
  EXPECT_TRUE(server.waitForOutput("DONE", std::chrono::seconds(5))) << server.output();
}

TEST_F(TlsConnectionTest, RecordsInOneBufferComeOutThroughASmallOutput) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(startServer(server, port, pki.serverCert, pki.serverKey, {"-tls1_2", "-www"}), "");
  Client c(t);
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
  ASSERT_TRUE(c.connectTcp(port));
  ASSERT_EQ(c.handshake(), SSL_STATUS_HANDSHAKE_COMPLETE) << c.errorText();
  ASSERT_EQ(c.send("GET / HTTP/1.0\r\n\r\n"), 0);
  // Every record of the page and the close in one buffer, as a socket
  // read may deliver them. The server may keep the socket open waiting for
  // our close_notify, so reading stops at its alert record (TLS 1.2 record
  // headers name their type in the clear).
  std::vector<unsigned char> wire;
  unsigned char buf[4096];
  // Walks the records from the start of wire on each call. Bytes 3 and 4 of a header are the
  // big-endian body length: 0x01 0x2C gives 300, so the next record starts 305 bytes further on.
  auto holdsAlert = [&wire] {
    for (size_t at = 0; at + 5 <= wire.size();) {
      size_t len = (size_t(wire[at + 3]) << 8) | wire[at + 4];
      // A record still cut short means more must be read. As this comes before the type check, the
      // loop below stops only when the whole alert is in wire.
      if (at + 5 + len > wire.size()) return false;
      if (wire[at] == 21) return true;
      at += 5 + len;
    }
    return false;
  };
  while (!holdsAlert()) {
    pollfd p{c.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the server sent no close_notify";
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    // An end of stream or a socket error also ends the collecting; the checks on wire and on the
    // final status then decide.
    if (n <= 0) break;
    wire.insert(wire.end(), buf, buf + n);
  }
  ASSERT_GT(wire.size(), 2000u);
  // Taken 50 plaintext bytes a call: a call uses only the input it read,
  // and what a record still holds comes out on the next calls.
  std::string page;
  size_t at = 0;
  SSL_STATUS rc = 0;
  // The bound stops the test if calls keep returning 0 without ever reaching the close. At 50
  // bytes a call it leaves room for 500000 bytes of page.
  for (int calls = 0; calls < 10000 && rc == 0; ++calls) {
    unsigned char out[50];
    // outLen is the capacity going in and the count written coming out, so it must be set again
    // for each call.
    size_t used = 0, outLen = sizeof out;
    rc = t.doDecryptData_api(c.ctx, wire.data() + at, wire.size() - at, &used, out, &outLen);
    // This has to stop the test: if at passed the end of wire, the next wire.size() - at would
    // wrap round to a huge length.
    ASSERT_LE(used, wire.size() - at);
    at += used;
    page.append(reinterpret_cast<char*>(out), outLen);
  }
  EXPECT_EQ(rc, SSL_STATUS_ALERT_CLOSE_NOTIFY);
  // The close alert itself must be counted as used, with no bytes left over.
  EXPECT_EQ(at, wire.size());
  // rfind with position 0 can match only at the start, so this checks how the page begins.
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page.substr(0, 80);
  EXPECT_NE(page.find("</HTML>"), std::string::npos);
}

TEST_F(TlsConnectionTest, SecondConnectionResumesTheCachedSession) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  // Without tickets a TLS 1.2 server resumes by session ID, so the client has to offer the ID of a
  // session it kept.
  ASSERT_EQ(startServer(server, port, pki.serverCert, pki.serverKey, {"-tls1_2", "-no_ticket", "-www"}), "");
  for (int i = 0; i < 2; ++i) {
    // Each round has its own Client, destroyed at the end of the round. The session can reach the
    // second round only through something the library keeps outside the context.
    Client c(t);
    ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
    ASSERT_TRUE(c.connectTcp(port));
    ASSERT_EQ(c.handshake(), SSL_STATUS_HANDSHAKE_COMPLETE) << c.errorText();
    EXPECT_EQ(t.getPeerCertificateCount_api(c.ctx), 2);  // restored from the cache on resumption
    ASSERT_EQ(c.send("GET / HTTP/1.0\r\n\r\n"), 0);
    std::string page;
    EXPECT_EQ(c.receiveUntil("", page), SSL_STATUS_ALERT_CLOSE_NOTIFY);
    EXPECT_NE(page.find(i == 0 ? "New, TLSv1.2" : "Reused, TLSv1.2"), std::string::npos) << i << page;
    // Answering the close keeps the session resumable.
    EXPECT_EQ(c.sendClose(), 0);
  }
}

// One row per way a handshake must fail. The status is what handshake() returns, and messagePart
// needs to appear only somewhere in the error text.
struct FailureCase {
  const char* name;
  int clientMask;
  std::vector<std::string> serverFlags;
  int certKind;  // 0 good, 1 self-signed, 2 expired, 3 good but wrong expected name
  SSL_STATUS status;
  const char* messagePart;
};

class TlsFailureTest : public TlsConnectionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TlsFailureTest, GivesTheStatusAndMessage) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  const FailureCase& fc = GetParam();
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  // Kinds 0 and 3 both fall through to the good certificate; kind 3 fails only because prepare()
  // is given another expected name.
  auto cert = fc.certKind == 1 ? pki.selfSignedCert : fc.certKind == 2 ? pki.expiredCert : pki.serverCert;
  auto key = fc.certKind == 1 ? pki.selfSignedKey : fc.certKind == 2 ? pki.expiredKey : pki.serverKey;
  ASSERT_EQ(startServer(server, port, cert, key, fc.serverFlags), "");
  Client c(t);
  ASSERT_EQ(c.prepare(fc.clientMask, fc.certKind == 3 ? "other.test" : "tls.test", port), 0);
  ASSERT_TRUE(c.connectTcp(port));
  EXPECT_EQ(c.handshake(), fc.status);
  std::string message = c.errorText();
  EXPECT_NE(message.find(fc.messagePart), std::string::npos) << message;
}

// The TLS 1.0 row lowers the server's security level to 0 because newer OpenSSL releases refuse
// that version at higher levels, and the server must be willing to speak it for the mismatch to
// show.
INSTANTIATE_TEST_SUITE_P(
    Failures, TlsFailureTest,
    ::testing::Values(
        FailureCase{"server_only_tls10", SSL_PROTOCOL_TLS12, {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, 0,
                    SSL_STATUS_ALERT_PROTOCOL_VERSION, "Attempted to connect using the (TLS V1.2) protocol(s)"},
        FailureCase{"untrusted_self_signed", SSL_PROTOCOL_TLS12, {"-tls1_2"}, 1,
                    SSL_STATUS_X509ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "You have not chosen to trust \"tls.test\""},
        FailureCase{"expired", SSL_PROTOCOL_TLS12, {"-tls1_2"}, 2, SSL_STATUS_X509ERR_CERT_HAS_EXPIRED,
                    "The server sent an expired security certificate.  The certificate \"tls.test\" is valid from 01 "
                    "January 2020 to 01 February 2020."},
        FailureCase{"wrong_name", SSL_PROTOCOL_TLS12, {"-tls1_3"}, 3, SSL_STATUS_INVALID_COMMON_NAME,
                    "identifying \"tls.test, tls.test\", the SSL connection was to \"other.test\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer's transport closes during the handshake: the callback form says 47.
TEST_F(TlsConnectionTest, ClosedPeerDuringCallbackHandshake) {
  // No server runs here: port 1 goes only to prepare(), and the two callbacks stand in for the
  // transport.
  Client c(t);
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", 1), 0);
  auto read = [](unsigned char*, size_t, size_t* got, void*) -> SSL_STATUS {
    *got = 0;
    return SSL_STATUS_CONNECTION_CLOSED;
  };
  // Claims that all bytes were sent, so the failure can come only from the read side.
  auto write = [](const unsigned char*, size_t, void*) -> SSL_STATUS { return 0; };
  // The callback's closed status is not passed through; the caller gets the handshake failure and
  // its text instead.
  EXPECT_EQ(t.performSslClientHandshake_api(c.ctx, read, write, nullptr), SSL_STATUS_ALERT_HANDSHAKE_FAILED);
  EXPECT_STREQ(c.errorText(), "Attempted to connect using the (TLS V1.2) protocol(s).  The server rejected the connection.");
}

// The peer goes away after the handshake without close_notify.
TEST_F(TlsConnectionTest, ClosedPeerAfterHandshakeInCallbackForm) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::PeerProcess server;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(startServer(server, port, pki.serverCert, pki.serverKey, {"-tls1_2"}), "");
  Client c(t);
  ASSERT_EQ(c.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
  ASSERT_TRUE(c.connectTcp(port));
  // The callbacks capture nothing, so they can be passed as plain function pointers; the socket
  // reaches them through the user pointer.
  struct Io {
    int fd;
    std::string received;
  } io{c.fd, {}};
  auto read = [](unsigned char* b, size_t cap, size_t* got, void* u) -> SSL_STATUS {
    ssize_t n = recv(static_cast<Io*>(u)->fd, b, cap, 0);
    if (n <= 0) return SSL_STATUS_CONNECTION_CLOSED;
    *got = n;
    return 0;
  };
  auto write = [](const unsigned char* b, size_t n, void* u) -> SSL_STATUS {
    // The callback cannot report a partial count, so a short send has to be an error.
    return ::send(static_cast<Io*>(u)->fd, b, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n) ? 0 : SSL_STATUS_NETWORK_ERROR;
  };
  // This form returns 0 on success, not SSL_STATUS_HANDSHAKE_COMPLETE as the buffer form does.
  ASSERT_EQ(t.performSslClientHandshake_api(c.ctx, read, write, &io), 0) << c.errorText();
  server.stop();  // SIGTERM: the socket closes without an alert
  // A cut connection gives the same status as a proper close_notify; only the error text tells
  // them apart.
  EXPECT_EQ(t.decryptPacket_api(c.ctx, read, write, &io), SSL_STATUS_ALERT_CLOSE_NOTIFY);
  EXPECT_STREQ(c.errorText(), "The SSL connection was unexpectedly terminated.");
}

}  // namespace
