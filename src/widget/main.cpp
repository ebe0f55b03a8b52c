// PortivoWidget: the Today widget without a notification centre around it.
// It shows what the application last stored in the shared app group (a
// "stored: " line), and on request taps its button, stays up to follow the
// application's writes, or writes its screen to a PNG file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/install_layout.h"
#include "platform/main_loop.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "widget/today_view_controller.h"

#ifndef PORTIVO_APP_PATH
#define PORTIVO_APP_PATH "PortivoiPad"
#endif

namespace {

void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: PortivoWidget [OPTIONS]\n"
               "\n"
               "The Today widget: prints the name and icon size of the application or\n"
               "desktop the application last launched (\"stored: \"), as its app group\n"
               "holds them, or that nothing is stored.\n"
               "\n"
               "Options:\n"
               "  --help          show this text and exit\n"
               "  --tap           tap the widget's button: the application is started with\n"
               "                  the relaunch request (only when a name is stored); the\n"
               "                  widget waits for it to end. May be given more than once.\n"
               "  --watch S       stay up S seconds and print each refresh (\"refresh: \")\n"
               "  --snapshot OUT.png\n"
               "                  write the widget's screen to OUT.png at the end\n"
               "  --app PATH      the application to start (default: the one built beside)\n"
               "\n"
               "Exit status: 0 done, 1 the application could not be started or the\n"
               "snapshot not written, 2 bad usage, 5 no home folder for the data.\n");
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string describe() {
  platform::HostPrefs& suite = platform::HostPrefs::suite(widget::TodayViewController::getGroupId());
  auto name = suite.value("appName");
  if (!name || !name->is_string()) return "nothing";
  std::string line = name->get<std::string>();
  auto icon = suite.value("appIcon");
  if (!icon || !icon->is_string()) return line + ", no icon";
  auto image = widget::decodeAppIcon(icon->get<std::string>());
  if (!image) return line + ", an icon that is not an image";
  return line + ", icon " + std::to_string(image->width) + "x" + std::to_string(image->height);
}

// An installed widget starts the application installed beside it; one run
// from the build tree starts the one built with it.
std::string besideOrBuilt() {
  std::error_code ec;
  auto dir = platform::executableDirectory();
  if (!dir.empty() && std::filesystem::is_regular_file(dir / "PortivoiPad", ec)) return dir / "PortivoiPad";
  return PORTIVO_APP_PATH;
}

}  // namespace

int main(int argc, char** argv) {
  int taps = 0;
  double watchSeconds = 0;
  std::string snapshot;
  std::string app = besideOrBuilt();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help") {
      printUsage(stdout);
      return 0;
    } else if (a == "--tap") {
      ++taps;
    } else if (a == "--watch") {
      const char* v = next();
      char* end = nullptr;
      watchSeconds = v ? std::strtod(v, &end) : -1;
      if (!v || *end || !(watchSeconds >= 0) || watchSeconds > 86400) {
        std::fprintf(stderr, "PortivoWidget: --watch takes seconds (0 to 86400)\n");
        return 2;
      }
    } else if (a == "--snapshot" || a == "--app") {
      const char* v = next();
      if (!v || !*v) {
        std::fprintf(stderr, "PortivoWidget: %s takes a path\n", a.c_str());
        return 2;
      }
      (a == "--app" ? app : snapshot) = v;
    } else {
      std::fprintf(stderr, "PortivoWidget: unknown argument %s\n", a.c_str());
      printUsage(stderr);
      return 2;
    }
  }
  if (!platform::HostPaths::rootKnown()) {
    std::fprintf(stderr, "PortivoWidget: no home folder and no passwd entry; set HOME or PORTIVO_HOME\n");
    return 5;
  }
  platform::DeviceEnvironment::current().setBundleIdentifier(widget::kBundleIdentifier);
  platform::UrlOpener::shared().registerHandOff(widget::kRelaunchScheme, app);

  platform::ui::Window window({320, 110});
  auto controller = std::make_shared<widget::TodayViewController>();
  window.setRootViewController(controller);
  window.makeKeyAndVisible();
  say("stored: " + describe());

  int status = 0;
  for (int t = 0; t < taps; ++t) {
    if (!platform::ui::TestDriver(window).tap(controller->launchButton())) {
      say("tap: the button did not take the tap");
      status = 1;
      continue;
    }
    switch (controller->lastTap()) {
      case widget::TodayViewController::Tap::Opened:
        say("tap: relaunch requested from " + app);
        break;
      case widget::TodayViewController::Tap::NotOpened:
        say("tap: " + app + " could not be started");
        status = 1;
        break;
      default:
        say("tap: nothing is stored; nothing opened");
    }
  }
  for (int code : platform::UrlOpener::shared().waitForHandOffs()) {
    say("application exited with status " + std::to_string(code));
    // 127: the program was not there to run (the shell's convention).
    // The flag goes down as when the start failed at once.
    if (code == 127 || code < 0) {
      say("tap: " + app + " could not be started");
      platform::HostPrefs::suite(widget::TodayViewController::getGroupId()).setInteger("launchCommand", 0);
      status = 1;
    }
  }

  if (watchSeconds > 0) {
    controller->onRefresh = [] { say("refresh: " + describe()); };
    platform::MainLoop::main().runUntil([] { return false; }, uint64_t(watchSeconds * 1000));
    controller->onRefresh = nullptr;
  }
  if (!snapshot.empty()) {
    window.layoutPass();
    std::string why = platform::ui::writeSnapshot(window, snapshot);
    if (!why.empty()) {
      std::fprintf(stderr, "PortivoWidget: %s\n", why.c_str());
      return 1;
    }
    say("snapshot: " + snapshot);
  }
  return status;
}
