// The card key in TLS: a handshake with client authentication against
// openssl s_server whose signature the card makes (traced), the PIN error,
// and a card state released while a handshake uses its key. Also the state
// record itself.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <cstdarg>

#include "card_fixture.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/card/smart_card_engine.h"
#include "smartcard/card/smart_card_state.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_log.h"
#include "smartcard/diva/server_cert_verifier.h"
#include "support/peer.h"

namespace {

std::vector<std::string> g_lines;

void keepLines(const std::string& prefix, int, int, const char*, const char*, int, const std::string& format, va_list args) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, format.c_str(), args);
  g_lines.push_back(prefix + buf);
}

size_t count(const std::string& text) {
  size_t n = 0;
  for (const auto& l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}

class CardEngine : public cardtest::SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    if (HasFatalFailure()) return;
    makeIdentityCard();
    issue({"server", "/CN=card.test", "ca", "rsa-c", cardtest::kServerExt});
    setenv("SSL_CERT_FILE", pki->cert("ca").c_str(), 1);
    setenv("SSL_CERT_DIR", (tmp / "none").c_str(), 1);
    g_lines.clear();  // the lines of this case only
    divaSetLogger(keepLines);
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    divaSetLogger(nullptr);
    SoftTokenTest::TearDown();
  }
  // The card examined as the card logic does: session, choice, PIN, end.
  std::shared_ptr<X509Wrapper> chooseCertificate(std::string* keyLabel) {
    auto card = SmartCardPkcs11::createWithOpenSession();
    EXPECT_TRUE(card);
    std::shared_ptr<X509Wrapper> cert;
    if (card) { EXPECT_TRUE(card->findCertificateWithLabel("Identity", nullptr, &cert, keyLabel)); }
    return cert;
  }
  void startServer() {
    port = testsupport::reservedLoopbackPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki->cert("server").string(),
              "-key", pki->key("server").string(), "-Verify", "1", "-CAfile", pki->cert("ca").string()};
    o.readyText = "ACCEPT";
    o.withStdin = true;
    ASSERT_EQ(server.start(o), "");
  }
  // TLS 1.2, so the client sees the server's verdict on its certificate.
  SSL_CTX* clientContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ServerCertVerifier::sharedInstance().attachToSslCtx(ctx);
    return ctx;
  }
  bool handshake(SSL_CTX* ctx) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    int rc = SSL_connect(ssl);
    if (rc != 1) {
      fprintf(stderr, "handshake failed; server: %s\n", server.output().c_str());
      ERR_print_errors_fp(stderr);
    }
    SSL_free(ssl);
    close(fd);
    return rc == 1;
  }
  uint16_t port = 0;
  testsupport::PeerProcess server;
};

}  // namespace

// The setting is read through HostPrefs; the fixture's data root is fresh.
#include "platform/host_prefs.h"

namespace {

void useModuleSetting() { platform::HostPrefs::standard().setString(kSmartCardModuleSetting, cardtest::kSoftHsmModule); }

TEST_F(CardEngine, CardKeyAuthenticatesTlsAndTheCardSigns) {
  useModuleSetting();
  startServer();
  std::string label;
  auto cert = chooseCertificate(&label);
  ASSERT_TRUE(cert);
  SmartCardEngine engine;
  ASSERT_TRUE(engine.start());
  EXPECT_TRUE(engine.start());  // already running
  EXPECT_EQ(count("OpenSSL engine already initialised."), 1u);
  engine.setPin(cardtest::kPin);
  std::optional<base::Error> error;
  auto key = engine.getPrivateKeyRefWithLabel(label, cert->rawPtr(), &error);
  ASSERT_TRUE(key) << (error ? error->description() : "");
  SmartCardState state(kSmartcardReaderWithAuthenticatedCard, cert, key, -1);

  SSL_CTX* ctx = clientContext();
  ASSERT_EQ(SSL_CTX_use_certificate(ctx, state.certificate()->rawPtr()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx, state.privateKey()->rawPtr()), 1);
  size_t signsBefore = count("-----> Pkcs11Interceptor: C_Sign ulSignatureLen=");
  EXPECT_TRUE(handshake(ctx));
  EXPECT_GT(count("-----> Pkcs11Interceptor: C_Sign ulSignatureLen="), signsBefore);
  EXPECT_GT(count("-----> Pkcs11Interceptor: C_SignInit hKey="), 0u);
  // Addresses in the lines may hold the PIN's digits by chance.
  for (const auto& l : g_lines)
    EXPECT_EQ(std::regex_replace(l, std::regex("0x[0-9a-fA-F]+"), "").find(cardtest::kPin), std::string::npos) << l;
  SSL_CTX_free(ctx);
  engine.stop();
}

TEST_F(CardEngine, WrongPinFailsWithThePinErrorAndIsNotOfferedAgain) {
  useModuleSetting();
  std::string label;
  auto cert = chooseCertificate(&label);
  ASSERT_TRUE(cert);
  SmartCardEngine engine;
  ASSERT_TRUE(engine.start());
  engine.setPin("0000");
  std::optional<base::Error> error;
  EXPECT_FALSE(engine.getPrivateKeyRefWithLabel(label, cert->rawPtr(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "com.orvane.CKR_Error");
  EXPECT_EQ(error->code, 160);
  EXPECT_EQ(count("-----> Pkcs11Interceptor: C_Login"), 1u);  // the engine's own log-in is traced
  engine.setPin(cardtest::kPin);
  error.reset();
  EXPECT_TRUE(engine.getPrivateKeyRefWithLabel(label, cert->rawPtr(), &error));
}

TEST_F(CardEngine, StateReleasedDuringAHandshakeKeepsItsKeyAlive) {
  useModuleSetting();
  startServer();
  std::string label;
  auto cert = chooseCertificate(&label);
  ASSERT_TRUE(cert);
  SmartCardEngine engine;
  ASSERT_TRUE(engine.start());
  engine.setPin(cardtest::kPin);
  std::optional<base::Error> error;
  auto key = engine.getPrivateKeyRefWithLabel(label, cert->rawPtr(), &error);
  ASSERT_TRUE(key);
  static std::unique_ptr<SmartCardState> state;
  state = std::make_unique<SmartCardState>(kSmartcardReaderWithAuthenticatedCard, cert, key, -1);
  cert.reset();
  key.reset();

  SSL_CTX* ctx = clientContext();
  // When the server asks for the certificate: install it, then give the state up.
  SSL_CTX_set_cert_cb(
      ctx,
      [](SSL* ssl, void*) -> int {
        if (!state) return 1;
        int ok = SSL_use_certificate(ssl, state->certificate()->rawPtr()) == 1 &&
                 SSL_use_PrivateKey(ssl, state->privateKey()->rawPtr()) == 1;
        state->certificate()->releaseSSLData();
        state->privateKey()->releaseSSLData();
        EXPECT_EQ(state->privateKey()->rawPtr(), nullptr);
        state.reset();
        return ok;
      },
      nullptr);
  EXPECT_TRUE(handshake(ctx));
  EXPECT_FALSE(state);
  SSL_CTX_free(ctx);
}

TEST_F(CardEngine, StopOnAFreshEngineOnlyLogs) {
  SmartCardEngine engine;
  engine.stop();
  EXPECT_EQ(count("Stopping engine..."), 1u);
  EXPECT_EQ(g_lines.size(), 1u);
  std::optional<base::Error> error;
  EXPECT_FALSE(engine.getPrivateKeyRefWithLabel("Identity", nullptr, &error));
  EXPECT_EQ(error->domain, "com.orvane.opensslerror");
}

TEST(CardEngineState, RecordsNamesAndSharedHolders) {
  SmartCardState s(12);
  EXPECT_EQ(s.state(), 12);
  EXPECT_FALSE(s.certificate());
  EXPECT_FALSE(s.privateKey());
  EXPECT_EQ(s.numberOfPinPromptsLeft(), -1);
  EXPECT_STREQ(s.description(), "kSmartcardReaderWithAuthenticatedCard");
  for (int v : {7, -1, 14, 5}) EXPECT_STREQ(SmartCardState(v).description(), "<Illegal value>") << v;
  EXPECT_STREQ(SmartCardState(3).description(), "kSmartcardReaderWithBadCard");

  EVP_PKEY* k = EVP_EC_gen("P-256");
  auto key = PrivKeyWrapper::initWithOpenSSLPtr(k);
  EVP_PKEY_free(k);
  auto cert = X509Wrapper::initWithOpenSSLPtr(nullptr);
  SmartCardState a(kSmartcardReaderWithCorrectCard, cert, key, 2);
  SmartCardState b = a;
  EXPECT_EQ(b.state(), 10);
  EXPECT_EQ(b.numberOfPinPromptsLeft(), 2);
  EXPECT_EQ(b.privateKey().get(), a.privateKey().get());
  EXPECT_EQ(b.certificate().get(), a.certificate().get());
  a.privateKey()->releaseSSLData();
  EXPECT_EQ(b.privateKey()->rawPtr(), nullptr);
  b.privateKey()->releaseSSLData();  // twice is harmless
}

}  // namespace
