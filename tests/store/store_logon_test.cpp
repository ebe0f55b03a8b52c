// The store's logon against the scripted store and gateways (tools/teststore
// over https on localhost): the probe, the configuration URL, the
// credentials step with its scripted dialog, the gateway logon and its
// outcomes, the network-error and store alerts, and the URL translation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gateway_fixture.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/url_opener.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/morvath_manager.h"
#include "auth/net/async_http.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/peer.h"

namespace {

std::string text(const char* key) { return platform::localizedString(key); }
base::SecretString secret(const std::string& s) { return base::SecretString(s); }

// A scripted agent client for the gateway logons, whose configuration the
// gateway would hand out: answers as told.
struct AgentClient : StoreService {
  Store* store_ = nullptr;
  int reads = 0;
  bool answer = true;
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool useHttps) override {
    return MorvathManager().createConfigUriFromHost(host, useHttps);
  }
  bool readAndParseConfigXMLForStore(Store&) override {
    ++reads;
    return answer;
  }
  Tree retrieveAppTree(Store&, bool) override { return nullptr; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}
};

std::optional<std::string> keychainPassword(const std::string& account) {
  auto p = JXKeychainInterface::keychainInterface()->passwordForAccount(account, false);
  return p ? std::optional<std::string>(p->reveal()) : std::nullopt;
}

struct SeenAlert {
  std::string title, message;
  std::vector<std::string> buttons;
};

class LogonTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    saved_ = storeLinks();
    auto& l = storeLinks();
    l.makeMorvathManager = [this]() -> std::shared_ptr<StoreService> {
      if (!agentAnswer) return std::make_shared<MorvathManager>();  // reads it from the server
      auto c = std::make_shared<AgentClient>();
      c->answer = *agentAnswer;
      agents.push_back(c);
      return c;
    };
    l.requestCredentialsWithTitle = [this](const StoreCredentialsRequest& r) -> std::optional<StoreCredentialsAnswer> {
      dialogs.push_back(r);
      if (!dialogAnswer) return std::nullopt;
      return *dialogAnswer;
    };
    auto& nc = platform::NotificationCenter::defaultCenter();
    for (const char* name : {"SRStartOverlay", "SREndOverlay", "JXUpdateLaunchStatus"})
      tokens_.push_back(nc.addObserver(name, [this, name](const platform::Notification& n) {
        std::string what = name;
        auto it = n.userInfo.find("object");
        if (it != n.userInfo.end()) what += " " + std::any_cast<std::string>(it->second);
        notes.push_back(what);
      }));
    // A person who reads each alert and presses the button asked for, else the first.
    alertTimer_ = platform::MainLoop::main().addTimer(
        20,
        [this] {
          auto* a = driver.visibleAlert();
          if (!a) return;
          SeenAlert seen{a->title(), a->message(), {}};
          for (int i = 0; i < a->numberOfButtons(); ++i) seen.buttons.push_back(a->buttonTitleAtIndex(i));
          alerts.push_back(seen);
          if (alertChoice.empty() || !driver.chooseAlertButton(alertChoice)) driver.chooseAlertButton(0);
        },
        20);
  }
  void TearDown() override {
    platform::MainLoop::main().cancelTimer(alertTimer_);
    for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    GatewayTest::TearDown();
    storeLinks() = saved_;
  }

  // Lets posted alerts come up and be answered.
  void settle() {
    platform::MainLoop::main().runUntil([] { return false; }, 100);
  }

  std::shared_ptr<Store> agentStore() {
    auto s = std::make_shared<Store>(Store::newUUID());
    s->name = "agent";
    s->address = base;
    s->user = "alice";
    return s;
  }
  std::shared_ptr<Store> gatewayStore(int32_t kqType) {
    auto s = makeStore(kqType, 2);
    s->address = base;
    s->user = "alice";
    s->setPassword(secret("secret"));
    return s;
  }
  size_t requestsTo(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (auto& r : requests())
      if (r.contains("method") && r["method"] == method && r["path"] == path) ++n;
    return n;
  }
  bool noted(const std::string& what) const { return std::find(notes.begin(), notes.end(), what) != notes.end(); }
  static std::string kept(const std::optional<base::SecretString>& s) { return s ? s->reveal() : "<none>"; }

  std::vector<std::shared_ptr<AgentClient>> agents;
  std::optional<bool> agentAnswer;
  std::vector<StoreCredentialsRequest> dialogs;
  std::optional<StoreCredentialsAnswer> dialogAnswer;
  std::vector<SeenAlert> alerts;
  std::string alertChoice;
  std::vector<std::string> notes;
  StoreLinks saved_;  // the process's own links

 private:
  std::vector<platform::NotificationCenter::Token> tokens_;
  platform::MainLoop::TimerId alertTimer_ = 0;
};

class StoreLogon : public LogonTest {};
class StoreNetErrors : public LogonTest {};
class StoreCredentialsDialog : public LogonTest {};

TEST_F(StoreLogon, AgentServiceWithAPasswordReadsItsConfiguration) {
  startGateway("markers", {"root=morvath"});
  auto store = agentStore();
  store->allowSavePassword = store->allowSavePasswordUser = true;
  store->setPassword(secret("secret"));
  store->setConfigURL(std::string("https://elsewhere.example/page"));  // not a configuration file: made again
  ASSERT_TRUE(store->login());
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_EQ(store->getConfigURL(), base + "/orvane/morvath/config.xml");
  EXPECT_EQ(requestsTo("GET", "/"), 1u);  // the probe
  EXPECT_EQ(requestsTo("GET", "/orvane/morvath/config.xml"), 1u);
  EXPECT_EQ(keychainPassword(store->storeUUID), "secret");
  EXPECT_TRUE(noted("JXUpdateLaunchStatus " + text("AuthenticatingKey")));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(StoreLogon, AgentServiceAsksForThePasswordAndKeepsItByTheRule) {
  startGateway("markers", {"root=morvath"});
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    auto store = agentStore();
    store->allowSavePassword = store->allowSavePasswordUser = allow;
    dialogs.clear();
    dialogAnswer = StoreCredentialsAnswer{{"User", secret("bob")}, {"Pass", secret("typed")}};
    ASSERT_TRUE(store->login());
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].needPassword);
    EXPECT_EQ(dialogs[0].tokenType, 0);
    EXPECT_EQ(dialogs[0].title, text("StoreEnterCredentialsTitleKey"));
    EXPECT_EQ(dialogs[0].user, "alice");
    EXPECT_EQ(store->user, "bob");
    EXPECT_TRUE(store->isLoggedIn());
    EXPECT_EQ(keychainPassword(store->storeUUID), allow ? std::optional<std::string>("typed") : std::nullopt);
  }
}

TEST_F(StoreLogon, AgentConfigurationAddressBesideTheServers) {
  struct Case {
    std::optional<std::string> host;
    bool https;
    std::optional<std::string> uri;
  } cases[] = {{"h.example", false, "https://h.example/orvane/morvath/config.xml"},
               {"h.example", true, "https://h.example/orvane/morvath/config.xml"},
               {"https://h.example/", false, "https://h.example/orvane/morvath/config.xml"},
               {"http://h.example", true, "https://h.example/orvane/morvath/config.xml"},
               {"https://h.example/x/config.xml", false, "https://h.example/x/config.xml"},
               {std::nullopt, true, std::nullopt},
               {"", false, std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(MorvathManager().createConfigUriFromHost(c.host, c.https), c.uri);
}

TEST_F(StoreLogon, AgentServiceWithoutConfigurationEndsLoggedOffWithoutPasswords) {
  startGateway("markers", {"root=plain"});
  auto store = agentStore();
  store->allowSavePassword = store->allowSavePasswordUser = true;
  store->setPassword(secret("secret"));
  store->setLoggedIn(true);
  EXPECT_FALSE(store->login());
  EXPECT_EQ(requestsTo("GET", "/orvane/morvath/config.xml"), 1u);
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_EQ(kept(store->password()), "<none>");
  EXPECT_EQ(keychainPassword(store->storeUUID), std::nullopt);
  EXPECT_FALSE(store->logonStoppedBeforeCredentials());  // they were used
}

TEST_F(StoreLogon, TheProductsCredentialsDialogIsAnswered) {
  startGateway("markers", {"root=morvath"});
  storeLinks().requestCredentialsWithTitle = saved_.requestCredentialsWithTitle;
  person = answering({{"bob", "typed"}});
  auto store = agentStore();
  ASSERT_TRUE(store->login());
  EXPECT_EQ(dialogTitles, std::vector<std::string>{text("StoreEnterCredentialsTitleKey")});
  EXPECT_EQ(store->user, "bob");
  EXPECT_EQ(kept(store->password()), "typed");
  EXPECT_TRUE(store->isLoggedIn());
}

TEST_F(StoreLogon, CancelledDialogFailsWithoutAlertAndLeavesTheStoreAsItWas) {
  startGateway("markers", {"root=morvath"});
  auto store = agentStore();
  store->setUpgradePassword(std::nullopt);
  store->setLoggedIn(true);  // an earlier logon's state stays
  dialogAnswer.reset();
  EXPECT_FALSE(store->login());
  EXPECT_EQ(dialogs.size(), 1u);
  settle();
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_EQ(requestsTo("GET", "/orvane/morvath/config.xml"), 0u);
  EXPECT_TRUE(store->logonStoppedBeforeCredentials());
}

TEST_F(StoreLogon, ClassicGatewayKeepsTheSessionCookieAndTheGatewaysConfiguration) {
  startGateway("gateway-ee");
  auto store = gatewayStore(3);
  agentAnswer = true;
  ASSERT_TRUE(store->login());
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_TRUE(store->isKqTunnelOpen());
  EXPECT_TRUE(store->isOriginallyConnectingViaQn);
  EXPECT_EQ(store->kqAuthResult, 1);
  EXPECT_EQ(store->getConfigURL(), base + "/Orvane/morvath/config.xml");
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]->reads, 1);
  ASSERT_TRUE(store->storeCookies->count(base));
  auto& cookies = std::get<platform::ArchiveArray>(store->storeCookies->at(base).v);
  bool aaac = false;
  for (auto& c : cookies)
    aaac = aaac || std::get<std::string>(std::get<platform::ArchiveDictionary>(c.v).at("Name").v) == "TGW_AAAC";
  EXPECT_TRUE(aaac);
  EXPECT_TRUE(noted("JXUpdateLaunchStatus " + text("SecuringCommunicationKey")));
  EXPECT_FALSE(noted("SRStartOverlay"));

  // The open session answers at once.
  size_t before = requests().size();
  EXPECT_TRUE(store->login());
  EXPECT_EQ(requests().size(), before);
}

TEST_F(StoreLogon, SmartCardGatewayWithALiveSessionLogsOutFirst) {
  startGateway("gateway-ee");
  storeLinks().isDivaUsedForServer = [](const std::string&) { return true; };
  agentAnswer = true;
  for (int32_t auth : {10, 2}) {
    SCOPED_TRACE(auth);
    platform::Cookie live;
    live.name = "tgw_aaac";  // the name compares ignoring case
    live.value = "earlier-session";
    live.domain = "localhost";
    platform::CookieStore::shared()->setCookie(live);
    auto store = gatewayStore(3);
    store->gatewayAuth = auth;
    store->useSmartcardAuth = auth == 10;
    std::vector<std::string> logouts;
    storeLinks().keystalLogout = [&](Store& s, const std::string& address) {
      EXPECT_EQ(requestsTo("POST", "/cgi/login"), 0u);  // before the logon
      logouts.push_back(address);
      saved_.keystalLogout(s, address);
    };
    store->login();
    EXPECT_EQ(logouts, auth == 10 ? std::vector<std::string>{base} : std::vector<std::string>{});
    platform::CookieStore::shared()->deleteAll();
    AlertMessageWrapper::sharedInstance().clear();
  }
}

TEST_F(StoreLogon, ChangeOfPasswordOffersTheBrowserAndFails) {
  startGateway("gateway-ae", {"flow=password"});
  std::vector<std::string> opened;
  platform::UrlOpener::shared().registerScheme("https", [&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  auto store = gatewayStore(2);
  alertChoice = text("BrowserButtonLabel");
  EXPECT_FALSE(store->login());
  platform::UrlOpener::shared().unregisterScheme("https");
  EXPECT_EQ(store->kqAuthResult, 15);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{text("PromptCancelButtonTitleKey"), text("BrowserButtonLabel")}));
  EXPECT_EQ(opened, std::vector<std::string>{base + "/OrvaneLogonPoint/iPhone"});
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_FALSE(store->isKqTunnelOpen());
  EXPECT_FALSE(store->upgradePassword());
}

TEST_F(StoreLogon, GatewayLogonWithoutTheAgentsConfigurationLeavesTheSessionClosed) {
  startGateway("gateway-se");
  agentAnswer = false;
  auto store = gatewayStore(1);
  EXPECT_FALSE(store->login());
  EXPECT_EQ(store->kqAuthResult, 1);
  EXPECT_FALSE(store->isKqTunnelOpen());
  EXPECT_FALSE(store->isOriginallyConnectingViaQn);
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_TRUE(store->storeCookies->empty());
}

TEST_F(StoreLogon, HttpFailureOfTheGatewayShowsItsAlertAndLogsOff) {
  startGateway("gateway-se", {"root_status=500"});
  auto store = gatewayStore(1);
  store->setLoggedIn(true);
  store->setUpgradePassword(secret("kept"));
  EXPECT_FALSE(store->login());
  ASSERT_EQ(alerts.size(), 1u);  // shown and waited for
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_FALSE(store->isKqTunnelOpen());
  EXPECT_FALSE(store->upgradePassword());
  EXPECT_EQ(requestsTo("POST", "/"), 0u);
}

TEST_F(StoreLogon, ClassicGatewayAddressNamingItsConfigurationIsCutToSchemeAndHost) {
  startGateway("gateway-se");
  agentAnswer = true;
  for (std::string path : {"/Orvane/morvath/config.xml", ""}) {
    SCOPED_TRACE(path);
    auto store = gatewayStore(1);
    store->address = base + path;
    EXPECT_TRUE(store->login());
    EXPECT_EQ(store->address, base);
    platform::CookieStore::shared()->deleteAll();
  }
}

TEST_F(StoreLogon, StoreServicesWithoutPasswordAnswerAtOnceAndTimersRunMeanwhile) {
  startGateway("http-basics");
  auto store = agentStore();
  store->useDSService = true;
  store->address = base + "/delay?ms=150";
  bool fired = false;
  platform::MainLoop::main().addTimer(10, [&] { fired = true; });
  EXPECT_TRUE(store->login());
  EXPECT_TRUE(fired);  // the loop turned while the probe waited
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(requestsTo("GET", "/delay?ms=150"), 1u);
}

TEST_F(StoreLogon, CancelDuringTheProbeFailsQuietly) {
  startGateway("http-basics");
  auto store = agentStore();
  store->address = base + "/delay?ms=20000";
  store->setUpgradePassword(secret("kept"));
  platform::MainLoop::main().addTimer(
      30, [] { platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP); });
  EXPECT_FALSE(store->login());
  settle();
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(kept(store->upgradePassword()), "kept");
}

TEST_F(StoreLogon, LegacyGatewayOverlayEndsUnlessTheLogonSucceeds) {
  startGateway("gateway-ee");
  for (bool good : {true, false}) {
    SCOPED_TRACE(good);
    notes.clear();
    auto store = makeStore(3, 2);
    store->useGateway = false;
    store->useDSServiceViaLegacyKQEE = true;
    store->address = "https://store.invalid";  // the gateway is probed instead
    store->user = "alice";
    store->setUpgradePassword(secret(good ? "secret" : "wrong"));
    EXPECT_EQ(store->login(), good);
    EXPECT_TRUE(noted("SRStartOverlay"));
    EXPECT_EQ(noted("SREndOverlay"), !good);
    EXPECT_EQ(store->isLoggedIn(), good);
    platform::CookieStore::shared()->deleteAll();
    AlertMessageWrapper::sharedInstance().clear();
  }
}

TEST_F(StoreNetErrors, ClosedPortShowsTheNetworkAlert) {
  auto store = std::make_shared<Store>(Store::newUUID());
  store->address = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort());
  store->setUpgradePassword(secret("kept"));
  EXPECT_FALSE(store->login());
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, text("ErrorKey"));
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{text("OkButtonText")});
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(kept(store->upgradePassword()), "kept");  // failures before the credentials keep them
}

TEST_F(StoreNetErrors, ActivationFailingOnANetworkErrorKeepsTheKeptPassword) {
  auto store = std::make_shared<Store>(Store::newUUID());
  store->address = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort());
  store->allowSavePassword = store->allowSavePasswordUser = true;
  store->setPassword(secret("secret"));
  storeLinks().checkForDeviceState = [](Store&) { return true; };
  EXPECT_FALSE(StoreManager::sharedStoreManager().loadAndSetActiveStore(store));
  settle();
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(store->logonStoppedBeforeCredentials());
  EXPECT_EQ(keychainPassword(store->storeUUID), "secret");
}

TEST_F(StoreNetErrors, NetworkErrorsByCode) {
  struct Case {
    std::optional<long> code;
    bool network;
  } cases[] = {{-1001, true}, {-1003, true}, {-1004, true}, {-1006, true}, {-1009, true},
               {-1012, false}, {-1005, false}, {0, false},     {std::nullopt, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.code ? std::to_string(*c.code) : "none");
    std::optional<base::Error> e;
    if (c.code) e = base::Error("AnyDomain", *c.code, "x");
    EXPECT_EQ(Store::isNetworkError(e), c.network);
  }
}

TEST_F(StoreNetErrors, FailedTranslationIsAnErrorAndNoURL) {
  auto store = std::make_shared<Store>(Store::newUUID());
  store->useDSService = true;
  std::optional<base::Error> error;
  EXPECT_EQ(store->getTranslatedURLForURL("https://store.example/x", &error), std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "StoreToAuthManagerException");
  EXPECT_EQ(error->description(), "authmanager translate failed");
}

TEST_F(StoreNetErrors, AlertFromAWorkerShowsAfterTheCallReturnedAndStaysUntilAnswered) {
  struct Delegate : platform::ui::AlertViewDelegate {
    int pressed = -2;
    void clickedButtonAtIndex(platform::ui::AlertView&, int index) override { pressed = index; }
  } delegate;
  std::shared_ptr<platform::ui::AlertView> made;
  std::thread worker([&] { made = Store::showAlertViewWithTitle("T", "M", 7, &delegate); });
  worker.join();
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->isVisible());  // posted, not waited for
  EXPECT_EQ(made->tag(), 7);
  std::weak_ptr<platform::ui::AlertView> watch = made;
  made.reset();  // the caller need not keep it
  alertChoice = text("OkButtonText");
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "T");
  EXPECT_EQ(delegate.pressed, 0);
  settle();
  EXPECT_TRUE(watch.expired());  // let go once answered

  // Tag -1 keeps the default.
  auto plain = Store::showAlertViewWithTitle("A", "B", -1, nullptr);
  EXPECT_EQ(plain->tag(), 0);
  EXPECT_TRUE(plain->isVisible());
  settle();
}

TEST_F(StoreCredentialsDialog, TokenTypeFromTheSoftTokensKind) {
  auto& l = storeLinks();
  bool installed = true;
  int32_t kind = 1;
  l.isRSASoftTokenInstalled = [&] { return installed; };
  l.getRSATokenType = [&] { return kind; };
  l.getRSAPasscode = [](const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs) {
    passcode = base::SecretString("code-for-" + pin.reveal());
    secs = 30;
    return true;
  };
  struct Case {
    bool softToken;
    int32_t gatewayAuth, kind;
    std::optional<int32_t> tokenType;  // none: fails before any dialog
  } cases[] = {{true, 3, 1, 10}, {true, 4, 2, 6}, {true, 5, 3, 2}, {true, 3, 4, std::nullopt},
               {false, 3, 1, 1}, {true, 2, 1, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.gatewayAuth) + "/" + std::to_string(c.kind));
    installed = c.softToken;
    kind = c.kind;
    dialogs.clear();
    auto store = std::make_shared<Store>(Store::newUUID());
    store->gatewayAuth = c.gatewayAuth;
    dialogAnswer = StoreCredentialsAnswer{{"User", secret("u")}, {"Pass", secret("p")}, {"Token", secret("1234")}};
    bool ok = store->requestCredentials(std::nullopt);
    EXPECT_EQ(ok, c.tokenType.has_value());
    if (!c.tokenType) {
      EXPECT_TRUE(dialogs.empty());
      continue;
    }
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].tokenType, *c.tokenType);
    if (*c.tokenType & 2) {  // the typed value was the PIN; the code came from the token
      EXPECT_EQ(kept(store->pin), "1234");
      EXPECT_EQ(kept(store->token), "code-for-1234");
    } else if (*c.tokenType == 1) {
      EXPECT_EQ(kept(store->token), "1234");
    }
  }
}

TEST_F(StoreCredentialsDialog, SameTokenWithinTheWindowGivesTheReuseAlert) {
  startGateway("gateway-se");
  storeLinks().updateRSAPasscode(std::nullopt);
  agentAnswer = true;
  auto store = gatewayStore(1);
  store->gatewayAuth = 3;  // a hardware token code
  dialogAnswer = StoreCredentialsAnswer{{"User", secret("alice")}, {"Token", secret("111111")}};
  store->login();  // the gateway sees the code once (and refuses it)
  size_t posts = requestsTo("POST", "/");
  EXPECT_GE(posts, 1u);
  EXPECT_FALSE(store->token);  // the code and the PIN are gone once used
  EXPECT_FALSE(store->pin);
  alerts.clear();
  store->kqTunnelOpen = false;
  store->setUpgradePassword(secret("secret"));
  EXPECT_FALSE(store->login());
  EXPECT_EQ(requestsTo("POST", "/"), posts);  // the code was not sent again
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, text("RSATokenReUseMessage"));
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{text("DismissButtonText")});
  EXPECT_FALSE(store->isLoggedIn());
  EXPECT_FALSE(store->upgradePassword());
  storeLinks().updateRSAPasscode(std::nullopt);
}

TEST_F(StoreCredentialsDialog, DomainIsAskedForLegacyGatewayStoresWithoutOne) {
  struct Case {
    bool legacy;
    int32_t gatewayAuth;
    std::optional<std::string> domain;
    bool required;
  } cases[] = {{true, 2, std::nullopt, true}, {true, 5, "", true},   {true, 2, "CORP", false},
               {true, 3, std::nullopt, false}, {false, 2, "", false}};
  for (auto& c : cases) {
    Store store(Store::newUUID());
    store.useDSServiceViaLegacyKQEE = c.legacy;
    store.gatewayAuth = c.gatewayAuth;
    store.domain = c.domain;
    EXPECT_EQ(store.isDomainRequiredInCredentialsForm(), c.required) << c.legacy << c.gatewayAuth;
  }
}

TEST_F(StoreCredentialsDialog, ClientCertificateStoresFixTheUserAndMayFixTheDomain) {
  struct Case {
    bool certId, requiresClientCert, domainFromCert;
    bool userEditable, needDomain, domainEditable;
  } cases[] = {{true, true, true, false, true, false},
               {true, true, false, false, true, true},
               {false, true, false, true, true, true},
               {true, false, true, true, false, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.certId) + std::to_string(c.requiresClientCert) + std::to_string(c.domainFromCert));
    dialogs.clear();
    dialogAnswer = StoreCredentialsAnswer{{"User", secret("u")}, {"Pass", secret("p")}, {"Domain", secret("D")}};
    Store store(Store::newUUID());
    store.user = "certuser";
    store.domain = "CERTDOM";
    if (c.certId) store.certId = std::vector<uint8_t>{1, 2, 3};
    store.requiresClientCert = c.requiresClientCert;
    store.isDomainFromClientCert = c.domainFromCert;
    ASSERT_TRUE(store.requestCredentials(std::nullopt));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].userNameEditable, c.userEditable);
    EXPECT_EQ(dialogs[0].needDomain, c.needDomain);
    EXPECT_EQ(dialogs[0].domainNameEditable, c.domainEditable);
    EXPECT_EQ(dialogs[0].domainName, "CERTDOM");
    EXPECT_EQ(store.domain, c.needDomain ? "D" : "CERTDOM");
    EXPECT_EQ(kept(store.upgradePassword()), "p");
  }
}


TEST_F(StoreCredentialsDialog, SmartCardLogonNeverRunsOnTheMainThread) {
  auto& l = storeLinks();
  bool diva = false;
  std::optional<base::Error> cardError;
  std::vector<std::string> cardServers;
  l.isDivaUsedForServer = [&](const std::string&) { return diva; };
  l.logOnSmartcardWithCertificateAttributes = [&](const std::shared_ptr<platform::ArchiveDictionary>&,
                                                  const std::string& server, bool allowCancel) {
    EXPECT_TRUE(allowCancel);
    cardServers.push_back(server);
    return cardError;
  };
  Store store(Store::newUUID());
  store.useSmartcardAuth = true;
  store.gatewayAuth = 10;
  store.defaultGateway = "https://gw.example";
  store.setUpgradePassword(secret("p"));
  EXPECT_FALSE(store.requestCredentials(std::nullopt));  // main thread: fails at once
  EXPECT_TRUE(cardServers.empty());
  auto offMain = [&] {
    bool ok = false;
    std::thread([&] { ok = store.requestCredentials(std::nullopt); }).join();
    return ok;
  };
  EXPECT_TRUE(offMain());
  EXPECT_EQ(cardServers, std::vector<std::string>{"https://gw.example"});
  cardError = base::Error("Diva", 1, "no card");
  EXPECT_FALSE(offMain());
  diva = true;  // the card's HTTP stack serves the gateway: nothing to do here
  EXPECT_TRUE(store.requestCredentials(std::nullopt));
  EXPECT_EQ(cardServers.size(), 2u);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(StoreCredentialsDialog, ASmartCardStoreWithoutAGatewayIsItsOwnServer) {
  auto& l = storeLinks();
  bool served = false;
  std::vector<std::string> asked, cardServers;
  l.isDivaUsedForServer = [&](const std::string& url) {
    asked.push_back(url);
    return served;
  };
  l.logOnSmartcardWithCertificateAttributes = [&](const std::shared_ptr<platform::ArchiveDictionary>&,
                                                  const std::string& server, bool) {
    cardServers.push_back(server);
    return std::optional<base::Error>();
  };
  Store store(Store::newUUID());
  store.useSmartcardAuth = true;
  store.address = "https://store.example/orvane/morvath/config.xml";
  store.setUpgradePassword(secret("p"));
  bool ok = false;
  std::thread([&] { ok = store.requestCredentials(std::nullopt); }).join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(cardServers, std::vector<std::string>{*store.address});
  // Once the card serves the store's server (as after the editor's logon),
  // the logon goes on at once, on the main thread too.
  served = true;
  EXPECT_TRUE(store.requestCredentials(std::nullopt));
  EXPECT_EQ(cardServers.size(), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{*store.address, *store.address}));
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
