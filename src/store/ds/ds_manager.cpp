#include "store/ds/ds_manager.h"

#include <algorithm>
#include <climits>

#include "auth/token/ds_util.h"
#include "base/ascii.h"
#include "platform/client_name.h"
#include "platform/localized_strings.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/ds/ds_log.h"
#include "store/ds/ds_namespaces.h"
#include "store/net/http_helper.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {

constexpr const char* kAuthorization = "Authorization";
constexpr const char* kDeviceIdHeader = "X-Orvane-Device-ID";
constexpr const char* kDeviceStateHeader = "X-Orvane-Device-State";
constexpr const char* kErrorReasonHeader = "X-Orvane-Error-Reason";

bool sameIgnoringCase(const std::string& a, const char* b) { return base::equalsIgnoringCase(a, b); }

bool hasHeader(const DSManager::Headers& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return sameIgnoringCase(kv.first, name); });
}

// Sets name, replacing an entry of the same name in another case.
void setHeader(DSManager::Headers& headers, const char* name, const std::string& value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (sameIgnoringCase(it->first, name) && it->first != name)
      it = headers.erase(it);
    else
      ++it;
  }
  headers[name] = value;
}

bool isHttps(const std::string& url) {
  auto parts = platform::splitUrl(url);
  return parts && sameIgnoringCase(parts->scheme, "https");
}

std::string text(const char* key) { return platform::LocalizedStrings::main().localizedString(key); }

}  // namespace

DSManager::DSManager() {
  myClientName_ = "iOS_" + GetClientNameUUID().substr(0, 16);
  myClientHostName_ = "127.0.0.1";
  namespaceDict_ = {{dsns::kDefaultPrefix, dsns::kResources}, {dsns::kSubscriptionsPrefix, dsns::kSubscriptions}};
  m_iconRequestQueue = std::make_unique<platform::OperationQueue>(kIconQueueName, kIconQueueWidth);
}

DSManager::~DSManager() { clearIconDownloadQueue(); }

std::optional<base::Error> DSManager::error() const {
  std::lock_guard lk(mu_);
  return error_;
}

void DSManager::setError(std::optional<base::Error> error) {
  std::lock_guard lk(mu_);
  error_ = std::move(error);
}

std::optional<platform::UrlResponse> DSManager::urlResponse() const {
  std::lock_guard lk(mu_);
  return urlResponse_;
}

void DSManager::setUrlResponse(std::optional<platform::UrlResponse> response) {
  std::lock_guard lk(mu_);
  urlResponse_ = std::move(response);
}

// --- discovery URL --------------------------------------------------------------------------

std::optional<std::string> DSManager::createConfigUriFromHost(const std::optional<std::string>& host, bool useHttps) {
  if (!host) {
    DS_LOG(2, "Failure: hostname is nil !");
    return std::nullopt;
  }
  std::string scheme = "http://";
  std::string h = *host;
  // The prefixes are looked for anywhere but always cut from the front.
  if (base::containsIgnoringCase(h, "https://")) {
    scheme = "https://";
    h.erase(0, std::min<size_t>(8, h.size()));
  }
  if (base::containsIgnoringCase(h, "http://")) h.erase(0, std::min<size_t>(7, h.size()));
  if (useHttps) scheme = "https://";
  std::string url = scheme + h;
  std::string lowered = base::toLowerAscii(url);
  static const std::string kSuffix = "/discovery";
  if (lowered.size() < kSuffix.size() || lowered.compare(lowered.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    url += kSuffix;
  return url;
}

// --- requests -------------------------------------------------------------------------------

std::string DSManager::responseMediaType(const platform::UrlResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  size_t start = type.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : type.substr(start);
}

int DSManager::checkResponseStringForStatus(const std::optional<platform::UrlResponse>& response, const Text&) {
  if (!response) return kStatusOther;
  switch (response->statusCode) {
    case 200:
    case 202:
      return kStatusAccepted;
    case 401:
      return kStatusUnauthorized;
    case 404:
      return kStatusNotFound;
    default:
      return kStatusOther;
  }
}

bool DSManager::issueHTTPRequest(const std::string& url, const std::string& translatedURL, const Text& sendData,
                                 const Text& sendMethod, const Text& contentType, Headers* headers, double timeout,
                                 std::optional<base::Error>* error, std::optional<platform::UrlResponse>* urlResponse,
                                 std::optional<Bytes>* responseData, const Types* responseContentTypes) {
  Headers own;
  Headers& h = headers ? *headers : own;
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  Store* s = store_;
  if (s) {
    if (s->authToken && !s->authToken->empty() && !hasHeader(h, kAuthorization))
      setHeader(h, kAuthorization, s->authToken->reveal());
    if (s->deviceId && !s->deviceId->empty()) setHeader(h, kDeviceIdHeader, *s->deviceId);
  }
  auto body = HttpHelper::issueRequestToServer(translatedURL, sendData, sendMethod, contentType, h, timeout,
                                               s && s->ignoreCertErrors, s, &err, &response);
  if (error) *error = err;
  if (urlResponse) *urlResponse = response;
  if (responseData) *responseData = body;

  int status = checkResponseStringForStatus(response, std::nullopt);
  if (status != kStatusAccepted) {
    DS_LOG(4, "Response status: %d for request URL: %@", status, url.c_str());
    return false;
  }

  if (auto state = response->header(kDeviceStateHeader)) {
    bool wipe = sameIgnoringCase(*state, "Wipe"), lock = !wipe && sameIgnoringCase(*state, "Lock");
    if (wipe || lock) {
      // A command that ends the user's data is taken only from a server
      // whose identity was checked: an https answer reaches us only over a
      // certificate that verified or matched the store's pinned one.
      std::string answeredFrom = response->url.empty() ? translatedURL : response->url;
      if (!isHttps(answeredFrom) || !s) {
        DS_LOG(2, "Ignoring device state %@ from %@: not an authenticated https reply.", state->c_str(),
               url.c_str());
      } else {
        auto& manager = StoreManager::sharedStoreManager();
        if (wipe)
          manager.wipeStore(*s);
        else
          manager.lockStore(*s);
        if (responseData) responseData->reset();
        return true;
      }
    }
  }

  if (!responseContentTypes || responseContentTypes->empty()) return true;
  std::string type = responseMediaType(*response);
  bool accepted = std::find(responseContentTypes->begin(), responseContentTypes->end(), type) !=
                  responseContentTypes->end();
  if (!accepted) DS_LOG(3, "Reply of media type '%@' not accepted for %@.", type.c_str(), url.c_str());
  return accepted;
}

bool DSManager::issueRequestToServer(const std::string& url, const std::string& translatedURL, const Text& sendData,
                                     const Text& sendMethod, const Text& contentType, Headers* headers,
                                     double timeout, std::optional<base::Error>* error,
                                     std::optional<platform::UrlResponse>* urlResponse,
                                     std::optional<Bytes>* responseData, const Types* responseContentTypes,
                                     bool serviceURL, bool ipcRequest) {
  Headers own;
  Headers& h = headers ? *headers : own;
  Store* s = store_;
  if (s && s->authToken && !s->authToken->empty() && !hasHeader(h, kAuthorization))
    setHeader(h, kAuthorization, s->authToken->reveal());

  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  auto finish = [&](bool result) {
    if (error) *error = err;
    if (urlResponse) *urlResponse = response;
    return result;
  };
  if (issueHTTPRequest(url, translatedURL, sendData, sendMethod, contentType, &h, timeout, &err, &response,
                       responseData, responseContentTypes))
    return finish(true);

  bool cancelledAuth = err && err->code == platform::kUrlErrorUserCancelledAuthentication;
  bool cancelledByUser = response && response->statusCode == 900;
  if (cancelledAuth || cancelledByUser) {
    DS_LOG(2, "ERROR: User cancelled or cert trust failed.  Return no success.");
    return finish(false);
  }
  if (!s) return finish(false);
  s->kqTunnelOpen = false;
  s->setLoggedIn(false);
  // What made the request fail stands unless the logon says something else.
  std::optional<base::Error> requestError = std::move(err);
  err.reset();
  if (ipcRequest) {
    DS_LOG(4, "IPC request: no logon attempt.");
    return finish(false);
  }

  bool loggedOn = serviceURL ? s->loginWithAuthManagerForServiceURL(url, std::nullopt, h, std::nullopt, &err)
                             : s->loginWithAuthManagerForResourceURL(url, h, std::nullopt, &err);
  if (!loggedOn) {
    DS_LOG(2, "ERROR: logon for %@ failed.", url.c_str());
    if (!err) err = std::move(requestError);
    return finish(false);
  }

  std::string retryURL = s->getTranslatedURLForURL(url);
  bool accepted = issueHTTPRequest(url, retryURL, sendData, sendMethod, contentType, &h, timeout, &err, &response,
                                   responseData, responseContentTypes);
  if (response) {
    if (auto challenge = response->header("Www-Authenticate")) {
      auto pairs = DSUtil::parsePairs(*challenge);
      auto reason = pairs.find("reason");
      if (reason != pairs.end() && reason->second == "gatewayclaimsinconsistent") {
        DS_LOG(2, "Set didReceiveErrorGatewayClaimsInconsistent.");
        s->didReceiveErrorGatewayClaimsInconsistent = true;
      }
    }
  }
  return finish(accepted);
}

bool DSManager::checkForGenericError(bool flag) {
  if (flag) return false;
  auto err = error();
  auto response = urlResponse();
  if (err && err->domain == platform::kUrlErrorDomain && err->code == platform::kUrlErrorDataLengthExceedsMaximum) {
    // The answer itself came (status 200): the alert says what was wrong with it.
    auto& w = AlertMessageWrapper::sharedInstance();
    w.setAlertPrompt(text("EditStoreErrorTitleKey"));
    w.setAlertMessage(text("StoreReplyTooLongMessageKey"));
  } else if (!AlertMessageWrapper::isHTTPRequestSuccessful(err, response)) {
    AlertMessageWrapper::generateHTTPErrorMessageFromUrlResponse(response, err);
  } else {
    auto& w = AlertMessageWrapper::sharedInstance();
    w.setAlertPrompt(text("StoreServerConnectionErrorTitleKey"));
    w.setAlertMessage(text("StoreServerConnectionErrorMessageKey"));
  }
  return true;
}

std::string DSManager::headersText(const platform::HeaderList& headers) {
  std::string out;
  for (auto& [k, v] : headers) out += k + ": " + v + "\n";
  return out;
}

bool DSManager::handle404ErrorCase(const std::optional<platform::UrlResponse>& response) {
  DS_LOG(2, "Recieved 404 response with headers : %@ ",
         headersText(response ? response->headers : platform::HeaderList{}).c_str());
  if (!response) return false;
  auto reason = response->header(kErrorReasonHeader);
  if (!reason) return false;
  if (sameIgnoringCase(*reason, "ResourceDisabled")) {
    Store::showAlertViewWithTitle(text("MaintenenceModeTitleKey"), text("MaintenenceModeAppDisabled"));
    return true;
  }
  if (sameIgnoringCase(*reason, "ResourceNotFound")) {
    Store::showAlertViewWithTitle(text("AppNotFoundTitleKey"), text("AppNotFoundDescriptionKey"));
    return true;
  }
  return false;
}

// --- XML helpers ----------------------------------------------------------------------------

DSManager::Text DSManager::getStringValue(xmlNode* node, const std::string& path, const dsxml::Namespaces* namespaces) {
  if (!node) return std::nullopt;
  dsxml::XPath xpath(node->doc, namespaces);
  return xpath.stringValue(node, path);
}

std::optional<std::vector<std::string>> DSManager::getStringValueArray(xmlNode* node, const std::string& path,
                                                                       const dsxml::Namespaces* namespaces) {
  if (!node) return std::nullopt;
  dsxml::XPath xpath(node->doc, namespaces);
  return xpath.stringValues(node, path);
}

bool DSManager::ParseVersion(const Text& version, int* outMajor, int* outMinor, int* outputBuild) {
  if (!version) return false;
  int* outs[] = {outMajor, outMinor, outputBuild};
  size_t index = 0, start = 0;
  for (;;) {
    size_t dot = version->find('.', start);
    std::string part = version->substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      DS_LOG(2, "The input version string contains invalid characters: %@.", version->c_str());
      return false;
    }
    if (index < 3 && outs[index]) {
      // Larger numbers than an int holds stay at its largest.
      long long v = 0;
      for (char c : part) v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
      *outs[index] = int(v);
    }
    ++index;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}
