/*
 * Decides whether a URL belongs to the smart-card stack by reducing it to a server key and looking
 * that up in a locked set, which an all-requests switch can override.
 */
#include "smartcard/diva/diva_url_protocol_rules.h"

#include "base/ascii.h"
#include "platform/url_loading.h"

DivaURLProtocolRules& DivaURLProtocolRules::sharedInstance() {
  static DivaURLProtocolRules* shared = new DivaURLProtocolRules();  // lives for the process
  return *shared;
}

std::optional<std::string> DivaURLProtocolRules::serverKey(const std::string& url) {
  auto c = platform::splitUrl(url);
  if (!c || c->host.empty()) return std::nullopt;
  std::string scheme = base::toLowerAscii(c->scheme);
  int port = c->port ? *c->port : scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  return scheme + "://" + c->host + ":" + std::to_string(port);
}

void DivaURLProtocolRules::addServer(const std::string& url) {
  auto key = serverKey(url);
  if (!key) return;
  std::lock_guard lk(mu_);
  // A set keeps one entry per server, so a single removeServer undoes repeated adds.
  servers_.insert(*key);
}

void DivaURLProtocolRules::removeServer(const std::string& url) {
  auto key = serverKey(url);
  if (!key) return;
  std::lock_guard lk(mu_);
  servers_.erase(*key);
}

void DivaURLProtocolRules::useDivaStackForAllRequests() {
  std::lock_guard lk(mu_);
  alwaysUseDiva_ = true;
}

bool DivaURLProtocolRules::alwaysUseDiva() const {
  std::lock_guard lk(mu_);
  return alwaysUseDiva_;
}

bool DivaURLProtocolRules::isDivaUsedForServer(const std::string& url) const {
  auto key = serverKey(url);
  if (!key) return false;
  std::lock_guard lk(mu_);
  // The prefix test relies on serverKey having lowered the scheme; other schemes still need a
  // listed server.
  if (alwaysUseDiva_ && (key->rfind("http://", 0) == 0 || key->rfind("https://", 0) == 0)) return true;
  return servers_.count(*key) != 0;
}

bool DivaURLProtocolRules::empty() const {
  std::lock_guard lk(mu_);
  return servers_.empty() && !alwaysUseDiva_;
}

void DivaURLProtocolRules::clear() {
  std::lock_guard lk(mu_);
  servers_.clear();
}
