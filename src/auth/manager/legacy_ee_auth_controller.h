#pragma once
// The controller the legacy gateway makes: it first gets a gateway session
// through the gateway's own logon (KQEEUIController), then probes the store
// service again and carries on with the token protocol and the server's
// forms, exactly as the ordinary controller does.

#include <atomic>
#include <memory>

#include "auth/manager/authentication_controller.h"

class LegacyEEAuthController : public AuthenticationController {
 public:
  static std::shared_ptr<LegacyEEAuthController> make(
      const std::shared_ptr<AMRequest>& request, const std::weak_ptr<AuthManagerDelegateProtocol>& delegate);

  void startAuthProcess() override;
  void authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) override;
  void authenticationUIDismissed(int32_t flag) override;
  void authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) override;

  // YES once the gateway session exists and the token protocol runs.
  bool inDSAuthMode() const { return inDSAuthMode_.load(); }

 protected:
  using AuthenticationController::AuthenticationController;
  std::shared_ptr<KQAuthUIRenderingEngineProtocol> makeRenderer() override;

 private:
  void gatewaySessionEstablished();
  std::atomic<bool> inDSAuthMode_{false};
};
