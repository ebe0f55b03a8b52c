#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

namespace {
std::mutex gHookMu;
std::function<void(const std::filesystem::path&)> gHook;

std::string failure(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}
}  // namespace

std::string writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode) {
  std::filesystem::path temp = path;
  temp += ".tmp-XXXXXX";
  std::string pattern = temp.string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failure("cannot create", temp);
  temp = pattern;
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = failure("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return err;
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = failure("cannot flush", temp);
    ::unlink(temp.c_str());
    return err;
  }
  {
    std::lock_guard<std::mutex> lock(gHookMu);
    if (gHook) gHook(temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string err = failure("cannot rename to", path);
    ::unlink(temp.c_str());
    return err;
  }
  // Make the rename itself durable.
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

void setBeforeRenameHookForTesting(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard<std::mutex> lock(gHookMu);
  gHook = std::move(hook);
}

}  // namespace platform
