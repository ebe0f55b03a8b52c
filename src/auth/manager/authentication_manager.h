#pragma once
// The one place in the process that knows, for the store in use, which
// gateway stands between the device and the store services, whether the
// device is inside the company network, and which primary tokens the token
// services issued. Requests for authorization headers run their first phase
// (probe, reuse of a primary token, network repair) on the manager's queue
// and hand the interactive logon to a controller. It also logs a store off
// by destroying its primary tokens.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/manager/am_request.h"
#include "base/error.h"
#include "platform/url_loading.h"

namespace platform {
class Reachability;
class SerialQueue;
}  // namespace platform
class AMGateway;
class AuthManagerContext;
class AuthenticationController;
class RequestTokenResponse;
class Store;

inline constexpr const char* kAuthManagerQueueName = "com.orvane.portivo.authManager";

class AuthenticationManager {
 public:
  using Text = std::optional<std::string>;
  using Delegate = std::shared_ptr<AuthManagerDelegateProtocol>;

  // The process's one manager, made at first use; never destroyed.
  static AuthenticationManager& sharedAuthenticationManager();

  // AM_REQUEST_SCHEDULED when the outcome will reach the delegate (held
  // weakly); any other code returns at once and the delegate is not called.
  int32_t authHeadersWithServiceURL(const std::string& serviceURL, const Text& initiatedBy,
                                    const Delegate& delegate, bool ignoreCertErrors);
  // Account discovery through a gateway (none: directly); accounts when the
  // service answered them without a logon.
  int32_t authHeadersWithAutoDiscoveryGateway(const Text& gatewayURL, int32_t rewriteMode,
                                              const std::string& serviceURL, const Delegate& delegate,
                                              bool ignoreCertErrors,
                                              std::optional<std::string>* accounts = nullptr);
  // A request whose 401 is known, served only from held primary tokens;
  // always AM_REQUEST_SCHEDULED.
  int32_t getTokenForDeviceRegistrationService(const std::string& serviceURL,
                                               const std::optional<platform::UrlResponse>& response,
                                               const Delegate& delegate, bool ignoreCertErrors);

  // The URL as requested through the current gateway; none when no gateway
  // can be chosen.
  Text translatedURLWithDirectURL(const std::string& url);
  Text gatewayHost();

  void setContextForStore(const std::shared_ptr<Store>& store);
  void transferCurrentContextToStore(const std::shared_ptr<Store>&) {}
  void deleteContextForStore(const Store& store);
  // Destroys the store's primary tokens on their services (not awaited) and
  // forgets them and its gateway.
  bool logoffForStore(const Store& store);
  // The current context takes a legacy gateway from the last used store,
  // its rewrite mode as stored.
  void refreshGateway();

  bool isPortivoInternal() const { return internal_.load(); }
  void setInternal(bool internal) { internal_ = internal; }

  std::shared_ptr<AuthManagerContext> authManagerContext() const;
  std::shared_ptr<AuthManagerContext> contextForStore(const Store& store) const;
  std::shared_ptr<AuthenticationController> authController() const;

  // The connectivity monitor reported flags (no route: the current gateway
  // is forgotten).
  void reachabilityChanged(uint32_t flags);
  // Runs on the manager's queue and waits (tests: let queued phases finish).
  void syncWithQueue();

 private:
  AuthenticationManager();

  int32_t currentGateway(std::shared_ptr<const AMGateway>* gateway);
  std::shared_ptr<const AMGateway> refreshGatewayWithInternalStatus(bool internal, Store& store);
  bool refreshNetwork(std::optional<base::Error>* error);
  void scheduleRequest(const std::shared_ptr<AMRequest>& request,
                       const std::weak_ptr<AuthManagerDelegateProtocol>& d);
  void firstPhase(const std::shared_ptr<AMRequest>& request,
                  const std::weak_ptr<AuthManagerDelegateProtocol>& d);
  std::shared_ptr<const RequestTokenResponse> fetchTokenWithAuthController(
      AuthenticationController& controller);
  std::shared_ptr<AuthenticationController> controllerFor(
      const std::shared_ptr<AuthManagerContext>& context, const std::shared_ptr<AMRequest>& request,
      const std::weak_ptr<AuthManagerDelegateProtocol>& d);
  void keepAndStart(const std::shared_ptr<AuthenticationController>& controller);
  static void destroyTokenOnServerWithPrimaryToken(const base::SecretString& primaryToken,
                                                   const std::string& requestURL, const Text& gatewayHost);
  std::shared_ptr<AMRequest> newRequest(const std::string& serviceURL, bool ignoreCertErrors,
                                        const std::shared_ptr<AuthManagerContext>& context);

  mutable std::mutex mu_;               // the fields below
  std::recursive_mutex gatewayChoice_;  // one beacon probe at a time (a probe turns loops that may ask again)
  std::shared_ptr<AuthManagerContext> current_;
  std::map<std::string, std::shared_ptr<AuthManagerContext>> dictContextsByStore_;  // lower-cased UUID
  std::shared_ptr<AuthenticationController> authController_;
  std::atomic<bool> internal_{false};
  std::unique_ptr<platform::SerialQueue> authQueue_;
  std::unique_ptr<platform::Reachability> reachability_;
};
