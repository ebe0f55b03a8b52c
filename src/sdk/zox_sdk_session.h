#pragma once
// The session object the SDK hands to the host (one per process) and the
// host's callback protocol. This holds what the facade and the bridge read;
// the launch itself comes with the session screen.

#include <optional>
#include <string>

// Implemented by the host; a method left as it is counts as not answered.
class ZoxSdkSessionCallbackProtocol {
 public:
  virtual ~ZoxSdkSessionCallbackProtocol() = default;
  virtual std::optional<bool> isCurrentStoreUsingSmartCard() { return std::nullopt; }
  virtual std::optional<std::string> ZOXGetCurrentCertId() { return std::nullopt; }
  virtual std::optional<bool> ZOXStoreHasClientCertSelected() { return std::nullopt; }
};

// Told whether the Bluetooth mouse's indicator should show.
class ZoxSdkSessionQ9MouseIndicatorProtocol {
 public:
  virtual ~ZoxSdkSessionQ9MouseIndicatorProtocol() = default;
  virtual void shouldEnableQ9MouseIndicator(bool enable) = 0;
};

class ZoxSdkSession {
 public:
  virtual ~ZoxSdkSession() = default;
  ZoxSdkSessionCallbackProtocol* delegate() const { return delegate_; }
  void setDelegate(ZoxSdkSessionCallbackProtocol* d) { delegate_ = d; }
  ZoxSdkSessionQ9MouseIndicatorProtocol* q9MouseIndicatorDelegate() const { return q9Delegate_; }
  void setQ9MouseIndicatorDelegate(ZoxSdkSessionQ9MouseIndicatorProtocol* d) { q9Delegate_ = d; }
  void* sessionParentViewController() const { return parent_; }
  void setSessionParentViewController(void* parent) { parent_ = parent; }

 private:
  ZoxSdkSessionCallbackProtocol* delegate_ = nullptr;
  ZoxSdkSessionQ9MouseIndicatorProtocol* q9Delegate_ = nullptr;
  void* parent_ = nullptr;
};
