#include "store/mobile_app_url.h"

#include <cctype>
#include <cstring>

std::optional<UrlResource> parseUrlResource(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c)) return std::nullopt;
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      return std::nullopt;
  }
  UrlResource out;
  size_t colon = text.find(':');
  bool schemed = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  for (size_t i = 1; schemed && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') schemed = false;
  }
  if (schemed) {
    out.scheme = text.substr(0, colon);
    out.resource = text.substr(colon + 1);
  } else {
    out.resource = text;
  }
  return out;
}

std::vector<std::string> pathComponents(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  if (text[0] == '/') parts.push_back("/");
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (text.size() > 1 && text.back() == '/') parts.push_back("/");
  return parts;
}

std::optional<std::string> appUrlFileName(const std::string& appUrl) {
  auto url = parseUrlResource(appUrl);
  if (!url || url->resource.empty()) return std::nullopt;
  // The first characters go as the address's start: "//" and one more, else
  // one.
  std::string rest = url->resource.rfind("//", 0) == 0 ? url->resource.substr(std::min<size_t>(3, url->resource.size()))
                                                       : url->resource.substr(1);
  auto parts = pathComponents(rest);
  if (parts.size() <= 1) return std::nullopt;
  return parts.back();
}
