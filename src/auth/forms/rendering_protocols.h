#pragma once
// What a logon shows its login forms through, and how the form answers it.
// The form renderer implements the first; the authentication controller (and
// the legacy-gateway bridge, which offers the same face without a form)
// owns one and implements the second.

#include <cstdint>
#include <memory>

#include "auth/token/login_form_model.h"

class KQAuthUIEngineRenderingDelegateProtocol {
 public:
  virtual ~KQAuthUIEngineRenderingDelegateProtocol() = default;
  virtual void authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) = 0;
  // flag is always 1: cancelled by the user.
  virtual void authenticationUIDismissed(int32_t flag) = 0;
  virtual void authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) = 0;
};

class KQAuthUIRenderingEngineProtocol {
 public:
  virtual ~KQAuthUIRenderingEngineProtocol() = default;
  // NO with lastKQAuthUIError set when the form cannot be shown.
  virtual bool displayAuthenticationUIForRequirements(std::shared_ptr<const KQAuthUIRequirements> requirements) = 0;
  virtual void dismissAuthenticationUI() = 0;
  virtual std::shared_ptr<const KQAuthUIError> lastKQAuthUIError() const = 0;
  // The owner is not retained.
  virtual KQAuthUIEngineRenderingDelegateProtocol* delegate() const = 0;
  virtual void setDelegate(KQAuthUIEngineRenderingDelegateProtocol* delegate) = 0;
};
