#include "app/launch_runner.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "channels/tenvex/tw_draw.h"
#include "engine/core/engine_object.h"
#include "engine/core/error_text.h"
#include "engine/core/host_glue.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/status.h"
#include "graphics/snapshot.h"
#include "platform/main_loop.h"

namespace {

// The engine's user interface as a runner sees it: dialogs become lines.
class RunnerHost : public EngineHost {
 public:
  explicit RunnerHost(FILE* out) : out_(out) {}
  int errorDialog(int error, unsigned options, const char* name, const char* text) override {
    std::lock_guard<std::mutex> lk(mu_);
    dialogs.push_back(error);
    if (out_) {
      std::fprintf(out_, "status: engine error %d (options %u)%s%s%s%s\n", error, options, name ? " " : "",
                   name ? name : "", text ? ": " : "", text ? text : "");
      std::fflush(out_);
    }
    return 0;
  }
  void quit() override { NCS_SetClientQuitting(); }
  bool hasSessionEnded() override { return !NCS_state().pollThreadRunning.load(); }
  void tellSessionEnded() override {}
  void tellSessionCouldNotConnect() override {}
  std::vector<int> dialogs;

 private:
  FILE* out_;
  std::mutex mu_;
};

// A session view that exists but shows nothing.
class HeadlessBridge : public EngineBridge {
 public:
  explicit HeadlessBridge(bool seamless) : seamless_(seamless) {}
  void* sessionView() override { return &view_; }
  bool canShareSession() override { return seamless_; }

 private:
  int view_ = 0;
  bool seamless_;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) {
    if (cur.back() == '\r') cur.pop_back();
    lines.push_back(cur);
  }
  return lines;
}

bool hasClientSection(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    size_t b = l.find_first_not_of(" \t");
    if (b == std::string::npos || l[b] != '[') continue;
    size_t e = l.find(']', b);
    if (e != std::string::npos && strcasecmp(l.substr(b + 1, e - b - 1).c_str(), "RIVorovu") == 0) return true;
  }
  return false;
}

// "load transport NAME: RC" of the steps, or empty.
std::string failedTransport(const std::vector<std::string>& steps, int* rc) {
  for (const auto& s : steps) {
    if (s.rfind("load transport ", 0) != 0) continue;
    size_t colon = s.rfind(": ");
    if (colon == std::string::npos) continue;
    *rc = std::atoi(s.c_str() + colon + 2);
    if (*rc != 0) return s.substr(15, colon - 15);
  }
  return {};
}

std::string errorText(int code) {
  switch (code) {
    case CLIENT_ERROR_WD_NOT_LOADED: return "no winstation driver is loaded";
    case CLIENT_ERROR_NOT_CONNECTED: return "not connected";
    case CLIENT_ERROR_MODULE_NOT_FOUND: return "the driver is not built into this program";
    default: break;
  }
  const char* t = GetErrorText(code);
  if (!t || !*t || std::strcmp(t, "Unknown error") == 0) return {};
  return t;
}

// The session screen of a headless run: a window of the session's size for
// the graphics channel, and a PNG of its surface when the session ends.
struct SnapshotScreen {
  std::mutex mu;
  EngineWindow window;
  std::string path, written, error;
};
SnapshotScreen& snapshotScreen() {
  static SnapshotScreen s;
  return s;
}
EngineWindow* snapshotWindow(uint32_t width, uint32_t height) {
  SnapshotScreen& s = snapshotScreen();
  std::lock_guard<std::mutex> lk(s.mu);
  s.window = EngineWindow{};
  s.window.visible = 1;
  s.window.sessionWidth = s.window.visibleWidth = s.window.drawingWidth = int32_t(width);
  s.window.sessionHeight = s.window.visibleHeight = s.window.drawingHeight = int32_t(height);
  return &s.window;
}
void snapshotEnding(HGDC screen) {
  SnapshotScreen& s = snapshotScreen();
  std::lock_guard<std::mutex> lk(s.mu);
  std::string why = screen ? Snapshot_savePng(screen->bitmap, s.path) : "no screen";
  if (why.empty()) {
    s.written = s.path;
    s.error.clear();
  } else {
    s.error = why;
  }
}

LaunchRunResult finish(LaunchRunResult r, FILE* out, int exitCode, const std::string& message) {
  r.exitCode = exitCode;
  r.message = message;
  if (out) {
    std::fprintf(out, "%s\n", message.c_str());
    std::fflush(out);
  }
  return r;
}

}  // namespace

LaunchRunResult RunLaunchFile(const std::string& path, FILE* out, const LaunchRunOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LaunchRunResult r;
    return finish(r, out, 1, "PortivoiPad: cannot read launch file " + path + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return RunLaunchText(text.str(), out, options);
}

LaunchRunResult RunLaunchText(const std::string& text, FILE* out, const LaunchRunOptions& options) {
  LaunchRunResult result;
  std::vector<std::string> lines = splitLines(text);
  if (!hasClientSection(lines))
    return finish(result, out, 1, "PortivoiPad: not a launch file: it has no [RIVorovu] section");

  RunnerHost host(out);
  HeadlessBridge bridge(options.seamless);
  std::mutex stepMu;
  Eng_setHost(&host);
  Eng_setBridge(&bridge);
  NCS_setStepObserver([&](const std::string& step) {
    std::lock_guard<std::mutex> lk(stepMu);
    result.steps.push_back(step);
    if (out) {
      std::fprintf(out, "status: %s\n", step.c_str());
      std::fflush(out);
    }
  });
  Platform_installWindowHooks();
  if (!options.snapshotPath.empty()) {
    SnapshotScreen& snap = snapshotScreen();
    {
      std::lock_guard<std::mutex> lk(snap.mu);
      snap.path = options.snapshotPath;
      snap.written.clear();
      snap.error.clear();
    }
    static const TwSessionScreen kScreen{snapshotWindow, snapshotEnding};
    Tw_setSessionScreen(&kScreen);
  }

  NCS_Main_Start();
  PlatformObject* platformObject = StartEngineMain(0, 0);
  PlatAppMainStart();
  NCS_setConnectionLines(lines);
  int32_t status = StartBuiltinConnection();
  result.loadStatus = status;

  if (status == 0) {
    platform::MainLoop& loop = platform::MainLoop::main();
    uint64_t limit = options.sessionTimeoutMs ? options.sessionTimeoutMs : UINT64_MAX / 2;
    loop.runUntil([] { return NCS_state().sessionEnded.load() != 0 || NCS_GetClientQuitting() != 0; }, limit);
  }
  std::string server = NCS_state().serverText[0] ? NCS_state().serverText : NCS_state().statusText;
  NCS_Term();
  PlatAppMainExit();
  StopEngineMain(platformObject, status);

  NCS_setStepObserver(nullptr);
  Eng_setBridge(nullptr);
  Eng_setHost(nullptr);
  Eng_setWindowHooks(nullptr);
  {
    std::lock_guard<std::mutex> lk(stepMu);
  }
  result.errorDialogs = host.dialogs;
  if (!options.snapshotPath.empty()) {
    Tw_setSessionScreen(nullptr);
    SnapshotScreen& snap = snapshotScreen();
    std::lock_guard<std::mutex> lk(snap.mu);
    result.snapshot = snap.written;
    if (out) {
      if (!snap.written.empty())
        std::fprintf(out, "PortivoiPad: session screen written to %s\n", snap.written.c_str());
      else
        std::fprintf(out, "PortivoiPad: no session screen was written to %s%s%s\n", snap.path.c_str(),
                     snap.error.empty() ? " (no graphics session)" : ": ", snap.error.c_str());
      std::fflush(out);
    }
  }

  if (status == 1020) {
    int rc = 0;
    std::string td = failedTransport(result.steps, &rc);
    std::string why = errorText(rc);
    return finish(result, out, 3,
                  "PortivoiPad: the session could not start: the transport driver \"" + (td.empty() ? "?" : td) +
                      "\" could not be loaded (error " + std::to_string(rc) + (why.empty() ? "" : ": " + why) + ")");
  }
  if (status != 0) {
    std::string why = errorText(status);
    return finish(result, out, 4,
                  "PortivoiPad: the connection to " + (server.empty() ? std::string("the server") : server) +
                      " failed (error " + std::to_string(status) + (why.empty() ? "" : ": " + why) + ")");
  }
  return finish(result, out, 0, "PortivoiPad: the session with " + (server.empty() ? "the server" : server) + " ended");
}
