// The token protocol against the scripted store's "token-service" scenario:
// the token manager's three answers, the explicit-forms steps, device
// registration and the device-state check, each read back from the request
// log the server keeps. The device token is checked against openssl dgst.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <strings.h>
#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "auth/manager/authentication_manager.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "auth/token/common_forms_parser.h"
#include "auth/token/device_manager.h"
#include "auth/token/ds_util.h"
#include "auth/token/explicit_authenticator.h"
#include "auth/token/orvane_auth_challenge.h"
#include "auth/token/protocol_constants.h"
#include "auth/token/token_manager.h"
#include "base/hex.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/link_address.h"
#include "auth/net/async_http.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using nlohmann::json;
namespace tp = token_protocol;
using Strings = std::vector<std::string>;

std::string capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// openssl dgst -hmac over text.
std::string hmacOracle(const std::string& text, const std::string& key) {
  testsupport::TempDir dir;
  auto file = dir.write("msg", text);
  return capture("openssl dgst -sha1 -r -hmac '" + key + "' " + file.string()).substr(0, 40);
}

std::optional<std::string> header(const json& request, const std::string& name) {
  for (auto& [k, v] : request["headers"].items())
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v.get<std::string>();
  return std::nullopt;
}

class TokenService : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Store::registerArchiveClasses();
    testsupport::TestStoreOptions o;
    o.scenario = "token-service";
    ASSERT_EQ(server.start(o, tmp.path()), "");
    base = server.httpBase();
    manager().readStores();
    Store s;
    s.name = "tokens";
    s.address = base;
    s.useDSService = true;
    ASSERT_TRUE(manager().addStore(s));
    manager().setLastUsedStore(manager().storeForName("tokens"));
    // Reached directly: a gateway that rewrites nothing, with no host.
    AuthenticationManager::sharedAuthenticationManager().refreshGateway();
    store = manager().lastUsedStore();
    ASSERT_TRUE(store);
    http = AsyncHTTP::asyncHTTP();
  }
  void TearDown() override {
    platform::setClock(nullptr);
    devices().setDeviceTokenKey(tp::kDefaultDeviceTokenKey);
    devices().setHardwareInterface(std::nullopt);
    devices().setHardwareModelSource(nullptr);
    if (store) manager().removeStore(*store);
    manager().flushPendingWrite();
    storeLinks() = StoreLinks{};
    http.reset();
    AsyncHTTP::setExtraTrustAnchors({});  // ends the shared session with the test
    TempDirTest::TearDown();
  }
  static StoreManager& manager() { return StoreManager::sharedStoreManager(); }
  static DeviceManager& devices() { return DeviceManager::sharedDeviceManager(); }

  std::vector<json> requests() {
    std::vector<json> out;
    for (auto& line : server.requestLog()) out.push_back(json::parse(line));
    return out;
  }
  Strings paths(size_t from = 0) {
    Strings out;
    auto all = requests();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i]["path"]);
    return out;
  }
  json last() {
    auto all = requests();
    return all.empty() ? json::object() : all.back();
  }
  std::shared_ptr<ExplicitAuthenticator> authenticator(const std::string& query = "") {
    return std::make_shared<ExplicitAuthenticator>(base + "/token/explicit/Login" + query, http, "TokenService",
                                                   base + "/token/primary", "0.08:00:00", "en-GB", false);
  }
  FormValues answers(const ExplicitAuthenticator& a, const std::string& password) {
    FormValues v;
    v["username"] = base::SecretString("user");
    v["password"] = base::SecretString(password);
    v["loginBtn"] = base::SecretString("Log On");
    v["StateContext"] = base::SecretString(a.currentStateContext().value_or(""));
    return v;
  }

  testsupport::TestStore server;
  std::string base;
  std::shared_ptr<Store> store;
  std::shared_ptr<AsyncHTTP> http;
};

class TokenManagerExchange : public TokenService {};
class ExplicitAuthSteps : public TokenService {};
class DeviceManagerExchange : public TokenService {};

TEST_F(TokenManagerExchange, LogonFromTheServicesChallengeToAServiceToken) {
  const std::string serviceUrl = base + "/token/service";
  auto challenge = DSUtil::authChallengeWithServiceURL(serviceUrl, false, nullptr, nullptr);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->realm, "StoreService");

  auto tokenChallenge =
      TokenManager::tokenForServiceChallengeWithServiceChallenge(*challenge, *http, "0.08:00:00", false);
  ASSERT_TRUE(tokenChallenge);
  EXPECT_EQ(tokenChallenge->realm, "TokenService");
  EXPECT_EQ(tokenChallenge->locations, Strings{base + "/token/primary"});
  EXPECT_EQ(tokenChallenge->requestUrl, base + "/token/tokens");
  EXPECT_EQ(http->statusCode(), 401);
  EXPECT_TRUE(http->data().empty());
  auto asked = last();
  EXPECT_EQ(asked["method"], "POST");
  EXPECT_EQ(asked["path"], "/token/tokens");
  EXPECT_EQ(header(asked, "Content-Type"), tp::kRequestTokenType);
  EXPECT_EQ(header(asked, "Accept"), "*/*");
  EXPECT_EQ(header(asked, "Authorization"), std::nullopt);
  EXPECT_EQ(header(asked, tp::kDeviceTokenHeader), devices().deviceToken());
  EXPECT_EQ(header(asked, tp::kDeviceIdHeader), std::nullopt);
  EXPECT_EQ(header(asked, tp::kGatewayHeader), std::nullopt);
  std::string body = asked["body"];
  EXPECT_NE(body.find("<for-service>StoreService</for-service><for-service-url>" + serviceUrl +
                      "</for-service-url><reqtokentemplate></reqtokentemplate>"
                      "<requested-lifetime>0.08:00:00</requested-lifetime>"),
            std::string::npos)
      << body;

  auto choices = TokenManager::protocolListForTokenServiceChallenge(tokenChallenge, *http, serviceUrl, "0.08:00:00",
                                                                   "0.08:00:00", std::nullopt, false);
  ASSERT_TRUE(choices);
  ASSERT_EQ(choices->choicesCount(), 3u);
  auto explicitForms = TokenManager::findProtocolWithName("ExplicitForms", *choices);
  ASSERT_TRUE(explicitForms);
  EXPECT_EQ(explicitForms->location, base + "/token/explicit/Login");

  ExplicitAuthenticator forms(*explicitForms->location, http, tokenChallenge->realm, serviceUrl, "0.08:00:00",
                              std::nullopt, false);
  auto step = forms.authenticateWithActionType(kLoginActionLogin, std::nullopt);
  ASSERT_TRUE(step);
  ASSERT_EQ(step->protocolState, kProtocolStateForm);
  step = forms.authenticateWithActionType(kLoginActionSubmit, answers(forms, "secret"));
  ASSERT_EQ(step->protocolState, kProtocolStateToken);
  ASSERT_TRUE(step->primaryToken && step->primaryToken->token);
  auto primary = step->primaryToken->token;
  EXPECT_TRUE(primary->reveal().starts_with("primary-"));

  RequestToken ask("01:00:00", "", challenge->realm, serviceUrl);
  auto service = TokenManager::requestTokenWithToken(ask, primary, *http, challenge->locations->front(), false);
  ASSERT_TRUE(service);  // its type carries a parameter
  ASSERT_TRUE(service->token);
  EXPECT_TRUE(service->token->reveal().starts_with("service-user-"));  // issued to the form's user
  EXPECT_TRUE(service->isValid());
  EXPECT_EQ(header(last(), "Authorization"), "OrvaneAuth " + primary->reveal());
  EXPECT_TRUE(http->data().empty());

  // A primary token the service does not know: its 401 gives none.
  EXPECT_FALSE(TokenManager::requestTokenWithToken(ask, base::SecretString("stale"), *http,
                                                   challenge->locations->front(), false));
}

TEST_F(TokenManagerExchange, ChoicesUntypedAreReadAndOtherTypesRefused) {
  struct Case {
    std::string path;
    bool choices;
  } cases[] = {{"/token/primary", true}, {"/token/primary-untyped", true}, {"/token/primary-html", false},
               {"/token/tokens", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto challenge = std::make_shared<OrvaneAuthChallenge>();
    challenge->realm = "TokenService";
    challenge->locations = Strings{base + c.path, base + "/unused"};
    auto choices = TokenManager::protocolListForTokenServiceChallenge(challenge, *http, base + "/token/service",
                                                                     "ignored", "0.08:00:00", std::nullopt, false);
    EXPECT_EQ(bool(choices), c.choices);
    if (choices) {
      EXPECT_EQ(choices->protocolList[2].protocol, "Certificate");
    }
    EXPECT_TRUE(http->data().empty());
    EXPECT_EQ(last()["path"], c.path);
  }
  EXPECT_FALSE(TokenManager::protocolListForTokenServiceChallenge(nullptr, *http, base, "", "", std::nullopt, false));
}

TEST_F(TokenManagerExchange, DeviceIdOfTheLastUsedStoreAndTheCallersHeaders) {
  store->deviceId = "device-7";
  RequestToken request("0.08:00:00", "", "TokenService", base + "/token/service");
  TokenManager::Headers extra = {{"X-Extra", "1"}, {"accept", "x/y"}, {"Authorization", "caller's"}};
  TokenManager::sendTokenRequestWithUrl(base + "/token/tokens", *http, request, base::SecretString(), "de-DE",
                                        Strings{"a/b", "c/d"}, extra, false);
  EXPECT_EQ(http->statusCode(), 401);  // left for the caller
  auto asked = last();
  EXPECT_EQ(header(asked, tp::kDeviceIdHeader), "device-7");
  EXPECT_EQ(header(asked, tp::kDeviceTokenHeader), std::nullopt);
  EXPECT_EQ(header(asked, "Accept"), "a/b,c/d");
  EXPECT_EQ(header(asked, "Accept-Language"), "de-DE");
  EXPECT_EQ(header(asked, "X-Extra"), "1");
  // An empty primary token sends no credentials of ours.
  EXPECT_EQ(header(asked, "Authorization"), "caller's");
  TokenManager::sendTokenRequestWithUrl(base + "/token/tokens", *http, request, base::SecretString(), std::nullopt,
                                        std::nullopt, std::nullopt, false);
  EXPECT_EQ(header(last(), "Authorization"), std::nullopt);
  EXPECT_EQ(header(last(), "Accept"), "*/*");
  EXPECT_EQ(header(last(), "Accept-Language"), std::nullopt);
}

TEST_F(ExplicitAuthSteps, PostBackAddressesKeepTheLocationsPortNotItsPath) {
  for (std::string query : {"", "?postback=relative"}) {
    SCOPED_TRACE(query);
    auto a = authenticator(query);
    auto r = a->authenticateWithActionType(kLoginActionLogin, std::nullopt);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->protocolState, kProtocolStateForm);
    ASSERT_TRUE(r->formsParser);
    EXPECT_TRUE(r->formsParser->isLoginForm());
    EXPECT_EQ(a->state(), kProtocolStateForm);
    EXPECT_EQ(a->currentFormsURL(), base + "/token/explicit/Submit");
    EXPECT_EQ(a->currentCancelURL(), base + "/token/explicit/Cancel");
    EXPECT_TRUE(a->currentStateContext() && a->currentStateContext()->starts_with("ctx-"));
    auto asked = last();
    EXPECT_EQ(header(asked, "Accept"), std::string(tp::kRequestTokenResponseType) + "," +
                                           tp::kAuthenticateResponseType + ",text/xml");
    EXPECT_EQ(header(asked, "Accept-Language"), "en-GB");
    EXPECT_EQ(header(asked, "Content-Type"), tp::kRequestTokenType);
  }
}

TEST_F(ExplicitAuthSteps, FailureMessageThenTokenAndACancelWithoutBody) {
  auto a = authenticator();
  ASSERT_EQ(a->authenticateWithActionType(kLoginActionLogin, std::nullopt)->protocolState, kProtocolStateForm);
  auto context = a->currentStateContext().value_or("");
  auto r = a->authenticateWithActionType(kLoginActionSubmit, answers(*a, "wrong & bad"));
  ASSERT_EQ(r->protocolState, kProtocolStateFailureMessage);
  EXPECT_TRUE(r->formsParser->isFailureMessageForm());
  auto posted = last();
  EXPECT_EQ(posted["path"], "/token/explicit/Submit");
  EXPECT_EQ(posted["body"], "StateContext=" + context + "&loginBtn=Log%20On&password=wrong%20%26%20bad&username=user");
  EXPECT_EQ(header(posted, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header(posted, "Accept"), std::string(tp::kRequestTokenResponseType) + "," +
                                          tp::kAuthenticateResponseType + ",text/xml");
  EXPECT_EQ(header(posted, tp::kDeviceTokenHeader), devices().deviceToken());
  EXPECT_TRUE(header(posted, "Cookie").value_or("").find("TSSESSION=") != std::string::npos);
  EXPECT_FALSE(http->redirect);

  r = a->authenticateWithActionType(kLoginActionSubmit, answers(*a, "secret"));
  ASSERT_EQ(r->protocolState, kProtocolStateToken);
  EXPECT_TRUE(r->primaryToken && r->primaryToken->isValid());
  EXPECT_FALSE(r->formsParser);

  auto c = authenticator();
  ASSERT_EQ(c->authenticateWithActionType(kLoginActionLogin, std::nullopt)->protocolState, kProtocolStateForm);
  r = c->authenticateWithActionType(kLoginActionCancel, answers(*c, "ignored"));
  EXPECT_EQ(r->protocolState, kProtocolStateNotInitialised);
  EXPECT_EQ(last()["path"], "/token/explicit/Cancel");
  EXPECT_EQ(last()["body"], "");
}

TEST_F(ExplicitAuthSteps, ForgottenLogonIsReturnedAfter30sAndRestartedOnceAfter61s) {
  platform::ManualClock clock(1'000'000'000);
  platform::setClock(&clock);
  auto forget = [&] {
    auto probe = AsyncHTTP::asyncHTTP();
    platform::UrlRequest request;
    request.url = base + "/token/control/forget";
    probe->issueRequest(request, false);
    ASSERT_EQ(probe->statusCode(), 200);
  };

  auto a = authenticator();
  ASSERT_EQ(a->authenticateWithActionType(kLoginActionLogin, std::nullopt)->protocolState, kProtocolStateForm);
  forget();
  clock.advanceMs(30'000);
  size_t before = requests().size();
  auto r = a->authenticateWithActionType(kLoginActionSubmit, answers(*a, "secret"));
  EXPECT_EQ(r->protocolState, kProtocolStateFailed);
  ASSERT_TRUE(r->formsParser);
  EXPECT_EQ(r->formsParser->status(), "error-bad-request");
  EXPECT_EQ(paths(before), Strings{"/token/explicit/Submit"});

  auto b = authenticator();
  ASSERT_EQ(b->authenticateWithActionType(kLoginActionLogin, std::nullopt)->protocolState, kProtocolStateForm);
  forget();
  clock.advanceMs(61'000);
  before = requests().size();
  r = b->authenticateWithActionType(kLoginActionSubmit, answers(*b, "secret"));
  EXPECT_EQ(r->protocolState, kProtocolStateToken);
  EXPECT_TRUE(r->primaryToken && r->primaryToken->token);
  EXPECT_EQ(paths(before), (Strings{"/token/explicit/Submit", "/token/explicit/Login", "/token/explicit/Submit"}));

  // A service that answers every step so: one restart, never a loop of them.
  ExplicitAuthenticator lost(base + "/token/explicit/Lost", http, "TokenService", base + "/token/primary", "1", {},
                             false);
  clock.advanceMs(61'000);
  before = requests().size();
  r = lost.authenticateWithActionType(kLoginActionLogin, std::nullopt);
  EXPECT_EQ(r->protocolState, kProtocolStateError);
  EXPECT_EQ(paths(before), (Strings{"/token/explicit/Lost", "/token/explicit/Lost"}));
}

TEST_F(ExplicitAuthSteps, RedirectOfAFormPostIsNotFollowed) {
  auto a = authenticator("?postback=moved");
  ASSERT_EQ(a->authenticateWithActionType(kLoginActionLogin, std::nullopt)->protocolState, kProtocolStateForm);
  EXPECT_EQ(a->currentFormsURL(), base + "/token/explicit/Moved");
  size_t before = requests().size();
  auto r = a->authenticateWithActionType(kLoginActionSubmit, answers(*a, "secret"));
  EXPECT_EQ(r->protocolState, kProtocolStateError);
  EXPECT_EQ(http->statusCode(), 302);
  EXPECT_EQ(paths(before), Strings{"/token/explicit/Moved"});
}

TEST_F(ExplicitAuthSteps, UninitialisedOrUnknownStepsSendNothing) {
  ExplicitAuthenticator none;
  EXPECT_FALSE(none.authenticateWithActionType(kLoginActionLogin, std::nullopt));
  auto a = authenticator();
  auto r = a->authenticateWithActionType(7, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->protocolState, kProtocolStateError);
  EXPECT_TRUE(requests().empty());
}

TEST_F(DeviceManagerExchange, RegistrationTakesTheIdAndTheNameFromTheReply) {
  struct Case {
    std::string path;
    std::optional<std::string> deviceId, gateway, id, name;
  } cases[] = {
      {"/token/devices/Register", std::nullopt, "gw.example:443", "device-42", "Registered Tablet"},
      {"/token/devices/Update", "device-42", std::nullopt, "device-42", "Registered Tablet"},
      {"/token/devices-noid/Register", std::nullopt, std::nullopt, std::nullopt, "Renamed Only"},
      {"/token/devices-html/Register", std::nullopt, std::nullopt, std::nullopt, "Mine"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    Device device("Mine", "Tablet", "model", "17.0", devices().deviceToken());
    auto id = devices().updateRegisteredDeviceWithURL(base + c.path, &device, c.deviceId, "OrvaneAuth primary-x",
                                                      c.gateway, false);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(device.name, c.name);
    auto asked = last();
    EXPECT_EQ(asked["path"], c.path);
    EXPECT_EQ(header(asked, "Authorization"), "OrvaneAuth primary-x");
    EXPECT_EQ(header(asked, "Content-Type"), tp::kDevicePropertiesType);
    EXPECT_EQ(header(asked, tp::kGatewayHeader), c.gateway);
    EXPECT_EQ(header(asked, tp::kDeviceIdHeader), c.deviceId);
    EXPECT_EQ(header(asked, tp::kDeviceTokenHeader),
              c.deviceId ? std::nullopt : std::optional<std::string>(devices().deviceToken()));
    EXPECT_NE(std::string(asked["body"]).find("<name>Mine</name><type>Tablet</type>"), std::string::npos);
  }
  Device device("Mine", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(devices().registerDeviceWithURL(base + "/token/devices/Register", &device, "OrvaneAuth p", std::nullopt,
                                            false),
            "device-42");
  size_t before = requests().size();
  EXPECT_FALSE(devices().registerDeviceWithURL(base + "/token/devices/Register", nullptr, "", std::nullopt, false));
  EXPECT_EQ(requests().size(), before);
}

TEST_F(DeviceManagerExchange, DeviceStateIsAppliedToTheStore) {
  int sso = 0, shown = 0, ended = 0;
  storeLinks().updateSSOsharedData = [&](Store&, bool) { ++sso; };
  storeLinks().showOverlay = [&](const std::string& key) {
    EXPECT_EQ(key, "StoreItemPleaseWait");
    ++shown;
  };
  storeLinks().endOverlay = [&] { ++ended; };
  store->useDSServiceViaLegacyKQEE = true;
  store->defaultGateway = base + "/gateway/";  // the trailing slash makes no difference
  store->deviceRegistrationURL = base + "/token/devices";
  AsyncHTTP::sharedSession().cookies().setCookie(AsyncHTTP::createCookieWithKey("sid", "1", base + "/"));

  const Strings gatewayOnly = {"/KQServices/device_check"};
  const Strings both = {"/KQServices/device_check", "/token/devices/Check"};
  using Text = std::optional<std::string>;
  struct Case {
    std::string deviceId;
    Text stored;
    bool locked;
    Text answer, storedAfter;
    bool lockedAfter, loggedInAfter;
    int ssoUpdates;  // a logoff writes the data too
    Strings asked;
  } cases[] = {
      {"dev-lock", std::nullopt, false, "Lock", "Lock", true, false, 2, gatewayOnly},
      {"dev-wipe", std::nullopt, false, "Wipe", "Wipe", false, false, 2, gatewayOnly},
      {"dev-free", "Lock", true, std::nullopt, std::nullopt, false, true, 1, gatewayOnly},
      {"dev-lower", "Lock", true, "lock", "lock", true, true, 0, gatewayOnly},
      {"dev-lower", std::nullopt, false, "lock", "lock", false, true, 1, gatewayOnly},
      {"dev-free", "", false, std::nullopt, std::nullopt, false, true, 0, gatewayOnly},
      {"dev-body", std::nullopt, false, "Lock", "Lock", true, false, 2, both},
      {"dev-gw-wipe", std::nullopt, false, "Wipe", "Wipe", false, false, 2, both},
      {"dev-bothfail", "Lock", true, "Lock", "Lock", true, true, 0, both},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.deviceId + " after " + c.stored.value_or("(none)"));
    store->deviceId = c.deviceId;
    store->deviceState = c.stored;
    store->isStoreLocked = c.locked;
    store->setLoggedIn(true);
    sso = shown = ended = 0;
    size_t before = requests().size();
    EXPECT_EQ(devices().checkDeviceStateForStore(*store), c.answer);
    EXPECT_EQ(store->deviceState, c.storedAfter);
    EXPECT_EQ(store->isStoreLocked, c.lockedAfter);
    EXPECT_EQ(store->isLoggedIn(), c.loggedInAfter);
    EXPECT_EQ(sso, c.ssoUpdates);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(paths(before), c.asked);
    auto all = requests();
    for (size_t i = before; i < all.size(); ++i) {
      auto& r = all[i];
      EXPECT_EQ(r["method"], "GET");
      EXPECT_EQ(header(r, tp::kDeviceIdHeader), c.deviceId);
      EXPECT_EQ(header(r, "Cookie"), std::nullopt);
    }
  }

  // Every store with a registration URL is checked.
  store->deviceId = "dev-lock";
  store->isStoreLocked = false;
  devices().checkDeviceState();
  EXPECT_TRUE(store->isStoreLocked);
}

TEST_F(DeviceManagerExchange, NoCheckWithoutDeviceIdOrLegacyGateway) {
  store->deviceRegistrationURL = base + "/token/devices";
  store->defaultGateway = base;
  store->deviceState = "Lock";
  store->useDSServiceViaLegacyKQEE = true;
  EXPECT_EQ(devices().checkDeviceStateForStore(*store), std::nullopt);
  store->deviceId = "dev-free";
  store->useDSServiceViaLegacyKQEE = false;
  EXPECT_EQ(devices().checkDeviceStateForStore(*store), std::nullopt);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(store->deviceState, "Lock");
}

// The test's process gets a network namespace of its own with one link and
// a default route through it, so that the address is known and the machine's
// own routes (there may be none) do not matter.
TEST_F(DeviceManagerExchange, TokenIsTheKeyedDigestOfTheDefaultRoutesAddress) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  PORTIVO_REQUIRE_PROGRAM("ip");
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a network namespace of the test's own: " << std::strerror(errno);
  const std::string iface = "portivo0", mac = "02:00:5E:10:20:30";
  ASSERT_EQ(std::system(("ip link add " + iface + " type veth peer name portivo1 && ip link set " + iface +
                         " address 02:00:5e:10:20:30 up && ip addr add 192.0.2.10/24 dev " + iface +
                         " && ip route add default via 192.0.2.1 dev " + iface)
                            .c_str()),
            0);
  EXPECT_EQ(platform::defaultRouteInterface(), iface);
  EXPECT_EQ(devices().deviceMacAddr(), mac);
  EXPECT_EQ(devices().deviceTokenKey(), tp::kDefaultDeviceTokenKey);
  EXPECT_EQ(devices().deviceToken(), hmacOracle(mac, tp::kDefaultDeviceTokenKey));
  devices().setDeviceTokenKey("another-key-15c");
  EXPECT_EQ(devices().deviceToken(), hmacOracle(mac, "another-key-15c"));
  // A setting names the interface.
  devices().setHardwareInterface(iface);
  EXPECT_EQ(devices().deviceMacAddr(), mac);

  auto device = devices().currentDevice();
  auto& env = platform::DeviceEnvironment::current();
  EXPECT_EQ(device.name, env.name());
  EXPECT_EQ(device.type, env.model());
  EXPECT_EQ(device.model, env.hardwareMachine());
  EXPECT_EQ(device.osVersion, env.systemVersion());
  EXPECT_EQ(device.mobileIdentity, devices().deviceToken());
  devices().setHardwareModelSource([] { return std::string("Model X"); });
  EXPECT_EQ(devices().currentDevice().model, "Model X");
}

TEST_F(DeviceManagerExchange, UnreadableAddressGivesAnInstallationIdKeptInTheKeychain) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  for (std::string iface : {"lo", "nosuchif0"}) {
    devices().setHardwareInterface(iface);
    EXPECT_EQ(devices().deviceMacAddr(), std::nullopt);
  }
  auto token = devices().deviceToken();
  auto key = JXKeychainInterface::keychainInterface()->keyForAccount(DeviceManager::kInstallationIdAccount);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 16u);
  EXPECT_EQ(token, hmacOracle(base::toHex(key->data(), key->size()), tp::kDefaultDeviceTokenKey));
  EXPECT_EQ(devices().deviceToken(), token);
  for (std::string failure : {"if_nametoindex failure", "sysctl mgmtInfoBase failure", "no hardware address"})
    EXPECT_NE(token, DSUtil::sha1HashString(failure, tp::kDefaultDeviceTokenKey));
}

TEST_F(DeviceManagerExchange, DeviceRecordSurvivesTheStoreList) {
  store->registeredDevice = std::make_shared<Device>("Mine", "Tablet", std::nullopt, "17.0", "abc");
  auto bytes = archiveStoreList({store});
  base::Error error;
  auto back = unarchiveStoreList(bytes, &error);
  ASSERT_TRUE(back) << error.description();
  ASSERT_EQ(back->size(), 1u);
  auto device = std::dynamic_pointer_cast<Device>((*back)[0]->registeredDevice);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Mine");
  EXPECT_EQ(device->type, "Tablet");
  EXPECT_EQ(device->model, std::nullopt);
  EXPECT_EQ(device->osVersion, "17.0");
  EXPECT_EQ(device->mobileIdentity, "abc");
}

}  // namespace
