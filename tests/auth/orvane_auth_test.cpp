// The "OrvaneAuth" challenge, the token protocol's small routines (Python's
// urllib and openssl dgst as oracles) and the challenge probe against the
// scripted test store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "auth/manager/authentication_manager.h"
#include "auth/net/async_http.h"
#include "auth/token/ds_util.h"
#include "auth/token/orvane_auth_challenge.h"
#include "platform/main_loop.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using Strings = std::vector<std::string>;
using Pairs = std::map<std::string, std::string>;

std::string capture(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  char buf[4096];
  for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

TEST(OrvaneAuthChallenge, GrammarTable) {
  struct Case {
    std::string header;
    bool challenge;
    std::optional<std::string> realm;
    std::optional<Strings> locations;
    std::optional<std::string> reason, hint, tokenTemplate;
  } cases[] = {
      {R"(OrvaneAuth realm="Store Service", locations="http://a/t|https://b:8443/t", reason="Sign in, then retry")",
       true, "Store Service", Strings{"http://a/t", "https://b:8443/t"}, "Sign in"},
      {R"(Negotiate, OrvaneAuth realm=R, serviceroot-hint='/s', reqtokentemplate="tpl")", true, "R", std::nullopt,
       std::nullopt, "/s", "tpl"},
      {R"(OrvaneAuth realm=it's"q"uoted, locations=http://one/t)", true, "itsquoted", Strings{"http://one/t"}},
      {R"(OrvaneAuth realm="a=b", Other, realm = "c" , unknown=1)", true, "c"},
      {R"(OrvaneAuth locations="")", true, std::nullopt, Strings{""}},
      {R"(Basic realm="x")", false},
      {R"(orvaneauth realm=x)", false},
      {"OrvaneAuth", false},
      {"OrvaneAuth garbage", false},
      {"", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto ch = OrvaneAuthChallenge::initWithChallangeString(c.header, "https://store.example/Resources");
    ASSERT_EQ(bool(ch), c.challenge);
    if (!ch) continue;
    EXPECT_EQ(ch->realm, c.realm);
    EXPECT_EQ(ch->locations, c.locations);
    EXPECT_EQ(ch->reason, c.reason);
    EXPECT_EQ(ch->serviceRootHint, c.hint);
    EXPECT_EQ(ch->requestTokenTemplate, c.tokenTemplate);
    EXPECT_EQ(ch->requestUrl, "https://store.example/Resources");
  }
  EXPECT_TRUE(OrvaneAuthChallenge::isOrvaneAuthChallenge(std::nullopt));
  EXPECT_FALSE(OrvaneAuthChallenge::isOrvaneAuthChallenge("Basic"));
  EXPECT_EQ(OrvaneAuthChallenge::challengeKeyValuePairs("X OrvaneAuth a=1 OrvaneAuth"), " a=1 OrvaneAuth");
  EXPECT_EQ(OrvaneAuthChallenge::locationsWithChallengeData({{"realm", "r"}}), std::nullopt);
  OrvaneAuthChallenge empty;
  EXPECT_FALSE(empty.realm || empty.locations || empty.requestUrl);
}

TEST(OrvaneAuthChallenge, FromResponse) {
  auto response = [](long status, platform::HeaderList headers) {
    platform::UrlResponse r;
    r.statusCode = status;
    r.headers = std::move(headers);
    return std::optional<platform::UrlResponse>(r);
  };
  const std::string orvane = "OrvaneAuth realm=\"r\", locations=\"http://t/a\"";
  auto ch = OrvaneAuthChallenge::authChallengeWithResponse(response(401, {{"www-authenticate", orvane}}), "http://s/x");
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->realm, "r");
  EXPECT_EQ(ch->requestUrl, "http://s/x");
  // Two headers of the name read as one value.
  ch = OrvaneAuthChallenge::authChallengeWithResponse(
      response(401, {{"WWW-Authenticate", "Basic realm=b"}, {"Content-Type", "text/plain"}, {"WWW-Authenticate", orvane}}),
      "http://s/x");
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->locations, Strings{"http://t/a"});
  EXPECT_FALSE(OrvaneAuthChallenge::authChallengeWithResponse(response(200, {{"WWW-Authenticate", orvane}}), "x"));
  EXPECT_FALSE(OrvaneAuthChallenge::authChallengeWithResponse(response(401, {}), "x"));
  EXPECT_FALSE(OrvaneAuthChallenge::authChallengeWithResponse(std::nullopt, "x"));
}

TEST(DSUtil, ParsePairsTable) {
  struct Case {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {R"(a=1, b = "two" ,c='3')", {{"a", "1"}, {"b", "two"}, {"c", "3"}}},
      {R"(k="x,y", z=1)", {{"k", "x"}, {"z", "1"}}},  // the comma cuts; 'y"' has no "="
      {R"(k=a"b'c)", {{"k", "abc"}}},
      {"k=1,k=2", {{"k", "2"}}},
      {"token=dGVzdA==", {{"token", "dGVzdA=="}}},
      {" \t=v", {{"", "v"}}},
      {"novalue,,", {}},
      {"", {}},
  };
  for (auto& c : cases) EXPECT_EQ(DSUtil::parsePairs(c.text), c.pairs) << c.text;
}

TEST(DSUtil, CredentialTypeTable) {
  std::pair<std::string, int> cases[] = {
      {"none", 0},         {"username", 1},         {"password", 2},          {"passwordone", 2},
      {"newpassword", 3},  {"pin", 4},              {"domain", 5},            {"textcredential", 6},
      {"savecredential", 7}, {"x509", 8},           {"RSApasscode", 9},       {"RSAnextpasscode", 10},
      {"RSAnexttokencode", 11}, {"RSApin", 12},     {"Password", 0},          {"rsapin", 0},
      {"", 0},             {"unknown", 0},
  };
  for (auto& [name, number] : cases) EXPECT_EQ(DSUtil::credentailTypeEnumWithString(name), number) << name;
}

TEST(DSUtil, PairsWithDictionaryMatchesPythonsQuote) {
  Pairs pairs = {{"user", "j.doe@example.com"},
                 {"pass", "p a&s=s/w?o#r%d+!*'();:$,[]"},
                 {"name", "J\xc3\xbcrgen \xe2\x82\xac~"},
                 {"marks", "\"<>{}|\\^`-._"},
                 {"empty", ""}};
  testsupport::TempDir dir;
  auto in = dir.write("in.json", nlohmann::json(pairs).dump());
  // quote keeps "~"; the store's form escapes it too.
  auto script = dir.write("oracle.py",
                          "import json, sys, urllib.parse\n"
                          "d = json.load(open(sys.argv[1]))\n"
                          "print('&'.join(k + '=' + urllib.parse.quote(v, safe='').replace('~', '%7E')"
                          " for k, v in sorted(d.items())))\n");
  auto expected = capture("python3 " + script.string() + " " + in.string());
  ASSERT_FALSE(expected.empty());
  expected.pop_back();  // print's newline
  EXPECT_EQ(DSUtil::pairsWithDictionary(pairs), expected);
  EXPECT_EQ(DSUtil::pairsWithDictionary({}), "");
}

TEST(DSUtil, CanonicalizeURLTable) {
  std::pair<std::string, std::string> cases[] = {
      {"HTTPS://Store.Example.COM:443/Portivo/Store", "https://store.example.com/Portivo/Store"},
      {"https://store.example.com/Portivo/Store", "https://store.example.com/Portivo/Store"},
      {"HTTP://Host:80/A/b", "http://host/A/b"},
      {"http://host:8080/a", "http://host:8080/a"},
      {"https://host:8080/a", "https://host:8080/a"},
      {"http://host:443/a", "http://host:443/a"},
      {"https://host:80/a", "https://host:80/a"},
      {"http://Host.Example", "http://host.example/"},
      {"http://host:80", "http://host/"},
      {"https://host?x=1", "https://host/?x=1"},
      {"https://h/t/%41%2Fb", "https://h/t/A/b"},
      {"https://h/a%2Fb%20c", "https://h/a/b c"},  // decoded to a text no URL parser takes
      {"https://h/p%2523f%253fq%253Fr", "https://h/p#f?q?r"},
      {"https://h/a%zz", "https://h/a%zz"},
      {"https://h/%C3%BC", "https://h/\xc3\xbc"},
      {"https://h/%FF", "https://h/%FF"},  // not UTF-8: the text stays escaped
      {"Host.Example/Path", "host.example/path"},
      {"", ""},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(DSUtil::canonicalizeURL(in), out) << in;
}

TEST(DSUtil, Sha1HashMatchesOpensslDgst) {
  std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"device-token", "salt"},
      {"J\xc3\xbcrgen", "k\xc3\xa9y"},
      {std::string(300, 'x'), std::string(100, 'k')},  // a key longer than the block is hashed first
  };
  testsupport::TempDir dir;
  for (auto& [text, key] : cases) {
    auto file = dir.write("msg", text);
    auto line = capture("openssl dgst -sha1 -r -hmac '" + key + "' " + file.string());
    ASSERT_GE(line.size(), 40u) << line;
    EXPECT_EQ(DSUtil::sha1HashString(text, key), line.substr(0, 40)) << key;
  }
  // Each input counts up to its first zero byte.
  EXPECT_EQ(DSUtil::sha1HashString(std::string("ab\0cd", 5), std::string("k\0z", 3)), DSUtil::sha1HashString("ab", "k"));
}

class DSUtilProbe : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Store::registerArchiveClasses();
    testsupport::TestStoreOptions o;
    o.scenario = "challenge";
    ASSERT_EQ(server.start(o, tmp.path()), "");
    manager().readStores();
    Store s;
    s.name = "probe";
    s.address = server.httpBase();
    s.useDSService = true;
    ASSERT_TRUE(manager().addStore(s));
    manager().setLastUsedStore(manager().storeForName("probe"));
    // Reached directly: a gateway that rewrites nothing, with no host.
    AuthenticationManager::sharedAuthenticationManager().refreshGateway();
    store = manager().lastUsedStore();
    ASSERT_TRUE(store);
  }
  void TearDown() override {
    if (store) manager().removeStore(*store);
    manager().flushPendingWrite();
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }
  static StoreManager& manager() { return StoreManager::sharedStoreManager(); }

  struct Probe {
    std::shared_ptr<OrvaneAuthChallenge> challenge;
    bool timedOut = true;
    std::optional<base::Error> error;
    std::optional<std::string> accounts;
  };
  Probe probe(const std::string& path, bool wantAccounts = false) {
    Probe p;
    p.error = base::Error("stale", 1);
    p.accounts = "stale";
    p.challenge = DSUtil::authChallengeWithServiceURL(server.httpBase() + path, false, &p.timedOut, &p.error,
                                                      wantAccounts ? &p.accounts : nullptr);
    return p;
  }
  // Method and body of each request the test store saw, in order.
  std::vector<std::pair<std::string, std::string>> requests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& line : server.requestLog()) {
      auto j = nlohmann::json::parse(line);
      out.emplace_back(j["method"], j["body"]);
    }
    return out;
  }

  testsupport::TestStore server;
  std::shared_ptr<Store> store;
};

TEST_F(DSUtilProbe, ChallengeOfAProtectedService) {
  auto p = probe("/challenge/service");
  ASSERT_TRUE(p.challenge);
  EXPECT_FALSE(p.timedOut);
  EXPECT_FALSE(p.error);
  EXPECT_EQ(p.challenge->realm, "Store Service");
  EXPECT_EQ(p.challenge->locations, (Strings{server.httpBase() + "/tokens/primary", server.httpBase() + "/tokens/backup"}));
  EXPECT_EQ(p.challenge->reason, "Sign in");
  EXPECT_EQ(p.challenge->serviceRootHint, "/stores/main");
  EXPECT_EQ(p.challenge->requestTokenTemplate, "http");
  EXPECT_EQ(p.challenge->requestUrl, server.httpBase() + "/challenge/service");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DSUtilProbe, AnswersOtherThanTwoHundredOrFourOhOneAreAskedAgainByPost) {
  using Requests = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string path;
    bool challenge;
    Requests seen;
  } cases[] = {
      {"/challenge/post-302", true, {{"GET", ""}, {"POST", "http://dummy"}}},
      {"/challenge/post-500", true, {{"GET", ""}, {"POST", "http://dummy"}}},
      {"/challenge/always-500", false, {{"GET", ""}, {"POST", "http://dummy"}}},
      {"/challenge/basic", false, {{"GET", ""}}},
      {"/challenge/bare", false, {{"GET", ""}}},
  };
  size_t before = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = probe(c.path);
    EXPECT_EQ(bool(p.challenge), c.challenge);
    EXPECT_FALSE(p.error);
    auto all = requests();
    EXPECT_EQ(Requests(all.begin() + long(before), all.end()), c.seen);
    before = all.size();
  }
}

TEST_F(DSUtilProbe, RoamingAccountsComeBackWithoutAChallenge) {
  auto p = probe("/challenge/accounts", true);
  EXPECT_FALSE(p.challenge);
  EXPECT_FALSE(p.timedOut);
  ASSERT_TRUE(p.accounts);
  EXPECT_NE(p.accounts->find("<account><name>Main</name></account>"), std::string::npos);
  // Another media type is no accounts answer.
  EXPECT_EQ(probe("/challenge/open", true).accounts, std::nullopt);
}

TEST_F(DSUtilProbe, LegacyGatewayLogonPageMeansItsSessionTimedOut) {
  store->setConfigURL("http://gateway.example/config");
  auto p = probe("/challenge/legacy-logon");
  EXPECT_FALSE(p.challenge);
  EXPECT_TRUE(p.timedOut);
  EXPECT_EQ(store->loginFormDetectedState(), 2);
  // The service answers directly now: the store no longer sits behind the gateway.
  p = probe("/challenge/open");
  EXPECT_TRUE(p.timedOut);
  EXPECT_EQ(store->loginFormDetectedState(), 3);
  // Its gateway configuration address is dropped: the next read works one
  // out from the store's own address again.
  ASSERT_TRUE(store->getConfigURL());
  EXPECT_NE(*store->getConfigURL(), "http://gateway.example/config");
  EXPECT_EQ(store->getConfigURL()->rfind(store->address.value_or("?"), 0), 0u) << *store->getConfigURL();
  p = probe("/challenge/open");
  EXPECT_FALSE(p.timedOut);
  EXPECT_EQ(store->loginFormDetectedState(), 3);
}

TEST_F(DSUtilProbe, TransportFailureReachesOnlyACallerWhoAsks) {
  std::string url = server.httpBase() + "/challenge/service";
  server.stop();
  bool timedOut = true;
  std::optional<base::Error> error;
  EXPECT_FALSE(DSUtil::authChallengeWithServiceURL(url, false, &timedOut, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::kUrlErrorCannotConnectToHost);
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(DSUtil::authChallengeWithServiceURL(url, false, nullptr, nullptr));
}

TEST_F(DSUtilProbe, DeleteCookiesWithURL) {
  auto& cookies = AsyncHTTP::sharedSession().cookies();
  cookies.setCookie(AsyncHTTP::createCookieWithKey("sid", "1", "http://127.0.0.1/"));
  cookies.setCookie(AsyncHTTP::createCookieWithKey("other", "2", "http://other.example/"));
  DSUtil::deleteCookiesWithURL(std::nullopt);
  DSUtil::deleteCookiesWithURL("not a url");
  EXPECT_EQ(cookies.all().size(), 2u);
  DSUtil::deleteCookiesWithURL(server.httpBase() + "/challenge/service");
  auto left = cookies.all();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "other");
}

}  // namespace
