#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// The temporary beside path, filled by fill(fd) (an error text or empty),
// flushed and renamed over path.
template <typename Fill>
std::string replaceAtomically(const std::filesystem::path& path, unsigned mode, Fill fill) {
  std::filesystem::path temp = path;
  temp += ".tmp-XXXXXX";
  std::string pattern = temp.string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failure("cannot create", temp);
  temp = pattern;
  ::fchmod(fd, mode);
  if (std::string err = fill(fd, temp); !err.empty()) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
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

}  // namespace

std::string writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode) {
  return replaceAtomically(path, mode, [&](int fd, const std::filesystem::path& temp) -> std::string {
    // In pieces of a megabyte: one write of tens of megabytes costs the
    // kernel several times as much per byte (measured on a 6.x kernel, ext4).
    constexpr size_t kPiece = size_t(1) << 20;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure("cannot write", temp);
      }
      done += size_t(n);
    }
    return {};
  });
}

std::string copyFileAtomically(const std::filesystem::path& from, const std::filesystem::path& path, unsigned mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure("cannot open", from);
  struct stat st {};
  std::string bad = ::fstat(in, &st) != 0 ? failure("cannot read", from)
                    : !S_ISREG(st.st_mode)    ? from.string() + " is not a file"
                    : st.st_size == 0         ? "nothing to copy in " + from.string()
                                              : std::string();
  if (!bad.empty()) {
    ::close(in);
    return bad;
  }
  std::string err = replaceAtomically(path, mode, [&](int fd, const std::filesystem::path& temp) -> std::string {
    // Copied inside the kernel: a large file passes through no buffer of ours.
    off_t done = 0;
    while (done < st.st_size) {
      ssize_t n = ::copy_file_range(in, nullptr, fd, nullptr, size_t(st.st_size - done), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && done == 0) break;
      if (n < 0) return failure("cannot copy to", temp);
      if (n == 0) return "cannot copy " + from.string() + ": it shrank while copied";
      done += n;
    }
    while (done < st.st_size) {  // where the kernel cannot copy between these files
      uint8_t buf[65536];
      ssize_t n = ::pread(in, buf, sizeof buf, done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? failure("cannot read", from) : "cannot copy " + from.string() + ": it shrank while copied";
      for (ssize_t put = 0; put < n;) {
        ssize_t w = ::write(fd, buf + put, size_t(n - put));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failure("cannot write", temp);
        put += w;
      }
      done += n;
    }
    return {};
  });
  ::close(in);
  return err;
}

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, int* error) {
  if (error) *error = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  // Read straight into place, sized once for a regular file; what is read
  // decides (a file may change while read, and not every file has a size).
  struct stat st {};
  size_t room = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? size_t(st.st_size) + 1 : 65536;
  out.resize(room);
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(2 * out.size());
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      int failed = errno;
      ::close(fd);
      if (error) *error = failed;
      return std::nullopt;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  ::close(fd);
  out.resize(have);
  return out;
}

void setBeforeRenameHookForTesting(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard<std::mutex> lock(gHookMu);
  gHook = std::move(hook);
}

}  // namespace platform
