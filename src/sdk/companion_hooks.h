#pragma once
// Calls the SDK makes into subsystems that come later: the clipboard channel,
// multimedia redirection and the Bluetooth mouse. Each hook is empty until its
// subsystem installs it; an empty hook does nothing and answers its default.

#include <functional>

struct SdkCompanionHooks {
  // Clipboard channel.
  std::function<void()> createGlobalClipBoard;
  std::function<bool()> clipboardExists;
  std::function<void(bool wait)> fetchHostClipboardIfNewest;
  // Multimedia redirection.
  std::function<void()> quavaLogOpen;
  std::function<void()> quavaLogClose;
  std::function<void()> quavaSessionCleanup;
  std::function<int()> httpServerState;
  std::function<void()> httpServerRestart;
  std::function<void()> httpServerStop;
  // Bluetooth mouse.
  std::function<void()> q9InitMouse;
  std::function<void()> q9CleanUpMouse;
  std::function<void()> q9ReAddMouseView;
  std::function<bool()> q9MouseConnected;
  std::function<void()> q9ShowCursor;
  std::function<void()> q9HideCursor;
  std::function<void(bool)> q9ShowMouseIndicator;
  std::function<void(bool)> q9SetMouseOrientation;
  std::function<void(bool)> q9SetShowServerSideCursor;
  // The host's mouse settings are shown (the cursor stays visible to try).
  std::function<void(bool)> q9SetSettingsViewVisible;
};

// The process's hooks; set them on the main thread before the SDK starts.
SdkCompanionHooks& Sdk_companions();

template <typename F, typename... A>
void Sdk_call(const std::function<F>& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

// Whether a Bluetooth mouse is connected; no mouse subsystem: false.
inline bool Sdk_q9MouseConnected() {
  const auto& connected = Sdk_companions().q9MouseConnected;
  return connected && connected();
}
