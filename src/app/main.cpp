// PortivoiPad: the application's executable. On Linux, files and URLs that
// are "opened in the application" arrive as command-line arguments; a launch
// file goes through the application's launcher and each step is reported.

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "app/application_delegate.h"
#include "app/drive_script.h"
#include "app/launch/app_launcher.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "app/run_lines.h"
#include "app/sdk_host.h"
#include "app/snapshot_screen.h"
#include "app/store_editor/store_editor_links.h"
#include "app/store_road.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/format_text.h"
#include "engine/core/ncs.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/private_files.h"
#include "platform/thread.h"
#include "platform/ui/desktop_window.h"
#include "platform/ui/test_driver.h"
#include "platform/url_loading.h"
#include "platform/url_opener.h"
#include "runtime/log/trace_file.h"
#include "sdk/app_delegate.h"
#include "sdk/companion_hooks.h"
#include "sdk/zox_sdk_manager.h"
#include "smartcard/ui/smart_card_ui.h"
#include "store/discovery/resolver_helper.h"
#include "store/discovery/server_type.h"
#include "store/discovery/store_verifier.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_manager.h"

#ifndef PORTIVO_VERSION
#define PORTIVO_VERSION "0.0.0"
#endif

namespace {

void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: PortivoiPad [OPTIONS] [FILE]\n"
               "\n"
               "A client for remote applications and desktops. A launch file given\n"
               "on the command line is handed to the application's launcher: the\n"
               "engine loads its drivers, connects and runs the session on the\n"
               "session screen; each engine step (\"status: \"), each launch status\n"
               "(\"session: CODE NAME\") and each alert the launcher shows\n"
               "(\"alert: TITLE: MESSAGE\") is reported on standard output.\n"
               "\n"
               "Without a file the application starts (a \"startup: \" line per\n"
               "start-up step, a \"screen: \" line per screen shown) and runs until\n"
               "nothing is left to do; a URL is handed to the started application.\n"
               "\n"
               "On a desktop (DISPLAY or WAYLAND_DISPLAY set) the screens are shown\n"
               "in a window (a \"window: ID WxH\" line) and take the mouse and the\n"
               "keyboard: the left button is a finger, Ctrl+drag a pinch, Shift+drag\n"
               "and the wheel a two-finger scroll. The application then runs until\n"
               "the window is closed; a session ends when it is closed. --drive\n"
               "runs in a window only with --window WxH; --store, --stores and\n"
               "--verify always run without one.\n"
               "\n"
               "Options:\n"
               "  --help       show this text and exit\n"
               "  --version    show the version and exit\n"
               "  --snapshot OUT.png\n"
               "               write the session screen to OUT.png when the session ends\n"
               "  --screen OUT.png\n"
               "               write the screen as shown (the session view included) to\n"
               "               OUT.png when the session screen closes\n"
               "  --drive SCRIPT\n"
               "               start the application and run the steps of SCRIPT on its\n"
               "               screen (tap, type, alert, wait, session, snapshot, open,\n"
               "               quit); each launch status of its sessions is reported as\n"
               "               for a file; --snapshot applies to its sessions, --timeout\n"
               "               bounds the whole drive. With a launch FILE the steps run\n"
               "               in the session the file opens, from the moment it is\n"
               "               handed to the launcher; a session still open at the\n"
               "               script's end is ended\n"
               "  --screens DIR\n"
               "               the folder the script's snapshots go to (default: .)\n"
               "  --timeout S  how long the started application may run (default 300;\n"
               "               with a window: until the window is closed)\n"
               "  --headless   open no window, also when a desktop is there\n"
               "  --window WxH the size of the window (default 1024x768; a phone's\n"
               "               screen with --idiom phone)\n"
               "  --idiom pad|phone\n"
               "               the kind of device to be (default pad); a phone starts on\n"
               "               its tab bar\n"
               "  --pasteboard TEXT\n"
               "               with a file: put TEXT on the pasteboard before the session\n"
               "               and print what it holds at the end (\"pasteboard: TEXT\")\n"
               "  --add-account\n"
               "               open the store editor for a new store once started (with\n"
               "               --drive: before the script's first step)\n"
               "  --stores     read the store list and the managed-app list as at\n"
               "               start-up and print the manager's, each store's and each\n"
               "               managed app's description\n"
               "  --verify TEXT\n"
               "               find out what kind of server a web address, host name,\n"
               "               accounts address or e-mail address leads to, and print\n"
               "               the server type and the URL worked out\n"
               "  --dns-server HOST:PORT\n"
               "               the name server for e-mail look-ups (default: the system's)\n"
               "  --store ADDRESS\n"
               "               start the application, log on to the store-services or\n"
               "               agent-service store at ADDRESS (its login forms typed from\n"
               "               --answers; an agent service's account is the answers'\n"
               "               username, domain and password) and print its app tree;\n"
               "               with --snapshot OUT.png each form is written\n"
               "               as OUT-form-N.png\n"
               "  --answers FILE\n"
               "               what to type into the store's forms: a JSON object of\n"
               "               credential ids and values\n"
               "  --launch NAME\n"
               "               with --store: fetch the launch file of the resource NAME\n"
               "               and run its session\n"
               "\n"
               "Exit status: 0 the session ran and ended, 1 the file could not be used,\n"
               "2 bad usage, 3 the driver stack could not be assembled, 4 the connection\n"
               "failed, 5 there is no home folder to keep the program's data in (or a\n"
               "URL started nothing), 6 the started application did not come to rest in\n"
               "time, 7 a drive step failed or an alert was left unanswered, 8 the store\n"
               "road failed before the session (logon, app tree, no such resource, no\n"
               "launch file). With --verify: 0 a server type was found, 1 the\n"
               "verification failed.\n");
}

// Keys, pins and logs go under the data root; a shared folder will not do.
bool dataRootKnown() {
  if (platform::HostPaths::rootKnown()) return true;
  std::fprintf(stderr, "PortivoiPad: no home folder and no passwd entry; set HOME or PORTIVO_HOME\n");
  return false;
}

// A store list the run could not save, told as its alert; the run fails,
// and its changes end with it: no retry outlives the process.
int savedOrTold(int status) {
  auto& manager = StoreManager::sharedStoreManager();
  if (manager.flushPendingWrite()) return status;
  printRunLine(stdout, "alert: " + platform::localizedString("StoreListNotSavedTitle") + ": " +
                           base::fillFormat(platform::localizedString("StoreListNotSavedAtExitText"),
                                            {manager.listSaveFailure()}));
  return status == 0 ? 1 : status;
}

// The store list and the managed-app list as the manager reads them at
// start-up.
int printStores() {
  if (!dataRootKnown()) return 5;
  Store::registerArchiveClasses();
  auto& manager = StoreManager::sharedStoreManager();
  manager.readStores();
  manager.readMobileApps();
  // The alert a started application shows of a damaged list.
  const auto& damage = manager.listDamage();
  if (damage) printRunLine(stdout, "alert: " + damage->title + ": " + damage->message);
  std::fputs(manager.description().c_str(), stdout);
  for (auto& store : manager.storeList()) std::fputs(store->description().c_str(), stdout);
  for (auto& app : manager.mobileAppList()) std::printf("Mobile App : %s\n", app->description().c_str());
  return savedOrTold(damage && !damage->restored ? 1 : 0);
}

// Verification of an entered text as the store editor runs it: on a worker
// thread, with alerts on the main loop.
int verifyAddress(const std::string& text, const std::string& dnsServer) {
  if (!dataRootKnown()) return 5;
  if (!dnsServer.empty()) {
    if (!ResolverHelper::validNameServers(dnsServer)) {
      std::fprintf(stderr, "PortivoiPad: --dns-server wants HOST:PORT, not %s\n", dnsServer.c_str());
      return 2;
    }
    ResolverHelper::setNameServers(dnsServer);
  }
  // A store being set up: nothing is saved, no editor is asked for.
  storeLinks().newStoreCreationInProgress = [] { return true; };
  Store store;
  std::atomic<bool> done{false};
  int32_t type = kServerTypeFailed;
  std::string url;
  std::thread worker([&] {
    platform::setCurrentThreadName("StoreVerifier");
    StoreVerifier verifier(text, store);
    type = verifier.validateAddressWithAsyncHttp();
    url = verifier.httpUrlString().value_or("");
    done = true;
    platform::MainLoop::main().wake();
  });
  while (!done) platform::MainLoop::main().runUntil([&] { return done.load(); }, 60000);
  worker.join();
  platform::MainLoop::main().runPending();
  AsyncHTTP::endSharedSession();
  std::printf("Server type: %d %s\nURL: %s\n", type, serverTypeName(type), url.c_str());
  std::fflush(stdout);
  return type == kServerTypeFailed ? 1 : 0;
}

// Names the main thread and lets one short-lived thread start and end
// before any other code runs, so libraries that ask find the process
// multithreaded.
void MainEnterMultithreadingMode() {
  platform::setCurrentThreadName("PortivoMainThread");
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int condition = 0;
  };
  auto gate = std::make_shared<Gate>();  // the detached thread may outlast this frame
  std::thread([gate] {
    std::lock_guard<std::mutex> lk(gate->mu);
    gate->condition = 1;
    gate->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lk(gate->mu);
  gate->cv.wait(lk, [&] { return gate->condition == 1; });
}

// Where the logs and the diagnostics go; a failure is left to the logger.
void makeDiagnosticsFolder() {
  platform::makePrivateDirectories(platform::HostPaths::privateFiles() / "OrvaneLogs" / "Diagnostics");
}

void say(const std::string& line) { printRunLine(stdout, line); }

// When the program started, on the monotonic clock.
uint64_t gRunStartedMs = 0;

// Disconnects a session that is still open and waits for its end, bounded so
// that a host that never answers cannot hold the exit. False when it is
// still open.
bool endRunningSession() {
  ZoxSdkManager* m = ZoxSdkManager::createdInstance();
  std::shared_ptr<ZoxSdkSession> session = m ? m->zoxSdkAppDelegate()->session() : nullptr;
  if (!session || SdkHost_sessionOver(*session)) return true;
  if (!session->hasEnded()) session->disconnect();
  return platform::MainLoop::main().runUntil([&] { return SdkHost_sessionOver(*session); }, 5000);
}

// The application hears once that it terminates, however the run ends; a
// signal's end after it raises it no more (the delegate is gone by then).
// Whether a window was opened: its run tells of the end (on stderr, after
// the closing line, which stays the output's last).
bool gWindowOpened = false;

void terminateApplication() {
  static bool raised = false;
  if (raised) return;
  raised = true;
  if (gWindowOpened) {
    std::fflush(stdout);
    std::fprintf(stderr, "PortivoiPad: terminating\n");
  }
  platform::Application::shared().terminate();
  platform::Application::shared().setDelegate(nullptr);
}

// What a run whose display went away exits with.
constexpr int kDisplayLostStatus = 9;

// A signal's orderly end: the running session first, then the application
// hears that it terminates, which keeps the store list.
void endOnSignal(int) {
  SmartCardUI::endSharedWaitsForExit();
  endRunningSession();
}

// Said on the signal's own thread: a main thread that is stuck still lets
// the line out.
void sayEndingOnSignal(int signal) { say("PortivoiPad: ending on signal " + std::to_string(signal)); }

// The orderly end did not come in time: what is queued for the store list
// lands, and the program goes.
void endStuckOnSignal(int signal) {
  say("PortivoiPad: the end on signal " + std::to_string(signal) + " did not finish in time; leaving");
  StoreManager::sharedStoreManager().flushPendingWrite();
}

std::string screenName(platform::ui::Window& window) {
  platform::ui::ViewController* top = window.topViewController();
  if (!top) return "none";
  if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(top); nav && nav->topViewController())
    top = nav->topViewController();
  // Screens are named by their titles; the empty root has none.
  return top->title().empty() ? "empty" : top->title();
}

// The application's start over the data root: the delegate's start-up
// (a line per step), then its activation.
std::unique_ptr<ApplicationDelegate> startApplication() {
  auto app = std::make_unique<ApplicationDelegate>();
  app->onStep = [](const std::string& step) { say("startup: " + step); };
  platform::Application::shared().finishLaunching();
  platform::Application::shared().becomeActive();
  if (app->window()) say("screen: " + screenName(*app->window()));
  return app;
}

// Nothing posted, no launch under way and no session on screen.
bool idle(const ApplicationDelegate& app) {
  ZoxSdkManager* m = ZoxSdkManager::createdInstance();
  bool launching = m && m->zoxSdkAppDelegate()->launchInProgress();
  bool session = app.session() && app.session()->isSessionViewPresent();
  return platform::MainLoop::main().pendingTasks() == 0 && !launching && !session && app.commandUrlsWaiting() == 0;
}

int runUntilIdle(const ApplicationDelegate& app, double timeoutSeconds) {
  bool rested = platform::MainLoop::main().runUntil([&] { return idle(app); }, uint64_t(timeoutSeconds * 1000));
  if (!rested) {
    std::fprintf(stderr, "PortivoiPad: the application did not come to rest within %g s\n", timeoutSeconds);
    return 6;
  }
  say("PortivoiPad: the application is idle");
  return 0;
}

// The editor for a new store over the started application.
bool openAddAccount() {
  if (presentNewStoreEditor()) {
    platform::MainLoop::main().runPending();
    return true;
  }
  say("PortivoiPad: no screen to open the store editor on");
  return false;
}

// The steps of a drive script; nullopt (said why) when it cannot be run.
std::optional<std::vector<DriveStep>> readDriveSteps(const std::string& script) {
  // A folder opens as a stream that reads nothing: it would run no step
  // and pass.
  std::error_code ec;
  std::ifstream in(script, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(script, ec)) {
    std::fprintf(stderr, "PortivoiPad: cannot read the drive script %s%s\n", script.c_str(),
                 in ? ": it is not a file" : "");
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  auto steps = parseDriveScript(text.str(), &why);
  if (steps && steps->empty()) {
    why = "it has no steps";
    steps.reset();
  }
  if (!steps) {
    std::fprintf(stderr, "PortivoiPad: %s: %s\n", script.c_str(), why.c_str());
    say("PortivoiPad: the drive script " + script + " cannot be run: " + why);
  }
  return steps;
}

// A drive's steps in the session a launch file opens: they start once the
// file is handed to the launcher, and a session still open at their end is
// ended.
SdkHostOptions::Alongside driveAlongside(std::vector<DriveStep> steps, const std::string& screens,
                                         double timeoutSeconds) {
  return [steps = std::move(steps), screens, timeoutSeconds](platform::ui::Window& window,
                                                             const std::function<bool(int)>& reported) {
    DriveHooks hooks;
    hooks.sessionReported = reported;
    hooks.mouseConnected = Sdk_q9MouseConnected;
    hooks.timeoutSeconds = timeoutSeconds;
    hooks.startedMs = gRunStartedMs;
    hooks.endedInsideAction = [](const DriveResult& r) {
      say(r.message);
      endRunningSession();
      StoreManager::sharedStoreManager().flushPendingWrite();
      std::fflush(nullptr);
      std::_Exit(r.exitCode);
    };
    DriveResult r = runDriveScript(steps, window, screens, stdout, std::move(hooks));
    say(r.message);
    return r.exitCode;
  };
}

std::unique_ptr<platform::ui::DesktopWindow> openDesktopWindow(platform::ui::Size size);

int runDrive(const std::string& script, const std::string& screens, bool addAccount, const std::string& snapshotPath,
             double timeoutSeconds, std::optional<platform::ui::Size> window) {
  auto steps = readDriveSteps(script);
  if (!steps) return 7;
  auto app = startApplication();
  // Asked for, the drive plays in a window: what it waits for, the window
  // goes on drawing and taking input through.
  std::unique_ptr<platform::ui::DesktopWindow> shown = window ? openDesktopWindow(*window) : nullptr;
  if (addAccount && !openAddAccount()) return 7;
  if (!snapshotPath.empty()) SnapshotScreen_install(snapshotPath);

  // The sessions the drive starts tell their launch statuses, as a file's.
  std::mutex mu;
  std::set<int> reported;
  SdkHost_reportLauncher(stdout, [&](int status) {
    std::lock_guard<std::mutex> lk(mu);
    reported.insert(status);
  });
  JXAppLauncher::sharedJXAppLauncher().onUrlCommand = [](const std::string& what) { say("url: " + what); };
  // No other program is here: what would have gone to one is told.
  platform::UrlOpener::shared().setRefusedObserver(
      [](const std::string& url) { say("url: no program opens " + url); });
  auto finished = [](const DriveResult& r) {
    say(r.message);
    // A card log-on still waiting for its PIN ends as cancelled: its queue
    // is waited for on the way out.
    SmartCardUI::endSharedWaitsForExit();
    // A drive that ends with its session open ends the session: the program
    // never exits with the engine's threads still running.
    if (!endRunningSession()) {
      say("PortivoiPad: the session did not end; leaving it");
      StoreManager::sharedStoreManager().flushPendingWrite();
      std::fflush(nullptr);
      std::_Exit(r.exitCode);
    }
    SdkHost_unhookLauncher();
    // What the drive changed in the store list is kept, not dropped with a
    // write still waiting for its timer.
    StoreManager::sharedStoreManager().flushPendingWrite();
    // The network threads end before the program does: what TLS keeps for
    // them goes with them, and none is still in the TLS library while the
    // process tears it down (a document's upload starts as its session
    // closes, at the drive's end).
    AsyncHTTP::endSharedSession();
    platform::UrlSession::endAllForExit();
  };
  DriveHooks hooks;
  hooks.sessionReported = [&](int status) {
    std::lock_guard<std::mutex> lk(mu);
    return reported.count(status) > 0;
  };
  hooks.mouseConnected = Sdk_q9MouseConnected;
  hooks.timeoutSeconds = timeoutSeconds;
  hooks.startedMs = gRunStartedMs;
  hooks.endedInsideAction = [&](const DriveResult& r) {
    // Something the drive started still waits for an answer it will not get.
    finished(r);
    std::fflush(nullptr);
    std::_Exit(r.exitCode);
  };
  DriveResult r = runDriveScript(*steps, *app->window(), screens, stdout, std::move(hooks));
  finished(r);
  return r.exitCode;
}

std::unique_ptr<platform::ui::DesktopWindow> openDesktopWindow(platform::ui::Size size);
int runWindowUntilClosed(platform::ui::DesktopWindow& window);

// A URL the desktop hands over (the application's scheme is registered for
// it) is served in a window when there is a desktop, as a start without one.
int runUrl(const std::string& url, double timeoutSeconds, std::optional<platform::ui::Size> windowSize) {
  auto app = std::make_unique<ApplicationDelegate>();
  app->onStep = [](const std::string& step) { say("startup: " + step); };
  platform::Application::shared().finishLaunching();
  // A command no one knows did nothing the user asked for: a failure.
  auto unknown = std::make_shared<std::string>();
  JXAppLauncher::sharedJXAppLauncher().onUrlCommand = [unknown](const std::string& what) {
    constexpr std::string_view kUnknown = "unknown command ";
    if (what.compare(0, kUnknown.size(), kUnknown) == 0) *unknown = what.substr(kUnknown.size());
    say("url: " + what);
  };
  // A session the URL starts (a command's, the widget's relaunch) tells
  // its launch statuses, as a file's.
  SdkHost_reportLauncher(stdout, {});
  bool taken = platform::Application::shared().deliverOpenURL(url);
  platform::Application::shared().becomeActive();
  // The widget's request answers false as the rule does, but a request
  // that passed its checks has queued the relaunch.
  if (!taken && app->widgetRelaunchesTaken() == 0) {
    SdkHost_unhookLauncher();
    say("PortivoiPad: the URL started nothing");
    return 5;
  }
  int status = 0;
  auto window = windowSize ? openDesktopWindow(*windowSize) : nullptr;
  if (window) {
    status = runWindowUntilClosed(*window);
  } else if (app->widgetRelaunchesTaken() > 0) {
    // The relaunch fetches its launch file while the launch pad's launch
    // view is up and nothing is posted: the run waits for that view to go.
    auto rested = [&] {
      auto* pad = dynamic_cast<JXLaunchPadViewController*>(app->appLaunchDelegate());
      return idle(*app) && !(pad && pad->modalAppLaunchController);
    };
    if (!platform::MainLoop::main().runUntil(rested, uint64_t(timeoutSeconds * 1000))) {
      std::fprintf(stderr, "PortivoiPad: the application did not come to rest within %g s\n", timeoutSeconds);
      status = 6;
    } else {
      say("PortivoiPad: the application is idle");
    }
  } else {
    status = runUntilIdle(*app, timeoutSeconds);
  }
  if (!window && status == 0 && !unknown->empty()) {
    say("PortivoiPad: the URL started nothing: it names no known command");
    status = 5;
  }
  SdkHost_unhookLauncher();
  terminateApplication();
  StoreManager::sharedStoreManager().flushPendingWrite();
  return status;
}

int runStore(StoreRoadOptions options, const std::string& answersPath) {
  if (!answersPath.empty()) {
    std::string why;
    auto answers = StoreRoad_readAnswers(answersPath, &why);
    if (!answers) {
      std::fprintf(stderr, "PortivoiPad: the answers file %s %s\n", answersPath.c_str(), why.c_str());
      return 2;
    }
    options.answers = std::move(*answers);
  }
  Store::registerArchiveClasses();
  Ae_Trace_Initialize();
  auto app = startApplication();
  StoreRoadResult r = RunStoreRoad(*app, options, stdout);
  r.exitCode = savedOrTold(r.exitCode);
  AsyncHTTP::endSharedSession();
  platform::UrlSession::endAllForExit();
  Ae_Trace_Terminate(0);
  if (r.exitCode != 0) std::fprintf(stderr, "%s\n", r.message.c_str());
  return r.exitCode;
}

// The started application's window on the desktop; null (said why) when
// none opens, and the run goes on headless.
std::unique_ptr<platform::ui::DesktopWindow> openDesktopWindow(platform::ui::Size size) {
  ApplicationDelegate* app = ApplicationDelegate::sharedInstance();
  if (!app || !app->window()) return nullptr;
  std::string why;
  auto window = platform::ui::DesktopWindow::open(*app->window(), {size, "PortivoiPad"}, &why);
  if (!window) {
    say("PortivoiPad: no window on the desktop (" + why + "); running headless");
    return nullptr;
  }
  gWindowOpened = true;
  say("window: " + std::to_string(window->nativeId()) + " " + std::to_string(int(size.width)) + "x" +
      std::to_string(int(size.height)) + " " + window->drawingPath());
  // The user's choice: the desktop's keyboard (Alt+Tab and the like) held
  // for the session while it has the keys.
  platform::ui::DesktopWindow::setGrabKeyboard(platform::HostPrefs::standard().boolean("DesktopWindowGrabsKeyboard"));
  // Closing the window ends a running session; without one, the run.
  window->setOnClose([] { endRunningSession(); });
  // The window's life-cycle as lines: hidden or minimised is the
  // background (resigning first), shown again the foreground.
  static const std::pair<const char*, const char*> kLifeCycle[] = {
      {platform::kApplicationWillResignActiveNotification, "window: inactive"},
      {platform::kApplicationDidEnterBackgroundNotification, "window: background"},
      {platform::kApplicationWillEnterForegroundNotification, "window: foreground"},
  };
  for (const auto& [name, line] : kLifeCycle)
    platform::NotificationCenter::defaultCenter().addObserver(name, [line = line](const platform::Notification&) {
      say(line);
    });
  window->setOnShown([](uint64_t frame, double ms) {
    char line[80];
    std::snprintf(line, sizeof line, "window: frame %llu shown (%.1f ms)", static_cast<unsigned long long>(frame), ms);
    say(line);
  });
  return window;
}

// Serves the application until its window is closed, destroyed or its
// display's connection goes; the session still open ends first.
int runWindowUntilClosed(platform::ui::DesktopWindow& window) {
  platform::MainLoop::main().runUntil([&] { return window.closeRequested(); }, UINT64_MAX / 2);
  platform::MainLoop::main().runPending();
  endRunningSession();
  terminateApplication();
  StoreManager::sharedStoreManager().flushPendingWrite();
  if (window.connectionLost()) {
    say("PortivoiPad: the display's connection was lost");
    return kDisplayLostStatus;
  }
  say("PortivoiPad: the window was closed");
  return 0;
}

// A token or service-record file opened in the application: handed over
// before the activation that imports it; the alerts left up are lines.
int runOpenedFile(const std::string& path, double timeoutSeconds) {
  auto app = std::make_unique<ApplicationDelegate>();
  app->onStep = [](const std::string& step) { say("startup: " + step); };
  platform::Application::shared().finishLaunching();
  std::string url = "file://" + std::filesystem::absolute(path).string();
  platform::Application::shared().deliverOpenURL(url);
  platform::Application::shared().becomeActive();
  int status = runUntilIdle(*app, timeoutSeconds);
  // What is left up is told and closed before the window goes (an import's
  // outcome; its cancel confirmation at most once more).
  for (int i = 0; i < 3 && app->window(); ++i) {
    platform::ui::AlertView* a = platform::ui::TestDriver(*app->window()).visibleAlert();
    if (!a) break;
    say("alert: " + a->title() + ": " + a->message());
    a->dismissWithClickedButtonIndex(a->cancelButtonIndex() >= 0 ? a->cancelButtonIndex() : 0, false);
    platform::MainLoop::main().runPending();
  }
  StoreManager::sharedStoreManager().flushPendingWrite();
  return status;
}

bool isHandOverFile(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (const char* e : {".sdtid", ".xml", ".jx"})
    if (base::equalsIgnoringCase(ext, e)) return true;
  return false;
}

bool looksLikeUrl(const std::string& arg) {
  std::string scheme = platform::UrlOpener::schemeOf(arg);
  // A URL longer than a path may be is no file: the check must not throw.
  std::error_code ec;
  return scheme.size() > 1 && arg.find(':') == scheme.size() && !std::filesystem::exists(arg, ec);
}

}  // namespace

// The D-Bus library keeps what the desktop window's SDL asked of it until
// the process ends, and the X connection's library an error about a window
// another client destroyed; the web engine's font and script libraries keep
// caches for the process; GLib (under GStreamer; its frames unwind no
// further than its allocator) what its constructor made; the SRT library
// (which the movie decoders' libavformat loads) an object its initialiser
// keeps in the loading thread's own data, lost once a streaming thread
// that loaded it has ended (read by the leak checker of sanitized builds
// only).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libxcb.so\nleak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\nleak:libsrt-gnutls.so\n";
}

// The termination signals are blocked before any library's initialiser
// runs: a library that starts a thread there would otherwise give it an
// empty mask, and that thread would take SIGTERM and end the process
// without the orderly end. The executable's pre-init step runs before them
// all.
namespace {
void blockSignalsBeforeLibraries(int, char**, char**) { platform::Application::blockTerminationSignals(); }
}  // namespace
__attribute__((section(".preinit_array"), used)) void (*const gBlockSignalsBeforeLibraries)(int, char**, char**) =
    &blockSignalsBeforeLibraries;

int main(int argc, char** argv) {
  // --timeout bounds the whole run: what the start takes counts too.
  gRunStartedMs = platform::clock().monotonicMs();
  // A peer that goes while we write to it gives EPIPE, never the end of the
  // program: a killed connection once ended a session's program this way.
  std::signal(SIGPIPE, SIG_IGN);
  platform::Application::shared().endOnTerminationSignals(&endOnSignal, &sayEndingOnSignal, &endStuckOnSignal);
  MainEnterMultithreadingMode();
  ApplicationDelegate::systemEventReporter() = [](const std::string& what) { say("system: " + what); };
  const char* file = nullptr;
  const char* verify = nullptr;
  std::string dnsServer;
  SdkHostOptions options;
  std::string drive, screens = ".";
  std::string storeAddress, answersPath, launchName;
  double timeoutSeconds = 300;
  bool addAccount = false, headless = false;
  platform::ui::Size windowSize{1024, 768};
  bool windowSizeGiven = false;
  std::optional<std::string> pasteboard;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--snapshot" || arg == "--screen") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "PortivoiPad: %s needs a file name\n\n", argv[i]);
        printUsage(stderr);
        return 2;
      }
      (arg == "--snapshot" ? options.snapshotPath : options.screenPath) = argv[++i];
      continue;
    }
    if (arg == "--drive" || arg == "--screens" || arg == "--timeout") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "PortivoiPad: %s needs a value\n\n", argv[i]);
        printUsage(stderr);
        return 2;
      }
      std::string v = argv[++i];
      if (arg == "--drive") {
        drive = v;
      } else if (arg == "--screens") {
        screens = v;
      } else {
        char* end = nullptr;
        timeoutSeconds = std::strtod(v.c_str(), &end);
        if (!end || *end || !(timeoutSeconds > 0)) {
          std::fprintf(stderr, "PortivoiPad: --timeout wants seconds, not %s\n", v.c_str());
          return 2;
        }
      }
      continue;
    }
    if (arg == "--store" || arg == "--answers" || arg == "--launch") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "PortivoiPad: %s needs a value\n\n", argv[i]);
        printUsage(stderr);
        return 2;
      }
      (arg == "--store" ? storeAddress : arg == "--answers" ? answersPath : launchName) = argv[++i];
      continue;
    }
    if (arg == "--pasteboard") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "PortivoiPad: %s needs a value\n\n", argv[i]);
        printUsage(stderr);
        return 2;
      }
      pasteboard = argv[++i];
      continue;
    }
    if (arg == "--idiom") {
      std::string_view v = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
      if (v != "pad" && v != "phone") {
        std::fprintf(stderr, "PortivoiPad: --idiom wants pad or phone\n\n");
        printUsage(stderr);
        return 2;
      }
      ++i;
      // Before anything reads the device: start-up builds the root by it.
      platform::DeviceEnvironment::current().setIdiom(v == "phone" ? platform::UserInterfaceIdiom::Phone
                                                                   : platform::UserInterfaceIdiom::Pad);
      if (!windowSizeGiven) windowSize = platform::DeviceEnvironment::current().screenBounds().size;
      continue;
    }
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    if (arg == "--window") {
      windowSize = i + 1 < argc ? platform::ui::parseWindowSize(argv[i + 1]) : platform::ui::Size{0, 0};
      if (windowSize.width <= 0) {
        std::fprintf(stderr, "PortivoiPad: --window wants WIDTHxHEIGHT (200 to 8192 each)%s%s\n\n",
                     i + 1 < argc ? ", not " : "", i + 1 < argc ? argv[i + 1] : "");
        printUsage(stderr);
        return 2;
      }
      ++i;
      windowSizeGiven = true;
      continue;
    }
    if (arg == "--stores") return printStores();
    if (arg == "--add-account") {
      addAccount = true;
      continue;
    }
    if (arg == "--verify" || arg == "--dns-server") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "PortivoiPad: %s needs a value\n\n", argv[i]);
        printUsage(stderr);
        return 2;
      }
      if (arg == "--verify")
        verify = argv[++i];
      else
        dnsServer = argv[++i];
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("PortivoiPad %s\n%s\n", PORTIVO_VERSION, ZoxSdkManager::getVersionString().c_str());
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "PortivoiPad: unknown option %s\n\n", argv[i]);
      printUsage(stderr);
      return 2;
    }
    if (file) {
      std::fprintf(stderr, "PortivoiPad: one launch file at a time\n\n");
      printUsage(stderr);
      return 2;
    }
    file = argv[i];
  }
  if (verify) {
    if (file) {
      std::fprintf(stderr, "PortivoiPad: --verify takes no launch file\n\n");
      printUsage(stderr);
      return 2;
    }
    return verifyAddress(verify, dnsServer);
  }
  if (storeAddress.empty() && (!answersPath.empty() || !launchName.empty())) {
    std::fprintf(stderr, "PortivoiPad: --answers and --launch go with --store\n\n");
    printUsage(stderr);
    return 2;
  }
  if (!dataRootKnown()) return 5;
  makeDiagnosticsFolder();
  if (!storeAddress.empty()) {
    if (file || !drive.empty()) {
      std::fprintf(stderr, "PortivoiPad: --store takes no launch file and no --drive\n\n");
      printUsage(stderr);
      return 2;
    }
    StoreRoadOptions road;
    road.address = storeAddress;
    road.launchName = launchName;
    road.host = options;
    road.timeoutSeconds = timeoutSeconds;
    return runStore(road, answersPath);
  }
  if (!drive.empty() && file) {
    // The drive plays in the session the launch file opens.
    if (addAccount || looksLikeUrl(file) || isHandOverFile(file)) {
      std::fprintf(stderr, "PortivoiPad: --drive goes with a launch file only, without --add-account\n\n");
      printUsage(stderr);
      return 2;
    }
    auto steps = readDriveSteps(drive);
    if (!steps) return 7;
    options.alongside = driveAlongside(std::move(*steps), screens, timeoutSeconds);
  } else if (!drive.empty()) {
    // A drive shows its screens only when a window size is given.
    std::optional<platform::ui::Size> window;
    if (windowSizeGiven && !headless && platform::ui::desktopDisplayPresent()) window = windowSize;
    return runDrive(drive, screens, addAccount, options.snapshotPath, timeoutSeconds, window);
  }
  // Everything else shows its screens on the desktop when there is one.
  // A drive in a launch file's session shows it when a window size is given.
  const bool windowed = !headless && (drive.empty() || (file && windowSizeGiven)) && platform::ui::desktopDisplayPresent();
  if (addAccount) {
    if (file) {
      std::fprintf(stderr, "PortivoiPad: --add-account takes no launch file\n\n");
      printUsage(stderr);
      return 2;
    }
    auto app = startApplication();
    auto window = windowed ? openDesktopWindow(windowSize) : nullptr;
    if (!openAddAccount()) return 7;
    if (app->window()) say("screen: " + screenName(*app->window()));
    int status = window ? runWindowUntilClosed(*window) : runUntilIdle(*app, timeoutSeconds);
    terminateApplication();
    StoreManager::sharedStoreManager().flushPendingWrite();
    return status;
  }
  if (!file) {
    auto app = startApplication();
    auto window = windowed ? openDesktopWindow(windowSize) : nullptr;
    int status = window ? runWindowUntilClosed(*window) : runUntilIdle(*app, timeoutSeconds);
    terminateApplication();
    return status;
  }
  if (looksLikeUrl(file))
    return runUrl(file, timeoutSeconds, windowed ? std::optional<platform::ui::Size>(windowSize) : std::nullopt);
  if (isHandOverFile(file)) return runOpenedFile(file, timeoutSeconds);
  // The application's start: the trace writer follows "ZoxSdk_VaRodiv.ini"
  // in the Documents folder, and writes out what it holds at the end.
  Ae_Trace_Initialize();
  if (pasteboard) platform::Pasteboard::general()->setString(*pasteboard);
  // With a window the application is started here, so that the window is
  // there before the launch view.
  std::unique_ptr<ApplicationDelegate> started;
  std::unique_ptr<platform::ui::DesktopWindow> window;
  if (windowed) {
    started = std::make_unique<ApplicationDelegate>();
    platform::Application::shared().finishLaunching();
    platform::Application::shared().becomeActive();
    window = openDesktopWindow(windowSize);
  }
  // Headless, the session is bounded as the application is; a drive bounds
  // its own, a window runs until it is closed.
  if (!windowed && !options.alongside) {
    options.timeoutSeconds = timeoutSeconds;
    options.startedMs = gRunStartedMs;
  }
  options.atEnd = terminateApplication;
  // Each time the session's screen comes to rest, a line: what the host
  // drew until then is shown (in a window, once the window has drawn it).
  Eng_setOnScreenAtRest([](uint32_t pings) {
    std::string taken = "(host pings taken: " + std::to_string(pings) + ")";
    if (auto* w = platform::ui::DesktopWindow::current())
      w->whenAtRest([taken](uint64_t frame) {
        say("picture: at rest in window frame " + std::to_string(frame) + " " + taken);
      });
    else
      say("picture: at rest " + taken);
  });
  SdkHostResult r = RunLaunchFileOnSdk(file, stdout, options);
  Eng_setOnScreenAtRest(nullptr);
  // The session is over (or left): the application hears that it ends.
  terminateApplication();
  // Said once, as the closing line (not again on the error stream).
  bool closingSaid = false;
  if (window && window->connectionLost()) {
    r.exitCode = kDisplayLostStatus;
    r.message = "PortivoiPad: the display's connection was lost; the session ended";
    say(r.message);
    closingSaid = true;
  }
  window.reset();
  // For the tests of the start's waits: conditions the loop saw only late.
  if (std::getenv("PORTIVO_LOOP_REPORT"))
    printRunLine(stdout, "main loop: " + std::to_string(platform::MainLoop::lateConditions()) + " conditions seen late");
  Ae_Trace_Terminate(0);
  if (pasteboard) printRunLine(stdout, "pasteboard: " + platform::Pasteboard::general()->string().value_or(""));
  if (r.exitCode != 0 && !closingSaid) std::fprintf(stderr, "%s\n", r.message.c_str());
  if (r.sessionLeftOpen) {
    // The engine's threads still run: no unwinding under them.
    StoreManager::sharedStoreManager().flushPendingWrite();
    std::fflush(nullptr);
    std::_Exit(r.exitCode);
  }
  return r.exitCode;
}
