#include "documents/qz/qz_request.h"

#include <gtest/gtest.h>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_logon_requests.h"
#include "documents/qz/qz_saml.h"
#include "platform/host_prefs.h"

namespace {

class ParamRequest : public qz::QZAPIRequest {
 public:
  std::optional<qz::QZParameters> params;
  std::optional<qz::QZParameters> getHeaders() override { return params; }
};

class QZRequestBase : public ::testing::Test {
 protected:
  void SetUp() override { qz::QZAPIConnection::setControlPlane("cp.test"); }
  void TearDown() override {
    qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 0;
    qz::QZAPIConnection::setShouldOverrideControlPlane(false);
  }
};

TEST_F(QZRequestBase, UrlRulesForHostQueryAndProxy) {
  ParamRequest r;
  r.user = qz::QZUser::user();
  r.user->subdomain = "acme";
  r.params.emplace();
  r.params->set("op", "list");
  r.params->set("authid", "A");
  r.params->set("fmt", "json");
  EXPECT_EQ(r.getURLStringWithPath("/rest/folder.aspx"), "https://acme.cp.test/rest/folder.aspx");
  r.user->apiControlPlane = "eu.cp.test";
  EXPECT_EQ(r.getURLStringWithPath("/p"), "https://acme.eu.cp.test/p");
  qz::QZAPIConnection::setShouldOverrideControlPlane(true);
  EXPECT_EQ(r.getURLStringWithPath("/p"), "https://acme.cp.test/p");
  r.controlPlane = "own.test";
  EXPECT_EQ(r.getURLStringWithPath("/p"), "https://acme.own.test/p");
  r.urlHost = "host.test";
  for (int setting : {1, 2}) {
    qz::QZAPIFramework::sharedFramework().parameterLocationSetting = setting;
    // The authid stays in the header fields only.
    EXPECT_EQ(r.getURLStringWithPath("/p"), "https://host.test/p?op=list&fmt=json");
  }
  r.proxyURL = "https://proxy.test/x?y=1";
  EXPECT_EQ(r.getURLStringWithPath("/p"), "https://proxy.test/x?y=1");
  r.params.reset();
  EXPECT_FALSE(r.getQueryString());
  r.params.emplace();
  EXPECT_EQ(r.getQueryString(), "");
}

TEST_F(QZRequestBase, FormValuesAreEncodedOnceAndMakeAPost) {
  ParamRequest r;
  r.setPostFormValue(std::nullopt, std::string("k"));
  EXPECT_EQ(r.httpMethod, "GET");
  EXPECT_FALSE(r.getFormData());
  r.setPostFormValue(std::string("a b&c"), std::string("k ey"));
  r.setPostFormValue(std::string("%"), std::string("two"));
  r.setPostFormValue(std::string("again"), std::string("two"));
  EXPECT_EQ(r.httpMethod, "POST");
  auto body = r.getFormData();
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->begin(), body->end()), "k%20ey=a%20b%26c&two=again");
}

TEST_F(QZRequestBase, AuthidThroughAProxyComesFromTheSession) {
  ParamRequest r;
  r.user = qz::QZUser::user();
  r.user->authid = "own";
  EXPECT_EQ(r.getAuthID(), "own");
  r.proxyURL = "https://proxy.test/";
  auto info = std::make_shared<qz::QZAuthidInfo>();
  info->authID = "proxied";
  (*r.user->session)[qz::kProxyAuthInfo]["https://proxy.test/"] = info;
  EXPECT_EQ(r.getAuthID(), "proxied");
}

TEST_F(QZRequestBase, LogonRequestValidity) {
  qz::QZGetAuthidRequest logon;
  logon.user = qz::QZUser::user();
  logon.user->username = "u";
  logon.user->password = "p";
  EXPECT_FALSE(logon.isValidRequest());
  logon.urlHost = "h.test";
  EXPECT_TRUE(logon.isValidRequest());
  EXPECT_FALSE(logon.getFormData());

  qz::QZGetSSOInfoRequest sso;
  sso.user = logon.user;
  sso.user->subdomain = "acme";
  auto p = sso.getHeaders();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->get("extended"));
  EXPECT_EQ(sso.getURLString(), "https://g.cp.test/rest/anon.aspx");

  auto saml = qz::QZGetSAMLAuthidRequest::initWithSAMLAuthToken(std::string(""));
  saml->user = logon.user;
  EXPECT_FALSE(saml->isValidRequest());
  saml->samlRequestTokenURLString = "https://idp.test/";
  EXPECT_TRUE(saml->isValidRequest());
  auto h = saml->getHeaders();
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->get("op"));
  EXPECT_FALSE(h->get("password"));
  EXPECT_EQ(h->pairs().back().first, "register");
}

TEST(QZRequestSettings, ControlPlaneComesFromTheSettingUntilSet) {
  platform::HostPrefs::standard().setString(qz::QZAPIConnection::kControlPlaneSetting, "conf.test");
  EXPECT_EQ(qz::QZAPIConnection::getControlPlane(), "conf.test");
  EXPECT_EQ(qz::QZAPIConnection::getWebDomain(), "conf.test");
  qz::QZAPIConnection::setControlPlane("set.test");
  EXPECT_EQ(qz::QZAPIConnection::getControlPlane(), "set.test");
}

TEST_F(QZRequestBase, BrandingAndRequiresSubdomain) {
  auto b = qz::QZBrandingInfo::parseBrandingInfoFromJSONDictionary(nlohmann::json::parse(R"({"companyname":"Acme"})"));
  EXPECT_EQ(b->termsAndConditionsMode, 0);
  EXPECT_EQ(b->companyName, "Acme");
  auto s = qz::QZSubdomainInfo::parseSubdomainFromJSONDictionary(nlohmann::json::parse(R"({"b_logoguid":"g"})"));
  EXPECT_FALSE(s->termsAndConditionsMode);
  EXPECT_FALSE(s->logoImageURL);
  EXPECT_EQ(s->apiControlPlane, "cp.test");

  qz::QZRequiresSubdomainRequest r;
  EXPECT_FALSE(r.isValidRequest());
  r.username = "a b";
  EXPECT_EQ(r.getHeaders()->get("username"), "a%20b");
  EXPECT_EQ(std::any_cast<bool>(r.parseResponseFromJSONValue(nlohmann::json::parse(R"({"requiresubdomain":1})"))), true);
  EXPECT_FALSE(r.parseResponseFromJSONValue(nlohmann::json::array()).has_value());
}

}  // namespace
