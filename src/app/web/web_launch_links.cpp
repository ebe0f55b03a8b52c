#include "app/web/web_launch_links.h"

#include "app/web/web_log.h"
#include "auth/net/async_http.h"
#include "base/utf.h"
#include "platform/url_loading.h"
#include "store/store.h"

#define LINK_LOG(level, ...) OrvLog("WebLaunchLinks", level, weblog::kMessage, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace weblinks {

bool isLaunchFileLink(const std::string& url) {
  auto pieces = platform::urlPieces(url);
  if (!pieces) return false;
  const std::string& path = pieces->path;
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A name that is only ".rxp" has no extension.
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "rxp") == 0;
}

bool isFromSite(const std::string& url, const std::string& site) { return platform::sameOrigin(url, site); }

std::optional<std::string> fetchLaunchFile(const std::string& url, Store* store) {
  platform::UrlRequest request;
  request.url = url;
  request.maxBodyBytes = kReplyLimitLaunchFile;
  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, store);
  auto body = http->issueRequest(request, store && store->ignoreCertErrors);
  if (http->statusCode() != 200 || !body) {
    LINK_LOG(weblog::kError, "The launch file could not be read (status %d).", int(http->statusCode()));
    return std::nullopt;
  }
  std::string text(body->begin(), body->end());
  if (!base::isValidUtf8(text)) {
    LINK_LOG(weblog::kError, "The launch file is not UTF-8 text.");
    return std::nullopt;
  }
  return text;
}

}  // namespace weblinks
