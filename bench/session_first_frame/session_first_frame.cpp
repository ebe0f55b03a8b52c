// Launch to first frame: `PortivoiPad samples/desktop.rxp` against the test
// host's desktop-shown scenario, from the program's start to the launch
// status that the session screen is shown ("session: 2"), with the desktop
// drawn on it. The reference in the same run is the engine's connection
// ("status: connect: 0"): what the screen's showing adds on top of it is the
// figure that matters. Each iteration is a fresh process (the engine keeps
// process-wide state) and a fresh host.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "desktop_host.h"
#include "testhost_lib.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sample, and `sections` more of one key each after it (a big file:
// 100,000 of them make some 1.4 MB).
std::string sampleFor(uint16_t port, int sections) {
  std::ifstream in(fs::path(PORTIVO_SOURCE_TREE) / "samples" / "desktop.rxp", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string from = "Address=127.0.0.1:1494";
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), "Address=127.0.0.1:" + std::to_string(port));
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (int i = 0; i < sections; ++i) text += "[S" + std::to_string(i) + "]\nk=v" + std::to_string(i % 10) + "\n";
  return text;
}

void BM_LaunchToFirstFrame(benchmark::State& state) {
  char scratchTemplate[] = "/tmp/portivo-first-frame-XXXXXX";
  const char* made = mkdtemp(scratchTemplate);
  if (!made) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const fs::path scratch = made;
  double connectSeconds = 0, shownSeconds = 0;
  for (auto _ : state) {
    testhost::TestHost host;
    if (!host.listen()) {
      state.SkipWithError(("the test host does not listen: " + host.error()).c_str());
      break;
    }
    const fs::path launch = scratch / "desktop.rxp";
    std::ofstream(launch, std::ios::binary) << sampleFor(host.port(), int(state.range(0)));
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      if (host.accept(o)) testhost::tenvex::PlayDesktopShown(host, o);
    });
    const std::string home = (scratch / "home").string();
    const std::string cmd = "PORTIVO_HOME=" + home + " " + PORTIVO_APP_BINARY + " " + launch.string() + " 2>/dev/null";
    const auto start = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    double connect = -1, shown = -1;
    char line[2048];
    while (p && fgets(line, sizeof line, p)) {
      const double at = std::chrono::duration<double>(Clock::now() - start).count();
      std::string l = line;
      if (connect < 0 && l.rfind("status: connect: 0", 0) == 0) connect = at;
      if (shown < 0 && l.rfind("session: 2 ", 0) == 0) shown = at;
    }
    const int status = p ? pclose(p) : -1;
    peer.join();
    if (status != 0 || connect < 0 || shown < 0) {
      state.SkipWithError("the launch did not connect and show its screen");
      break;
    }
    state.SetIterationTime(shown);
    connectSeconds += connect;
    shownSeconds += shown;
  }
  if (state.iterations() > 0) {
    state.counters["connect_ms"] = 1000 * connectSeconds / double(state.iterations());
    state.counters["first_frame_ms"] = 1000 * shownSeconds / double(state.iterations());
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}
BENCHMARK(BM_LaunchToFirstFrame)
    ->ArgName("sections")
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
