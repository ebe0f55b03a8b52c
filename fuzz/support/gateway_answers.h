#pragma once
// Gateway pages served in place of the network, for the gateway logon
// targets. The input holds the answers, separated by a line "--"; each is
// "STATUS COOKIES LOCATION" on its first line (COOKIES: letters the target
// maps to cookies, LOCATION "-" for none), then the page. At most 64.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url_loading.h"

namespace fuzzsupport {

struct GatewayAnswer {
  long status = 200;
  std::string cookies, location, page;
};

inline std::vector<GatewayAnswer> parseGatewayAnswers(const std::string& input) {
  std::vector<GatewayAnswer> out;
  size_t at = 0;
  while (at <= input.size() && out.size() < 64) {
    size_t end = input.find("\n--\n", at);
    std::string chunk = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    GatewayAnswer a;
    size_t nl = chunk.find('\n');
    std::istringstream head(chunk.substr(0, nl));
    std::string status;
    head >> status >> a.cookies >> a.location;
    a.status = std::atol(status.c_str());
    if (a.status < 100 || a.status > 599) a.status = 200;
    a.page = nl == std::string::npos ? std::string() : chunk.substr(nl + 1);
    out.push_back(std::move(a));
    if (end == std::string::npos) break;
    at = end + 4;
  }
  return out;
}

// Answers request with a: its status, the given cookies ("name=value"), its
// location and its page.
inline void serveGatewayAnswer(const platform::UrlRequest& request, const GatewayAnswer& a,
                               const std::vector<std::string>& cookies,
                               const std::shared_ptr<platform::UrlProtocolClient>& client) {
  platform::UrlResponse r;
  r.url = request.url;
  r.statusCode = a.status;
  for (const auto& c : cookies) r.headers.emplace_back("Set-Cookie", c + "; Path=/");
  if (!a.location.empty() && a.location != "-") r.headers.emplace_back("Location", a.location);
  client->didReceiveResponse(r);
  if (!a.page.empty()) client->didLoadData(std::vector<uint8_t>(a.page.begin(), a.page.end()));
  client->didFinish();
}

}  // namespace fuzzsupport
