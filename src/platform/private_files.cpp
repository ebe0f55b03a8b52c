#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Opens (creating with 0600) and narrows what was looser; -1 on failure.
int openPrivate(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) && ::fchmod(fd, st.st_mode & 0700) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool makePrivateDirectories(const std::filesystem::path& path) {
  if (path.empty()) return false;
  // Called for every file opened under the data root: an existing folder
  // costs one look, and only the missing tail of the path is made.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
      if (::stat(p.c_str(), &st) == 0) break;
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::stat(path.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 077) && st.st_uid == ::getuid()) return ::chmod(path.c_str(), 0700) == 0;
  return true;
}

bool makePrivateFile(const std::filesystem::path& path) {
  int fd = openPrivate(path, O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool appendPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  int fd = openPrivate(path, O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
  return ::close(fd) == 0 && left == 0;
}

}  // namespace platform
