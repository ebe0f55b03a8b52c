#include "store/gateway/keystal.h"

#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/net/async_http.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "base/ascii.h"
#include "platform/http_request_log.h"
#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/gateway/keystal_advanced.h"
#include "store/gateway/keystal_enterprise.h"
#include "store/gateway/keystal_log.h"
#include "store/gateway/keystal_standard.h"
#include "store/net/network_information.h"
#include "store/store.h"
#include "store/store_links.h"

namespace {

// Only the route toward it is looked up (no packet is sent), so an address
// reserved for documentation gives the default route's source address as a
// public host would.
constexpr const char* kOutsideHostForLogLine = "203.0.113.1";

struct ResultText {
  const char* name;
  const char* messageKey;  // none: the message is left as it is
};

const ResultText kResults[] = {
    {"StatusNull", "LoginErrorMessageNull"},
    {"StatusSuccess", nullptr},
    {"StatusInvalidAddress", "LoginErrorMessageInvalidAddress"},
    {"StatusAuthenticationFailed", "AppListFailedGatewayAuthErrorKey"},
    {"StatusSSLError", "LoginErrorMessageSSLError"},
    {"StatusIoException", "LoginErrorMessageIoException"},
    {"StatusProtocolException", "LoginErrorMessageProtocolException"},
    {"StatusEpaEnabled", "LoginErrorMessageEpaEnabled"},
    {"StatusConfigXmlPathNotDetermined", "LoginErrorMessageConfigXmlPathNotDetermined"},
    {"StatusUserCancelled", "LoginErrorMessageUserCancelled"},
    {"StatusUnexpectedResponse", "LoginErrorMessageUnexpectedResponse"},
    {"StatusPreAuthEnabled", "LoginErrorMessagePreAuthEnabled"},
    {"StatusNewPinRequired", "LoginErrorMessageNewPinRequired"},
    {"StatusNewPinSetupFailed", "LoginErrorMessagePinSetupFailed"},
    {"StatusNextTokencodeRequired", "LoginErrorMessageNextTokencodeRequired"},
    {"StatusChangePasswordRequired", "LoginErrorMessageChangePasswordRequired"},
    {"StatusChangePasswordSucceeded", nullptr},
    {"StatusChangePasswordNotAllowed", nullptr},
    {"StatusOneTimeOrChangePasswordRequired", nullptr},
};
constexpr int32_t kResultCount = int32_t(sizeof kResults / sizeof kResults[0]);

bool endsWithIgnoringCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && base::equalsIgnoringCase(std::string_view(text).substr(text.size() - tail.size()), tail);
}

}  // namespace

std::string URLStringByAppendingURLString(const std::string& base, const std::string& path) {
  std::string out = base;
  if (out.empty() || out.back() != '/') out += '/';
  std::string_view p = path;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  out += p;
  return out;
}

std::unique_ptr<Keystal> Keystal::initWithStore(Store& store) {
  switch (store.kqType) {
    case 1: return std::make_unique<KeystalStandard>(store);
    case 2: return std::make_unique<KeystalAdvanced>(store);
    case 3: return std::make_unique<KeystalEnterprise>(store);
    default:
      KQ_LOG(2, "ERROR: default. kqType: %d.", store.kqType);
      return nullptr;
  }
}

std::optional<std::string> Keystal::getKqTaskResultString(int32_t code) {
  if (code < 0 || code >= kResultCount) return std::nullopt;
  return std::string(kResults[code].name);
}

Keystal::Keystal(Store& s) : store(s) {}
Keystal::~Keystal() = default;

std::optional<std::string> Keystal::loginToKQWithAddress(const std::string& address, const std::string& user,
                                                         const Secret& password, const Secret& code) {
  KQ_LOG(6, "Entry.");
  // Credentials never go to the gateway in the clear: a plain or missing
  // scheme is taken as https, as every edition does for its own requests.
  baseURLString = convertAddressToSecureAddress(address).value_or(address);
  uname = user;
  pass = password;
  passcode = code;
  taskResult = kStatusNull;
  suffixURLString.clear();
  rounds = 0;
  if (!store.useSmartcardAuth && probeRootRedirect) handlePossibleTidegateRedirect();
  deleteCookies();
  if (OrvLogGetLogLevel() >= 5) {
    auto ip = NetworkInformation::ipAddressToGetToGivenHostName(std::string(kOutsideHostForLogLine));
    std::string line = "Gateway logon for user " + uname + " from IP address " + ip.value_or("") + ".";
    KQ_NWLOG(5, "%s", HTTPRequestLogManager::genericMessageForString(line).c_str());
  }
  return std::nullopt;
}

void Keystal::logout(const std::string&) { KQ_LOG(6, "Entry.  Do nothing."); }

bool Keystal::isHTTPRequestSuccessful() const {
  return AlertMessageWrapper::isHTTPRequestSuccessful(error, urlResponse);
}

void Keystal::handlePossibleTidegateRedirect() {
  platform::UrlRequest request;
  request.url = baseURLString;
  request.timeoutMs = kRequestTimeoutMs;
  addNonLegacyClientHeader(request);
  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, &store);
  http->issueRequest(request, store.ignoreCertErrors);
  if (http->statusCode() != 302) return;
  auto from = platform::urlPieces(baseURLString);
  auto to = platform::urlPieces(http->responseLocation());
  auto toParts = platform::splitUrl(http->responseLocation());
  if (!from || !to || !toParts || to->host.empty() || from->host.empty()) return;
  // Only an https answer may point the credentials at another https host.
  if (!base::equalsIgnoringCase(from->scheme, "https") || !base::equalsIgnoringCase(to->scheme, "https")) {
    KQ_LOG(3, "Redirect of the gateway root ignored: not https to https.");
    return;
  }
  if (toParts->path.size() >= 2) return;
  std::string moved;
  for (size_t i = 0; i < baseURLString.size();) {
    if (baseURLString.compare(i, from->host.size(), from->host) == 0) {
      moved += to->host;
      i += from->host.size();
    } else {
      moved += baseURLString[i++];
    }
  }
  KQ_LOG(4, "Gateway root redirected; base URL now %s.", moved.c_str());
  baseURLString = moved;
}

void Keystal::deleteCookies() {
  size_t n = platform::CookieStore::shared()->deleteCookiesForUrl(baseURLString);
  KQ_LOG(6, "Deleted %zu cookies for %s.", n, baseURLString.c_str());
}

void Keystal::addNonLegacyClientHeader(platform::UrlRequest& request) const {
  uint32_t type = store.storeType();
  if (type == kStoreTypeStoreServicesViaLegacyGateway || type == kStoreTypeClassicGateway)
    platform::setHeader(request.headers, "X-Orvane-Gateway", store.defaultGateway.value_or(""));
}

platform::UrlRequest Keystal::getRequest(const std::optional<std::string>& path,
                                         const std::vector<std::string>& accept, const Headers& headers) const {
  platform::UrlRequest r;
  r.url = path ? URLStringByAppendingURLString(baseURLString, *path) : baseURLString;
  r.timeoutMs = kRequestTimeoutMs;
  for (auto& a : accept) platform::setHeader(r.headers, "accept", a);
  for (auto& [k, v] : headers) platform::setHeader(r.headers, k, v);
  addNonLegacyClientHeader(r);
  platform::setHeader(r.headers, "User-Agent", AsyncHTTP::buildUserAgentStringForStore(&store));
  r.method = "GET";
  return r;
}

platform::UrlRequest Keystal::postRequest(const std::optional<std::string>& path,
                                          const std::optional<std::vector<uint8_t>>& data) const {
  platform::UrlRequest r;
  r.url = path ? URLStringByAppendingURLString(baseURLString, *path) : baseURLString;
  r.timeoutMs = endsWithIgnoringCase(r.url, "/cgi/login") ? kLoginPostTimeoutMs : kRequestTimeoutMs;
  addNonLegacyClientHeader(r);
  r.method = "POST";
  platform::setHeader(r.headers, "User-Agent", AsyncHTTP::buildUserAgentStringForStore(&store));
  if (data) {
    platform::setHeader(r.headers, "CONTENT_LENGTH", std::to_string(data->size()));
    platform::setHeader(r.headers, "CONTENT_TYPE", "application/x-www-form-urlencoded");
    r.body = *data;
  }
  return r;
}

std::unique_ptr<AsyncHTTP> Keystal::issue(const platform::UrlRequest& request, bool redirect) {
  // The gateway's own store: its client identity and trust answers.
  auto http = AsyncHTTP::asyncHTTPWithRedirect(redirect, &store);
  const AsyncHTTP::ReplyLimit limit(kReplyLimitPage);  // the gateway answers with pages
  http->issueRequest(request, store.ignoreCertErrors);
  return http;
}

std::unique_ptr<AsyncHTTP> Keystal::httpsGet(const std::optional<std::string>& path,
                                             const std::vector<std::string>& accept, const Headers& headers,
                                             bool redirect) {
  return issue(getRequest(path, accept, headers), redirect);
}

std::unique_ptr<AsyncHTTP> Keystal::httpsPost(const std::optional<std::string>& path,
                                              const std::optional<std::vector<uint8_t>>& data, bool redirect) {
  return issue(postRequest(path, data), redirect);
}

void Keystal::checkLoginResult() {
  if (taskResult == kStatusSuccess) return;
  KQ_LOG(2, "Login failed. taskResult: %d.", taskResult);
  auto& alert = AlertMessageWrapper::sharedInstance();
  alert.setAlertPrompt(platform::localizedString("GatewayEnableGatewayKey"));
  alert.setAlertButtonTitle(platform::localizedString("OkButtonText"));
  if (taskResult >= 0 && taskResult < kResultCount && kResults[taskResult].messageKey)
    alert.setAlertMessage(platform::localizedString(kResults[taskResult].messageKey));
  if (taskResult == kStatusAuthenticationFailed)
    alert.setAlertPrompt(platform::localizedString("loginFailedTitleKey"));
  KQ_LOG(2, "Login failed message: %s", alert.alertMessage().c_str());
}

bool Keystal::handleRSANextTokenCode() {
  if (!store.useSoftToken()) return false;
  base::SecretString code(RSASoftTokenHelper::kPasscodePlaceholder);
  uint32_t secs = 0;
  if (!RSASoftTokenHelper::getNextRSAPasscode(store.pin.value_or(base::SecretString()), code, secs)) return false;
  passcode = std::move(code);
  return true;
}

bool Keystal::nextPasscode(bool afterNewPin) {
  if (!handleRSANextTokenCode()) {
    auto dialog = afterNewPin ? LoginDialogHelpers::requestNextPasscodeForNewPIN()
                              : LoginDialogHelpers::requestNextPasscode();
    if (!dialog || dialog->didCancel()) {
      KQ_LOG(4, "User cancelled the next token code dialog.");
      taskResult = kStatusUserCancelled;
      return false;
    }
    passcode = base::SecretString(dialog->fieldValueForName("Token"));
  }
  auto& update = storeLinks().updateRSAPasscode;
  if (storeLinked(update, "RSASoftTokenHelper updateRSAPasscode")) update(passcode);
  return true;
}

bool Keystal::beginLogonRound() {
  if (++rounds <= kMaxLogonRounds) return true;
  KQ_LOG(2, "Gateway still asking after %d rounds - failing.", kMaxLogonRounds);
  taskResult = kStatusUnexpectedResponse;
  return false;
}

std::optional<std::string> Keystal::convertAddressToSecureAddress(const std::string& address) {
  auto parsed = platform::urlPieces(address);
  if (parsed && base::equalsIgnoringCase(parsed->scheme, "https")) return address;
  std::string rest = address;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) rest = rest.substr(sep + 3);
  std::string out = "https://" + rest;
  if (!platform::urlPieces(out)) return std::nullopt;
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "//") == 0) out.resize(out.size() - 2);
  return out;
}

void Keystal::resolveAndUpdateAddress(const std::string& address) {
  auto secure = convertAddressToSecureAddress(address);
  auto parsed = secure ? platform::urlPieces(*secure) : std::nullopt;
  if (!parsed) return;
  baseURLString = "https://" + parsed->host;
  if (parsed->port) {
    if (*parsed->port >= 0 && *parsed->port <= 65535)
      baseURLString += ":" + std::to_string(*parsed->port);
    else
      KQ_LOG(2, "ERROR: Invalid port number: %d.", *parsed->port);
  }
}
