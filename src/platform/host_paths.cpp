#include "platform/host_paths.h"
#include "platform/private_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <mutex>

namespace platform {

namespace {
std::mutex gMu;
std::filesystem::path gOverride;
std::function<std::string()> gAccountHome;  // tests stand in for the passwd entry

std::string accountHome() {
  if (gAccountHome) return gAccountHome();
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Without PORTIVO_HOME, XDG_DATA_HOME, HOME or a passwd entry there is no
// place of the user's own: an empty path, never a shared one such as /tmp.
std::filesystem::path defaultRoot() {
  if (const char* home = std::getenv("PORTIVO_HOME"); home && *home) return home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "portivo";
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) dir = accountHome();
  if (dir.empty()) return {};
  return std::filesystem::path(dir) / ".local" / "share" / "portivo";
}

std::filesystem::path ensure(std::filesystem::path p) {
  makePrivateDirectories(p);
  return p;
}

std::filesystem::path rootLocked() {
  std::filesystem::path r = gOverride.empty() ? defaultRoot() : gOverride;
  if (r.empty()) throw NoDataRoot();
  return r;
}
}  // namespace

std::filesystem::path HostPaths::root() {
  std::lock_guard<std::mutex> lock(gMu);
  return ensure(rootLocked());
}

std::filesystem::path HostPaths::documents() { return ensure(root() / "Documents"); }
std::filesystem::path HostPaths::library() { return ensure(root() / "Library"); }
std::filesystem::path HostPaths::caches() { return ensure(library() / "Caches"); }
std::filesystem::path HostPaths::privateFiles() { return ensure(library() / "Private"); }
std::filesystem::path HostPaths::temporary() { return ensure(root() / "tmp"); }

bool HostPaths::rootKnown() {
  std::lock_guard<std::mutex> lock(gMu);
  return !gOverride.empty() || !defaultRoot().empty();
}

void HostPaths::setAccountHomeForTesting(std::function<std::string()> lookup) {
  std::lock_guard<std::mutex> lock(gMu);
  gAccountHome = std::move(lookup);
}

void HostPaths::setRootForTesting(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(gMu);
  gOverride = root;
}

}  // namespace platform
