// The blocking store request against the scripted test store, and the
// network information of this machine (route look-ups only, nothing sent).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <strings.h>

#include <cstdio>
#include <memory>

#include "auth/manager/authentication_manager.h"
#include "auth/net/async_http.h"
#include "platform/reachability.h"
#include "store/net/http_helper.h"
#include "store/net/network_information.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

class HttpHelperTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(server.start({}, tmp.path()), "");
  }
  void TearDown() override {
    AuthenticationManager::sharedAuthenticationManager().setInternal(false);
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }

  struct Answer {
    std::optional<std::string> body;
    std::optional<platform::UrlResponse> response;
    std::optional<base::Error> error;
  };
  Answer request(const std::string& path, const HttpHelper::Text& data = std::nullopt,
                 const HttpHelper::Text& method = std::nullopt, const HttpHelper::Text& type = std::nullopt,
                 const HttpHelper::Headers& headers = {}, Store* store = nullptr) {
    Answer a;
    auto body = HttpHelper::issueRequestToServer(server.httpBase() + path, data, method, type, headers, 20, false,
                                                 store, &a.error, &a.response);
    if (body) a.body = std::string(body->begin(), body->end());
    return a;
  }
  // The request the test store logged for path (with its query).
  nlohmann::json logged(const std::string& path) {
    for (auto& line : server.requestLog()) {
      auto j = nlohmann::json::parse(line);
      if (j["path"] == path) return j;
    }
    ADD_FAILURE() << "not logged: " << path;
    return {};
  }
  static std::optional<std::string> header(const nlohmann::json& entry, const std::string& name) {
    for (auto& [k, v] : entry["headers"].items())
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v.get<std::string>();
    return std::nullopt;
  }

  testsupport::TestStore server;
};

TEST_F(HttpHelperTest, OnlyTwoHundredAndTwoHundredTwoWithABodySucceed) {
  struct Case {
    std::string path;
    long status;
    std::optional<std::string> body;
  } cases[] = {
      {"/status/200", 200, "status 200"}, {"/status/202", 202, "status 202"}, {"/empty/204", 204, std::nullopt},
      {"/empty/200", 200, std::nullopt},  {"/empty/202", 202, std::nullopt},  {"/status/404", 404, std::nullopt},
      {"/status/500", 500, std::nullopt}, {"/status/201", 201, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = request(c.path);
    EXPECT_EQ(a.body, c.body);
    ASSERT_TRUE(a.response);  // kept for the caller to tell failures apart
    EXPECT_EQ(a.response->statusCode, c.status);
    EXPECT_FALSE(a.error);
  }
}

TEST_F(HttpHelperTest, MethodBodyAndContentType) {
  // Without a method the content type is not sent.
  request("/final?case=no-method", std::nullopt, std::nullopt, "text/xml");
  auto plain = logged("/final?case=no-method");
  EXPECT_EQ(plain["method"], "GET");
  EXPECT_EQ(header(plain, "Content-Type"), std::nullopt);

  auto a = request("/final?case=post", "<x>\xc3\xbc</x>", "POST", "application/vnd.orvane.x+xml",
                   {{"Accept", "application/vnd.orvane.y+xml"}});
  EXPECT_EQ(a.body, "final");
  auto post = logged("/final?case=post");
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["body"], "<x>\xc3\xbc</x>");
  EXPECT_EQ(header(post, "Content-Type"), "application/vnd.orvane.x+xml");
  EXPECT_EQ(header(post, "Accept"), "application/vnd.orvane.y+xml");
}

TEST_F(HttpHelperTest, GatewayAndDeviceHeadersOfAStoreBehindTheLegacyGateway) {
  Store viaGateway, direct;
  viaGateway.useDSServiceViaLegacyKQEE = true;
  viaGateway.defaultGateway = "gateway.example.com";
  viaGateway.deviceId = "device-42";
  direct.useDSService = true;
  direct.defaultGateway = "gateway.example.com";
  direct.deviceId = "device-42";
  ASSERT_EQ(viaGateway.storeType(), uint32_t(kStoreTypeStoreServicesViaLegacyGateway));
  ASSERT_EQ(direct.storeType(), uint32_t(kStoreTypeStoreServices));

  struct Case {
    std::string name;
    Store* store;
    bool inside;
    HttpHelper::Headers headers;
    std::optional<std::string> gateway, device;
  } cases[] = {
      {"outside", &viaGateway, false, {}, "gateway.example.com", "device-42"},
      {"caller's own", &viaGateway, false, {{"X-Orvane-Gateway", "own-gw"}, {"X-Orvane-Device-ID", "own-dev"}},
       "own-gw", "own-dev"},
      {"inside", &viaGateway, true, {}, std::nullopt, "device-42"},
      {"store services", &direct, false, {}, std::nullopt, std::nullopt},
      {"no store", nullptr, false, {}, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthenticationManager::sharedAuthenticationManager().setInternal(c.inside);
    std::string path = "/final?case=" + std::to_string(n++);
    EXPECT_EQ(request(path, std::nullopt, std::nullopt, std::nullopt, c.headers, c.store).body, "final");
    auto entry = logged(path);
    EXPECT_EQ(header(entry, "X-Orvane-Gateway"), c.gateway);
    EXPECT_EQ(header(entry, "X-Orvane-Device-ID"), c.device);
  }
  // A store without a device id sends none.
  viaGateway.deviceId = "";
  request("/final?case=no-device", std::nullopt, std::nullopt, std::nullopt, {}, &viaGateway);
  EXPECT_EQ(header(logged("/final?case=no-device"), "X-Orvane-Device-ID"), std::nullopt);
}

TEST_F(HttpHelperTest, RedirectPageIsFollowedBeforeTheStatusIsJudged) {
  struct Case {
    std::string path;
    long status;
    std::optional<std::string> body;
  } cases[] = {
      {"/refresh/absolute", 200, "final"},
      {"/refresh/denied", 200, "final"},    // the page itself came with 403
      {"/refresh/failing", 500, std::nullopt},  // the page came with 200, its target with 500
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = request(c.path);
    EXPECT_EQ(a.body, c.body);
    ASSERT_TRUE(a.response);
    EXPECT_EQ(a.response->statusCode, c.status);
  }
}

TEST_F(HttpHelperTest, MissingPartsAndFailures) {
  std::optional<platform::UrlResponse> response;
  std::optional<base::Error> error;
  EXPECT_FALSE(HttpHelper::issueRequestToServer("not a url", std::nullopt, std::nullopt, std::nullopt, {}, 5, false,
                                                nullptr, &error, &response));
  EXPECT_FALSE(response);
  platform::UrlRequest r;
  r.url = server.httpBase() + "/final";
  auto http = AsyncHTTP::asyncHTTP();
  EXPECT_FALSE(HttpHelper::issueRequestToServerInternal(http.get(), &r, std::nullopt, std::nullopt, std::nullopt, {},
                                                        5, false, nullptr, &error, nullptr));
  EXPECT_FALSE(HttpHelper::issueRequestToServerInternal(nullptr, &r, std::nullopt, std::nullopt, std::nullopt, {}, 5,
                                                        false, nullptr, &error, &response));
  EXPECT_TRUE(server.requestLog().empty());

  // A port nobody listens on: the transport error reaches the caller.
  server.stop();
  auto a = request("/final");
  EXPECT_FALSE(a.body);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->code, platform::kUrlErrorCannotConnectToHost);
}

std::string runPython(const std::string& program, const std::string& input) {
  testsupport::TempDir dir;
  auto in = dir.write("in.json", input);
  auto script = dir.write("oracle.py", program);
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("python3 " + script.string() + " < " + in.string()).c_str(), "r"),
                                          pclose);
  char buf[4096];
  for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

TEST(HttpHelper, EncodeURLMatchesPythonsQuote) {
  std::vector<std::string> texts = {
      "", "plain", "a b", "/path with space/x?y=1&z=2#frag", "\xc3\xbcml\xc3\xa4ut \xe2\x82\xac",
      "tab\there\nline", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", std::string("nul\0in", 6)};
  nlohmann::json in = texts;
  // Everything printable but the space stays, as the helper's callers need.
  auto out = nlohmann::json::parse(runPython(
      "import json, string, sys, urllib.parse\n"
      "print(json.dumps([urllib.parse.quote(t, safe=string.punctuation) for t in json.load(sys.stdin)]))\n",
      in.dump()));
  ASSERT_EQ(out.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(HttpHelper::encodeURL(texts[i]), out[i].get<std::string>()) << i;
}

TEST(NetworkInformation, LoopbackAndOwnAddresses) {
  auto table = NetworkInformation::getIpAddresses();
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->count("lo"));
  EXPECT_EQ(table->at("lo"), "127.0.0.1");
  // The route toward each of this machine's own addresses starts from it.
  for (auto& [name, address] : *table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NetworkInformation::howIsHostReachable(address), NetworkInformation::kReachableViaWiFi);
    EXPECT_EQ(NetworkInformation::ipAddressToGetToGivenHostName(address), address);
  }
  EXPECT_EQ(NetworkInformation::ipAddressToGetToGivenHostName("localhost"), "127.0.0.1");
}

TEST(NetworkInformation, MissingAndUnreachableHosts) {
  EXPECT_EQ(NetworkInformation::howIsHostReachable(std::nullopt), NetworkInformation::kNotReachable);
  EXPECT_EQ(NetworkInformation::howIsHostReachable(""), NetworkInformation::kNotReachable);
  EXPECT_EQ(NetworkInformation::ipAddressToGetToGivenHostName(std::nullopt), std::nullopt);
  platform::Reachability::setFakeFlagsForTesting(0u);
  EXPECT_EQ(NetworkInformation::howIsHostReachable("127.0.0.1"), NetworkInformation::kNotReachable);
  EXPECT_EQ(NetworkInformation::ipAddressToGetToGivenHostName("127.0.0.1"), "127.0.0.1");
  // A transient (cellular) mark does not exist here: reachable is Wi-Fi.
  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable | platform::reach::kTransientConnection);
  EXPECT_EQ(NetworkInformation::howIsHostReachable("127.0.0.1"), NetworkInformation::kReachableViaWiFi);
  platform::Reachability::setFakeFlagsForTesting(std::nullopt);
}

}  // namespace
