#include "platform/webroot.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <string>

#include <strings.h>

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

bool HttpServer_isFileUrl(const std::string& url) { return url.size() >= 7 && strncasecmp(url.c_str(), "file://", 7) == 0; }

std::optional<std::filesystem::path> HttpServer_ownFileOfUrl(const std::string& url) {
  if (!HttpServer_isFileUrl(url)) return std::nullopt;
  std::string path;
  for (size_t i = 7; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      path += char(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += url[i];
    }
  }
  // "file://localhost/..." names this machine too.
  if (path.rfind("localhost/", 0) == 0) path.erase(0, 9);
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  auto tmp = HttpServer_tempDirectory();
  if (!tmp) return std::nullopt;
  std::error_code ec;
  auto root = std::filesystem::canonical(*tmp, ec);
  if (ec) return std::nullopt;
  auto file = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  auto rel = file.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return file;
}
