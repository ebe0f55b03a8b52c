#include <gtest/gtest.h>

#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_saml.h"
#include "qz_fixture.h"

namespace {

using namespace qztest;

struct CountingResult : qz::QZAPIConnectionDelegate {
  void finishedWithResponse(qz::QZAPIConnection*, const qz::QZAPIResponse& r) override {
    ++reports;
    last = r;
  }
  void exceededExpectedTimeoutInterval(qz::QZAPIConnection*, qz::QZAPIRequest&, double) override { ++slowCalls; }
  int reports = 0, slowCalls = 0;
  qz::QZAPIResponse last;
};

class QZIdpTest : public QZServiceTest {
 protected:
  std::shared_ptr<qz::QZGetSAMLAuthidRequest> walk(int samlType, const std::string& path,
                                                   const std::string& password = kPassword) {
    auto r = std::make_shared<qz::QZGetSAMLAuthidRequest>(samlType);
    r->user = loggedOnUser();
    r->user->authid.reset();
    r->user->password = password;
    r->user->loginType = qz::kLoginTypeSamlAdfsBasic;
    r->samlRequestTokenURLString = "https://idp." + service.controlPlane() + path;
    return r;
  }
  size_t requestsTo(const std::string& hostPrefix) {
    size_t n = 0;
    for (const auto& e : service.requestLog())
      if (e.value("host", "").rfind(hostPrefix, 0) == 0) ++n;
    return n;
  }
};

TEST_F(QZIdpTest, ThreeHopWalkToTheAssertionConsumerGivesALogonResult) {
  for (int type : {0, 2}) {
    auto req = walk(type, "/idp/start");
    auto r = run(req);
    ASSERT_FALSE(r.error) << type << " " << r.reason();
    auto info = std::any_cast<std::shared_ptr<qz::QZAuthidInfo>>(r.result);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->authID && info->authID->rfind("AUTH-", 0) == 0);
    EXPECT_EQ(req->samlDanceMode, 4);
    auto log = service.requestLog();
    ASSERT_GE(log.size(), 3u);
    const auto& post = log.back();
    EXPECT_EQ(post.value("path", ""), "/saml-acs.aspx");
    EXPECT_EQ(post.value("host", ""), "acme." + service.controlPlane());
    // "&#43;" in the page reached the service as "+", percent-encoded once.
    EXPECT_NE(post.value("body", "").find("SAMLResponse=PHNhbWw%2BdG9rZW4%3D%2Fx%26y"), std::string::npos)
        << post.value("body", "");
    // Credentials went only to the provider, never to the service.
    for (const auto& e : log) {
      bool idp = e.value("host", "").rfind("idp.", 0) == 0;
      if (!idp) { EXPECT_FALSE(e["headers"].contains("authorization")) << e.dump(); }
    }
  }
}

TEST_F(QZIdpTest, TokenLogonPostsTheTokenWithTheClientIdentity) {
  auto req = qz::QZGetSAMLAuthidRequest::initWithSAMLAuthToken(std::string("TOKEN-OK"));
  req->user = loggedOnUser();
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_TRUE(std::any_cast<std::shared_ptr<qz::QZAuthidInfo>>(r.result)->authID);
  auto e = service.requestLog().back();
  EXPECT_EQ(e.value("body", ""), "SAMLResponse=TOKEN-OK");
  EXPECT_EQ(e["headers"].value("apilogin", ""), "1");
  EXPECT_EQ(e["headers"].value("register", ""), "true");
  EXPECT_FALSE(e["headers"].contains("password"));
  EXPECT_EQ(requestsTo("idp."), 0u);
}

struct IdpErrorCase {
  const char* path;
  const char* password;
  const char* reason;
  long code;  // 0: none
};

TEST_F(QZIdpTest, ErrorsOfTheWalk) {
  const IdpErrorCase cases[] = {
      {"/idp/start-nosaml", kPassword, "Attempted login was not successful. (02)", 0},
      {"/idp/noaction", kPassword, "Attempted login was not successful. (03)", 0},
      {"/idp/noform", kPassword, "Attempted login was not successful. (04)", 0},
      {"/idp/empty", kPassword, "Attempted login was not successful. (05)", 0},
      {"/idp/start", "wrong", "Attempted login was not successful. (10)", 122},
  };
  for (const auto& c : cases) {
    auto r = run(walk(0, c.path, c.password));
    ASSERT_TRUE(r.error) << c.path;
    EXPECT_EQ(r.error->code, 0) << c.path;
    EXPECT_EQ(r.reason(), c.reason) << c.path;
    if (c.code) {
      EXPECT_EQ(r.errorCode, c.code) << c.path;
    } else {
      EXPECT_FALSE(r.errorCode) << c.path;
    }
  }
  EXPECT_EQ(requestsTo("acme."), 0u);
}

TEST_F(QZIdpTest, ProviderThatCannotBeReachedOrAnswersLateEndsWith122) {
  // Nothing listens on port 1.
  auto req = walk(0, "/idp/start");
  req->samlRequestTokenURLString = "https://idp.localhost:1/idp/start";
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, 0);
  EXPECT_EQ(r.errorCode, 122);
  EXPECT_FALSE(r.reason().empty());

  startService({{"slow=3"}});
  auto again = walk(0, "/idp/slow");
  CountingResult counter;
  auto c2 = qz::QZAPIConnection::getQZAPIConnectionWithRequest(again, &counter);
  ASSERT_TRUE(c2);
  ASSERT_TRUE(c2->setExpectedTimeout(0.1, 0.5));
  c2->start();
  ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return counter.reports == 1; }, 60000));
  EXPECT_EQ(counter.last.reason(), "Connection timed out. (01)");
  EXPECT_EQ(counter.last.errorCode, 122);
  EXPECT_EQ(counter.slowCalls, 1);
}

TEST_F(QZIdpTest, AHopToAnotherHostGetsNothing) {
  auto r = run(walk(0, "/idp/start-evil"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.reason(), "Attempted login was not successful. (03)");
  EXPECT_EQ(requestsTo("beta."), 0u);
  // A provider address that is not https never gets the credentials.
  auto plain = walk(0, "/idp/start");
  plain->samlRequestTokenURLString = "http://idp." + service.controlPlane() + "/idp/start";
  r = run(plain);
  ASSERT_TRUE(r.error);
  for (const auto& e : service.requestLog()) EXPECT_FALSE(e["headers"].contains("authorization") && e.value("host", "").rfind("idp.", 0) != 0);
}

TEST_F(QZIdpTest, RelogonWithTheStoredToken) {
  auto user = loggedOnUser("STALE");
  user->loginType = qz::kLoginTypeSamlAdfsBasic;
  user->username.reset();
  user->password.reset();
  user->samlAuthToken = "TOKEN-OK";
  auto req = std::make_shared<OpRequest>("list");
  req->user = user;
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_EQ(user->authid, "AUTH-1");
  EXPECT_EQ(countOp(qz::kPathFolder, "list"), 2u);
}

TEST_F(QZIdpTest, RelogonThroughTheIdentityProviderTheServiceNames) {
  auto user = loggedOnUser("STALE");
  user->loginType = qz::kLoginTypeSamlAdfsBasicPost;
  auto req = std::make_shared<OpRequest>("list");
  req->user = user;
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_EQ(user->authid, "AUTH-1");
  EXPECT_EQ(user->appControlPlane, "app." + service.controlPlane());
  EXPECT_EQ(countOp(qz::kPathAnon, "getssoinfo"), 1u);
  EXPECT_EQ(countOp(qz::kPathFolder, "list"), 2u);
  auto sso = service.requestLog()[1]["headers"];
  EXPECT_EQ(sso.value("extended", ""), "true");
  EXPECT_FALSE(sso.contains("password"));
}

TEST_F(QZIdpTest, RelogonRefusesAProviderOutsideTheConfiguredDomain) {
  startService({{"idp=https://idp.example.net/idp/start"}});
  auto user = loggedOnUser("STALE");
  user->loginType = qz::kLoginTypeSamlAdfsBasic;
  auto req = std::make_shared<OpRequest>("list");
  req->user = user;
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.errorCode, 403);
  EXPECT_EQ(countOp(qz::kPathFolder, "list"), 1u);
}

TEST(QZIdpForms, FormReaders) {
  const std::string page =
      "<html><FORM name=\"first\" action=\"https://a/x\"><input name=\"a\" value=\"1\"></FORM>\n"
      "<form method=\"post\" action=\"/p/acs?SAMLart=A%2b&amp;x=2\">\r\n"
      "<INPUT type=\"hidden\" name=\"SAMLResponse\" value=\"ab&#43;c&#x2F;&amp;=\"/>\n"
      "<input name=\"empty\" value=\"\"/><input name=\"RelayState\" value=\"r\"/></form></html>";
  EXPECT_TRUE(qz::isFormPostInHTMLString(page));
  EXPECT_FALSE(qz::isFormPostInHTMLString(""));
  auto f = qz::parsePostFormFromHTMLString(page);
  EXPECT_EQ(f.actionurl, "/p/acs?SAMLart=A%2b&x=2");
  EXPECT_EQ(f.actiontoken, "A%2b");
  ASSERT_EQ(f.inputs.size(), 2u);
  EXPECT_EQ(f.inputs[0], (std::pair<std::string, std::string>{"SAMLResponse", "ab+c/&="}));
  EXPECT_EQ(f.posttoken, "ab+c/&=");
  EXPECT_TRUE(qz::parsePostFormFromHTMLString("no form").inputs.empty());

  qz::QZGetSAMLAuthidRequest two(2);
  const std::string first =
      "<form NAME=\"postform1\" method=\"post\" action=\"https://idp.test:8443/adfs/ls/?q=1\">"
      "<input name=\"SAMLRequest\" value=\"R1\"><input name=\"SAMLRequest\" value=\"R2\">"
      "<input name=\"SAMLResponse\" value=\"S1\"><input name=\"SAMLResponse\" value=\"S2\"></form>";
  EXPECT_EQ(two.parseSAMLRequestTokenAndActionURL(first), "R2");
  EXPECT_EQ(two.authenticationProviderURLString, "https://idp.test/adfs/ls/auth/basic/");
  EXPECT_EQ(two.parseSAMLAuthTokenInString(first), "S1");
  EXPECT_FALSE(two.parseSAMLRequestTokenAndActionURL(std::string("<form action=\"x\"><input name=\"SAMLRequest\" value=\"R\"></form>")));
  auto one = qz::QZGetSAMLAuthidRequest::initWithSAMLAuthToken(std::string("t"));
  EXPECT_FALSE(one->parseSAMLAuthTokenInString(first));
  EXPECT_FALSE(one->parseSAMLRequestTokenAndActionURL(first));
  auto none = qz::QZGetSAMLAuthidRequest::initWithSAMLAuthToken(std::string(""));
  EXPECT_EQ(none->samlType, 0);
  EXPECT_EQ(none->samlDanceMode, 0);
  // A page written with CRLF line ends, with many lines after its form: each
  // carriage return once doubled the backtracking, and the form was lost.
  std::string crlf = "<html>\r\n<form method=\"post\" action=\"/acs\">\r\n"
                     "<input type=\"hidden\" name=\"SAMLResponse\" value=\"abc\"/>\r\n</form>\r\n";
  for (int i = 0; i < 64; ++i) crlf += "<p>line " + std::to_string(i) + "</p>\r\n";
  crlf += "</html>\r\n";
  auto c = qz::parsePostFormFromHTMLString(crlf);
  EXPECT_EQ(c.actionurl, "/acs");
  EXPECT_EQ(c.posttoken, "abc");
  // A long page without a closing tag neither recurses nor stalls.
  std::string big = "<form action=\"x\">" + std::string(2 << 20, 'a');
  EXPECT_FALSE(qz::parsePostFormFromHTMLString(big).actionurl);
}

}  // namespace
