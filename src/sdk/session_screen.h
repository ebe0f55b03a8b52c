#pragma once
// What the session SDK's engine bridge and lifecycle hooks need of the
// session screen (the session view controller). The screen implements it;
// tests use a recording one. Methods the engine reaches from its own queue
// (sessionEnded, setSessionEnded, setSessionCouldNotConnect, hostCodePage,
// useSmartCardInsideSession, menuManager) must be safe from any thread.

#include <cstdint>
#include <string>

struct PlatformObject;
struct TAbstractTimer;

// The session menu's network-quality bars.
class NetworkBarsDisplay {
 public:
  virtual ~NetworkBarsDisplay() = default;
  virtual void updateNetworkBarsWith(int bars) = 0;
};

class SessionScreen {
 public:
  virtual ~SessionScreen() = default;

  // Engine start and end.
  virtual void setVirtualPlatform(PlatformObject* platformObject) = 0;
  virtual PlatformObject* virtualPlatform() const = 0;
  virtual void setSessionCouldNotConnect(bool value) = 0;
  virtual void setExitCode(int32_t code) = 0;
  virtual int32_t exitCode() const = 0;
  virtual void setSessionEnded(bool value) = 0;
  virtual bool sessionEnded() const = 0;
  virtual void setSessionEndedTimer(TAbstractTimer* timer) = 0;
  virtual void deleteSessionEndedTimer() = 0;
  // Main thread: the 1 s poll saw the session end.
  virtual void sessionEndedTimerDetectedSessionEnded() = 0;
  virtual void disconnectSession() = 0;
  virtual void updateLaunchProgressWithTUIStatusMessage(const std::string& text) = 0;

  // Facts of the session.
  virtual uint16_t hostCodePage() const { return 0; }
  virtual bool useSmartCardInsideSession() const { return false; }
  virtual NetworkBarsDisplay* menuManager() { return nullptr; }

  // Orientation state the lifecycle's rules read (1 = the mobile-device
  // channel governs the orientation).
  virtual int orientationFlags() const { return 0; }
  virtual bool isRotationLocked() const { return false; }
  virtual void setIsRotationLocked(bool) {}
  virtual int supportedOrientationFlags() const { return 0; }
  virtual int currentDisplayOrientationLockValue() const { return 0; }

  // Whether the screen is the top controller of its parent's navigation, and
  // the keyboard manager's check for a hardware keyboard.
  virtual bool isTopViewController() const { return false; }
  virtual void handleBluetoothKeyboardPresent() {}
};
