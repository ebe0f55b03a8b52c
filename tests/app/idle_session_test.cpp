// An open session at rest costs next to no wake-ups: the built application
// with samples/desktop.rxp against the test host's desktop, which draws it
// again when asked, with one ping behind it, and asks for nothing more (no
// round trips measured). Once the session's screen says it rests with the
// ping taken (so with all the host drew before it shown), every thread's
// wake-ups (the times it blocked) are counted over 10 s, headless and in a
// window on a virtual X display, and the process's CPU time over them
// bounded (a thread that spins never blocks); in the window no frame comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

#include "app_run.h"
#include "input_host.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "testhost_lib.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRestSeconds = 10;
constexpr double kMostWakeUpsPerSecond = 5;
// With a round trip measured each second: its packets wake the receive and
// engine threads, and the engine's idle timer ticks its quiet ticks (6 of
// 17 ms) before it rests again; about 25 a second in all.
constexpr double kMostWakeUpsPerSecondTimed = 40;
// Of one core, in the sanitized build: at rest it is a few thousandths.
constexpr double kMostCpuShare = 0.1;

// Wake-ups of the process's threads between two counts: a thread that came
// meanwhile counts whole.
long wakeUpsBetween(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after, std::string* who) {
  long all = 0;
  for (const auto& [tid, n] : after) {
    auto it = before.find(tid);
    long d = n - (it == before.end() ? 0 : it->second);
    if (d <= 0) continue;
    all += d;
    std::ifstream comm("/proc/" + std::to_string(tid) + "/comm");
    std::string name{std::istreambuf_iterator<char>(comm), std::istreambuf_iterator<char>()};
    if (!name.empty() && name.back() == '\n') name.pop_back();
    *who += "  " + std::to_string(tid) + " " + name + ": " + std::to_string(d) + "\n";
  }
  return all;
}

// Where the first line of the session's screen at rest comes after the
// host's ping was taken (in a window: once the window has drawn all), npos
// while none has.
size_t restAfterPing(const std::string& out, bool windowed) {
  const std::string rest = windowed ? "picture: at rest in window frame " : "picture: at rest ";
  for (size_t at = 0; (at = out.find(rest, at)) != std::string::npos; ++at) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) return std::string::npos;  // the line is not whole yet
    size_t n = out.find("(host pings taken: ", at);
    if (n != std::string::npos && n < end && std::atol(out.c_str() + n + 19) >= 1) return end;
  }
  return std::string::npos;
}

// Windowed or headless; with packet timing (a round trip measured each
// second, as the desktop-input host asks) or without.
class IdleSession : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(IdleSession, WakesAtMostFiveTimesASecondInAllThreads) {
  const bool windowed = std::get<0>(GetParam()), timing = std::get<1>(GetParam());
  testsupport::XvfbDisplay display;
  if (windowed) {
    PORTIVO_REQUIRE_PROGRAM("Xvfb");
    std::string why = display.start();
    ASSERT_TRUE(why.empty()) << why;
  }
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  std::string rxp = apptest::desktopSampleFor(host.port());
  ASSERT_FALSE(rxp.empty());
  dir.write("desktop.rxp", rxp);

  std::atomic<bool> drawn{false};
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 60000;
    if (host.accept(o))
      testhost::input::PlayDesktopInput(host, o, 60000, [&](const std::string& line) {
        if (line.find("desktop redrawn") != std::string::npos) drawn = true;
      }, timing);
  });
  testsupport::PeerProcess app;
  testsupport::PeerOptions po;
  po.argv = {PORTIVO_APP_BINARY, "desktop.rxp"};
  if (!windowed) po.argv.insert(po.argv.begin() + 1, "--headless");
  po.workingDirectory = dir.path();
  po.extraEnv = {"DISPLAY=" + (windowed ? display.name() : std::string()),
                 "PORTIVO_HOME=" + (dir / "home").string()};
  std::string why = app.start(po);
  auto release = [&] { apptest::stopAppAndHost(app, host.port(), peer); };
  if (!why.empty()) {
    release();
    FAIL() << why;
  }
  auto frames = [&](size_t upTo = std::string::npos) {
    std::string o = app.output().substr(0, upTo);
    size_t n = 0;
    for (size_t at = 0; (at = o.find("window: frame ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Shown and settled: the screen's rest after the ping the host sent behind
  // its redraw (bounded by the minute the start may take on a loaded
  // machine). Frames after that line are frames drawn at rest.
  size_t restAt = std::string::npos;
  bool shown = apptest::waitFor([&] {
    restAt = restAfterPing(app.output(), windowed);
    return restAt != std::string::npos || !app.running();
  }, 60) && restAt != std::string::npos;
  if (!shown) {
    std::string out = app.output();
    release();
    FAIL() << "the session's desktop was never shown at rest" << (drawn ? "" : " (nor redrawn)") << "\n" << out;
  }
  const size_t framesBefore = frames(restAt);
  auto before = testsupport::threadContextSwitches(app.pid());
  const double cpuBefore = testsupport::processCpuSeconds(app.pid());
  auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kRestSeconds));
  auto after = testsupport::threadContextSwitches(app.pid());
  const double cpuAfter = testsupport::processCpuSeconds(app.pid());
  const size_t framesAfter = frames();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const bool stillUp = app.running();
  std::string who;
  long wakeUps = wakeUpsBetween(before, after, &who);  // names read while the threads live
  std::string out = app.output();
  release();

  ASSERT_TRUE(stillUp) << out;
  ASSERT_FALSE(after.empty());
  double perSecond = double(wakeUps) / seconds;
  RecordProperty("wake_ups_per_second", std::to_string(perSecond));
  std::printf("idle session (%s): %.1f wake-ups a second in %zu threads, %.4f of a core\n%s",
              windowed ? "window" : "headless", perSecond, after.size(), (cpuAfter - cpuBefore) / seconds, who.c_str());
  EXPECT_LE(perSecond, timing ? kMostWakeUpsPerSecondTimed : kMostWakeUpsPerSecond) << who;
  ASSERT_GE(cpuBefore, 0);
  ASSERT_GE(cpuAfter, cpuBefore);
  EXPECT_LE((cpuAfter - cpuBefore) / seconds, kMostCpuShare);
  // Nothing changed on screen: nothing is drawn (the round trips' packets
  // included).
  EXPECT_EQ(framesAfter, framesBefore) << out;
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
}

std::string idleSessionName(const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
  return std::string(std::get<0>(info.param) ? "Window" : "Headless") +
         (std::get<1>(info.param) ? "WithPacketTiming" : "");
}

INSTANTIATE_TEST_SUITE_P(HeadlessAndWindow, IdleSession,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), idleSessionName);

}  // namespace
