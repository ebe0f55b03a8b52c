// The classic gateway logon's common part: the edition by kqType, the URL
// helpers, the requests the helpers build, the result messages, and the
// common start against the scripted gateway (root redirect, cookies).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "auth/net/async_http.h"
#include "gateway_fixture.h"
#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/gateway/keystal.h"
#include "store/gateway/keystal_advanced.h"
#include "store/gateway/keystal_enterprise.h"
#include "store/gateway/keystal_standard.h"
#include "store/store_manager.h"

namespace {

std::string str(const std::string& key) { return platform::localizedString(key); }

// The protected steps, for the tests.
class OpenKeystal : public Keystal {
 public:
  using Keystal::checkLoginResult;
  using Keystal::httpsPost;
  using Keystal::Keystal;
};

std::string header(const platform::UrlRequest& r, const std::string& name) {
  return platform::findHeader(r.headers, name).value_or("<absent>");
}

TEST(Keystal, EditionByKqType) {
  Store store;
  struct Case {
    int32_t kqType;
    const char* edition;
  } cases[] = {{1, "standard"}, {2, "advanced"}, {3, "enterprise"}, {0, nullptr}, {4, nullptr}};
  for (auto& c : cases) {
    store.kqType = c.kqType;
    auto k = Keystal::initWithStore(store);
    SCOPED_TRACE(c.kqType);
    if (!c.edition) {
      EXPECT_FALSE(k);
      continue;
    }
    ASSERT_TRUE(k);
    EXPECT_EQ(&k->store, &store);
    EXPECT_EQ(dynamic_cast<KeystalStandard*>(k.get()) != nullptr, std::string(c.edition) == "standard");
    EXPECT_EQ(dynamic_cast<KeystalAdvanced*>(k.get()) != nullptr, std::string(c.edition) == "advanced");
    EXPECT_EQ(dynamic_cast<KeystalEnterprise*>(k.get()) != nullptr, std::string(c.edition) == "enterprise");
  }
}

TEST(Keystal, ResultNames) {
  const char* names[] = {"StatusNull", "StatusSuccess", "StatusInvalidAddress", "StatusAuthenticationFailed",
                         "StatusSSLError", "StatusIoException", "StatusProtocolException", "StatusEpaEnabled",
                         "StatusConfigXmlPathNotDetermined", "StatusUserCancelled", "StatusUnexpectedResponse",
                         "StatusPreAuthEnabled", "StatusNewPinRequired", "StatusNewPinSetupFailed",
                         "StatusNextTokencodeRequired", "StatusChangePasswordRequired",
                         "StatusChangePasswordSucceeded", "StatusChangePasswordNotAllowed",
                         "StatusOneTimeOrChangePasswordRequired"};
  for (int32_t i = 0; i < 19; ++i) EXPECT_EQ(Keystal::getKqTaskResultString(i), names[i]);
  EXPECT_EQ(Keystal::getKqTaskResultString(19), std::nullopt);
  EXPECT_EQ(Keystal::getKqTaskResultString(-1), std::nullopt);
}

TEST(Keystal, UrlHelpers) {
  struct Join {
    std::string base, path, joined;
  } joins[] = {
      {"https://gw", "/", "https://gw/"},      {"https://gw/", "/", "https://gw/"},
      {"https://gw/", "", "https://gw/"},      {"https://gw", "a/b", "https://gw/a/b"},
      {"https://gw/x/", "/y", "https://gw/x/y"}, {"https://gw", "//y", "https://gw//y"},
  };
  for (auto& j : joins) EXPECT_EQ(URLStringByAppendingURLString(j.base, j.path), j.joined) << j.base << " + " << j.path;

  // Address, port and path: the secure address keeps them; the gateway move
  // keeps the host and the port only.
  struct Address {
    std::string address;
    std::optional<std::string> secure;
    std::string moved;
  } addresses[] = {
      {"gw.example", "https://gw.example", "https://gw.example"},
      {"http://gw.example/a/b", "https://gw.example/a/b", "https://gw.example"},
      {"HTTP://gw.example:8080/", "https://gw.example:8080/", "https://gw.example:8080"},
      {"https://gw.example:8443/x", "https://gw.example:8443/x", "https://gw.example:8443"},
      {"HTTPS://GW.example", "HTTPS://GW.example", "https://GW.example"},
      {"gw.example:444/logon//", "https://gw.example:444/logon", "https://gw.example:444"},
      {"ftp://gw.example", "https://gw.example", "https://gw.example"},
  };
  Store store;
  for (auto& a : addresses) {
    SCOPED_TRACE(a.address);
    EXPECT_EQ(Keystal::convertAddressToSecureAddress(a.address), a.secure);
    Keystal k(store);
    k.resolveAndUpdateAddress(a.address);
    EXPECT_EQ(k.baseURLString, a.moved);
  }
}

TEST(Keystal, RequestsOfTheHelpers) {
  Store store;
  store.useGateway = true;  // a classic-gateway store carries the gateway header
  store.defaultGateway = "https://gw.example";
  Keystal k(store);
  k.baseURLString = "https://gw.example";

  auto get = k.getRequest(std::string("/home/"), {"image/png", "image/*"}, {{"X-Extra", "1"}});
  EXPECT_EQ(get.url, "https://gw.example/home/");
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.timeoutMs, 30'000u);
  EXPECT_EQ(header(get, "accept"), "image/*");  // the last of the list
  EXPECT_EQ(std::count_if(get.headers.begin(), get.headers.end(), [](auto& h) { return h.first == "accept"; }), 1);
  EXPECT_EQ(header(get, "X-Extra"), "1");
  EXPECT_EQ(header(get, "X-Orvane-Gateway"), "https://gw.example");
  EXPECT_EQ(header(get, "User-Agent"), AsyncHTTP::buildUserAgentStringForStore(&store));
  EXPECT_EQ(k.getRequest(std::nullopt, {}, {}).url, "https://gw.example");

  struct Post {
    std::optional<std::string> path;
    uint32_t timeoutMs;
  } posts[] = {
      {std::string("/cgi/login"), 180'000}, {std::string("/CGI/Login"), 180'000}, {std::string("cgi/LOGIN"), 180'000},
      {std::string("/cgi/login/x"), 30'000}, {std::string("/cgi/logins"), 30'000}, {std::nullopt, 30'000},
  };
  for (auto& p : posts) {
    auto r = k.postRequest(p.path, std::vector<uint8_t>{'a', '=', '1'});
    EXPECT_EQ(r.timeoutMs, p.timeoutMs) << r.url;
    EXPECT_EQ(r.method, "POST");
  }
  auto post = k.postRequest(std::string("/p"), std::vector<uint8_t>{'a', '=', '1'});
  EXPECT_EQ(header(post, "CONTENT_LENGTH"), "3");
  EXPECT_EQ(header(post, "CONTENT_TYPE"), "application/x-www-form-urlencoded");
  EXPECT_EQ(std::string(post.body.begin(), post.body.end()), "a=1");
  auto empty = k.postRequest(std::string("/p"), std::nullopt);
  EXPECT_EQ(header(empty, "CONTENT_LENGTH"), "<absent>");

  // Only classic-gateway stores (3) and store services behind the legacy gateway (6).
  Store plain;
  Keystal other(plain);
  EXPECT_EQ(header(other.getRequest(std::string("/"), {}, {}), "X-Orvane-Gateway"), "<absent>");
  plain.useDSServiceViaLegacyKQEE = true;
  plain.defaultGateway = "https://legacy.example";
  EXPECT_EQ(header(other.postRequest(std::string("/"), std::nullopt), "X-Orvane-Gateway"), "https://legacy.example");
}

TEST(Keystal, ResultMessagesOnTheSharedAlert) {
  Store store;
  OpenKeystal k(store);
  auto& alert = AlertMessageWrapper::sharedInstance();
  struct Case {
    int32_t result;
    std::string prompt, message;
  } cases[] = {
      {2, str("GatewayEnableGatewayKey"), str("LoginErrorMessageInvalidAddress")},
      {3, str("loginFailedTitleKey"), str("AppListFailedGatewayAuthErrorKey")},
      {9, str("GatewayEnableGatewayKey"), str("LoginErrorMessageUserCancelled")},
      {13, str("GatewayEnableGatewayKey"), str("LoginErrorMessagePinSetupFailed")},
      {18, str("GatewayEnableGatewayKey"), "kept"},  // left as it was
      {42, str("GatewayEnableGatewayKey"), "kept"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.result);
    alert.clear();
    alert.setAlertMessage("kept");
    k.taskResult = c.result;
    k.checkLoginResult();
    EXPECT_EQ(alert.alertPrompt(), c.prompt);
    EXPECT_EQ(alert.alertMessage(), c.message);
    EXPECT_EQ(alert.alertButtonTitle(), str("OkButtonText"));
    EXPECT_NE(alert.alertMessage().find("LoginErrorMessage"), 0u) << "a text, not its key";
  }
  alert.clear();
  alert.setAlertMessage("kept");
  k.taskResult = 1;
  k.checkLoginResult();
  EXPECT_EQ(alert.alertMessage(), "kept");
  EXPECT_EQ(alert.alertPrompt(), "");
  alert.clear();
}

using KeystalStart = GatewayTest;

TEST_F(KeystalStart, RootRedirectMovesTheBaseOnlyToAnotherHttpsRoot) {
  struct Case {
    const char* redirect;
    bool moves;
  } cases[] = {{"host", true}, {"path", false}, {"http", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    startGateway("gateway-se", {std::string("root_redirect=") + c.redirect});
    std::string port = base.substr(base.rfind(':'));
    std::string moved = "https://127.0.0.1" + port;
    auto store = makeStore(1, 2);
    // Cookies of both hosts; the common start drops those of the base it ends with.
    auto cookies = platform::CookieStore::shared();
    cookies->storeFromResponse(base + "/", {"old=1; Path=/"});
    cookies->storeFromResponse(moved + "/", {"stale=1; Path=/"});
    Keystal k(*store);
    EXPECT_EQ(k.loginToKQWithAddress(base, "alice", base::SecretString("secret"), std::nullopt), std::nullopt);
    EXPECT_EQ(k.baseURLString, c.moves ? moved : base);
    EXPECT_EQ(k.taskResult, 0);
    EXPECT_EQ(k.suffixURLString, "");
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);  // one probe, no redirect followed
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/");
    EXPECT_EQ(log[0]["headers"]["X-Orvane-Gateway"], base);
    EXPECT_EQ(cookies->cookiesForUrl(moved + "/").empty(), c.moves);
    EXPECT_EQ(cookies->cookiesForUrl(base + "/").empty(), !c.moves);
    stopGateway();
  }
}

TEST_F(KeystalStart, SmartCardStoresAreNotProbedAndPlainAddressesAreUsedOverHttps) {
  startGateway("gateway-se", {"root_redirect=host"});
  auto store = makeStore(1, 2);
  store->useSmartcardAuth = true;
  Keystal k(*store);
  k.loginToKQWithAddress(base, "alice", std::nullopt, std::nullopt);
  EXPECT_EQ(k.baseURLString, base);
  EXPECT_TRUE(requests().empty());

  store->useSmartcardAuth = false;
  std::string plain = "http://" + base.substr(8);
  Keystal again(*store);
  again.loginToKQWithAddress(plain, "alice", std::nullopt, std::nullopt);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0]["scheme"], "https");
}

TEST_F(KeystalStart, PostsRunForTheGatewaysOwnStore) {
  startGateway("gateway-se");
  auto gateway = makeStore(1, 2);
  // Another store is the last used one; its identity and trust answers must not serve the gateway.
  auto& manager = StoreManager::sharedStoreManager();
  manager.readStores();
  auto other = std::make_shared<Store>(Store::newUUID());
  other->name = "other";
  ASSERT_TRUE(manager.addStore(*other));
  manager.setLastUsedStore(manager.storeForName("other"));
  OpenKeystal k(*gateway);
  k.baseURLString = base;
  auto http = k.httpsPost(std::string("/"), std::vector<uint8_t>{'a', '=', '1'});
  EXPECT_EQ(http->store, gateway.get());
  EXPECT_EQ(http->statusCode(), 200);
  manager.setLastUsedStore(nullptr);
  for (auto& s : std::vector(manager.storeList())) manager.removeStore(*s);
  manager.flushPendingWrite();
}

}  // namespace
