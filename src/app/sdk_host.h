#pragma once
// The executable's road for a launch file on the started application: the
// application delegate's start-up (run here unless the caller ran it) makes
// it the SDK's settings store and gives the window and the session, whose
// parent is the window's root. A launch
// file is handed to the launcher (JXAppLauncher) and run on the main loop
// until the session has finished its disconnect (status 7) or was refused;
// with something to run alongside (a drive), until that has run and the
// session it leaves open is ended.
// Each step of the engine is a "status: " line, each status the launcher's
// handler takes a "session: CODE NAME[: message]" line, each alert it shows
// an "alert: TITLE: MESSAGE" line, and the closing line and exit status are
// the launch outcome's.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {
class Window;
}

struct SdkHostOptions {
  // When set: the graphics channel's screen, written when the session ends.
  std::string snapshotPath;
  // When set: the window as shown (the session view's GL frame included),
  // written when the session screen closes.
  std::string screenPath;
  // When set: the launch file was opened in the application from this
  // path, and its launch view comes from the delegate's hand-over.
  std::string openedFile;
  // When set: runs on the main loop once the file is handed to the launcher,
  // in the session it opens (a drive's steps), told whether the launcher
  // has reported a status; its non-zero result is the run's exit status. A
  // session still open when it returns is ended.
  using Alongside = std::function<int(platform::ui::Window& window, const std::function<bool(int status)>& reported)>;
  Alongside alongside;
  // Without an alongside: how long the session may run before the run ends
  // it (0: until it ends by itself).
  double timeoutSeconds = 0;
  // When set: the monotonic time (ms) that bound counts from, the program's
  // start; else it counts from the hand-over to the launcher.
  uint64_t startedMs = 0;
  // When set: runs once the run is over, while the application it started
  // is still up (the application's end).
  std::function<void()> atEnd;
};

struct SdkHostResult {
  int exitCode = 0;
  std::string message;          // the closing line, also printed
  std::vector<int> statuses;    // the launch statuses in order
  std::vector<std::string> steps;
  std::vector<std::string> alerts;  // "TITLE: MESSAGE" per alert the launcher showed
  std::string snapshot, screen;  // the PNGs written, empty when none was
  // The session was still open after what ran alongside it and its end
  // (the engine's threads may still run: the program should not unwind).
  bool sessionLeftOpen = false;
};

SdkHostResult RunLaunchFileOnSdk(const std::string& path, FILE* out, const SdkHostOptions& options = {});
// The same for launch-file text already in hand (a store's launch file).
SdkHostResult RunLaunchTextOnSdk(const std::string& text, FILE* out, const SdkHostOptions& options = {});

// Hooks the launcher's status handler and alerts to a run's lines on out
// (when given): "session: CODE NAME[: message]" and "alert: TITLE: MESSAGE".
// Each line is printed before the caller hears of it: its status, and its
// alert as "TITLE: MESSAGE".
void SdkHost_reportLauncher(FILE* out, std::function<void(int status)> status,
                            std::function<void(const std::string& alert)> alert = {});
// Unhooks them once the launcher's widget data is written (the program may
// end right after).
void SdkHost_unhookLauncher();

class ZoxSdkSession;
// The session is over and its engine stopped. A session the host ended
// tells so before the main loop has stopped its engine (whose poll thread
// is joined then): a program that ends in between aborts on that thread.
bool SdkHost_sessionOver(const ZoxSdkSession& session);
