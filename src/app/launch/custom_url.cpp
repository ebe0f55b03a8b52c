#include "app/launch/custom_url.h"

#include <vector>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/split.h"

namespace {

}  // namespace

std::optional<std::string> CustomUrl::decodeValue(const std::string& text) {
  return base::percentDecodeUtf8(text);
}

CustomUrl::CustomUrl(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return;
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] != '[')
    if (size_t colon = authority.find(':'); colon != std::string::npos) authority.erase(colon);
  command_ = base::toLowerAscii(authority);

  size_t q = url.find('?', start);
  if (q == std::string::npos) return;
  size_t hash = url.find('#', q);
  if (hash != std::string::npos && hash < q) return;
  std::string query = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
  for (const auto& piece : base::splitAt(query, '&')) {
    auto kv = base::splitAt(piece, '=');
    if (kv.size() != 2) continue;
    std::string key = base::toLowerAscii(kv[0]);
    if (auto value = decodeValue(kv[1]))
      settingsDict_[key] = std::move(*value);
    else
      settingsDict_.erase(key);
  }
}

std::optional<std::string> CustomUrl::getParameterByKey(const std::string& key) const {
  auto it = settingsDict_.find(key);
  if (it == settingsDict_.end()) return std::nullopt;
  return it->second;
}

bool CustomUrl::isYes(const std::optional<std::string>& value) { return value && *value != "0"; }
