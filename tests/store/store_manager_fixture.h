#pragma once
// The store manager under test: the shared manager emptied, its hooks
// scripted, the process clock manual so the write timer steps by hand.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "store/store_manager.h"
#include "store_fixture.h"

namespace storetest {

class ManagerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::setClock(&clock);
    auto& l = storeLinks();
    l.wipePasteboard = [this](const std::string& uuid) {
      wiped.push_back(uuid);
      return wipeAnswer;
    };
    l.setContextForStore = [this](Store* s) { contexts.push_back(s ? s->name.value_or("") : "(none)"); };
    l.updateFeatureFlagsClient = [this](const std::string& host) { flagHosts.push_back(host); };
    l.presentStoreEditor = [this](const StoreEditorRequest& r) { editors.push_back(r); };
    l.dismissStoreEditor = [this](bool) { ++dismissed; };
    // The shared manager starts empty: there is no list file yet.
    manager().readStores();
    manager().setActiveStore(nullptr);
  }
  void TearDown() override {
    platform::setClock(nullptr);
    StoreTest::TearDown();
  }

  static StoreManager& manager() { return StoreManager::sharedStoreManager(); }

  std::shared_ptr<Store> makeStore(const std::string& name, const std::string& address = "https://h.example/x") {
    auto s = std::make_shared<Store>();
    s->name = name;
    s->address = address;
    return s;
  }
  // Adds and answers the listed copy.
  std::shared_ptr<Store> add(const std::string& name, const std::string& address = "https://h.example/x") {
    EXPECT_TRUE(manager().addStore(*makeStore(name, address))) << name;
    return manager().storeForName(name);
  }
  // A catalogue with one application, so the store counts as populated.
  void populate(Store& s) {
    auto c = std::dynamic_pointer_cast<ScriptedCatalogue>(s.applicationServices);
    ASSERT_TRUE(c);
    auto app = std::make_shared<ScriptedApp>();
    app->name = "app";
    c->apps.push_back(app);
  }
  // Runs the loop as time passes, one millisecond at a time; then the
  // shared manager's list writes that fell due meanwhile have ended.
  void advance(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      clock.advanceMs(1);
      platform::MainLoop::main().runPending();
    }
    manager().waitForQueuedWrites();
  }
  static unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  platform::ManualClock clock{1'000'000'000};
  std::vector<std::string> wiped, contexts, flagHosts;
  bool wipeAnswer = true;
  std::vector<StoreEditorRequest> editors;
  int dismissed = 0;
};

}  // namespace storetest
