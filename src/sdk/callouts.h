#pragma once
// How the engine and its channel drivers reach the user interface: the
// callouts. They find the session screen anew each time through the SDK's
// application delegate and take one of three shapes:
// - Notify: the request is queued on the main loop; the caller goes on.
//   Main-aware ones run at once when called on the main thread.
// - Ask: the request runs on the main thread and the caller waits for the
//   answers (in-out, through a request dictionary). On the main thread it
//   runs at once. While the main thread waits on the engine queue
//   (DispatchSyncOnEngineQueue) it serves these from its nested loop run.
// - Direct: the screen or delegate is asked on the calling thread.
// Without a delegate a callout logs one line under its own name and does
// nothing; without a screen the request goes to nothing.

#include <functional>

#include "sdk/request_dictionary.h"

class SessionScreen;
class ZoxSdkAppDelegate;
class ZoxSdkSettings;

// Where callouts and queries find their sources; the SDK's objects unless a
// test swaps them (a null answer is a missing source). Before the SDK
// manager exists there is neither.
struct SdkCalloutSources {
  ZoxSdkAppDelegate* (*appDelegate)();
  ZoxSdkSettings* (*settings)();
};
SdkCalloutSources& Sdk_calloutSources();

ZoxSdkAppDelegate* Callout_appDelegate();
ZoxSdkSettings* Callout_settings();
// The delegate's current session screen, or null.
SessionScreen* Callout_sessionScreen();
// The one line of a callout that found no delegate, under the callout's name.
void Callout_logMissing(const char* function, int level, const char* text = "No AppDelegate!");

// Log levels of that line; kCalloutNoLog: the callout sends to nothing silently.
enum : int { kCalloutNoLog = -1, kCalloutLogError = 2, kCalloutLogDebug1 = 6 };

// Notify: false (after the log line) without a delegate, else true.
bool Callout_notify(const char* function, std::function<void(SessionScreen&)> send, int level = kCalloutLogError);
bool Callout_notifyMainAware(const char* function, std::function<void(SessionScreen&)> send,
                             int level = kCalloutLogError);
// Ask: false (after the log line, send not run) without a delegate. With
// directWhileMainWaits, off the main thread and while the main thread waits
// on the engine, send runs on the calling thread instead.
bool Callout_ask(const char* function, const std::function<void(SessionScreen&)>& send,
                 bool directWhileMainWaits = false, int level = kCalloutLogError);

// The registered session controller (Engine_getSessionController) when it is
// a live session screen, else null.
SessionScreen* GetSessionViewController();

// The graphics channel's caret hint: runs on the calling thread and goes to
// the registered screen (the keyboard flag is always NO).
void AdjustViewportForCaretLocation(float x, float y, float width, float height);

// The viewport question of the mobile-device channel: the server and client
// rectangles, field flags and zoom factor, each in-out. It never blocks on a
// main thread that waits on the engine queue.
void getViewport(int32_t* serverLeft, int32_t* serverTop, int32_t* serverRight, int32_t* serverBottom,
                 int32_t* clientLeft, int32_t* clientTop, int32_t* clientRight, int32_t* clientBottom,
                 int16_t* fieldFlags, int16_t* zoomFactor);
