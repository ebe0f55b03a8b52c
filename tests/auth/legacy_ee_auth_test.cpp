// Store services behind the legacy gateway: the bridge that runs the store's
// gateway logon behind the renderer protocol, and the controller that gets
// the gateway session first and then the service token, against the
// scripted gateway "gateway-ee" with the token service behind it.
#include <gtest/gtest.h>

#include "auth/manager/am_gateway.h"
#include "auth/manager/authentication_manager.h"
#include "auth/manager/kqee_ui_controller.h"
#include "auth/manager/legacy_ee_auth_controller.h"
#include "auth/net/async_http.h"
#include "auth_manager_fixture.h"
#include "platform/notification_center.h"
#include "store/discovery/service_record_manager.h"
#include "store/gateway/keystal_enterprise.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/pki.h"

namespace amtest {
namespace {

AuthenticationManager& am() { return AuthenticationManager::sharedAuthenticationManager(); }

// Keeps what the bridge reports, as shared pointers, so a test can compare the very objects handed
// over after the call has returned.
class RecordingRendererDelegate : public KQAuthUIEngineRenderingDelegateProtocol {
 public:
  void authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) override {
    submitted.push_back(std::move(data));
  }
  void authenticationUIDismissed(int32_t) override { ++dismissed; }
  void authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) override {
    errors.push_back(std::move(error));
  }
  std::vector<std::shared_ptr<const KQAuthUIAuthenticationData>> submitted;
  std::vector<std::shared_ptr<const KQAuthUIError>> errors;
  int dismissed = 0;
};

// Tests the bridge without a network: the store's logon is replaced by a hook that counts calls
// and returns what the test has chosen.
class KQEEUIControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    overlayToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        kSREndOverlay, [this](const platform::Notification&) { ++overlaysEnded; });
    // The response is set on the store, not returned, because that is where the bridge picks it
    // up. It is independent of the result, so a failed logon can leave one too.
    storeLinks().storeLogin = [this](Store& s) {
      ++logons;
      if (keepResponse) {
        auto r = std::make_shared<platform::UrlResponse>();
        r->statusCode = 200;
        r->url = "https://gw.example.com/cgi/setclient?cvpn";
        s.urlResponse = r;
      }
      return logonSucceeds;
    };
  }
  // Both the observer and the logon hook capture this fixture and live in shared objects, so they
  // must be removed before it is destroyed.
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(overlayToken_);
    storeLinks() = StoreLinks{};
  }
  std::shared_ptr<Store> store = std::make_shared<Store>(Store::newUUID());
  RecordingRendererDelegate delegate;
  int logons = 0, overlaysEnded = 0;
  bool logonSucceeds = true, keepResponse = false;

 private:
  platform::NotificationCenter::Token overlayToken_ = 0;
};

TEST_F(KQEEUIControllerTest, RequirementsSubmitAtOnceWithoutALogon) {
  KQEEUIController bridge(&delegate, store);
  keepResponse = true;
  // The store already holds a response here, and keepResponse would add another if a logon ran.
  // The empty urlResponse below therefore shows that a response lying on the store is not passed
  // along.
  store->urlResponse = std::make_shared<platform::UrlResponse>();
  EXPECT_TRUE(bridge.displayAuthenticationUIForRequirements(
      KQAuthUIRequirements::initWithRequirementList(KQRequirementList{}, std::nullopt, 0)));
  EXPECT_EQ(logons, 0);
  EXPECT_EQ(overlaysEnded, 0);
  ASSERT_EQ(delegate.submitted.size(), 1u);
  EXPECT_TRUE(delegate.submitted[0]->authenticationData().empty());
  EXPECT_FALSE(delegate.submitted[0]->urlResponse());  // only a logon's response is handed on
  EXPECT_TRUE(delegate.errors.empty());
}

TEST_F(KQEEUIControllerTest, NoRequirementsRunTheStoresLogonAndHandOnItsResponse) {
  // The third case leaves a response behind but fails, so it shows that the hook's result decides
  // and not the presence of a response.
  struct Case {
    bool succeeds, keepsResponse;
  } cases[] = {{true, true}, {true, false}, {false, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.succeeds) + std::to_string(c.keepsResponse));
    // The delegate, counters and store response outlive a pass of the loop, so each is reset;
    // otherwise the {true, false} case would find the response of the case before it.
    delegate = RecordingRendererDelegate{};
    store->urlResponse.reset();
    logons = overlaysEnded = 0;
    logonSucceeds = c.succeeds;
    keepResponse = c.keepsResponse;
    KQEEUIController bridge(&delegate, store);
    // The call returns true even when the logon fails. The outcome arrives only through the
    // delegate, and the overlay ends either way.
    EXPECT_TRUE(bridge.displayAuthenticationUIForRequirements(nullptr));
    EXPECT_EQ(logons, 1);
    EXPECT_EQ(overlaysEnded, 1);
    if (!c.succeeds) {
      EXPECT_TRUE(delegate.submitted.empty());
      ASSERT_EQ(delegate.errors.size(), 1u);
      EXPECT_EQ(delegate.errors[0]->errorCode(), 5);
      EXPECT_EQ(delegate.errors[0]->errorLog(), "Login unsuccessfull");
      // This compares pointers: the bridge keeps the same error object that it delivered.
      EXPECT_EQ(bridge.lastKQAuthUIError(), delegate.errors[0]);
      continue;
    }
    EXPECT_TRUE(delegate.errors.empty());
    EXPECT_FALSE(bridge.lastKQAuthUIError());
    ASSERT_EQ(delegate.submitted.size(), 1u);
    EXPECT_TRUE(delegate.submitted[0]->authenticationData().empty());
    EXPECT_EQ(delegate.submitted[0]->urlResponse() != nullptr, c.keepsResponse);
    if (c.keepsResponse) {
      EXPECT_EQ(delegate.submitted[0]->urlResponse(), store->urlResponse);
    }
  }
}

TEST_F(KQEEUIControllerTest, DismissChangesNothingAndAStoreThatIsGoneFails) {
  {
    KQEEUIController bridge(&delegate, store);
    // Dismissing is not reported to the delegate, neither as a dismissal nor as an error.
    bridge.dismissAuthenticationUI();
    EXPECT_EQ(delegate.dismissed, 0);
    EXPECT_TRUE(delegate.submitted.empty());
    EXPECT_TRUE(delegate.errors.empty());
    EXPECT_EQ(bridge.delegate(), &delegate);
  }
  // The store is not retained: once it is gone the logon cannot succeed.
  KQEEUIController bridge(&delegate, store);
  // The fixture holds the store's owning pointer, so this reset destroys it while the bridge still
  // exists. The hook needs a Store reference and is never called, yet the delegate still gets the
  // ordinary logon error.
  store.reset();
  EXPECT_TRUE(bridge.displayAuthenticationUIForRequirements(nullptr));
  EXPECT_EQ(logons, 0);
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0]->errorCode(), 5);
}

// ---- the controller against the gateway ----

class LegacyEEAuth : public ManagerFixture {
 protected:
  void SetUp() override {
    testsupport::TempDirTest::SetUp();
    Store::registerArchiveClasses();
    cert = testsupport::makeSelfSigned(tmp.path(), "gateway");
    // The server's certificate is self-signed, so it has to be a trust anchor before the first
    // HTTPS request is made.
    AsyncHTTP::setExtraTrustAnchors({cert.cert.string()});
    testsupport::TestStoreOptions o;
    o.scenario = "gateway-ee+token-service";
    o.http = false;
    o.https = true;
    o.cert = cert.cert;
    o.key = cert.key;
    o.settings = {"user=user", "password=secret", "token_path=/token/tokens"};
    ASSERT_EQ(server.start(o, tmp.path()), "");
    base = server.httpsBase();
    base.replace(8, 9, "localhost");
    StoreManager::sharedStoreManager().readStores();
    // The store is set up as reached from outside through the legacy gateway, with the direct
    // service switched off, before it becomes the manager's context.
    store = addStore("ee", true);
    store->useDSService = false;
    store->useDSServiceViaLegacyKQEE = true;
    store->kqType = 3;
    store->gatewayAuth = 2;
    store->defaultGateway = base;
    store->user = "user";
    store->inside = false;
    store->outside = true;
    am().setContextForStore(store);
    // The store model's logon: the enterprise gateway's with the store's account.
    storeLinks().storeLogin = [this](Store& s) {
      ++gatewayLogons;
      KeystalEnterprise k(s);
      k.loginToKQWithAddress(*s.defaultGateway, "user", base::SecretString(gatewayPassword), std::nullopt);
      if (k.urlResponse) s.urlResponse = std::make_shared<platform::UrlResponse>(*k.urlResponse);
      return k.taskResult == Keystal::kStatusSuccess;
    };
  }
  void TearDown() override {
    ManagerFixture::TearDown();
    am().setContextForStore(nullptr);
    // The cookie store is shared by the process; a gateway session left in it would let the next
    // test start already logged on.
    platform::CookieStore::shared()->deleteAll();
  }
  // The code starts at -1 and must become AM_REQUEST_SCHEDULED in each case: a failed logon shows
  // in the missing headers, not in the code.
  std::optional<AuthHeaders> headersFor(const std::string& url, std::optional<base::Error>* error) {
    auto client = AuthManagerClient::initWithServiceURL(url, false);
    client->store = store;
    int32_t code = -1;
    auto headers = client->getHeadersForAppId(std::nullopt, error, nullptr, &code);
    EXPECT_EQ(code, AM_REQUEST_SCHEDULED);
    return headers;
  }
  size_t count(const std::string& request) {
    auto all = paths();
    return size_t(std::count(all.begin(), all.end(), request));
  }
  // Gives the server's log as "METHOD path" strings in order of arrival. Records without a method
  // are not requests and are left out.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& r : requests())
      if (r.contains("method"))
        out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

  testsupport::CertFiles cert;
  int gatewayLogons = 0;
  std::string gatewayPassword = "secret";
};

TEST_F(LegacyEEAuth, TimedOutGatewaySessionShowsTheGatewayLogonThenTheServersForms) {
  installRenderer([](ScriptedRenderer& r, const KQAuthUIRequirements& form) {
    r.submit(form, {{"username", "user"}, {"password", "secret"}});
  });
  std::optional<base::Error> error;
  auto headers = headersFor(base + "/token/protected/report", &error);
  ASSERT_TRUE(headers) << (error ? error->description() : "");
  EXPECT_FALSE(error);
  EXPECT_TRUE(headers->at("Authorization").reveal().starts_with("OrvaneAuth service-user-"));
  // One gateway logon and one rendered form: the gateway step uses the store's account and shows
  // no form of its own.
  EXPECT_EQ(gatewayLogons, 1);
  EXPECT_EQ(ScriptedRenderer::shown, 1);
  EXPECT_EQ(store->kqeeRewriteMode, CVPN);
  auto all = paths();
  // The probe met the gateway's logon page, the gateway logon came before
  // the server's forms, and the service was reached through the gateway.
  auto at = [&](const std::string& p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
  std::string cvpn = "/cvpn/https/" + base.substr(8) + "/token/protected/report";
  // The helper returns the position of the first match, or the list's size if there is none, so a
  // request that was never made cannot pass as the earlier of two.
  EXPECT_LT(at("GET /vpn/index.html"), at("POST /cgi/login"));
  EXPECT_LT(at("POST /cgi/login"), at("POST /token/tokens"));
  EXPECT_EQ(count("GET " + cvpn), 2u);  // refused to the gateway's logon, then the challenge
}

TEST_F(LegacyEEAuth, FailedGatewayLogonEndsWithNeitherHeadersNorError) {
  gatewayPassword = "wrong";
  installRenderer(
      [](ScriptedRenderer&, const KQAuthUIRequirements&) { FAIL() << "no form after a failed logon"; });
  std::optional<base::Error> error;
  auto headers = headersFor(base + "/token/protected/report", &error);
  // A failed gateway logon has its own outcome, with both values empty, so callers cannot rely on
  // an error being set when headers are missing.
  EXPECT_FALSE(headers);
  EXPECT_FALSE(error);
  EXPECT_EQ(gatewayLogons, 1);
  EXPECT_EQ(ScriptedRenderer::shown, 0);
  // The flow stops at the gateway: the token service must not be asked at all.
  EXPECT_EQ(count("POST /token/tokens"), 0u);
}

TEST_F(LegacyEEAuth, AccountDiscoveryNeverShowsTheGatewayLogon) {
  // A gateway session exists: the discovery request meets the service's challenge.
  ASSERT_TRUE(store->login());
  // Clears what the login above counted and notes the posts already made, so the checks at the end
  // see only what discovery itself does.
  gatewayLogons = 0;
  size_t gatewayPosts = count("POST /cgi/login");
  installRenderer([](ScriptedRenderer& r, const KQAuthUIRequirements& form) {
    r.submit(form, {{"username", "user"}, {"password", "secret"}});
  });
  auto d = std::make_shared<RecordingDelegate>();
  ASSERT_EQ(am().authHeadersWithAutoDiscoveryGateway(base, CVPN, base + "/token/protected/report", d, false,
                                                     nullptr),
            AM_REQUEST_SCHEDULED);
  // The answer comes through the delegate after the call has returned, so the test waits for it
  // before copying the calls.
  ASSERT_TRUE(d->waitFor(1));
  auto calls = d->calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].headers);
  EXPECT_EQ(gatewayLogons, 0);
  EXPECT_EQ(count("POST /cgi/login"), gatewayPosts);
  EXPECT_EQ(ScriptedRenderer::shown, 1);  // the server's form only
}

TEST_F(LegacyEEAuth, TheLegacyGatewayMakesItsOwnController) {
  auto request = std::make_shared<AMRequest>();
  request->serviceURL = base + "/token/protected/report";
  // The same request goes to both kinds of gateway, so the difference in controller type can come
  // only from the gateway.
  LegacyEEGateway gateway(base, CVPN);
  auto controller = gateway.authControllerWithAMRequest(request, {});
  ASSERT_TRUE(controller);
  auto legacy = std::dynamic_pointer_cast<LegacyEEAuthController>(controller);
  ASSERT_TRUE(legacy);
  // A new controller is not yet in this mode, in keeping with the gateway session being obtained
  // before the service token.
  EXPECT_FALSE(legacy->inDSAuthMode());
  auto direct = AMGateway(base, NO_REWRITE).authControllerWithAMRequest(request, {});
  ASSERT_TRUE(direct);
  EXPECT_FALSE(std::dynamic_pointer_cast<LegacyEEAuthController>(direct));
}

}  // namespace
}  // namespace amtest
