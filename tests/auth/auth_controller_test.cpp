// Logon by the token protocol end to end against the scripted store: the
// store-services client's refused request makes the store log on through
// AuthManagerClient; the manager probes, the controller walks the token
// service's challenge and choices, the forms are answered, the primary
// token is kept, the device registered and the service token handed back as
// headers, with the asking thread the main thread or a queue worker.
#include <gtest/gtest.h>

#include "auth/forms/root_view_controller.h"
#include "auth/manager/am_gateway.h"
#include "auth/manager/auth_manager_client.h"
#include "auth/manager/auth_manager_context.h"
#include "auth/manager/authentication_controller.h"
#include "auth/manager/authentication_manager.h"
#include "auth/token/device.h"
#include "auth/token/token_messages.h"
#include "auth_manager_fixture.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "store/ds/ds_manager.h"
#include "store/mobile_app_resource.h"
#include "store/store_manager.h"

namespace amtest {
namespace {

AuthenticationManager& am() { return AuthenticationManager::sharedAuthenticationManager(); }
StoreManager& stores() { return StoreManager::sharedStoreManager(); }

// Whether want appears in order within have.
bool inOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  size_t i = 0;
  for (auto& p : have)
    if (i < want.size() && p == want[i]) ++i;
  return i == want.size();
}

size_t count(const std::vector<std::string>& have, const std::string& what) {
  return size_t(std::count(have.begin(), have.end(), what));
}

TEST(AuthController, ModeFollowsTheOffersAndTheStore) {
  struct Case {
    std::vector<const char*> offers;
    bool smartcard, clientCert;
    int32_t mode;
  } cases[] = {
      {{"ExplicitForms", "OrvaneKQBasic"}, false, false, kAuthModeKQBasic},
      {{"ExplicitForms", "OrvaneKQBasic", "OrvaneKQBasicNoPassword"},
       true,
       false,
       kAuthModeKQBasicNoPassword},
      {{"ExplicitForms", "OrvaneKQBasic", "OrvaneKQBasicNoPassword"}, false, false, kAuthModeKQBasic},
      {{"Certificate", "ExplicitForms"}, false, false, kAuthModeExplicitForms},
      {{"Certificate", "ExplicitForms"}, false, true, kAuthModeCertificate},
      {{"Certificate", "ExplicitForms"}, true, false, kAuthModeCertificate},
      {{"Certificate"}, false, false, kAuthModeUnsupported},
      {{"explicitforms"}, false, false, kAuthModeUnsupported},
      {{}, true, true, kAuthModeUnsupported},
  };
  for (auto& c : cases) {
    RequestTokenChoices choices;
    for (auto* o : c.offers)
      choices.protocolList.emplace_back(std::string(o), std::string("https://t.example/") + o);
    Store s;
    s.useSmartcardAuth = c.smartcard;
    s.requiresClientCert = c.clientCert;
    EXPECT_EQ(AuthenticationController::authenticationModeForChoices(choices, &s), c.mode)
        << c.offers.size() << " offers, smart card " << c.smartcard << ", certificate " << c.clientCert;
  }
  RequestTokenChoices certificate;
  certificate.protocolList.emplace_back(std::string("Certificate"), std::nullopt);
  EXPECT_EQ(AuthenticationController::authenticationModeForChoices(certificate, nullptr),
            kAuthModeUnsupported);
}

class AuthControllerLogon : public ManagerFixture {
 protected:
  // Types user and password into every login form; acknowledges a failure.
  static ScriptedRenderer::Script typing(std::string user, std::string password) {
    return [user, password](ScriptedRenderer& r, const KQAuthUIRequirements& form) {
      if (!hasTextField(form, "password")) {  // the failure message
        r.submit(form, {}, "OK");
        return;
      }
      r.submit(form, {{"username", user}, {"password", password}});
    };
  }

  // The store-services client's request for a protected resource.
  bool fetchProtected(std::optional<DSManager::Bytes>* body) {
    auto client = store->storeService();
    auto* ds = dynamic_cast<DSManager*>(client.get());
    if (!ds) return false;
    std::string url = base + "/auth/resources/resources";
    DSManager::Headers headers;
    std::optional<base::Error> error;
    std::optional<platform::UrlResponse> response;
    return ds->issueRequestToServer(url, url, std::nullopt, std::nullopt, std::nullopt, &headers, 30, &error,
                                    &response, body, nullptr);
  }

  std::optional<AuthHeaders> headersFor(const std::string& url, std::optional<base::Error>* error,
                                        int32_t* code,
                                        const std::optional<std::string>& appId = std::nullopt) {
    auto client = AuthManagerClient::initWithServiceURL(url, false);
    client->store = store;
    return client->getHeadersForAppId(appId, error, nullptr, code);
  }
};

class AuthControllerEndToEnd : public AuthControllerLogon, public ::testing::WithParamInterface<bool> {
 protected:
  // Runs work on the main thread, or on a queue worker while the main loop
  // serves the forms.
  template <typename Work>
  void ask(Work work) {
    if (!GetParam()) {
      work();
      return;
    }
    platform::SerialQueue worker("asking-worker");
    std::atomic<bool> done{false};
    worker.async([&] {
      work();
      done = true;
      platform::MainLoop::main().wake();
    });
    ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return done.load(); }, 60'000));
  }
};

TEST_P(AuthControllerEndToEnd, FormsThenTokensThenHeadersAndASecondRequestWithoutAForm) {
  FormScreen screen([&](FormScreen& f, KQAuthUIRootViewController& page) {
    EXPECT_EQ(f.window.firstResponder(), &f.field(page, 0));
    EXPECT_TRUE(f.driver.type(&f.field(page, 0), "user"));
    f.driver.pressReturn();
    EXPECT_TRUE(f.driver.type(&f.field(page, 1), "secret"));
    f.driver.pressReturn();  // Return on the last field sends the form
  });
  std::optional<DSManager::Bytes> body;
  bool accepted = false;
  ask([&] { accepted = fetchProtected(&body); });
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(body && !body->empty());
  EXPECT_EQ(screen.pagesAnswered, 1);
  settle();
  // The form went away with the logon.
  EXPECT_TRUE(platform::MainLoop::main().runUntil(
      [&] { return screen.window.topViewController() == screen.root.get(); }, 5000));

  auto log = paths();
  EXPECT_TRUE(inOrder(log, {"GET /auth/resources/resources",  // refused
                            "GET /auth/resources/resources",  // the manager's probe
                            "POST /token/tokens",             // the token service's challenge
                            "POST /token/primary",            // the choices
                            "POST /token/kqbasic",            // OrvaneKQBasic over ExplicitForms
                            "POST /token/explicit/Submit",    // the typed form: primary token
                            "POST /token/devices/Register",   // with the primary token
                            "POST /token/tokens",             // the service token
                            "GET /auth/resources/resources"}))
      << testing::PrintToString(log);
  EXPECT_EQ(count(log, "POST /token/explicit/Login"), 0u);
  ASSERT_TRUE(store->authToken);
  EXPECT_TRUE(store->authToken->reveal().starts_with("OrvaneAuth service-user-"));
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_EQ(store->deviceId, "device-42");
  auto device = std::dynamic_pointer_cast<Device>(store->registeredDevice);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Registered Tablet");
  auto primary = am().authManagerContext()->primaryTokenWithURL(base + "/token/tokens");
  ASSERT_TRUE(primary);
  for (auto& r : requests()) {
    if (r["path"] == "/token/devices/Register") {
      EXPECT_EQ(r["headers"]["Authorization"], "OrvaneAuth " + primary->reveal());
    }
  }

  // A second request: the held primary token serves, no form is shown.
  size_t before = paths().size();
  std::optional<AuthHeaders> headers;
  std::optional<base::Error> error;
  int32_t code = -1;
  ask([&] { headers = headersFor(base + "/token/protected/report", &error, &code); });
  EXPECT_EQ(code, AM_REQUEST_SCHEDULED);
  EXPECT_FALSE(error);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->count("Authorization"), 1u);
  EXPECT_TRUE(headers->at("Authorization").reveal().starts_with("OrvaneAuth service-user-"));
  EXPECT_NE(headers->at("Authorization").reveal(), store->authToken->reveal());  // a fresh service token
  EXPECT_EQ(screen.pagesAnswered, 1);
  auto all = paths();
  auto second = std::vector(all.begin() + long(before), all.end());
  EXPECT_EQ(second, (std::vector<std::string>{"GET /token/protected/report", "POST /token/tokens"}));
}

INSTANTIATE_TEST_SUITE_P(Threads, AuthControllerEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SerialQueueWorker" : "MainThread"; });

class AuthControllerRefused : public AuthControllerLogon {
 protected:
  std::vector<std::string> settings() const override { return {"refused=form"}; }
};

TEST_F(AuthControllerRefused, RefusedPasswordIsPurgedAndTheNextFormIsNotPrefilled) {
  store->useTouchIDAuth = true;
  store->allowSavePassword = true;
  store->user = "user";
  store->setPassword(base::SecretString("stale"));
  ASSERT_EQ(store->password()->reveal(), "stale");
  int forms = 0;
  installRenderer([&](ScriptedRenderer& r, const KQAuthUIRequirements& form) {
    if (++forms == 1)
      r.submit(form, {});  // the saved values as they were offered
    else
      r.submit(form, {{"username", "user"}, {"password", "secret"}});
  });
  std::optional<base::Error> error;
  int32_t code = -1;
  auto headers = headersFor(base + "/token/protected/report", &error, &code);
  ASSERT_TRUE(headers);
  auto shown = ScriptedRenderer::forms();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(initialValue(*shown[0], "password"), "stale");
  EXPECT_EQ(initialValue(*shown[0], "username"), "user");
  EXPECT_EQ(initialValue(*shown[1], "password").value_or(""), "");
  EXPECT_EQ(initialValue(*shown[1], "username").value_or(""), "");
  // What the server accepted is kept, by the store's own rule.
  EXPECT_EQ(store->user, "user");
  ASSERT_TRUE(store->password());
  EXPECT_EQ(store->password()->reveal(), "secret");
}

TEST_F(AuthControllerLogon, WrongPasswordEndsWithoutHeadersAfterTheFailureMessage) {
  installRenderer(typing("user", "wrong"));
  std::optional<base::Error> error;
  int32_t code = -1;
  auto headers = headersFor(base + "/token/protected/report", &error, &code);
  EXPECT_FALSE(headers);
  EXPECT_FALSE(error);
  EXPECT_EQ(code, AM_REQUEST_SCHEDULED);
  EXPECT_EQ(ScriptedRenderer::shown, 2);  // the form, then the failure message
  EXPECT_TRUE(am().authManagerContext()->tokenServiceURLEnumerator().empty());
}

TEST_F(AuthControllerLogon, ManagedAppLogonShowsItsHeadingAndTheReadOnlyAccount) {
  auto app = std::make_shared<MobileAppResource>();
  app->appID = "app-7";
  app->appName = "com.example.mail";  // three parts: the installed name is shown
  app->installedAppName = "Mail & Calendar";
  app->storeID = store->storeUUID;
  stores().addMobileAppResource(app, false);
  store->name = "ds";
  installRenderer([](ScriptedRenderer& r, const KQAuthUIRequirements& form) {
    r.submit(form, {{"username", "other"}, {"password", "secret2"}});
  });
  std::optional<base::Error> error;
  int32_t code = -1;
  auto headers = headersFor(base + "/token/protected/mail", &error, &code, std::string("app-7"));
  ASSERT_TRUE(headers) << (error ? error->description() : "");
  EXPECT_TRUE(headers->at("Authorization").reveal().starts_with("OrvaneAuth service-other-"));
  auto shown = ScriptedRenderer::forms();
  ASSERT_EQ(shown.size(), 1u);
  auto& list = shown[0]->authenticationRequirements();
  ASSERT_EQ(list.size(), 4u);  // heading, account, user name, password; the button has no label
  ASSERT_TRUE(list[0]->label());
  EXPECT_EQ(list[0]->label()->labelType(), kKQLabelHeading);
  auto& heading = list[0]->label()->data()->content();
  EXPECT_EQ(std::string(heading.begin(), heading.end()), "Mail & Calendar");
  auto account = list[1]->inputField()->as<KQAuthUITextField>();
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->readonly());
  EXPECT_EQ(account->initialValue(), "ds");
  EXPECT_EQ(list[2]->credential()->credentialID(), "username");
  EXPECT_EQ(list[3]->credential()->credentialID(), "password");
}

TEST_F(AuthControllerLogon, DismissedFormsEndWithAccountDiscover101) {
  FormScreen screen([](FormScreen& f, KQAuthUIRootViewController& page) {
    auto* cancel = f.barButton(page, false);
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(f.driver.tapItem(*cancel));
  });
  std::optional<base::Error> error;
  int32_t code = -1;
  auto headers = headersFor(base + "/token/protected/report", &error, &code);
  EXPECT_FALSE(headers);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "AccountDiscover");
  EXPECT_EQ(error->code, 101);
  EXPECT_EQ(code, AM_REQUEST_SCHEDULED);
}

TEST_F(AuthControllerLogon, NoRendererFailsWithAnError) {
  AuthenticationController::setRendererFactory([] { return nullptr; });
  std::optional<base::Error> error;
  int32_t code = -1;
  EXPECT_FALSE(headersFor(base + "/token/protected/report", &error, &code));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kAuthManagerErrorDomain);
}

using AuthManagerClientCall = AuthControllerLogon;

TEST_F(AuthManagerClientCall, AccountDiscoveryLogsOnDirectlyAndForgetsItsGateway) {
  installRenderer(typing("user", "secret"));
  auto client = AuthManagerClient::initWithAutoDiscoveryGatewayURL(std::nullopt, NO_REWRITE,
                                                                   base + "/token/service", false);
  client->store = store;
  std::optional<base::Error> error;
  std::optional<std::string> accounts;
  int32_t code = -1;
  auto headers = client->getHeadersForAppId(std::nullopt, &error, &accounts, &code);
  ASSERT_TRUE(headers);
  EXPECT_EQ(code, AM_REQUEST_SCHEDULED);
  EXPECT_FALSE(am().authManagerContext()->gateway());
  EXPECT_EQ(store->internalProbes, 0);  // the gateway was given, not chosen

  // A service that answers without a challenge is no protected URL.
  client = AuthManagerClient::initWithAutoDiscoveryGatewayURL(std::nullopt, NO_REWRITE, base + "/discovery",
                                                              false);
  EXPECT_FALSE(client->getHeadersForAppId(std::nullopt, &error, &accounts, &code));
  EXPECT_EQ(code, AM_NOT_A_PROTECTED_URL);
  EXPECT_FALSE(error);
}

TEST_F(AuthManagerClientCall, StoreNotSetUpReturnsThreeAtOnce) {
  stores().setLastUsedStore(nullptr);  // and so no current context
  std::optional<base::Error> error = base::Error("stale", 1);
  int32_t code = -1;
  EXPECT_FALSE(headersFor(base + "/token/protected/report", &error, &code));
  EXPECT_EQ(code, AM_STORE_NOT_INITIALIZED);
  EXPECT_FALSE(error);
  EXPECT_TRUE(paths().empty());
}

TEST_F(AuthManagerClientCall, KnownRefusalIsServedFromHeldTokensOnly) {
  installRenderer(typing("user", "secret"));
  std::optional<base::Error> error;
  int32_t code = -1;
  ASSERT_TRUE(headersFor(base + "/token/service", &error, &code));
  platform::UrlResponse refused;
  refused.statusCode = 401;
  refused.headers = {
      {"WWW-Authenticate", "OrvaneAuth realm=\"StoreService\", locations=\"" + base + "/token/tokens\""}};
  auto client = AuthManagerClient::initWithServiceURL(base + "/token/protected/a", refused, false);
  client->store = store;
  auto headers = client->getHeadersForAppId(std::nullopt, &error, nullptr, &code);
  ASSERT_TRUE(headers);
  EXPECT_EQ(ScriptedRenderer::shown, 1);
  // Without a held token there is no form: the -1011 failure.
  am().authManagerContext()->clearAllTokens();
  client = AuthManagerClient::initWithServiceURL(base + "/token/protected/a", refused, false);
  EXPECT_FALSE(client->getHeadersForAppId(std::nullopt, &error, nullptr, &code));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -1011);
  EXPECT_EQ(ScriptedRenderer::shown, 1);
}

}  // namespace
}  // namespace amtest
