#pragma once
// The store-services client against the scripted test store ("store-services",
// http and https): a store whose logon is scripted until the store's own
// logon through the authentication manager is built, and the test store's
// request log.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "store/ds/ds_manager.h"
#include "store/store.h"
#include "store/store_links.h"
#include "support/hosted_session.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace dstest {

// A store with a scripted logon: counts the calls, fails when told to, and
// otherwise hands out the token the test store expects.
class ScriptedLogonStore : public Store {
 public:
  std::atomic<int> resourceLogons{0}, serviceLogons{0};
  bool logonSucceeds = true;
  // The code of a refused logon's error (-1012: cancelled or certificate refused).
  long logonErrorCode = 7;
  std::string token = "OrvaneAuth good-token";

  bool loginWithAuthManagerForResourceURL(const std::string&, Headers& headers, const Text&,
                                          std::optional<base::Error>* error) override {
    ++resourceLogons;
    return logon(headers, error);
  }
  bool loginWithAuthManagerForServiceURL(const std::string&, const std::optional<platform::UrlResponse>&,
                                         Headers& headers, const Text&, std::optional<base::Error>* error) override {
    ++serviceLogons;
    return logon(headers, error);
  }

 private:
  bool logon(Headers& headers, std::optional<base::Error>* error) {
    if (!logonSucceeds) {
      if (error) *error = base::Error("Logon", logonErrorCode, "refused");
      return false;
    }
    headers["Authorization"] = token;
    authToken = base::SecretString(token);
    return true;
  }
};

class StoreServicesFixture : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (servesHttps()) {
      ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
      AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
    }
    auto& l = storeLinks();
    l = StoreLinks{};
    l.showOverlay = [this](const std::string& key) {
      EXPECT_EQ(key, "StoreItemPleaseWait");
      ++overlaysShown;
    };
    l.endOverlay = [this] { ++overlaysEnded; };
    l.keystalLogout = [this](Store&, const std::string&) { ++gatewayLogouts; };
    l.logoffForStore = [](Store&) {};
    l.updateRSAPasscode = [](const std::optional<base::SecretString>&) {};
    testsupport::TestStoreOptions o;
    o.scenario = scenario();
    o.https = servesHttps();
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    o.settings = settings();
    ASSERT_EQ(server.start(o, tmp.path()), "");
    store = std::make_shared<ScriptedLogonStore>();
    store->useDSService = true;
    store->name = "Work";
    store->deviceId = "device-7";
    ds = std::dynamic_pointer_cast<DSManager>(store->storeService());
    ASSERT_TRUE(ds);
  }
  void TearDown() override {
    if (ds) ds->clearIconDownloadQueue();
    ds.reset();
    store.reset();
    storeLinks() = StoreLinks{};
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }
  virtual std::vector<std::string> settings() const { return {}; }
  virtual std::string scenario() const { return "store-services"; }
  // Only some tests need the https side (its PKI takes seconds to make).
  virtual bool servesHttps() const { return false; }

  std::string http(const std::string& path) const { return server.httpBase() + path; }
  // Under the name the server's certificate carries.
  std::string https(const std::string& path) const {
    std::string base = server.httpsBase();
    return "https://localhost" + base.substr(base.rfind(':')) + path;
  }

  // The logged requests whose path begins with prefix.
  std::vector<nlohmann::json> logged(const std::string& prefix) const {
    std::vector<nlohmann::json> out;
    for (auto& line : server.requestLog()) {
      auto j = nlohmann::json::parse(line);
      if (j["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(j);
    }
    return out;
  }
  static std::optional<std::string> header(const nlohmann::json& entry, const std::string& name) {
    for (auto& [k, v] : entry["headers"].items())
      if (base::equalsIgnoringCase(k, name)) return v.get<std::string>();
    return std::nullopt;
  }

  testsupport::TestPki pki;
  testsupport::TestStore server;
  std::shared_ptr<ScriptedLogonStore> store;
  std::shared_ptr<DSManager> ds;
  std::atomic<int> overlaysShown{0}, overlaysEnded{0}, gatewayLogouts{0};
};

// Runs the launch file against the host's standard session: it must connect
// and end cleanly.
inline void expectLaunchFileRunsASession(testhost::TestHost& host, const std::string& file) {
  testhost::HostOptions options;
  auto session = testsupport::RunHostedSession(
      host, [&] { return host.serve(testhost::StandardSession(options), options); }, file);
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_EQ(session.result.exitCode, 0) << session.result.message;
  EXPECT_NE(std::find(session.result.steps.begin(), session.result.steps.end(), "connect: 0"),
            session.result.steps.end())
      << session.log;
}

}  // namespace dstest
