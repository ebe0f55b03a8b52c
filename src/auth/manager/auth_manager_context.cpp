#include "auth/manager/auth_manager_context.h"

#include "auth/manager/am_gateway.h"
#include "auth/token/ds_util.h"

std::shared_ptr<const AMGateway> AuthManagerContext::gateway() const {
  std::lock_guard lk(mu_);
  return gateway_;
}

void AuthManagerContext::setGateway(std::shared_ptr<const AMGateway> gateway) {
  std::lock_guard lk(mu_);
  gateway_ = std::move(gateway);
}

void AuthManagerContext::setGatewayRewriteMode(int32_t mode) {
  std::lock_guard lk(mu_);
  if (!gateway_) return;
  auto changed = gateway_->copy();
  changed->rewriteMode = mode;
  gateway_ = std::move(changed);
}

void AuthManagerContext::setPrimaryTokenWithURL(const Text& url, const TokenSecret& token) {
  if (!url || !token) return;
  std::string key = DSUtil::canonicalizeURL(*url);
  std::lock_guard lk(mu_);
  primaryTokenTable_.insert_or_assign(key, *token);
}

TokenSecret AuthManagerContext::primaryTokenWithURL(const Text& url, bool isURLCanonicalized) const {
  if (!url) return std::nullopt;
  std::string key = isURLCanonicalized ? *url : DSUtil::canonicalizeURL(*url);
  std::lock_guard lk(mu_);
  auto it = primaryTokenTable_.find(key);
  if (it == primaryTokenTable_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> AuthManagerContext::tokenServiceURLEnumerator() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> keys;
  for (auto& [k, v] : primaryTokenTable_) keys.push_back(k);
  return keys;
}

bool AuthManagerContext::clearTokenWithURL(const std::string& url) {
  std::lock_guard lk(mu_);
  primaryTokenTable_.erase(url);
  return true;
}

bool AuthManagerContext::clearAllTokens() {
  std::lock_guard lk(mu_);
  primaryTokenTable_.clear();
  return true;
}

std::map<std::string, base::SecretString> AuthManagerContext::primaryTokenTable() const {
  std::lock_guard lk(mu_);
  return primaryTokenTable_;
}

std::shared_ptr<AuthManagerContext> AuthManagerContext::copy() const {
  std::lock_guard lk(mu_);
  auto c = std::make_shared<AuthManagerContext>(gateway_ ? gateway_->copy() : nullptr, store_);
  c->primaryTokenTable_ = primaryTokenTable_;
  return c;
}
