// Which listed store an address from outside means: six keys from the most
// to the least specific; the loose keys take a store only when it is the
// only one that matches.
#include <algorithm>
#include <cctype>

#include "platform/url_loading.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {

// Every absent component is written as this one text.
constexpr const char* kAbsent = "(null)";

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Parts {
  std::string scheme = kAbsent, host = kAbsent, port = kAbsent, path = kAbsent;
  bool hasHost = false, hasPort = false;

  std::string k1() const { return scheme + "://" + host + path; }
  std::string k2() const { return scheme + "://" + host + ":" + port + path; }
  std::string k3() const { return scheme + "://" + host + ":" + port; }
  std::string k4() const { return scheme + "://" + host; }
  std::string k5() const { return host + ":" + port; }
};

Parts partsOf(const std::optional<std::string>& text) {
  Parts p;
  if (!text) return p;
  auto c = platform::splitUrl(*text);
  if (!c) return p;
  p.scheme = c->scheme;
  p.path = lower(c->path);
  if (!c->host.empty()) p.host = lower(c->host), p.hasHost = true;
  if (c->port) p.port = std::to_string(*c->port), p.hasPort = true;
  return p;
}

// An address given without a scheme is a secure one.
Parts partsWithScheme(const std::optional<std::string>& text) {
  if (!text) return {};
  return partsOf(text->find("://") == std::string::npos ? "https://" + *text : *text);
}

// Scheme, host, port and path as one text; the port a scheme implies counts
// as written. Empty when the text names no host.
std::string wholeAddressKey(const std::string& text) {
  Parts p = partsWithScheme(text);
  if (!p.hasHost) return {};
  std::string scheme = lower(p.scheme);
  std::string port = p.hasPort ? p.port : scheme == "http" ? "80" : scheme == "https" ? "443" : kAbsent;
  std::string path = p.path == kAbsent ? "" : p.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return scheme + "://" + p.host + ":" + port + path;
}

}  // namespace

StoreManager::StorePtr StoreManager::storeForWholeAddress(const std::string& address) const {
  const std::string key = wholeAddressKey(address);
  if (key.empty()) return nullptr;
  for (auto& s : storeList_)
    if (s->address && wholeAddressKey(*s->address) == key) return s;
  return nullptr;
}

StoreManager::StorePtr StoreManager::storeForAddress(const std::optional<std::string>& address) const {
  // An address that names no host cannot mean a store; its absent parts
  // would otherwise equal those of any store address that does not parse.
  Parts given = partsWithScheme(address);
  if (!given.hasHost) return nullptr;

  const std::string k1 = given.k1();
  for (auto& s : storeList_) {
    if (partsOf(s->getConfigURL()).k1() == k1) return s;
    if (s->gateways)
      for (auto& g : *s->gateways)
        if (g && g->location && *g->location == k1) return s;
  }
  if (given.hasPort) {
    const std::string k2 = given.k2();
    for (auto& s : storeList_)
      if (partsOf(s->getConfigURL()).k2() == k2) return s;
  }
  auto only = [this](auto matches) -> StorePtr {
    StorePtr found;
    int count = 0;
    for (auto& s : storeList_)
      if (matches(*s)) found = s, ++count;
    return count == 1 ? found : nullptr;
  };
  if (given.hasPort) {
    if (auto s = only([&](Store& s) {
          Parts p = partsOf(s.address);
          return p.hasPort && p.k3() == given.k3();
        }))
      return s;
  }
  if (auto s = only([&](Store& s) { return partsOf(s.address).k4() == given.k4(); })) return s;
  if (given.hasPort) {
    if (auto s = only([&](Store& s) { return partsOf(s.address).k5() == given.k5(); })) return s;
  }
  return only([&](Store& s) { return partsWithScheme(s.address).host == given.host; });
}
