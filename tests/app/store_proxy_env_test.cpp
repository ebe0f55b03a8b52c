// Store traffic and the environment's proxy: PortivoiPad adds and logs on
// to the test store's demo account over https through tinyproxy named only
// by https_proxy (with the proxy's own credentials in its URL), straight
// when no_proxy names the store, and not at all when the proxy named is
// not there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_run.h"
#include "road_checks.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

// Sets the variables for one run of the program and takes them back.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars)) {
    for (auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto& [k, v] : vars_) ::unsetenv(k.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

class StoreProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    PORTIVO_REQUIRE_PROGRAM("tinyproxy");
    ASSERT_EQ(testsupport::makeTestPki(dir.path() / "pki", "localhost", pki), "");
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    o.http = false;
    o.https = true;
    o.cert = pki.serverCert;
    o.key = pki.serverKey;
    o.settings = {"host=127.0.0.1:9"};
    ASSERT_EQ(store.start(o, dir.path()), "");
    storePort = store.httpsBase().substr(store.httpsBase().rfind(':') + 1);
    // The test CA names the server "localhost".
    address = "https://localhost:" + storePort + "/Orvane/Store";
    proxyPort = testsupport::reservedLoopbackPort();
    auto conf = dir.write("tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                                "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Info\n"
                                                "MaxClients 20\nBasicAuth proxyuser pr0xy-s3cret\nConnectPort " +
                                                storePort + "\n");
    testsupport::PeerOptions p;
    p.argv = {"tinyproxy", "-d", "-c", conf.string()};
    p.readyTcpPort = proxyPort;
    ASSERT_EQ(proxy.start(p), "");
  }
  apptest::AppRun logOn() {
    ::setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    auto r = apptest::runAppIn(dir, "--store " + address + " --answers " +
                                        testsupport::sourcePath("samples/demo.answers").string(),
                               true);
    ::unsetenv("SSL_CERT_FILE");
    return r;
  }
  size_t tunnels() const {
    std::string out = proxy.output();
    std::string connect = "CONNECT localhost:" + storePort;
    size_t n = 0;
    for (size_t at = out.find(connect); at != std::string::npos; at = out.find(connect, at + 1)) ++n;
    return n;
  }
  std::string proxyUrl() const { return "http://proxyuser:pr0xy-s3cret@127.0.0.1:" + std::to_string(proxyPort); }

  testsupport::TempDir dir;
  testsupport::TestPki pki;
  testsupport::TestStore store;
  testsupport::PeerProcess proxy;
  std::string storePort, address;
  uint16_t proxyPort = 0;
};

TEST_F(StoreProxyEnv, TheStoreIsAddedThroughHttpsProxyAndStraightWithNoProxy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool throughProxy, works;
  } cases[] = {
      {"https_proxy", {{"https_proxy", proxyUrl()}}, true, true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxyUrl()}}, true, true},
      {"no_proxy names the store", {{"https_proxy", proxyUrl()}, {"no_proxy", "localhost"}}, false, true},
      {"the proxy is not there",
       {{"https_proxy", "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort())}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "home");
    size_t before = tunnels();
    size_t asked = apptest::requests(store).size();
    apptest::AppRun r;
    {
      ScopedEnv env(c.env);
      r = logOn();
    }
    EXPECT_EQ(tunnels() > before, c.throughProxy) << proxy.output();
    if (c.works) {
      EXPECT_EQ(r.status, 0) << r.all;
      EXPECT_NE(r.all.find("tree: Desktop [Demo.Desktop]"), std::string::npos) << r.all;
    } else {
      EXPECT_NE(r.status, 0) << r.all;
      EXPECT_EQ(apptest::requests(store).size(), asked) << "the store was reached around the proxy";
    }
    EXPECT_EQ(r.all.find("pr0xy-s3cret"), std::string::npos) << r.all;
    for (auto& f : std::filesystem::recursive_directory_iterator(dir / "home"))
      if (f.is_regular_file()) {
        EXPECT_EQ(testsupport::TempDir::read(f.path()).find("pr0xy-s3cret"), std::string::npos) << f.path();
      }
  }
}

}  // namespace
