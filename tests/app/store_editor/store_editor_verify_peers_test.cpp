// The editor's verification with the real store verifier against the
// scripted test store over HTTPS: a gateway edition is verified with its
// settings, a store-services server hands its discovery document to the
// service-record import, and a server that is not there restores the
// editor after its failure alert.

#include <atomic>
#include <filesystem>
#include <thread>

#include "auth/net/async_http.h"
#include "editor_fixture.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "store/discovery/server_type.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/test_store.h"

namespace ui = platform::ui;

namespace {

class EditorVerifyPeers : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // The product's verifier; the hand-offs stay recorded.
    auto scripted = storeEditorServices();
    resetStoreEditorServices();
    auto real = storeEditorServices().makeVerifier;
    storeEditorServices() = scripted;
    storeEditorServices().makeVerifier = real;
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
    testsupport::TestStoreOptions o;
    o.scenario = "markers";
    o.https = true;
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    std::filesystem::create_directories(tmp.path() / "store");
    ASSERT_EQ(server.start(o, tmp.path() / "store"), "");
    port = server.httpsBase().substr(server.httpsBase().rfind(':') + 1);
  }
  void TearDown() override {
    EditorTest::TearDown();
    AsyncHTTP::setExtraTrustAnchors({});
  }
  EditStoreController& verify(const std::string& entered) {
    auto& e = openNew();
    e.topCellForCellIdentifier(kEditStoreCellAddress).textField().setText(entered);
    e.validate();
    driver.runPending();
    return e;
  }

  testsupport::TestPki pki;
  testsupport::TestStore server;
  std::string port;
};

TEST_F(EditorVerifyPeers, GatewayEditionIsVerified) {
  auto& e = verify("localhost:" + port + "/k/kqae");
  EXPECT_TRUE(e.verified);
  EXPECT_EQ(e.storeCopy->address, "https://localhost:" + port + "/k/kqae");
  EXPECT_TRUE(e.storeCopy->useGateway);
  EXPECT_FALSE(e.storeCopy->useWebInterface);
  EXPECT_EQ(e.storeCopy->kqType, 2);
  EXPECT_EQ(e.storeCopy->gatewayAuth, 2);
  EXPECT_EQ(e.storeCopy->name, "Localhost Apps");
  EXPECT_EQ(e.title(), loc("EditStoreStoreVerifiedTitleKey"));
}

TEST_F(EditorVerifyPeers, StoreServicesServerHandsItsDocumentToTheImport) {
  verify("localhost:" + port + "/k/ds");
  ASSERT_EQ(gcrFiles.size(), 1u);
  ASSERT_TRUE(gcrFiles[0]);
  EXPECT_NE(gcrFiles[0]->find("<Discovery"), std::string::npos);
  settle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(serviceRecordStarts.size(), 1u);
}

TEST_F(EditorVerifyPeers, UntrustedServerOffersManualSetUp) {
  testsupport::PeerProcess selfSigned;
  uint16_t ssPort = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(ssPort), "-cert",
            pki.selfSignedCert.string(), "-key", pki.selfSignedKey.string(), "-www"};
  o.readyTcpPort = ssPort;
  ASSERT_EQ(selfSigned.start(o), "");
  // The certificate question blocks the main thread in its own loop: it is
  // answered by tasks posted from here.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, failureAlerts{0};
  std::thread answerer([&] {
    while (!stop) {
      platform::MainLoop::main().post([&] {
        if (driver.chooseAlertButton(loc("ASyncHTTPSetupButtonLabelKey"))) ++answered;
        if (alertTitle() == loc("EditStoreErrorTitleKey") && driver.chooseAlertButton(0)) ++failureAlerts;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto& e = verify("localhost:" + std::to_string(ssPort));
  stop = true;
  answerer.join();
  driver.runPending();
  // Asked by the first https attempt and again by the probe.
  EXPECT_GE(answered.load(), 1);
  EXPECT_TRUE(e.manualSetup);
  EXPECT_TRUE(e.actionIsSave());
  EXPECT_EQ(e.storeCopy->address.value_or("").rfind("https://localhost:", 0), 0u);
  EXPECT_FALSE(e.verified);
  // The verifier's own failure alert, and nothing from the editor.
  settle();
  EXPECT_EQ(failureAlerts.load(), 1);
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
  EXPECT_TRUE(e.verifySaveButton()->enabled());
}

}  // namespace
