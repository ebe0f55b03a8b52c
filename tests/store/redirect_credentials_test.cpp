// Redirects of store exchanges against the scripted test store: what the
// server a redirect leads to receives, for each redirect status, to the same
// origin, another port, another host and from https to http, for a
// store-services request, a token request and a launch POST; and the same
// for an HTML redirect page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "auth/net/async_http.h"
#include "base/percent.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

// Sends requests to a local store that answers with redirects, then reads the store's request log
// to see what arrived at the target. SetUp builds a CA and starts the store with two https ports
// and a plain one, which gives the tests targets that differ in port, host name or scheme. Each
// case uses its own numbered path, because logged finds a request by path alone. The tests cover
// redirects by status code, cookies and HTML pages, and compare arrivals with what the origin rule
// allows.
class RedirectCredentials : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // One certificate for both names, from a CA the system trust store holds.
    testsupport::PkiBuilder pki(tmp.path() / "pki");
    ASSERT_EQ(pki.issue({"ca", "/CN=Redirect Test CA", "", "rsa-a", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign"}), "");
    ASSERT_EQ(pki.issue({"server", "/CN=127.0.0.1", "ca", "rsa-b",
                         "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost"}),
              "");
    // Set before the store starts and before a test sends its first request, so the client's
    // certificate checks can find the new CA.
    setenv("SSL_CERT_FILE", pki.cert("ca").c_str(), 1);
    testsupport::TestStoreOptions o;
    o.https = true;
    o.secondHttps = true;
    o.cert = pki.cert("server");
    o.key = pki.key("server");
    ASSERT_EQ(store.start(o, tmp.path()), "");
  }
  void TearDown() override {
    // The shared session is ended with each test, since the next one brings its own store and CA.
    AsyncHTTP::endSharedSession();
    unsetenv("SSL_CERT_FILE");
    TempDirTest::TearDown();
  }
  // The request the store logged for path, if any.
  std::optional<nlohmann::json> logged(const std::string& path) {
    for (auto& line : store.requestLog()) {
      auto j = nlohmann::json::parse(line);
      // The first match wins, so a path used twice would return the older request. The tests avoid
      // that with a counter in the query, as in "/final?case=7".
      if (j["path"] == path) return j;
    }
    return std::nullopt;
  }
  static std::string portOf(const std::string& base) { return base.substr(base.rfind(':') + 1); }
  testsupport::TestStore store;
};

TEST_F(RedirectCredentials, OnlyTheOriginAskedGetsThem) {
  enum Target { SameOrigin, OtherPort, OtherHost, ToHttp };
  const std::string port = portOf(store.httpsBase());
  auto targetBase = [&](Target t) {
    switch (t) {
      case SameOrigin: return store.httpsBase();
      case OtherPort: return store.secondHttpsBase();
      // The same server on the same port under its other name, so the host name alone makes this
      // another origin.
      case OtherHost: return "https://localhost:" + port;
      case ToHttp: return store.httpBase();
    }
    return std::string();
  };
  struct Kind {
    const char* name;
    std::string method, body;
    platform::HeaderList headers;
  };
  const Kind kinds[] = {
      {"store-services", "GET", "",
       {{"Authorization", "OrvaneAuth token=\"svc-token\""}, {"X-Orvane-Device-ID", "device-1"},
        {"Accept", "application/xml"}}},
      {"token", "POST", "<requesttoken><for>store</for></requesttoken>",
       {{"Authorization", "OrvaneAuth token=\"primary\""}, {"Content-Type", "application/vnd.orvane.requesttoken+xml"},
        {"Accept", "application/vnd.orvane.requesttokenresponse+xml"}}},
      {"launch", "POST", "displayNameDesktopTitle=Desktop&ticket=launch-secret",
       {{"Authorization", "OrvaneAuth token=\"svc-token\""}, {"X-Orvane-Device-ID", "device-1"},
        {"X-Orvane-Device-Token", "dt-1"}, {"Content-Type", "application/x-www-form-urlencoded"}}},
  };
  int n = 0;
  // Five statuses, four targets and three requests give sixty exchanges.
  for (long status : {301L, 302L, 303L, 307L, 308L})
    for (Target t : {SameOrigin, OtherPort, OtherHost, ToHttp})
      for (const Kind& k : kinds) {
        std::string path = "/final?case=" + std::to_string(++n);
        std::string to = targetBase(t) + path;
        SCOPED_TRACE(std::to_string(status) + " " + k.name + " to " + to);
        bool same = t == SameOrigin;
        bool post = k.method == "POST";
        // 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 repeat it as it was.
        // The launch POST therefore arrives as an empty GET after 302 and with its ticket body
        // after 307. A GET stays a GET throughout.
        bool keepsMethod = status == 307 || status == 308 || !post;
        // Expected at the second server: nothing (a body for another origin),
        // or the method, the body and whether the credentials came.
        bool refused = !same && post && keepsMethod;
        std::string method = keepsMethod ? k.method : "GET";
        std::string body = keepsMethod ? k.body : "";

        platform::UrlRequest r;
        // The target is escaped because its own "?" and "=" must stay inside the value of the "to"
        // parameter.
        r.url = store.httpsBase() + "/redirect/" + std::to_string(status) + "?to=" + base::percentEscape(to, "");
        r.method = k.method;
        r.headers = k.headers;
        r.body.assign(k.body.begin(), k.body.end());
        r.timeoutMs = 20000;
        auto http = AsyncHTTP::asyncHTTPWithRedirect(true, nullptr);
        // The log and the result are read right after this call, so it must return when the whole
        // exchange is over, redirect included.
        http->issueRequest(r, false);

        auto got = logged(path);
        // Checked before the plain http case because a POST kept by 307 or 308 towards http meets
        // both rules, and the error expected then is the one about another origin.
        if (refused) {
          EXPECT_FALSE(got);
          ASSERT_TRUE(http->error());
          EXPECT_NE(http->error()->description().find("another origin"), std::string::npos)
              << http->error()->description();
          continue;
        }
        // What is left here are GETs and POSTs that were turned into GETs; for them the error is
        // about the missing secure connection.
        if (t == ToHttp) {
          // Nothing goes from https into plain http, credentials or not.
          EXPECT_FALSE(got);
          ASSERT_TRUE(http->error());
          EXPECT_EQ(http->error()->code, platform::kUrlErrorSecureConnectionRequired);
          continue;
        }
        EXPECT_FALSE(http->error()) << http->error()->description();
        EXPECT_EQ(http->statusCode(), 200);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["method"], method);
        EXPECT_EQ((*got)["body"], body);
        auto& h = (*got)["headers"];
        for (auto& [name, value] : k.headers) {
          // The platform's own list decides which headers count as credentials. Those must arrive
          // at the same origin and nowhere else. The others must arrive at both, except that
          // Content-Type is not checked once the body is gone.
          bool credential = platform::isCredentialHeader(name);
          bool sent = h.contains(name);
          if (credential) {
            EXPECT_EQ(sent, same) << name;
            if (sent) { EXPECT_EQ(h[name], value) << name; }
          } else if (name != "Content-Type" || !body.empty()) {
            EXPECT_TRUE(sent) << name;
          }
        }
      }
}

TEST_F(RedirectCredentials, CookiesFollowTheirDomain) {
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, nullptr);
  platform::UrlRequest set;
  set.url = store.httpsBase() + "/cookie?sid=session-secret";
  set.timeoutMs = 20000;
  http->issueRequest(set, false);
  // The cookie must really have been set, or its absence at localhost would prove nothing.
  ASSERT_EQ(http->statusCode(), 200);
  // Set by 127.0.0.1 (no domain): sent there again, not to localhost.
  const std::pair<std::string, bool> targets[] = {{store.httpsBase(), true},
                                                  {"https://localhost:" + portOf(store.httpsBase()), false}};
  int n = 0;
  for (auto& [base, sent] : targets) {
    SCOPED_TRACE(base);
    std::string path = "/final?cookie=" + std::to_string(++n);
    platform::UrlRequest r;
    r.url = store.httpsBase() + "/redirect/302?to=" + base::percentEscape(base + path, "");
    r.timeoutMs = 20000;
    http->issueRequest(r, false);
    auto got = logged(path);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["headers"].contains("Cookie"), sent);
  }
}

TEST_F(RedirectCredentials, AnHtmlRedirectPageFollowsTheSameRules) {
  // A page may lead a GET to any of the three bases, the plain http one included, but the
  // credentials go along to the first origin alone. A POST is followed within its own origin and
  // not to the second port.
  struct Case {
    std::string method, base;
    bool reached, credentials;
  } cases[] = {
      {"GET", store.httpsBase(), true, true},
      {"GET", store.secondHttpsBase(), true, false},
      {"GET", store.httpBase(), true, false},
      {"POST", store.httpsBase(), true, true},
      {"POST", store.secondHttpsBase(), false, false},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string path = "/final?page=" + std::to_string(++n);
    SCOPED_TRACE(c.method + " to " + c.base);
    platform::UrlRequest r;
    r.url = store.httpsBase() + "/refresh/to?url=" + base::percentEscape(c.base + path, "");
    r.method = c.method;
    r.headers = {{"Authorization", "OrvaneAuth token=\"svc-token\""}, {"X-Orvane-Device-ID", "device-1"}};
    if (c.method == "POST") r.body = {'a', '=', '1'};
    r.timeoutMs = 20000;
    auto http = AsyncHTTP::asyncHTTPWithRedirect(true, nullptr);
    http->issueRequest(r, false);
    // Following the page is a separate step after the request that fetched it, and its answer
    // tells whether the target was asked.
    EXPECT_EQ(http->tryMetaRefreshRedirect(), c.reached);
    auto got = logged(path);
    // A refused POST must leave no trace in the log; with nothing logged there are no headers to
    // look at.
    ASSERT_EQ(got.has_value(), c.reached);
    if (!got) continue;
    EXPECT_EQ((*got)["headers"].contains("Authorization"), c.credentials);
    EXPECT_EQ((*got)["headers"].contains("X-Orvane-Device-ID"), c.credentials);
  }
}

}  // namespace
