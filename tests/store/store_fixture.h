#pragma once
// Scripted neighbours of the store record: a protocol client, a catalogue and
// every hook, recording what the store asked of them.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auth/keychain/jx_keychain_interface.h"
#include "store/store.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace storetest {

struct ScriptedClient : StoreService {
  std::string kind;
  Store* store_ = nullptr;
  int configCalls = 0;
  explicit ScriptedClient(std::string k) : kind(std::move(k)) {}
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  Tree retrieveAppTree(Store&, bool) override { return nullptr; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool useHttps) override {
    ++configCalls;
    if (!host) return std::nullopt;
    return (useHttps ? "https://" : "http://") + *host + "/" + kind + "/config.xml";
  }
};

struct ScriptedApp : CatalogueApplication {
  std::string name;
  bool running = false;
  bool recent = false;
  std::string uniqueAppName() const override { return name; }
  void setRecent(bool r) override { recent = r; }
  bool isRunning() const override { return running; }
  std::string description() const override { return "app " + name + "\n"; }
};

struct ScriptedCatalogue : StoreCatalogue {
  Store* store = nullptr;
  int parsed = 0;
  std::vector<std::shared_ptr<ScriptedApp>> apps;
  void setStore(Store* s) override { store = s; }
  void parseAppTree(const std::shared_ptr<platform::Archivable>&) override { ++parsed; }
  Applications fullAppList() const override { return {apps.begin(), apps.end()}; }
  std::vector<Applications> fullHierarchicalAppList() const override { return {fullAppList()}; }
  // Refreshes answer refreshAnswer; each records its background flag.
  bool refreshAnswer = true;
  std::vector<bool> refreshes;
  int emptied = 0;
  std::function<void()> onRefresh;
  void removeAllApps() override {
    ++emptied;
    apps.clear();
  }
  bool updateAppListRequestedInBackground(bool background) override {
    refreshes.push_back(background);
    if (onRefresh) onRefresh();
    return refreshAnswer;
  }
};

// What the hooks were asked.
struct Calls {
  std::vector<std::string> verified;  // addresses given to the verifier
  std::vector<std::string> keystalLogouts;
  int logoffs = 0;
  int passcodeResets = 0;
  int overlaysShown = 0, overlaysEnded = 0;
  std::vector<std::string> passwordKeys;  // store ids given a password key
  std::vector<std::shared_ptr<ScriptedClient>> clients;
  std::vector<std::shared_ptr<ScriptedCatalogue>> catalogues;
};

class StoreTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::TempDirTest::SetUp();
    Store::registerArchiveClasses();
    auto& l = storeLinks();
    found = l;
    l = StoreLinks{};
    l.makeMorvathManager = [this] { return client("morvath"); };
    l.makeDSManager = [this] { return client("ds"); };
    l.makeApplicationServices = [this](Store&) {
      auto c = std::make_shared<ScriptedCatalogue>();
      calls.catalogues.push_back(c);
      return c;
    };
    l.storeVerifierWithUrlString = [this](const std::string& url, Store&, std::optional<base::Error>& error) {
      calls.verified.push_back(url);
      if (verifierError) error = base::Error("UrlErrorDomain", *verifierError, "cancelled");
      int32_t type = serverType;
      return std::function<int32_t()>([type] { return type; });
    };
    l.keystalLogout = [this](Store&, const std::string& address) { calls.keystalLogouts.push_back(address); };
    l.logoffForStore = [this](Store&) { ++calls.logoffs; };
    l.isRSASoftTokenInstalled = [this] { return softTokenInstalled; };
    l.updateRSAPasscode = [this](const std::optional<base::SecretString>& code) {
      if (!code) ++calls.passcodeResets;
    };
    l.showOverlay = [this](const std::string& message) {
      EXPECT_EQ(message, "StoreItemPleaseWait");
      ++calls.overlaysShown;
    };
    l.endOverlay = [this] { ++calls.overlaysEnded; };
    l.generateAndStorePasswordKey = [this](const base::SecretString&, const std::string& id) {
      calls.passwordKeys.push_back(id);
    };
  }
  void TearDown() override {
    storeLinks() = found;  // the product's own links, for the next case
    testsupport::TempDirTest::TearDown();
  }
  StoreLinks found;  // as the case found them

  std::shared_ptr<StoreService> client(const std::string& kind) {
    auto c = std::make_shared<ScriptedClient>(kind);
    calls.clients.push_back(c);
    return c;
  }

  static std::optional<std::string> keychainPassword(const std::string& account) {
    auto p = JXKeychainInterface::keychainInterface()->passwordForAccount(account, false);
    return p ? std::optional<std::string>(p->reveal()) : std::nullopt;
  }
  static void putKeychainPassword(const std::string& account, const std::string& password) {
    ASSERT_TRUE(JXKeychainInterface::keychainInterface()->addPassword(base::SecretString(password), account, false));
  }
  static std::optional<std::string> reveal(const Store::Secret& s) {
    return s ? std::optional<std::string>(s->reveal()) : std::nullopt;
  }

  Calls calls;
  std::optional<long> verifierError;
  int32_t serverType = 7;
  bool softTokenInstalled = false;
};

// A keyed archive that Python's plistlib writes (tests/store/old_archive.py)
// from a JSON description: what older versions wrote.
inline std::vector<uint8_t> pythonArchive(const testsupport::TempDir& tmp, const std::string& json) {
  auto in = tmp.write("in.json", json);
  auto out = tmp / "out.archive";
  std::string cmd = "python3 '" + testsupport::sourcePath("tests/store/old_archive.py").string() + "' '" +
                    in.string() + "' '" + out.string() + "'";
  std::string output;
  EXPECT_EQ(testsupport::runCommand(cmd, &output), 0) << output;
  std::string bytes = testsupport::TempDir::read(out);
  return {bytes.begin(), bytes.end()};
}

}  // namespace storetest
