// Discovery through the editor with the product's verifier and accounts
// fetch: an e-mail address whose domain's SRV record (dnsmasq) names the
// test store's accounts service imports the one published store.

#include <filesystem>

#include "auth/net/async_http.h"
#include "editor_fixture.h"
#include "store/discovery/resolver_helper.h"
#include "store/discovery/server_type.h"
#include "support/discovery_peers.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/test_store.h"

namespace {

class EditorDiscoveryPeers : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    auto scripted = storeEditorServices();
    resetStoreEditorServices();
    auto real = storeEditorServices();
    storeEditorServices() = scripted;
    storeEditorServices().makeVerifier = real.makeVerifier;
    storeEditorServices().getAccounts = real.getAccounts;
  }
  void TearDown() override {
    EditorTest::TearDown();
    ResolverHelper::setNameServers("");
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
  }
};

TEST_F(EditorDiscoveryPeers, EmailAddressImportsItsOnePublishedStore) {
  // Over https: a server that speaks only http there is not asked once the
  // https handshake failed.
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
  AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
  testsupport::TestStore server;
  testsupport::TestStoreOptions o;
  o.scenario = "accounts";
  o.https = true;
  o.cert = pki.serverCert;
  o.key = pki.serverKey;
  std::filesystem::create_directories(tmp.path() / "store");
  ASSERT_EQ(server.start(o, tmp.path() / "store"), "");
  std::string port = server.httpsBase().substr(server.httpsBase().rfind(':') + 1);
  testsupport::PeerProcess dns;
  uint16_t dnsPort = 0;
  ASSERT_EQ(discoverytest::startDnsmasq(dns, &dnsPort, {"_ridavoZizurov._tcp.corp.test,localhost," + port}), "");
  ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(dnsPort));

  auto& e = openNew();
  e.topCellForCellIdentifier(kEditStoreCellAddress).textField().setText("alice@corp.test");
  e.validate();
  driver.runPending();
  EXPECT_EQ(e.editAccountsDiscovery->accountsDiscoveryServerType, kServerTypeAccountsServiceBazarra);
  ASSERT_EQ(e.editAccountsDiscovery->accountsStores.size(), 1u);
  driver.advance(500);
  settle();
  driver.advance(100);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  ASSERT_EQ(accountImports.size(), 1u);
  EXPECT_EQ(accountImports[0]->name, "Main");
}

}  // namespace
