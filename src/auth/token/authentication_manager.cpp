#include "auth/token/authentication_manager.h"

AuthenticationManager& AuthenticationManager::sharedAuthenticationManager() {
  static AuthenticationManager* manager = new AuthenticationManager();  // outlives static queues at exit
  return *manager;
}

std::optional<std::string> AuthenticationManager::translatedURLWithDirectURL(const std::string& url) const {
  return url;
}

std::optional<std::string> AuthenticationManager::gatewayHost() const { return std::nullopt; }
