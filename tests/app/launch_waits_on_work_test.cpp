// A headless launch against the test host's desktop: once the session
// screen's start delay has run out, the engine connects within 50 ms with no
// sleep on the way; from the launch view's own start delay on, nothing but
// that screen delay sleeps; and the main loop saw no waited condition late
// (changed without a wake, found only when it looked again).
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Time the process's threads ran or waited to run, in ns (schedstat's first
// two fields): what of an interval it did not spend asleep.
uint64_t busyNs(pid_t pid) {
  uint64_t total = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    uint64_t ran = 0, waited = 0;
    if (in >> ran >> waited) total += ran + waited;
  }
  ::closedir(d);
  return total;
}

struct Line {
  Clock::time_point at;
  uint64_t busy;
  std::string text;
};

// One headless launch on the home in dir; the lines as they came, stamped.
struct Launch {
  std::vector<Line> lines;
  std::string all;
  Clock::time_point accepted{};
  uint64_t busyAtAccept = 0;
  int status = -1;
  bool played = false;
};
void launchOnce(const testsupport::TempDir& dir, Launch* r) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  auto file = dir.write("desktop.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                                           std::to_string(host.port()) +
                                           "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
                                           "[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("PORTIVO_HOME=" + (dir / "home").string());
  env.push_back("PORTIVO_LOOP_REPORT=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = PORTIVO_APP_BINARY, path = file.string();
  char* argv[] = {binary.data(), path.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  Clock::time_point& accepted = r->accepted;
  uint64_t& busyAtAccept = r->busyAtAccept;
  bool& played = r->played;
  std::thread served([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    bool in = host.accept(o);
    accepted = Clock::now();
    busyAtAccept = busyNs(pid);
    played = in && testhost::tenvex::PlayDesktopShown(host, o);
  });
  std::vector<Line>& lines = r->lines;
  FILE* f = ::fdopen(out[0], "r");
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, f)) lines.push_back({Clock::now(), busyNs(pid), buffer});
  std::fclose(f);
  int status = 0;
  ::waitpid(pid, &status, 0);
  served.join();
  for (auto& l : lines) r->all += l.text;
  r->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LaunchWaitsOnWork, TheEngineConnectsOnTheStartDelaysEndAndNoConditionIsSeenLate) {
  testsupport::TempDir dir;
  // The first start of a home writes its client identity and drive settings
  // (each flushed to the disk) on the way: the launch measured is the next.
  Launch first, r;
  launchOnce(dir, &first);
  ASSERT_EQ(first.status, 0) << first.all;
  launchOnce(dir, &r);
  const std::vector<Line>& lines = r.lines;
  const std::string& all = r.all;
  ASSERT_EQ(r.status, 0) << all;
  EXPECT_TRUE(r.played) << all;

  // The launch view's start delay has run out when the session starts the
  // application; the session screen's own, when the engine starts.
  const Line* started = nullptr;
  const Line* engine = nullptr;
  for (auto& l : lines) {
    if (!started && l.text.find("ZoxSdkSessionStatus_UpdateLaunchProgressViewLabel: Starting application") !=
                        std::string::npos)
      started = &l;
    if (started && !engine && l.text == "status: engine start\n") engine = &l;
  }
  ASSERT_NE(started, nullptr) << all;
  ASSERT_NE(engine, nullptr) << all;
  ASSERT_GT(r.accepted, started->at) << all;
  // What of an interval from a line to the host's accept the program neither
  // ran nor waited for a processor: the time it slept.
  auto sleptMs = [&](const Line& from) {
    const double gapMs = std::chrono::duration<double, std::milli>(r.accepted - from.at).count();
    return gapMs - double(r.busyAtAccept - from.busy) / 1e6;
  };
  std::string timeline;
  for (auto& l : lines) {
    char at[64];
    std::snprintf(at, sizeof at, "%+8.1f ms %8.1f busy  ",
                  std::chrono::duration<double, std::milli>(l.at - started->at).count(),
                  double(l.busy - started->busy) / 1e6);
    timeline += at + l.text;
  }
  // A line is stamped when it is read: one read only after the accept (the
  // reader came late, the connect followed at once) leaves no window to look
  // at, and a late one a shorter window, never a longer one.
  const double fromLaunchView = sleptMs(*started), fromScreen = engine->at < r.accepted ? sleptMs(*engine) : 0.0;
  const std::string told = "slept " + std::to_string(fromLaunchView) + " ms after the launch view's delay, " +
                           std::to_string(fromScreen) + " ms after the screen's\n" + timeline;
  // From the session screen's start delay to the connect the engine sleeps
  // on nothing: within 50 ms.
  EXPECT_LT(fromScreen, 50.0) << told;
  // And from the launch view's start delay on, nothing but the screen's own
  // tenth of a second before it starts the engine.
  constexpr double kScreenStartDelayMs = 100;
  EXPECT_LT(fromLaunchView, kScreenStartDelayMs + 50.0) << told;
  EXPECT_NE(all.find("main loop: 0 conditions seen late"), std::string::npos) << all;
}

}  // namespace
