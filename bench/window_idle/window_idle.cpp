// An open session at rest: `PortivoiPad samples/desktop.rxp` against the test
// host's desktop (drawn once; with timing, packet timing agreed and a round
// trip measured each second, as `scripts/run --window` plays it), its CPU
// time over 30 s once the desktop is shown. The reference in the same run is
// the same session headless; the window's rows are the figures that matter
// (the goal: at most 0.02 of a core), shown and hidden (unmapped, as
// minimised: the application in the background). Each row is a fresh
// process and a fresh host; a window's is on a virtual X display of its own
// (Xvfb).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input_host.h"
#include "support/peer.h"
#include "testhost_lib.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRestSeconds = 30;

std::string sampleFor(uint16_t port) {
  std::ifstream in(fs::path(PORTIVO_SOURCE_TREE) / "samples" / "desktop.rxp", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string from = "Address=127.0.0.1:1494";
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), "Address=127.0.0.1:" + std::to_string(port));
  return text;
}

// A child with its output in a file; stopped (SIGTERM, then SIGKILL) at the end.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
    return true;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

// A virtual X display on a number the server chose; its name, or "".
std::string startDisplay(Child* server, const fs::path& scratch) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::string fd = std::to_string(fds[1]);
  if (!server->start({"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, {},
                     scratch / "xvfb.log")) {
    close(fds[0]);
    close(fds[1]);
    return "";
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

void BM_IdleSession(benchmark::State& state) {
  const bool windowed = state.range(0) != 0, timing = state.range(1) != 0, hidden = state.range(2) != 0;
  char scratchTemplate[] = "/tmp/portivo-window-idle-XXXXXX";
  const char* made = mkdtemp(scratchTemplate);
  if (!made) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const fs::path scratch = made;
  double used = 0, core = 0;
  for (auto _ : state) {
    Child server;
    std::string display;
    if (windowed && (display = startDisplay(&server, scratch)).empty()) {
      state.SkipWithError("Xvfb does not start");
      break;
    }
    testhost::TestHost host;
    if (!host.listen()) {
      state.SkipWithError(("the test host does not listen: " + host.error()).c_str());
      break;
    }
    std::atomic<bool> drawn{false};
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      if (host.accept(o))
        testhost::input::PlayDesktopInput(host, o, 60000, [&](const std::string& l) {
          if (l.find("desktop redrawn") != std::string::npos) drawn = true;
        }, timing);
    });
    const fs::path launch = scratch / "desktop.rxp";
    std::ofstream(launch, std::ios::binary) << sampleFor(host.port());
    std::vector<std::string> argv = {PORTIVO_APP_BINARY, launch.string()};
    if (!windowed) argv.insert(argv.begin() + 1, "--headless");
    std::vector<std::string> env = {"PORTIVO_HOME=" + (scratch / "home").string(),
                                    windowed ? "DISPLAY=" + display : "DISPLAY="};
    Child app;
    if (!app.start(argv, env, scratch / "app.log")) {
      state.SkipWithError("the program does not start");
      break;
    }
    // Shown (the host drew again what the screen asked for), then settled.
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!drawn && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (!drawn) {
      app.stop();
      peer.join();
      state.SkipWithError("the session's desktop was never shown");
      break;
    }
    if (hidden) {
      // The window's id from its line, then unmapped as a minimised one is.
      std::ifstream log(scratch / "app.log");
      std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
      unsigned long id = 0;
      if (auto at = text.find("window: "); at != std::string::npos) id = std::strtoul(text.c_str() + at + 8, nullptr, 10);
      std::string cmd = "DISPLAY=" + display + " xdotool windowunmap --sync " + std::to_string(id);
      if (!id || std::system(cmd.c_str()) != 0) {
        app.stop();
        peer.join();
        state.SkipWithError("the window could not be hidden");
        break;
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const double before = testsupport::processCpuSeconds(app.pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kRestSeconds));
    const double spent = testsupport::processCpuSeconds(app.pid) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    used += spent;
    core += spent / seconds;
    app.stop();
    peer.join();
  }
  if (state.iterations() > 0) {
    state.counters["cpu_s"] = used / double(state.iterations());
    state.counters["core"] = core / double(state.iterations());
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}
BENCHMARK(BM_IdleSession)
    ->ArgNames({"window", "timing", "hidden"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
