#include "platform/host_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex gMu;
std::filesystem::path gOverride;

std::filesystem::path defaultRoot() {
  if (const char* home = std::getenv("PORTIVO_HOME"); home && *home) return home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "portivo";
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
  }
  if (dir.empty()) dir = "/tmp";
  return std::filesystem::path(dir) / ".local" / "share" / "portivo";
}

std::filesystem::path ensure(std::filesystem::path p) {
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) {
    std::filesystem::create_directories(p, ec);
    ::chmod(p.c_str(), 0700);
  }
  return p;
}
}  // namespace

std::filesystem::path HostPaths::root() {
  std::lock_guard<std::mutex> lock(gMu);
  return ensure(gOverride.empty() ? defaultRoot() : gOverride);
}

std::filesystem::path HostPaths::documents() { return ensure(root() / "Documents"); }
std::filesystem::path HostPaths::library() { return ensure(root() / "Library"); }
std::filesystem::path HostPaths::caches() { return ensure(library() / "Caches"); }

void HostPaths::setRootForTesting(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(gMu);
  gOverride = root;
}

}  // namespace platform
