#include "store/morvath_manager.h"

#include "store/alerts/alert_message_wrapper.h"
#include "store/ds/ds_xml.h"
#include "store/net/async_http.h"
#include "store/store.h"
#include "store/store_log.h"

std::optional<std::string> MorvathManager::createConfigUriFromHost(const std::optional<std::string>& host,
                                                                   bool useHttps) {
  // An empty text names no server either: no address to build on.
  if (!host || host->empty()) return std::nullopt;
  std::string uri = *host;
  if (!uri.starts_with("https://") && !uri.starts_with("http://")) uri = (useHttps ? "https://" : "http://") + uri;
  if (uri.ends_with("config.xml")) return uri;
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  return uri + kConfigPath;
}

bool MorvathManager::readAndParseConfigXMLForStore(Store& store) {
  setError(std::nullopt);
  auto url = store.getConfigURL();
  if (!url || url->empty()) {
    STORE_LOG(2, "ERROR: the store has no configuration URL");
    setError(base::Error("com.orvane.store", 1, "The store has no configuration URL."));
    return false;
  }
  AsyncHTTP http;
  http.store = &store;
  platform::UrlRequest request;
  request.url = *url;
  auto body = http.issueRequest(request, store.ignoreCertErrors);
  if (!AlertMessageWrapper::isHTTPRequestSuccessful(http.error(), http.response()) || !body) {
    STORE_LOG(2, "ERROR: the configuration %s could not be fetched (status %ld)", url->c_str(), http.statusCode());
    setError(http.error() ? http.error()
                          : std::optional<base::Error>(base::Error("com.orvane.store", 2, "No configuration.")));
    return false;
  }
  std::string why;
  if (!dsxml::Document::parse(*body, &why)) {
    STORE_LOG(2, "ERROR: the configuration %s is unreadable: %s", url->c_str(), why.c_str());
    setError(base::Error("com.orvane.store", 3, "The configuration is unreadable: " + why));
    return false;
  }
  return true;
}

MorvathManager::Tree MorvathManager::retrieveAppTree(Store&, bool) {
  STORE_LOG(2, "ERROR: the agent service's catalogue requests are not available");
  return nullptr;
}
