// Revocation through real peers on loopback: openssl ocsp as the responder,
// CRLs served by python's http.server, stapled responses from s_server.

#include <gtest/gtest.h>

#include <openssl/ocsp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/tls/crl_cache.h"
#include "crypto/tls/peer_verify.h"
#include "crypto/tls/revocation.h"
#include "crypto/vlt/vlt.h"
#include "support/peer.h"
#include "tls_client_helper.h"
#include "tls_pki_helper.h"

namespace {

using testsupport::CertSpec;
using testsupport::PeerOptions;
using testsupport::PeerProcess;

const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
std::string leafExt(uint16_t ocspPort, const std::string& crlUrl) {
  std::string s = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=DNS:host.test\nauthorityInfoAccess=OCSP;URI:http://127.0.0.1:" +
                  std::to_string(ocspPort) + "/\n";
  if (!crlUrl.empty()) s += "crlDistributionPoints=URI:" + crlUrl + "\n";
  return s;
}

class TlsRevocationTest : public tlstest::PkiTest {
 protected:
  std::string startOcsp(PeerProcess& p, uint16_t port, const std::string& issuer) {
    PeerOptions o;
    o.argv = {"openssl", "ocsp", "-index", pki->indexOf(issuer).string(), "-port", std::to_string(port),  // the tool takes no address; clients use 127.0.0.1
              "-rsigner", pki->cert(issuer).string(), "-rkey", pki->key(issuer).string(), "-CA",
              pki->cert(issuer).string(), "-nmin", "5"};
    // A probing connection that sends nothing would hold the one-at-a-time responder.
    o.readyText = "waiting for OCSP client connections";
    return p.start(o);
  }
  std::string startHttp(PeerProcess& p, uint16_t port, const std::filesystem::path& dir) {
    PeerOptions o;
    o.argv = {"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", dir.string()};
    o.readyTcpPort = port;
    return p.start(o);
  }
};

TEST_F(TlsRevocationTest, SourcesAndPolicies) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  PORTIVO_REQUIRE_PROGRAM("python3");
  const uint16_t ocspPort = testsupport::reservedLoopbackPort(), httpPort = testsupport::reservedLoopbackPort();
  const uint16_t deadPort = testsupport::reservedLoopbackPort();
  const auto crlDir = tmp / "served";
  std::filesystem::create_directories(crlDir);
  const std::string served = "http://127.0.0.1:" + std::to_string(httpPort) + "/";
  const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort) + "/none.crl";
  std::vector<CertSpec> specs = {
      {"root", "/CN=Revocation Root", "", "rsa-a", kCa},
      {"int", "/CN=Revocation Intermediate", "root", "rsa-b",
       std::string(kCa) + "crlDistributionPoints=URI:" + served + "root.crl\n"},
      {"good", "/CN=host.test", "int", "rsa-c", leafExt(ocspPort, "")},
      {"revoked", "/CN=host.test", "int", "rsa-c", leafExt(ocspPort, "")},
      {"unknown", "/CN=host.test", "int", "rsa-c", leafExt(ocspPort, ""), "", "", "sha256", "int-other"},
      {"crl-revoked", "/CN=host.test", "int", "rsa-c", leafExt(deadPort, served + "int.crl")},
      {"silent", "/CN=host.test", "int", "rsa-c", leafExt(deadPort, dead)},
  };
  for (const auto& s : specs) ASSERT_EQ(pki->issue(s), "") << s.name;
  ASSERT_EQ(pki->revoke("revoked", "keyCompromise"), "");
  ASSERT_EQ(pki->revoke("crl-revoked", "keyCompromise"), "");
  ASSERT_EQ(pki->makeCrl("root", crlDir / "root.crl"), "");
  ASSERT_EQ(pki->makeCrl("int", crlDir / "int.crl"), "");
  PeerProcess ocsp, http;
  ASSERT_EQ(startOcsp(ocsp, ocspPort, "int"), "");
  ASSERT_EQ(startHttp(http, httpPort, crlDir), "");

  struct Row {
    const char* name;
    std::string leaf;
    int policy;
    SSL_STATUS status;
    int category;
    const char* reason;  // fourth parameter of a revocation
  };
  // Rows that need no CRL of the intermediate come first: once it is
  // cached, it answers for every leaf.
  const std::vector<Row> rows = {
      {"policy 0 checks nothing", "silent", 0, 0, 0, nullptr},
      {"policy 1 without cached CRLs", "silent", 1, 0, 0, nullptr},
      {"policy 2 soft-fails", "silent", 2, 0, 0, nullptr},
      {"policy 3 fails below the top", "silent", 3, 77, 43, nullptr},
      {"policy 4 fails", "silent", 4, 77, 43, nullptr},
      {"OCSP good; only the top unanswered under 3", "good", 3, 0, 0, nullptr},
      {"OCSP good; the root answered by its own CRL under 4", "good", 4, 0, 0, nullptr},
      {"OCSP revoked", "revoked", 2, 76, 20, "KEY_COMPROMISE"},
      {"OCSP unknown fails like a revocation", "unknown", 2, 76, 20, "UNKNOWN"},
      {"CRL over HTTP lists the leaf", "crl-revoked", 2, 76, 20, "KEY_COMPROMISE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SslContext* c = makeContext({"root"}, "host.test", row.policy);
    c->policy->crlDownload = crlDownloadOverHttp;
    EXPECT_EQ(verify(c, {row.leaf, "int", "root"}), row.status);
    if (row.category) {
      EXPECT_EQ(c->error.category, row.category);
    }
    if (row.reason) {
      EXPECT_EQ(param(c, 4), row.reason);
    }
  }
  // The downloaded CRLs were cached under their issuer-name hashes, and no
  // temporary download file was left behind.
  X509* intCert = tlstest::readCertificate(pki->cert("int"));
  const std::string cached = crlCachePath(X509_get_subject_name(intCert));
  X509_free(intCert);
  EXPECT_TRUE(std::filesystem::exists(cached)) << cached;
  EXPECT_EQ(std::filesystem::path(cached).filename().string().size(), 11u);
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(cached).parent_path()))
    EXPECT_EQ(e.path().extension(), ".r0") << e.path();
  // With the server gone, policy 1 still answers from the cache.
  http.stop();
  SslContext* c = makeContext({"root"}, "host.test", 1);
  EXPECT_EQ(verify(c, {"crl-revoked", "int", "root"}), 76);
  c = makeContext({"root"}, "host.test", 1);
  EXPECT_EQ(verify(c, {"silent", "int", "root"}), 0);
}

TEST_F(TlsRevocationTest, StapledResponseSettlesTheLeaf) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  const uint16_t deadPort = testsupport::reservedLoopbackPort();
  std::vector<CertSpec> specs = {
      {"root", "/CN=Stapling Root", "", "rsa-a", kCa},
      {"good", "/CN=tls.test", "root", "rsa-c", leafExt(deadPort, "")},
      {"revoked", "/CN=tls.test", "root", "rsa-c", leafExt(deadPort, "")},
  };
  for (const auto& s : specs) ASSERT_EQ(pki->issue(s), "") << s.name;
  ASSERT_EQ(pki->revoke("revoked", "keyCompromise"), "");
  // The root, last of the chain, has no source: policy 3 lets it pass, so
  // the handshake stands or falls with the stapled answer for the leaf.
  setenv("SSL_CERT_FILE", pki->cert("root").c_str(), 1);
  struct Row {
    const char* leaf;
    SSL_STATUS status;
  } rows[] = {{"good", SSL_STATUS_HANDSHAKE_COMPLETE}, {"revoked", SSL_STATUS_X509ERR_REVOKED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.leaf);
    const auto resp = tmp / (std::string(row.leaf) + ".ocsp");
    ASSERT_EQ(pki->makeOcspResponse(row.leaf, "root", resp), "");
    uint16_t port = testsupport::reservedLoopbackPort();
    PeerProcess server;
    PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki->cert(row.leaf).string(),
              "-key", pki->key(row.leaf).string(), "-status_file", resp.string(), "-www"};
    o.readyText = "ACCEPT";
    ASSERT_EQ(server.start(o), "");
    tlstest::Client client(t);
    client.revocationPolicy = 3;
    ASSERT_EQ(client.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
    ASSERT_TRUE(client.connectTcp(port));
    EXPECT_EQ(client.handshake(), row.status) << client.errorText();
  }
}

std::vector<std::string> gLogLines;

TEST_F(TlsRevocationTest, ResponseOfAnUntrustedSignerFailsAndOpenSslsReasonsGoToTheLog) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  std::vector<CertSpec> specs = {
      {"root", "/CN=Trusted Root", "", "rsa-a", kCa},
      {"other", "/CN=Other Root", "", "rsa-b", kCa},
      {"leaf", "/CN=host.test", "other", "rsa-c", leafExt(testsupport::reservedLoopbackPort(), "")},
  };
  for (const auto& s : specs) ASSERT_EQ(pki->issue(s), "") << s.name;
  const auto path = tmp / "leaf.ocsp";
  ASSERT_EQ(pki->makeOcspResponse("leaf", "other", path), "");
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned char* p = der.data();
  OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, long(der.size()));
  ASSERT_NE(response, nullptr);
  SslContext* c = makeContext({"root"}, "host.test", 2);
  t.setLogLevel_api(3);
  vltSetLogSinkForTesting([](const char* line) { gLogLines.emplace_back(line); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(ocspRespVerify(c, response, nullptr), SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  vltSetLogSinkForTesting(nullptr);
  OCSP_RESPONSE_free(response);
  // OpenSSL's reasons follow the failure line, under the function's name.
  bool failure = false, reason = false;
  for (const auto& l : gLogLines) {
    if (l.find("OCSP Response Verify Failure") != std::string::npos) failure = true;
    else if (failure && l.rfind("[===> ocspRespVerify: ", 0) == 0) reason = true;
  }
  EXPECT_TRUE(failure);
  EXPECT_TRUE(reason);
}

}  // namespace
