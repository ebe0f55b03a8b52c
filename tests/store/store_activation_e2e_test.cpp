// End to end on 127.0.0.1: a store-services store on the scripted test store
// is activated (device check, discovery, endpoints, the resources' 401 and
// token, registration, the catalogue's refresh over the client), and its
// launch file runs a session on the scripted test host.
#include <gtest/gtest.h>

#include <filesystem>

#include "ds_fixture.h"
#include "platform/main_loop.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/ds/ds_manager.h"
#include "store/store_manager.h"
#include "support/hosted_session.h"
#include "support/peer.h"
#include "support/test_store.h"

namespace {

// The catalogue's refresh as the launch pad's catalogue does it: the store's
// tree from its client, its resources kept.
struct TreeCatalogue : StoreCatalogue {
  // Not owned; it is null until setStore is called, and a refresh then answers false.
  Store* store = nullptr;
  std::vector<std::shared_ptr<MorvathAppResource>> resources;
  int refreshes = 0;
  void setStore(Store* s) override { store = s; }
  void parseAppTree(const std::shared_ptr<platform::Archivable>& tree) override {
    resources.clear();
    // A tree of another class casts to null, which collect ignores, so the list ends up empty
    // rather than keeping the old resources.
    collect(std::dynamic_pointer_cast<MorvathAppTreeNode>(tree));
  }
  Applications fullAppList() const override { return {}; }
  std::vector<Applications> fullHierarchicalAppList() const override { return {}; }
  void removeAllApps() override { resources.clear(); }
  bool updateAppListRequestedInBackground(bool background) override {
    ++refreshes;
    auto client = store ? store->storeService() : nullptr;
    auto tree = client ? client->retrieveAppTree(*store, background) : nullptr;
    // Leaving here keeps the store's previous tree and the resources collected from it, since both
    // are replaced only once a new tree has arrived.
    if (!tree) return false;
    store->appTree = tree;
    parseAppTree(tree);
    return true;
  }

 private:
  // Walks depth first, a node's own resource before those of its children, so resources follow the
  // order of the tree.
  void collect(const std::shared_ptr<MorvathAppTreeNode>& node) {
    if (!node) return;
    if (node->myAppResource) resources.push_back(node->myAppResource);
    if (auto children = node->myChildren())
      for (auto& child : *children) collect(child);
  }
};

// Answers that the device is outside, whatever the network, and leaves the error untouched.
struct DirectStore : dstest::ScriptedLogonStore {
  bool isPortivoInternal(std::optional<base::Error>*) override { return false; }
};

class StoreActivationEndToEnd : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Store::registerArchiveClasses();
    // The host must be listening before the test body runs, because its port is written into the
    // store server's settings.
    ASSERT_TRUE(host.listen()) << host.error();
    auto& l = storeLinks();
    // The links are shared by the whole process. Assigning a fresh object drops hooks left from
    // earlier, and the reference l stays valid, so the hooks set below land in the new value.
    l = StoreLinks{};
    l.showOverlay = [](const std::string&) {};
    l.endOverlay = [] {};
    l.keystalLogout = [](Store&, const std::string&) {};
    l.logoffForStore = [](Store&) {};
    l.updateRSAPasscode = [](const std::optional<base::SecretString>&) {};
    l.setContextForStore = [](Store*) {};
    l.updateFeatureFlagsClient = [](const std::string&) {};
    // The store gets its catalogue through this hook, and the test casts applicationServices back
    // to TreeCatalogue to read its counters.
    l.makeApplicationServices = [](Store&) { return std::make_shared<TreeCatalogue>(); };
    l.saveDictionaryToPasteboard = [this](const SSODictionary& d) {
      saved.push_back(d);
      return true;
    };
    l.setStoreId = [](const std::string&) {};
    l.setEncryptionKey = [](const std::string&) {};
    StoreManager::sharedStoreManager().readStores();
  }
  void TearDown() override {
    // The download queue can be reached only through the store's service, so it is cleared before
    // the store is released. The links go after that, as one of them captures this fixture and
    // must not outlive it.
    if (store)
      if (auto ds = std::dynamic_pointer_cast<DSManager>(store->storeService())) ds->clearIconDownloadQueue();
    StoreManager::sharedStoreManager().flushPendingWrite();
    store.reset();
    storeLinks() = StoreLinks{};
    AsyncHTTP::setExtraTrustAnchors({});
    TempDirTest::TearDown();
  }
  // Keeps the order and the duplicates of the request log, so callers can count how often a path
  // was asked for and not just whether it was.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& line : server.requestLog()) out.push_back(nlohmann::json::parse(line)["path"].get<std::string>());
    return out;
  }

  testhost::TestHost host;
  testsupport::TestStore server;
  std::shared_ptr<DirectStore> store;
  std::vector<SSODictionary> saved;
};

TEST_F(StoreActivationEndToEnd, TypeFiveStoreIsActivatedAndItsLaunchFileRunsASession) {
  auto& manager = StoreManager::sharedStoreManager();
  store = std::make_shared<DirectStore>();
  store->useDSService = true;
  store->name = "Work";
  // Starts without a device id, so the "dev-42" checked later can only have been set during the
  // activation.
  store->deviceId.reset();
  ASSERT_EQ(store->storeType(), kStoreTypeStoreServices);
  ASSERT_TRUE(manager.addStore(*store));
  // Puts this very object in place of the listed entry, so that activeStore can be compared with
  // it by pointer and the scripted logon is the one used.
  ASSERT_TRUE(manager.updateStore(store, *manager.storeForName("Work")));

  testsupport::TestStoreOptions o;
  o.scenario = "ds-logon+store-services";
  std::filesystem::create_directories(tmp.path() / "certs");
  std::filesystem::create_directories(tmp.path() / "server");
  // Built here because it needs both the store's UUID and the port of the listening host; the
  // launch file's session has to end up at that host.
  o.settings = {"cert_dir=" + (tmp.path() / "certs").string(), "srid=" + store->storeUUID,
                "resources_path=/auth/resources/activation", "host=127.0.0.1:" + std::to_string(host.port())};
  ASSERT_EQ(server.start(o, tmp.path() / "server"), "");
  // The logon makes the discovery address from this one.
  store->address = server.httpBase() + "/ds";

  ASSERT_TRUE(manager.loadAndSetActiveStore(store));
  EXPECT_EQ(manager.activeStore(), store);
  EXPECT_EQ(manager.lastUsedStoreName(), "Work");
  auto asked = paths();
  for (auto path : {"/ds/discovery", "/ds/endpoints", "/auth/resources/activation", "/ds/devices/Register"})
    EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
  // The device check passed: a store reached without the legacy gateway has
  // no device service to ask.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/ds/devices/Check"), 0);
  EXPECT_EQ(store->resourceLogons, 1);  // the 401, then the token
  EXPECT_EQ(store->deviceId, "dev-42");
  auto catalogue = std::dynamic_pointer_cast<TreeCatalogue>(store->applicationServices);
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->refreshes, 1);
  ASSERT_EQ(catalogue->resources.size(), 1u);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back()["LogonFlag"], "1");
  EXPECT_EQ(saved.back()["DeviceID"], "dev-42");

  // Activated again, the registered device is not registered again.
  ASSERT_TRUE(manager.loadAndSetActiveStore(store));
  // The log is never cleared, so the counts cover both activations. The two Register requests
  // belong to the first one, and a total still at 2 means that the second sent none.
  asked = paths();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/ds/devices/Register"), 2);  // refused, then with the token
  EXPECT_EQ(catalogue->refreshes, 2);

  // Taken from the resources collected by the second refresh, which replaced the first list.
  auto file = store->loadRXPFile(catalogue->resources[0]);
  ASSERT_TRUE(file);
  dstest::expectLaunchFileRunsASession(host, *file);
}

}  // namespace
