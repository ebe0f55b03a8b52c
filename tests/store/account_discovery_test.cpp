// Account discovery: the e-mail pattern, SRV look-ups against dnsmasq and a
// silent name server, the record choice, and the accounts-service kinds
// against the scripted test store.
#include <gtest/gtest.h>

#include <chrono>

#include "support/discovery_peers.h"
#include "platform/main_loop.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/resolver_helper.h"
#include "store/discovery/server_type.h"
#include "store/discovery/srv_records.h"
#include "auth/net/async_http.h"
#include "store/store.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

const std::string kSrv = "_ridavoZizurov._tcp.";

TEST(AccountDiscovery, EmailPattern) {
  struct Case {
    std::string text;
    std::optional<std::string> domain;
  } cases[] = {
      {"alice@corp.test", "corp.test"},
      {"Alice.Smith+x@CORP.Example.TEST", "CORP.Example.TEST"},  // upper-case domain passes
      {"a_b%c-d@sub-1.corp.test", "sub-1.corp.test"},
      {"alice@corp", std::nullopt},  // single label
      {"alice@corp.", std::nullopt},
      {"alice@corp.test.", std::nullopt},
      {"alice@corp.t3st", std::nullopt},  // the last label is letters only
      {"alice@@corp.test", std::nullopt},
      {"al ice@corp.test", std::nullopt},
      {"@corp.test", std::nullopt},
      {"https://user@corp.test/", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AccountDiscoveryManager::checkForValidEmailAddress(c.text), c.domain.has_value());
    EXPECT_EQ(AccountDiscoveryManager::domainOfEmailAddress(c.text), c.domain);
  }
}

TEST(SrvLookup, ChoosesByPriorityThenWeight) {
  auto rec = [](uint16_t p, uint16_t w, std::string t) { return SrvRecord{p, w, 443, std::move(t)}; };
  auto fixed = [](uint32_t v) { return [v](uint32_t) { return v; }; };
  struct Case {
    std::string name;
    std::vector<SrvRecord> records;
    uint32_t draw;
    std::optional<std::string> target;
  } cases[] = {
      {"none", {}, 0, std::nullopt},
      {"lower priority first in order", {rec(10, 0, "a"), rec(20, 0, "b")}, 0, "a"},
      {"lower priority last in order", {rec(20, 0, "b"), rec(10, 0, "a")}, 0, "a"},
      {"zero weights: the first of the group", {rec(5, 0, "x"), rec(5, 0, "y")}, 0, "x"},
      // Running sums 1 and 4 (weights 1 and 3) against the draw.
      {"small draw", {rec(5, 1, "light"), rec(5, 3, "heavy"), rec(9, 100, "far")}, 1, "light"},
      {"large draw", {rec(5, 1, "light"), rec(5, 3, "heavy"), rec(9, 100, "far")}, 2, "heavy"},
      {"draw at the total", {rec(5, 1, "light"), rec(5, 3, "heavy")}, 4, "heavy"},
      // RFC 2782: weight 0 goes first, so a draw of 0 picks it.
      {"weight zero first", {rec(5, 3, "heavy"), rec(5, 0, "zero")}, 0, "zero"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = chooseSrvRecord(c.records, fixed(c.draw));
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->target) : std::nullopt, c.target);
  }
  // The random draw keeps to the lowest priority.
  for (int i = 0; i < 50; ++i) {
    auto chosen = chooseSrvRecord({rec(2, 5, "far"), rec(1, 1, "a"), rec(1, 7, "b")});
    ASSERT_TRUE(chosen);
    EXPECT_NE(chosen->target, "far");
  }
}

TEST(SrvLookup, AddressFromTheRecord) {
  struct Case {
    std::string target;
    uint16_t port;
    std::optional<std::string> address;
  } cases[] = {
      {"apps.corp.test", 443, "https://apps.corp.test"},
      {"apps.corp.test", 80, "http://apps.corp.test"},
      {"apps.corp.test", 8443, "apps.corp.test:8443"},
      {"apps.corp.test.", 443, "https://apps.corp.test"},
      {"httpd.corp.test", 443, "https://httpd.corp.test"},  // a host named "http..." keeps its scheme
      {".", 443, std::nullopt},                               // the service is not offered
      {"", 443, std::nullopt},
      {"apps.corp.test", 0, std::nullopt},
      // The reply may not steer the URL's user part, path or query.
      {"evil.test/x", 443, std::nullopt},
      {"user@evil.test", 443, std::nullopt},
      {"evil.test?q", 80, std::nullopt},
      {"evil.test:99", 8443, std::nullopt},
      {"ev il.test", 443, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.port));
    EXPECT_EQ(serverAddressForSrvRecord({0, 0, c.port, c.target}), c.address);
  }
}

class SrvLookupDns : public ::testing::Test {
 protected:
  void TearDown() override { ResolverHelper::setNameServers(""); }
  void start(const std::vector<std::string>& records) {
    ASSERT_EQ(discoverytest::startDnsmasq(dns, &port, records), "");
    ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(port));
  }
  testsupport::PeerProcess dns;
  uint16_t port = 0;
};

TEST_F(SrvLookupDns, PortsPrioritiesAndMissingRecords) {
  start({kSrv + "tls.test,apps.corp.test,443", kSrv + "plain.test,apps.corp.test,80",
         kSrv + "other.test,apps.corp.test,8443",
         // Two priorities, each order of delivery.
         kSrv + "low-first.test,second.corp.test,443,20", kSrv + "low-first.test,first.corp.test,443,10",
         kSrv + "high-first.test,first.corp.test,443,10", kSrv + "high-first.test,second.corp.test,443,20",
         kSrv + "refused.test,evil.test/path,443"});
  struct Case {
    std::string email;
    std::optional<std::string> address;
  } cases[] = {
      {"alice@tls.test", "https://apps.corp.test"},
      {"alice@PLAIN.test", "http://apps.corp.test"},
      {"alice@other.test", "apps.corp.test:8443"},
      {"alice@low-first.test", "https://first.corp.test"},
      {"alice@high-first.test", "https://first.corp.test"},
      {"alice@none.test", std::nullopt},
      {"alice@refused.test", std::nullopt},
      {"alice@single", std::nullopt},  // not an e-mail address: nothing is asked
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(AccountDiscoveryManager::getServerURLForEmail(c.email), c.address);
  }
  EXPECT_EQ(dns.output().find("single"), std::string::npos) << dns.output();

  // Both records of a domain are delivered; the choice does not depend on their order.
  ResolverHelper helper;
  ASSERT_TRUE(helper.runWithSRVName(kSrv + "low-first.test"));
  EXPECT_EQ(helper.records().size(), 2u);
  EXPECT_FALSE(helper.runWithSRVName(kSrv + "tls.test")) << "one query per object";
  EXPECT_EQ(helper.resolvedAddress(), "https://first.corp.test");
}

TEST_F(SrvLookupDns, SilentServerGivesUpWithinTheBound) {
  testsupport::PeerProcess silent;
  ASSERT_EQ(discoverytest::startSilentDns(silent, &port), "");
  ResolverHelper::setNameServers("127.0.0.1:" + std::to_string(port));
  // The caller's loop keeps turning while the query waits.
  int ticks = 0;
  auto& loop = platform::MainLoop::main();
  auto timer = loop.addTimer(100, [&] { ++ticks; }, 100);
  auto start = std::chrono::steady_clock::now();
  ResolverHelper helper;
  EXPECT_FALSE(helper.runWithSRVName(kSrv + "corp.test"));
  auto waited = std::chrono::steady_clock::now() - start;
  loop.cancelTimer(timer);
  EXPECT_FALSE(helper.resolvedAddress());
  EXPECT_GE(waited, std::chrono::milliseconds(ResolverHelper::kQueryTimeoutMs - 500));
  EXPECT_LT(waited, std::chrono::milliseconds(ResolverHelper::kQueryTimeoutMs + 3000));
  EXPECT_GT(ticks, 10);
}

TEST(SrvLookup, NameServerSetting) {
  EXPECT_TRUE(ResolverHelper::validNameServers(""));
  EXPECT_TRUE(ResolverHelper::validNameServers("127.0.0.1:5353"));
  EXPECT_TRUE(ResolverHelper::validNameServers("127.0.0.1:5353,127.0.0.2"));
  EXPECT_FALSE(ResolverHelper::validNameServers("not a server"));
  EXPECT_EQ(ResolverHelper::nameServers(), "") << "the system's by default";
}

class AccountDiscoveryStore : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testsupport::TestStoreOptions o;
    o.scenario = "markers";
    ASSERT_EQ(server.start(o, tmp.path()), "");
  }
  void TearDown() override {
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }
  testsupport::TestStore server;
};

TEST_F(AccountDiscoveryStore, AccountsServiceKinds) {
  std::string base = server.httpBase();
  struct Case {
    std::string url;
    int32_t type;
  } cases[] = {
      {base + "/k/discover-403", kServerTypeAccountsServiceKqee},
      {base + "/k/discover-503", kServerTypeAccountsServiceKqee},
      {base + "/k/discover-403/KQServices/Discover", kServerTypeAccountsServiceKqee},
      {base + "/k/discover-503/kqservices/discover", kServerTypeUnknown},  // a given discovery URL needs 403
      {base + "/k/roaming-403", kServerTypeAccountsServiceBazarra},          // 401
      {base + "/k/roaming-200", kServerTypeAccountsServiceBazarra},
      {base + "/k/roaming-200/Orvane/Roaming/Accounts", kServerTypeAccountsServiceBazarra},
      {base + "/k/roaming-other/Orvane/Roaming/Accounts", kServerTypeUnknown},  // another media type
      {base + "/k/plain", kServerTypeUnknown},
      {"", kServerTypeUnknown},
  };
  Store store;
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<base::Error> error;
    EXPECT_EQ(AccountDiscoveryManager::checkURLForAccountsServiceType(c.url, &error, &store), c.type);
    EXPECT_FALSE(error);
  }
}

TEST_F(AccountDiscoveryStore, RequestCarriesHeadersAndError) {
  Store store;
  std::optional<base::Error> error = base::Error("x", 1);
  auto http = AccountDiscoveryManager::getURLResponse(server.httpBase() + "/k/plain",
                                                      AccountDiscoveryManager::Headers{{"X-Probe", "yes"}}, 10,
                                                      false, true, &error, &store);
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_FALSE(error);
  EXPECT_TRUE(http->accountDiscoveryURLCheck);
  bool sent = false;
  for (auto& line : server.requestLog()) sent |= line.find(R"("X-Probe": "yes")") != std::string::npos;
  EXPECT_TRUE(sent);
  // Nothing listens: the exchange's error comes back.
  uint16_t closed = testsupport::reservedLoopbackPort();
  AccountDiscoveryManager::getURLResponse("http://127.0.0.1:" + std::to_string(closed) + "/", std::nullopt, 10,
                                          false, true, &error, &store);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::kUrlErrorCannotConnectToHost);
}

#ifdef PORTIVO_APP_BINARY
TEST_F(AccountDiscoveryStore, PortivoiPadVerifiesAnEmailAddress) {
  // Over https, trusted through the system's trust store (SSL_CERT_FILE).
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(tmp.path() / "pki", "localhost", pki), "");
  testsupport::TestStore accounts;
  testsupport::TestStoreOptions o;
  o.scenario = "markers";
  o.settings = {"root=roaming-403"};
  o.https = true;
  o.cert = pki.serverCert;
  o.key = pki.serverKey;
  std::filesystem::create_directories(tmp.path() / "accounts");
  ASSERT_EQ(accounts.start(o, tmp.path() / "accounts"), "");
  std::string storePort = accounts.httpsBase().substr(accounts.httpsBase().rfind(':') + 1);
  testsupport::PeerProcess dns;
  uint16_t port = 0;
  ASSERT_EQ(discoverytest::startDnsmasq(dns, &port, {kSrv + "corp.test,localhost," + storePort}), "");
  std::string out;
  int rc = testsupport::runCommand("SSL_CERT_FILE='" + pki.caCert.string() + "' PORTIVO_HOME='" +
                                       tmp.path().string() + "' " PORTIVO_APP_BINARY
                                       " --verify alice@corp.test --dns-server 127.0.0.1:" +
                                       std::to_string(port),
                                   &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Server type: 15 ACCOUNTS_SERVICE_BAZARRA\nURL: https://localhost:" + storePort + "\n"),
            std::string::npos)
      << out;
  // Bad usage.
  EXPECT_EQ(testsupport::runCommand("PORTIVO_HOME='" + tmp.path().string() + "' " PORTIVO_APP_BINARY
                                    " --verify alice@corp.test --dns-server 'not a server'",
                                    &out),
            2)
      << out;
}
#endif

}  // namespace
