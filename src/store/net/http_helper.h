#pragma once
// One blocking store request: the request filled with method, body, content
// type and headers (and, for a store behind the legacy gateway, the gateway
// and device headers), one AsyncHTTP exchange, an HTML redirect page
// followed, and the body returned only for the statuses 200 and 202.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/url_loading.h"

class AsyncHTTP;
class Store;

class HttpHelper {
 public:
  using Bytes = std::vector<uint8_t>;
  using Text = std::optional<std::string>;
  using Headers = std::map<std::string, std::string>;

  // Redirects followed, bound to store; none for an unusable URL text.
  static std::optional<Bytes> issueRequestToServer(const std::string& url, const Text& sendData, const Text& sendMethod,
                                                   const Text& contentType, const Headers& headers, double timeout,
                                                   bool ignoreCertErrors, Store* store,
                                                   std::optional<base::Error>* error,
                                                   std::optional<platform::UrlResponse>* urlResponse);
  // The request object, the URL request and urlResponse are required: without
  // one of them nothing is sent.
  static std::optional<Bytes> issueRequestToServerInternal(AsyncHTTP* http, platform::UrlRequest* request,
                                                           const Text& sendData, const Text& sendMethod,
                                                           const Text& contentType, const Headers& headers,
                                                           double timeout, bool ignoreCertErrors, Store* store,
                                                           std::optional<base::Error>* error,
                                                           std::optional<platform::UrlResponse>* urlResponse);

  // Percent-escapes (UTF-8) what may not stand in a URL: spaces, control
  // characters and non-ASCII; every other printable ASCII character stays.
  static std::string encodeURL(const std::string& text);
};
