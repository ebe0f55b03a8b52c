#pragma once
// The legacy gateway's logon behind the renderer protocol: the legacy
// gateway controller asks it to "show" a logon, and instead of drawing a
// form it runs the store's own gateway logon (its pages and dialogs) and
// answers as a form would: submitted data on success, an error otherwise.

#include <memory>

#include "auth/forms/rendering_protocols.h"

class Store;

// The error of a gateway logon that failed.
inline constexpr int32_t kKQEELoginFailedCode = 5;
inline constexpr const char* kKQEELoginFailedText = "Login unsuccessfull";

class KQEEUIController : public KQAuthUIRenderingEngineProtocol {
 public:
  // The store used last.
  explicit KQEEUIController(KQAuthUIEngineRenderingDelegateProtocol* delegate = nullptr);
  KQEEUIController(KQAuthUIEngineRenderingDelegateProtocol* delegate, const std::shared_ptr<Store>& store);

  // Always YES. Requirements (an empty list from an account-discovery
  // request) submit at once; none runs the store's logon first. Main loop.
  bool displayAuthenticationUIForRequirements(
      std::shared_ptr<const KQAuthUIRequirements> requirements) override;
  // Nothing is on screen to take down.
  void dismissAuthenticationUI() override;
  std::shared_ptr<const KQAuthUIError> lastKQAuthUIError() const override { return lastError_; }
  KQAuthUIEngineRenderingDelegateProtocol* delegate() const override { return delegate_; }
  void setDelegate(KQAuthUIEngineRenderingDelegateProtocol* delegate) override { delegate_ = delegate; }

 private:
  std::weak_ptr<Store> store_;  // not retained
  KQAuthUIEngineRenderingDelegateProtocol* delegate_ = nullptr;
  std::shared_ptr<const KQAuthUIError> lastError_;
};
