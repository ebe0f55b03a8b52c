#pragma once
// The manager's face toward the rest of the application: one client per
// call, which blocks its caller until the manager's outcome is known while
// the calling thread's loop keeps turning (so the main thread can ask and
// still show the forms). As the manager's delegate it answers with the
// store's saved credentials and writes back those the server accepted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth/manager/am_request.h"
#include "platform/url_loading.h"

class Store;

class AuthManagerClient : public AuthManagerDelegateProtocol,
                          public std::enable_shared_from_this<AuthManagerClient> {
 public:
  using Text = std::optional<std::string>;

  // An ordinary request with no URL.
  static std::shared_ptr<AuthManagerClient> init();
  static std::shared_ptr<AuthManagerClient> initWithServiceURL(const std::string& serviceURL,
                                                               bool ignoreCertErrors);
  // Served from held primary tokens only, never with forms.
  static std::shared_ptr<AuthManagerClient> initWithServiceURL(const std::string& serviceURL,
                                                               const platform::UrlResponse& response,
                                                               bool ignoreCertErrors);
  static std::shared_ptr<AuthManagerClient> initWithAutoDiscoveryGatewayURL(const Text& gatewayURL,
                                                                            int32_t rewriteMode,
                                                                            const std::string& serviceURL,
                                                                            bool ignoreCertErrors);

  // Blocks until the outcome is known or the manager refuses at once (its
  // code in result). None on failure; error holds a delivered failure.
  std::optional<AuthHeaders> getHeadersForAppId(const Text& appId, std::optional<base::Error>* error,
                                                std::optional<std::string>* accounts, int32_t* result);
  std::optional<AuthHeaders> getHeadersReturningError(std::optional<base::Error>* error) {
    return getHeadersForAppId(std::nullopt, error, nullptr, nullptr);
  }
  std::optional<AuthHeaders> getHeadersForAppId(const Text& appId, std::optional<base::Error>* error) {
    return getHeadersForAppId(appId, error, nullptr, nullptr);
  }
  std::optional<AuthHeaders> getHeadersReturningError(std::optional<base::Error>* error,
                                                      std::optional<std::string>* accounts, int32_t* result) {
    return getHeadersForAppId(std::nullopt, error, accounts, result);
  }

  // The source and target of stored credentials; set before asking.
  std::shared_ptr<Store> store;
  bool isAuthenticationDone() const { return done_.load(); }
  // Ends a waiting authentication without an outcome (a user's Cancel).
  void setIsAuthenticationDone(bool done);

  void didReceiveAuthHeaders(const std::optional<AuthHeaders>& headers) override;
  void didFailWithError(const base::Error& error) override;
  bool purgeCredentialStoreAndContinue() override;
  std::optional<base::SecretString> getAuthStringProperty(const std::string& key) override;
  void authStringPropertyValidated(const std::string& key, const base::SecretString& value) override;

 private:
  AuthManagerClient() = default;
  void finish();

  bool accountDiscovery_ = false;
  std::atomic<bool> done_{false};
  bool ignoreCertErrors_ = false;
  Text gatewayURL_;
  std::string serviceURL_;
  std::optional<AuthHeaders> headers_;
  int32_t rewriteMode_ = 0;
  std::optional<base::Error> error_;
  std::optional<platform::UrlResponse> response_;
  std::weak_ptr<platform::MainLoop> waitingLoop_;
};
