#include "platform/webroot.h"

#include <atomic>
#include <cerrno>

#include <sys/stat.h>

#include "platform/host_paths.h"

namespace {
std::atomic<HttpServer_WebrootListener> gListener{nullptr};

// The directory exists afterwards; a file of that name is not one.
bool makeDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void HttpServer_setWebrootListener(HttpServer_WebrootListener listener) { gListener = listener; }

std::optional<std::filesystem::path> HttpServer_tempDirectory() {
  std::filesystem::path tmp = platform::HostPaths::temporary();
  if (tmp.empty()) return std::nullopt;
  if (!makeDirectory(tmp)) return std::nullopt;
  return tmp;
}

std::optional<std::filesystem::path> HttpServer_createWebroot() {
  auto tmp = HttpServer_tempDirectory();
  if (!tmp) return std::nullopt;
  std::filesystem::path webroot = *tmp / "webroot";
  if (!makeDirectory(webroot)) return std::nullopt;
  if (HttpServer_WebrootListener listener = gListener.load()) listener();
  return webroot;
}

std::optional<std::filesystem::path> HttpServer_webrootPath(const std::optional<std::string>& component) {
  auto webroot = HttpServer_createWebroot();
  if (!webroot) return std::nullopt;
  if (component) return *webroot / *component;
  return webroot;
}
