#include "store/net/http_helper.h"

#include "auth/manager/authentication_manager.h"
#include "auth/net/async_http.h"
#include "base/percent.h"
#include "runtime/log/orv_log.h"
#include "store/store.h"

#define HELPER_LOG(level, ...) OrvLog("HttpHelper.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kGatewayHeader = "X-Orvane-Gateway";
constexpr const char* kDeviceIdHeader = "X-Orvane-Device-ID";

}  // namespace

std::optional<HttpHelper::Bytes> HttpHelper::issueRequestToServer(
    const std::string& url, const Text& sendData, const Text& sendMethod, const Text& contentType,
    const Headers& headers, double timeout, bool ignoreCertErrors, Store* store, std::optional<base::Error>* error,
    std::optional<platform::UrlResponse>* urlResponse) {
  auto parts = platform::splitUrl(url);
  if (!parts || parts->host.empty()) {
    HELPER_LOG(2, "ERROR: unusable URL %@.", url.c_str());
    return std::nullopt;
  }
  platform::UrlRequest request;
  request.url = url;
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, store);
  return issueRequestToServerInternal(http.get(), &request, sendData, sendMethod, contentType, headers, timeout,
                                      ignoreCertErrors, store, error, urlResponse);
}

std::optional<HttpHelper::Bytes> HttpHelper::issueRequestToServerInternal(
    AsyncHTTP* http, platform::UrlRequest* request, const Text& sendData, const Text& sendMethod,
    const Text& contentType, const Headers& headers, double timeout, bool ignoreCertErrors, Store* store,
    std::optional<base::Error>* error, std::optional<platform::UrlResponse>* urlResponse) {
  if (!http || !request || !urlResponse) {
    HELPER_LOG(2, "ERROR: issueRequestToServerInternal needs a request object, a request and a response.");
    return std::nullopt;
  }
  // The request's own time-out equals the one given, so no extra response timer is made.
  request->timeoutMs = timeout <= 0 ? 0 : uint32_t(timeout * 1000.0);
  if (sendData) request->body.assign(sendData->begin(), sendData->end());
  if (sendMethod) {
    request->method = *sendMethod;
    if (contentType) platform::setHeader(request->headers, "Content-Type", *contentType);
  }
  for (auto& [name, value] : headers) platform::setHeader(request->headers, name, value);

  if (store && store->storeType() == kStoreTypeStoreServicesViaLegacyGateway) {
    if (!AuthenticationManager::sharedAuthenticationManager().isPortivoInternal() &&
        !platform::findHeader(request->headers, kGatewayHeader) && store->defaultGateway)
      platform::setHeader(request->headers, kGatewayHeader, *store->defaultGateway);
    if (store->deviceId && !store->deviceId->empty() && !platform::findHeader(request->headers, kDeviceIdHeader))
      platform::setHeader(request->headers, kDeviceIdHeader, *store->deviceId);
  }

  http->store = store;
  http->issueRequest(*request, ignoreCertErrors, timeout);
  http->tryMetaRefreshRedirect();
  *urlResponse = http->response();
  if (error) *error = http->error();

  long status = http->statusCode();
  // A body that broke off (or grew past its limit) under a good status is
  // no reply: what came of it would pass for the whole.
  if (http->error()) {
    HELPER_LOG(2, "ERROR: the reply failed after status %d: %s", int(status), http->error()->description().c_str());
    return std::nullopt;
  }
  if (!http->data().empty() && (status == 200 || status == 202)) return http->data();
  HELPER_LOG(6, "ERROR: Bad status.");
  HELPER_LOG(2, "Bad response from server in HttpHelper. There is NO RXP FILE. Status Code:%d ", int(status));
  return std::nullopt;
}

std::string HttpHelper::encodeURL(const std::string& text) { return base::encodeURL(text); }
