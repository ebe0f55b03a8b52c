#pragma once
// Carries one authorization request through the interactive part of the
// token protocol: asks the token service what logon protocols it offers,
// picks one, drives the explicit-forms steps on its own queue, shows the
// server's forms through the renderer on the main loop, keeps the primary
// token in the store's context, registers the device, gets the service token
// and hands AuthHeaders (or an error) to the requester on its thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/forms/rendering_protocols.h"
#include "auth/manager/am_request.h"
#include "auth/token/token_messages.h"

namespace platform {
class SerialQueue;
}
class AsyncHTTP;
class AuthManagerContext;
class ExplicitAuthenticator;
class OrvaneAuthChallenge;
class RequestTokenChoices;
class Store;

// Authentication modes, by protocol name.
enum AuthenticationMode : int32_t {
  kAuthModeExplicitForms = 1,
  kAuthModeKQBasic = 2,
  kAuthModeKQBasicNoPassword = 3,
  kAuthModeCertificate = 4,
  kAuthModeUnsupported = 5,
};

inline constexpr const char* kAuthControllerQueueName = "com.orvane.portivo.authcontroller";
// The error of forms the user dismissed.
inline constexpr const char* kAccountDiscoverErrorDomain = "AccountDiscover";
inline constexpr long kAccountDiscoverDismissedCode = 101;

class AuthenticationController : public KQAuthUIEngineRenderingDelegateProtocol,
                                 public std::enable_shared_from_this<AuthenticationController> {
 public:
  using RendererFactory = std::function<std::shared_ptr<KQAuthUIRenderingEngineProtocol>()>;

  // How every controller gets its form renderer (called on the main loop);
  // none restores the default, the login-form renderer of auth/forms. A
  // factory that makes none fails a logon that must show a form.
  static void setRendererFactory(RendererFactory factory);

  static std::shared_ptr<AuthenticationController> make(
      const std::shared_ptr<AMRequest>& request, const std::weak_ptr<AuthManagerDelegateProtocol>& delegate);
  ~AuthenticationController() override;

  // Starts an interactive logon: one step with login action 0.
  virtual void startAuthProcess();
  // A service token for the challenge's service, asked with a primary token.
  std::shared_ptr<const RequestTokenResponse> serviceAuthTokenWithPrimaryToken(
      const base::SecretString& primaryToken);
  // The one way an outcome leaves the controller; later calls are dropped.
  void callDelegateWithServiceToken(const std::shared_ptr<const RequestTokenResponse>& serviceToken,
                                    bool dismissUI, const std::optional<base::Error>& error);

  // The renderer's answers (main loop).
  void authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) override;
  void authenticationUIDismissed(int32_t flag) override;
  void authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) override;

  // Posts one step to the controller's queue.
  void executeAuthWithPrevLoginState(std::shared_ptr<LoginResult> previous);
  // Shows the requirements through the renderer on the main loop.
  void displayLoginUIWithAuthReqs(std::shared_ptr<const KQAuthUIRequirements> requirements);
  void registerDeviceWithPrimaryToken(const base::SecretString& primaryToken);

  // The mode for the offers and the store in progress (none: neither smart
  // card nor client certificate).
  static int32_t authenticationModeForChoices(const RequestTokenChoices& choices, const Store* store);
  static const char* protocolNameForMode(int32_t mode);
  // The token service a challenge names first: where primary tokens are kept.
  static std::optional<std::string> firstLocation(const OrvaneAuthChallenge* challenge);

  int32_t lastState() const { return lastState_.load(); }
  const std::shared_ptr<AuthManagerContext>& authManagerContext() const { return context_; }
  const std::shared_ptr<OrvaneAuthChallenge>& serviceChallenge() const { return serviceChallenge_; }

 protected:
  AuthenticationController(const std::shared_ptr<AMRequest>& request,
                           const std::weak_ptr<AuthManagerDelegateProtocol>& delegate);
  // The renderer the next form is shown through (main loop): the factory's,
  // else the login-form renderer.
  virtual std::shared_ptr<KQAuthUIRenderingEngineProtocol> makeRenderer();
  // Lets the current renderer go (on the main loop, after what is posted
  // there already), so the next form makes a new one.
  void replaceRenderer();

 private:
  std::shared_ptr<LoginResult> doLoginWithPreviousLoginState(std::shared_ptr<LoginResult> previous);
  std::shared_ptr<LoginResult> login();
  std::shared_ptr<LoginResult> resultWithActionType(int32_t action,
                                                    const std::optional<FormValues>& postParams);
  void showForms(const LoginResult& result, const LoginResult& previous);

 protected:
  std::shared_ptr<Store> httpStore_;  // the request object's store, kept alive with it
  std::shared_ptr<AsyncHTTP> httpClient_;
  std::shared_ptr<const RequestTokenResponse> serviceToken_;
  std::shared_ptr<OrvaneAuthChallenge> serviceChallenge_;
  std::shared_ptr<OrvaneAuthChallenge> tokenChallenge_;
  std::shared_ptr<const RequestTokenChoices> protocolChoices_;
  std::shared_ptr<ExplicitAuthenticator> explicitAuthenticator_;
  std::string serviceURL_;
  std::weak_ptr<AuthManagerDelegateProtocol> delegate_;
  std::shared_ptr<platform::SerialQueue> backgroundQueue_;
  bool ignoreCertErrors_ = false;
  std::shared_ptr<AuthManagerContext> context_;
  std::weak_ptr<platform::MainLoop> requestThread_;
  bool autoDiscoveryReq_ = false;
  std::optional<std::string> appId_;
 private:
  std::shared_ptr<KQAuthUIRenderingEngineProtocol> uiController_;  // main loop only
  std::shared_ptr<KQAuthUIEngineRenderingDelegateProtocol> uiRelay_;  // the renderer's delegate
  std::atomic<int32_t> lastState_{0};
  std::atomic<bool> delivered_{false};
};
