#include "store/gateway/keystal_standard.h"

#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "store/gateway/keystal_log.h"
#include "store/gateway/parse_html.h"
#include "store/store.h"

namespace {

std::string esc(const std::optional<base::SecretString>& s) {
  return s ? ParseHTML::percentEscape(s->reveal()) : std::string();
}

}  // namespace

std::optional<std::string> KeystalStandard::loginToKQWithAddress(const std::string& address, const std::string& user,
                                                                 const Secret& password, const Secret& code) {
  // A store without gateway authentication asks nothing of the gateway.
  probeRootRedirect = store.gatewayAuth != 1;
  Keystal::loginToKQWithAddress(address, user, password, code);
  configXmlPath = commonLoginToKQWithAddress(address);
  checkLoginResult();
  if (configXmlPath.empty()) return std::nullopt;
  return configXmlPath;
}

std::string KeystalStandard::commonLoginToKQWithAddress(const std::string& address) {
  auto secure = convertAddressToSecureAddress(address);
  if (!secure) {
    KQ_LOG(2, "AGS: Invalid address given");
    taskResult = kStatusInvalidAddress;
    return configXmlPath;
  }
  auto parts = platform::splitUrl(*secure);
  if (!parts || parts->host.empty()) {
    KQ_LOG(2, "AGS: Caught MalformedURLException");
    taskResult = kStatusInvalidAddress;
    return configXmlPath;
  }
  auto pieces = platform::urlPieces(*secure);
  std::string host = pieces && !pieces->host.empty() ? pieces->host : parts->host;
  std::string path = parts->path.empty() ? "/Orvane/morvath/config.xml" : parts->path;
  // The port written in the address is the gateway's: the configuration
  // behind it is fetched there too.
  std::string port = pieces && pieces->port ? ":" + std::to_string(*pieces->port) : std::string();
  configXmlPath = "https://" + host + port + path;
  if (store.gatewayAuth == 1) {
    taskResult = kStatusSuccess;
    return configXmlPath;
  }
  performAuthentication();
  return configXmlPath;
}

void KeystalStandard::clearCookies() {
  lume6_cookie.clear();
  lume6_user_session.clear();
}

void KeystalStandard::populateCookies(const AsyncHTTP& http) {
  lume6_cookie = http.cookieValueForKey("lume6_cookie");
  lume6_user_session = http.cookieValueForKey("lume6_user_session");
}

bool KeystalStandard::isPreAuthPage(const std::string& page) {
  for (auto& node : ParseHTML::allNodesInString(page, std::string("script")))
    if (base::containsIgnoringCase(node, "prescan")) return true;
  return false;
}

void KeystalStandard::performAuthentication() {
  bool swapped = false;
  while (beginLogonRound()) {
    clearCookies();
    auto root = httpsGet(std::string("/"));
    if (root->statusCode() != 200) {
      KQ_LOG(2, "AGS: HTTPS GET OF ROOT returned response code %ld", root->statusCode());
      taskResult = kStatusUnexpectedResponse;
      return;
    }
    if (isPreAuthPage(root->dataAsString())) {
      KQ_LOG(2, "AGS: Detected pre-auth is in use");
      taskResult = kStatusPreAuthEnabled;
      return;
    }
    auto body = authenticationString();
    auto post = httpsPost(std::nullopt, utf8(body.reveal()));
    urlResponse = post->response();
    error = post->error();
    if (post->statusCode() != 200) {
      KQ_LOG(2, "AGS: Post of credentials returned response code %ld when expecting 200 as valid response",
             post->statusCode());
      taskResult = kStatusUnexpectedResponse;
      return;
    }
    populateCookies(*post);
    if (!lume6_cookie.empty() && !lume6_user_session.empty()) {
      taskResult = kStatusSuccess;
      return;
    }
    if (!lume6_user_session.empty()) {
      if (store.gatewayAuth == 5 || store.gatewayAuth == 3) {
        if (processServerChallenge(*post)) continue;
        return;
      }
      KQ_LOG(2, "AGS:   not in use - bad state, failing");
      taskResult = kStatusUnexpectedResponse;
      return;
    }
    if (!swapped && store.gatewayAuth == 5) {
      KQ_LOG(3, "AGS: Swapping primary and secondary auth for AGSE - might be a misconfigured gateway");
      std::swap(pass, passcode);
      swapped = true;
      continue;
    }
    KQ_LOG(2, "AGS: Cookies not returned - failing with auth failed");
    taskResult = kStatusAuthenticationFailed;
    return;
  }
}

base::SecretString KeystalStandard::authenticationString() const {
  std::string fields;
  auto field = [&](const char* name, const std::string& value) { fields += std::string("&") + name + "=" + value; };
  bool known = true;
  switch (store.gatewayAuth) {
    case 3:
    case 4: field("password", esc(passcode)); break;
    case 2: field("password", esc(pass)); break;
    case 5:
      field("password", esc(passcode));
      field("secondary_password", esc(pass));
      break;
    default: known = false; break;
  }
  std::string body = known ? "LoginType=Explicit&username=" + ParseHTML::percentEscape(uname) + fields : "";
  body += "&bgLogin=Log+On";
  base::secureWipe(fields);
  return base::SecretString(std::move(body));
}

KeystalStandard::ResponseType KeystalStandard::determineResponseTypeForHTML(const std::string& page) {
  ResponseType type = kResponseNone;
  for (auto& input : ParseHTML::allNodesInString(page, std::string("input"))) {
    auto name = ParseHTML::valueOfAttribute(std::string("name"), input);
    if (!name) continue;
    if (base::equalsIgnoringCase(*name, "next_token") || base::equalsIgnoringCase(*name, "verify_next_token"))
      type = kResponseNextToken;
    else if (base::equalsIgnoringCase(*name, "pin") || base::equalsIgnoringCase(*name, "verify_pin"))
      type = kResponseNewPin;
  }
  return type;
}

bool KeystalStandard::processServerChallenge(const AsyncHTTP& http) {
  switch (determineResponseTypeForHTML(http.dataAsString())) {
    case kResponseNextToken: return handleNextTokencodeRequest();
    case kResponseNewPin: return handleNewPinRequest();
    default:
      KQ_LOG(2, "AGS: This is neither a next tokencode nor a new PIN request - failing");
      taskResult = kStatusUnexpectedResponse;
      return false;
  }
}

base::SecretString KeystalStandard::buildNextTokencode() const {
  std::string code = esc(passcode);
  return base::SecretString("LoginType=Explicit&partial_authentication_cookie=&next_token=" + code +
                            "&verify_next_token=" + code + "&bgLogin=Log+On");
}

base::SecretString KeystalStandard::buildNewPin(const base::SecretString& pin) {
  std::string p = ParseHTML::percentEscape(pin.reveal());
  base::SecretString body("LoginType=Explicit&partial_authentication_cookie=&pin=" + p + "&verify_pin=" + p +
                          "&bgLogin=Log+On");
  base::secureWipe(p);
  return body;
}

bool KeystalStandard::handleNextTokencodeRequest() {
  if (!nextPasscode(false)) return false;
  auto post = httpsPost(std::nullopt, utf8(buildNextTokencode().reveal()));
  if (post->statusCode() == 200) {
    populateCookies(*post);
    if (!lume6_cookie.empty() && !lume6_user_session.empty()) {
      taskResult = kStatusSuccess;
      return false;
    }
  } else {
    KQ_LOG(3, "AGS: POST of new tokencode returned invalid response of %ld restarting authn", post->statusCode());
  }
  return true;
}

bool KeystalStandard::isPinChangedSuccessfullyPage(const std::string& page) {
  for (auto& script : ParseHTML::allNodesWithContentInString(page, std::string("script")))
    if (base::containsIgnoringCase(script, "var PIN_change_succeeded = true")) return true;
  return false;
}

bool KeystalStandard::handleNewPinRequest() {
  auto dialog = LoginDialogHelpers::requestNewPIN();
  if (!dialog || dialog->didCancel()) {
    KQ_LOG(4, "AGS: User cancelled the new PIN dialog");
    taskResult = kStatusUserCancelled;
    return false;
  }
  base::SecretString pin(dialog->fieldValueForName(NewPinViewController::kNewPinField));
  auto post = httpsPost(std::nullopt, utf8(buildNewPin(pin).reveal()));
  if (post->statusCode() != 200) {
    KQ_LOG(2, "AGS: POST of new PIN returned response code %ld", post->statusCode());
    return false;
  }
  if (!isPinChangedSuccessfullyPage(post->dataAsString())) {
    KQ_LOG(2, "AGS: New PIN was not accepted");
    taskResult = kStatusNewPinSetupFailed;
    return false;
  }
  store.pin = pin;
  return nextTokencodeAfterPinChangedSuccessfully();
}

bool KeystalStandard::nextTokencodeAfterPinChangedSuccessfully() { return nextPasscode(true); }
