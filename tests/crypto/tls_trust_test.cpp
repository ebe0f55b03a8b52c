// Which chains and servers the client accepts, against openssl s_server on
// loopback: every row is one server, tried with the default settings and
// with the settings that widen them (old protocols allowed through the
// policy's override, the intermediate among the user's chosen CAs).

#include <gtest/gtest.h>

#include <fstream>

#include "crypto/tls/ssl_context.h"
#include "support/peer.h"
#include "tls_client_helper.h"
#include "tls_pki_helper.h"

namespace {

using testsupport::CertSpec;

const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const char* kLeaf = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                    "subjectAltName=DNS:tls.test\n";

struct TrustRow {
  const char* name;
  const char* leaf;
  std::vector<std::string> sentChain;  // what the server sends after its leaf
  std::vector<std::string> serverFlags;
  SSL_STATUS byDefault;  // 2: accepted
  SSL_STATUS widened;
};

class TlsTrust : public tlstest::PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    std::vector<CertSpec> specs = {
        {"root", "/CN=Trust Root", "", "rsa-a", kCa},
        {"int", "/CN=Trust Intermediate", "root", "rsa-b", kCa},
        {"leaf", "/CN=tls.test", "int", "rsa-c", kLeaf},
        // Same name as the trusted root, another key: only the sent copy
        // could ever vouch for its leaf.
        {"rogue-root", "/CN=Trust Root", "", "rsa-d", kCa},
        {"rogue-leaf", "/CN=tls.test", "rogue-root", "rsa-c", kLeaf},
        {"weak", "/CN=tls.test", "int", "rsa-1024", kLeaf},
        {"sha1", "/CN=tls.test", "int", "rsa-c", kLeaf, "", "", "sha1"},
        // A new root cross-signed by the trusted one.
        {"new-root", "/CN=New Root", "", "rsa-e", kCa},
        {"cross", "/CN=New Root", "root", "rsa-e", kCa},
        {"new-int", "/CN=New Intermediate", "new-root", "rsa-f", kCa},
        {"new-leaf", "/CN=tls.test", "new-int", "rsa-c", kLeaf},
    };
    for (const auto& s : specs) ASSERT_EQ(pki->issue(s), "") << s.name;
    // The host trust store holds the old root alone.
    setenv("SSL_CERT_FILE", pki->cert("root").c_str(), 1);
  }

  std::string startServer(testsupport::PeerProcess& server, uint16_t port, const TrustRow& row) {
    auto chainFile = tmp / (std::string(row.name) + "-chain.pem");
    {
      std::ofstream out(chainFile);
      for (const auto& n : row.sentChain) {
        std::ifstream in(pki->cert(n));
        out << in.rdbuf();
      }
    }
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", pki->cert(row.leaf).string(), "-key", pki->key(row.leaf).string()};
    if (!row.sentChain.empty()) argv.insert(argv.end(), {"-cert_chain", chainFile.string()});
    argv.push_back("-www");
    argv.insert(argv.end(), row.serverFlags.begin(), row.serverFlags.end());
    testsupport::PeerOptions o;
    o.argv = argv;
    o.readyText = "ACCEPT";
    return server.start(o);
  }

  SSL_STATUS connect(uint16_t port, bool widened, std::string* message) {
    tlstest::Client c(t);
    // What the transport asks for before every TCP connect.
    if (SSL_STATUS rc = c.prepare(SSL_PROTOCOL_TLS10 | SSL_PROTOCOL_TLS11 | SSL_PROTOCOL_TLS12, "tls.test", port))
      return rc;
    if (widened) {
      SslPolicy* p = t.SSLPCreate_api();
      t.SSLPSetSslProtocolVersion_api(p, SSL_PROTOCOL_TLS10 | SSL_PROTOCOL_TLS11 | SSL_PROTOCOL_TLS12);
      t.SSLPSetCommonName_api(p, "tls.test");
      EXPECT_EQ(t.SSLPSetOverrideEnableProtocolVersion_api(p, 2, 1), 0);
      p->trusted.push_back(tlstest::readCertificate(pki->cert("int")));
      EXPECT_EQ(t.setSslPolicyForContext_api(c.ctx, p), 0);
      t.SSLPDestroy_api(p);
    }
    if (!c.connectTcp(port)) return SSL_STATUS_NETWORK_ERROR;
    SSL_STATUS rc = c.handshake();
    *message = c.errorText();
    return rc;
  }
};

TEST_F(TlsTrust, ChainsAndServersByDefaultAndWidened) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  const std::vector<std::string> legacy = {"-cipher", "DEFAULT:@SECLEVEL=0"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const SSL_STATUS ok = SSL_STATUS_HANDSHAKE_COMPLETE, untrusted = SSL_STATUS_X509ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  const std::vector<TrustRow> rows = {
      {"server-sent unknown root", "rogue-leaf", {"rogue-root"}, {}, untrusted, untrusted},
      {"server-sent root that is also trusted", "leaf", {"int", "root"}, {}, ok, ok},
      {"missing intermediate", "leaf", {}, {}, untrusted, ok},
      {"cross-signed", "new-leaf", {"new-int", "cross"}, {}, ok, ok},
      {"1024-bit leaf", "weak", {"int"}, legacy, SSL_STATUS_X509ERR_BAD_CERTIFICATE_KEY_LENGTH,
       SSL_STATUS_X509ERR_BAD_CERTIFICATE_KEY_LENGTH},
      {"SHA-1 leaf", "sha1", {"int"}, legacy, SSL_STATUS_X509ERR_BAD_CERTIFICATE_CERT_NAME,
       SSL_STATUS_X509ERR_BAD_CERTIFICATE_CERT_NAME},
      {"TLS 1.0-only server", "leaf", {"int"}, with({"-tls1"}, legacy), SSL_STATUS_ALERT_PROTOCOL_VERSION, ok},
      {"TLS 1.1-only server", "leaf", {"int"}, with({"-tls1_1"}, legacy), SSL_STATUS_ALERT_PROTOCOL_VERSION, ok},
  };
  for (const TrustRow& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::PeerProcess server;
    uint16_t port = testsupport::reservedLoopbackPort();
    std::string failed = startServer(server, port, row);
    if (!failed.empty()) {
      ADD_FAILURE() << failed;
      continue;
    }
    std::string message;
    EXPECT_EQ(connect(port, false, &message), row.byDefault) << "default: " << message;
    EXPECT_EQ(connect(port, true, &message), row.widened) << "widened: " << message;
  }
}

}  // namespace
