#pragma once
// The bridge between the session screen and the engine: the launch file's
// line list, the engine start with its one-second session-ended poll, engine
// events carried to the interface as notifications, the answers the engine
// and the drivers ask of the application, and the seamless-window posts.
// It is the engine's EngineHost and EngineBridge.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/notification_center.h"
#include "sdk/launch_lines.h"

class SessionScreen;
struct TAbstractTimer;

inline constexpr const char* ZOXNot_ZoxSdkRxpClientStartedSuccessfully = "ZOXNot_ZoxSdkRxpClientStartedSuccessfully";
inline constexpr const char* ZOXNot_JXAppLauncherConnectionDidFailNotification =
    "ZOXNot_JXAppLauncherConnectionDidFailNotification";
inline constexpr const char* ZOXNot_SessionFailedToConnect = "ZOXNot_SessionFailedToConnect";
inline constexpr const char* ZOXNot_RXPEngineBridgeCGPNotification = "ZOXNot_RXPEngineBridgeCGPNotification";
inline constexpr const char* ZOXNot_RXPEngineBridgeNetworkErrorNotification =
    "ZOXNot_RXPEngineBridgeNetworkErrorNotification";
inline constexpr const char* ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification =
    "ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification";
// The user-info key that carries a notification's object (a text).
inline constexpr const char* kZoxNotObject = "object";
std::optional<std::string> ZoxNot_objectText(const platform::Notification& n);

// Installs the bridge with the engine (host, bridge, certificate store, the
// network-bars observer). The manager does this at creation.
void EngineBridge_install();

// With the session-reliability setting of the SDK's settings.
int rxp_lines_to_c_strings(const std::optional<std::string>& text);
void Mac_StartRXPClient(SessionScreen* controller);
void sessionEndedTimerCallback(TAbstractTimer* timer, void* controller);
// The engine's end for a screen that started it: NCS_Term, StopEngineMain with
// the exit code, PlatAppMainExit when it is 0; then the session is marked
// ended and the global error string cleared. Part of the screen's disconnect.
void EngineBridge_stopEngine(SessionScreen* controller);

void TellUISessionHasEnded();
void TellUISessionCouldNotConnect();
bool HasSessionEnded();
int host_error_dialog(int error, unsigned options, const char* statusName, const char* errorText);
// 1 when the launch was taken into the running session, else 0. Blocks its
// caller (on the main thread in a nested main-loop run) at most about 11 s.
int sessionSharingHandler(const char* launchText);
void UpdateNetworkBars(uint32_t roundTripMs, uint32_t speed);
// The bar count UpdateNetworkBars shows: 0 for (0, 0), else 1 to 4.
int EngineBridge_networkBars(uint32_t roundTripMs, uint32_t speed);
void UpdateLaunchProgressWithTUIStatus(const char* text);
bool IsCurrentStoreUsingSmartCard();
bool UseSmartCardInsideSession();
std::string GetCurrentCertId();
bool StoreHasClientCertSelected();
void LogFromC(const char* module, const char* file, const char* tag, const char* function, int line,
              const char* format, ...) __attribute__((format(printf, 6, 7)));
void VaRodivDeleteFile();

void TWIFocusWindowAsync(uint32_t windowId);
void TWICloseWindowAsync(uint32_t windowId);
void TWIWindowCommandAsync(uint32_t value);
void TWISetMobileWindowBehaviourAsync(uint32_t value);
void TWIWindowPreviewAsync(uint32_t windowId, uint16_t enable);

// What the sharing handler asks of the engine and how it waits; the engine's
// calls and a one-second wait unless a test swaps them.
struct SdkSharingCalls {
  int32_t (*consider)();
  int16_t (*request)(const char* program, const char* commandLine);
  int (*waitForLaunch)();
  void (*waitOneSecond)();
};
SdkSharingCalls& Sdk_sharingCalls();

class RXPEngineBridge {
 public:
  static void setSessionController(SessionScreen* controller);
  static void releaseSessionController();
  static SessionScreen* sessionController();
  static std::string global_error_string();
  static void clearGlobalErrorString();
  static std::optional<std::string> getInitialProgram(const std::string& launchText);
  static std::optional<std::string> getSessionSharingKey(const std::string& launchText);
};
