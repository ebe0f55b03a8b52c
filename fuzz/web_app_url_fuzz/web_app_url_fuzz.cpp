// What a SaaS single sign-on answer carries: its body is taken as the
// application's URL and goes through the secure browser app's scheme and the
// gateway's direct form; each line is also form-encoded. Only the URL's own
// leading scheme changes, only a text beginning with the gateway's prefix is
// converted, and the form encoding decodes back to its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/web/web_app_launcher.h"

namespace {

const std::string kGateway = "https://gw.example.test:8443";

bool startsWithNoCase(const std::string& text, const std::string& head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(head[i])))
      return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines{input};
  size_t start = 0;
  for (size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(input.substr(start, nl - start));
  lines.push_back(input.substr(start));

  for (const std::string& line : lines) {
    if (auto glimmet = WebAppLauncher::prepareGlimmetURL(line)) {
      const size_t mark = line.find("://");
      if (mark == std::string::npos) std::abort();
      const std::string scheme = glimmet->substr(0, glimmet->find("://"));
      if (scheme != WebAppLauncher::kSecureBrowserScheme && scheme != WebAppLauncher::kSecureBrowserSecureScheme)
        std::abort();
      if (glimmet->substr(scheme.size()) != line.substr(mark)) std::abort();
    }

    const std::string direct = WebAppLauncher::deCVPNizeURL(line, kGateway);
    if (direct != line) {
      if (!startsWithNoCase(line, kGateway + "/cvpn/")) std::abort();
      if (!startsWithNoCase(direct, "http") || direct.find("://") == std::string::npos) std::abort();
      if (direct.size() > line.size()) std::abort();
    }
    if (WebAppLauncher::deCVPNizeURL(line, "") != line) std::abort();

    if (auto encoded = URLEncodedString(line)) {
      std::string decoded;
      for (size_t i = 0; i < encoded->size(); ++i) {
        const char c = (*encoded)[i];
        if (c == '+') {
          decoded += ' ';
        } else if (c == '%') {
          if (i + 2 >= encoded->size()) std::abort();
          const int hi = hexValue((*encoded)[i + 1]), lo = hexValue((*encoded)[i + 2]);
          if (hi < 0 || lo < 0) std::abort();
          decoded += char(hi * 16 + lo);
          i += 2;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~') {
          decoded += c;
        } else {
          std::abort();
        }
      }
      if (decoded != line) std::abort();
    }
  }
  return 0;
}
