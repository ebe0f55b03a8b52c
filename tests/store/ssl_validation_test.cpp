// The certificate probe against openssl s_server: trusted, self-signed,
// expired and misnamed certificates, a server asking for a client
// certificate, nothing listening, and a plain URL.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/net/async_http.h"
#include "platform/main_loop.h"
#include "store/discovery/ssl_validation.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

// Copies the verdict and host out of the validation inside the callback, so the assertions read
// plain values and need no validation object to be alive.
struct Recorder : SSLValidationDelegate {
  int calls = 0;
  int32_t verdict = -1;
  std::optional<std::string> host;
  void sslValidationDone(SSLValidation& v) override {
    ++calls;
    verdict = v.sslValidationResult;
    host = v.host;
  }
};

class SSLValidationTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("openssl");
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    // The extra anchors are static state of AsyncHTTP, not of this fixture, so TearDown sets them
    // back to an empty list.
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
  }
  void TearDown() override {
    peer.stop();
    AsyncHTTP::setExtraTrustAnchors({});
    TempDirTest::TearDown();
  }
  uint16_t serve(const std::filesystem::path& cert, const std::filesystem::path& key,
                 std::vector<std::string> extra = {}) {
    // The port is chosen before the server starts because the same number goes into the command
    // line, the readiness option and the URL that is probed.
    uint16_t port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert.string(),
              "-key", key.string()};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.readyTcpPort = port;
    // An ASSERT cannot be used here: it returns without a value, and this function returns the
    // port.
    EXPECT_EQ(peer.start(o), "");
    return port;
  }
  Recorder probe(const std::string& url) {
    Recorder r;
    auto v = SSLValidation::initWithURLString(url);
    v->delegate = &r;
    // The direct answer only says that nothing is decided yet; the verdict comes through the
    // delegate while the main loop runs below.
    EXPECT_EQ(v->performValidation(), kSSLValidationNotEvaluated);
    platform::MainLoop::main().runUntil([&] { return r.calls > 0; }, 30000);
    EXPECT_EQ(r.calls, 1);
    return r;
  }

  testsupport::TestPki pki;
  testsupport::PeerProcess peer;
};

TEST_F(SSLValidationTest, VerdictOfTheChain) {
  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    std::string host;  // in the URL
    std::vector<std::string> extra;
    int32_t verdict;
  } cases[] = {
      {"trusted", pki.serverCert, pki.serverKey, "localhost", {}, kSSLValidationTrusted},
      {"self-signed", pki.selfSignedCert, pki.selfSignedKey, "localhost", {}, kSSLValidationNotTrusted},
      {"expired", pki.expiredCert, pki.expiredKey, "localhost", {}, kSSLValidationNotTrusted},
      {"another name", pki.serverCert, pki.serverKey, "127.0.0.1", {}, kSSLValidationNotTrusted},
      // The chain is judged before any client certificate is asked for.
      {"client certificate asked", pki.serverCert, pki.serverKey, "localhost", {"-Verify", "1"},
       kSSLValidationTrusted},
      {"client certificate asked, self-signed", pki.selfSignedCert, pki.selfSignedKey, "localhost",
       {"-Verify", "1"}, kSSLValidationNotTrusted},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = serve(c.cert, c.key, c.extra);
    // The path and query are there to show that the reported host is the bare name, without port,
    // path or query.
    auto r = probe("https://" + c.host + ":" + std::to_string(port) + "/path?q=1");
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.host, c.host);
    // The one peer member is used again by the next row, which needs a server with another
    // certificate.
    peer.stop();
  }
}

TEST_F(SSLValidationTest, NoConnectionAndPlainUrls) {
  std::string url = "https://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/";
  auto r = probe(url);
  EXPECT_EQ(r.verdict, kSSLValidationFailed);
  // Without a connection the host field holds the whole URL, unlike the rows above, where it is
  // the host name.
  EXPECT_EQ(r.host, url);

  for (const char* plain : {"http://localhost/", "ftp://localhost/", "https//broken", ""}) {
    SCOPED_TRACE(plain);
    Recorder rec;
    auto v = SSLValidation::initWithURLString(plain);
    v->delegate = &rec;
    EXPECT_EQ(v->performValidation(), kSSLValidationFailed);
    // Runs whatever was posted, so that a late delegate call would be counted before the check for
    // zero.
    platform::MainLoop::main().runPending();
    EXPECT_EQ(rec.calls, 0);
  }
}

}  // namespace
