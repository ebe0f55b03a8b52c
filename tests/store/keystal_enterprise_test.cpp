// The enterprise edition against the scripted gateway "gateway-ee": the two
// logon paths read by the gateway's cookies, the cross-host moves, the
// rewrite-mode pages, the endpoint-analysis skip, full-VPN mode with its
// control channel, the logout, and the dialogue forms.
#include "store/gateway/keystal_enterprise.h"

#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "platform/localized_strings.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/store_links.h"

namespace {

using Secret = Keystal::Secret;
Secret secret(const std::string& s) { return base::SecretString(s); }
std::string str(const std::string& key) { return platform::localizedString(key); }
const std::string kConfig = "/Orvane/morvath/config.xml";

class KeystalEnterpriseTest : public GatewayTest {
 protected:
  void TearDown() override {
    KeystalEnterprise::closeControlChannel(base);
    storeLinks().isCancelAsyncInProgress = nullptr;
    GatewayTest::TearDown();
  }
  struct Outcome {
    std::optional<std::string> config;
    int32_t result = -1;
    std::string base;
    bool fullVpn = false;
  };
  Outcome logon(Store& store, const Secret& pass = secret("secret"), const Secret& passcode = std::nullopt,
                const std::string& user = "alice") {
    KeystalEnterprise k(store);
    Outcome o;
    o.config = k.loginToKQWithAddress(base, user, pass, passcode);
    o.result = k.taskResult;
    o.base = k.baseURLString;
    o.fullVpn = k.isFullVpnClient();
    return o;
  }
  void restart(const std::vector<std::string>& settings, bool secondHost = false) {
    stopGateway();
    startGateway("gateway-ee", settings, secondHost);
  }
  // Method, path and the host's port for every request the gateway got.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (auto& r : requests())
      if (r.contains("method")) out.push_back(std::string(r["method"]) + " " + std::string(r["path"]));
    return out;
  }
  int events(const std::string& name) {
    int n = 0;
    for (auto& r : requests())
      if (r.contains("event") && r["event"] == name) ++n;
    return n;
  }
  // Turns the loop until the condition holds (or 10 s).
  static bool waitUntil(const std::function<bool()>& done) {
    return platform::MainLoop::main().runUntil(done, 10'000);
  }
  std::shared_ptr<Store> storeFor(int32_t gatewayAuth) {
    auto s = makeStore(3, gatewayAuth);
    if (gatewayAuth == 10) s->useSmartcardAuth = true;
    return s;
  }
};

TEST_F(KeystalEnterpriseTest, LogonPathsByTheGatewaysCookies) {
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    int32_t gatewayAuth;
    int32_t result;
    bool config;
    std::vector<std::string> requests;  // after the common start's probe
  } cases[] = {
      {"credentials: a 302 with the session cookie to the rewrite-mode page",
       {},
       2,
       1,
       true,
       {"GET /vpn/index.html", "POST /cgi/login", "GET /cgi/setclient?cvpn"}},
      {"bad credentials: a bare 302",
       {"password=other"},
       2,
       3,
       false,
       {"GET /vpn/index.html", "POST /cgi/login"}},
      {"200 with the session cookie: the 8.1 page",
       {"login=200"},
       2,
       1,
       true,
       {"GET /vpn/index.html", "POST /cgi/login"}},
      {"the 8.1 page without a meta refresh",
       {"login=200-norefresh"},
       2,
       8,
       false,
       {"GET /vpn/index.html", "POST /cgi/login"}},
      {"403: pre-auth", {"login=403"}, 2, 11, false, {"GET /vpn/index.html", "POST /cgi/login"}},
      {"the endpoint-analysis cookie after the credentials",
       {"login=epac"},
       2,
       7,
       false,
       {"GET /vpn/index.html", "POST /cgi/login"}},
      {"a smart card: GET of the root, no clearing, no probe", {"root=200"}, 10, 1, true, {"GET /"}},
      {"no logon: root, start, rewrite mode",
       {},
       1,
       1,
       true,
       {"GET /vpn/index.html", "GET /", "GET /vpn/start", "GET /cgi/setclient?cvpn"}},
      {"no logon: the endpoint-analysis cookie first",
       {"root=epac"},
       1,
       11,
       false,
       {"GET /vpn/index.html", "GET /"}},
      {"no logon: the endpoint-analysis cookie on the start",
       {"root=start-epac"},
       1,
       7,
       false,
       {"GET /vpn/index.html", "GET /", "GET /vpn/start"}},
      {"no logon: a start without the session cookie",
       {"root=start-bare"},
       1,
       3,
       false,
       {"GET /vpn/index.html", "GET /", "GET /vpn/start"}},
      {"no logon: a start that is no redirect",
       {"root=start-200"},
       1,
       10,
       false,
       {"GET /vpn/index.html", "GET /", "GET /vpn/start"}},
      {"no logon: the 8.1 page at the root", {"root=200"}, 1, 1, true, {"GET /vpn/index.html", "GET /"}},
  };
  bool first = true;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (first)
      startGateway("gateway-ee", c.settings);
    else
      restart(c.settings);
    first = false;
    auto store = storeFor(c.gatewayAuth);
    auto o = logon(*store);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.config, c.config ? std::optional<std::string>(base + kConfig) : std::nullopt);
    auto seen = paths();
    // The common start's probe of the root comes first, but for a smart card.
    bool probe = c.gatewayAuth != 10;
    if (probe) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front(), "GET /");
      seen.erase(seen.begin());
    }
    EXPECT_EQ(seen, c.requests);
    // The alert record: nothing for success, the gateway's refusal for an unexpected answer.
    auto message = AlertMessageWrapper::sharedInstance().alertMessage();
    if (c.result == 1) { EXPECT_EQ(message, ""); }
    if (c.result == 10) { EXPECT_EQ(message, str("AppListFailedGatewayAuthErrorKey")); }
  }
}

TEST_F(KeystalEnterpriseTest, LogonBodyByAuthenticationKind) {
  startGateway("gateway-ee", {"password=p&ss= wörd", "passcode=12&34"});
  struct Case {
    int32_t gatewayAuth;
    Secret pass, passcode;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {2, secret("p&ss= wörd"), std::nullopt, {{"login", "a&b=c"}, {"passwd", "p&ss= wörd"}}},
      {3, std::nullopt, secret("12&34"), {{"login", "a&b=c"}, {"passwd", "12&34"}}},
      {5,
       secret("p&ss= wörd"),
       secret("12&34"),
       {{"login", "a&b=c"}, {"passwd", "12&34"}, {"passwd1", "p&ss= wörd"}}},
      {9, secret("p&ss= wörd"), secret("12&34"), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.gatewayAuth);
    restart({"user=a&b=c", "password=p&ss= wörd", "passcode=12&34"});
    auto store = storeFor(c.gatewayAuth);
    auto o = logon(*store, c.pass, c.passcode, "a&b=c");
    EXPECT_EQ(o.result, c.fields.empty() ? 3 : 1);
    auto p = posts();
    ASSERT_EQ(p.size(), 1u);
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& f : p[0]["fields"]) got.emplace_back(f[0], f[1]);
    EXPECT_EQ(got, c.fields);
    if (c.gatewayAuth == 2) {
      EXPECT_EQ(p[0]["body"], "login=" + pythonQuote("a&b=c") + "&passwd=" + pythonQuote("p&ss= wörd"));
    }
  }
}

TEST_F(KeystalEnterpriseTest, CrossHostMovesOnlyToHttpsAndOnlyAFew) {
  struct Case {
    const char* what;
    const char* login;
    int32_t result;
    size_t posts;
  } cases[] = {
      {"https to another host: the POST again there", "login=move", 1, 2},
      {"not https", "login=move-http", 3, 1},
      {"the base itself", "login=move-same", 3, 1},
      {"round and round: three moves, then refused", "login=move-loop", 3, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart({c.login}, true);
    auto store = storeFor(2);
    auto o = logon(*store);
    EXPECT_EQ(o.result, c.result);
    auto p = posts();
    ASSERT_EQ(p.size(), c.posts);
    if (std::string(c.login) == "login=move") {
      // The redirect's host and port; the session continues there.
      EXPECT_EQ(p[1]["headers"]["Host"], secondBase.substr(8));
      EXPECT_EQ(p[1]["fields"][1][1], "secret");
      EXPECT_EQ(o.base, secondBase);
      EXPECT_EQ(o.config, secondBase + kConfig);
    }
  }
}

TEST_F(KeystalEnterpriseTest, RewriteModesAndTheEndpointAnalysisSkip) {
  struct Case {
    const char* mode;
    int32_t rewriteMode;
    std::vector<std::string> after;  // after the credentials
    std::string config;              // after the base
  } cases[] = {
      {"mode=wrxp", 1, {"GET /cgi/setclient?wrxp"}, kConfig},
      {"mode=other", 0, {"GET /somewhere/else"}, ""},
      // The skip's body names the next page; its Location the rewrite mode.
      {"mode=postepa", 1, {"GET /vpns/postepa.html", "POST /epaskip", "GET /vpn/landing"}, kConfig},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    restart({c.mode});
    auto store = storeFor(2);
    auto o = logon(*store);
    EXPECT_EQ(store->kqeeRewriteMode, c.rewriteMode);
    EXPECT_EQ(o.result, c.config.empty() ? 10 : 1);
    EXPECT_EQ(o.config, c.config.empty() ? std::nullopt : std::optional<std::string>(base + c.config));
    auto seen = paths();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()), c.after);
  }
}

TEST_F(KeystalEnterpriseTest, StoreServicesBehindTheGatewayInCvpnModeGetNoUrl) {
  struct Case {
    std::vector<std::string> settings;
    std::optional<std::string> config;
  } cases[] = {
      {{"mode=cvpn"}, std::nullopt},
      {{"mode=wrxp"}, kConfig},
      // A 302 from the rewrite-mode page is followed: logged on, the path as it was.
      {{"mode=cvpn", "setclient=302"}, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.settings[0] + (c.settings.size() > 1 ? " " + c.settings[1] : ""));
    restart(c.settings);
    auto store = storeFor(2);
    store->useDSServiceViaLegacyKQEE = true;
    ASSERT_EQ(store->storeType(), 6u);
    auto o = logon(*store);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.config, c.config ? std::optional<std::string>(base + *c.config) : std::nullopt);
    if (c.settings.size() > 1) { EXPECT_EQ(paths().back(), "GET /vpn/index.html"); }
  }
}

TEST_F(KeystalEnterpriseTest, FullVpnModeInCapitalsKeepsTheSessionAndItsChannel) {
  startGateway("gateway-ee", {"mode=IOSC", "cs_bytes=hello"});
  auto store = storeFor(2);
  auto o = logon(*store);
  EXPECT_EQ(o.result, 1);
  EXPECT_TRUE(o.fullVpn);
  EXPECT_EQ(store->kqeeRewriteMode, 2);
  EXPECT_EQ(o.config, base + kConfig);
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1]["body"], "adr=transfer-7/x&cm=Transfer");

  ASSERT_TRUE(store->configDataFromKQEE);
  EXPECT_EQ(std::string(store->configDataFromKQEE->begin(), store->configDataFromKQEE->end()),
            "<gatewayConfig><tunnel mode=\"full\"/></gatewayConfig>");
  EXPECT_EQ(store->cookiesForKQEEURL, "TGW_AAAC=aaac-session;");
  EXPECT_EQ(store->baseURLKQEE, base);
  EXPECT_TRUE(store->kqCookierefreshTimestamp);

  // The channel: the session's cookies in its one header, read and drained, left open.
  ASSERT_TRUE(waitUntil([&] {
    auto s = KeystalEnterprise::controlChannelState(base);
    return s && s->bytesDrained == 5;
  }));
  json cs;
  for (auto& r : requests())
    if (r.contains("path") && r["path"] == "/cs") cs = r;
  ASSERT_FALSE(cs.is_null());
  EXPECT_EQ(cs["headers"]["PRTCL"], "UDP");
  EXPECT_EQ(cs["headers"]["TunnelType"], "nocmp");
  EXPECT_EQ(cs["headers"]["Cookie"], "TGW_AAAC=aaac-session");
  auto seen = paths();
  ASSERT_EQ(seen.size(), 7u) << testing::PrintToString(seen);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()),
            (std::vector<std::string>{"GET /CGI/SETCLIENT?IOSC", "POST /cgi/tlogin", "GET /cfg", "GET /cs"}));
  auto state = KeystalEnterprise::controlChannelState(base);
  EXPECT_EQ(state->status, 200);
  EXPECT_FALSE(state->ended);
  EXPECT_EQ(events("cs-closed"), 0);

  // The next logon there closes it and opens its own; the logout closes that one.
  o = logon(*store);
  EXPECT_EQ(o.result, 1);
  EXPECT_TRUE(waitUntil([&] { return events("cs-closed") == 1; }));
  EXPECT_TRUE(waitUntil([&] {
    auto s = KeystalEnterprise::controlChannelState(base);
    return s && s->bytesDrained == 5 && events("cs-open") == 2;
  }));
  KeystalEnterprise(*store).logout(base);
  EXPECT_FALSE(KeystalEnterprise::controlChannelState(base));
  EXPECT_TRUE(waitUntil([&] { return events("cs-closed") == 2; }));

  // A configuration that is not served leaves the session values alone.
  restart({"mode=iosc", "cfg_status=500"});
  auto other = storeFor(2);
  o = logon(*other);
  EXPECT_EQ(o.result, 1);
  EXPECT_FALSE(other->configDataFromKQEE);
  EXPECT_FALSE(other->cookiesForKQEEURL);
  EXPECT_FALSE(KeystalEnterprise::controlChannelState(base));
}

TEST_F(KeystalEnterpriseTest, LogoutResetsOnlyTheFirstSingleSignOnCookie) {
  for (bool smartcard : {false, true}) {
    SCOPED_TRACE(smartcard);
    restart({});
    auto jar = platform::CookieStore::shared();
    // The cookie engine keeps one cookie per name ignoring case for a path:
    // two that differ only in case live on two paths of the address.
    for (auto [name, value, path] :
         {std::tuple{"TGW_FSSO", "sso-1", "/"}, std::tuple{"tgw_fsso", "sso-2", "/vpn"},
          std::tuple{"OTHER", "kept", "/"}}) {
      platform::Cookie c;
      c.name = name;
      c.value = value;
      c.domain = "localhost";
      c.path = path;
      c.secure = true;
      jar->setCookie(c);
    }
    std::string address = base + "/vpn/";
    auto before = jar->cookiesForUrl(address);
    ASSERT_EQ(before.size(), 3u);
    size_t firstSso = before[0].name == "OTHER" ? 1 : 0;
    auto store = storeFor(smartcard ? 10 : 2);
    KeystalEnterprise(*store).logout(address);
    auto after = jar->cookiesForUrl(address);
    ASSERT_EQ(after.size(), 3u);
    for (auto& c : after)
      for (size_t i = 0; i < before.size(); ++i)
        if (c.name == before[i].name && c.path == before[i].path) {
          EXPECT_EQ(c.value, i == firstSso ? "0" : before[i].value) << c.name << c.path;
        }
    if (smartcard) {
      EXPECT_TRUE(requests().empty());
    } else {
      ASSERT_EQ(paths(), std::vector<std::string>{"GET /vpn/cgi/logout"});
      EXPECT_NE(std::string(requests()[0]["headers"]["Cookie"]).find(before[firstSso].name + "=0"),
                std::string::npos);
    }
  }
}

TEST_F(KeystalEnterpriseTest, ACancelInProgressAsksNothingOfTheGateway) {
  startGateway("gateway-ee");
  storeLinks().isCancelAsyncInProgress = [] { return true; };
  auto store = storeFor(2);
  auto o = logon(*store);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.config, std::nullopt);
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /"});  // the common start's probe only
}

// ---- the dialogue forms ----

TEST(KqeeDialogue, CaptionKinds) {
  struct Case {
    const char* caption;
    bool token, pin;
  } cases[] = {
      {"Enter a new PIN of 4 to 8 digits", false, true},
      {"PIN: 4-8", false, true},
      {"Enter a new PIN of 6 and 8 digits", false, false},
      {"PIN of 48 digits", false, false},
      {"Enter 4 digits", false, false},
      {"Please enter the next token", true, false},
      {"NEXT TOKEN CODE", true, false},
      {"Wait for the token code to change", true, false},
      {"Enter your new password", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(KeystalEnterprise::isNextTokenWithCaption(c.caption), c.token);
    EXPECT_EQ(KeystalEnterprise::isNewPINRequestWithCaption(c.caption), c.pin);
  }
}

class KqeeDialogueTest : public KeystalEnterpriseTest {
 protected:
  static const std::string& pin48() {
    static const std::string caption = "Enter a new PIN of 4 to 8 digits";
    return caption;
  }
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    std::vector<std::vector<std::string>> answers;
    int32_t result;
    std::vector<std::string> titles;
    std::vector<std::string> bodies;
  };
  void run(const std::vector<Case>& cases) {
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto settings = c.settings;
      settings.push_back("login=dialogue");
      restart(settings);
      person = answering(c.answers);
      auto store = storeFor(2);
      auto o = logon(*store);
      EXPECT_EQ(o.result, c.result);
      EXPECT_EQ(o.config.has_value(), c.result == 1);
      EXPECT_EQ(dialogTitles, c.titles);
      EXPECT_EQ(dialogueBodies(), c.bodies);
      if (c.titles.size() == 2 && c.result == 1) {
        ASSERT_TRUE(store->pin);
        EXPECT_EQ(store->pin->reveal(), "1234");
      }
    }
    person = nullptr;
  }
  // The dialogue answers posted, in order (raw bodies).
  std::vector<std::string> dialogueBodies() {
    std::vector<std::string> out;
    for (auto& p : posts())
      if (p["path"] != "/cgi/login") out.push_back(std::string(p["path"]) + " " + std::string(p["body"]));
    return out;
  }
};

TEST_F(KqeeDialogueTest, NewPinStages) {
  run({
      {"a new PIN, then the other caption asks for it again",
       {"captions=" + pin48() + "|Confirm it"},
       {{"1234"}, {"1234"}},
       1,
       {str("NextTokenNewPINKey"), str("NextTokenNewPINKey")},
       {"/cgi/dlgform response=1234", "/cgi/dlgform response=1234"}},
      {"PIN stages 1, 2, then 13 without asking",
       {"captions=" + pin48() + "|Confirm it|Something else"},
       {{"1234"}, {"1234"}},
       13,
       {str("NextTokenNewPINKey"), str("NextTokenNewPINKey")},
       {"/cgi/dlgform response=1234", "/cgi/dlgform response=1234"}},
      {"a cancel", {"captions=" + pin48()}, {}, 9, {str("NextTokenNewPINKey")}, {}},
  });
}

TEST_F(KqeeDialogueTest, PasswordAndTokenSteps) {
  run({
      {"bounds 6 and 8: the one-time password step, escaped",
       {"captions=PIN of 6 and 8 digits", "dlg_end=nocaption"},
       {{"p&ss=w x"}},
       18,
       {str("StoreEnterCredentialsTitleKey")},
       {"/cgi/dlgform response=" + pythonQuote("p&ss=w x")}},
      {"token in lower case: the next code",
       {"captions=enter the next token", "dlg_end=nocaption"},
       {{"654321"}},
       14,
       {str("NextTokenTitleKey")},
       {"/cgi/dlgform response=654321"}},
      {"no form: the answer goes to /cgi/dlge, then a 302 with the session ends it",
       {"captions=enter the next token", "dlg_form=0", "dlg_end=302"},
       {{"654321"}},
       1,
       {str("NextTokenTitleKey")},
       {"/cgi/dlge response=654321"}},
      {"a 302 without the session cookie",
       {"captions=enter the next token", "dlg_end=302-bare"},
       {{"1"}},
       10,
       {str("NextTokenTitleKey")},
       {"/cgi/dlgform response=1"}},
  });
}

TEST_F(KqeeDialogueTest, PagesWithoutCaptionAndAccessDenied) {
  run({
      {"a page without its caption ends the loop at once", {"captions=-"}, {}, 10, {}, {}},
      {"access denied: the dummy code, no dialog, then the token",
       {"captions=Access Denied|enter the next token"},
       {{"654321"}},
       1,
       {str("NextTokenTitleKey")},
       {"/cgi/dlgform 00000000", "/cgi/dlgform response=654321"}},
      {"an access-denied post refused",
       {"captions=access denied", "denied_status=500"},
       {},
       10,
       {},
       {"/cgi/dlgform 00000000"}},
  });
}

TEST_F(KqeeDialogueTest, AccessDeniedForEverEndsAfterTenPages) {
  startGateway("gateway-ee", {"login=dialogue", "captions=~Access denied"});
  auto store = storeFor(2);
  auto o = logon(*store);
  EXPECT_EQ(o.result, 10);
  EXPECT_TRUE(dialogTitles.empty());
  auto bodies = dialogueBodies();
  EXPECT_EQ(bodies.size(), size_t(KeystalEnterprise::kMaxDialoguePages));
  for (auto& b : bodies)
    EXPECT_EQ(b, "/cgi/dlgform " + std::string(KeystalEnterprise::kAccessDeniedDummyCode));
}

}  // namespace
