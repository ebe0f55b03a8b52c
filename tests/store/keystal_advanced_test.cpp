// The advanced edition against the scripted gateway "gateway-ae": the home
// path, the hidden values posted back, the logon body per authentication
// kind, the next-token, PIN-type, new-PIN and change-password forms, and the
// session start with its configuration link.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "platform/localized_strings.h"
#include "store/gateway/keystal_advanced.h"

namespace {

using Secret = Keystal::Secret;
Secret secret(const std::string& s) { return base::SecretString(s); }
std::string str(const std::string& key) { return platform::localizedString(key); }

class KeystalAdvancedTest : public GatewayTest {
 protected:
  struct Outcome {
    std::optional<std::string> config;
    int32_t result = -1;
    std::string base;
  };
  Outcome logon(Store& store, const Secret& pass, const Secret& passcode, const std::string& address = {}) {
    KeystalAdvanced k(store);
    Outcome o;
    o.config = k.loginToKQWithAddress(address.empty() ? base : address, "alice", pass, passcode);
    o.result = k.taskResult;
    o.base = k.baseURLString;
    EXPECT_EQ(k.suffixURLString, "/OrvaneLogonPoint/iPhone");
    return o;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (auto& r : requests()) out.push_back(std::string(r["method"]) + " " + std::string(r["path"]));
    return out;
  }
  void restart(const std::vector<std::string>& settings) {
    stopGateway();
    startGateway("gateway-ae", settings);
  }
  // The hidden part as the page numbered n carried it, escaped.
  static std::string hiddenPart(int n) {
    std::string tail = "-" + std::to_string(n) + "/+= x";
    auto q = pythonQuote({"orvvsc" + tail, "orvvs0" + tail, "viewstate" + tail, "eventvalidation" + tail});
    return "_ORVMAC=m" + std::to_string(n) + "&_ORVVSC=" + q[0] + "&_ORVVS0=" + q[1] + "&__VIEWSTATE=" + q[2] +
           "&__EVENTVALIDATION=" + q[3];
  }
};

TEST_F(KeystalAdvancedTest, HomePathAndConfigurationLink) {
  startGateway("gateway-ae");
  std::string port = base.substr(base.rfind(':'));
  struct Case {
    std::string address, home, base;
  } cases[] = {
      // Without a path: the default home, the port kept.
      {base, "/OrvaneLogonPoint/iPhone/", base},
      // With one: that path with a final "/", the port dropped from the base.
      {base + "/Custom/Logon", "/Custom/Logon/", "https://localhost"},
      {"http://localhost" + port + "/Custom/Logon/", "/Custom/Logon/", "https://localhost"},
  };
  auto store = makeStore(2, 2);
  for (auto& c : cases) {
    SCOPED_TRACE(c.address);
    KeystalAdvanced k(*store);
    EXPECT_EQ(k.resolveOrvaneHomePath(c.address), c.home);
    EXPECT_EQ(k.baseURLString, c.base);
  }

  auto o = logon(*store, secret("secret"), std::nullopt);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.config, base + "/Orvane/morvath/config.xml");  // without the link's trailing "/"
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "GET /", "GET /OrvaneLogonPoint/iPhone/", "POST /OrvaneLogonPoint/iPhone/Login.aspx",
                         "GET /OrvaneSessionInit/SessionInit.aspx", "GET /OrvaneSessionInit/Refresh.aspx?a=1&b=2",
                         "GET /OrvaneSessionInit/NUI.aspx"}));
  auto r = requests();
  EXPECT_EQ(r[1]["headers"]["accept"], "image/*");
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  // The hidden values of the page, escaped, then the login part with "$" as written.
  EXPECT_EQ(p[0]["body"], hiddenPart(1) + "&ctl07$PRIMARY_USERNAME=alice&ctl07$PRIMARY_PASSWORD=secret"
                                          "&ctl07$PRIMARY_DOMAIN=CORP");
  EXPECT_EQ(field(p[0], "__VIEWSTATE"), "viewstate-1/+= x");

  restart({"link_slash=0"});
  o = logon(*store, secret("secret"), std::nullopt);
  EXPECT_EQ(o.config, base + "/Orvane/morvath/config.xml");
}

TEST_F(KeystalAdvancedTest, LogonBodyByAuthenticationKind) {
  struct Case {
    const char* what;
    int32_t gatewayAuth;
    Secret pass, passcode;
    std::string login;  // after the hidden part
    int32_t result;
  } cases[] = {
      {"token only", 3, std::nullopt, secret("123456"),
       "&ctl07$PRIMARY_USERNAME=alice&ctl07$RADIUS_2=123456&ctl07$SECURID_PASSCODE=123456", 1},
      {"token only without a passcode: the hidden part alone", 3, std::nullopt, std::nullopt, "", 3},
      {"password and token", 5, secret("secret"), secret("123456"),
       "&ctl07$PRIMARY_USERNAME=alice&ctl07$PRIMARY_PASSWORD=secret&ctl07$PRIMARY_DOMAIN=CORP"
       "&ctl07$RADIUS_2=123456&ctl07$SECURID_PASSCODE=123456",
       1},
      {"password without a password: the hidden part alone", 2, std::nullopt, std::nullopt, "", 3},
      {"no known kind", 9, secret("secret"), secret("123456"), "", 3},
  };
  bool first = true;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (first)
      startGateway("gateway-ae");
    else
      restart({});
    first = false;
    auto store = makeStore(2, c.gatewayAuth);
    auto o = logon(*store, c.pass, c.passcode);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.config.has_value(), c.result == 1);
    auto p = posts();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["body"], hiddenPart(1) + c.login);
  }
}

TEST_F(KeystalAdvancedTest, NextTokenFormsWhicheverInputComesFirst) {
  for (const char* flow : {"flow=next-token", "flow=hidden-after"}) {
    SCOPED_TRACE(flow);
    if (std::string(flow) == "flow=next-token")
      startGateway("gateway-ae", {flow});
    else
      restart({flow});
    auto store = makeStore(2, 3);
    person = answering({{"65&4321"}});
    auto o = logon(*store, std::nullopt, secret("123456"));
    // The gateway wants 654321: refused, another round, then the dialog is cancelled.
    EXPECT_EQ(dialogTitles.size(), 2u);
    EXPECT_EQ(o.result, 9);
    auto p = posts();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[1]["path"], "/OrvaneLogonPoint/iPhone/RSASecurId_NextToken.aspx");
    // The hidden values are the token form's (page 2): refreshed from it when they come before its input.
    std::string hidden = std::string(flow) == "flow=next-token" ? hiddenPart(2) : hiddenPart(1);
    EXPECT_EQ(p[1]["body"], "__EVENTTARGET=ctl07%24buttonLogin&" + hidden +
                                "&ctl07$inputNextToken=" + pythonQuote("65&4321") + "&ctl07%24buttonLogin=Log+On");
    EXPECT_EQ(field(p[1], "ctl07$inputNextToken"), "65&4321");
    person = nullptr;
  }
}

TEST_F(KeystalAdvancedTest, NextTokenCodeLogsOnAndACancelPostsNothingMore) {
  startGateway("gateway-ae", {"flow=next-token"});
  auto store = makeStore(2, 3);
  person = answering({{"654321"}});
  auto o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(dialogTitles, std::vector<std::string>{str("NextTokenTitleKey")});
  EXPECT_EQ(o.config, base + "/Orvane/morvath/config.xml");

  restart({"flow=next-token"});
  person = nullptr;  // cancels
  o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 9);
  EXPECT_EQ(o.config, std::nullopt);
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(paths().back(), "POST /OrvaneLogonPoint/iPhone/Login.aspx");
}

TEST_F(KeystalAdvancedTest, PinTypeThenNewPinThenTheNextCode) {
  startGateway("gateway-ae", {"flow=pin"});
  auto store = makeStore(2, 3);
  person = answering({{"9 8=7", "9 8=7"}, {"654321"}});
  auto o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(dialogTitles, (std::vector<std::string>{str("NextTokenEnterNewPINTitleKey"), str("NextTokenTitleKey")}));
  ASSERT_TRUE(store->pin);
  EXPECT_EQ(store->pin->reveal(), "9 8=7");
  auto p = posts();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[1]["path"], "/OrvaneLogonPoint/iPhone/RSASecurId_ChoosePinType.aspx");
  EXPECT_EQ(p[1]["body"], "__EVENTTARGET=&__EVENTARGUMENT=&" + hiddenPart(2) +
                              "&ctl07%24radioPinMethod=radioUserChoosesPin&ctl07%24changePinButton=OK");
  EXPECT_EQ(p[2]["path"], "/OrvaneLogonPoint/iPhone/RSASecurId_NewUserPin.aspx");
  std::string pin = pythonQuote("9 8=7");
  EXPECT_EQ(p[2]["body"], hiddenPart(3) + "&ctl07$inputNewPin=" + pin + "&ctl07$inputNewPinAgain=" + pin +
                              "&ctl07%24buttonChangePin=OK");
  // A new round from the home page with the next code.
  EXPECT_EQ(p[3]["path"], "/OrvaneLogonPoint/iPhone/Login.aspx");
  EXPECT_EQ(field(p[3], "ctl07$RADIUS_2"), "654321");

  restart({"flow=pin", "pin_refused=1"});
  auto other = makeStore(2, 3);
  person = answering({{"1234", "1234"}});
  o = logon(*other, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 13);
  EXPECT_FALSE(other->pin);
  EXPECT_EQ(dialogTitles.size(), 1u);
  EXPECT_EQ(posts().size(), 3u);

  restart({"flow=pin"});
  person = nullptr;
  o = logon(*other, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 9);
  EXPECT_EQ(posts().size(), 2u);  // the PIN type was chosen; no PIN was posted
}

TEST_F(KeystalAdvancedTest, ChangePasswordFormClearsThePassword) {
  startGateway("gateway-ae", {"flow=password"});
  auto store = makeStore(2, 2);
  store->setPassword(base::SecretString("secret"));
  auto o = logon(*store, secret("secret"), std::nullopt);
  EXPECT_EQ(o.result, 15);
  EXPECT_EQ(o.config, std::nullopt);
  auto kept = store->password();
  EXPECT_TRUE(!kept || kept->empty());
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_TRUE(dialogTitles.empty());
}

TEST_F(KeystalAdvancedTest, FailuresOfTheLogonPoint) {
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    int32_t result;
  } cases[] = {
      {"no logon-session cookies", {"no_logon_cookies=1"}, 10},
      {"refused credentials", {"password=other"}, 3},
      {"session start failing", {"session_fail=1"}, 10},
      {"web site link empty", {"link_empty=1"}, 10},
  };
  bool first = true;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (first)
      startGateway("gateway-ae", c.settings);
    else
      restart(c.settings);
    first = false;
    auto store = makeStore(2, 2);
    auto o = logon(*store, secret("secret"), std::nullopt);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.config, std::nullopt);
  }
}

TEST_F(KeystalAdvancedTest, SessionStartFailingAfterTheNextCodeGoesRoundAtMostFiveTimes) {
  startGateway("gateway-ae", {"flow=next-token", "session_fail=1"});
  auto store = makeStore(2, 3);
  person = answering(std::vector<std::vector<std::string>>(Keystal::kMaxLogonRounds, {"654321"}));
  auto o = logon(*store, std::nullopt, secret("123456"));
  // The first session start fails: another round, whose session start succeeds.
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(dialogTitles.size(), 2u);

  restart({"flow=next-token", "session_fail=always"});
  o = logon(*store, std::nullopt, secret("123456"));
  EXPECT_EQ(o.result, 10);
  int homes = 0;
  for (auto& p : paths()) homes += p == "GET /OrvaneLogonPoint/iPhone/";
  EXPECT_EQ(homes, Keystal::kMaxLogonRounds);
  EXPECT_EQ(dialogTitles.size(), size_t(Keystal::kMaxLogonRounds));
}

}  // namespace
