// Server trust of store exchanges through the system's trust store
// (SSL_CERT_FILE holds the tests' CA, nothing else is added): a chain to it
// is trusted by the store road and by PortivoiPad --verify; an unknown root,
// a wrong name and an expired leaf are refused with their reasons; a broken
// handshake on https never leads to an http request; a certificate the user
// accepted does not make the store one with a trusted certificate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/keychain/jx_keychain_interface.h"
#include "auth/net/async_http.h"
#include "platform/url_loading.h"
#include "store/store.h"
#include "store/store_links.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

class StoreTrust : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(pki.issue({"ca", "/CN=Trust Test CA", "", "rsa-a", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign"}), "");
    const std::string names = "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost";
    ASSERT_EQ(pki.issue({"good", "/CN=localhost", "ca", "rsa-b", names}), "");
    ASSERT_EQ(pki.issue({"other-name", "/CN=other.example", "ca", "rsa-b",
                         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.example"}),
              "");
    ASSERT_EQ(pki.issue({"expired", "/CN=localhost", "ca", "rsa-b", names, testsupport::PkiBuilder::timeText(-86400 * 10),
                         testsupport::PkiBuilder::timeText(-86400)}),
              "");
    ASSERT_EQ(pki.issue({"stranger-ca", "/CN=Unknown CA", "", "rsa-c", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign"}), "");
    ASSERT_EQ(pki.issue({"stranger", "/CN=localhost", "stranger-ca", "rsa-b", names}), "");
    setenv("SSL_CERT_FILE", pki.cert("ca").c_str(), 1);
  }
  void TearDown() override {
    AsyncHTTP::endSharedSession();
    unsetenv("SSL_CERT_FILE");
    TempDirTest::TearDown();
  }
  // The markers store over https with the named certificate (and http).
  std::string startStore(testsupport::TestStore& s, const std::string& cert, bool https = true) {
    testsupport::TestStoreOptions o;
    o.scenario = "markers";
    o.https = https;
    o.cert = pki.cert(cert);
    o.key = pki.key(cert);
    std::filesystem::create_directories(tmp.path() / cert);
    return s.start(o, tmp.path() / cert);
  }
  static std::string portOf(const std::string& base) { return base.substr(base.rfind(':') + 1); }
  // PortivoiPad --verify TEXT with the trust store of the test; its output.
  int verify(const std::string& text, std::string* out) {
    return testsupport::runCommand("SSL_CERT_FILE='" + pki.cert("ca").string() + "' PORTIVO_HOME='" +
                                       (tmp.path() / "home").string() + "' " PORTIVO_APP_BINARY " --verify '" + text +
                                       "' 2>&1",
                                   out);
  }
  testsupport::PkiBuilder pki{tmp.path() / "pki"};
};

TEST_F(StoreTrust, AChainToASystemRootIsTrusted) {
  testsupport::TestStore s;
  ASSERT_EQ(startStore(s, "good"), "");
  Store store;
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &store);
  platform::UrlRequest r;
  r.url = "https://localhost:" + portOf(s.httpsBase()) + "/k/kqae";
  r.timeoutMs = 20000;
  http->issueRequest(r, false);
  EXPECT_FALSE(http->error()) << http->error()->description();
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_TRUE(store.hadTrustedCert);

#ifdef PORTIVO_APP_BINARY
  std::string out;
  EXPECT_EQ(verify("localhost:" + portOf(s.httpsBase()) + "/k/kqae", &out), 0) << out;
  EXPECT_NE(out.find("KEYSTAL_AE"), std::string::npos) << out;
  EXPECT_NE(out.find("URL: https://localhost:"), std::string::npos) << out;
#endif
}

TEST_F(StoreTrust, UntrustedChainsAreRefusedWithTheirReasons) {
  struct Case {
    const char* cert;
    const char* reason;  // OpenSSL's text of the failure
  } cases[] = {
      {"stranger", "unable to get local issuer certificate"},
      {"other-name", "hostname mismatch"},
      {"expired", "certificate has expired"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cert);
    testsupport::TestStore s;
    ASSERT_EQ(startStore(s, c.cert), "");
    platform::UrlSession session({}, nullptr);
    platform::UrlRequest r;
    r.url = "https://localhost:" + portOf(s.httpsBase()) + "/k/kqae";
    r.timeoutMs = 20000;
    std::optional<base::Error> error;
    std::atomic<bool> done{false};
    auto task = session.dataTask(r, [&](const platform::UrlResponse&, const std::vector<uint8_t>&,
                                        const std::optional<base::Error>& e) {
      error = e;
      done = true;
    });
    task->resume();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::kUrlErrorServerCertificateUntrusted);
    EXPECT_NE(error->description().find(c.reason), std::string::npos) << error->description();
    EXPECT_TRUE(s.requestLog().empty());

#ifdef PORTIVO_APP_BINARY
    std::string out;
    EXPECT_EQ(verify("localhost:" + portOf(s.httpsBase()) + "/k/kqae", &out), 1) << out;
    EXPECT_NE(out.find("Server type: 9 FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("does not verify: ") + c.reason), std::string::npos) << out;
    EXPECT_NE(out.find("URL: https://localhost:"), std::string::npos) << out;
    EXPECT_TRUE(s.requestLog().empty());
#endif
  }
}

#ifdef PORTIVO_APP_BINARY
TEST_F(StoreTrust, ABrokenHandshakeNeverFallsBackToHttp) {
  // A server that speaks only http on the port: the https attempt's
  // handshake fails there, and the plain request must not follow.
  testsupport::TestStore plain;
  ASSERT_EQ(startStore(plain, "good", false), "");
  std::string out;
  EXPECT_EQ(verify("127.0.0.1:" + portOf(plain.httpBase()) + "/k/kqae", &out), 1) << out;
  EXPECT_NE(out.find("URL: https://127.0.0.1:"), std::string::npos) << out;
  EXPECT_TRUE(plain.requestLog().empty()) << plain.requestLog().front();

  // Where nothing answers on the port at all, the address becomes http.
  std::string none = std::to_string(testsupport::reservedLoopbackPort());
  EXPECT_EQ(verify("127.0.0.1:" + none, &out), 1) << out;
  EXPECT_NE(out.find("URL: http://127.0.0.1:" + none), std::string::npos) << out;
}
#endif

TEST_F(StoreTrust, AnAcceptedCertificateIsNoTrustedOne) {
  testsupport::TestStore s;
  ASSERT_EQ(startStore(s, "stranger"), "");
  Store store;
  store.storeUUID = "trust-test-store";
  std::string url = "https://localhost:" + portOf(s.httpsBase()) + "/k/kqae";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The user accepted this server's certificate for the store: the first
    // exchange pins it, the second passes on the pin (and the kept
    // connection) without a question.
    auto http = AsyncHTTP::asyncHTTPWithRedirect(true, &store);
    platform::UrlRequest r;
    r.url = url;
    r.timeoutMs = 20000;
    http->issueRequest(r, true);
    EXPECT_FALSE(http->error()) << http->error()->description();
    EXPECT_EQ(http->statusCode(), 200);
    EXPECT_FALSE(store.hadTrustedCert);
  }
}

}  // namespace
