#pragma once
// The authentication state of one store: the gateway chosen for it and the
// primary tokens its user was issued, one per token service. The manager's
// queue, the controllers' queues and callers all touch it, so every read
// and write takes its lock; the gateway is replaced, never changed in place.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/token/token_messages.h"

class AMGateway;
class Store;

class AuthManagerContext {
 public:
  using Text = std::optional<std::string>;

  AuthManagerContext() = default;
  AuthManagerContext(std::shared_ptr<const AMGateway> gateway, std::shared_ptr<Store> store)
      : gateway_(std::move(gateway)), store_(std::move(store)) {}

  std::shared_ptr<const AMGateway> gateway() const;
  void setGateway(std::shared_ptr<const AMGateway> gateway);
  // The gateway again with another rewrite mode; nothing without a gateway.
  void setGatewayRewriteMode(int32_t mode);
  // None only in the context made at start-up.
  const std::shared_ptr<Store>& store() const { return store_; }

  // Kept under the canonical form of the URL; nothing when either is missing.
  void setPrimaryTokenWithURL(const Text& url, const TokenSecret& token);
  TokenSecret primaryTokenWithURL(const Text& url, bool isURLCanonicalized = false) const;
  std::vector<std::string> tokenServiceURLEnumerator() const;
  // Removes exactly that key.
  bool clearTokenWithURL(const std::string& url);
  bool clearAllTokens();
  // A copy of the table.
  std::map<std::string, base::SecretString> primaryTokenTable() const;

  std::shared_ptr<AuthManagerContext> copy() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const AMGateway> gateway_;
  const std::shared_ptr<Store> store_;
  std::map<std::string, base::SecretString> primaryTokenTable_;
};
