#include "app/launch_runner.h"

#include <strings.h>

#include <mutex>

#include "app/launch_outcome.h"
#include "app/run_lines.h"
#include "app/snapshot_screen.h"
#include "channels/lgp/lgp_vd.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "engine/core/status.h"
#include "platform/main_loop.h"

namespace {

// The engine's user interface as a runner sees it: the engine reports its
// dialogs as step lines; the runner keeps their numbers.
class RunnerHost : public EngineHost {
 public:
  int errorDialog(int error, unsigned, const char*, const char*) override {
    std::lock_guard<std::mutex> lk(mu_);
    dialogs.push_back(error);
    return 0;
  }
  void quit() override { NCS_SetClientQuitting(); }
  bool hasSessionEnded() override { return !NCS_state().pollThreadRunning.load(); }
  void tellSessionEnded() override {}
  void tellSessionCouldNotConnect() override {}
  std::vector<int> dialogs;

 private:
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


}  // namespace

LaunchRunResult RunLaunchFile(const std::string& path, FILE* out, const LaunchRunOptions& options) {
  std::string text;
  LaunchOutcome refusal;
  if (!LaunchOutcome_readLaunchFile(path, &text, &refusal))
    return LaunchOutcome_finish(LaunchRunResult{}, out, refusal);
  return RunLaunchText(text, out, options);
}

LaunchRunResult RunLaunchText(const std::string& text, FILE* out, const LaunchRunOptions& options) {
  LaunchRunResult result;
  if (text.size() > kNcsMaxLaunchFileBytes)
    return LaunchOutcome_finish(result, out, LaunchOutcome_tooLarge(text.size()));
  std::vector<std::string> lines = splitLines(text);
  if (!hasClientSection(lines))
    return LaunchOutcome_finish(result, out, LaunchOutcome_notLaunchFile());
  if (LaunchOutcome refusal; !LaunchOutcome_checkConnection(text, &refusal))
    return LaunchOutcome_finish(result, out, refusal);

  RunnerHost host;
  HeadlessBridge bridge(options.seamless);
  std::mutex stepMu;
  Eng_setHost(&host);
  Eng_setBridge(&bridge);
  NCS_setStepObserver([&](const std::string& step) {
    std::lock_guard<std::mutex> lk(stepMu);
    result.steps.push_back(step);
    printRunLine(out, "status: " + step);
  });
  Platform_installWindowHooks();
  if (!options.snapshotPath.empty()) SnapshotScreen_install(options.snapshotPath);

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
  NCS_Term();
  // The display connections the drivers let go end on a queue of their own.
  Lgp_waitForStops();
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
  if (!options.snapshotPath.empty()) result.snapshot = SnapshotScreen_finish(out);
  return LaunchOutcome_finish(result, out, LaunchOutcome_fromEngine(result.steps));
}
