// What the gateway sends the secure-browse protocol: a rewrite-mode answer,
// redirect targets and Location values, and "Set-Cookie" fields, each line of
// the input playing every part. The direct form may only come from a text
// under the rewrite base, and the rewrite path is one plain segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/web/secure_browse_protocol.h"

namespace {

const std::string kBase = "https://gw.example:8443/cvpnx";

bool startsWithNoCase(const std::string& text, const std::string& head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (auto path = SecureBrowseProtocol::rewritePathFromAnswer(200, input)) {
    if (!SecureBrowseProtocol::isUsableRewritePath(*path) || path->find('/') != std::string::npos)
      std::abort();
  }
  if (SecureBrowseProtocol::rewritePathFromAnswer(404, input)) std::abort();

  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(input.substr(start, nl - start));
  lines.push_back(input.substr(start));

  for (const std::string& line : lines) {
    std::string direct = SecureBrowseProtocol::deCVPNizeURL(line, kBase);
    if (direct != line) {
      if (line.rfind(kBase + "/", 0) != 0) std::abort();
      if (!startsWithNoCase(direct, "http://") && !startsWithNoCase(direct, "https://")) std::abort();
    }
    std::string path = SecureBrowseProtocol::pathFromURL(line);
    if (path.size() > line.size() || line.compare(line.size() - path.size(), path.size(), path) != 0)
      std::abort();
    for (const std::string& original : {std::string("https://h.example:8443/x"), line})
      (void)SecureBrowseProtocol::redirectTarget(original, kBase + "/" + line, line, kBase);
  }
  for (auto& c : platform::CookieStore::cookiesFromResponse("https://a.example.test/p", lines)) {
    if (c.domain != "a.example.test" && c.domain != "example.test") std::abort();
  }
  return 0;
}
