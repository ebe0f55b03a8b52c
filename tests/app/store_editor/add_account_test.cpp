// Adding an account end to end, as a user does it, against the scripted
// test store: an agent-service store's address, Next, the credentials and
// Save leave the store listed, logged on and active, its catalogue
// refreshed (the catalogue is scripted at its seam: the agent service's
// catalogue requests are not there yet); an e-mail address whose domain
// names the test store's accounts service (dnsmasq) imports its one
// published store through the service-record importer.

#include <filesystem>

#include "auth/net/async_http.h"
#include "editor_fixture.h"
#include "store/discovery/resolver_helper.h"
#include "store/discovery/server_type.h"
#include "store/discovery/service_record_manager.h"
#include "store/store_manager.h"
#include "support/discovery_peers.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/test_store.h"

namespace ui = platform::ui;

namespace {

// The catalogue seam: each refresh is counted with the store it was for.
struct CountingCatalogue : StoreCatalogue {
  Store* store = nullptr;
  std::vector<std::string>* refreshed = nullptr;
  void setStore(Store* s) override { store = s; }
  void parseAppTree(const std::shared_ptr<platform::Archivable>&) override {}
  Applications fullAppList() const override { return {}; }
  std::vector<Applications> fullHierarchicalAppList() const override { return {}; }
  bool updateAppListRequestedInBackground(bool) override {
    if (refreshed && store) refreshed->push_back(store->name.value_or(""));
    return store != nullptr;
  }
};

class AddAccount : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // The product's services; the import goes to a service-record importer
    // as the application delegate hands it over.
    resetStoreEditorServices();
    storeEditorServices().startAccountDiscoveryStoreImport = [this](const std::shared_ptr<Store>& s) {
      importer.importAccountsDiscoveryStore(s);
    };
    savedCatalogue = storeLinks().makeApplicationServices;
    storeLinks().makeApplicationServices = [this](Store&) {
      auto c = std::make_shared<CountingCatalogue>();
      c->refreshed = &refreshed;
      return c;
    };
    ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
  }
  void TearDown() override {
    EditorTest::TearDown();
    storeLinks().makeApplicationServices = savedCatalogue;
    ResolverHelper::setNameServers("");
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
  }
  std::string startStore(const std::string& scenario, const std::vector<std::string>& settings, bool https) {
    testsupport::TestStoreOptions o;
    o.scenario = scenario;
    o.settings = settings;
    o.https = https;
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    std::filesystem::create_directories(tmp.path() / "store");
    return server.start(o, tmp.path() / "store");
  }
  bool typeInto(int identifier, const std::string& text) {
    return driver.type(&editor->topCellForCellIdentifier(identifier).textField(), text);
  }

  testsupport::TestPki pki;
  testsupport::TestStore server;
  ServiceRecordManager importer;
  std::vector<std::string> refreshed;
  std::function<std::shared_ptr<StoreCatalogue>(Store&)> savedCatalogue;
};

TEST_F(AddAccount, AddressNextCredentialsSaveLeaveTheStoreListedAndLoggedOn) {
  ASSERT_EQ(startStore("markers+agent", {"root=morvath"}, false), "");
  auto& e = openNew();
  ASSERT_TRUE(typeInto(kEditStoreCellAddress, server.httpBase()));
  ASSERT_FALSE(e.actionIsSave());
  ASSERT_TRUE(driver.tapItem(*e.verifySaveButton()));
  ASSERT_TRUE(waitFor([&] { return e.verified; }));
  EXPECT_EQ(e.title(), loc("EditStoreStoreVerifiedTitleKey"));
  ASSERT_TRUE(e.actionIsSave());
  ASSERT_TRUE(typeInto(kEditStoreCellUsername, "alice"));
  ASSERT_TRUE(typeInto(kEditStoreCellPassword, "secret"));
  ASSERT_TRUE(typeInto(kEditStoreCellDomain, "corp"));
  std::string name = field(kEditStoreCellDescription).text();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(driver.tapItem(*e.verifySaveButton()));
  settle();
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  auto& manager = StoreManager::sharedStoreManager();
  auto saved = manager.storeForName(name);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->address, server.httpBase());
  EXPECT_EQ(saved->user, "alice");
  EXPECT_EQ(saved->domain, "corp");
  EXPECT_TRUE(saved->isLoggedIn());
  EXPECT_EQ(manager.lastUsedStore(), saved);
  EXPECT_EQ(manager.activeStore(), saved);
  EXPECT_EQ(refreshed, std::vector<std::string>{name});
  EXPECT_TRUE(e.savedSucessfully);
  EXPECT_FALSE(e.loginInProgress);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // The logon read the agent service's configuration: at the fundamentals
  // path, since the verifier found that service.
  bool configRead = false;
  for (const auto& line : server.requestLog())
    configRead = configRead || line.find("\"/qrfservices/config.xml\"") != std::string::npos;
  EXPECT_TRUE(configRead);
}

TEST_F(AddAccount, EmailAddressImportsItsOnePublishedStore) {
  ASSERT_EQ(startStore("accounts", {}, true), "");
  std::string port = server.httpsBase().substr(server.httpsBase().rfind(':') + 1);
  testsupport::PeerProcess dns;
  uint16_t dnsPort = 0;
  ASSERT_EQ(discoverytest::startDnsmasq(dns, &dnsPort, {"_ridavoZizurov._tcp.corp.test,localhost," + port}), "");
  ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(dnsPort));

  auto& e = openNew();
  ASSERT_TRUE(typeInto(kEditStoreCellAddress, "alice@corp.test"));
  ASSERT_TRUE(driver.tapItem(*e.verifySaveButton()));
  auto& manager = StoreManager::sharedStoreManager();
  ASSERT_TRUE(waitFor([&] { return manager.storeForName("Main") != nullptr; }));
  settle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(driver.visibleAlert(), nullptr);
  EXPECT_EQ(manager.storeCount(), 1u);
}

}  // namespace
