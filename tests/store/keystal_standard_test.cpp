// The standard edition against the scripted gateway "gateway-se": the
// configuration URL, the credentials body per authentication kind, the
// password-and-token swap, the session cookies, and the next-token and
// new-PIN steps answered by a person or by the soft token.
#include <gtest/gtest.h>

#include <ctime>

#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/securid_lib.h"
#include "auth/softtoken/soft_token_host.h"
#include "gateway_fixture.h"
#include "platform/localized_strings.h"
#include "store/gateway/keystal_standard.h"

namespace {

using Secret = Keystal::Secret;
Secret secret(const std::string& s) { return base::SecretString(s); }
std::string str(const std::string& key) { return platform::localizedString(key); }

class KeystalStandardTest : public GatewayTest {
 protected:
  struct Outcome {
    std::optional<std::string> config;
    int32_t result = -1;
  };
  Outcome logon(Store& store, const Secret& pass, const Secret& passcode, const std::string& address = {}) {
    KeystalStandard k(store);
    Outcome o;
    o.config = k.loginToKQWithAddress(address.empty() ? base : address, "alice", pass, passcode);
    o.result = k.taskResult;
    return o;
  }
  // The posts of the logon (the probe and the root pages are GETs).
  std::vector<json> credentialPosts() {
    std::vector<json> out;
    for (auto& p : posts())
      if (hasField(p, "username") || p["body"] == "&bgLogin=Log+On") out.push_back(p);
    return out;
  }
  int rootGets() {
    int n = 0;
    for (auto& r : requests()) n += r["method"] == "GET";
    return n - 1;  // less the common start's probe
  }
  std::string configFor(const std::string& path) { return "https://localhost" + base.substr(base.rfind(':')) + path; }
};


TEST_F(KeystalStandardTest, NoGatewayAuthenticationBuildsTheConfigurationUrlWithoutARequest) {
  startGateway("gateway-se");
  std::string port = base.substr(base.rfind(':'));
  struct Case {
    std::string address;
    std::optional<std::string> config;
    int32_t result;
  } cases[] = {
      {base, configFor("/Orvane/morvath/config.xml"), 1},
      {base + "/", configFor("/Orvane/morvath/config.xml"), 1},
      {"http://localhost" + port + "/Apps/config.xml", configFor("/Apps/config.xml"), 1},  // the port is kept
      {"http://localhost/Apps/config.xml", "https://localhost/Apps/config.xml", 1},
      {"localhost" + port + "/x/", configFor("/x"), 1},
      {"http://", std::nullopt, 2},
  };
  auto store = makeStore(1, 1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto o = logon(*store, secret("secret"), std::nullopt, c.address);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.config, c.config);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(KeystalStandardTest, CredentialsBodyByAuthenticationKind) {
  struct Case {
    const char* what;
    int32_t gatewayAuth;
    std::vector<std::string> settings;
    Secret pass, passcode;
    std::string body;
  } cases[] = {
      {"domain password", 2, {}, secret("secret"), std::nullopt,
       "LoginType=Explicit&username=alice&password=secret&bgLogin=Log+On"},
      {"token only", 3, {"password=123456"}, std::nullopt, secret("123456"),
       "LoginType=Explicit&username=alice&password=123456&bgLogin=Log+On"},
      {"password and token", 5, {"password=123456", "secondary=s e&c=ret"}, secret("s e&c=ret"), secret("123456"),
       "LoginType=Explicit&username=alice&password=123456&secondary_password=" + pythonQuote("s e&c=ret") +
           "&bgLogin=Log+On"},
      // A typed passcode is escaped like every other value: "&" and "=" add no fields.
      {"passcode with & and =", 3, {"password=12&3=4"}, std::nullopt, secret("12&3=4"),
       "LoginType=Explicit&username=alice&password=" + pythonQuote("12&3=4") + "&bgLogin=Log+On"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    startGateway("gateway-se", c.settings);
    auto store = makeStore(1, c.gatewayAuth);
    auto o = logon(*store, c.pass, c.passcode);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.config, configFor("/Orvane/morvath/config.xml"));
    auto p = posts();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["path"], "/");
    EXPECT_EQ(p[0]["body"], c.body);
    EXPECT_EQ(p[0]["headers"]["CONTENT_LENGTH"], std::to_string(c.body.size()));
    EXPECT_EQ(p[0]["headers"]["CONTENT_TYPE"], "application/x-www-form-urlencoded");
    // The session stays in the shared cookie store for the store protocols.
    EXPECT_EQ(platform::CookieStore::headerValue(platform::CookieStore::shared()->cookiesForUrl(base + "/")),
              "lume6_cookie=c00kie; lume6_user_session=sess10n");
    stopGateway();
  }
}

TEST_F(KeystalStandardTest, DomainAndTokenSwapIsTriedOnceOnly) {
  // The gateway expects the password first: the second round succeeds.
  startGateway("gateway-se", {"password=secret", "secondary=123456"});
  auto store = makeStore(1, 5);
  auto o = logon(*store, secret("secret"), secret("123456"));
  EXPECT_EQ(o.result, 1);
  auto p = credentialPosts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(field(p[0], "password"), "123456");
  EXPECT_EQ(field(p[1], "password"), "secret");
  EXPECT_EQ(field(p[1], "secondary_password"), "123456");
  stopGateway();

  // Refused both ways: never a third round.
  startGateway("gateway-se", {"password=other"});
  o = logon(*store, secret("secret"), secret("123456"));
  EXPECT_EQ(o.result, 3);
  EXPECT_EQ(o.config, configFor("/Orvane/morvath/config.xml"));
  EXPECT_EQ(credentialPosts().size(), 2u);
}

TEST_F(KeystalStandardTest, FailuresOfTheRootAndTheCredentials) {
  struct Case {
    const char* what;
    int32_t gatewayAuth;
    std::vector<std::string> settings;
    int32_t result;
    size_t posts;
  } cases[] = {
      {"root not 200", 2, {"root_status=503"}, 10, 0},
      {"pre-auth page", 2, {"preauth=1"}, 11, 0},
      {"wrong password", 2, {"password=other"}, 3, 1},
      {"lume6_cookie alone", 2, {"flow=cookie-only"}, 3, 1},
      {"lume6_cookie alone, after the one swap", 5, {"flow=cookie-only", "password=123456", "secondary=secret"}, 3, 2},
      {"user session alone for a password store", 2, {"flow=next-token"}, 10, 1},
      {"no known kind: only the last part is posted", 9, {}, 3, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    startGateway("gateway-se", c.settings);
    auto store = makeStore(1, c.gatewayAuth);
    auto o = logon(*store, secret("secret"), secret("123456"));
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(credentialPosts().size(), c.posts);
    EXPECT_TRUE(dialogTitles.empty());
    stopGateway();
  }
}

TEST_F(KeystalStandardTest, NextTokenCodeFromThePerson) {
  startGateway("gateway-se", {"flow=next-token", "password=123456"});
  auto store = makeStore(1, 3);
  person = answering({{"654321"}});
  auto o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(dialogTitles, std::vector<std::string>{str("NextTokenTitleKey")});
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1]["body"], "LoginType=Explicit&partial_authentication_cookie=&next_token=654321"
                          "&verify_next_token=654321&bgLogin=Log+On");
}

TEST_F(KeystalStandardTest, CancellingADialogEndsTheLogonWithNothingMorePosted) {
  struct Case {
    const char* flow;
    size_t answeredBeforeCancel;
    size_t posts;
  } cases[] = {{"flow=next-token", 0, 1}, {"flow=new-pin", 0, 1}, {"flow=new-pin", 1, 2}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " after " + std::to_string(c.answeredBeforeCancel));
    startGateway("gateway-se", {c.flow, "password=123456"});
    auto store = makeStore(1, 3);
    size_t n = c.answeredBeforeCancel;
    person = answering(std::vector<std::vector<std::string>>(n, {"1234", "1234"}));
    auto o = logon(*store, std::nullopt, secret("123456"));
    EXPECT_EQ(o.result, 9);
    EXPECT_EQ(posts().size(), c.posts);
    EXPECT_EQ(dialogTitles.size(), n + 1);
    stopGateway();
  }
}

TEST_F(KeystalStandardTest, NewPinThenTheNextCode) {
  startGateway("gateway-se", {"flow=new-pin", "password=123456"});
  auto store = makeStore(1, 3);
  person = answering({{"12&4", "12&4"}, {"654321"}});
  auto o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(dialogTitles, (std::vector<std::string>{str("NextTokenEnterNewPINTitleKey"), str("NextTokenTitleKey")}));
  ASSERT_TRUE(store->pin);
  EXPECT_EQ(store->pin->reveal(), "12&4");
  auto p = posts();
  ASSERT_EQ(p.size(), 3u);
  std::string pin = pythonQuote("12&4");
  EXPECT_EQ(p[1]["body"], "LoginType=Explicit&partial_authentication_cookie=&pin=" + pin + "&verify_pin=" + pin +
                              "&bgLogin=Log+On");
  EXPECT_EQ(field(p[1], "pin"), "12&4");
  EXPECT_EQ(field(p[2], "password"), "654321");  // the logon starts again with the next code
  stopGateway();

  startGateway("gateway-se", {"flow=new-pin", "password=123456", "pin_refused=1"});
  auto other = makeStore(1, 3);
  o = logon(*other, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 13);
  EXPECT_FALSE(other->pin);
  EXPECT_EQ(dialogTitles.size(), 1u);
}

TEST_F(KeystalStandardTest, AGatewayThatKeepsAskingGetsFiveRounds) {
  startGateway("gateway-se", {"flow=always-next"});
  auto store = makeStore(1, 3);
  person = answering(std::vector<std::vector<std::string>>(Keystal::kMaxLogonRounds, {"654321"}));
  auto o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 10);
  EXPECT_EQ(rootGets(), Keystal::kMaxLogonRounds);
  EXPECT_EQ(dialogTitles.size(), size_t(Keystal::kMaxLogonRounds));
}

// With the soft token installed its next code answers, and no dialog is shown.
class KeystalStandardSoftToken : public KeystalStandardTest {
 protected:
  void SetUp() override {
    KeystalStandardTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("stoken");
    setSoftTokenHost({[](int32_t) {}, [] {}});
    std::string out;
    std::string cmd = "HOME=" + tmp.path().string() + " stoken issue";
    ASSERT_EQ(testsupport::runCommand(cmd + " > " + (tmp.path() / "t.sdtid").string(), &out), 0) << out;
    file = (tmp.path() / "t.sdtid").string();
    ASSERT_EQ(RSASoftTokenHelper::importRSATokenFile(base::SecretString(testsupport::TempDir::read(file)),
                                                     std::nullopt),
              kSecurIDSuccess);
  }
  void TearDown() override {
    setSoftTokenHost({});
    KeystalStandardTest::TearDown();
  }
  std::shared_ptr<Store> softTokenStore() {
    auto store = makeStore(1, 3);
    store->rsaSoftTokenEnabled = true;
    store->pin = base::SecretString("1234");
    return store;
  }
  // The token's next code around now (the interval may turn meanwhile).
  std::vector<std::string> nextCodes(time_t from, time_t to) {
    std::vector<std::string> out;
    for (time_t t : {from, to}) {
      std::string code;
      testsupport::runCommand("HOME=" + tmp.path().string() + " stoken tokencode --file=" + file +
                                  " --pin=1234 --use-time=" + std::to_string(t + 60),
                              &code);
      while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
      out.push_back(code);
    }
    return out;
  }
  std::string file;
};

TEST_F(KeystalStandardSoftToken, NextCodeAndNewPinTakeTheSoftTokensCode) {
  startGateway("gateway-se", {"flow=next-token", "password=123456", "next=ignored"});
  auto store = softTokenStore();
  time_t before = time(nullptr);
  auto o = logon(*store, std::nullopt, secret("123456"));
  time_t after = time(nullptr);
  EXPECT_TRUE(dialogTitles.empty());
  auto p = posts();
  ASSERT_GE(p.size(), 2u);
  auto codes = nextCodes(before, after);
  std::string sent = field(p[1], "next_token");
  EXPECT_TRUE(sent == codes[0] || sent == codes[1]) << sent;
  // The gateway refused it ("next" is another code): the logon went round with it.
  EXPECT_EQ(field(p[2], "password"), sent);
  EXPECT_EQ(o.result, 3);
  stopGateway();

  // After a new PIN only the PIN dialog is shown; the soft token gives the next code.
  startGateway("gateway-se", {"flow=new-pin", "password=123456"});
  person = answering({{"1234", "1234"}});
  o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(dialogTitles, std::vector<std::string>{str("NextTokenEnterNewPINTitleKey")});
  p = posts();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(field(p[2], "password").size(), 8u);
}

TEST_F(KeystalStandardSoftToken, AGatewayThatKeepsAskingEndsAfterFiveRounds) {
  startGateway("gateway-se", {"flow=always-next"});
  auto store = softTokenStore();
  auto o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 10);
  EXPECT_EQ(rootGets(), Keystal::kMaxLogonRounds);
  EXPECT_TRUE(dialogTitles.empty());
}

}  // namespace
