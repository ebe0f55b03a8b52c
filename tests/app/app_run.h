#pragma once
// The built application (PORTIVO_APP_BINARY) run in a test's folder with a
// data root of its own there ("home"): its lines and its exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace apptest {

// Looks at cond every 20 ms until it holds or the seconds have passed.
template <typename Cond>
bool waitFor(Cond cond, int seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Joins the test host's thread once the program is done; a host that never
// finished playing is woken from its accept or read first.
inline void joinHost(std::thread& peer, bool played, uint16_t port) {
  if (!played) {
    int fd = testsupport::connectToLoopback(port);
    if (fd >= 0) ::close(fd);
  }
  peer.join();
}

// The session-reliability host program built beside the tests
// (build/tests/app/app_tests -> build/tools/cgphost/cgphost).
inline std::filesystem::path cgpHostProgram() {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path().parent_path().parent_path() / "tools" / "cgphost" / "cgphost";
}

// PortivoiPad in a window on the X display named, with these arguments, in
// the test's folder with a data root of its own there: it is ready once it
// prints its "window: ID WxH PATH" line.
inline testsupport::PeerOptions windowAppOptions(const testsupport::TempDir& dir, const std::string& display,
                                                 const std::vector<std::string>& args) {
  testsupport::PeerOptions o;
  o.argv = {PORTIVO_APP_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.workingDirectory = dir.path();
  o.extraEnv = {"DISPLAY=" + display, "PORTIVO_HOME=" + (dir / "home").string()};
  o.readyText = "window: ";
  return o;
}

// The X window's id from that line; 0 before it.
inline unsigned long windowIdOf(const std::string& out) {
  const size_t at = out.find("window: ");
  unsigned long id = 0;
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "window: %lu", &id);
  return id;
}

struct AppRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string all;
};

// With errors the error stream is read too; else it is dropped. env:
// assignments put before the program, e.g. its trust store.
inline AppRun runAppIn(const testsupport::TempDir& dir, const std::string& args, bool errors,
                       const std::string& env = "") {
  std::string cmd = "cd " + dir.path().string() + " && " + env + " PORTIVO_HOME=" + (dir / "home").string() +
                    " " + std::string(PORTIVO_APP_BINARY) + " " + args + (errors ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  AppRun r;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    r.all += l;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    r.lines.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// samples/desktop.rxp with its host at 127.0.0.1:port; empty when the sample
// names no host to replace.
inline std::string desktopSampleFor(uint16_t port) {
  std::string rxp = testsupport::TempDir::read(testsupport::sourcePath("samples/desktop.rxp"));
  auto at = rxp.find("127.0.0.1:1494");
  if (at == std::string::npos) return {};
  return rxp.replace(at, 14, "127.0.0.1:" + std::to_string(port));
}

// Stops the program, then lets a host thread still waiting to accept go (a
// connection it takes and loses at once) and joins it.
inline void stopAppAndHost(testsupport::PeerProcess& app, uint16_t hostPort, std::thread& hostThread) {
  app.stop();
  int fd = testsupport::connectToLoopback(hostPort);
  if (fd >= 0) ::close(fd);
  hostThread.join();
}

}  // namespace apptest
