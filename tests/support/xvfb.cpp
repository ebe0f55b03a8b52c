#include "support/xvfb.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {

std::string XvfbDisplay::start(int width, int height) {
  if (findProgram("Xvfb").empty()) return "Xvfb is not installed (scripts/install-deps)";
  // A number no other display holds: its lock file and socket are absent.
  for (int n = 100 + int(getpid() % 800), tries = 0; tries < 200; ++n, ++tries) {
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
    PeerOptions o;
    o.argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0",
              std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"};
    std::string why = server_.start(o);
    if (!why.empty()) return why;
    // Ready once its socket is there (a server that lost the race for the
    // number ends instead).
    for (int i = 0; i < 3000 && server_.running(); ++i) {
      if (std::filesystem::exists(socket)) {
        name_ = ":" + std::to_string(n);
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_.stop();
  }
  return "no Xvfb display could be started: " + server_.output();
}

int XvfbDisplay::xdotool(const std::string& args) const {
  std::string cmd = "DISPLAY=" + name_ + " xdotool " + args + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::optional<platform::Image> XvfbDisplay::capture(unsigned long windowId, std::string* error) const {
  char file[] = "/tmp/portivo-capture-XXXXXX";
  int fd = mkstemp(file);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::string cmd = "DISPLAY=" + name_ + " import -window " + std::to_string(windowId) + " png32:" + file +
                    " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  if (rc != 0 || bytes.empty()) {
    if (error) *error = "import could not read window " + std::to_string(windowId);
    return std::nullopt;
  }
  return platform::Image::decodePng(bytes, error);
}

}  // namespace testsupport
