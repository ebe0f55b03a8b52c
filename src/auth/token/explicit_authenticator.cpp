#include "auth/token/explicit_authenticator.h"

#include <strings.h>

#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "auth/token/common_forms_parser.h"
#include "auth/token/device_manager.h"
#include "auth/token/ds_util.h"
#include "auth/token/gateway_route.h"
#include "auth/token/protocol_constants.h"
#include "auth/token/token_manager.h"
#include "platform/clock.h"
#include "runtime/log/orv_log.h"

#define EA_LOG(level, ...) OrvLog("ExplicitAuthenticator.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define EA_NWLOG(level, ...) \
  OrvLog("ExplicitAuthenticator.m,NWREQUEST", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace tp = token_protocol;

namespace {

uint64_t nowMs() { return platform::clock().monotonicMs(); }

// base, then path: directly when it begins with "/", else after one.
std::string withPath(const std::string& base, const std::optional<std::string>& path) {
  if (!path || path->empty()) return base;
  return base + ((*path)[0] == '/' ? "" : "/") + *path;
}

}  // namespace

ExplicitAuthenticator::ExplicitAuthenticator(const std::string& explicitURL, std::shared_ptr<AsyncHTTP> httpClient,
                                             const Text& tokenServiceId, const Text& tokenServiceURL,
                                             const Text& lifeTime, const Text& languageHeader, bool ignoreCertErrors)
    : initialized_(true),
      httpClient_(std::move(httpClient)),
      lifeTime_(lifeTime),
      explicitLoginURL_(explicitURL),
      tokenServiceId_(tokenServiceId),
      tokenServiceURL_(tokenServiceURL),
      languageHeader_(languageHeader),
      lastResponseReceivedMs_(nowMs()),
      ignoreCertErrors_(ignoreCertErrors) {}

const std::vector<std::string>& ExplicitAuthenticator::acceptTypes() {
  static const std::vector<std::string> kTypes = {tp::kRequestTokenResponseType, tp::kAuthenticateResponseType,
                                                  "text/xml"};
  return kTypes;
}

std::shared_ptr<LoginResult> ExplicitAuthenticator::authenticateWithActionType(
    int32_t actionType, const std::optional<FormValues>& formsParameters) {
  if (!initialized_ || !httpClient_) {
    EA_LOG(2, "ERROR: Not initialized yet.");
    return nullptr;
  }
  return step(actionType, formsParameters);
}

std::shared_ptr<LoginResult> ExplicitAuthenticator::step(int32_t actionType,
                                                         const std::optional<FormValues>& formsParameters) {
  auto result = std::make_shared<LoginResult>();
  AsyncHTTP& http = *httpClient_;
  switch (actionType) {
    case kLoginActionLogin: {
      RequestToken request(lifeTime_, std::string(), tokenServiceId_, tokenServiceURL_);
      std::optional<TokenManager::Headers> extra;
      if (formsParameters) {
        extra.emplace();
        for (auto& [name, value] : *formsParameters) (*extra)[name] = value.reveal();
      }
      TokenManager::sendTokenRequestWithUrl(explicitLoginURL_, http, request, std::nullopt, languageHeader_,
                                            acceptTypes(), extra, ignoreCertErrors_);
      if (extra)
        for (auto& [name, value] : *extra) base::secureWipe(value);
      break;
    }
    case kLoginActionSubmit:
      httpPostRequestWithURL(currentFormsURL_, formsParameters, acceptTypes());
      break;
    case kLoginActionCancel:
      httpPostRequestWithURL(currentCancelURL_, std::nullopt, acceptTypes());
      break;
    default:
      EA_LOG(2, "Unsupported Action in DS Authentication: %d.", int(actionType));
      return result;
  }

  if (http.data().empty()) return result;
  long status = http.statusCode();
  const std::string& url = http.request().url;
  if (status != 200) {
    EA_NWLOG(5, "Type=\"Error\" URL=\"%@\" Expected_status_code=\"200\" Received_status_code=\"%lu\".", url.c_str(),
             (unsigned long)status);
  } else if (DSUtil::contentTypeBeginsWith(http.response(), tp::kRequestTokenResponseType).value_or(true)) {
    result->primaryToken = RequestTokenResponse::requestTokenResponseWithData(http.data(), nullptr);
    result->protocolState = kProtocolStateToken;
    lastResponseReceivedMs_ = nowMs();
  } else if (*DSUtil::contentTypeBeginsWith(http.response(), tp::kAuthenticateResponseType)) {
    std::shared_ptr<const CommonFormsParser> parser;
    result->protocolState = processFormResponseStateWithData(http.data(), &parser);
    if (result->protocolState == kProtocolStateError) {
      EA_LOG(4, "Unable to connect to the Delivery Services.");
    } else if (parser->status() && strcasecmp(parser->status()->c_str(), "error-bad-request") == 0 &&
               result->protocolState == kProtocolStateFailed && (state_ == 0 || state_ == 1) &&
               nowMs() - lastResponseReceivedMs_ > kRestartAfterMs && !restarting_) {
      // The server lost the logon: start again and repeat the user's step
      // once (never again from within the restart).
      http.clearData();
      restarting_ = true;
      auto first = step(kLoginActionLogin, std::nullopt);
      if (first->protocolState == kProtocolStateForm) {
        EA_LOG(4, "Got initial login form.");
        auto repeated = step(actionType, formsParameters);
        restarting_ = false;
        return repeated;
      }
      restarting_ = false;
      EA_LOG(2, "setProtocolState: Error.");
      result->protocolState = kProtocolStateError;
      return result;
    } else {
      takeForm(*result, parser);
    }
  } else {
    EA_NWLOG(5, "Type=\"Error\" %@ received unknown content type: %@.", url.c_str(),
             http.response()->header("Content-Type").value_or("").c_str());
  }
  http.clearData();
  return result;
}

void ExplicitAuthenticator::takeForm(LoginResult& result, const std::shared_ptr<const CommonFormsParser>& parser) {
  result.formsParser = parser;
  currentStateContext_ = parser->stateContext();
  // The location's scheme, host and port; its own path takes no part.
  std::string base = DSUtil::baseURLWithURL(explicitLoginURL_).value_or(std::string());
  currentFormsURL_ = withPath(base, parser->postBackURL());
  currentCancelURL_ = withPath(base, parser->cancelPostBackURL());
  lastResponseReceivedMs_ = nowMs();
  state_ = result.protocolState;
}

int32_t ExplicitAuthenticator::processFormResponseStateWithData(const std::vector<uint8_t>& data,
                                                                std::shared_ptr<const CommonFormsParser>* parser) {
  std::optional<base::Error> error;
  auto forms = CommonFormsParser::initWithXMLData(data, &error);
  if (parser) *parser = forms;
  if (!forms) {
    EA_LOG(2, "ERROR: form reply unreadable: %@", error ? error->description().c_str() : "");
    return kProtocolStateError;
  }
  if (forms->isFailedResult()) {
    EA_LOG(4, "Set failed state.");
    return kProtocolStateFailed;
  }
  if (forms->isCancelledResult()) return kProtocolStateNotInitialised;
  if (forms->isMoreInfoResult() || forms->isUpdateCredentialResult())
    return forms->isFailureMessageForm() ? kProtocolStateFailureMessage : kProtocolStateForm;
  return kProtocolStateError;
}

void ExplicitAuthenticator::httpPostRequestWithURL(const std::string& url,
                                                   const std::optional<FormValues>& formParameters,
                                                   const std::vector<std::string>& acceptTypes) {
  AsyncHTTP& http = *httpClient_;
  platform::UrlRequest request;
  if (auto translated = gateway_route::translatedURLWithDirectURL(url)) request.url = *translated;
  request.method = "POST";
  if (auto gateway = gateway_route::gatewayHost()) platform::setHeader(request.headers, tp::kGatewayHeader, *gateway);
  auto store = lastUsedStoreOfManager();
  DeviceManager::sharedDeviceManager().addDeviceIdentification(request.headers, store.get());
  platform::setHeader(request.headers, "Accept", TokenManager::acceptHeaderValue(acceptTypes));
  platform::setHeader(request.headers, "Content-Type", tp::kFormUrlEncodedType);
  // Off for good on the shared object: a form post's 302 ends the step.
  http.redirect = false;
  if (formParameters) {
    std::map<std::string, std::string> plain;
    for (auto& [name, value] : *formParameters) plain[name] = value.reveal();
    std::string body = DSUtil::pairsWithDictionary(plain);
    request.body.assign(body.begin(), body.end());
    base::secureWipe(body);
    for (auto& [name, value] : plain) base::secureWipe(value);
  }
  if (request.url.empty()) EA_LOG(2, "ERROR: no gateway to reach %@.", url.c_str());
  http.issueRequest(request, ignoreCertErrors_);
  base::secureWipe(request.body);
}
